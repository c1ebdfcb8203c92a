#pragma once
// Great-circle arcs, and the two forms of one side of a great circle.
#include "geometry/CartesianVector.h"
#include "geometry/SphericalVector.h"

#include <iosfwd>

namespace local {

class GreatCircleArc
{
public:
    GreatCircleArc();
    // Null when either end is null.
    GreatCircleArc(SphericalVector const &initial, SphericalVector const &terminal);

    bool isNull() const { return null; }
    SphericalVector getInitialPoint() const { return p1; }
    SphericalVector getTerminalPoint() const { return p2; }
    // Fills the trigonometric cache once; also on a const arc.
    void initialize() const;
    RadianAngle distance() const;
    static RadianAngle distance(SphericalVector const &a, SphericalVector const &b);
    static RadianAngle quickDistance(SphericalVector const &a, SphericalVector const &b);
    // t = 0 the initial, t = 1 the terminal point; other values extrapolate.
    SphericalVector arcPoint(float t) const;
    bool isContained(SphericalVector const &p) const;
    // Within half the length plus 0.0001 of the midpoint (a cap, not only the arc).
    bool correctedIsContained(SphericalVector const &p) const;
    RadianAngle angle(GreatCircleArc const &other) const;
    RadianAngle directedAngle(GreatCircleArc const &other) const;
    // One of the two crossings of the great circles; null for parallel ones.
    SphericalVector intersection(GreatCircleArc const &other) const;
    // The crossing on both arcs, or null.
    SphericalVector correctedIntersection(GreatCircleArc const &other) const;
    GreatCircleArc extendForward(RadianAngle const &angle) const;
    GreatCircleArc extendBackward(RadianAngle const &angle) const;

private:
    friend std::ostream &operator<<(std::ostream &os, GreatCircleArc const &arc);

    bool null;
    mutable bool cached;
    SphericalVector p1;
    SphericalVector p2;
    float phi1, phi2;
    float lambda1, lambda2;
    mutable float sinPhi1, cosPhi1, sinLambda1, cosLambda1;
    mutable float sinPhi2, cosPhi2, sinLambda2, cosLambda2;
    mutable float arcDistance;
    mutable float sinDistance;
};

// The closed left side of the directed great circle from A through B: (A x B) . P >= 0.
class Hemisphere
{
public:
    Hemisphere(SphericalVector const &a, SphericalVector const &b) : a(a), b(b) {}
    Hemisphere(GreatCircleArc const &arc) : a(arc.getInitialPoint()), b(arc.getTerminalPoint()) {}

    SphericalVector getInitialPoint() const { return a; }
    SphericalVector getTerminalPoint() const { return b; }
    bool isContained(SphericalVector const &p) const;
    CartesianVector normal() const;
    GreatCircleArc clipArc(GreatCircleArc const &arc) const;

private:
    SphericalVector a;
    SphericalVector b;
};

// The open side N . P > 0 of the great circle with normal N.
class HomogeneousHalfPlane
{
public:
    HomogeneousHalfPlane(SphericalVector const &normal) : n(normal) {}
    HomogeneousHalfPlane(Hemisphere const &h);

    SphericalVector getNormal() const { return n; }
    bool isContained(SphericalVector const &p) const;
    // The direction of unit(other N) x unit(N); null for parallel normals.
    SphericalVector intersection(HomogeneousHalfPlane const &other) const;
    // Where the chord between the arc's ends crosses the boundary plane.
    SphericalVector intersection(GreatCircleArc const &arc) const;

private:
    SphericalVector n;
};

}  // namespace local
