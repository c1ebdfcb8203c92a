#pragma once
// Source names of the display engine: a scheme ("file", "logo", "qeltakv"), "://" and the rest.
// Each formatter rewrites its argument in place.
#include <string>

namespace local {

// "qeltakv://" + the rest (adapter, group address and port separated by ':').
void FormatBroadcastSource(std::string &name);
// "logo://"; the old text is discarded.
void FormatLogoSource(std::string &name);
// "file://" + the path, every '\' of the whole name turned into '/'.
void FormatFileSource(std::string &name);

}  // namespace local
