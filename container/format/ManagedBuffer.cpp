#include "container/format/ManagedBuffer.h"

#include <cstddef>
#include <cstring>

ManagedBufferPtrType ManagedBufferPtrType::ForFileBytes(std::uint32_t size, std::uint64_t fileOffset)
{
    // Small reads are not copied that way.
    if (size < 256)
        return ManagedBufferPtrType(size);
    boost::shared_array<unsigned char> const whole(new unsigned char[std::size_t(size) + 63]);
    std::uintptr_t const start = reinterpret_cast<std::uintptr_t>(whole.get());
    std::size_t const shift = static_cast<std::size_t>((fileOffset - start) & 63);
    ManagedBufferPtrType b;
    b.m_size = size;
    b.m_buffer = boost::shared_array<unsigned char>(whole, whole.get() + shift);
    return b;
}

bool ManagedBufferPtrType::operator==(ManagedBufferPtrType const &other) const
{
    if (m_buffer.get() == other.m_buffer.get())
        return true;
    if (m_size != other.m_size)
        return false;
    if (m_size == 0)
        return true;
    if (!m_buffer || !other.m_buffer)
        return false;
    return std::memcmp(m_buffer.get(), other.m_buffer.get(), m_size) == 0;
}
