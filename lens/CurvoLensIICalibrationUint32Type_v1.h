#pragma once
// The packed second-model lens calibration (144 bytes); its memory is the record as it travels,
// every word big-endian (see lens/RecordWords.h).
#include <cstddef>
#include <cstdint>

struct CurvoLensIICalibrationUint32Type_v1
{
    std::uint32_t imageWidth;
    std::uint32_t imageHeight;
    std::uint32_t projectionType;
    std::uint32_t projectionParameter[5];  // floats
    std::uint32_t upAngle;                 // float
    std::uint32_t opticalAxisXOffset;
    std::uint32_t opticalAxisYOffset;
    std::uint32_t lensPhi;                 // float
    std::uint32_t lensLambda;              // float
    std::uint32_t effectiveImageRadius;
    std::uint32_t a[9];                    // floats, row by row
    std::uint8_t flags;                    // bit 0 PTZ, 1 mirrored, 2 rotating
    std::uint8_t drawOrder;
    std::uint8_t lensCount;
    std::uint8_t cornerCount;              // written as 4, not read
    std::uint32_t corners[8];              // phi0, lambda0 ... phi3, lambda3 (floats)
    std::uint32_t reserved[4];             // zero
};

static_assert(sizeof(CurvoLensIICalibrationUint32Type_v1) == 144, "the record is 144 bytes");
static_assert(offsetof(CurvoLensIICalibrationUint32Type_v1, effectiveImageRadius) == 52, "radius at 52");
static_assert(offsetof(CurvoLensIICalibrationUint32Type_v1, flags) == 92, "flags at 92");
static_assert(offsetof(CurvoLensIICalibrationUint32Type_v1, corners) == 96, "corners at 96");
