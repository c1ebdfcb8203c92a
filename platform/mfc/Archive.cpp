// The archive's byte forms: numbers little-endian, strings behind the framework's length prefix.
#include "platform/mfc/Archive.h"

#include <cstring>

// Stores numbers and strings into a growing byte buffer and loads them back. Numbers pass through
// PutLittle and GetLittle, which shift bytes explicitly, so the stored form is the same on hosts
// of either byte order. Loading moves one position through the buffer, with a check of what is
// left before bytes are taken. Records hold no type marks, so a reader must ask for the same types
// in the order they were stored.
CArchive::CArchive() : m_mode(store) {}

CArchive::CArchive(std::vector<std::uint8_t> bytes) : m_mode(load), m_bytes(std::move(bytes)) {}

void CArchive::Write(const void *data, std::size_t size)
{
    auto const *p = static_cast<const std::uint8_t *>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
}

void CArchive::Read(void *data, std::size_t size)
{
    if (size > Remaining())
        throw CArchiveException(CArchiveException::endOfFile);
    std::memcpy(data, m_bytes.data() + m_pos, size);
    m_pos += size;
}

namespace {

// Puts the lowest byte first: 300 in two bytes is 2C 01. The size must not exceed 8, the length of
// the local buffer.
void PutLittle(CArchive &ar, std::uint64_t value, unsigned size)
{
    std::uint8_t b[8];
    for (unsigned i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>(value >> (8 * i));
    ar.Write(b, size);
}

std::uint64_t GetLittle(CArchive &ar, unsigned size)
{
    std::uint8_t b[8];
    ar.Read(b, size);
    std::uint64_t v = 0;
    for (unsigned i = 0; i < size; ++i)
        v |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return v;
}

void AppendUtf8(std::string &out, std::uint32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::uint16_t CArchive::ReadWord() { return static_cast<std::uint16_t>(GetLittle(*this, 2)); }
std::uint32_t CArchive::ReadDword() { return static_cast<std::uint32_t>(GetLittle(*this, 4)); }

CArchive &CArchive::operator<<(std::int32_t value)
{
    PutLittle(*this, static_cast<std::uint32_t>(value), 4);
    return *this;
}

CArchive &CArchive::operator<<(double value)
{
    // The bits travel through an integer so that the shifts in PutLittle fix their byte order.
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PutLittle(*this, bits, 8);
    return *this;
}

CArchive &CArchive::operator<<(std::string const &text)
{
    // Lengths from 0xFFFE on skip the word form, because there 0xFFFE would read as the mark for
    // wide text and 0xFFFF as the step to a dword. A text of 300 bytes starts with FF 2C 01.
    std::size_t n = text.size();
    if (n < 0xFF) {
        PutLittle(*this, n, 1);
    } else if (n < 0xFFFE) {
        PutLittle(*this, 0xFF, 1);
        PutLittle(*this, n, 2);
    } else {
        PutLittle(*this, 0xFF, 1);
        PutLittle(*this, 0xFFFF, 2);
        PutLittle(*this, n, 4);
    }
    Write(text.data(), n);
    return *this;
}

CArchive &CArchive::operator>>(std::int32_t &value)
{
    value = static_cast<std::int32_t>(ReadDword());
    return *this;
}

CArchive &CArchive::operator>>(double &value)
{
    std::uint64_t bits = GetLittle(*this, 8);
    std::memcpy(&value, &bits, sizeof value);
    return *this;
}

CArchive &CArchive::operator>>(std::string &text)
{
    // The prefix: a byte; 0xFF then a word; 0xFFFF then a dword. A word 0xFFFE ahead of the
    // prefix marks 16-bit characters.
    bool wide = false;
    std::uint64_t n = GetLittle(*this, 1);
    if (n == 0xFF) {
        n = ReadWord();
        if (n == 0xFFFE) {
            wide = true;
            n = GetLittle(*this, 1);
            if (n == 0xFF)
                n = ReadWord();
        }
        if (n == 0xFFFF)
            n = ReadDword();
    }
    // The count is checked against the bytes that are there before anything is allocated.
    std::uint64_t bytes = wide ? n * 2 : n;
    if (bytes > Remaining())
        throw CArchiveException(CArchiveException::endOfFile);
    std::string out;
    if (!wide) {
        // Narrow text is copied byte for byte, without conversion.
        out.assign(reinterpret_cast<const char *>(m_bytes.data() + m_pos), static_cast<std::size_t>(n));
        m_pos += static_cast<std::size_t>(n);
    } else {
        std::vector<std::uint16_t> units(static_cast<std::size_t>(n));
        for (auto &u : units)
            u = ReadWord();
        for (std::size_t i = 0; i < units.size(); ++i) {
            std::uint32_t c = units[i];
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
                // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600, which AppendUtf8 writes as four bytes.
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c < 0xE000) {
                c = 0xFFFD;   // a lone surrogate
            }
            AppendUtf8(out, c);
        }
    }
    // The target changes only here, so a record cut short leaves the caller's text as it was,
    // though the read position may already have moved.
    text.swap(out);
    return *this;
}
