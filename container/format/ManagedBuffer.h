#pragma once
// The system's shared byte buffer: a size and a reference-counted array.
#include <boost/shared_array.hpp>
#include <cstdint>

class ManagedBufferPtrType
{
public:
    ManagedBufferPtrType() : m_size(0) {}
    explicit ManagedBufferPtrType(std::uint32_t size)
        : m_size(size), m_buffer(size ? new unsigned char[size] : nullptr)
    {
    }

    // Where bytes read from a file go within their buffer, for the kernel's string copy into
    // them: onto a cache line, or at their file offset within one. Which of the two copies
    // faster differs from one processor and file system to the next, by 2-7% either way; a
    // chunk's reader times both and settles on one per file system (PlacementTrial).
    enum class Placement { eCacheLine, eAtSource };

    // A buffer for `size` bytes read from the file offset `source`, placed as PlacementShift()
    // says. Costs at most 63 bytes.
    static ManagedBufferPtrType ForFileBytes(std::uint32_t size, std::uint64_t source = 0,
                                             Placement placement = Placement::eCacheLine);

    // How far behind `start` to put `size` bytes read from the file offset `source`. Reads under
    // 256 bytes are not copied that way: they stay at `start`.
    static std::size_t PlacementShift(std::uintptr_t start, std::uint32_t size, std::uint64_t source,
                                      Placement placement)
    {
        if (size < 256)
            return 0;
        std::uintptr_t const want = placement == Placement::eAtSource ? static_cast<std::uintptr_t>(source) : 0;
        return static_cast<std::size_t>((want - start) & 63);
    }

    // A buffer for bytes read from a file whose memory goes back to a process-wide pool of
    // recycled blocks when its last holder lets go (blocks of 16 KiB and more).
    static ManagedBufferPtrType ForReading(std::uint32_t size);

    // `size` bytes of this buffer at `from` or up to 63 bytes behind it, for bytes read from the
    // file offset `source`, placed as PlacementShift() says; shares this buffer's memory and
    // holds it alive. The caller leaves room: from + size + 63 <= this->size().
    ManagedBufferPtrType SliceForFileBytes(std::uint32_t from, std::uint32_t size, std::uint64_t source = 0,
                                           Placement placement = Placement::eCacheLine) const;

    // `size` bytes of this buffer from `from` on, sharing its memory.
    ManagedBufferPtrType Part(std::uint32_t from, std::uint32_t size) const;

    unsigned char *get() const { return m_buffer.get(); }
    std::uint32_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

    bool operator==(ManagedBufferPtrType const &other) const;
    bool operator!=(ManagedBufferPtrType const &other) const { return !(*this == other); }

    std::uint32_t m_size;
    boost::shared_array<unsigned char> m_buffer;
};
