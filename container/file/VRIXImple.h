#pragma once
// Private state of the container file object (not a public header).
#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Vrix {

namespace vrix_detail {

// The object's texts are cut to 255 characters, as its log lines have always been.
inline std::string Format(char const *format, ...) __attribute__((format(printf, 1, 2)));
inline std::string Format(char const *format, ...)
{
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

} // namespace vrix_detail

class CVRIXImple
{
public:
    explicit CVRIXImple(std::string const &path) : m_fileName(path) {}
    explicit CVRIXImple(boost::shared_ptr<CVRIXFile> const &file) : m_file(file) {}
    CVRIXImple(std::string const &path, int /*cameraId*/, double /*frameRate*/, bool /*truncate*/)
        : m_fileName(path)
    {
    }

    typedef std::vector<std::pair<std::uint16_t, MetadataMap> > HeaderList;

    boost::shared_ptr<CVRIXFile> m_file;
    bool m_initialized = false;
    std::int32_t m_cameraID = 0;
    float m_frameRate = 0.0f;
    MetadataMap m_fileMetadata;
    std::vector<LensSampleHolder> m_slots;
    std::string m_fileName;
    std::map<std::uint16_t, CVRIX::LensStreamEntry> m_lensStreams;
    HeaderList m_metadataStreams;
    HeaderList m_userDataStreams;
    std::map<std::uint16_t, MetadataMap> m_audioStreams;
    std::uint16_t m_embeddedFilesStream = 255;
    std::uint16_t m_fileTOCStream = 255;
    std::map<local::GUID::CGUID, boost::shared_ptr<CVRIX::FileTOCEntry> > m_fileTOC;
    std::map<local::GUID::CGUID, std::pair<std::string, ManagedBufferPtrType> > m_fileCache;
    // The folder private to this object that extracted files go to (made on first use), and
    // the GUID folders made in it, in the order made.
    std::string m_tempRoot;
    int m_tempRootFd = -1;
    std::vector<std::string> m_tempFolders;
    std::map<local::GUID::CGUID, std::pair<std::string, bool> > m_tempFiles;
};

} // namespace Vrix
