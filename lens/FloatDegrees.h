#pragma once
// Degrees given as doubles become radians the way the lens models define their angles: narrowed to
// float first. The narrowing goes through a volatile: GCC 12's vectoriser (-O2 and above) dropped a
// plain one where two such conversions stood side by side, and the angle came out one ulp off.
#include "geometry/Angle.h"

namespace local {

inline RadianAngle RadiansOfFloatDegrees(double degrees)
{
    volatile float narrowed = static_cast<float>(degrees);
    return RadianAngle(DegreeAngle(float(narrowed)));
}

}  // namespace local
