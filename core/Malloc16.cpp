#include "core/Malloc16.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
// Room for the worst alignment shift (15 bytes) and the stored 4-byte distance.
constexpr unsigned int PADDING = 20;
}  // namespace

void *malloc16(unsigned int size, unsigned int offset)
{
    // The original computed size + 20 in 32 bits: a wrapped sum gave a tiny block.
    if (size > UINT32_MAX - PADDING) {
        errno = ENOMEM;
        return nullptr;
    }
    unsigned char *const block = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size) + PADDING));
    if (!block)
        return nullptr;
    std::uintptr_t const base = reinterpret_cast<std::uintptr_t>(block);
    // Distance from the block to p: between 4 and 19, whatever the offset.
    std::uintptr_t const aligned = (base + offset + 19) & ~static_cast<std::uintptr_t>(15);
    std::uint32_t const distance = static_cast<std::uint32_t>(aligned - offset - base);
    unsigned char *const p = block + distance;
    std::memcpy(p - 4, &distance, 4);
    return p;
}

void free16(void *p)
{
    if (!p)
        return;
    unsigned char *const q = static_cast<unsigned char *>(p);
    std::uint32_t distance;
    std::memcpy(&distance, q - 4, 4);
    std::free(q - distance);
}
