/*
 * Keeps a value as a byte buffer plus a type code and converts between that and native C++ types.
 * Most constructors size m_bytes, record m_type and copy the bytes in through assign. Numeric
 * extraction goes through little, which checks type and size and then rebuilds the number; the
 * string and raw-buffer overloads copy the bytes straight out. A failed check throws VrixError,
 * and a successful extraction returns the number of bytes the value took.
 */
#include "container/format/KLVValue.h"

#include "container/format/VrixError.h"

#include <cstring>

namespace Vrix {

namespace {

// Values are stored as x86 memory images whatever the host: little-endian, byte by byte.
template <unsigned Width> struct LittleImage
{
    unsigned char bytes[Width];
    explicit LittleImage(std::uint64_t value)
    {
        // Shifting works on the value, not on its memory, so host byte order has no effect. With
        // Width 2, 0x1234 becomes 34 12; bits above the width are dropped.
        for (unsigned i = 0; i < Width; ++i)
            bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    }
};

// Copies the representation instead of converting the number: in IEEE 754, 1.0f gives 0x3F800000,
// where a cast would give 1.
std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::uint64_t doubleBits(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Also raised by little for a buffer that is too short, so the error code does not tell the two
// cases apart.
[[noreturn]] void throwTypeMismatch()
{
    throw VrixError(VrixError::eKLVTypeMismatch, "Access of a KLV value with the wrong type was attempted");
}

} // namespace

KLVValue::KLVValue() : m_type(eUntyped) {}

// The one width sizes both m_bytes and the image, so assign copies exactly the bytes that were
// built. The image argument refers to the constructor's own parameter, value.
#define QELTA_KLV_NUMBER(argType, code, width, image)                                                  \
    KLVValue::KLVValue(argType value) : m_bytes(width), m_type(code)                                   \
    {                                                                                                  \
        LittleImage<width> le(image);                                                                  \
        assign(le.bytes);                                                                              \
    }

// Signed arguments go through an unsigned type first: int -2 becomes 0xFFFFFFFE, stored as FE FF
// FF FF. A long keeps its low 32 bits even where the platform's long is wider.
QELTA_KLV_NUMBER(char, eChar, 1, static_cast<unsigned char>(value))
QELTA_KLV_NUMBER(unsigned char, eUnsignedChar, 1, value)
QELTA_KLV_NUMBER(short, eShort, 2, static_cast<std::uint16_t>(value))
QELTA_KLV_NUMBER(unsigned short, eUnsignedShort, 2, value)
QELTA_KLV_NUMBER(int, eInt, 4, static_cast<std::uint32_t>(value))
QELTA_KLV_NUMBER(unsigned int, eUnsignedInt, 4, value)
QELTA_KLV_NUMBER(long, eLong, 4, static_cast<std::uint32_t>(value))
QELTA_KLV_NUMBER(long long, eInt64, 8, static_cast<std::uint64_t>(value))
QELTA_KLV_NUMBER(unsigned long long, eUnsignedInt64, 8, value)
QELTA_KLV_NUMBER(float, eFloat, 4, floatBits(value))
QELTA_KLV_NUMBER(double, eDouble, 8, doubleBits(value))
QELTA_KLV_NUMBER(bool, eBool, 1, value ? 1u : 0u)

#undef QELTA_KLV_NUMBER

KLVValue::KLVValue(unsigned long value, bool secondCode)
    : m_bytes(4), m_type(secondCode ? eUnsignedLong2 : eUnsignedLong)
{
    // Both codes share one image and extract alike, yet operator== tells them apart because it
    // compares m_type.
    LittleImage<4> le(static_cast<std::uint32_t>(value));
    assign(le.bytes);
}

KLVValue::KLVValue(char *text) : KLVValue(static_cast<char const *>(text)) {}

// A null text becomes an empty string value. The terminator is not stored, so "abc" takes three
// bytes.
KLVValue::KLVValue(char const *const text)
    : m_bytes(static_cast<std::uint32_t>(text ? std::strlen(text) : 0)), m_type(eString)
{
    assign(text);
}

// Uses the string's own size, so embedded zero bytes survive, unlike in the char pointer
// constructor.
KLVValue::KLVValue(std::string const &text) : m_bytes(static_cast<std::uint32_t>(text.size())), m_type(eString)
{
    assign(text.data());
}

// The length is not checked against the type: eInt with two bytes constructs, then throws when
// extracted as an int.
KLVValue::KLVValue(std::uint32_t length, unsigned char const *const bytes, ValueTypes_t type)
    : m_bytes(length), m_type(type)
{
    assign(bytes);
}

KLVValue::KLVValue(ManagedBufferPtrType const &bytes, ValueTypes_t type) : m_bytes(bytes), m_type(type) {}

void KLVValue::assign(void const *bytes)
{
    // The source must hold m_size bytes. Skipping zero keeps the null of an empty text away from
    // memcpy.
    if (m_bytes.m_size)
        std::memcpy(m_bytes.m_buffer.get(), bytes, m_bytes.m_size);
}

bool KLVValue::operator==(KLVValue const &other) const
{
    // Here eUntyped matches only itself; it is not the wildcard that it is in extraction.
    return m_type == other.m_type && m_bytes == other.m_bytes;
}

// Callers with a single valid code pass it twice. Untyped values skip the type check but not the
// size check.
std::uint64_t KLVValue::little(ValueTypes_t own, ValueTypes_t alsoAccepted, unsigned width) const
{
    if (m_type != own && m_type != alsoAccepted && m_type != eUntyped)
        throwTypeMismatch();
    // Must come before the loop, which reads width bytes. A longer buffer passes, and its bytes
    // past width are ignored.
    if (m_bytes.m_size < width)
        throwTypeMismatch();
    std::uint64_t value = 0;
    unsigned char const *p = m_bytes.m_buffer.get();
    // The cast precedes the shift because a promoted int could not be shifted by 32 or more. Bytes
    // 34 12 give 0x34 | 0x1200 = 0x1234.
    for (unsigned i = 0; i < width; ++i)
        value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

std::uint32_t KLVValue::ExtractValue(char &out) const
{
    out = static_cast<char>(little(eChar, eChar, 1));
    return 1;
}

std::uint32_t KLVValue::ExtractValue(unsigned char &out) const
{
    out = static_cast<unsigned char>(little(eUnsignedChar, eUnsignedChar, 1));
    return 1;
}

std::uint32_t KLVValue::ExtractValue(short &out) const
{
    // Narrowing to 16 bits first restores the sign: FE FF reads as 0xFFFE, then -2.
    out = static_cast<short>(static_cast<std::uint16_t>(little(eShort, eShort, 2)));
    return 2;
}

std::uint32_t KLVValue::ExtractValue(unsigned short &out) const
{
    out = static_cast<unsigned short>(little(eUnsignedShort, eUnsignedShort, 2));
    return 2;
}

std::uint32_t KLVValue::ExtractValue(int &out) const
{
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(little(eInt, eInt, 4)));
    return 4;
}

std::uint32_t KLVValue::ExtractValue(unsigned int &out) const
{
    out = static_cast<std::uint32_t>(little(eUnsignedInt, eUnsignedInt, 4));
    return 4;
}

std::uint32_t KLVValue::ExtractValue(long &out) const
{
    // Four bytes on disk, sign-extended into the wider long of this platform.
    out = static_cast<std::int32_t>(static_cast<std::uint32_t>(little(eLong, eLong, 4)));
    return 4;
}

std::uint32_t KLVValue::ExtractValue(unsigned long &out) const
{
    // Zero-extended where unsigned long is wider, and either of the two codes is accepted.
    out = static_cast<std::uint32_t>(little(eUnsignedLong, eUnsignedLong2, 4));
    return 4;
}

std::uint32_t KLVValue::ExtractValue(long long &out) const
{
    out = static_cast<long long>(little(eInt64, eInt64, 8));
    return 8;
}

std::uint32_t KLVValue::ExtractValue(unsigned long long &out) const
{
    out = little(eUnsignedInt64, eUnsignedInt64, 8);
    return 8;
}

std::uint32_t KLVValue::ExtractValue(float &out) const
{
    std::uint32_t bits = static_cast<std::uint32_t>(little(eFloat, eFloat, 4));
    std::memcpy(&out, &bits, sizeof out);
    return 4;
}

std::uint32_t KLVValue::ExtractValue(double &out) const
{
    std::uint64_t bits = little(eDouble, eDouble, 8);
    std::memcpy(&out, &bits, sizeof out);
    return 8;
}

std::uint32_t KLVValue::ExtractValue(bool &out) const
{
    // Any non-zero byte is true: a damaged file must not yield an invalid bool.
    out = little(eBool, eBool, 1) != 0;
    return 1;
}

std::uint32_t KLVValue::ExtractValue(std::string &out) const
{
    if (m_type != eString && m_type != eUntyped)
        throwTypeMismatch();
    if (m_bytes.m_size)
        out.assign(reinterpret_cast<char const *>(m_bytes.m_buffer.get()), m_bytes.m_size);
    else
        out.clear();
    return static_cast<std::uint32_t>(out.size());
}

// Has no type check, so it yields the raw bytes of a value of any type. The result is the stored
// size, not length: a 4-byte value in a 16-byte buffer returns 4 and leaves the other 12 bytes
// untouched.
std::uint32_t KLVValue::ExtractValue(unsigned long length, unsigned char *buffer) const
{
    // Tested before copying, so the buffer is unchanged when this throws.
    if (length < m_bytes.m_size)
        throw VrixError(VrixError::eKLVBufferTooSmall,
                        "The KLV value extract buffer is too small for for the KLV value to fit");
    if (m_bytes.m_size)
        std::memcpy(buffer, m_bytes.m_buffer.get(), m_bytes.m_size);
    return m_bytes.m_size;
}

} // namespace Vrix
