/*
 * Prints geometry values as text in two styles. The labelled dumps of vectors, points, polygons,
 * arcs and matrices take one line per value, show stored numbers without unit conversion and end
 * with a newline. The Fmt wrappers and CartesianVector give a compact form without a newline, the
 * wrappers in degrees. Larger values reuse the operators of their parts, so a change to one vector
 * format also changes the polygon output.
 */
#include "geometry/GeometryText.h"

#include "geometry/CartesianVector.h"
#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

#include <ostream>

namespace local {

std::ostream &operator<<(std::ostream &os, SphericalVector const &v)
{
    // A null vector stores 0 for both, which is what latitude() and longitude() give.
    os << "SphericalVector" << std::endl;
    // Spelled out as text, so the stream's boolalpha setting has no effect.
    os << "NullVector:         " << (v.isNull() ? "true" : "false") << std::endl;
    os << "Phi (Latitude):     " << double(v.latitude().radians()) << std::endl;
    os << "Lambda (Longitude): " << double(v.longitude().radians()) << std::endl;
    return os;
}

std::ostream &operator<<(std::ostream &os, CartesianPoint const &p)
{
    os << "CartesianPoint" << std::endl;
    os << "x:   " << double(p.x()) << std::endl;
    os << "y:   " << double(p.y()) << std::endl;
    os << "z:   " << double(p.z()) << std::endl;
    return os;
}

std::ostream &operator<<(std::ostream &os, SphericalPolygon const &p)
{
    os << "SphericalPolygon" << std::endl;
    os << "Number Of Verticies:   " << p.GetNumberOfVertices() << std::endl;
    // Each vertex appears twice, as angles and as Cartesian coordinates. Both operators end their
    // own last line, so no separator is needed; an empty polygon prints just the title and the
    // count 0.
    for (unsigned i = 0; i < p.GetNumberOfVertices(); ++i) {
        os << "Vertex " << i << std::endl;
        os << p.getVertex(i);
        os << p.GetCartesianPoint(i);
    }
    return os;
}

std::ostream &operator<<(std::ostream &os, GreatCircleArc const &a)
{
    // The cache is printed as stored, filled or not.
    os << "GreatCircleArc" << std::endl;
    os << "p1:         " << a.p1 << std::endl;
    os << "p2:         " << a.p2 << std::endl;
    // The fields are read directly rather than through accessors, so printing does not fill the
    // cache.
    os << "Phi1 (Latitude):     " << double(a.phi1) << std::endl;
    os << "Lambda1 (Longitude): " << double(a.lambda1) << std::endl;
    os << "sinPhi1 (Latitude):     " << double(a.sinPhi1) << std::endl;
    os << "cosPhi1 (Latitude):     " << double(a.cosPhi1) << std::endl;
    os << "sinLambda1 (Longitude): " << double(a.sinLambda1) << std::endl;
    os << "cosLambda1 (Longitude): " << double(a.cosLambda1) << std::endl;
    os << "Phi2 (Latitude):     " << double(a.phi2) << std::endl;
    os << "Lambda2 (Longitude): " << double(a.lambda2) << std::endl;
    os << "sinPhi2 (Latitude):     " << double(a.sinPhi2) << std::endl;
    os << "cosPhi2 (Latitude):     " << double(a.cosPhi2) << std::endl;
    os << "sinLambda2 (Longitude): " << double(a.sinLambda2) << std::endl;
    os << "cosLambda2 (Longitude): " << double(a.cosLambda2) << std::endl;
    os << "arcDistance: " << double(a.arcDistance) << std::endl;
    os << "sinDistance: " << double(a.sinDistance) << std::endl;
    return os;
}

std::ostream &operator<<(std::ostream &os, Transformation const &t)
{
    os << "Transformation" << std::endl;
    // Row by row, the order in which the CDR record stores the elements, so a dump can be compared
    // with a record entry by entry.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            os << "matrixElements[" << r << "][" << c << "]:  " << double(t.GetElement(r, c)) << std::endl;
    return os;
}

// Latitude pi/2 and longitude 0 print as (phi: 90, lambda: 0) at default precision. A null vector
// prints zeros and looks like the direction at 0, 0; the labelled dump tells them apart.
std::ostream &operator<<(std::ostream &os, FmtSphericalVector const &f)
{
    return os << "(phi: " << f.v.latitude().radians() * DEGREES_PER_RADIAN
              << ", lambda: " << f.v.longitude().radians() * DEGREES_PER_RADIAN << ")";
}

std::ostream &operator<<(std::ostream &os, FmtSphericalPolygon const &f)
{
    os << "{";
    for (unsigned i = 0; i < f.p.GetNumberOfVertices(); ++i) {
        SphericalVector const v = f.p.getVertex(i);
        // The separator goes before every vertex but the first, so none trails; an empty polygon
        // gives {}.
        os << (i ? ", " : "") << FmtSphericalVector(v);
    }
    return os << "}";
}

std::ostream &operator<<(std::ostream &os, CartesianVector const &v)
{
    return os << "{x: " << double(v.xComponent()) << ", y: " << double(v.yComponent())
              << ", z: " << double(v.zComponent()) << "}";
}

}  // namespace local
