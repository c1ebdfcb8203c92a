#pragma once
// Directed lines, half-planes and the best-fit line of a point set, in the plane.
#include "core/SystemError.h"
#include "geometry/FPoint.h"

#include <vector>

namespace local {

class FLineException : public SystemError
{
public:
    using SystemError::SystemError;
};

// The left side of the directed line from initial to terminal, the line included.
class Halfplane
{
public:
    Halfplane(FPoint const &initial, FPoint const &terminal) : initial(initial), terminal(terminal) {}

    bool isContained(FPoint const &p) const;
    FPoint initialPoint() const { return initial; }
    FPoint terminalPoint() const { return terminal; }

private:
    FPoint initial;
    FPoint terminal;
};

// An infinite line, parameter 0 at the initial and 1 at the terminal point.
class FLine
{
public:
    FLine() {}
    FLine(FPoint const &initial, FPoint terminal) : initial(initial), terminal(terminal) {}
    FLine(Halfplane const &h) : initial(h.initialPoint()), terminal(h.terminalPoint()) {}

    FPoint initialPoint() const { return initial; }
    FPoint terminalPoint() const { return terminal; }
    FPoint parametricPoint(float t) const;
    // Parallel lines give a non-finite parameter.
    float intersectionParameter(FLine const &other) const;
    FPoint intersectionPoint(FLine const &other) const;
    float distance(FPoint const &p) const;

private:
    FPoint initial;
    FPoint terminal;
};

class LeastSquaresLine
{
public:
    // Throws FLineException "LeastSquaresLine: failed" when the two variances come out equal.
    LeastSquaresLine(std::vector<FPoint> const &points);

    float getError() const { return error; }
    FPoint getCentroid() const { return centroid; }
    // Unit vector along the greatest spread of the points.
    FVector getDirection() const { return FVector(dx, dy); }

private:
    FPoint centroid;
    float dx, dy;
    float error;
};

}  // namespace local
