/*
 * Produces an output file by writing to a hidden sibling and renaming it over the final name.
 * WriteNewFile drives the sequence: check for an existing file, open the temporary one, run the
 * caller's writer, then commit. Every return before a successful commit leaves the removal to the
 * PendingOutput destructor, so the error paths need no cleanup of their own.
 */
#include "tools/PendingOutput.h"

#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/DebugOutput.h"
#include "tools/Cancel.h"
#include "tools/VrixMessages.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vrixtool {

PendingOutput::PendingOutput(std::string const &finalPath, bool container)
    : m_final(container ? Vrix::CVRIXFile::CompleteFileName(finalPath.c_str()) : finalPath), m_container(container)
{
}

PendingOutput::~PendingOutput()
{
    if (!m_temp.empty() && !m_committed)
        ::unlink(m_temp.c_str());
}

bool PendingOutput::Exists() const
{
    struct stat st;
    // lstat does not follow links, so even a dangling symbolic link counts as existing.
    return ::lstat(m_final.c_str(), &st) == 0;
}

// The temporary file shares the final folder because rename cannot cross file systems:
// "out/a.vrix" is written as "out/.a.vrix.XXXXXX.vrix", with the X's replaced. The umask can be
// read only by setting it, hence the two calls; a mask of 022 gives mode 0644.
bool PendingOutput::Open()
{
    std::string::size_type const slash = m_final.rfind('/');
    std::string const folder = slash == std::string::npos ? "" : m_final.substr(0, slash + 1);
    std::string const base = slash == std::string::npos ? m_final : m_final.substr(slash + 1);
    // Hidden, and still ending in ".vrix" so that the container takes the name as it is.
    std::string pattern = folder + "." + base + ".XXXXXX" + (m_container ? ".vrix" : "");
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // 5 is the length of ".vrix", the part after the X's that mkstemps must leave alone.
    int const fd = ::mkstemps(name.data(), m_container ? 5 : 0);
    if (fd < 0)
        return false;
    // mkstemps makes the file for its owner alone; the output gets what a new file would.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    m_temp = name.data();
    return true;
}

bool PendingOutput::Commit()
{
    // rename replaces an existing file in one step, so a reader sees either the old file or the
    // whole new one.
    if (m_temp.empty() || ::rename(m_temp.c_str(), m_final.c_str()) != 0)
        return false;
    m_committed = true;
    return true;
}

// Writes a new file through write(tempPath), then puts it in place; a failure or a cancel leaves
// whatever stood at the name untouched.
int WriteNewFile(ParsedArgs const &a, std::string const &name, std::function<bool(std::string const &)> const &write,
                 bool container)
{
    PendingOutput out(name, container);
    if (out.Exists() && !a.Has("force"))
        return Refuse(a, "%s exists; --force (-y) replaces it", out.FinalPath().c_str());
    if (!out.Open()) {
        std::fprintf(stderr, "vrix %s: cannot write in the folder of %s: %s\n", a.command->name,
                     out.FinalPath().c_str(), std::strerror(errno));
        return kExitFailed;
    }
    // Its constructor clears the flag, so a signal recorded by an earlier command does not cancel
    // this one.
    CancelGuard guard;
    bool ok;
    // Other exception types pass through to the caller; the temporary file is still removed as the
    // stack unwinds.
    try {
        ok = write(out.TempPath());
    } catch (Vrix::VrixError const &e) {
        displayDebugString("vrix %s: VrixError %d: %s\n", a.command->name, static_cast<int>(e.m_code),
                           e.m_message.c_str());
        std::fprintf(stderr, "\nvrix %s: %s %s (error %d); %s\n", a.command->name, out.FinalPath().c_str(),
                     VrixErrorWords(static_cast<int>(e.m_code)).c_str(), static_cast<int>(e.m_code),
                     out.Exists() ? "the file there is left as it was" : "nothing was written");
        return kExitFailed;
    }
    // Exists() looks at the final name, not the temporary one, so before the commit it tells
    // whether an older file is there.
    char const *left = out.Exists() ? "the file there is left as it was" : "nothing was written";
    // Tested before ok, because a writer stopped by a signal may also answer false; SIGINT then
    // gives 130 rather than 1. A cancel also discards a file whose writer had finished.
    if (Cancelled()) {
        std::fprintf(stderr, "vrix %s: cancelled; %s: %s\n", a.command->name, out.FinalPath().c_str(), left);
        return CancelExitStatus();
    }
    if (!ok) {
        std::fprintf(stderr, "vrix %s: failed, not everything could be written (the debug log tells why); %s: %s\n",
                     a.command->name, out.FinalPath().c_str(), left);
        return kExitFailed;
    }
    if (!out.Commit()) {
        std::fprintf(stderr, "vrix %s: cannot put %s in place: %s\n", a.command->name, out.FinalPath().c_str(),
                     std::strerror(errno));
        return kExitFailed;
    }
    return 0;
}

}  // namespace vrixtool
