/*
 * Checks vector arithmetic, angles and the crossing of a direction with a plane, using small
 * numbers whose results are easy to work out. Degenerate input gives special values here: a zero
 * vector yields NaN when it is normalised or measured for an angle, while a null plane yields the
 * default point.
 */
#include "TestGeometry.h"

#include "geometry/CartesianVector.h"
#include "geometry/FPoint.h"

#include <limits>

using namespace local;
using namespace geomtest;

TEST(Cartesian, Conversions)
{
    // A flat point is placed on the plane z = 1.
    expectVector(CartesianVector(FPoint(3, 4)), 3, 4, 1, 0);
    CartesianPoint const p(FPoint(3, 4));
    EXPECT_EQ(p, CartesianPoint(3, 4, 1));
    expectVector(CartesianVector(SphericalVector()), 0, 0, 0, 0);
    expectVector(CartesianVector(dir(0, 0)), 0, 0, 1, 0);
    EXPECT_EQ(CartesianPoint(SphericalVector()), CartesianPoint());
    expectVector(p.difference(CartesianPoint(1, 1, 1)), 2, 3, 0, 0);
    float const nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NE(CartesianPoint(nan, 0, 0), CartesianPoint(nan, 0, 0));
}

TEST(Cartesian, Arithmetic)
{
    CartesianVector const a(1, 2, 3), b(4, 5, 6);
    expectVector(a.sum(b), 5, 7, 9, 0);
    expectVector(a.difference(b), -3, -3, -3, 0);
    expectVector(a.crossProduct(b), -3, 6, -3, 0);
    EXPECT_EQ(a.innerProduct(b), 32.0f);
    expectVector(a.negative(), -1, -2, -3, 0);
    EXPECT_FLOAT_EQ(CartesianVector(3, 4, 0).length(), 5.0f);
    expectVector(CartesianVector(3, 4, 0).normalize(), 0.6, 0.8, 0);
    EXPECT_TRUE(std::isnan(CartesianVector().normalize().xComponent()));
    CartesianVector c = a;
    c += b;
    c -= a;
    c *= 2;
    // a + b - a leaves b, which doubled is (8, 10, 12).
    expectVector(c, 8, 10, 12, 0);
}

TEST(Cartesian, SmallnessTests)
{
    EXPECT_TRUE(CartesianVector(0, -0.0f, 0).isZero());
    EXPECT_FALSE(CartesianVector(0, 0, std::numeric_limits<float>::quiet_NaN()).isZero());
    EXPECT_FALSE(CartesianVector(0.5f, 0, 0).isVerySmall(0.5f));
    // Each component is tested by its size alone: the length is about 0.69, yet the vector counts
    // as very small. The bound itself is excluded, as the line above shows.
    EXPECT_TRUE(CartesianVector(0.49f, -0.49f, 0).isVerySmall(0.5f));
}

TEST(Cartesian, Angles)
{
    struct Case {
        CartesianVector a, b;
        float angle;
    } const cases[] = {
        {{1, 0, 0}, {1, 1e-9f, 0}, 0.0f},
        {{1, 2, 3}, {-1, -2, -3}, 3.1415927f},
        {{1, 0, 0}, {0, 1, 0}, static_cast<float>(PI / 2)},
        {{0.3f, 0.1f, 0.7f}, {0.3f, 0.1f, 0.7f}, 0.0f},   // a cosine rounded above 1
        {{0.3f, 0.1f, 0.7f}, {-0.3f, -0.1f, -0.7f}, 3.1415927f},
    };
    for (auto const &c : cases) {
        float const a = c.a.angle(c.b).radians();
        // Near 0 and PI a tiny error in the cosine becomes a much larger one in the angle, hence
        // the wide tolerance.
        EXPECT_NEAR(a, c.angle, 2e-4);
        EXPECT_FALSE(std::isnan(a));
    }
    EXPECT_TRUE(std::isnan(CartesianVector().angle(CartesianVector(1, 0, 0)).radians()));
    // The sine carries no sign: a quarter turn the other way gives 1, not -1.
    EXPECT_FLOAT_EQ(CartesianVector(1, 0, 0).sinAngle(CartesianVector(0, -1, 0)), 1.0f);
    EXPECT_FLOAT_EQ(CartesianVector(1, 0, 0).cosineAngle(CartesianVector(2, 0, 0)), 1.0f);
}

TEST(Cartesian, PlaneIntersection)
{
    CartesianPlane const plane(CartesianVector(0, 0, 1), CartesianPoint(0, 0, 1));
    EXPECT_FALSE(plane.isNull());
    CartesianPoint const a = plane.intersection(dir(0, 0));
    EXPECT_NEAR(a.x(), 0, 1e-6);
    EXPECT_NEAR(a.y(), 0, 1e-6);
    EXPECT_NEAR(a.z(), 1, 1e-6);
    // The direction (0, 0.707, 0.707) has to be stretched by the square root of 2 to reach z = 1,
    // which gives y = 1.
    CartesianPoint const b = plane.intersection(dir(PI / 4, 0));
    EXPECT_NEAR(b.y(), 1, 1e-6);
    EXPECT_NEAR(b.z(), 1, 1e-6);
    EXPECT_NEAR(plane.intersection(dir(0, PI)).z(), 1, 1e-6);   // t = -1: behind the viewer
    CartesianPlane const null(CartesianVector(0, 0, 0), CartesianPoint(1, 1, 1));
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.intersection(dir(0.2, 0.3)), CartesianPoint());
    EXPECT_TRUE(CartesianPlane().isNull());
}
