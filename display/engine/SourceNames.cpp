/*
 * Turns plain names into scheme-prefixed source names; formatting a broadcast or file name twice
 * puts the scheme there twice.
 */
#include "display/engine/SourceNames.h"

#include <algorithm>

namespace local {

void FormatBroadcastSource(std::string &name) { name = std::string("qeltakv") + "://" + name; }

void FormatLogoSource(std::string &name) { name = std::string("logo") + "://"; }

void FormatFileSource(std::string &name)
{
    name = std::string("file") + "://" + name;
    std::replace(name.begin(), name.end(), '\\', '/');
}

}  // namespace local
