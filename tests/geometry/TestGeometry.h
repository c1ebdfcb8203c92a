/*
 * Gives the geometry tests their shared building blocks: directions made from plain radians,
 * comparisons of vectors and directions within a tolerance, and an angle between two directions
 * worked out in double precision.
 */
#pragma once
// Helpers shared by the geometry tests.
#include "geometry/CartesianVector.h"
#include "geometry/SphericalVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace geomtest {

constexpr double PI = 3.141592653589793;

// Moves f by steps neighbouring float values through its bit pattern: 1.0f with one step gives the
// next float above 1. For a negative f a positive step moves away from zero.
inline float stepFloat(float f, int steps)
{
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    bits += steps;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void expectVector(local::CartesianVector const &v, double x, double y, double z, double tol = 1e-6)
{
    EXPECT_NEAR(v.xComponent(), x, tol);
    EXPECT_NEAR(v.yComponent(), y, tol);
    EXPECT_NEAR(v.zComponent(), z, tol);
}

inline void expectDirection(local::SphericalVector const &v, double phi, double lambda, double tol = 1e-6)
{
    EXPECT_FALSE(v.isNull());
    EXPECT_NEAR(v.latitude().radians(), phi, tol);
    EXPECT_NEAR(v.longitude().radians(), lambda, tol);
}

inline local::SphericalVector dir(double phi, double lambda)
{
    return local::SphericalVector(local::RadianAngle(phi), local::RadianAngle(lambda));
}

// Angular distance in double precision, so that the longitude's wrap does not matter.
inline double apart(local::SphericalVector const &a, local::SphericalVector const &b)
{
    // atan2 of the cross product's length and the dot product stays accurate for nearly equal
    // directions, where acos would lose digits.
    local::CartesianVector const u(a), v(b);
    double const x1 = u.xComponent(), y1 = u.yComponent(), z1 = u.zComponent();
    double const x2 = v.xComponent(), y2 = v.yComponent(), z2 = v.zComponent();
    double const cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), x1 * x2 + y1 * y2 + z1 * z2);
}

}  // namespace geomtest
