#include "geometry/Ulp.h"

#include <cstdint>
#include <cstring>

namespace local {

namespace {

std::int64_t orderedBits(float f)
{
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    if (bits < 0)
        bits = static_cast<std::int32_t>(0x80000000u - static_cast<std::uint32_t>(bits));
    return bits;
}

}  // namespace

bool almostEqual(float a, float b, int maxUlps)
{
    // In 64 bits: the difference of two 32-bit patterns of opposite sign overflows 32 bits.
    std::int64_t d = orderedBits(a) - orderedBits(b);
    if (d < 0)
        d = -d;
    return d <= maxUlps;
}

}  // namespace local
