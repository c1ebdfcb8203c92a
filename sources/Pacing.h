#pragma once
// The pull sources of older files pace their reads on the steady clock.
#include <chrono>
#include <cstdint>
#include <thread>

namespace local {

inline void SleepMs(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

inline std::uint64_t NowMicroseconds()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace local
