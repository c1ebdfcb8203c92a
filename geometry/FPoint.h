#pragma once
// Points and vectors of the plane (image and screen positions), and the polar form of a point.
#include "geometry/Angle.h"

#include <iosfwd>

namespace local {

class CartesianPoint;
class FTransformation;
class FVector;
class PolarFPoint;

class FPoint
{
public:
    FPoint() : xc(0), yc(0) {}
    FPoint(float x, float y) : xc(x), yc(y) {}
    // (x / z, y / z): the central projection onto the plane z = 1.
    FPoint(CartesianPoint const &p);
    FPoint(PolarFPoint const &p);

    void setX(float x) { xc = x; }
    void setY(float y) { yc = y; }
    float x() const { return xc; }
    float y() const { return yc; }

    FPoint sum(FVector const &v) const;
    FVector difference(FPoint const &other) const;
    FPoint difference(FVector const &v) const;
    FPoint scale(float k) const { return FPoint(k * xc, k * yc); }
    // Counter-clockwise (y up) by the angle in radians about the centre.
    FPoint rotate(float angle, FPoint const &centre) const;
    FPoint transform(FTransformation const &t) const;
    float distance(FPoint const &other) const;

    bool operator==(FPoint const &o) const { return xc == o.xc && yc == o.yc; }
    bool operator!=(FPoint const &o) const { return !(*this == o); }

private:
    float xc, yc;
};

class FVector
{
public:
    FVector() : xc(0), yc(0) {}
    FVector(float x, float y) : xc(x), yc(y) {}
    FVector(FPoint const &p) : xc(p.x()), yc(p.y()) {}

    float x() const { return xc; }
    float y() const { return yc; }
    FVector sum(FVector const &o) const { return FVector(xc + o.xc, yc + o.yc); }
    FVector difference(FVector const &o) const { return FVector(xc - o.xc, yc - o.yc); }
    float innerProduct(FVector const &o) const;
    FVector scalarProduct(float k) const { return FVector(k * xc, k * yc); }
    float length() const;
    // The zero vector gives NaN components.
    FVector normalize() const;
    FVector negative() const { return FVector(-xc, -yc); }
    // Signed, in [-pi/2, pi/2]: positive when other lies counter-clockwise of this.
    float angle(FVector const &other) const;
    bool finite() const;

    bool operator==(FVector const &o) const { return xc == o.xc && yc == o.yc; }
    bool operator!=(FVector const &o) const { return !(*this == o); }

private:
    float xc, yc;
};

class PolarFPoint
{
public:
    PolarFPoint(float radius, RadianAngle const &angle) : angleValue(angle.radians()), radiusValue(radius) {}
    // Angle in (-pi, pi].
    PolarFPoint(FPoint const &p);

    float getRadius() const { return radiusValue; }
    RadianAngle getAngle() const { return RadianAngle(angleValue); }

private:
    float angleValue;
    float radiusValue;
};

// "{x: " x ", y:" y "}"
std::ostream &operator<<(std::ostream &os, FPoint const &p);
std::ostream &operator<<(std::ostream &os, FVector const &v);

}  // namespace local
