/*
 * Binds sequential chunk access to a file on disk: the path is completed to one absolute name, the
 * file is opened under it, and then the chunk is initialised.
 */
#include "container/format/VRIXFileBase.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace Vrix {

char const *const CVRIXFile::fileExtension = ".vrix";

namespace {

bool EndsWithExtension(std::string const &name)
{
    std::string const ext(CVRIXFile::fileExtension);
    // A name that is nothing but the extension does not count as carrying it.
    if (name.size() <= ext.size())
        return false;
    // For "a.vrix" the sizes are 6 and 5, so comparing starts at index 1, the dot.
    std::string::size_type from = name.size() - ext.size();
    for (std::string::size_type i = 0; i < ext.size(); ++i) {
        // tolower is undefined for negative char values, hence the casts.
        if (std::tolower(static_cast<unsigned char>(name[from + i])) !=
            std::tolower(static_cast<unsigned char>(ext[i])))
            return false;
    }
    return true;
}

} // namespace

std::string CVRIXFile::CompleteFileName(char const *path)
{
    std::string name(path ? path : "");
    if (!EndsWithExtension(name))
        name += fileExtension;
    std::filesystem::path p(name);
    if (!p.is_absolute()) {
        std::error_code ec;
        // The error_code form does not throw filesystem_error, so a failure here reaches callers
        // as VrixError.
        std::filesystem::path cwd = std::filesystem::current_path(ec);
        if (ec)
            throw VrixError(VrixError::eOpenFailed,
                            VrixFormat("Opening the Vrix file '%s' failed: %s", name.c_str(), ec.message().c_str()));
        p = cwd / p;
    }
    // Purely textual: "." and ".." are folded without resolving symbolic links, and the file need
    // not exist.
    return p.lexically_normal().string();
}

CVRIXFile::CVRIXFile(char const *const path, ReadWriteFlag mode, COpenFileEventsCallback *const callback)
    : CVRIXChunkSequential(mode), m_fileName(CompleteFileName(path))
{
    VrixFileIO &io = FileIO();
    try {
        io.InitFile(m_fileName.c_str(), mode);
        InitChunk(mode, callback);
    } catch (...) {
        // Reached when either call throws, so also after a failed InitFile.
        io.CloseFile();
        throw;
    }
}

CVRIXFile::~CVRIXFile() = default;

} // namespace Vrix
