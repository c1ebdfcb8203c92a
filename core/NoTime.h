#pragma once
// The one "no time" of a 32-bit presentation time in milliseconds: a stream's header packet, an
// open end, a time not found or not yet known. Every layer compares with this one value.
#include <cstdint>

namespace local {

constexpr std::uint32_t kNoTime = 0xFFFFFFFFu;

}  // namespace local
