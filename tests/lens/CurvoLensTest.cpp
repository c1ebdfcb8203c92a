/*
 * Checks how CurvoLens maps between image points, canonical and perspective coordinates, CCD
 * pixels and directions on the sphere, largely by mapping one way and back and comparing within a
 * float tolerance. The tests share the firstModelLens fixture and change copies of it where a
 * special state is needed, such as an empty extent. Other tests cover a lens without an axis,
 * equality and the text dump. The last one runs CurvoCubicLens beside CurvoLens and expects
 * identical mappings.
 */
#include "LensFixtures.h"

#include "lens/CurvoCubicLens.h"
#include "lens/CurvoLensII.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace local;
using namespace lenstest;

namespace {

// The using-declarations make both mappings callable from the tests. Inherited constructors leave
// out the copy from a base object, so turning a fixture's CurvoLens into an Exposed needs the
// extra constructor.
struct Exposed : CurvoLens
{
    using CurvoLens::CurvoLens;
    Exposed(CurvoLens const &l) : CurvoLens(l) {}
    using CurvoLens::fisheyeToPerspective;
    using CurvoLens::perspectiveToRaw;
};

FPoint applyPlanar(Transformation const &t, FPoint const &p)
{
    return FPoint(CartesianPoint(t.transform(CartesianVector(p.x(), p.y(), 1.0f))));
}

// The optical axis exactly: radius 0 gives the origin.
FPoint centredAt(Exposed const &lens)
{
    // Works on a copy because the caller's lens is const. At radius 0 a rescaling by new radius
    // over old would be 0/0, and a NaN would fail the caller's exact comparison.
    Exposed zero(lens);
    zero.setOpticalAxisXOffset(0);
    zero.setOpticalAxisYOffset(0);
    return zero.fisheyeToPerspective(FPoint(0, 0));
}

}  // namespace

TEST(CurvoLens, CanonicalCoordinates)
{
    // Canonical is twice the image point minus the image size over its shorter side. For 1616 x
    // 1216, x runs from 0 - 1.3289 = -1.3289 to 2 * 1.3289 - 1.3289 = 1.3289, while y runs from -1
    // to 1; the tall cases swap the two ranges.
    struct Case
    {
        float w, h, scale;
        FPoint image, canonical;
    } const cases[] = {
        {1616, 1216, 1216, FPoint(0, 0), FPoint(-1616.f / 1216, -1)},
        {1616, 1216, 1216, FPoint(1616.f / 1216, 1), FPoint(1616.f / 1216, 1)},
        {1216, 1616, 1216, FPoint(0, 0), FPoint(-1, -1616.f / 1216)},
        {1216, 1616, 1216, FPoint(0.5f, 1616.f / 1216 / 2), FPoint(0, 0)},
    };
    for (Case const &c : cases) {
        CurvoLens lens;
        lens.setLensImageWidth(c.w);
        lens.setLensImageHeight(c.h);
        lens.setTransformations(Transformation());
        FPoint const ccd = applyPlanar(lens.getImageToCCDTransform(), FPoint(1, 1));
        EXPECT_FLOAT_EQ(ccd.x(), c.scale);
        EXPECT_FLOAT_EQ(ccd.y(), c.scale);
        FPoint const k = applyPlanar(lens.getImagePointToCanonicalTransform(), c.image);
        EXPECT_NEAR(k.x(), c.canonical.x(), 1e-6);
        EXPECT_NEAR(k.y(), c.canonical.y(), 1e-6);
    }
}

TEST(CurvoLens, FisheyeLawAndItsInverse)
{
    Exposed const lens(firstModelLens());
    float const w = lens.getLensImageWidth(), h = lens.getLensImageHeight();
    // The fixture's offsets of 5 and -3 pixels are divided by half the width and half the height
    // separately: 5 / 808 = 0.00619 and -3 / 608 = -0.00493.
    FPoint const axis(2 * 5 / w, 2 * -3 / h);
    FPoint const atAxis = lens.fisheyeToPerspective(axis);
    EXPECT_NEAR(atAxis.x(), 0, 1e-9);
    EXPECT_NEAR(atAxis.y(), 0, 1e-9);
    EXPECT_EQ(centredAt(lens), FPoint(0, 0));

    Exposed centred(firstModelLens());
    centred.setOpticalAxisXOffset(0);
    centred.setOpticalAxisYOffset(0);
    // This point has radius 1, which the law keeps at 1 whatever the positive sigma, so the
    // expected value does not depend on the fixture's 0.885.
    FPoint const unit = centred.fisheyeToPerspective(FPoint(0.6f, 0.8f));
    EXPECT_NEAR(std::hypot(unit.x(), unit.y()), 1.0, 1e-6);   // sigma tan(atan(1 / sigma))

    for (FPoint c : {FPoint(0.1f, 0.2f), FPoint(-0.7f, 0.3f), FPoint(1.2f, -0.9f), FPoint(0, -1)}) {
        FPoint const back = lens.perspectiveToRaw(lens.fisheyeToPerspective(c));
        EXPECT_NEAR(back.x(), c.x(), 2e-6);
        EXPECT_NEAR(back.y(), c.y(), 2e-6);
    }
}

TEST(CurvoLens, CorrectionsUndoEachOther)
{
    CurvoLens const lens = firstModelLens();
    CurvoLens zero;
    // Heading and pitch stay at their default 0, for which the corrections must return the point
    // exactly. Sigma also defaults to 0, so it is set here.
    zero.setFisheyeCorrection(0.885f);
    for (FPoint q : {FPoint(0.3f, -0.2f), FPoint(-1.1f, 0.7f)}) {
        FPoint const h = lens.uncorrectHeading(lens.correctHeading(q, 0));
        FPoint const p = lens.uncorrectPitch(lens.correctPitch(q, 0));
        EXPECT_NEAR(h.x(), q.x(), 1e-6);
        EXPECT_NEAR(h.y(), q.y(), 1e-6);
        EXPECT_NEAR(p.x(), q.x(), 1e-6);
        EXPECT_NEAR(p.y(), q.y(), 1e-6);
        EXPECT_EQ(zero.correctHeading(q, 0), q);
        EXPECT_EQ(zero.correctPitch(q, 0), q);
        FPoint const b = lens.uncorrectBank(lens.correctBank(q));
        EXPECT_NEAR(b.x(), q.x(), 1e-6);
    }
    EXPECT_EQ(lens.correctedToRaw(FPoint(3, 4)), FPoint(0, 0));
    EXPECT_EQ(lens.rawToCorrected(FPoint(3, 4)), FPoint(0, 0));
}

TEST(CurvoLens, ImagePointToDirectionAndBackOnAGrid)
{
    for (bool tall : {false, true}) {
        CurvoLens const lens = tall ? firstModelLens(1216, 1616) : firstModelLens();
        float const w = lens.getLensImageWidth() / 1216, h = lens.getLensImageHeight() / 1216;
        int checked = 0;
        for (float x = 0.05f; x < w; x += 0.1f)
            for (float y = 0.05f; y < h; y += 0.1f) {
                // Inside the image circle of canonical radius 1.
                if (std::hypot(2 * x - w, 2 * y - h) > 0.98f)
                    continue;
                ImagePoint const p(x, y);
                ImagePoint const back = lens.getImagePoint(lens.getSphericalVector(p));
                EXPECT_NEAR(back.x(), x, 2e-5) << tall << " " << x << "," << y;
                EXPECT_NEAR(back.y(), y, 2e-5) << tall << " " << x << "," << y;
                ++checked;
            }
        // Guards against the skip above emptying the test. The circle has radius 0.49 in image
        // units, an area of about 0.754, so some 75 points of the 0.1 grid fall inside.
        EXPECT_GT(checked, 50);
    }
}

TEST(CurvoLens, CCDAndIdealMappings)
{
    CurvoLens const lens = firstModelLens();
    SphericalVector const v = lens.getSphericalVector(ImagePoint(0.7f, 0.4f));
    CCDPoint const ccd = lens.getCCDImagePoint(v);
    CCDPoint const viaImage = lens.ImageToCCD(lens.getImagePoint(v));
    EXPECT_NEAR(ccd.x(), viaImage.x(), 1e-3);
    EXPECT_NEAR(ccd.y(), viaImage.y(), 1e-3);
    EXPECT_LT(angleBetween(lens.getSphericalVector(CCDPoint(0.7f * 1216, 0.4f * 1216)), v), 1e-6);

    // The input is the image centre (808, 608) moved by the axis offsets, hence the optical axis.
    // The result is half the width in both coordinates, whereas idealCCDToSpherical below has the
    // axis at (808, 608).
    FPoint const r = lens.rawToPerspective(FPoint(1616 / 2.f + 5, 1216 / 2.f - 3), 0, 0, 0);
    EXPECT_FLOAT_EQ(r.x(), 808);
    EXPECT_FLOAT_EQ(r.y(), 808);
    EXPECT_LT(angleBetween(lens.idealCCDToSpherical(CCDPoint(808, 608)), lens.getLensAxis()), 1e-6);
}

TEST(CurvoLens, TilesPixelDensityAndEmptyExtent)
{
    CurvoLens const lens = firstModelLens();
    // Starting with one element shows that generateTiles appends instead of replacing. The
    // four-vertex extent adds 4 * 256 = 1024 triangles, the first of them at index 1.
    std::vector<DisplayPolygon> tiles(1);
    EXPECT_TRUE(lens.generateTiles(tiles));
    ASSERT_EQ(tiles.size(), 1 + 4 * 256u);
    EXPECT_EQ(tiles[1].polygon.GetNumberOfVertices(), 3u);
    ASSERT_EQ(tiles[1].imagePoints.size(), 3u);
    ImagePoint const p = lens.getImagePoint(tiles[1].polygon.getVertex(0u));
    EXPECT_EQ(tiles[1].imagePoints[0], p);
    EXPECT_NEAR(lens.getPixelDensity(), 1616.0 * 1216 / lens.getImageExtent().sphericalArea().steradians(), 1);

    CurvoLens empty(lens);
    // Density is pixels over solid angle, so an extent without area makes it non-finite. Tiling
    // such a lens still succeeds with no tiles, while tiling without an axis returns false.
    empty.setImageExtent(SphericalPolygon());
    EXPECT_FALSE(std::isfinite(empty.getPixelDensity()));
    std::vector<DisplayPolygon> none;
    EXPECT_TRUE(empty.generateTiles(none));
    EXPECT_TRUE(none.empty());
}

TEST(CurvoLens, WithoutAnAxisNothingIsMapped)
{
    CurvoLens const lens;
    // The direction comes back null, but the image point comes back as (0, 0), which is also a
    // real image corner, so the result alone does not tell a caller that the mapping failed.
    EXPECT_TRUE(lens.getSphericalVector(ImagePoint(0.5f, 0.5f)).isNull());
    EXPECT_EQ(lens.getImagePoint(dir(0, 0)), ImagePoint(0, 0));
    std::vector<DisplayPolygon> tiles;
    EXPECT_FALSE(lens.generateTiles(tiles));
    EXPECT_TRUE(tiles.empty());
    EXPECT_TRUE(lens == CurvoLens());
}

TEST(CurvoLens, EqualityAndOtherModels)
{
    CurvoLens const a = firstModelLens();
    CurvoLens b(a);
    EXPECT_TRUE(a == b);
    b.setMirroredFlag(true);
    EXPECT_FALSE(a == b);
    CurvoLens c(a);
    c.setLensAxis(dir(0.2f, 0.51f));
    EXPECT_TRUE(a != c);
    CurvoLensII const other;
    EXPECT_FALSE(a == static_cast<Lens const &>(other));
    EXPECT_FALSE(static_cast<Lens const &>(other) == a);
}

TEST(CurvoLens, ExtentRoundTripThroughImagePoints)
{
    CurvoLens lens = firstModelLens();
    SphericalPolygon const before = lens.getImageExtent();
    // Each vertex goes to an image point and back through the same lens, so count and order must
    // survive and only rounding may differ.
    lens.setImageExtents(lens.getExtentsAsImagePoints());
    SphericalPolygon const after = lens.getImageExtent();
    ASSERT_EQ(after.GetNumberOfVertices(), before.GetNumberOfVertices());
    for (unsigned i = 0; i < after.GetNumberOfVertices(); ++i)
        EXPECT_LT(angleBetween(after.getVertex(i), before.getVertex(i)), 2e-5);
}

TEST(CurvoLens, DumpText)
{
    std::ostringstream os;
    os << firstModelLens();
    std::string const text = os.str();
    for (char const *line : {"CurvoLens\n", "lensAxis:                   SphericalVector\n",
                             "imageExtent:                SphericalPolygon\n", "mapImageExtent:             Transformation\n",
                             "isPTZ:                      0\n", "isSphericalPositionValid    1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(CurvoCubicLens, MapsAsTheFirstModelWithSigmaC0)
{
    CurvoLens const plain = firstModelLens();
    // The coefficients 7, -8 and 9 are large enough for a use of them in the mapping to break the
    // exact comparisons below. The matrix is no constructor argument, so setTransformations has to
    // copy it from the plain lens.
    CurvoCubicLens cubic(2, 6, 1616, 1216, 0.885f, 7, -8, 9, 0.01f, -0.02f, 0.03f, 5, -3, plain.getLensAxis(),
                         plain.getImageExtent(), 3, false, false, false);
    cubic.setTransformations(plain.getMapImageExtentTranform());
    for (ImagePoint p : {ImagePoint(0.3f, 0.4f), ImagePoint(0.9f, 0.6f)}) {
        SphericalVector const v = plain.getSphericalVector(p);
        EXPECT_EQ(cubic.getSphericalVector(p), v);
        EXPECT_EQ(cubic.getImagePoint(v), plain.getImagePoint(v));
    }
    CurvoCubicLens const copy(cubic);
    EXPECT_EQ(copy.getCoefficient(0), 0.885f);
    EXPECT_EQ(copy.getCoefficient(1), 7.0f);
    EXPECT_EQ(copy.getCoefficient(2), -8.0f);
    EXPECT_EQ(copy.getCoefficient(3), 9.0f);
}
