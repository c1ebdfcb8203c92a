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

// Angular distance through the unit vectors, so that the longitude's wrap does not matter.
inline double apart(local::SphericalVector const &a, local::SphericalVector const &b)
{
    return local::CartesianVector(a).angle(local::CartesianVector(b)).radians();
}

}  // namespace geomtest
