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

    // A buffer for bytes read from the given file offset, starting at the same offset within a
    // cache line as they do in the file. Some processors' string copies, which the kernel uses,
    // run several times slower when the destination lies a few bytes past the source within a
    // page; equal offsets never do. Costs at most 63 bytes.
    static ManagedBufferPtrType ForFileBytes(std::uint32_t size, std::uint64_t fileOffset);

    // A buffer for bytes read from a file whose memory goes back to a process-wide pool of
    // recycled blocks when its last holder lets go (blocks of 16 KiB and more).
    static ManagedBufferPtrType ForReading(std::uint32_t size);

    // `size` bytes of this buffer at `from` or up to 63 bytes behind it, placed as ForFileBytes
    // places bytes read from `fileOffset`; shares this buffer's memory and holds it alive.
    // The caller leaves room: from + size + 63 <= this->size().
    ManagedBufferPtrType SliceForFileBytes(std::uint32_t from, std::uint32_t size, std::uint64_t fileOffset) const;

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
