/*
 * Takes sines and cosines in double before rounding to float, and compares two radian values with
 * a tolerance for rounding.
 */
#include "geometry/Angle.h"

#include "geometry/Ulp.h"

#include <cmath>

namespace local {

float RadianAngle::sine() const
{
    return static_cast<float>(std::sin(double(value)));
}

float RadianAngle::cosine() const
{
    return static_cast<float>(std::cos(double(value)));
}

bool RadianAngle::angleAlmostEquals(RadianAngle const &other) const
{
    return almostEqual(value, other.value, 100);
}

}  // namespace local
