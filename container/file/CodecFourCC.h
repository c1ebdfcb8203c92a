#pragma once
// The codecs a video stream header names, each by its four characters. The header stores the code
// as a number whose top byte is the first character ("JPEG" is 0x4A504547); a bitmap header's
// compression field holds the same characters the other way round, as they lie in a file.
#include <cstdint>

namespace Vrix {

constexpr std::uint32_t FourCC(char const (&text)[5])
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

// The same code as a bitmap header's compression field (the first character in the lowest byte).
constexpr std::uint32_t DIBCompression(std::uint32_t fourcc)
{
    return (fourcc >> 24) | (fourcc >> 8 & 0xFF00u) | (fourcc << 8 & 0xFF0000u) | (fourcc << 24);
}

constexpr std::uint32_t kCodecJPEG = FourCC("JPEG");  // camera JPEG planes
constexpr std::uint32_t kCodecQe10 = FourCC("Qe10");  // the own MPEG-4 variant
constexpr std::uint32_t kCodecFMP4 = FourCC("FMP4");  // MPEG-4 part 2
constexpr std::uint32_t kCodecMJPG = FourCC("MJPG");  // motion JPEG

}  // namespace Vrix
