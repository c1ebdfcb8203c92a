#include "container/format/ManagedBuffer.h"

#include <cstring>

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
