/*
 * Turns a metadata map into one flat byte buffer and back, with numbers stored little-endian.
 * Parsing walks the buffer through a cursor that checks the remaining length before each read, and
 * accepts two encodings told apart by the second byte. Packing writes only the newer one: it adds
 * up the exact size first, then fills the buffer without further checks, so both passes must count
 * each entry alike.
 */
#include "container/format/MetadataMap.h"

#include "container/format/VrixError.h"
#include "container/format/VrixLog.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

namespace Vrix {

namespace {

const std::uint8_t kEncodingVersion = 1;
const std::size_t kMaxKeyLength = 255;

[[noreturn]] void throwTruncated()
{
    throw VrixError(VrixError::eMetadata, "A KLV entry runs past the end of the metadata buffer");
}

// Reads little-endian fields and refuses every read that would leave the buffer.
class Cursor
{
public:
    Cursor(unsigned char const *data, std::uint32_t size) : m_data(data), m_size(size), m_pos(0) {}

    bool atEnd() const { return m_pos >= m_size; }
    void skip(std::uint32_t n)
    {
        need(n);
        m_pos += n;
    }
    // The width is at most 4, as the result has 32 bits. The bytes 2C 01 read with width 2 give
    // 0x2C + (0x01 << 8) = 300.
    std::uint32_t number(unsigned width)
    {
        need(width);
        std::uint32_t v = 0;
        for (unsigned i = 0; i < width; ++i)
            v |= static_cast<std::uint32_t>(m_data[m_pos + i]) << (8 * i);
        m_pos += width;
        return v;
    }
    std::string key(std::uint32_t length)
    {
        need(length);
        std::string k(reinterpret_cast<char const *>(m_data + m_pos), length);
        m_pos += length;
        return k;
    }
    KLVValue value(std::uint32_t length, KLVValue::ValueTypes_t type)
    {
        need(length);
        KLVValue v(length, m_data + m_pos, type);
        m_pos += length;
        return v;
    }

private:
    void need(std::uint32_t n) const
    {
        // m_pos never exceeds m_size, so the subtraction cannot wrap. A test of m_pos + n could:
        // with m_pos 10 and n 0xFFFFFFFF the sum wraps to 9 and would pass.
        if (n > m_size - m_pos)
            throwTruncated();
    }

    unsigned char const *m_data;
    std::uint32_t m_size;
    std::uint32_t m_pos;
};

void putNumber(unsigned char *&out, std::uint32_t value, unsigned width)
{
    for (unsigned i = 0; i < width; ++i)
        *out++ = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

MetadataMap::MetadataMap(ManagedBufferPtrType const &buffer)
{
    const std::uint32_t size = buffer.m_size;
    if (size == 0)
        return;
    if (size == 1)
        throwTruncated();
    unsigned char const *data = buffer.m_buffer.get();
    Cursor in(data, size);
    // The older encoding has no header: it opens with the first key's two-byte length, so a second
    // byte of 0 means a length below 256, and parsing starts at byte 0. A buffer opening with 05
    // 00 has a 5-byte first key; 00 01 is the newer header.
    if (data[1] == kEncodingVersion) {
        in.skip(2);
        while (!in.atEnd()) {
            std::uint32_t keyLength = in.number(1);
            std::string key = in.key(keyLength);
            auto type = static_cast<KLVValue::ValueTypes_t>(in.number(1));
            std::uint32_t valueLength = in.number(4);
            // A key met twice keeps its last value.
            insert_or_assign(std::move(key), in.value(valueLength, type));
        }
    } else if (data[1] == 0) {
        while (!in.atEnd()) {
            std::uint32_t keyLength = in.number(2);
            std::string key = in.key(keyLength);
            std::uint32_t valueLength = in.number(4);
            insert_or_assign(std::move(key), in.value(valueLength, KLVValue::eUntyped));
        }
    } else {
        VrixLogMessage("Unsupported KLV Encoding version of %lu.  KLV Data ignored.\n",
                     static_cast<unsigned long>(data[1]));
        throw VrixError(VrixError::eMetadata,
                        "Unsupported KLV Encoding version, this probaly isn't a MetaDataMap");
    }
}

KLVValue MetadataMap::FindEntry(std::string const &key) const
{
    const_iterator it = find(key);
    if (it == end())
        throw VrixError(VrixError::eMetadata, "There is no such metadata entry");
    return it->second;
}

ManagedBufferPtrType MetadataMap::PackIntoBuffer() const
{
    // Summed in 64 bits so that the limit check sees the true size. A single entry with a 5-byte
    // key and a 4-byte value gives 2 + 1 + 5 + 1 + 4 + 4 = 17.
    std::uint64_t total = 2;
    for (const_iterator it = begin(); it != end(); ++it)
        total += 1 + std::min(it->first.size(), kMaxKeyLength) + 1 + 4 + it->second.GetLength();
    if (total > UINT32_MAX)
        throw VrixError(VrixError::eMetadata, "The metadata map is too large to pack into one buffer");

    ManagedBufferPtrType packed(static_cast<std::uint32_t>(total));
    unsigned char *out = packed.get();
    *out++ = 0;
    *out++ = kEncodingVersion;
    for (const_iterator it = begin(); it != end(); ++it) {
        const std::size_t keyLength = std::min(it->first.size(), kMaxKeyLength);
        *out++ = static_cast<unsigned char>(keyLength);
        std::memcpy(out, it->first.data(), keyLength);
        out += keyLength;
        *out++ = static_cast<unsigned char>(it->second.GetValueType() & 0xFF);
        const std::uint32_t valueLength = it->second.GetLength();
        putNumber(out, valueLength, 4);
        // An empty value may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (valueLength)
            std::memcpy(out, it->second.GetSimpleValueBufferPtr(), valueLength);
        out += valueLength;
    }
    return packed;
}

} // namespace Vrix
