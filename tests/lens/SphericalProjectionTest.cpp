/*
 * Compares five spherical projections with the geometry they must obey: directions on the sphere
 * map to plane points around a centre and back again. Shared tests run over a table of factories,
 * so one loop covers the fisheye, perspective, wide-angle, cubic and polynomial classes. Further
 * tests pin down single laws, such as radius equal to scale times angle, and the refusal of
 * directions behind a perspective plane. The cubic law is checked against a root found here by
 * bisection, and with extreme coefficients. Angles between directions are measured in double
 * precision, since the tolerances are finer than a float acos allows.
 */
#include "geometry/CartesianVector.h"
#include "geometry/CubicSphericalProjection.h"
#include "geometry/FisheyeSphericalProjection.h"
#include "geometry/PerspectiveSphericalProjection.h"
#include "geometry/PolynomialSphericalProjection.h"
#include "geometry/WideAngleSphericalProjection.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace local;

namespace {

// For the cubic and polynomial classes the first two values form the law c0 * r^3 + c1 * r =
// angle, which runs from radius to angle.
Vector coeffs(float a, float b, float c)
{
    Vector v(3);
    v.setElement(0, a);
    v.setElement(1, b);
    v.setElement(2, c);
    return v;
}

// In double precision: the float acos cannot resolve angles below about 3e-4.
double angleBetween(SphericalVector const &a, SphericalVector const &b)
{
    CartesianVector const u(a), v(b);
    double const cx = double(u.yComponent()) * v.zComponent() - double(u.zComponent()) * v.yComponent();
    double const cy = double(u.zComponent()) * v.xComponent() - double(u.xComponent()) * v.zComponent();
    double const cz = double(u.xComponent()) * v.yComponent() - double(u.yComponent()) * v.xComponent();
    double const dot = double(u.xComponent()) * v.xComponent() + double(u.yComponent()) * v.yComponent() +
                       double(u.zComponent()) * v.zComponent();
    // The length of the cross product is the sine and the dot product the cosine, both scaled by
    // the same lengths. atan2 cancels that scale and stays accurate near 0 and near pi.
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

// One projection class under test. The factory returns a new object that the caller must own; the
// tests put it into a shared_ptr at once.
struct Kind
{
    std::string name;
    std::function<SphericalProjection *(SphericalVector const &, RadianAngle const &)> make;
    double reach;   // off-axis angle up to which the round trip holds
};

// The scales are chosen to be comparable: fisheye takes 300 units per radian directly, while the
// cubic and polynomial laws take 1 / 300 because they give the angle from the radius. The reach
// stays below a right angle, about 1.57, except for the fisheye.
std::vector<Kind> kinds()
{
    return {
        {"fisheye", [](SphericalVector const &c, RadianAngle const &r) { return new FisheyeSphericalProjection(c, 300, r); }, 2.5},
        {"perspective", [](SphericalVector const &c, RadianAngle const &r) { return new PerspectiveSphericalProjection(c, 300, r); }, 1.3},
        {"wide", [](SphericalVector const &c, RadianAngle const &r) { return new WideAngleSphericalProjection(c, coeffs(0.1f, 300, 0), r); }, 1.4},
        {"cubic", [](SphericalVector const &c, RadianAngle const &r) { return new CubicSphericalProjection(c, coeffs(1e-9f, 1.0f / 300, 0), r); }, 1.4},
        {"polynomial", [](SphericalVector const &c, RadianAngle const &r) { return new PolynomialSphericalProjection(c, coeffs(1e-9f, 1.0f / 300, 0), r); }, 1.4},
    };
}

}  // namespace

TEST(SphericalProjection, EveryClassMapsAroundItsCentreAndBack)
{
    SphericalVector const centres[] = {SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)),
                                       SphericalVector(RadianAngle(0.5f), RadianAngle(1.0f)),
                                       SphericalVector(RadianAngle(-1.2f), RadianAngle(-2.5f))};
    for (Kind const &k : kinds())
        for (SphericalVector const &c : centres)
            for (float roll : {0.0f, 0.3f}) {
                boost::shared_ptr<SphericalProjection> p(k.make(c, RadianAngle(roll)));
                // The centre must land on the origin whatever the roll, because roll turns the
                // image about that point.
                FPoint const origin = p->sphericalToProjection(c);
                EXPECT_NEAR(origin.x(), 0, 1e-3) << k.name;
                EXPECT_NEAR(origin.y(), 0, 1e-3) << k.name;
                EXPECT_LT(angleBetween(p->projectionToSpherical(FPoint(0, 0)), c), 1e-5) << k.name;
                // The fisheye runs from 0.05 to 2.45 radians in 13 steps, each with 9 turns, so
                // its round trip is also tried well beyond 90 degrees.
                for (double d = 0.05; d < k.reach; d += 0.2)
                    for (double turn = 0; turn < 6.28; turn += 0.7) {
                        SphericalVector const v(c, RadianAngle(float(d)), RadianAngle(float(turn)));
                        SphericalVector const back = p->projectionToSpherical(p->sphericalToProjection(v));
                        EXPECT_LT(angleBetween(back, v), 2e-5) << k.name << " d=" << d << " turn=" << turn;
                    }
            }
}

TEST(SphericalProjection, NorthIsUpEastIsRightAndRollTurnsTheImage)
{
    SphericalVector const c(RadianAngle(0.0f), RadianAngle(0.0f));
    SphericalVector const north(RadianAngle(0.1f), RadianAngle(0.0f)), east(RadianAngle(0.0f), RadianAngle(0.1f));
    for (Kind const &k : kinds()) {
        boost::shared_ptr<SphericalProjection> p(k.make(c, RadianAngle(0.0f)));
        FPoint const n = p->sphericalToProjection(north), e = p->sphericalToProjection(east);
        EXPECT_NEAR(n.x(), 0, 1e-5) << k.name;
        EXPECT_GT(n.y(), 0) << k.name;
        EXPECT_GT(e.x(), 0) << k.name;
        EXPECT_NEAR(e.y(), 0, 1e-5) << k.name;
        // Unrolled, north points along +y, at 90 degrees in the plane. A roll of 10 degrees brings
        // it to 80, so positive roll turns the image clockwise when y points up.
        boost::shared_ptr<SphericalProjection> rolled(k.make(c, RadianAngle(DegreeAngle(10.0))));
        FPoint const r = rolled->sphericalToProjection(north);
        EXPECT_NEAR(std::atan2(r.y(), r.x()) * 57.29577951308232, 80.0, 1e-3) << k.name;
    }
}

TEST(SphericalProjection, FisheyeRadiusIsScaleTimesAngle)
{
    FisheyeSphericalProjection const p(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), 100, RadianAngle());
    // With scale 100, an angle of 0.5 radians due east gives x = 50 and y = 0.
    FPoint const q = p.sphericalToProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.5f)));
    EXPECT_NEAR(q.x(), 50, 1e-4);
    EXPECT_NEAR(q.y(), 0, 1e-4);
    // Exactly 90 degrees off the axis the plane direction divides by zero; the radius still holds.
    FPoint const side = p.sphericalToProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(DegreeAngle(90.0))));
    EXPECT_NEAR(side.x(), 100 * M_PI / 2, 1e-3);
    EXPECT_NEAR(side.y(), 0, 1e-3);
    // Beyond 90 degrees the fisheye still maps there and back.
    SphericalVector const behind(RadianAngle(0.3f), RadianAngle(2.6f));
    EXPECT_LT(angleBetween(p.projectionToSpherical(p.sphericalToProjection(behind)), behind), 2e-5);
}

TEST(SphericalProjection, PerspectiveRefusesDirectionsBehindItsPlane)
{
    PerspectiveSphericalProjection const p(SphericalVector(RadianAngle(0.2f), RadianAngle(0.4f)), 1, RadianAngle());
    try {
        // Negating the latitude and going half a turn in longitude gives the point exactly
        // opposite the centre, which no perspective plane can show.
        p.sphericalToProjection(SphericalVector(RadianAngle(-0.2f), RadianAngle(0.4f - float(M_PI))));
        FAIL() << "no throw";
    } catch (SphericalProjectionException const &e) {
        // The message is read from the last entry of the exception's stack trace and compared in
        // full, so a change of wording there fails the test.
        EXPECT_EQ(e.getStackTrace().back().message,
                  "PerspectiveSphericalProjection::projectionToSpherical: point outside of projection plane");
    }
}

TEST(SphericalProjection, LinearCubicAndEqualCoefficientClasses)
{
    SphericalVector const c(RadianAngle(0.1f), RadianAngle(0.2f));
    // Coefficients 0 and 1 reduce the law to radius = angle, so 0.4 radians must give a radius of
    // 0.4, and a point 0.3 from the origin an angle of 0.3.
    CubicSphericalProjection const cubic(c, coeffs(0, 1, 0), RadianAngle());
    SphericalVector const v(c, RadianAngle(0.4f), RadianAngle(1.0f));
    FPoint const q = cubic.sphericalToProjection(v);
    EXPECT_NEAR(std::hypot(q.x(), q.y()), 0.4, 1e-6);
    EXPECT_NEAR(angleBetween(cubic.projectionToSpherical(FPoint(0.3f, 0)), c), 0.3, 1e-6);

    CubicSphericalProjection const a(c, coeffs(0.05f, 0.8f, 0), RadianAngle(0.2f));
    PolynomialSphericalProjection const b(c, coeffs(0.05f, 0.8f, 0), RadianAngle(0.2f));
    for (float d : {0.1f, 0.5f, 1.0f}) {
        SphericalVector const w(c, RadianAngle(d), RadianAngle(2.0f));
        // The comparison is exact, not within a tolerance: for the same coefficients the two
        // classes must give identical values in both directions.
        EXPECT_EQ(a.sphericalToProjection(w), b.sphericalToProjection(w));
        EXPECT_EQ(a.projectionToSpherical(FPoint(d, -d)), b.projectionToSpherical(FPoint(d, -d)));
    }
}

TEST(SphericalProjection, CubicLawsFarFromLinearGiveTheRadiusOfTheirRoot)
{
    // Five Newton steps from 0.5 stop short of the root for many angles of such laws; every
    // radius must be the law's root to within a pixel of a 1216-pixel image (half side 1).
    struct Law
    {
        // Law c0 * r^3 + c1 * r = angle. The pair {3, 0} is a pure cube, where an angle of 3
        // radians has the root 1; {0.05, 0.95} is nearly linear.
        float c0, c1;
    } const laws[] = {{0.2f, 0.7f}, {1.5f, 0.01f}, {3.0f, 0.0f}, {0.05f, 0.95f}};
    SphericalVector const c(RadianAngle(0.1f), RadianAngle(-0.4f));
    for (Law const &law : laws) {
        CubicSphericalProjection const cubic(c, coeffs(law.c0, law.c1, 0), RadianAngle(0.2f));
        PolynomialSphericalProjection const polynomial(c, coeffs(law.c0, law.c1, 0), RadianAngle(0.2f));
        int off = 0, checked = 0;
        for (float d = 0.05f; d < 3.1f; d += 0.0131f)
            for (float turn : {0.3f, 2.0f, 4.1f}) {
                SphericalVector const w(c, RadianAngle(d), RadianAngle(turn));
                // The angle is measured from the finished vector and not taken from d, because
                // building the direction in float shifts it slightly.
                double const theta = angleBetween(w, c);
                // Bisection for the reference root. These laws rise steadily, so lo stays at or
                // below the root and hi at or above it. At 10 even the flattest law gives 0.05 *
                // 1000 + 0.95 * 10 = 59.5, far above the largest angle of about 3.1.
                double lo = 0, hi = 10;
                for (int i = 0; i < 200; ++i) {
                    double const m = 0.5 * (lo + hi);
                    (law.c0 * m * m * m + law.c1 * m < theta ? lo : hi) = m;
                }
                for (SphericalProjection const *p : {static_cast<SphericalProjection const *>(&cubic),
                                                     static_cast<SphericalProjection const *>(&polynomial)}) {
                    FPoint const q = p->sphericalToProjection(w);
                    // Writing the test as a negated "less than" also counts a radius that is not a
                    // number, since such a comparison is false.
                    off += !(std::fabs(std::hypot(q.x(), q.y()) - lo) < 1.0 / 608);
                    ++checked;
                }
            }
        // One report per law, with the number of misses out of roughly 1400 checks, instead of a
        // message for each point.
        EXPECT_EQ(0, off) << "c0 " << law.c0 << ", c1 " << law.c1 << ": of " << checked;
    }
}

TEST(SphericalProjection, CubicLawsOfExtremeCoefficientsEndWithoutFault)
{
    // Calibrations come from outside: the root search ends for any law, and never gives an
    // infinite point (a radius that is not finite gives (0, 0)).
    float const inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Law
    {
        // The values sit at the ends of the float range: 3e38 is close to the maximum, and 1e-45
        // is stored as the smallest subnormal. Negative coefficients give laws that fall instead
        // of rising, and {0, 0} is flat, so a root need not exist.
        float c0, c1;
    } const laws[] = {{1e30f, 1e-30f}, {1e-38f, -1e38f}, {-3e38f, 3e38f}, {1e-45f, 0.0f}, {-1e-45f, 1e-45f},
                      {3e38f, -1e-30f},  {0.0f, 0.0f},     {inf, 1.0f},      {nan, 1.0f},   {1.0f, -inf}};
    SphericalVector const c(RadianAngle(0.1f), RadianAngle(-0.4f));
    for (Law const &law : laws) {
        CubicSphericalProjection const cubic(c, coeffs(law.c0, law.c1, 0), RadianAngle(0.2f));
        // Zero is included because there the direction coincides with the centre and the root
        // wanted is the origin itself.
        for (float d : {0.0f, 1e-4f, 0.3f, 1.5f, 3.0f}) {
            FPoint const q = cubic.sphericalToProjection(SphericalVector(c, RadianAngle(d), RadianAngle(1.0f)));
            EXPECT_FALSE(std::isinf(q.x()) || std::isinf(q.y())) << law.c0 << " " << law.c1 << " " << d;
        }
    }
}

TEST(SphericalProjection, DefaultsAreUnitLawsAtTheReferenceAxis)
{
    // The default centre is latitude 0, longitude 0, and the coefficients 0 and 1 make the radius
    // equal the angle, hence 0.25 for 0.25 radians.
    FisheyeSphericalProjection const f;
    EXPECT_EQ(f.getCentre(), SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)));
    EXPECT_EQ(f.getCoefficients().getElement(0), 0.0f);
    EXPECT_EQ(f.getCoefficients().getElement(1), 1.0f);
    FPoint const q = f.sphericalToProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.25f)));
    EXPECT_NEAR(q.x(), 0.25, 1e-6);
}
