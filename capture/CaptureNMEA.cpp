#include "capture/CaptureNMEA.h"

#include <cmath>

namespace {

// The whole degrees as a real, so that a huge or undefined value is refused before it is
// narrowed into an integer.
bool Split(double value, double bound, std::uint32_t &whole, double &minutes, std::uint32_t &hemisphere)
{
    if (!std::isfinite(value))
        return false;
    hemisphere = value >= 0.0 ? 1u : 0u;
    double const m = std::fabs(value) * 60.0;
    minutes = m - 60.0 * std::floor(m / 60.0);
    double const degrees = std::floor(std::trunc(m - minutes) / 60.0);
    if (!(degrees < bound))
        return false;
    whole = static_cast<std::uint32_t>(degrees);
    return true;
}

}  // namespace

void SplitDecimalDegrees(double degrees, std::uint32_t &wholeDegrees, double &minutes, std::uint32_t &hemisphere)
{
    wholeDegrees = 0;
    minutes = 0.0;
    hemisphere = 1;
    if (!Split(degrees, 4294967296.0, wholeDegrees, minutes, hemisphere)) {
        wholeDegrees = 0;
        minutes = 0.0;
    }
}

bool CCaptureRMCSentence::SetLatitudeDegrees(double degrees)
{
    std::uint32_t whole = 0, hemisphere = 1;
    double minutes = 0;
    if (!Split(degrees, 91.0, whole, minutes, hemisphere)) {
        SetLatitude(1000u, 0.0, '?');  // marks the field invalid, keeps what was stored
        return false;
    }
    return SetLatitude(whole, minutes, hemisphere ? 'N' : 'S');
}

bool CCaptureRMCSentence::SetLongitudeDegrees(double degrees)
{
    std::uint32_t whole = 0, hemisphere = 1;
    double minutes = 0;
    if (!Split(degrees, 181.0, whole, minutes, hemisphere)) {
        SetLongitude(1000u, 0.0, '?');
        return false;
    }
    return SetLongitude(whole, minutes, hemisphere ? 'E' : 'W');
}
