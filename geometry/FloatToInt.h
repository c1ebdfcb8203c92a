#pragma once
// Float-to-integer truncation toward zero that is defined for every input: NaN and values
// outside the target range give 0x80000000, the x86 "integer indefinite" value.
#include <cmath>
#include <cstdint>

namespace local {

inline std::int32_t truncateToInt32(double v)
{
    if (!(v > -2147483649.0 && v < 2147483648.0))
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// The low 32 bits of the value truncated toward zero (so 3e9 stays 3000000000 and -1 wraps).
inline std::uint32_t truncateToUint32(double v)
{
    if (!(v > -9223372036854775808.0 && v < 9223372036854775808.0))
        return 0x80000000u;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(v));
}

}  // namespace local
