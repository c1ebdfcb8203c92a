/*
 * Does the arithmetic of points, vectors and planes in the sphere's Cartesian frame. Directions
 * enter through one helper that turns latitude and longitude into a unit vector, and the plane
 * intersection then scales such a vector until it reaches the plane. Components are stored as
 * float, but products and sums are formed in double and rounded when a result is built.
 */
#include "geometry/CartesianVector.h"

#include "geometry/FPoint.h"
#include "geometry/SphericalVector.h"

#include <cmath>

namespace local {

namespace {

// Longitude 0 at latitude 0 gives (0, 0, 1), and latitude pi / 2 gives (0, 1, 0) to within
// rounding. A null direction gives exact zeros, which isZero recognises.
void unitVector(SphericalVector const &v, float &x, float &y, float &z)
{
    if (v.isNull()) {
        x = y = z = 0;
        return;
    }
    double const phi = v.latitude().radians(), lambda = v.longitude().radians();
    double const cp = std::cos(phi);
    x = static_cast<float>(std::sin(lambda) * cp);
    y = static_cast<float>(std::sin(phi));
    z = static_cast<float>(std::cos(lambda) * cp);
}

}  // namespace

CartesianPoint::CartesianPoint(FPoint const &p) : xc(p.x()), yc(p.y()), zc(1.0f) {}

CartesianPoint::CartesianPoint(SphericalVector const &v)
{
    unitVector(v, xc, yc, zc);
}

CartesianPoint::CartesianPoint(CartesianVector const &v) : xc(v.xComponent()), yc(v.yComponent()), zc(v.zComponent())
{
}

CartesianVector CartesianPoint::difference(CartesianPoint const &o) const
{
    return CartesianVector(float(double(xc) - o.xc), float(double(yc) - o.yc), float(double(zc) - o.zc));
}

CartesianVector::CartesianVector(FPoint const &p) : x(p.x()), y(p.y()), z(1.0f) {}

CartesianVector::CartesianVector(SphericalVector const &v)
{
    unitVector(v, x, y, z);
}

CartesianVector CartesianVector::sum(CartesianVector const &o) const
{
    return CartesianVector(float(double(x) + o.x), float(double(y) + o.y), float(double(z) + o.z));
}

CartesianVector CartesianVector::difference(CartesianVector const &o) const
{
    return CartesianVector(float(double(x) - o.x), float(double(y) - o.y), float(double(z) - o.z));
}

// The sum is complete before the assignment, so v += v reads only old components.
CartesianVector &CartesianVector::operator+=(CartesianVector const &o)
{
    return *this = sum(o);
}

CartesianVector &CartesianVector::operator-=(CartesianVector const &o)
{
    return *this = difference(o);
}

CartesianVector &CartesianVector::operator*=(float factor)
{
    return *this = scalarProduct(factor);
}

CartesianVector CartesianVector::scalarProduct(float f) const
{
    return CartesianVector(float(double(x) * f), float(double(y) * f), float(double(z) * f));
}

float CartesianVector::innerProduct(CartesianVector const &o) const
{
    return static_cast<float>(double(x) * o.x + double(y) * o.y + double(z) * o.z);
}

// Right-handed: (1, 0, 0) cross (0, 1, 0) gives (0, 0, 1). Swapping the operands flips the sign.
CartesianVector CartesianVector::crossProduct(CartesianVector const &o) const
{
    return CartesianVector(float(double(y) * o.z - double(z) * o.y), float(double(z) * o.x - double(x) * o.z),
                           float(double(x) * o.y - double(y) * o.x));
}

float CartesianVector::length() const
{
    return static_cast<float>(std::sqrt(double(x) * x + double(y) * y + double(z) * z));
}

CartesianVector CartesianVector::normalize() const
{
    double const l = std::sqrt(double(x) * x + double(y) * y + double(z) * z);
    return CartesianVector(float(x / l), float(y / l), float(z / l));
}

// Tests each component, not the length: (0.9, 0.9, 0.9) passes a limit of 1 although its length is
// about 1.56. The comparison is strict, so a limit of 0 accepts nothing.
bool CartesianVector::isVerySmall(float limit) const
{
    return std::fabs(x) < limit && std::fabs(y) < limit && std::fabs(z) < limit;
}

float CartesianVector::cosineAngle(CartesianVector const &o) const
{
    return static_cast<float>(double(innerProduct(o)) / (double(length()) * o.length()));
}

// Built from the length of the cross product, so it carries no sign, and an angle and its
// supplement give the same value.
float CartesianVector::sinAngle(CartesianVector const &o) const
{
    return static_cast<float>(double(crossProduct(o).length()) / (double(length()) * o.length()));
}

RadianAngle CartesianVector::angle(CartesianVector const &o) const
{
    float const c = normalize().innerProduct(o.normalize());
    float const a = static_cast<float>(std::acos(double(c)));
    // Rounding can bring the cosine of parallel vectors just past 1, where acos returns NaN; the
    // tests below replace that with the end of the range. A NaN cosine, as from a zero vector,
    // fails both tests and is returned as NaN.
    if (std::isfinite(a))
        return RadianAngle(a);
    if (c > 1)
        return RadianAngle(0.0f);
    if (c < -1)
        return RadianAngle(3.1415927f);
    return RadianAngle(a);
}

CartesianPlane::CartesianPlane() : nx(0), ny(0), nz(0), px(0), py(0), pz(0), null(true) {}

CartesianPlane::CartesianPlane(CartesianVector const &normal, CartesianPoint const &point)
    : nx(0), ny(0), nz(0), px(0), py(0), pz(0), null(true)
{
    if (normal.isZero())
        return;
    nx = normal.xComponent();
    ny = normal.yComponent();
    nz = normal.zComponent();
    px = point.x();
    py = point.y();
    pz = point.z();
    null = false;
}

// Solves n . (t d) = n . p for t. The scale of the normal cancels: with n = (0, 0, 2), p = (0, 0,
// 1) and d = (0, 0, 1), t = 2 / 2 = 1. The direction must not be parallel to the plane, since den
// is then 0 and t infinite or NaN.
CartesianPoint CartesianPlane::intersection(SphericalVector const &direction) const
{
    if (null)
        return CartesianPoint();
    CartesianVector const n(nx, ny, nz), p(px, py, pz), d(direction);
    float const num = n.innerProduct(p);
    float const den = n.innerProduct(d);
    float const t = num / den;
    return CartesianPoint(d.scalarProduct(t));
}

}  // namespace local
