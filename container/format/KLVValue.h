#pragma once
// One typed value of a metadata map: a run of bytes and the type code that travels with them.
#include "container/format/ManagedBuffer.h"

#include <cstdint>
#include <string>

namespace Vrix {

class KLVValue
{
public:
    // The numbers are stored in files: never renumber.
    enum ValueTypes_t : std::uint32_t {
        eUntyped = 0,
        eChar = 1,
        eUnsignedChar = 2,
        eShort = 3,
        eUnsignedShort = 4,
        eInt = 5,
        eUnsignedInt = 6,
        eLong = 7,          // 32-bit on disk
        eUnsignedLong = 8,  // 32-bit on disk
        eInt64 = 9,
        eUnsignedInt64 = 10,
        eFloat = 11,
        eDouble = 12,
        eString = 13,
        eOpaque = 14,
        eUnsignedLong2 = 15, // 32-bit on disk, same bytes as eUnsignedLong
        eBool = 16
    };

    KLVValue();
    KLVValue(char value);
    KLVValue(unsigned char value);
    KLVValue(short value);
    KLVValue(unsigned short value);
    KLVValue(int value);
    KLVValue(unsigned int value);
    // The format was made where long is 32 bits: only the low 32 bits are kept.
    // Use long long for 64-bit values.
    KLVValue(long value);
    KLVValue(long long value);
    KLVValue(unsigned long long value);
    KLVValue(float value);
    KLVValue(double value);
    KLVValue(bool value);
    // Type eUnsignedLong2 when the flag is set, else eUnsignedLong; low 32 bits kept.
    KLVValue(unsigned long value, bool secondCode);
    KLVValue(char *text);
    KLVValue(char const *const text);
    KLVValue(std::string const &text);
    KLVValue(std::uint32_t length, unsigned char const *const bytes, ValueTypes_t type);
    KLVValue(ManagedBufferPtrType const &bytes, ValueTypes_t type);
    // Any other pointer would silently become a bool.
    template <class T> KLVValue(T *) = delete;

    KLVValue(KLVValue const &) = default;
    KLVValue &operator=(KLVValue const &) = default;
    ~KLVValue() = default;

    ValueTypes_t GetValueType() const { return m_type; }
    std::uint32_t GetLength() const { return m_bytes.m_size; }
    unsigned char const *GetSimpleValueBufferPtr() const { return m_bytes.m_buffer.get(); }
    ManagedBufferPtrType GetMangedValueBufferPtr() const { return m_bytes; }

    bool operator==(KLVValue const &other) const;
    bool operator!=(KLVValue const &other) const { return !(*this == other); }

    // Each returns the number of bytes delivered; on failure the output is left untouched.
    std::uint32_t ExtractValue(char &out) const;
    std::uint32_t ExtractValue(unsigned char &out) const;
    std::uint32_t ExtractValue(short &out) const;
    std::uint32_t ExtractValue(unsigned short &out) const;
    std::uint32_t ExtractValue(int &out) const;
    std::uint32_t ExtractValue(unsigned int &out) const;
    std::uint32_t ExtractValue(long &out) const;
    std::uint32_t ExtractValue(unsigned long &out) const;
    std::uint32_t ExtractValue(long long &out) const;
    std::uint32_t ExtractValue(unsigned long long &out) const;
    std::uint32_t ExtractValue(float &out) const;
    std::uint32_t ExtractValue(double &out) const;
    std::uint32_t ExtractValue(bool &out) const;
    std::uint32_t ExtractValue(std::string &out) const;

protected:
    // Copies the whole value, whatever its type, into a buffer of length bytes.
    std::uint32_t ExtractValue(unsigned long length, unsigned char *buffer) const;

private:
    void assign(void const *bytes);
    // Checks type and size for a typed extraction and returns the little-endian number.
    std::uint64_t little(ValueTypes_t own, ValueTypes_t alsoAccepted, unsigned width) const;

    ManagedBufferPtrType m_bytes;
    ValueTypes_t m_type;
};

} // namespace Vrix
