/*
 * Accepts a typed name that exists, else tries it with the filter's extensions in turn, and
 * otherwise answers by whether the file must exist. The caller passes the existence test in, so
 * CompleteFileName itself touches no disk.
 */
#include "viewer/FileNameCompletion.h"

#include <sys/stat.h>

namespace quillon {

bool FileExists(std::string const &path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

FileNameDecision CompleteFileName(std::string const &typed, std::string const &filterPatterns, bool fileMustExist,
                                  std::function<bool(std::string const &)> const &exists, std::size_t maxLength)
{
    if (exists(typed))
        return {FileNameDecision::eAccept, typed};
    std::size_t slash = typed.rfind('/');
    std::size_t dot = typed.rfind('.');
    // A dot counts only after the last slash: /a.b/clip has no extension and is completed.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return {FileNameDecision::eKeepOpen, typed};
    std::size_t start = 0;
    while (start <= filterPatterns.size()) {
        std::size_t semi = filterPatterns.find(';', start);
        std::string pattern = filterPatterns.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
        // With clip typed, *.oxc tries clip.oxc, while *.* is passed over for its second star.
        if (pattern.size() > 1 && pattern.find('*', 1) == std::string::npos) {
            std::string candidate = typed + pattern.substr(1);
            if ((maxLength == 0 || candidate.size() < maxLength) && exists(candidate))
                return {FileNameDecision::eAccept, candidate};
        }
        if (semi == std::string::npos)
            break;
        start = semi + 1;
    }
    if (!fileMustExist)
        return {FileNameDecision::eAccept, typed};
    return {FileNameDecision::eReportMissing, typed};
}

}  // namespace quillon
