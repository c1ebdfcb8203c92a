/*
 * Splits an output file name into its parts in one left-to-right pass and joins stored parts back
 * into a name. The parser works directly on the description it is given, so there is no result
 * object and no error report: callers see only which parts changed. Joining goes by the stored
 * suffix text, while the static builder works from its arguments alone.
 */
#include "container/file/FileNameDescription.h"

#include "platform/win32/Time.h"

#include <cctype>
#include <cstdio>

// The name grammar as a small recursive-descent parser. Blanks are skipped before every letter,
// digit and literal, so blanks between tokens stay inside the text an action stores. Actions run
// as soon as their rule matches, even when an enclosing rule fails later: a partial match leaves
// what it reached in the description.
class FileNameGrammar
{
public:
    FileNameGrammar(CFileNameDescription *target, std::string const &text) : m_d(target), m_s(text) {}

    // Traced on C:\rec\cam-12.dat: root C:, path \rec\, base name cam, suffix 1, extension .dat. A
    // text that opens with neither a drive nor '/' changes nothing.
    void Parse()
    {
        char separator;
        if (Drive())
            separator = '\\';
        else if (PeekLiteral('/')) {
            // A POSIX name: no drive, '/' between directories.
            m_d->m_rootPath.clear();
            separator = '/';
        } else
            return;
        while (PathRun(separator)) {
        }
        FileName();
    }

private:
    void Skip()
    {
        // The cast matters where char is signed: isspace is undefined for negative values other
        // than EOF.
        while (m_p < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_p])))
            ++m_p;
    }

    // One character passing the test, after blanks; on failure the position is kept.
    template <typename Test>
    bool Char(Test test, size_t *start = nullptr)
    {
        size_t const save = m_p;
        Skip();
        if (m_p < m_s.size() && test(static_cast<unsigned char>(m_s[m_p]))) {
            // Taken after the blanks, so stored text never begins with them; start is written only
            // on success.
            if (start)
                *start = m_p;
            ++m_p;
            return true;
        }
        m_p = save;
        return false;
    }
    bool Letter(size_t *start = nullptr) { return Char([](unsigned char c) { return std::isalpha(c) != 0; }, start); }
    bool Digit(size_t *start = nullptr) { return Char([](unsigned char c) { return std::isdigit(c) != 0; }, start); }
    bool LetterOrDigit() { return Char([](unsigned char c) { return std::isalnum(c) != 0; }); }
    bool Literal(char l, size_t *start = nullptr) { return Char([l](unsigned char c) { return c == static_cast<unsigned char>(l); }, start); }
    // Looks without consuming, because PathRun must read the same '/' again to make it the first
    // character of the path.
    bool PeekLiteral(char l)
    {
        size_t const save = m_p;
        bool const found = Literal(l);
        m_p = save;
        return found;
    }
    // Matches exactly count digits or consumes nothing; a further digit is left for the next rule.
    bool Digits(int count, size_t *start = nullptr)
    {
        size_t const save = m_p;
        for (int i = 0; i < count; ++i)
            if (!Digit(i == 0 ? start : nullptr)) {
                m_p = save;
                return false;
            }
        return true;
    }
    std::string From(size_t start) const { return m_s.substr(start, m_p - start); }

    bool Drive()
    {
        size_t const save = m_p;
        size_t start;
        if (Letter(&start) && Literal(':')) {
            m_d->m_rootPath = From(start);
            return true;
        }
        // Gives the letter back when no colon follows, so the test for '/' starts at the beginning
        // again.
        m_p = save;
        return false;
    }

    bool PathRun(char separator)
    {
        size_t start;
        if (!Literal(separator, &start))
            return false;
        while (DirectoryName(separator)) {
        }
        m_d->m_path = From(start);
        return true;
    }

    // A name counts as a directory only when the separator follows it. Otherwise the position goes
    // back to its first letter, which lets BaseName read the same characters as the file's name.
    bool DirectoryName(char separator)
    {
        size_t const save = m_p;
        if (Letter()) {
            while (LetterOrDigit()) {
            }
            if (Literal(separator))
                return true;
        }
        m_p = save;
        return false;
    }

    // The base name is required, the other three are optional and tried in this fixed order; each
    // one that fails gives back its characters before the next is tried.
    void FileName()
    {
        if (!BaseName())
            return;
        Suffix();
        Part();
        Extension();
    }

    bool BaseName()
    {
        size_t start;
        if (!Letter(&start))
            return false;
        while (LetterOrDigit()) {
        }
        m_d->m_baseName = From(start);
        return true;
    }

    // The time stamp must be tried first: AutoNumber would accept the eight digits of
    // 20240131;120000 and stop at the semicolon, where neither Part nor Extension can match. If
    // both fail, the dash is given back too.
    void Suffix()
    {
        size_t const save = m_p;
        if (Literal('-') && (TimeStamp() || AutoNumber()))
            return;
        m_p = save;
    }

    bool TimeStamp()
    {
        size_t const save = m_p;
        if (Digits(8) && Literal(';') && Digits(6)) {
            // The time in the text is dropped: the suffix is the time of parsing.
            m_d->m_suffixType = CFileNameDescription::eTimeStampSuffix;
            m_d->m_nextAutoNumber = 1;
            m_d->m_suffix = CFileNameDescription::BuildTimeStampSuffix();
            return true;
        }
        m_p = save;
        return false;
    }

    bool AutoNumber()
    {
        if (!Digit())
            return false;
        while (Digit()) {
        }
        // Numbering restarts: the number in the text is dropped.
        m_d->m_suffixType = CFileNameDescription::eAutoNumberSuffix;
        m_d->m_nextAutoNumber = 1;
        m_d->m_suffix = "1";
        return true;
    }

    // Steps over a part marker so that the extension behind it is still found: cam_part002.dat
    // gives cam and .dat. With fewer than three digits the marker stays unread and Extension fails
    // on the underscore.
    void Part()
    {
        size_t const save = m_p;
        Skip();
        // The position never exceeds the length, so compare cannot throw here; at the end of the
        // text it compares an empty piece and finds no match.
        if (m_s.compare(m_p, 5, "_part") == 0) {
            m_p += 5;
            if (Digits(3))
                return;  // the part number is not kept
        }
        m_p = save;
    }

    // Needs at least one letter or digit after the dot, and the dot is stored with it. Whatever
    // follows is ignored: .tar.gz yields .tar.
    void Extension()
    {
        size_t const save = m_p;
        size_t start;
        if (Literal('.', &start) && LetterOrDigit()) {
            while (LetterOrDigit()) {
            }
            m_d->m_extension = From(start);
            return;
        }
        m_p = save;
    }

    // Neither is owned or copied; the description and the text must outlive the parser, which
    // ParseFileName ensures by using it within one expression.
    CFileNameDescription *m_d;
    std::string const &m_s;
    size_t m_p = 0;
};

CFileNameDescription::CFileNameDescription()
    : m_uniqueSuffixValid(false), m_suffixType(eNoSuffix), m_nextAutoNumber(0)
{
}

// Delegating first gives the suffix type and number defined values, since the parser may match
// nothing and leave them alone.
CFileNameDescription::CFileNameDescription(const char *name) : CFileNameDescription()
{
    ParseFileName(name);
}

CFileNameDescription::CFileNameDescription(std::string const &name) : CFileNameDescription()
{
    ParseFileName(name);
}

CFileNameDescription::~CFileNameDescription() = default;

void CFileNameDescription::SetWholeName(const char *name)
{
    ParseFileName(name);
}

void CFileNameDescription::SetWholeName(std::string const &name)
{
    ParseFileName(name);
}

// Null leaves the description as it is; the test comes before std::string is built, which must not
// be given a null pointer.
void CFileNameDescription::ParseFileName(const char *name)
{
    if (name)
        ParseFileName(std::string(name));
}

void CFileNameDescription::ParseFileName(std::string const &name)
{
    FileNameGrammar(this, name).Parse();
}

std::string CFileNameDescription::string() const
{
    return m_rootPath + m_path + GetFileName() + m_extension;
}

std::string CFileNameDescription::GetFileName() const
{
    // The stored text decides, not the suffix type, so an empty suffix also drops the dash. Base
    // name cam with suffix 7 gives cam-7.
    if (m_suffix.empty())
        return m_baseName;
    return m_baseName + "-" + m_suffix;
}

// A time stamp is taken once, here, so later calls of string() repeat the same name until the
// suffix is set again.
void CFileNameDescription::SetSuffixType(FileSuffixEnum kind, int number)
{
    m_suffixType = kind;
    m_nextAutoNumber = number;
    m_suffix = kind == eTimeStampSuffix ? BuildTimeStampSuffix() : BuildAutoNumberSuffix(number);
}

std::string CFileNameDescription::BuildAutoNumberSuffix(int number)
{
    // Sixteen characters hold any 32-bit value: the longest, -2147483648, takes eleven and the
    // terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", number);
    return text;
}

// Gives UTC as eight date digits, a semicolon and six time digits, the form TimeStamp recognises.
// Two calls within one second return the same text.
std::string CFileNameDescription::BuildTimeStampSuffix()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME t;
    // On failure the message itself is returned as the suffix text; no exception is raised.
    if (!FileTimeToSystemTime(&now, &t))
        return "Unable to convert time code";
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d;%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

std::string CFileNameDescription::BuildOutputFilename(std::string const &rootPath, std::string const &path,
                                                      std::string const &baseName, std::string const &extension,
                                                      FileSuffixEnum kind, int number)
{
    // Stays empty for eNoSuffix, so no dash appears; number is used only for automatic numbering.
    // Parts C:, \rec\, cam and .dat with number 3 give C:\rec\cam-3.dat.
    std::string suffix;
    if (kind == eAutoNumberSuffix)
        suffix = "-" + BuildAutoNumberSuffix(number);
    else if (kind == eTimeStampSuffix)
        suffix = "-" + BuildTimeStampSuffix();
    return rootPath + path + baseName + suffix + extension;
}
