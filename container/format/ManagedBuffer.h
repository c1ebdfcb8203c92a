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

    // A buffer for bytes read from the given file offset, placed as PlacementShift() says.
    // Costs at most m_scPlacementRoom bytes.
    static ManagedBufferPtrType ForFileBytes(std::uint32_t size, std::uint64_t fileOffset);

    // How far behind `start` to put `size` bytes read from `fileOffset`, for the kernel's string
    // copy into them: onto a cache line, and for a page or more, not close to where the bytes lie
    // within their page. A destination off a cache line costs the copy several per cent (6% for
    // payloads of 64 KiB, whatever their offset in the file), and one just past or in front of
    // the source within a page, as much again (on some processors, several times as much).
    // Reads under 256 bytes are not copied that way: they stay at `start`.
    static std::size_t PlacementShift(std::uintptr_t start, std::uint64_t fileOffset, std::uint32_t size);
    static constexpr std::uint32_t m_scPlacementRoom = 63 + 512;

    // A buffer for bytes read from a file whose memory goes back to a process-wide pool of
    // recycled blocks when its last holder lets go (blocks of 16 KiB and more).
    static ManagedBufferPtrType ForReading(std::uint32_t size);

    // `size` bytes of this buffer at `from` or up to 63 bytes behind it, on a cache line from
    // 256 bytes on (small reads: their place in the page is not looked at); shares this buffer's
    // memory and holds it alive. The caller leaves room: from + size + 63 <= this->size().
    ManagedBufferPtrType SliceForFileBytes(std::uint32_t from, std::uint32_t size) const;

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
