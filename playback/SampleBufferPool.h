#pragma once
// Large sample buffers (camera JPEG planes, decoded lens images) are reused instead of going back
// to the allocator. Playback makes and drops tens of megabytes of them a second on the source's,
// the decoders' and the compositor's threads; the allocator's arena of each thread kept what was
// freed there, so that the process grew far beyond what it held. Buffers below kPooledFrom bytes
// go to the allocator as before.
//
// Thread-safe. A buffer may be released on another thread than the one that acquired it.
#include <cstddef>
#include <cstdint>

namespace samplebuffers {

constexpr std::uint32_t kPooledFrom = 256u << 10;

// A buffer of at least `size` bytes; `capacity` receives its real size (at least `size`).
// Throws std::bad_alloc.
unsigned char *Acquire(std::uint32_t size, std::uint32_t &capacity);
// Gives back a buffer from Acquire with the capacity it gave; null is ignored.
void Release(unsigned char *buffer, std::uint32_t capacity);

// The bytes the pool holds for reuse, and the most it keeps.
std::uint64_t PooledBytes();
std::uint64_t PoolLimit();
// Frees every pooled buffer (tests, and a process that stops playing).
void Drain();

}  // namespace samplebuffers
