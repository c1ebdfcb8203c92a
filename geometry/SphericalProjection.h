#pragma once
// The image plane of one lens against directions on the sphere: a rotation that carries the lens
// axis onto (0, 0, 1), then a radial law of the subclass.
#include "core/SystemError.h"
#include "geometry/CartesianVector.h"
#include "geometry/FPoint.h"
#include "geometry/Matrix.h"
#include "geometry/SphericalVector.h"
#include "geometry/Transformation.h"

#include <string>
#include <vector>

namespace local {

class SphericalProjectionException : public SystemError
{
public:
    SphericalProjectionException(char const *file, int line, char const *text)
        : SystemError(file, line, std::string(text ? text : ""))
    {
    }
};

class SphericalProjection
{
public:
    virtual ~SphericalProjection();
    virtual SphericalVector projectionToSpherical(FPoint const &p) const = 0;
    virtual FPoint sphericalToProjection(SphericalVector const &v) const = 0;

    SphericalVector getCentre() const { return centre; }
    Vector getCoefficients() const { return coefficients; }
    Transformation getForward() const { return forward; }
    Transformation getInverse() const { return inverse; }

protected:
    SphericalProjection();
    SphericalProjection(SphericalVector const &centre, Vector const &coefficients, RadianAngle const &roll);
    SphericalProjection(SphericalProjection const &) = default;
    SphericalProjection &operator=(SphericalProjection const &) = default;

    void setCoefficients(Vector const &c);
    // The plane point at radius r in the direction of d = (vp.x / vp.z, vp.y / vp.z) (negated
    // behind the plane), the axis-frame image of a direction; (0, 0) when r is not finite.
    // Where d itself is not finite (exactly 90 degrees off the axis) the direction of (vp.x, vp.y)
    // serves, so that such a direction still gets its radius.
    static FPoint alongDirection(CartesianVector const &vp, float r, bool normaliseFirst);
    // The direction at angle rho from the axis towards the plane point (qx, qy), |q| = rho.
    SphericalVector atAngleTowards(float qx, float qy, float rho) const;
    // The inverse of the cubic law, shared by the cubic and polynomial classes.
    SphericalVector cubicToSpherical(FPoint const &p) const;

    SphericalVector centre;
    Vector coefficients;
    Transformation forward;
    Transformation inverse;
    // forward and inverse widened to double for the per-point mappings
    double forwardElements[3][3];
    double inverseElements[3][3];
    // The cubic law's root r of c0 r^3 + c1 r = theta: Newton steps to the float they settle on.
    inline float solveCubic(float theta) const;
    // Its steps from 0.5, where there are no starts.
    float solveCubicFromHalf(float theta) const;
    // The starts solveCubic takes, for the classes of the cubic law (the others need none).
    void buildCubicStarts();

    // c0 and c1 of the law, read once (0 where the vector is shorter).
    float c0 = 0;
    float c1 = 1;

private:
    static constexpr int kCubicStartSteps = 256;
    // The four coefficients of each step's start cubic in the fraction of the step; empty where
    // the law has no single root.
    std::vector<double> cubicStarts;
};

}  // namespace local
