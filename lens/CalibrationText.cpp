#include "lens/CalibrationText.h"

#include "core/SystemError.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace local {
namespace caltext {

bool LineReader::next(std::string &line, bool &hadNewline)
{
    if (m_pos >= m_size)
        return false;
    void const *nl = std::memchr(m_text + m_pos, '\n', m_size - m_pos);
    std::size_t const end = nl ? static_cast<std::size_t>(static_cast<char const *>(nl) - m_text) : m_size;
    line.assign(m_text + m_pos, end - m_pos);
    hadNewline = nl != nullptr;
    m_pos = nl ? end + 1 : m_size;
    return true;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

void LineScanner::blanks()
{
    while (m_pos < m_line.size() && IsBlank(m_line[m_pos]))
        ++m_pos;
}

// Every field but the first is preceded by a comma.
bool LineScanner::separator()
{
    if (m_failed)
        return false;
    if (m_first) {
        m_first = false;
        return true;
    }
    blanks();
    if (m_pos >= m_line.size() || m_line[m_pos] != ',') {
        m_failed = true;
        return false;
    }
    ++m_pos;
    return true;
}

std::size_t LineScanner::fieldEnd() const
{
    std::size_t const comma = m_line.find(',', m_pos);
    return comma == std::string::npos ? m_line.size() : comma;
}

LineScanner &LineScanner::skip()
{
    if (!separator())
        return *this;
    std::size_t const end = fieldEnd();
    if (end == m_pos)
        m_failed = true;
    m_pos = end;
    return *this;
}

namespace {

// Parses a number at the start of [first, last); returns the end of what was used, or null.
template <class T>
char const *Parse(char const *first, char const *last, T &value)
{
    bool negative = false;
    if (first < last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
        if (first < last && (*first == '+' || *first == '-'))
            return nullptr;
    }
    T v{};
    std::from_chars_result r;
    if constexpr (std::is_floating_point<T>::value)
        r = std::from_chars(first, last, v, std::chars_format::general);
    else
        r = std::from_chars(first, last, v);
    if (r.ec != std::errc())
        return nullptr;
    value = negative ? -v : v;
    return r.ptr;
}

}  // namespace

LineScanner &LineScanner::integer(std::int32_t &value)
{
    if (!separator())
        return *this;
    blanks();
    char const *b = m_line.data() + m_pos, *e = m_line.data() + m_line.size();
    std::int64_t v = 0;
    char const *used = Parse(b, e, v);
    if (!used || v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
        m_failed = true;
        return *this;
    }
    value = static_cast<std::int32_t>(v);
    m_pos += static_cast<std::size_t>(used - b);
    ++m_count;
    return *this;
}

LineScanner &LineScanner::real(float &value)
{
    if (!separator())
        return *this;
    blanks();
    char const *b = m_line.data() + m_pos, *e = m_line.data() + m_line.size();
    double v = 0;
    char const *used = Parse(b, e, v);
    if (!used) {
        m_failed = true;
        return *this;
    }
    // As scanf's %g: beyond the float range is an infinity (a plain cast would be undefined).
    if (v > std::numeric_limits<float>::max())
        value = std::numeric_limits<float>::infinity();
    else if (v < -std::numeric_limits<float>::max())
        value = -std::numeric_limits<float>::infinity();
    else
        value = static_cast<float>(v);
    m_pos += static_cast<std::size_t>(used - b);
    ++m_count;
    return *this;
}

LineScanner &LineScanner::unsignedInteger(std::uint32_t &value)
{
    if (!separator())
        return *this;
    blanks();
    char const *b = m_line.data() + m_pos, *e = m_line.data() + m_line.size();
    std::int64_t v = 0;
    char const *used = Parse(b, e, v);
    if (!used || v < -static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()) ||
        v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
        m_failed = true;
        return *this;
    }
    value = static_cast<std::uint32_t>(v);
    m_pos += static_cast<std::size_t>(used - b);
    ++m_count;
    return *this;
}

LineScanner &LineScanner::text(char *buffer, std::size_t size, bool *cut)
{
    if (!separator() || size == 0)
        return *this;
    blanks();
    std::size_t const end = fieldEnd();
    if (end == m_pos) {
        m_failed = true;
        return *this;
    }
    std::size_t const n = end - m_pos, kept = n < size - 1 ? n : size - 1;
    std::memcpy(buffer, m_line.data() + m_pos, kept);
    buffer[kept] = '\0';
    if (cut)
        *cut = kept < n;
    m_pos = end;
    ++m_count;
    return *this;
}

LineScanner &LineScanner::unsignedThenRest(std::uint32_t &value)
{
    unsignedInteger(value);
    if (!m_failed)
        m_pos = m_line.size();
    return *this;
}

namespace {
std::string Format(double value, std::chars_format format)
{
    char text[64];
    std::to_chars_result const r = std::to_chars(text, text + sizeof text, value, format, 6);
    return std::string(text, r.ptr);
}
}  // namespace

std::string FormatG(double value) { return Format(value, std::chars_format::general); }
std::string FormatE(double value) { return Format(value, std::chars_format::scientific); }

std::string ReadWholeFile(char const *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        throw SystemError(__FILE__, __LINE__, std::string("Cannot open file: ") + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    std::fclose(f);
    return text;
}

}  // namespace caltext
}  // namespace local
