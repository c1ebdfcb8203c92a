#pragma once
// Text forms of the geometry for logs and calibration dumps: verbose (one value per line, each
// line flushed) and compact (one line, no end-of-line).
#include <iosfwd>

namespace local {

class CartesianPoint;
class CartesianVector;
class GreatCircleArc;
class SphericalPolygon;
class SphericalVector;
class Transformation;

// Select the compact forms; they hold a reference and must not outlive the value.
class FmtSphericalVector
{
public:
    explicit FmtSphericalVector(SphericalVector const &v) : v(v) {}
    SphericalVector const &v;
};

class FmtSphericalPolygon
{
public:
    explicit FmtSphericalPolygon(SphericalPolygon const &p) : p(p) {}
    SphericalPolygon const &p;
};

std::ostream &operator<<(std::ostream &os, SphericalVector const &v);
std::ostream &operator<<(std::ostream &os, CartesianPoint const &p);
std::ostream &operator<<(std::ostream &os, SphericalPolygon const &p);
std::ostream &operator<<(std::ostream &os, GreatCircleArc const &arc);
std::ostream &operator<<(std::ostream &os, Transformation const &t);

// "(phi: " degrees ", lambda: " degrees ")"
std::ostream &operator<<(std::ostream &os, FmtSphericalVector const &f);
// "{" compact vertices separated by ", " "}"
std::ostream &operator<<(std::ostream &os, FmtSphericalPolygon const &f);
// "{x: " x ", y: " y ", z: " z "}"
std::ostream &operator<<(std::ostream &os, CartesianVector const &v);

}  // namespace local
