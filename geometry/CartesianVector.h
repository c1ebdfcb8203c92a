#pragma once
// Points, vectors and planes in the one Cartesian frame of the sphere:
// x = sin(lambda) cos(phi), y = sin(phi), z = cos(lambda) cos(phi).
#include "geometry/Angle.h"

namespace local {

class CartesianVector;
class FPoint;
class SphericalPolygon;
class SphericalVector;

class CartesianPoint
{
public:
    CartesianPoint() : xc(0), yc(0), zc(0) {}
    CartesianPoint(float x, float y, float z) : xc(x), yc(y), zc(z) {}
    // (x, y, 1): the planar point lifted onto the plane z = 1.
    CartesianPoint(FPoint const &p);
    CartesianPoint(SphericalVector const &v);
    CartesianPoint(CartesianVector const &v);

    float x() const { return xc; }
    float y() const { return yc; }
    float z() const { return zc; }
    CartesianVector difference(CartesianPoint const &other) const;

    bool operator==(CartesianPoint const &o) const { return xc == o.xc && yc == o.yc && zc == o.zc; }
    bool operator!=(CartesianPoint const &o) const { return !(*this == o); }

private:
    float xc, yc, zc;
};

class CartesianVector
{
public:
    CartesianVector() : x(0), y(0), z(0) {}
    CartesianVector(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    CartesianVector(CartesianPoint const &p) : x(p.x()), y(p.y()), z(p.z()) {}
    // (x, y, 1), the homogeneous form of the planar point.
    CartesianVector(FPoint const &p);
    // The unit vector; (0, 0, 0) for a null direction.
    CartesianVector(SphericalVector const &v);

    float xComponent() const { return x; }
    float yComponent() const { return y; }
    float zComponent() const { return z; }

    CartesianVector sum(CartesianVector const &o) const;
    CartesianVector difference(CartesianVector const &o) const;
    CartesianVector &operator+=(CartesianVector const &o);
    CartesianVector &operator-=(CartesianVector const &o);
    CartesianVector &operator*=(float factor);
    CartesianVector scalarProduct(float factor) const;
    CartesianVector negative() const { return CartesianVector(-x, -y, -z); }
    float innerProduct(CartesianVector const &o) const;
    CartesianVector crossProduct(CartesianVector const &o) const;
    float length() const;
    // No guard: the zero vector gives NaN components.
    CartesianVector normalize() const;
    bool isZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
    bool isVerySmall(float limit) const;
    float cosineAngle(CartesianVector const &o) const;
    float sinAngle(CartesianVector const &o) const;
    // In [0, pi]; a cosine rounded beyond +-1 gives 0 or pi.
    RadianAngle angle(CartesianVector const &o) const;

private:
    float x, y, z;
};

class CartesianPlane
{
public:
    CartesianPlane();
    // The null plane when the normal is exactly zero; the normal is not normalised.
    CartesianPlane(CartesianVector const &normal, CartesianPoint const &point);
    // Tangent to the sphere at the normal of the polygon's first three points; null below three.
    CartesianPlane(SphericalPolygon const &polygon);

    bool isNull() const { return null; }
    CartesianVector normalVector() const { return CartesianVector(nx, ny, nz); }
    // Where the ray from the origin in the direction meets the plane; (0, 0, 0) for a null plane.
    CartesianPoint intersection(SphericalVector const &direction) const;

private:
    float nx, ny, nz;
    float px, py, pz;
    bool null;
};

}  // namespace local
