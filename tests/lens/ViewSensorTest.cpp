// Equirectangular and ribbon lenses and sensors, and the Oculon strip sensor.
#include "lens/OculonCurvoSensor.h"
#include "lens/ViewSensors.h"

#include "geometry/CartesianVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

using namespace local;

namespace {

// Takes latitude first and longitude second, both in degrees, while the viewport calls further
// down take longitude before latitude.
SphericalVector Deg(double latitude, double longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

// A failure is reported at these two lines and not at the caller, so the printed values are what
// tells the calls of one test apart.
void ExpectPoint(FPoint const &p, double x, double y, double tolerance = 1e-5)
{
    EXPECT_NEAR(x, p.x(), tolerance);
    EXPECT_NEAR(y, p.y(), tolerance);
}

// The corners run from (-b, b) through (b, b) and (b, -b) to (-b, -b) in the plane z = m_RibbonZ.
// Keep that order when changing it, since the corners are what fixes the lens's window.
SphericalPolygon Square(double halfWidth)  // the window of a square ribbon lens scaled
{
    float const z = RibbonLens::m_RibbonZ, b = float(halfWidth);
    return SphericalPolygon(std::vector<SphericalVector>{
        SphericalVector(CartesianVector(-b, b, z)), SphericalVector(CartesianVector(b, b, z)),
        SphericalVector(CartesianVector(b, -b, z)), SphericalVector(CartesianVector(-b, -b, z))});
}

}  // namespace

// An image point's degrees are narrowed to float before they become radians, on every point of a
// grid; a good share of the points gives another float when the narrowing is left out.
TEST(EquirectangularLens, DegreesAreNarrowedBeforeConversion)
{
    // Compares representations and not values: with == a 0 and a -0 would count as the same float.
    auto bits = [](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    };
    // Both variants multiply in double and round to float once at the end; they differ only in
    // whether the degrees went through a float first. The volatile locals force the narrowed value
    // to be stored as a real float, so that extra precision or optimisation cannot make the two
    // paths alike.
    auto radiansOf = [](double degrees, bool narrow) {
        volatile float narrowed = static_cast<float>(degrees);
        volatile double kept = degrees;
        return static_cast<float>((narrow ? double(narrowed) : kept) * RADIANS_PER_DEGREE);
    };
    for (bool flipped : {false, true}) {
        EquirectangularLens const lens(0, 1, 2000, 1000, 0, flipped);
        // differing measures whether the grid can tell the two variants apart at all, and wrong
        // counts the points where the lens disagrees with the narrowed one.
        int differing = 0, wrong = 0;
        for (int i = 0; i < 64; ++i)
            for (int j = 0; j < 64; ++j) {
                // The largest indices give x = 63 * 0.0311 = 1.959 and y = 63 * 0.0157 = 0.989, so
                // the grid stays inside an image that is 2 wide and 1 high.
                ImagePoint const p(float(i * 0.0311), float(j * 0.0157));
                // x from 0 to 2 covers longitudes -180 to 180, so x = 1 gives 0. For the latitude,
                // y from 0 to 1 covers -90 to 90, and a flipped lens counts y from the other end.
                double const lon = p.x() * 0.5 * 360.0 - 180.0;
                double const lat = (flipped ? 1.0 - p.y() : p.y()) * 180.0 - 90.0;
                SphericalVector const v = lens.getSphericalVector(p);
                // Without enough differing points, a lens that skipped the narrowing would pass
                // too, which is why the count is asserted before the result.
                differing += bits(radiansOf(lat, true)) != bits(radiansOf(lat, false));
                wrong += bits(v.latitude().radians()) != bits(radiansOf(lat, true)) ||
                         bits(v.longitude().radians()) != bits(radiansOf(lon, true));
            }
        EXPECT_GT(differing, 100) << "the grid shows nothing";
        EXPECT_EQ(0, wrong) << "of 4096 points, flipped " << flipped;
    }
}

TEST(EquirectangularLens, MappingsAndFixedAnswers)
{
    // Image points are measured in image heights: 2000 by 1000 pixels make x run to 2 and y to 1.
    // Longitude 0 therefore lands on x = 1, and latitude 90 on y = 1, or on y = 0 when flipped.
    EquirectangularLens lens(0, 1, 2000, 1000, 0, false), flipped(0, 1, 2000, 1000, 0, true);
    ExpectPoint(lens.getImagePoint(Deg(0, 0)), 1, 0.5);
    ExpectPoint(lens.getImagePoint(Deg(90, -180)), 0, 1);
    ExpectPoint(flipped.getImagePoint(Deg(90, -180)), 0, 0);
    // In pixels the centre is (1 * 1000, 0.5 * 1000). The numbers are a thousand times larger,
    // hence the wider tolerance.
    ExpectPoint(lens.getCCDImagePoint(Deg(0, 0)), 1000, 500, 1e-3);
    ExpectPoint(lens.getImagePoint(SphericalVector()), 1, 0.5);  // a null direction counts as (0, 0)
    // The directions keep clear of the poles and of longitude 180, where one direction has several
    // names and a correct answer could still differ by 360 degrees.
    for (EquirectangularLens const *l : {&lens, &flipped})
        for (double lat : {-60.0, 0.0, 30.0})
            for (double lon : {-150.0, 10.0, 170.0}) {
                SphericalVector const back = l->getSphericalVector(l->getImagePoint(Deg(lat, lon)));
                EXPECT_NEAR(lat, back.latitude().degrees(), 1e-3);
                EXPECT_NEAR(lon, back.longitude().degrees(), 1e-3);
                SphericalVector const viaCCD = l->getSphericalVector(l->getCCDImagePoint(Deg(lat, lon)));
                EXPECT_NEAR(lon, viaCCD.longitude().degrees(), 1e-3);
            }
    EXPECT_EQ(2.0f, lens.getRightImageLimit());
    EXPECT_EQ(0.0f, lens.getTopImageLimit());
    EXPECT_EQ(0.0f, lens.getLeftImageLimit());
    EXPECT_EQ(1.0f, lens.getBottomImageLimit());
    EXPECT_TRUE(lens.isContained(SphericalVector()));
    // 3600 pixels over 360 degrees make 10 pixels per degree.
    EXPECT_EQ(10.0f, EquirectangularLens(0, 1, 3600, 1800, 0, false).getPixelDensity());
    EXPECT_TRUE(lens == flipped);  // flipped takes no part in equality
    EXPECT_FALSE(lens.isPTZ() || lens.isMirrored() || lens.isRotating());
    ExpectPoint(lens.correctedToRaw(FPoint(3, 4)), 3, 4);
    EXPECT_EQ(4u, lens.getImageExtent().GetNumberOfVertices());

    lens.setLensAxis(Deg(10, 20));
    EXPECT_NEAR(10, lens.getLensAxis().latitude().degrees(), 1e-3);
    EXPECT_NEAR(20, lens.getLensAxis().longitude().degrees(), 1e-3);
    std::ostringstream dump;
    dump << lens;
    EXPECT_EQ(0u, dump.str().find("EquirectangularLens\n"));
}

TEST(RibbonLens, WindowMappings)
{
    SphericalPolygon window = Square(1);
    RibbonLens square(0, 1, 1000, 1000, 0, window), wide(0, 1, 1600, 1200, 0, window);
    ExpectPoint(square.getImagePoint(Deg(0, 0)), 0.5, 0.5);
    // The same window on 1600 by 1200 pixels is 1600 / 1200 = 4/3 image heights wide, so its
    // centre has x = 2/3.
    ExpectPoint(wide.getImagePoint(Deg(0, 0)), 2.0 / 3, 0.5);
    SphericalVector const rightEdge(CartesianVector(1, 0, 1));
    // The window's right edge falls on the last pixel column, 999, and not on the width of 1000.
    EXPECT_NEAR(999, square.getCCDImagePoint(rightEdge).x(), 1e-3);
    ExpectPoint(square.correctedToRaw(FPoint(3, 4)), 3, 4);
    for (RibbonLens const *l : {&square, &wide})
        for (double x : {-0.6, 0.0, 0.4})
            for (double y : {-0.3, 0.2}) {
                SphericalVector const v(CartesianVector(float(x), float(y), 1));
                SphericalVector const back = l->getSphericalVector(l->getImagePoint(v));
                EXPECT_TRUE(back.roughlyEquals(v, 1e-5f));
            }
    // Any scale, flip, rotation and shift map is undone the same way.
    square.setTransformations(Transformation(-1.0f, 2.0f, RadianAngle(DegreeAngle(90.0f)), 0.5f, 0.25f));
    SphericalVector const v(CartesianVector(0.3f, -0.2f, 1));
    EXPECT_TRUE(square.getSphericalVector(square.getImagePoint(v)).roughlyEquals(v, 1e-5f));
    // Two separate objects are compared, so equality has to go by the lenses' values and not by
    // identity.
    EXPECT_TRUE(RibbonLens(0, 1, 800, 800, 0, window) == RibbonLens(0, 1, 800, 800, 0, window));
}

TEST(EquiRectangularSensor, TilesAndImagePoints)
{
    EquiRectangularSensor s;
    ASSERT_EQ(1, s.getNumberOfLenses());
    EXPECT_EQ(2048, s.getLens(0)->getLensImageWidth());
    EXPECT_EQ(1024, s.getLens(0)->getLensImageHeight());
    ExpectPoint(s.getImagePoint(Deg(0, 0)), 1, 0.5);

    std::vector<DisplayPolygon> tiles(3);
    EXPECT_TRUE(s.GenerateTiles(eTopLens, eDefisheyeProjection, 0, tiles));
    // The steps seen below are 4.5 degrees of latitude and 6 of longitude, which gives 40 rows of
    // 60 cells. Two triangles a cell would be 4800; the cells of the two pole rows have one each,
    // which takes off 2 * 60 and leaves 4680.
    ASSERT_EQ(3u + 4680u, tiles.size());  // existing entries stay
    DisplayPolygon const &first = tiles[3];
    ASSERT_EQ(3u, first.polygon.GetNumberOfVertices());
    EXPECT_NEAR(-90, first.polygon.getVertex(0u).latitude().degrees(), 1e-4);
    EXPECT_NEAR(-85.5, first.polygon.getVertex(1u).latitude().degrees(), 1e-4);
    EXPECT_NEAR(-174, first.polygon.getVertex(2u).longitude().degrees(), 1e-4);
    ASSERT_EQ(3u, first.imagePoints.size());
    // Vertex 1 lies at latitude -85.5, so y = (-85.5 + 90) / 180 = 4.5 / 180.
    ExpectPoint(first.imagePoints[1], 0, 4.5 / 180);
    // The last cell of the top row only has its second triangle, which reaches the pole.
    DisplayPolygon const &last = tiles.back();
    EXPECT_NEAR(85.5, last.polygon.getVertex(0u).latitude().degrees(), 1e-4);
    EXPECT_NEAR(90, last.polygon.getVertex(1u).latitude().degrees(), 1e-4);
}

TEST(EquiRectangularSensor, ViewportsAtTheSeamAndThePoles)
{
    EquiRectangularSensor s(2048, 1024, false);
    SphericalPolygonList small = s.getIntersectionWithViewportForLens(0, 0, 0, 0, 20, 10, 0, 0);
    ASSERT_EQ(1u, small.size());
    EXPECT_TRUE(small[0].isContained(Deg(0, 0)));

    // A view centred on longitude 180 reaches past the seam, so it comes back as two polygons, one
    // for each side.
    SphericalPolygonList seam = s.getIntersectionWithViewportForLens(0, 180, 0, 0, 30, 20, 0, 0);
    EXPECT_EQ(2u, seam.size());

    SphericalPolygonList north = s.getIntersectionWithViewportForLens(0, 0, 90, 0, 40, 40, 0, 0);
    ASSERT_FALSE(north.empty());
    // Looks for one four-cornered polygon that starts at latitude 90 and longitude -180 and has a
    // level lower edge at m. Other polygons may come with it, in any order.
    bool band = false;
    for (SphericalPolygon const &p : north) {
        if (p.GetNumberOfVertices() != 4)
            continue;
        double const m = p.getVertex(1u).latitude().degrees();
        band = band || (std::fabs(p.getVertex(0u).latitude().degrees() - 90) < 1e-3 && m < 90 && m > 50 &&
                        std::fabs(p.getVertex(2u).latitude().degrees() - m) < 1e-4 &&
                        std::fabs(p.getVertex(1u).longitude().degrees() + 180) < 1e-3);
    }
    EXPECT_TRUE(band);
}

TEST(RibbonSensor, FromASixLensSource)
{
    // The pointer returned by idealCubic is gone at the end of this statement, so source has to
    // hold a reference of its own.
    RCPtr<Sensor> source = RCPtr<Sensor>::share(CurvoSensor::idealCubic(1216, 2.5f).get());
    RibbonSensor r(source, 2);
    ASSERT_EQ(6, r.getNumberOfLenses());
    // Lens 2, the selected one, is drawn last with order 5; the other lenses keep their sequence
    // and close the gap.
    unsigned char const orders[] = {0, 1, 5, 2, 3, 4};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(orders[i], r.getLens(i)->getDrawOrder()) << i;
        EXPECT_NE(nullptr, dynamic_cast<RibbonLens *>(r.getLens(i)));
    }
    SphericalPolygon const extent = r.getLens(0)->getImageExtent();
    ASSERT_EQ(4u, extent.GetNumberOfVertices());
    // Dividing by z drops the vector's length and leaves the slope. A cube face reaches 45 degrees
    // to each side, and tan 45 = 1.
    CartesianVector const corner(extent.getVertex(0u));
    EXPECT_NEAR(-1, corner.xComponent() / corner.zComponent(), 1e-5);
    EXPECT_NEAR(1, corner.yComponent() / corner.zComponent(), 1e-5);

    EXPECT_EQ(eBottomLens, r.GetSelectedLens());  // lastLens starts selected
    // Only the selected lens answers with a polygon. The viewport numbers play no part: zeros here
    // and nines after SetLens both give one.
    EXPECT_EQ(1u, r.getIntersectionWithViewportForLens(2, 0, 0, 0, 0, 0).size());
    EXPECT_TRUE(r.getIntersectionWithViewportForLens(1, 0, 0, 0, 0, 0).empty());
    r.SetLens(eFrontLens);
    EXPECT_EQ(1u, r.getIntersectionWithViewportForLens(1, 9, 9, 9, 9, 9).size());

    std::vector<DisplayPolygon> tiles;
    EXPECT_TRUE(r.GenerateTiles(eFrontLens, eDefisheyeProjection, 0, tiles));
    ASSERT_EQ(2u, tiles.size());
    EXPECT_TRUE(tiles[0].polygon.getVertex(2u) == tiles[1].polygon.getVertex(0u));
    // An id beyond the six lenses still reports success but adds nothing, so the two tiles from
    // before remain.
    EXPECT_TRUE(r.GenerateTiles(static_cast<LensIdType>(7), eDefisheyeProjection, 0, tiles));
    EXPECT_EQ(2u, tiles.size());

    // The pan angles are turned into a shift and then zeroed, so that they are not applied twice:
    // longitude 90 gives x = 0.5 and latitude 45 gives y = 0.5, with the field of view untouched.
    SphericalVector pan = Deg(45, 90);
    float fov = 60, x = 0, y = 0;
    r.AdjustPanAngleFOVTranslation(pan, fov, x, y);
    EXPECT_NEAR(0.5, x, 1e-5);
    EXPECT_NEAR(0.5, y, 1e-5);
    EXPECT_EQ(60, fov);
    EXPECT_NEAR(0, pan.longitude().degrees(), 1e-6);
    // This variant has the opposite sign: 90 gives -0.5 and -45 gives 0.5.
    float p = 90, q = -45;
    r.AdjustPanVectorTranslationVector(p, q, x, y);
    EXPECT_FLOAT_EQ(-0.5f, x);
    EXPECT_FLOAT_EQ(0.5f, y);
    EXPECT_EQ(0, p);

    RibbonSensor empty(RCPtr<Sensor>::share(new CurvoSensor), 0);
    EXPECT_EQ(0, empty.getNumberOfLenses());
}

TEST(RibbonSensor, QuarterTurnsAndFlips)
{
    // The using declaration makes getHorizVertFlipRotation callable from the test. The null source
    // is enough because lenses are added by hand through ProcessRibbonLens, and the newest one is
    // at the last index.
    struct Probe : RibbonSensor
    {
        Probe() : RibbonSensor(RCPtr<Sensor>(), 0) {}
        using RibbonSensor::getHorizVertFlipRotation;
    } probe;
    RCPtr<Sensor> none;
    SphericalPolygon window = Square(1);
    struct Case
    {
        // The angle goes to the nearest quarter turn: 100 to 90, -100 to -90, 170 to 180 and 44 to
        // 0. The offset brings the turned unit square back to 0 to 1 on both axes, so a half turn
        // needs (1, 1).
        float rotation;
        float tx, ty;  // the offset in the lens's map
    } const cases[] = {{100, 0, 1}, {-100, 1, 0}, {0, 0, 0}, {170, 1, 1}, {44, 0, 0}};
    for (Case const &c : cases) {
        DegreeAngle r(c.rotation);
        probe.ProcessRibbonLens(none, 0, 1, 800, 800, 0, window, false, false, r);
        Transformation const m = dynamic_cast<CurvoLens *>(probe.getLensByIndex(probe.getNumberOfLenses() - 1))
                                     ->getMapImageExtentTranform();
        EXPECT_NEAR(c.tx, m.GetElement(2, 0), 1e-5) << c.rotation;
        EXPECT_NEAR(c.ty, m.GetElement(2, 1), 1e-5) << c.rotation;
    }
    DegreeAngle r(0.0f);
    probe.ProcessRibbonLens(none, 0, 1, 1600, 800, 0, window, true, false, r);
    RibbonLens *flipped = dynamic_cast<RibbonLens *>(probe.getLensByIndex(probe.getNumberOfLenses() - 1));
    EXPECT_NEAR(-1, flipped->getMapImageExtentTranform().GetElement(0, 0), 1e-5);
    // The image is 1600 / 800 = 2 wide, so the flip is x' = 2 - x, which keeps x between 0 and 2.
    EXPECT_NEAR(2, flipped->getMapImageExtentTranform().GetElement(2, 0), 1e-5);  // W / H

    flipped->horizontalFlip = true;
    flipped->rotation = 90;
    // Both flags start as the opposite of the expected answer, so a call that leaves them alone
    // fails.
    bool h = false, v = true;
    DegreeAngle back(0.0f);
    probe.getHorizVertFlipRotation(flipped, h, v, back);  // a ribbon lens answers with what it keeps
    EXPECT_TRUE(h);
    EXPECT_FALSE(v);
    EXPECT_EQ(90, back.degrees());
}

TEST(OculonCurvoSensor, StripTilesAndViewport)
{
    // The strip puts 450 degrees on a width of 1, with x = longitude / 450 - 0.2. That gives -0.4
    // - 0.2 = -0.6 at -180 and 0.6 - 0.2 = 0.4 at 270.
    SphericalVector const a = OculonCurvoSensor::StripPoint(-180, 0), b = OculonCurvoSensor::StripPoint(270, 0);
    CartesianVector const ca(a), cb(b);
    EXPECT_NEAR(-0.6, ca.xComponent() / ca.zComponent() * 0.5, 1e-5);
    EXPECT_NEAR(0.4, cb.xComponent() / cb.zComponent() * 0.5, 1e-5);

    // One lens whose extent lies inside longitudes -170 to -150 and latitudes 10 to 30.
    std::vector<boost::shared_ptr<CurvoLens>> lenses;
    SphericalPolygon const box(std::vector<SphericalVector>{Deg(10, -170), Deg(10, -150), Deg(30, -150), Deg(30, -170)});
    lenses.emplace_back(new CurvoLens(0, 1, 800, 800, 2.5f, 0, 0, 0, 0, 0, Deg(20, -160), box, 0, false, false, false));
    OculonCurvoSensor s(lenses);
    std::vector<DisplayPolygon> tiles;
    ASSERT_TRUE(s.GenerateTiles(eTopLens, eDefisheyeProjection, 0, tiles));
    SphericalPolygonList const pieces = box.tile(4);
    ASSERT_EQ(2 * pieces.size(), tiles.size());  // no seam: two copies each
    CartesianVector const p0(tiles[0].polygon.getVertex(0u)), p1(tiles[1].polygon.getVertex(0u));
    // The second copy lies 360 degrees further on, and 360 / 450 = 0.8.
    EXPECT_NEAR(0.8, (p1.xComponent() / p1.zComponent() - p0.xComponent() / p0.zComponent()) * 0.5, 1e-4);
    // The bounds come from the box: -170 / 450 - 0.2 = -0.578 and -150 / 450 - 0.2 = -0.533, each
    // with a little room.
    EXPECT_GT(p0.xComponent() / p0.zComponent() * 0.5, -0.579);
    EXPECT_LT(p0.xComponent() / p0.zComponent() * 0.5, -0.532);
    EXPECT_EQ(tiles[0].imagePoints.size(), tiles[1].imagePoints.size());

    std::vector<DisplayPolygon> none;
    // The rectilinear projection succeeds without making tiles, while a lens the sensor does not
    // have is reported as a failure.
    EXPECT_TRUE(s.GenerateTiles(eTopLens, eRectilinearProjection, 0, none));
    EXPECT_TRUE(none.empty());
    EXPECT_FALSE(s.GenerateTiles(eFrontLens, eDefisheyeProjection, 0, none));

    EXPECT_EQ(1u, s.getIntersectionWithViewportForLens(0, 1, 2, 3, 4, 5).size());
    EXPECT_TRUE(s.getIntersectionWithViewportForLens(3, 1, 2, 3, 4, 5).empty());
}

TEST(OculonCurvoSensor, TilesAcrossTheMeridianGetFourCopies)
{
    std::vector<boost::shared_ptr<CurvoLens>> lenses;
    SphericalPolygon const box(std::vector<SphericalVector>{Deg(-10, 170), Deg(-10, -170), Deg(10, -170), Deg(10, 170)});
    lenses.emplace_back(new CurvoLens(0, 1, 800, 800, 2.5f, 0, 0, 0, 0, 0, Deg(0, 180), box, 0, false, false, false));
    OculonCurvoSensor s(lenses);
    std::vector<DisplayPolygon> tiles;
    ASSERT_TRUE(s.GenerateTiles(eTopLens, eDefisheyeProjection, 0, tiles));
    SphericalPolygonList const pieces = box.tile(4);
    // Pieces that touch the meridian get four copies and the others two, so the total lies above
    // twice and at most at four times the number of pieces.
    EXPECT_GT(tiles.size(), 2 * pieces.size());
    EXPECT_LE(tiles.size(), 4 * pieces.size());
}
