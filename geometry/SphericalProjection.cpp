#include "geometry/SphericalProjection.h"

#include "geometry/CubicSphericalProjection.h"
#include "geometry/FisheyeSphericalProjection.h"
#include "geometry/PerspectiveSphericalProjection.h"
#include "geometry/PointSteps.h"
#include "geometry/PolynomialSphericalProjection.h"
#include "geometry/WideAngleSphericalProjection.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace local {

namespace {

Vector twoCoefficients(float c0, float c1)
{
    Vector v(2);
    v.setElement(0, c0);
    v.setElement(1, c1);
    return v;
}

// One Newton step on c0 r^3 + c1 r = theta, in double, stored as float.
inline float newtonStep(float c0, float c1, float theta, float r)
{
    double const rd = r;
    return roundToFloat(rd - (double(c0) * rd * rd * rd + double(c1) * rd - theta) / (3.0 * c0 * rd * rd + c1));
}

// Up to five steps from r. A step that gives back exactly the value it started from has reached
// the end: the steps left would give it again.
float newtonFrom(float c0, float c1, float theta, float r)
{
    for (int i = 0; i < 5; ++i) {
        float const next = newtonStep(c0, c1, theta, r);
        if (std::memcmp(&next, &r, sizeof r) == 0)
            break;
        r = next;
    }
    return r;
}

// Newton steps kept inside [lo, hi], f(lo) <= 0 <= f(hi), halving where a step leaves it.
double rootOnBracket(double a, double b, double theta, double lo, double hi)
{
    double r = 0.5 * (lo + hi);
    for (int i = 0; i < 200 && lo < hi; ++i) {
        double const f = a * r * r * r + b * r - theta;
        if (f == 0)
            break;
        (f < 0 ? lo : hi) = r;
        double next = r - f / (3 * a * r * r + b);
        if (!(next > lo && next < hi))
            next = 0.5 * (lo + hi);
        if (next == r)
            break;
        r = next;
        if (r == lo || r == hi)   // the bracket is down to neighbouring doubles
            break;
    }
    return r;
}

// The root of a r^3 + b r = theta >= 0 nearest zero: on the branch of the law through the centre
// of the image where there is one (the inverse law maps every radius through it); false for a law
// that is zero or not finite and an angle that is negative or not finite.
bool bracketedRoot(double a, double b, double theta, double &root)
{
    if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(theta) && theta >= 0) || (a == 0 && b == 0))
        return false;
    // f(-r) is the law of (-a, -b): a law falling through zero has its nearest root below zero.
    double const sign = b < 0 || (b == 0 && a < 0) ? -1 : 1;
    double const pa = sign * a, pb = sign * b;   // pb >= 0
    if (pa >= 0) {
        double hi = pb > 0 ? theta / pb : std::cbrt(theta / pa);
        if (pa > 0)
            hi = std::min(hi, std::cbrt(theta / pa));
        root = sign * rootOnBracket(pa, pb, theta, 0, hi);
        return std::isfinite(root);
    }
    // pa < 0 < pb: rising up to its turning point only.
    double const turn = std::sqrt(-pb / (3 * pa));
    if (pa * turn * turn * turn + pb * turn >= theta) {
        root = sign * rootOnBracket(pa, pb, theta, 0, turn);
        return std::isfinite(root);
    }
    // Past the turning point the nearest root is on the far side of zero, where the mirrored
    // law (a > 0 > b) has come back up out of its dip: beyond sqrt(-b / a) it rises at least as
    // a t^3.
    double const qa = -pa, qb = -pb, lo = std::sqrt(-qb / qa);
    root = -sign * rootOnBracket(qa, qb, theta, lo, lo + std::cbrt(theta / qa));
    return std::isfinite(root);
}

// A centre or roll that is not a number leaves forward singular: its inverse then maps every
// point to NaN rather than failing the construction.
Transformation safeInverse(Transformation const &m)
{
    try {
        return m.inverse();
    } catch (MatrixException const &) {
        float const nan = std::numeric_limits<float>::quiet_NaN();
        float const e[3][3] = {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}};
        return Transformation(e);
    }
}

// The same, to the direction of the image.
SphericalVector directionAfter(double const (&m)[3][3], steps::Triple const &v)
{
    return steps::directionOf(steps::product(m, v));
}

// Transformation::transform of a plain transformation, without the virtual call.
CartesianVector apply(Transformation const &t, CartesianVector const &v)
{
    double const x = v.xComponent(), y = v.yComponent(), z = v.zComponent();
    float out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(x * t.GetElement(0, c) + y * t.GetElement(1, c) + z * t.GetElement(2, c));
    return CartesianVector(out[0], out[1], out[2]);
}

// The axis-frame image of a direction. Always inline: out of line, its result comes back through
// memory.
__attribute__((always_inline)) inline steps::Triple axisFrameOf(double const (&forward)[3][3], SphericalVector const &v)
{
    return steps::product(forward, steps::unitVectorOf(v));
}

// CartesianVector(0, 0, 1).angle(vp) without normalising the constant axis.
inline float offAxisAngleOf(steps::Triple const &vp)
{
    double const x = vp.x, y = vp.y, z = vp.z;
    float const c = roundToFloat(z / std::sqrt(x * x + y * y + z * z));
    float const a = roundToFloat(trig::acos(double(c)));
    if (std::isfinite(a))
        return a;
    return c > 1 ? 0.0f : c < -1 ? 3.1415927f : a;
}

// SphericalProjection::alongDirection, inline for the per-point mappings.
inline FPoint alongDirectionOf(steps::Triple const &vp, float r, bool normaliseFirst)
{
    if (!std::isfinite(r))
        return FPoint(0, 0);
    float const z = vp.z;
    float dx = vp.x / z, dy = vp.y / z;
    if (z < 0) {
        dx = -dx;
        dy = -dy;
    }
    FPoint out;
    if (normaliseFirst) {
        float const k = 1.0f / steps::lengthOf(dx, dy);
        out = FPoint((k * dx) * r, (k * dy) * r);
    } else {
        float const factor = r / steps::lengthOf(dx, dy);
        if (!std::isfinite(factor))
            return FPoint(0, 0);
        out = FPoint(dx * factor, dy * factor);
    }
    if (std::isfinite(out.x()) && std::isfinite(out.y()))
        return out;
    double const len = std::sqrt(double(vp.x) * vp.x + double(vp.y) * vp.y);
    if (!(len > 0) || !std::isfinite(len))
        return FPoint(0, 0);
    return FPoint(roundToFloat(vp.x / len * r), roundToFloat(vp.y / len * r));
}

}  // namespace

SphericalProjection::SphericalProjection()
{
    steps::widen(forward, forwardElements);
    steps::widen(inverse, inverseElements);
}

SphericalProjection::SphericalProjection(SphericalVector const &centreDirection, Vector const &coeff,
                                         RadianAngle const &roll)
    : centre(centreDirection)
{
    setCoefficients(coeff);
    float const phi = centre.latitude().radians(), lambda = centre.longitude().radians();
    RadianAngle const quarter(DegreeAngle(90.0));
    RotationalTransformation const ra(
        RadianAngle(-phi),
        CartesianVector(SphericalVector(RadianAngle(0.0f), RadianAngle(double(lambda) - quarter.radians()))));
    RotationalTransformation const rb(RadianAngle(-lambda),
                                      CartesianVector(SphericalVector(quarter, RadianAngle(0.0f))));
    RotationalTransformation const rc(RadianAngle(-roll.radians()),
                                      CartesianVector(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f))));
    forward = Transformation(ra.concatenate(rb).concatenate(rc));
    inverse = safeInverse(forward);
    steps::widen(forward, forwardElements);
    steps::widen(inverse, inverseElements);
}

SphericalProjection::~SphericalProjection() {}

void SphericalProjection::setCoefficients(Vector const &c)
{
    coefficients = c;
    c0 = c.getDimension() > 0 ? c.getElement(0) : 0.0f;
    c1 = c.getDimension() > 1 ? c.getElement(1) : 0.0f;
}

// Where c0 and c1 have one sign the law is monotonic and has one root for every angle: the
// root and its slope at 256 steps over [0, pi], solved in double, give by cubic Hermite
// interpolation a start one or two Newton steps bring to the float that the steps from 0.5
// settle on, instead of four or five.
void SphericalProjection::buildCubicStarts()
{
    cubicStarts.clear();
    double const a = c0, b = c1;
    if (!(std::isfinite(a) && std::isfinite(b) && b != 0 && a * b >= 0))
        return;
    std::vector<double> nodes;
    for (int j = 0; j <= kCubicStartSteps; ++j) {
        double const theta = j * (3.141592653589793 / kCubicStartSteps);
        double r = theta / b;
        for (int i = 0; i < 200; ++i) {
            double const next = r - (a * r * r * r + b * r - theta) / (3 * a * r * r + b);
            if (next == r)
                break;
            r = next;
        }
        double const slope = 1 / (3 * a * r * r + b);
        if (!std::isfinite(r) || !std::isfinite(slope))
            return;
        nodes.push_back(r);
        nodes.push_back(slope * (3.141592653589793 / kCubicStartSteps));
    }
    // Each step's Hermite cubic, as c0 + c1 u + c2 u^2 + c3 u^3 in its fraction u of the step
    std::vector<double> cubics;
    for (int j = 0; j < kCubicStartSteps; ++j) {
        double const *n = &nodes[2 * j];
        cubics.push_back(n[0]);
        cubics.push_back(n[1]);
        cubics.push_back(3 * (n[2] - n[0]) - 2 * n[1] - n[3]);
        cubics.push_back(2 * (n[0] - n[2]) + n[1] + n[3]);
    }
    cubicStarts.swap(cubics);
    // Only where the steps from 0.5 settle on the root over the whole range: 4097 angles each
    // end at a float the next step keeps, and the start ends at the same float. Elsewhere (a law
    // far from linear, where five steps from 0.5 stop short) the steps from 0.5 serve as they are.
    for (int q = 0; q <= 4096; ++q) {
        float const theta = std::min(3.1415927f, float(q * (3.141592653589793 / 4096)));
        float const plain = newtonFrom(c0, c1, theta, 0.5f), again = newtonStep(c0, c1, theta, plain);
        float const started = solveCubic(theta);
        if (std::memcmp(&plain, &again, sizeof plain) != 0 || std::memcmp(&plain, &started, sizeof plain) != 0) {
            cubicStarts.clear();
            return;
        }
    }
}

float SphericalProjection::solveCubicFromHalf(float theta) const
{
    float const r = newtonFrom(c0, c1, theta, 0.5f);
    // Far from linear (a large c0 against c1, a small angle on a nearly pure cube) five steps
    // stop well short of the root: where one more step still moves it, the root is found on its
    // bracket instead.
    float const next = newtonStep(c0, c1, theta, r);
    if (!(std::fabs(double(next) - r) > 2e-6 * std::fabs(double(r))))
        return r;
    double root;
    return bracketedRoot(c0, c1, theta, root) ? roundToFloat(root) : r;
}

inline float SphericalProjection::solveCubic(float theta) const
{
    if (cubicStarts.empty() || !(theta >= 0 && theta <= 3.1415927f))
        return solveCubicFromHalf(theta);
    // The step from a float product, sooner than from the double one; where the two differ (x
    // within a rounding of an integer) u falls a rounding outside [0, 1], where the cubic still
    // holds.
    double const x = theta * (kCubicStartSteps / 3.141592653589793);
    int const j = std::min(int(theta * float(kCubicStartSteps / 3.141592653589793)), kCubicStartSteps - 1);
    double const u = x - j;
    double const *c = &cubicStarts[4 * j];
    double const start = (c[0] + c[1] * u) + u * u * (c[2] + c[3] * u);
    return newtonFrom(c0, c1, theta, float(start));
}

FPoint SphericalProjection::alongDirection(CartesianVector const &vp, float r, bool normaliseFirst)
{
    return alongDirectionOf(steps::Triple{vp.xComponent(), vp.yComponent(), vp.zComponent()}, r, normaliseFirst);
}

SphericalVector SphericalProjection::atAngleTowards(float qx, float qy, float rho) const
{
    // (sin rho cos a, sin rho sin a, cos rho) with a the polar angle of q.
    steps::Triple axisFrame{0, 0, 1};
    if (rho > 0) {
        double sine, cosine;
        trig::sinCos(double(rho), sine, cosine);
        double const s = sine / rho;
        axisFrame = steps::Triple{roundToFloat(qx * s), roundToFloat(qy * s), roundToFloat(cosine)};
    } else if (!(rho == 0)) {
        return SphericalVector();   // NaN radius: no direction
    }
    return directionAfter(inverseElements, axisFrame);
}

// Fisheye: r = c1 theta.

FisheyeSphericalProjection::FisheyeSphericalProjection()
    : SphericalProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), twoCoefficients(0, 1), RadianAngle())
{
}

FisheyeSphericalProjection::FisheyeSphericalProjection(SphericalVector const &centre, float scale,
                                                       RadianAngle const &roll)
    : SphericalProjection(centre, twoCoefficients(0, scale), roll)
{
}

FPoint FisheyeSphericalProjection::sphericalToProjection(SphericalVector const &v) const
{
    steps::Triple const vp = axisFrameOf(forwardElements, v);
    return alongDirectionOf(vp, c1 * offAxisAngleOf(vp), false);
}

SphericalVector FisheyeSphericalProjection::projectionToSpherical(FPoint const &p) const
{
    float const k = 1.0f / c1;
    float const qx = p.x() * k, qy = p.y() * k;
    return atAngleTowards(qx, qy, std::sqrt(qx * qx + qy * qy));
}

// Perspective: r = c1 tan theta.

PerspectiveSphericalProjection::PerspectiveSphericalProjection()
    : SphericalProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), twoCoefficients(0, 1), RadianAngle())
{
}

PerspectiveSphericalProjection::PerspectiveSphericalProjection(SphericalVector const &centre, float scale,
                                                               RadianAngle const &roll)
    : SphericalProjection(centre, twoCoefficients(0, scale), roll)
{
}

FPoint PerspectiveSphericalProjection::sphericalToProjection(SphericalVector const &v) const
{
    CartesianVector const cv(v);
    if (cv.innerProduct(CartesianVector(centre)) < 0)
        throw SphericalProjectionException(
            __FILE__, __LINE__,
            "PerspectiveSphericalProjection::projectionToSpherical: point outside of projection plane");
    CartesianVector const vp = apply(forward, cv);
    return FPoint(vp.xComponent() / vp.zComponent() * c1, vp.yComponent() / vp.zComponent() * c1);
}

SphericalVector PerspectiveSphericalProjection::projectionToSpherical(FPoint const &p) const
{
    float const k = 1.0f / c1;
    return SphericalVector(apply(inverse, CartesianVector(p.x() * k, p.y() * k, 1.0f)));
}

// Wide angle: r = c1 theta / (1 - c0 theta).

WideAngleSphericalProjection::WideAngleSphericalProjection()
    : SphericalProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), twoCoefficients(0, 1), RadianAngle())
{
}

WideAngleSphericalProjection::WideAngleSphericalProjection(SphericalVector const &centre, Vector const &coefficients,
                                                           RadianAngle const &roll)
    : SphericalProjection(centre, coefficients, roll)
{
}

FPoint WideAngleSphericalProjection::sphericalToProjection(SphericalVector const &v) const
{
    steps::Triple const vp = axisFrameOf(forwardElements, v);
    float const theta = offAxisAngleOf(vp);
    float const r = roundToFloat(double(c1) * theta / (1.0 - double(c0) * theta));
    return alongDirectionOf(vp, r, true);
}

SphericalVector WideAngleSphericalProjection::projectionToSpherical(FPoint const &p) const
{
    float const rho = std::sqrt(p.x() * p.x() + p.y() * p.y());
    float const k = float(1.0 / (double(c1) + double(c0) * rho));
    float const qx = p.x() * k, qy = p.y() * k;
    return atAngleTowards(qx, qy, std::sqrt(qx * qx + qy * qy));
}

// Cubic: theta = c0 r^3 + c1 r.

CubicSphericalProjection::CubicSphericalProjection()
    : SphericalProjection(SphericalVector(RadianAngle(0.0f), RadianAngle(0.0f)), twoCoefficients(0, 1), RadianAngle())
{
    buildCubicStarts();
}

CubicSphericalProjection::CubicSphericalProjection(SphericalVector const &centre, Vector const &coefficients,
                                                   RadianAngle const &roll)
    : SphericalProjection(centre, coefficients, roll)
{
    buildCubicStarts();
}

FPoint CubicSphericalProjection::sphericalToProjection(SphericalVector const &v) const
{
    steps::Triple const vp = axisFrameOf(forwardElements, v);
    return alongDirectionOf(vp, solveCubic(offAxisAngleOf(vp)), true);
}

SphericalVector CubicSphericalProjection::projectionToSpherical(FPoint const &p) const
{
    return cubicToSpherical(p);
}

SphericalVector SphericalProjection::cubicToSpherical(FPoint const &p) const
{
    float const r = std::sqrt(p.x() * p.x() + p.y() * p.y());
    if (r == 0)
        return directionAfter(inverseElements, steps::Triple{0, 0, 1});
    float const theta = float(double(c0) * r * r * r + double(c1) * r);
    float const s = float(std::tan(double(theta)) / r);
    // Through a direction and back: the unit vector of (s px, s py, 1).
    steps::Triple const unit = steps::unitVectorOf(steps::directionOf(s * p.x(), s * p.y(), 1.0f));
    return directionAfter(inverseElements, unit);
}

PolynomialSphericalProjection::PolynomialSphericalProjection(SphericalVector const &centre,
                                                             Vector const &coefficients, RadianAngle const &roll)
    : SphericalProjection(centre, coefficients, roll), tensor(coefficients)
{
    buildCubicStarts();
}

FPoint PolynomialSphericalProjection::sphericalToProjection(SphericalVector const &v) const
{
    steps::Triple const vp = axisFrameOf(forwardElements, v);
    return alongDirectionOf(vp, solveCubic(offAxisAngleOf(vp)), true);
}

SphericalVector PolynomialSphericalProjection::projectionToSpherical(FPoint const &p) const
{
    return cubicToSpherical(p);
}

}  // namespace local
