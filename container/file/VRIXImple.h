#pragma once
// Private state of the container file object (not a public header).
#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Vrix {

class CVRIXImple
{
public:
    explicit CVRIXImple(std::string const &path) : m_fileName(path) {}
    explicit CVRIXImple(boost::shared_ptr<CVRIXFile> const &file) : m_file(file) {}

    typedef std::vector<std::pair<std::uint16_t, MetadataMap> > HeaderList;

    boost::shared_ptr<CVRIXFile> m_file;
    bool m_initialized = false;
    std::int32_t m_cameraID = 0;
    float m_frameRate = 0.0f;
    MetadataMap m_fileMetadata;
    std::string m_fileName;
    std::map<std::uint16_t, CVRIX::LensStreamEntry> m_lensStreams;
    HeaderList m_metadataStreams;
    HeaderList m_userDataStreams;
    std::map<std::uint16_t, MetadataMap> m_audioStreams;
    std::uint16_t m_embeddedFilesStream = 255;
    std::uint16_t m_fileTOCStream = 255;
};

} // namespace Vrix
