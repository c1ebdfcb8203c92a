#pragma once
// The calibration records keep every 32-bit word in network (big-endian) byte order in memory;
// these read and write one such word whatever the host's order.
#include <cstdint>
#include <cstring>

namespace local {

inline std::uint32_t getRecordWord(std::uint32_t const &word)
{
    unsigned char b[4];
    std::memcpy(b, &word, 4);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

inline void setRecordWord(std::uint32_t &word, std::uint32_t value)
{
    unsigned char const b[4] = {static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
                                static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value)};
    std::memcpy(&word, b, 4);
}

inline float getRecordFloat(std::uint32_t const &word)
{
    std::uint32_t const bits = getRecordWord(word);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

inline void setRecordFloat(std::uint32_t &word, float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    setRecordWord(word, bits);
}

inline std::int32_t getRecordInt(std::uint32_t const &word)
{
    return static_cast<std::int32_t>(getRecordWord(word));
}

inline void setRecordInt(std::uint32_t &word, std::int32_t value)
{
    setRecordWord(word, static_cast<std::uint32_t>(value));
}

}  // namespace local
