#pragma once
// The "$GPRMC" sentence of the sample sources, with two setters that take the signed decimal
// degrees a camera frame header gives.
#include "sources/NMEA.h"

#include <cstdint>

// Hemisphere 1 for 0.0 and above (north or east), 0 below; minutes within the degree.
void SplitDecimalDegrees(double degrees, std::uint32_t &wholeDegrees, double &minutes, std::uint32_t &hemisphere);

class CCaptureRMCSentence : public SM_GPRMC_Sentence
{
public:
    CCaptureRMCSentence() : SM_GPRMC_Sentence(nullptr) {}
    // False, and the field left invalid, beyond 90 (latitude) or 180 (longitude) whole degrees,
    // and for a value that is not a number.
    bool SetLatitudeDegrees(double degrees);
    bool SetLongitudeDegrees(double degrees);
};
