// Output file names: whatever the text, the parts taken from it are pieces of the text with the
// shape their rule gives, and parsing the same text again changes nothing.
#include "container/file/FileNameDescription.h"

#include <cstdlib>
#include <string>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Tests only that the part occurs somewhere in the text, not where or in which order; an empty
// part passes.
bool Inside(std::string const &part, std::string const &text)
{
    return part.empty() || text.find(part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 1024)
        return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Cuts the text at its first NUL, so the bytes "a", NUL, "b" become "a" and the checks below
    // compare against a string with no NUL inside.
    text = text.c_str();

    CFileNameDescription d(text);
    Check(Inside(d.GetRootPath(), text) && Inside(d.GetPath(), text) && Inside(d.GetBaseName(), text) &&
          Inside(d.GetExtension(), text));
    Check(d.GetRootPath().empty() || d.GetRootPath().back() == ':');
    if (!d.GetPath().empty()) {
        // The separator depends on the root: a path after a root such as "C:" must begin and end
        // with a backslash, one without a root with a slash. A lone separator passes as both ends.
        char const sep = d.GetRootPath().empty() ? '/' : '\\';
        Check(d.GetPath().front() == sep && d.GetPath().back() == sep);
    }
    Check(d.GetExtension().empty() || d.GetExtension().front() == '.');
    switch (d.GetSuffixType()) {
    case CFileNameDescription::eNoSuffix:
        Check(d.GetSuffix().empty() && d.GetNextAutoNumber() == 0);
        break;
    case CFileNameDescription::eAutoNumberSuffix:
        Check(d.GetSuffix() == "1" && d.GetNextAutoNumber() == 1);
        break;
    case CFileNameDescription::eTimeStampSuffix:
        Check(d.GetSuffix().size() == 15 && d.GetNextAutoNumber() == 1);
        break;
    }
    Check(d.string() == d.GetRootPath() + d.GetPath() + d.GetFileName() + d.GetExtension());

    // The copy starts out already parsed, so anything SetWholeName adds to or keeps wrongly from
    // the earlier state shows up as a difference from d.
    CFileNameDescription again(d);
    again.SetWholeName(text);
    Check(again.GetRootPath() == d.GetRootPath() && again.GetPath() == d.GetPath() &&
          again.GetBaseName() == d.GetBaseName() && again.GetExtension() == d.GetExtension() &&
          again.GetSuffixType() == d.GetSuffixType());
    return 0;
}
