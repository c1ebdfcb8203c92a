#pragma once
// Polygons on the unit sphere with great-circle edges; the inside is the left of every edge
// (counter-clockwise with longitude to the right and latitude up).
#include "geometry/Angle.h"
#include "geometry/CartesianVector.h"
#include "geometry/SphericalVector.h"

#include <cstddef>
#include <vector>

namespace local {

class GreatCircleArc;
class SphericalPolygonList;
class Transformation;

class SphericalPolygon
{
public:
    SphericalPolygon() {}
    SphericalPolygon(SphericalVector const *vertices, unsigned count);
    SphericalPolygon(std::vector<SphericalVector> const &vertices);
    // Scaled about the barycenter: 1 keeps it, 0 collapses it onto the barycenter.
    SphericalPolygon(SphericalPolygon const &p, float factor);
    // Every vertex moved by t.
    SphericalPolygon(SphericalPolygon const &p, Transformation const &t);
    // Caps around a centre, corners counter-clockwise from the lower left: square of the size,
    // rectangle of width and height, and the field of a perspective image of the width and aspect.
    SphericalPolygon(SphericalVector const &centre, RadianAngle const &size);
    SphericalPolygon(SphericalVector const &centre, RadianAngle const &width, RadianAngle const &height);
    SphericalPolygon(SphericalVector const &centre, RadianAngle const &width, float aspect);

    void addVertex(SphericalVector const &v);
    std::vector<SphericalVector> getVertices() const;
    unsigned GetNumberOfVertices() const { return static_cast<unsigned>(corners.size()); }
    // Null outside [0, count).
    SphericalVector getVertex(int i) const;
    // i must be below the count.
    SphericalVector getVertex(unsigned i) const { return corners[i].v; }
    SphericalVector getVertex(std::size_t i) const { return corners[i].v; }
    // (0, 0, 0) outside [0, count).
    CartesianPoint GetCartesianPoint(unsigned i) const;

    SphericalVector barycenter() const;
    bool isContained(SphericalVector const &p) const;
    bool isConvex() const;
    bool isCounterclockwise() const;
    // Spherical excess; 0 below three vertices.
    SphericalAngle sphericalArea() const;
    // Without consecutive near-duplicate vertices.
    SphericalPolygon sanitize() const;
    // First edge whose great circle the arc's circle crosses on the edge, or -1.
    int crossingEdge(GreatCircleArc const &arc) const;

    // The common part as the only polygon, or an empty list.
    SphericalPolygonList intersection(SphericalPolygon const &other) const;
    // Entry and exit of the arc's part inside, or empty.
    std::vector<SphericalVector> intersection(GreatCircleArc const &arc) const;
    // The two pieces on either side of a cut crossing the polygon twice, or an empty list.
    SphericalPolygonList slice(GreatCircleArc const &first, GreatCircleArc const &second) const;
    // A fan from the barycenter, one triangle per edge.
    SphericalPolygonList triangulate() const;
    // Appends the 4^level sub-triangles of this triangle; at a level above 0 a polygon of fewer
    // than three vertices appends nothing.
    void tileTriangle(int level, SphericalPolygonList &out) const;
    SphericalPolygonList tile(int level) const;

    bool operator==(SphericalPolygon const &o) const;
    bool operator!=(SphericalPolygon const &o) const { return !(*this == o); }

private:
    // A vertex and its unit vector, kept in one array: one allocation per polygon.
    struct Corner {
        SphericalVector v;
        CartesianPoint p;
        bool operator==(Corner const &o) const { return v == o.v && p == o.p; }
    };
    static void tileCorners(Corner const &a, Corner const &b, Corner const &c, int level, SphericalPolygonList &out);
    void makeCap(SphericalVector const &centre, double halfWidth, double halfHeight);
    SphericalPolygon intersection(int edge, SphericalPolygon const &subject) const;
    GreatCircleArc intersection(int edge, GreatCircleArc const &arc) const;

    std::vector<Corner> corners;
};

class SphericalPolygonList : public std::vector<SphericalPolygon>
{
public:
    using std::vector<SphericalPolygon>::vector;

    void concatenate(SphericalPolygonList const &other) { insert(end(), other.begin(), other.end()); }
};

class ConvexHull
{
public:
    ConvexHull() {}
    explicit ConvexHull(std::vector<SphericalVector> const &directions);

    unsigned GetNumberOfVertices() const { return static_cast<unsigned>(corners.size()); }
    // Corner i mod count; a null vector for an empty hull.
    SphericalVector getVertex(unsigned i) const
    {
        return corners.empty() ? SphericalVector() : corners[i % corners.size()];
    }
    std::vector<SphericalVector> getVertexList() const { return corners; }
    // Adds the direction at index when it lies outside the hull.
    void addVectors(std::vector<SphericalVector> const &directions, unsigned index);

private:
    std::vector<SphericalVector> corners;
};

}  // namespace local
