#pragma once
// The packed first-model lens calibration as camera frame headers and camera memory carry it.
// Its memory is the record as it travels: every word big-endian (see lens/RecordWords.h).
#include <cstddef>
#include <cstdint>

struct CurvoLensCalibrationUint32Type_v1
{
    std::uint32_t imageWidth;       // unsigned, pixels
    std::uint32_t imageHeight;      // unsigned, pixels
    std::uint32_t sigma;            // float bit patterns from here on, radians for angles
    std::uint32_t lambda;
    std::uint32_t rho;
    std::uint32_t beta;
    std::uint32_t opticalAxisXOffset;
    std::uint32_t opticalAxisYOffset;
    std::uint32_t lensAxisLatitude;
    std::uint32_t lensAxisLongitude;
    std::uint32_t mapImageExtent[9];  // row by row
    std::uint8_t flags;               // bit 0 PTZ, 1 mirrored, 2 rotating, 6 spherical position NOT valid
    std::uint8_t drawOrder;
    std::uint8_t lensCount;
    std::uint8_t extentVertexCount;   // at most 6
    std::uint32_t extent[12];         // latitude, longitude per vertex; unused slots zero
};

static_assert(sizeof(CurvoLensCalibrationUint32Type_v1) == 128, "the record is 128 bytes");
static_assert(offsetof(CurvoLensCalibrationUint32Type_v1, mapImageExtent) == 40, "matrix at 40");
static_assert(offsetof(CurvoLensCalibrationUint32Type_v1, flags) == 76, "flags at 76");
static_assert(offsetof(CurvoLensCalibrationUint32Type_v1, extent) == 80, "extent at 80");
