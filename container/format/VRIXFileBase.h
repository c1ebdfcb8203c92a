#pragma once
// A container file on disk: the sequential chunk access bound to a completed path.
#include "container/format/VRIXChunkSequential.h"

#include <string>

class COXCFile;

namespace Vrix {

class CVRIXFile : public CVRIXChunkSequential
{
public:
    // Compared without regard to case.
    static char const *const fileExtension;

    // Adds the extension when missing, completes a relative path with the current folder and
    // opens the file; throws VrixError (the file is closed again) when it cannot be used.
    CVRIXFile(char const *const path, ReadWriteFlag mode, COpenFileEventsCallback *const callback);
    ~CVRIXFile() override;
    CVRIXFile(CVRIXFile const &) = delete;
    CVRIXFile &operator=(CVRIXFile const &) = delete;

    std::string const &GetFilename() const { return m_fileName; }

    // The name a path is opened under: extension added, absolute and lexically normalised.
    static std::string CompleteFileName(char const *path);

private:
    std::string m_fileName;
};

} // namespace Vrix

// Conversion of the older capture files; there is nothing left to convert.
class CFileConverter
{
public:
    static void Convert(COXCFile *, Vrix::CVRIXFile *) {}
};
