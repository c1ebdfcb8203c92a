#pragma once
// Reading and writing the calibration texts field by field, independent of the process's locale
// (a "%g" in a comma locale would write "2,5"), and never past the end of a line or a field.
#include <cstddef>
#include <cstdint>
#include <string>

namespace local {
namespace caltext {

// Splits a text into lines; a line ends at '\n' or at the end of the text.
class LineReader
{
public:
    LineReader(char const *text, std::size_t size) : m_text(text), m_size(size), m_pos(0) {}
    explicit LineReader(std::string const &text) : LineReader(text.data(), text.size()) {}

    // False at the end of the text; hadNewline tells whether the line was ended by '\n'.
    bool next(std::string &line, bool &hadNewline);
    bool atEnd() const { return m_pos >= m_size; }

private:
    char const *m_text;
    std::size_t m_size;
    std::size_t m_pos;
};

// The scanf conversions of the calibration formats over one line: fields separated by commas,
// blanks allowed around them. Like scanf, the first field that does not convert stops the scan,
// and count() is the number of values converted.
class LineScanner
{
public:
    explicit LineScanner(std::string const &line) : m_line(line), m_pos(0), m_count(0), m_failed(false), m_first(true)
    {
    }

    LineScanner &skip();                                  // %*[^,]: a field of at least one character
    LineScanner &integer(std::int32_t &value);            // %d
    LineScanner &real(float &value);                      // %g, %f
    LineScanner &unsignedInteger(std::uint32_t &value);   // %u (a negative number wraps, as in scanf)
    // %[^,] from the first non-blank character, trailing blanks kept, cut to size - 1 characters;
    // cut is set when the field was longer.
    LineScanner &text(char *buffer, std::size_t size, bool *cut = nullptr);
    // The last field: a number followed by anything (%u%*[^\n]).
    LineScanner &unsignedThenRest(std::uint32_t &value);

    int count() const { return m_count; }

private:
    bool separator();
    void blanks();
    std::size_t fieldEnd() const;

    std::string const &m_line;
    std::size_t m_pos;
    int m_count;
    bool m_failed;
    bool m_first;
};

// printf's "%g" (six significant digits) and "%e" in the C locale.
std::string FormatG(double value);
std::string FormatE(double value);

// What both Curvo sensors throw for a calibration text they cannot read.
constexpr char kBadFile[] = "bad format in csv file ";
constexpr char kBadBuffer[] = "bad format in csv buffer";

// The whole file; throws SystemError ("Cannot open file: <path>: <reason>") when it cannot be opened.
std::string ReadWholeFile(char const *path);

}  // namespace caltext
}  // namespace local
