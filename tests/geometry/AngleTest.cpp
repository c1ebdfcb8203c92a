/*
 * Checks the angle wrappers and the direction type built on them against plain trigonometry. A
 * direction is a latitude and a longitude plus a null state, and null is distinct from the
 * direction (0, 0) although both report zero angles. Two kinds of closeness are kept apart: a
 * count of representable floats between two angles, and a tolerance the caller gives between two
 * directions.
 */
#include "TestGeometry.h"

#include "geometry/Angle.h"
#include "geometry/SphericalVector.h"

#include <limits>

using namespace local;
using namespace geomtest;

TEST(Angle, Conversions)
{
    EXPECT_EQ(RadianAngle(DegreeAngle(180)).radians(), static_cast<float>(PI));
    float const x = 0.3f;
    // The product is taken in double and narrowed once at the end; a product in float could differ
    // in the last bit and fail this exact comparison.
    EXPECT_EQ(DegreeAngle(RadianAngle(x)).degrees(), static_cast<float>(x * 57.29577951308232));
    EXPECT_EQ(RadianAngle(1.0f).degrees(), static_cast<float>(57.29577951308232));
    EXPECT_FLOAT_EQ(DegreeAngle(90.0).radians(), static_cast<float>(PI / 2));
    EXPECT_FLOAT_EQ(DegreeAngle(30).negative().degrees(), -30.0f);
    EXPECT_EQ(SphericalAngle(RadianAngle(1.5)).steradians(), 1.5f);
    // The whole sphere: 4 * PI steradians times (180 / PI) squared is about 41252.96 square
    // degrees.
    EXPECT_NEAR(SphericalAngle(float(4 * PI)).solidDegrees(), 41252.96, 0.01);
    EXPECT_FLOAT_EQ(SphericalAngle(3.0f).quotient(SphericalAngle(2.0f)), 1.5f);
    EXPECT_TRUE(std::isinf(SphericalAngle(1.0f).quotient(SphericalAngle())));
}

TEST(Angle, RadianArithmeticAndEquality)
{
    RadianAngle const a(0.5), b(0.25);
    EXPECT_EQ(a.sum(b).radians(), 0.75f);
    EXPECT_EQ(a.difference(b).radians(), 0.25f);
    EXPECT_EQ(a.negative().abs(), a);
    EXPECT_EQ(a.scalarProduct(4).radians(), 2.0f);
    RadianAngle const nan(std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
}

// Angles are equal up to 100 representable floats apart and differ from 101 on. The smallest
// positive and negative denormals are equal because the count runs through zero, which leaves them
// only a step or two apart.
TEST(Angle, UlpRule)
{
    struct Case {
        float a, b;
        bool equal;
    } const cases[] = {
        {1.0f, stepFloat(1.0f, 100), true},
        {1.0f, stepFloat(1.0f, 101), false},
        {0.0f, -0.0f, true},
        {-1.0f, stepFloat(-1.0f, 100), true},
        // Opposite signs far apart: the difference does not fit 32 bits.
        {std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), false},
        {std::numeric_limits<float>::denorm_min(), -std::numeric_limits<float>::denorm_min(), true},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(RadianAngle(c.a).angleAlmostEquals(RadianAngle(c.b)), c.equal);
        EXPECT_EQ(RadianAngle(c.b).angleAlmostEquals(RadianAngle(c.a)), c.equal);
    }
}

TEST(SphericalVector, NullVector)
{
    SphericalVector const n;
    EXPECT_TRUE(n.isNull());
    EXPECT_EQ(n.latitude().radians(), 0.0f);
    EXPECT_EQ(n.longitude().radians(), 0.0f);
    expectVector(CartesianVector(n), 0, 0, 0, 0);
    // A null direction is not even near itself, however wide the tolerance.
    EXPECT_FALSE(n.roughlyEquals(n, 1.0f));
    // Negating null gives a real direction at (0, 0), which is why it differs from n below.
    SphericalVector const neg = n.negative();
    EXPECT_FALSE(neg.isNull());
    EXPECT_EQ(neg.latitude().radians(), 0.0f);
    EXPECT_NE(neg, n);
}

TEST(SphericalVector, FromCartesian)
{
    // phi is the latitude and lambda the longitude, with x = sin(lambda) * cos(phi), y = sin(phi)
    // and z = cos(lambda) * cos(phi). So the z axis is (0, 0), the x axis has longitude PI / 2,
    // and length does not matter, as (0, 0, 5) shows.
    struct Case {
        float x, y, z;
        bool null;
        double phi, lambda;
    } const cases[] = {
        {0, 0, 0, true, 0, 0},
        {0, 0, 5, false, 0, 0},
        {1, 0, 0, false, 0, PI / 2},
        {0, -1, 0, false, -PI / 2, 0},
        {-1, 0, -1e-30f, false, 0, -PI / 2},
        {0, 0, -2, false, 0, PI},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        SphericalVector const v(CartesianVector(c.x, c.y, c.z));
        EXPECT_EQ(v.isNull(), c.null);
        EXPECT_NEAR(v.latitude().radians(), c.phi, 1e-6);
        EXPECT_NEAR(v.longitude().radians(), c.lambda, 1e-6);
    }
}

TEST(SphericalVector, KeepsUnnormalisedAngles)
{
    // Latitude 2.0 lies past the pole at PI / 2. It is stored as given, and the sines and cosines
    // still lead to the right point.
    SphericalVector const v = dir(2.0, 0.3);
    EXPECT_EQ(v.latitude().radians(), 2.0f);
    expectVector(CartesianVector(v), std::sin(0.3) * std::cos(2.0), std::sin(2.0), std::cos(0.3) * std::cos(2.0));
}

TEST(SphericalVector, RoughEqualityAndNegative)
{
    SphericalVector const v = dir(0.1, 0.2);
    EXPECT_TRUE(v.roughlyEquals(v, 1e-9f));
    // The bound is strict: a zero tolerance refuses even a distance of zero.
    EXPECT_FALSE(v.roughlyEquals(v, 0.0f));
    EXPECT_TRUE(v.roughlyEquals(dir(0.1, 0.2005), 0.001f));
    EXPECT_FALSE(v.roughlyEquals(dir(0.1, 0.21), 0.001f));
    SphericalVector const n = v.negative();
    EXPECT_EQ(n.latitude().radians(), -0.1f);
    EXPECT_EQ(n.longitude().radians(), -0.2f);
    EXPECT_EQ(v, dir(0.1, 0.2));
    EXPECT_NE(v, n);
}

TEST(SphericalVector, OffsetDirection)
{
    SphericalVector const o = dir(0, 0);
    // The first angle is the distance and the second the turn; without a turn the point moves
    // north.
    expectDirection(SphericalVector(o, RadianAngle(0.1), RadianAngle(0.0)), 0.1, 0);
    // A quarter turn takes the point north of the start towards decreasing longitude.
    expectDirection(SphericalVector(o, RadianAngle(0.1), RadianAngle(PI / 2)), 0, -0.1);
    // Every turn stays on the small circle around the start.
    SphericalVector const s = dir(0.5, 1.0);
    for (double turn = -3; turn < 3; turn += 0.7) {
        SphericalVector const p(s, RadianAngle(0.2), RadianAngle(turn));
        EXPECT_NEAR(apart(s, p), 0.2, 1e-5);
    }
    // A null start counts as (0, 0) and is not turned.
    expectDirection(SphericalVector(SphericalVector(), RadianAngle(0.3), RadianAngle(1.0)), 0.3, 0);
}
