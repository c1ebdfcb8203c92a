#pragma once
// The per-point steps of the projections written out inline, for the mappings that run for every
// pixel: each computes exactly what CartesianVector, Transformation and FTransformation compute.
#include "geometry/DoubleTrig.h"
#include "geometry/FTransformation.h"
#include "geometry/FloatRounding.h"
#include "geometry/SphericalVector.h"
#include "geometry/Transformation.h"

#include <cmath>

namespace local {
namespace steps {

struct Triple
{
    float x, y, z;
};

// CartesianVector(v): the unit vector, (0, 0, 0) for a null direction.
__attribute__((always_inline)) inline Triple unitVectorOf(SphericalVector const &v)
{
    if (v.isNull())
        return Triple{0, 0, 0};
    double sp, cp, sl, cl;
    trig::sinCos(v.latitude().radians(), v.longitude().radians(), sp, cp, sl, cl);
    return Triple{roundToFloat(sl * cp), roundToFloat(sp), roundToFloat(cl * cp)};
}

// SphericalVector(CartesianVector(x, y, z)): null for the zero vector.
inline SphericalVector directionOf(float x, float y, float z)
{
    if (x == 0 && y == 0 && z == 0)
        return SphericalVector();
    double const dx = x, dy = y, dz = z;
    return SphericalVector(RadianAngle(trig::atan2(dy, std::sqrt(dz * dz + dx * dx))), RadianAngle(trig::atan2(dx, dz)));
}

inline SphericalVector directionOf(Triple const &v) { return directionOf(v.x, v.y, v.z); }

// Transformation::transform (v M); a rotation that does not turn passes v through.
inline Triple product(Transformation const &t, Triple const &v)
{
    double const x = v.x, y = v.y, z = v.z;
    return Triple{roundToFloat(x * t.GetElement(0, 0) + y * t.GetElement(1, 0) + z * t.GetElement(2, 0)),
                  roundToFloat(x * t.GetElement(0, 1) + y * t.GetElement(1, 1) + z * t.GetElement(2, 1)),
                  roundToFloat(x * t.GetElement(0, 2) + y * t.GetElement(1, 2) + z * t.GetElement(2, 2))};
}

// The same with the elements widened to double beforehand.
inline Triple product(double const (&m)[3][3], Triple const &v)
{
    double const x = v.x, y = v.y, z = v.z;
    return Triple{roundToFloat(x * m[0][0] + y * m[1][0] + z * m[2][0]),
                  roundToFloat(x * m[0][1] + y * m[1][1] + z * m[2][1]),
                  roundToFloat(x * m[0][2] + y * m[1][2] + z * m[2][2])};
}

inline void widen(Transformation const &t, double (&m)[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = t.GetElement(r, c);
}

// FTransformation::transform of (px, py).
inline FPoint similarity(FTransformation const &t, float px, float py)
{
    float const k = t.getScaleFactor();
    // A factor of 1 gives back the coordinates, bit for bit.
    float const sx = k == 1.0f ? px : k * px, sy = k == 1.0f ? py : k * py;
    double const c = t.getCosAngle(), s = t.getSinAngle();
    return FPoint(roundToFloat(c * sx - s * sy + t.getTranslation().x()),
                  roundToFloat(s * sx + c * sy + t.getTranslation().y()));
}

// FVector::length.
inline float lengthOf(float x, float y) { return roundToFloat(std::sqrt(double(x) * x + double(y) * y)); }

}  // namespace steps
}  // namespace local
