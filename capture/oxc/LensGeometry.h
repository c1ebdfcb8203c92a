#pragma once
// The lens geometry record: image size, orientation and field of view of one lens. 80 bytes; the
// capture program reads an array of them, so the layout is fixed.
#include <cstddef>
#include <cstdint>

struct AVLENSGEOMETRY
{
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerSample;
    std::uint32_t reserved;
    double heading;      // degrees
    double pitch;
    double bank;
    double fieldOfView;  // 0: no seams are built
    double xOffset;      // optical-axis offsets; the lens transform gets half of each
    double yOffset;
    double distortion;   // radial coefficient of the equidistant transform
    std::uint8_t flipX;
    std::uint8_t flipY;
    std::uint8_t reserved74[6];
};
static_assert(sizeof(AVLENSGEOMETRY) == 80, "AVLENSGEOMETRY is 80 bytes");
static_assert(offsetof(AVLENSGEOMETRY, heading) == 16 && offsetof(AVLENSGEOMETRY, flipX) == 72, "");
