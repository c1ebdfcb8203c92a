#pragma once
// The open dialog's completion of a typed name without an extension from the selected filter's
// patterns ("*.oxc;*.pan;*.vrix"), and its answer to the typed name.
#include <functional>
#include <string>

namespace quillon {

struct FileNameDecision
{
    enum Action {
        eAccept,        // close the dialog with name
        eKeepOpen,      // stay open, no message
        eReportMissing  // stay open and let the dialog report the missing file
    };
    Action action;
    std::string name;
};

// exists: whether a file of that path exists. maxLength: the name buffer's size (0: no limit).
FileNameDecision CompleteFileName(std::string const &typed, std::string const &filterPatterns, bool fileMustExist,
                                  std::function<bool(std::string const &)> const &exists, std::size_t maxLength = 0);
bool FileExists(std::string const &path);

}  // namespace quillon
