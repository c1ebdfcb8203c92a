#pragma once
// What the viewer makes of a name it is handed (command line, URL protocol, drop, recent file,
// dialog): source URLs pass unchanged, everything else becomes an absolute path; and how the
// view hands a document's source to the control.
#include <cstdint>
#include <string>

namespace quillon {

// The three source schemes, recognised ignoring case.
bool HasPrefixNoCase(std::string const &name, const char *prefix);
bool IsBroadcastUrl(std::string const &name);   // "qeltakv:"
bool IsFileUrl(std::string const &name);        // "qeltafile:"
bool IsLogoUrl(std::string const &name);        // "qeltaLogo:"
bool IsSourceUrl(std::string const &name);

// A name as the document manager opens it. Source URLs keep their text, but for the "//" that
// desktops put after "qeltakv:" and "qeltafile:", which is dropped. A file:// URI gives its
// path. Anything else loses a leading double quote and everything from its last double quote,
// and is made absolute against cwd (lexically: "." and ".." fold, links are not followed).
// Names are not cut at any length. Empty when nothing usable is left.
std::string CanonicalName(std::string const &name, std::string const &cwd);
std::string CurrentDirectory();

// How the view hands a source to the control.
struct SourceRoute
{
    enum Kind { eNone, eBroadcast, eFile, eOther };
    Kind kind = eNone;
    std::string target;   // the channel, the path, or the whole source
    std::int32_t frame = 0;   // a frame to seek to after the open (eFile; 0: none)
};
// A broadcast gives its channel (the text after the scheme). A "qeltafile:" source gives the
// path and, when a '#' at index 1 or later is followed by a decimal number only, that number
// as the frame (so "#12" alone and "a#b.vrix" stay paths). Any other non-empty source (a path,
// "qeltaLogo:") opens as it is and has its view state restored.
SourceRoute RouteSource(std::string const &source);

}  // namespace quillon
