// Interactive figures: coordinate arithmetic, defaults and copies.
#include "container/file/Interactivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Also used by the second unnamed namespace further down, which belongs to the same translation
// unit.
typedef local::CInteractivity::CCoord CCoord;

// Compares all five components with gtest's float tolerance of 4 units in the last place. A
// failure is reported at a line in here, so the values in the message have to tell which call it
// was.
void ExpectCoord(CCoord const &c, float x, float y, float w, float h, float r)
{
    EXPECT_FLOAT_EQ(c.GetCenterX(), x);
    EXPECT_FLOAT_EQ(c.GetCenterY(), y);
    EXPECT_FLOAT_EQ(c.GetWidth(), w);
    EXPECT_FLOAT_EQ(c.GetHeight(), h);
    EXPECT_FLOAT_EQ(c.GetRotation(), r);
}

// Covers the wrapping of angles. In a difference, centre x takes the short way round: 350 - 10 =
// 340 becomes -20. Width and height are subtracted plainly.
TEST(FigureCoord, AngleArithmetic)
{
    ExpectCoord(CCoord(350, 10, 20, 30, 0).AngleDiff(CCoord(10, 20, 10, 10, 90)), -20, -10, 10, 20, -90);
    // Exactly half a turn keeps its sign, so both -180 and 180 are valid results.
    ExpectCoord(CCoord(10, 0, 0, 0, 0).AngleDiff(CCoord(190, 0, 0, 0, 0)), -180, 0, 0, 0, 0);
    ExpectCoord(CCoord(190, 0, 0, 0, 0).AngleDiff(CCoord(10, 0, 0, 0, 0)), 180, 0, 0, 0, 0);

    // Halfway between two figures on either side of 0 degrees. The difference is 10 - 350 = -340,
    // wrapped to 20; half of it added to 350 gives 360, which the Norm form turns into 0. The
    // sizes meet at 70.
    const CCoord a(350, 0, 60, 60, 0), b(10, 0, 80, 80, 0);
    ExpectCoord(a.AngleOffset(b.AngleDiff(a), 0.5f), 360, 0, 70, 70, 0);
    ExpectCoord(a.AngleOffsetNorm(b.AngleDiff(a), 0.5f), 0, 0, 70, 70, 0);
    // Normalised rotations run from 0 up to 360, unlike centre x: 10 - 350 becomes 20, and 350 -
    // 10 stays 340 instead of becoming -20.
    ExpectCoord(CCoord(0, 0, 0, 0, 10).AngleDiffNorm(CCoord(0, 0, 0, 0, 350)), 0, 0, 0, 0, 20);
    ExpectCoord(CCoord(0, 0, 0, 0, 350).AngleDiffNorm(CCoord(0, 0, 0, 0, 10)), 0, 0, 0, 0, 340);
    // More than one turn away: -350 - 720 = -1070, and three turns of 360 added give 10.
    ExpectCoord(CCoord(-350, 0, 0, 0, 0).AngleDiffNorm(CCoord(720, 0, 0, 0, 0)), 10, 0, 0, 0, 0);
    // The last argument scales the second operand before it is added or subtracted: 1 + 2 * 1 = 3
    // here, 1 - 2 * 1 = -1 in the next line. Nothing wraps.
    ExpectCoord(CCoord(1, 2, 3, 4, 5).LinearAdd(CCoord(1, 1, 1, 1, 1), 2), 3, 4, 5, 6, 7);
    ExpectCoord(CCoord(1, 2, 3, 4, 5).LinearSub(CCoord(1, 1, 1, 1, 1), 2), -1, 0, 1, 2, 3);
}

TEST(FigureCoord, HugeAndNonFiniteAnglesEnd)
{
    // A value far beyond one turn is brought into range at once, not turn by turn.
    const float huge = 3.0e38f;
    CCoord c = CCoord(huge, 0, 0, 0, huge).AngleDiffNorm(CCoord(0, 0, 0, 0, 0));
    EXPECT_GE(c.GetCenterX(), -180.0f);
    EXPECT_LE(c.GetCenterX(), 180.0f);
    EXPECT_GE(c.GetRotation(), 0.0f);
    EXPECT_LT(c.GetRotation(), 360.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // NaN and both infinities have no place on the circle and come out as 0.
    ExpectCoord(CCoord(nan, inf, 0, 0, -inf).AngleOffsetNorm(CCoord(), 1), 0, 0, 0, 0, 0);
}

// Logs one letter for each setter called and then forwards to the base class, so that the values
// are still stored.
class Watched : public CCoord
{
public:
    void SetCenter(float x, float y) override
    {
        calls += "C";
        CCoord::SetCenter(x, y);
    }
    void SetSize(float w, float h) override
    {
        calls += "S";
        CCoord::SetSize(w, h);
    }
    void SetRotation(float r) override
    {
        calls += "R";
        CCoord::SetRotation(r);
    }
    std::string calls;
};

// SetCoord has to call the virtual setters, once each and in the order centre, size, rotation. If
// it wrote the fields directly, a subclass that overrides a setter would miss the change.
TEST(FigureCoord, SetCoordGoesThroughTheSetters)
{
    Watched w;
    w.SetCoord(CCoord(1, 2, 3, 4, 5));
    EXPECT_EQ(w.calls, "CSR");
    ExpectCoord(w, 1, 2, 3, 4, 5);
    EXPECT_TRUE(w.GetCoord() == CCoord(1, 2, 3, 4, 5));
    // Differs in the rotation alone, so the comparison must include it.
    EXPECT_TRUE(w.GetCoord() != CCoord(1, 2, 3, 4, 6));
}

TEST(Figure, DefaultsAndCopies)
{
    local::CInteractivity a, b;
    EXPECT_EQ(a.GetType(), 0);
    EXPECT_EQ(a.GetCoordinateSpace(), 3);
    EXPECT_EQ(a.GetFigureType(), 3);
    // Alpha in the top byte, then red, green and blue: an opaque red.
    EXPECT_EQ(a.GetColor().GetARGB(), 0xFFFF0000ul);
    EXPECT_EQ(a.GetLineWidth(), 1);
    EXPECT_EQ(a.GetTextSize(), 1);
    EXPECT_EQ(a.GetDrawOrder(), 0xFFFFFFFFul);
    // A new figure already has an ID of its own, while its links to an action and a picture start
    // out empty.
    EXPECT_TRUE(static_cast<bool>(a.GetID()));
    EXPECT_FALSE(static_cast<bool>(a.GetActionLinkID()));
    EXPECT_FALSE(static_cast<bool>(a.GetPictureID()));
    EXPECT_TRUE(a.GetStartCoord() == CCoord());
    EXPECT_NE(a.GetID(), b.GetID());
    local::CInteractivity c(a);
    EXPECT_EQ(c.GetID(), a.GetID()) << "a copy stands for the same figure";

    // A subclass object is passed in; the start coordinate must take over its five values.
    Watched w;
    w.SetCoord(CCoord(7, 8, 9, 10, 11));
    a.SetStartCoord(w);
    ExpectCoord(a.GetStartCoord(), 7, 8, 9, 10, 11);

    local::CInteractivity::CVisibility v;
    EXPECT_TRUE(v.GetSphericalVisibility());
    EXPECT_TRUE(v.GetViewportTrayVisibility());
    EXPECT_TRUE(v.GetViewportVisibility());
    EXPECT_FALSE(v.GetControlPointsVisibility());
}

} // namespace

#include "geometry/CartesianVector.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

namespace {

const double kDeg = 3.14159265358979323846 / 180;

TEST(FigureCoord, SphericalPolygonOnTheSphere)
{
    const local::SphericalVector centre{local::RadianAngle(0.0), local::RadianAngle(0.0)};
    boost::shared_ptr<local::SphericalPolygon> flat = CCoord(0, 0, 20, 10, 0).GetSphericalPoly();
    ASSERT_TRUE(flat);
    const local::SphericalPolygon expected(centre, local::RadianAngle(20 * kDeg), local::RadianAngle(10 * kDeg));
    // ASSERT, because the loop below uses one index for both polygons.
    ASSERT_EQ(flat->GetNumberOfVertices(), expected.GetNumberOfVertices());
    ASSERT_GE(flat->GetNumberOfVertices(), 4u);
    float maxLat = 0, maxLon = 0;
    for (unsigned i = 0; i < flat->GetNumberOfVertices(); ++i) {
        EXPECT_TRUE(flat->getVertex(i).roughlyEquals(expected.getVertex(i), 1e-6f)) << i;
        // The largest distance from the centre is half the extent, so a width of 20 degrees gives
        // 10 and a height of 10 gives 5.
        maxLat = std::max(maxLat, std::fabs(flat->getVertex(i).latitude().degrees()));
        maxLon = std::max(maxLon, std::fabs(flat->getVertex(i).longitude().degrees()));
    }
    EXPECT_NEAR(maxLon, 10, 0.5) << "20 degrees wide";
    EXPECT_NEAR(maxLat, 5, 0.5) << "10 degrees high";

    // Turned by -90 degrees about its centre: the rectangle stands upright.
    boost::shared_ptr<local::SphericalPolygon> turned = CCoord(0, 0, 20, 10, 90).GetSphericalPoly();
    // The axis runs through the centre of the rectangle, so it turns in place. A figure rotation
    // of +90 corresponds to -90 about this axis.
    const local::RotationalTransformation rot(local::RadianAngle(-90 * kDeg), local::CartesianVector(centre));
    const local::SphericalPolygon byHand(expected, rot);
    ASSERT_EQ(turned->GetNumberOfVertices(), byHand.GetNumberOfVertices());
    maxLat = maxLon = 0;
    for (unsigned i = 0; i < turned->GetNumberOfVertices(); ++i) {
        EXPECT_TRUE(turned->getVertex(i).roughlyEquals(byHand.getVertex(i), 1e-6f)) << i;
        maxLat = std::max(maxLat, std::fabs(turned->getVertex(i).latitude().degrees()));
        maxLon = std::max(maxLon, std::fabs(turned->getVertex(i).longitude().degrees()));
    }
    // The extents have changed places against the flat rectangle: 10 in latitude and 5 in
    // longitude.
    EXPECT_NEAR(maxLat, 10, 0.5);
    EXPECT_NEAR(maxLon, 5, 0.5);

    // Centre x is the longitude, centre y the latitude.
    boost::shared_ptr<local::SphericalPolygon> moved = CCoord(90, 30, 2, 2, 0).GetSphericalPoly();
    // Sums of each vertex's share, giving the mean position. A plain mean works for longitudes
    // here because they all lie near 90, far from the jump at 180.
    float lon = 0, lat = 0;
    for (unsigned i = 0; i < moved->GetNumberOfVertices(); ++i) {
        lon += moved->getVertex(i).longitude().degrees() / moved->GetNumberOfVertices();
        lat += moved->getVertex(i).latitude().degrees() / moved->GetNumberOfVertices();
    }
    EXPECT_NEAR(lon, 90, 0.1);
    EXPECT_NEAR(lat, 30, 0.1);
}

} // namespace
