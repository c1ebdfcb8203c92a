/*
 * Checks how 3x3 transformations are built, combined, inverted and taken apart again, by applying
 * them to known vectors and comparing the results. Exact results use a zero tolerance or
 * operator==, computed ones a small tolerance. The later tests derive a transformation from vector
 * or direction pairs, which have to be passed with the targets first and the sources second.
 */
#include "TestGeometry.h"

#include "geometry/Matrix.h"
#include "geometry/Transformation.h"

#include <random>

using namespace local;
using namespace geomtest;

namespace {

void expectSame(Transformation const &a, Transformation const &b, double tol = 1e-6)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.GetElement(r, c), b.GetElement(r, c), tol) << r << "," << c;
}

SphericalVector randomDirection(std::mt19937 &rng)
{
    // The sine of the latitude is drawn evenly, which spreads the directions evenly over the
    // sphere; drawing the latitude itself would crowd them at the poles.
    std::uniform_real_distribution<double> u(-1, 1), l(-PI, PI);
    return dir(std::asin(u(rng)), l(rng));
}

}  // namespace

TEST(Transformation, IdentityAndConcatenation)
{
    Transformation const id;
    expectVector(id.transform(CartesianVector(1, 2, 3)), 1, 2, 3, 0);
    Transformation const a(RadianAngle(0.3), RadianAngle(-0.2), RadianAngle(1.1));
    EXPECT_EQ(a.concatenate(id), a);
    EXPECT_TRUE(a.finite());
    // a first, then b: row vectors.
    Transformation const b(RadianAngle(1.0), RadianAngle(0.0), RadianAngle(0.0));
    CartesianVector const v(0.2f, 0.5f, -0.3f);
    CartesianVector const ab = b.transform(a.transform(v));
    expectVector(a.concatenate(b).transform(v), ab.xComponent(), ab.yComponent(), ab.zComponent());
    expectSame(a.concatenate(a.inverse()), id);
    // a is a pure rotation, so its transpose and its inverse agree; the scaled and shifted forms
    // in the next test would not pass this.
    expectSame(a.transpose(), a.inverse());
}

TEST(Transformation, PlanarForms)
{
    Transformation const t(2, 3, RadianAngle(PI / 2), 5, 7);
    // (1, 1, 1) scaled to (2, 3), turned to (-3, 2), shifted to (2, 9).
    expectVector(t.transform(CartesianVector(1, 1, 1)), 2, 9, 1, 1e-5);
    // The shift is the vector's x and y divided by its z: 4 / 2 = 2 and 6 / 2 = 3 take (1, 1) to
    // (3, 4).
    Transformation const shift(CartesianVector(4, 6, 2));
    expectVector(shift.transform(CartesianVector(1, 1, 1)), 3, 4, 1, 0);
}

TEST(Transformation, ThreeAnglesAndBack)
{
    Transformation const heading(RadianAngle(PI / 2), RadianAngle(0.0), RadianAngle(0.0));
    expectVector(heading.transform(CartesianVector(0, 0, 1)), 1, 0, 0);
    struct Case {
        float a1, a2, a3;
    } const cases[] = {{90, 0, 0}, {0, 0, 0}, {30, 20, 10}, {-120, -45, 60}, {10, 0, -30}};
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.a1 << " " << c.a2 << " " << c.a3);
        Transformation const t{RadianAngle(DegreeAngle(c.a1)), RadianAngle(DegreeAngle(c.a2)),
                               RadianAngle(DegreeAngle(c.a3))};
        // CalcRotationAngles gives degrees, so the results compare directly with the table
        // although the matrix was built from radians.
        float a1 = 0, a2 = 0, a3 = 0;
        EXPECT_TRUE(t.CalcRotationAngles(a1, a2, a3));
        EXPECT_NEAR(a1, c.a1, 0.01);
        EXPECT_NEAR(a2, c.a2, 0.01);
        EXPECT_NEAR(a3, c.a3, 0.05);
    }
}

TEST(Transformation, FromMatrix)
{
    try {
        Transformation const t{Matrix(2, 3)};
        // Reached only if the constructor did not throw; without it the test would then pass
        // silently.
        ADD_FAILURE();
    } catch (SystemError const &e) {
        EXPECT_EQ(e.getStackTrace().at(0).message, "Transformation(const CMatrix) reqiuires a 3x3 matrix");
        EXPECT_EQ(e.getStackTrace().at(0).file, "SphericalGeometry");
        EXPECT_EQ(e.getStackTrace().at(0).line, 2117);
    }
    Transformation const a(RadianAngle(0.3), RadianAngle(-0.2), RadianAngle(1.1));
    EXPECT_EQ(Transformation(Matrix(a)), a);
    // The second row is twice the first, so the determinant is 0 and no inverse exists.
    float singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 0, 1}};
    try {
        Transformation(singular).inverse();
        ADD_FAILURE();
    } catch (MatrixException const &e) {
        EXPECT_EQ(e.getStackTrace().at(0).message, "Matrix::inverse: singular matrix");
    }
}

TEST(Transformation, Rotations)
{
    RotationalTransformation const quarter(RadianAngle(PI / 2), CartesianVector(0, 0, 1));
    expectVector(quarter.transform(CartesianVector(1, 0, 0)), 0, 1, 0);
    expectVector(quarter.inverse().transform(CartesianVector(0, 1, 0)), 1, 0, 0);
    EXPECT_FLOAT_EQ(quarter.getAngle().radians(), static_cast<float>(PI / 2));
    EXPECT_FLOAT_EQ(quarter.rotationAxisLength(), 1);

    // A zero axis gives no direction to turn about: the angle 0.7 has no effect and the result is
    // the identity, whose inverse reports angle 0.
    RotationalTransformation const none(RadianAngle(0.7), CartesianVector(0, 0, 0));
    expectVector(none.transform(CartesianVector(1, 2, 3)), 1, 2, 3, 0);
    EXPECT_EQ(none.inverse(), Transformation());
    EXPECT_EQ(none.inverse().getAngle().radians(), 0.0f);
    EXPECT_EQ(none.rotationAxisLength(), 0.0f);

    RotationalTransformation const between(CartesianVector(1, 0, 0), CartesianVector(0, 1, 0));
    expectSame(between, quarter);
    // Antiparallel vectors give the identity, not a half turn.
    EXPECT_EQ(RotationalTransformation(CartesianVector(1, 0, 0), CartesianVector(-1, 0, 0)), Transformation());

    // The arguments are sine, cosine and axis: sine 1 with cosine 0 is a quarter turn. The axis of
    // length 2 comes back with length 1.
    RotationalTransformation const sc(1.0f, 0.0f, CartesianVector(0, 0, 2));
    expectVector(sc.getRotationAxis(), 0, 0, 1, 0);
    expectSame(sc, quarter);
}

TEST(Transformation, RotationThenInverseReturnsRandomDirections)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(7);
    for (int i = 0; i < 200; ++i) {
        SphericalVector const axis = randomDirection(rng), v = randomDirection(rng);
        std::uniform_real_distribution<double> a(-PI, PI);
        RotationalTransformation const r(RadianAngle(a(rng)), CartesianVector(axis));
        CartesianVector const back = r.inverse().transform(r.transform(CartesianVector(v)));
        CartesianVector const orig(v);
        expectVector(back, orig.xComponent(), orig.yComponent(), orig.zComponent(), 1e-6);
    }
}

TEST(Transformation, LeastSquaresFit)
{
    Transformation const r(RadianAngle(0.4), RadianAngle(-0.3), RadianAngle(0.2));
    std::vector<CartesianVector> const b = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0.2f, -0.5f, 0.7f}};
    std::vector<CartesianVector> a;
    for (auto const &v : b)
        a.push_back(r.transform(v));
    // a holds r applied to b, so fitting a against b has to give r back.
    expectSame(Transformation(a, b), r, 1e-5);
    // Lists of lengths 5 and 3: the first three pairs, from which it is still exact.
    std::vector<CartesianVector> const b3(b.begin(), b.begin() + 3);
    expectSame(Transformation(a, b3), r, 1e-5);
    EXPECT_NEAR(r.residual(a, b), 0, 1e-9);
    // Two pairs, each off by distance 1: (1 + 1)^2.
    std::vector<CartesianVector> const off = {{0, 0, 1}, {1, 1, 1}}, base = {{0, 0, 0}, {1, 1, 0}};
    EXPECT_FLOAT_EQ(Transformation().residual(off, base), 4);
    // Fewer than three independent vectors: not finite.
    std::vector<CartesianVector> const flat = {{1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The third vector is the sum of the first two and z is 0 throughout, so nothing fixes how z
    // is mapped.
    EXPECT_FALSE(Transformation(flat, flat).finite());
}

TEST(Transformation, FromDirectionPairs)
{
    SphericalVector const q1 = dir(0, 0), q2 = dir(0.2, 0.1);
    for (float bank : {0.4f, -0.4f}) {
        Transformation const r(RadianAngle(0.5), RadianAngle(0.3), RadianAngle(bank));
        SphericalVector const p1(r.transform(CartesianVector(q1))), p2(r.transform(CartesianVector(q2)));
        Transformation const t(p1, p2, q1, q2);
        SphericalVector const m1(t.transform(CartesianVector(q1))), m2(t.transform(CartesianVector(q2)));
        // The transformation must carry q1 onto p1 and keep the angle between the pair; the turn
        // about p1 is what remains to be chosen.
        EXPECT_LT(apart(m1, p1), 1e-5);
        EXPECT_NEAR(apart(m1, m2), apart(p1, p2), 1e-5);
        // The sign test's tolerance of 1.0 passes either turn, so only one of the two lands on p2.
        if (bank > 0) {
            EXPECT_LT(apart(m2, p2), 1e-4);
        }
    }
}
