/*
 * Checks map projections that turn directions on the sphere into plane points and back. Each is
 * built from a center direction and further numbers such as a scale, and both conversions can
 * report through a bool whether the input was usable. The tests compare results with closed
 * formulas or send points there and back, and finish with the rules for equality between
 * projections.
 */
#include "TestGeometry.h"

#include "geometry/Projection.h"

#include <cstring>

using namespace local;
using namespace geomtest;

TEST(Projection, PlateCarree)
{
    PlateCarreeProjection const p(dir(0.1, 0.2), 100);
    // Starts as false so that the check below proves the call wrote it.
    bool valid = false;
    FPoint const a = p.sphericalToProjection(dir(0.1, 0.2), valid);
    EXPECT_TRUE(valid);
    EXPECT_NEAR(a.x(), 0, 1e-4);
    EXPECT_NEAR(a.y(), 0, 1e-4);
    // The offset from the center is multiplied by the scale: y = 100 * (0.2 - 0.1) = 10. In
    // reverse, (-50, 30) gives latitude 0.1 + 0.3 and longitude 0.2 - 0.5.
    FPoint const b = p.sphericalToProjection(dir(0.2, 0.2));
    EXPECT_NEAR(b.x(), 0, 1e-4);
    EXPECT_NEAR(b.y(), 10, 1e-4);
    expectDirection(p.projectionToSpherical(b, valid), 0.2, 0.2);
    EXPECT_TRUE(valid);
    expectDirection(p.projectionToSpherical(FPoint(-50, 30)), 0.4, -0.3);
}

TEST(Projection, Mercator)
{
    // The two centers differ only in latitude and must give the same results: y is measured from
    // the equator, and only the center's longitude shifts the map.
    MercatorProjection const m(dir(0, 0.3), 1), tilted(dir(0.5, 0.3), 1);
    for (MercatorProjection const *p : {&m, &tilted}) {
        FPoint const o = p->sphericalToProjection(dir(0, 0.3));
        EXPECT_NEAR(o.x(), 0, 1e-6);
        EXPECT_NEAR(o.y(), 0, 1e-6);
        // Mercator's y is ln(tan(PI / 4 + latitude / 2)), which for PI / 4 is ln(tan(3 * PI / 8)),
        // about 0.8814.
        EXPECT_NEAR(p->sphericalToProjection(dir(PI / 4, 0.3)).y(), std::log(std::tan(3 * PI / 8)), 1e-6);
        EXPECT_NEAR(p->sphericalToProjection(dir(PI / 4, 0.3)).y(), 0.8814, 1e-4);
        expectDirection(p->projectionToSpherical(FPoint(0.1f, 0.8814f)), PI / 4, 0.4, 1e-4);
    }
}

TEST(Projection, Fisheye)
{
    FisheyeProjection const f(dir(0, 0), RadianAngle(PI / 2), 100, 0);
    bool valid = true;
    FPoint const p = f.sphericalToProjection(dir(0.3, 0.3), valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(p, FPoint(0, 0));
    expectDirection(f.projectionToSpherical(FPoint(0, 0), valid), 0, 0);
    EXPECT_TRUE(valid);
    // The angle from the center grows in proportion to the distance in the plane: 100 gives PI / 2
    // and 50 gives PI / 4. The point (60, 80) also lies at distance 100.
    for (FPoint const q : {FPoint(100, 0), FPoint(0, -100), FPoint(60, 80)})
        EXPECT_NEAR(apart(f.projectionToSpherical(q), dir(0, 0)), PI / 2, 1e-6);
    EXPECT_NEAR(apart(f.projectionToSpherical(FPoint(50, 0)), dir(0, 0)), PI / 4, 1e-6);
}

TEST(Projection, PerspectiveAtTheOrigin)
{
    PerspectiveProjection const p(dir(0, 0), 1);
    EXPECT_TRUE(p == PerspectiveProjection());
    FPoint const east = p.sphericalToProjection(dir(0, 0.1));
    EXPECT_NEAR(east.x(), std::tan(0.1), 1e-6);
    EXPECT_NEAR(east.y(), 0, 1e-6);
    FPoint const north = p.sphericalToProjection(dir(0.1, 0));
    EXPECT_NEAR(north.x(), 0, 1e-6);
    EXPECT_NEAR(north.y(), std::tan(0.1), 1e-6);
    bool valid = true;
    // A direction behind the viewer has no image, so both coordinates come back as NaN.
    FPoint const behind = p.sphericalToProjection(dir(0, PI), valid);
    EXPECT_FALSE(valid);
    EXPECT_TRUE(std::isnan(behind.x()) && std::isnan(behind.y()));
    std::uint32_t bits;
    float const x = behind.x();
    // NaN compares unequal even to itself, so the exact bit pattern can only be checked by copying
    // the bytes into an integer.
    std::memcpy(&bits, &x, 4);
    EXPECT_EQ(bits, 0xFFFFFFFFu);
    // Every plane point lies in front of the viewer, so the inverse stays within PI / 2 of the
    // center, even at a distance of 1000.
    for (FPoint const q : {FPoint(0, 0), FPoint(3, -2), FPoint(-1000, 5)}) {
        SphericalVector const d = p.projectionToSpherical(q, valid);
        EXPECT_TRUE(valid);
        EXPECT_LE(apart(d, dir(0, 0)), PI / 2);
    }
}

TEST(Projection, PerspectiveKeepsNorthUp)
{
    PerspectiveProjection const p(dir(0.5, 1.0), 2);
    FPoint const c = p.sphericalToProjection(dir(0.5, 1.0));
    EXPECT_NEAR(c.x(), 0, 1e-6);
    EXPECT_NEAR(c.y(), 0, 1e-6);
    FPoint const n = p.sphericalToProjection(dir(0.6, 1.0));
    EXPECT_NEAR(n.x(), 0, 1e-5);
    // Moving 0.1 north of the center raises y by scale * tan(0.1), about 0.2007, and leaves x at 0
    // although the center is off the equator.
    EXPECT_NEAR(n.y(), 2 * std::tan(0.1), 1e-5);
    // Round trips.
    for (SphericalVector const d : {dir(0.3, 0.8), dir(0.9, 1.4), dir(0.5, 1.0)})
        EXPECT_LT(apart(p.projectionToSpherical(p.sphericalToProjection(d)), d), 1e-5);
}

TEST(Projection, Equality)
{
    PlateCarreeProjection const pc(dir(0.1, 0.2), 3);
    MercatorProjection const m(dir(0.1, 0.2), 3);
    // Equal center and scale are not enough: projections of different classes are unequal.
    EXPECT_FALSE(pc == m);
    EXPECT_TRUE(pc != m);
    EXPECT_TRUE(pc == PlateCarreeProjection(dir(0.1, 0.2), 3));
    EXPECT_FALSE(pc == PlateCarreeProjection(dir(0.1, 0.2), 4));
    EXPECT_FALSE(pc == PlateCarreeProjection(SphericalVector(), 3));
    // A NaN scale makes a projection unequal even to itself, so equality here cannot be taken as
    // reflexive.
    PlateCarreeProjection const nanScale(dir(0.1, 0.2), std::nanf(""));
    EXPECT_FALSE(nanScale == nanScale);
    FisheyeProjection const f(dir(0, 0), RadianAngle(1.0), 2, 3);
    EXPECT_TRUE(f == FisheyeProjection(dir(0, 0), RadianAngle(1.0), 2, 3));
    EXPECT_FALSE(f == FisheyeProjection(dir(0, 0), RadianAngle(1.0), 2, 4));
    PerspectiveProjection const a(dir(0.5, 1.0), 2), copy = a;
    EXPECT_TRUE(a == copy);
    EXPECT_FALSE(a == PerspectiveProjection(dir(0.5, 1.1), 2));
    Projection const &base = a;
    EXPECT_TRUE(base != pc);
}
