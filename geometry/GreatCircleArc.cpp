/*
 * Works out lengths, points, angles, crossings and clipping on great circles. Angles, crossings
 * and sides come from normals: crossing an arc's ends gives the normal of its circle, and crossing
 * two normals gives one of the two opposite points where the circles meet. Which one depends on
 * operand order, so correctedIntersection and clipArc test it with correctedIsContained and turn
 * to the opposite one. Lengths and intermediate points use latitude and longitude, with values
 * that initialize caches on first use.
 */
#include "geometry/GreatCircleArc.h"

#include "geometry/Transformation.h"

#include <cmath>

namespace local {

namespace {

constexpr double PI = 3.141592653589793;

// Rounding can push a cosine just past 1 or -1, where acos returns NaN.
double clampCosine(double c)
{
    return c > 1 ? 1 : c < -1 ? -1 : c;
}

CartesianVector arcNormal(GreatCircleArc const &arc)
{
    return CartesianVector(arc.getInitialPoint()).crossProduct(CartesianVector(arc.getTerminalPoint()));
}

}  // namespace

GreatCircleArc::GreatCircleArc()
    : null(true), cached(false), phi1(0), phi2(0), lambda1(0), lambda2(0), sinPhi1(0), cosPhi1(0), sinLambda1(0),
      cosLambda1(0), sinPhi2(0), cosPhi2(0), sinLambda2(0), cosLambda2(0), arcDistance(0), sinDistance(0)
{
}

GreatCircleArc::GreatCircleArc(SphericalVector const &initial, SphericalVector const &terminal) : GreatCircleArc()
{
    if (initial.isNull() || terminal.isNull())
        return;
    null = false;
    p1 = initial;
    p2 = terminal;
    phi1 = initial.latitude().radians();
    lambda1 = initial.longitude().radians();
    phi2 = terminal.latitude().radians();
    lambda2 = terminal.longitude().radians();
}

// cached is set before the values are filled in, so an arc shared between threads needs its first
// use finished on one of them. A null arc keeps the constructor's zeros, hence its distance of 0.
void GreatCircleArc::initialize() const
{
    if (null || cached)
        return;
    cached = true;
    sinPhi1 = float(std::sin(double(phi1)));
    cosPhi1 = float(std::cos(double(phi1)));
    sinLambda1 = float(std::sin(double(lambda1)));
    cosLambda1 = float(std::cos(double(lambda1)));
    sinPhi2 = float(std::sin(double(phi2)));
    cosPhi2 = float(std::cos(double(phi2)));
    sinLambda2 = float(std::sin(double(lambda2)));
    cosLambda2 = float(std::cos(double(lambda2)));
    double const c = std::cos(double(lambda1) - lambda2) * cosPhi2 * cosPhi1 + double(sinPhi2) * sinPhi1;
    // Equal ends are exactly 0 apart, whatever the rounding of the cosine.
    arcDistance = phi1 == phi2 && lambda1 == lambda2 ? 0.0f : float(std::acos(clampCosine(c)));
    sinDistance = float(std::sin(double(arcDistance)));
    // Antipodal ends leave sin(pi) of about 1e-7 in floats, not 0: both degenerate cases are
    // told apart from real arcs here, so that arcPoint interpolates them linearly.
    if (std::fabs(sinDistance) < 1e-6f)
        sinDistance = 0.0f;
}

RadianAngle GreatCircleArc::distance() const
{
    initialize();
    return RadianAngle(arcDistance);
}

RadianAngle GreatCircleArc::distance(SphericalVector const &a, SphericalVector const &b)
{
    double const pa = a.latitude().radians(), la = a.longitude().radians();
    double const pb = b.latitude().radians(), lb = b.longitude().radians();
    if (pa == pb && la == lb)
        return RadianAngle(0.0f);
    double const c = std::cos(la - lb) * std::cos(pb) * std::cos(pa) + std::sin(pb) * std::sin(pa);
    return RadianAngle(std::acos(clampCosine(c)));
}

// Flat approximation: k falls linearly from 1 at the equator to 0 at a pole, in place of the
// cosine of the latitude. At latitude PI / 4, k is 0.5, so a longitude difference of 0.2 counts as
// 0.1. Only a's latitude enters k, so swapping the points can change the result. A null point
// gives 0.
RadianAngle GreatCircleArc::quickDistance(SphericalVector const &a, SphericalVector const &b)
{
    if (a.isNull() || b.isNull())
        return RadianAngle(0.0f);
    double const pa = a.latitude().radians();
    double const dl = double(a.longitude().radians()) - b.longitude().radians();
    double const dp = pa - b.latitude().radians();
    double const k = 1 - std::fabs(pa) * 2 / PI;
    return RadianAngle(std::sqrt(dl * dl * k * k + dp * dp));
}

SphericalVector GreatCircleArc::arcPoint(float t) const
{
    if (null)
        return SphericalVector();
    initialize();
    if (sinDistance == 0.0f)
        return SphericalVector(RadianAngle(phi1 - (double(phi1) - phi2) * t),
                               RadianAngle(lambda1 - (double(lambda1) - lambda2) * t));
    // This formula's own frame has z towards the north pole.
    double const d = arcDistance;
    // The weights are 1 and 0 at t = 0, and 0 and 1 at t = 1. For equator points at longitudes 0
    // and PI / 2, t = 0.5 makes both about 0.707, so x equals y and the longitude is PI / 4.
    double const a = std::sin((1 - double(t)) * d) / sinDistance;
    double const b = std::sin(double(t) * d) / sinDistance;
    double const x = a * cosPhi1 * cosLambda1 + b * cosPhi2 * cosLambda2;
    double const y = a * cosPhi1 * sinLambda1 + b * cosPhi2 * sinLambda2;
    double const z = a * sinPhi1 + b * sinPhi2;
    return SphericalVector(RadianAngle(std::atan2(z, std::sqrt(x * x + y * y))), RadianAngle(std::atan2(y, x)));
}

bool GreatCircleArc::isContained(SphericalVector const &p) const
{
    CartesianVector const v1(p1), v2(p2), P(p);
    // Cosine of the sum of two angles, p1 to P and P to p2; on the arc the sum equals the whole
    // length. The tolerance applies to cosines, so near a zero angle 0.01 stands for about 0.14
    // radians.
    double const c = double(v1.cosineAngle(P)) * P.cosineAngle(v2) - double(v1.sinAngle(P)) * P.sinAngle(v2);
    return std::fabs(c - v1.cosineAngle(v2)) < 0.01;
}

bool GreatCircleArc::correctedIsContained(SphericalVector const &p) const
{
    SphericalVector const m = arcPoint(0.5f);
    return double(distance(p1, p2).radians()) * 0.5 + 0.0001 > distance(m, p).radians();
}

RadianAngle GreatCircleArc::angle(GreatCircleArc const &other) const
{
    return arcNormal(*this).angle(arcNormal(other));
}

RadianAngle GreatCircleArc::directedAngle(GreatCircleArc const &other) const
{
    CartesianVector const n1 = arcNormal(*this), n2 = arcNormal(other);
    float const theta = n1.angle(n2).radians();
    // Turns n1 by theta about n1 x n2: the result is positive when that lands on n2 within 0.0001
    // and negative otherwise.
    RotationalTransformation const r(RadianAngle(theta), n1.crossProduct(n2));
    bool const same = SphericalVector(r.transform(n1)).roughlyEquals(SphericalVector(n2), 0.0001f);
    return RadianAngle(same ? theta : -theta);
}

SphericalVector GreatCircleArc::intersection(GreatCircleArc const &other) const
{
    return HomogeneousHalfPlane(Hemisphere(*this)).intersection(HomogeneousHalfPlane(Hemisphere(other)));
}

SphericalVector GreatCircleArc::correctedIntersection(GreatCircleArc const &other) const
{
    SphericalVector const x = intersection(other);
    if (!x.isNull() && correctedIsContained(x) && other.correctedIsContained(x))
        return x;
    // Swapping the other arc's ends reverses its normal and so yields the opposite crossing, the
    // second candidate.
    SphericalVector const y = intersection(GreatCircleArc(other.p2, other.p1));
    if (!y.isNull() && correctedIsContained(y) && other.correctedIsContained(y))
        return y;
    return SphericalVector();
}

// Turns only the terminal point about the arc's normal. Coincident ends have no normal to turn
// about, so such an arc comes back unchanged.
GreatCircleArc GreatCircleArc::extendForward(RadianAngle const &a) const
{
    CartesianVector const axis = arcNormal(*this);
    if (null || axis.isZero())
        return *this;
    RotationalTransformation const r(a, axis);
    return GreatCircleArc(p1, SphericalVector(r.transform(CartesianVector(p2))));
}

GreatCircleArc GreatCircleArc::extendBackward(RadianAngle const &a) const
{
    // The ends are crossed in reverse order, so the same a turns the initial point the opposite
    // way from extendForward.
    CartesianVector const axis = CartesianVector(p2).crossProduct(CartesianVector(p1));
    if (null || axis.isZero())
        return *this;
    RotationalTransformation const r(a, axis);
    return GreatCircleArc(SphericalVector(r.transform(CartesianVector(p1))), p2);
}

bool Hemisphere::isContained(SphericalVector const &p) const
{
    if (p.isNull())
        return false;
    return normal().innerProduct(CartesianVector(p)) >= 0;
}

CartesianVector Hemisphere::normal() const
{
    return CartesianVector(a).crossProduct(CartesianVector(b));
}

// Keeps the whole arc when both ends are inside, the part up to the crossing when one is, and
// otherwise returns a null arc. One end inside is not enough if the circles are parallel, as there
// is no crossing to cut at.
GreatCircleArc Hemisphere::clipArc(GreatCircleArc const &arc) const
{
    if (arc.isNull())
        return arc;
    SphericalVector x = HomogeneousHalfPlane(*this).intersection(HomogeneousHalfPlane(Hemisphere(arc)));
    bool const initialIn = isContained(arc.getInitialPoint());
    bool const terminalIn = isContained(arc.getTerminalPoint());
    // Of the two crossings of the circles, the one on the arc.
    if (!x.isNull() && !arc.correctedIsContained(x))
        x = SphericalVector(CartesianVector(x).negative());
    if (initialIn && terminalIn)
        return arc;
    if (initialIn && !x.isNull())
        return GreatCircleArc(arc.getInitialPoint(), x);
    if (terminalIn && !x.isNull())
        return GreatCircleArc(x, arc.getTerminalPoint());
    return GreatCircleArc();
}

HomogeneousHalfPlane::HomogeneousHalfPlane(Hemisphere const &h) : n(SphericalVector(h.normal())) {}

bool HomogeneousHalfPlane::isContained(SphericalVector const &p) const
{
    return CartesianVector(p).innerProduct(CartesianVector(n)) > 0;
}

SphericalVector HomogeneousHalfPlane::intersection(HomogeneousHalfPlane const &other) const
{
    CartesianVector const x = CartesianVector(other.n).crossProduct(CartesianVector(n));
    // Normals that differ only by the rounding of their stored directions count as parallel:
    // their cross product points anywhere.
    if (x.isVerySmall(1e-6f))
        return SphericalVector();
    return SphericalVector(x);
}

SphericalVector HomogeneousHalfPlane::intersection(GreatCircleArc const &arc) const
{
    CartesianVector const N(n), A(arc.getInitialPoint()), B(arc.getTerminalPoint());
    // t is the weight of A that makes N . x = 0: with N . A = 1 and N . B = -3 it is -3 / -4 =
    // 0.75. It is not limited to 0..1, so ends on the same side give a point on the prolonged
    // chord. The chord must not be parallel to the plane, where den is 0.
    float const num = N.innerProduct(B);
    float const den = N.innerProduct(B.difference(A));
    float const t = num / den;
    CartesianVector const x(float(double(t) * A.xComponent() + (1.0 - t) * B.xComponent()),
                            float(double(t) * A.yComponent() + (1.0 - t) * B.yComponent()),
                            float(double(t) * A.zComponent() + (1.0 - t) * B.zComponent()));
    return SphericalVector(x);
}

}  // namespace local

