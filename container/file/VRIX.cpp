/*
 * Opens a recording, sorts its streams into a directory by the type named in each header, and
 * answers questions about that directory. The constructors lead to ConstructForReading, which
 * empties the lists, walks the active streams and passes each header to the matching Process
 * method. The query methods then search those lists under the object's lock, and the ones that
 * return collections return copies. A VrixError from opening the file or from a single stream is
 * turned into the stored error text and a log line, so callers check IsInitialized and IsValid
 * after construction.
 */
#include "container/file/VRIX.h"

#include "container/file/VRIXImple.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"
#include "core/NoTime.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace Vrix {

namespace {

// Texts of the object are cut to 255 characters, as its log lines have always been.
std::string Cut(std::string const &text) { return text.size() > 255 ? text.substr(0, 255) : text; }

std::string Format(char const *format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts at the buffer size and always terminates, so the result has at most 255
// characters.
std::string Format(char const *format, ...)
{
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    return buffer;
}

// Catches nothing: a VrixError from the lookup or the extraction goes on to the caller, which
// decides whether the entry was required.
std::string ReadString(MetadataMap const &map, char const *key)
{
    std::string value;
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// The value starts at zero rather than uninitialised; errors pass through as in ReadString.
template <class T> T ReadNumber(MetadataMap const &map, char const *key)
{
    T value{};
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// The text goes in as an argument, not as the format, because it may hold percent signs from names
// or types read from a file.
void Log(std::string const &text) { LogDebug(nullptr, "CVRIX", "%s\n", text.c_str()); }

// The metadata type of a header, or "" when it has none readable.
std::string MetadataType(MetadataMap const &header)
{
    try {
        return ReadString(header, "metadata type");
    } catch (VrixError const &) {
        return std::string();
    }
}

} // namespace

// Locks for the lifetime of the object, or does nothing when the owner was made without a mutex.
// The constructors hold this lock while the Process methods call IsValid, which takes it again, so
// the mutex must allow the same thread to lock it twice.
CVRIX::Lock::Lock(CVRIX const &owner) : m_owner(owner)
{
    if (m_owner.m_useMutex)
        m_owner.m_mutex.lock();
}

CVRIX::Lock::~Lock()
{
    if (m_owner.m_useMutex)
        m_owner.m_mutex.unlock();
}

// Holds one text: a later error replaces an earlier one, and the log keeps them both.
void CVRIX::SetError(std::string const &text)
{
    m_errMsg = Cut(text);
    Log(m_errMsg);
}

// Chooses the open mode by itself: modify when the file can be both read and written and no one is
// writing it, otherwise read-only. The null test comes first because the checks after it need a
// real path.
CVRIX::CVRIX(const char *path, COpenFileEventsCallback *const callback)
    : m_pImple(new CVRIXImple(path ? path : "")), m_useMutex(true)
{
    Lock lock(*this);
    // The test is on the path as given; the core may complete it to another name.
    // A file another program is writing is read beside it: it is not writable for us now.
    const bool modify = path && ::access(path, R_OK | W_OK) == 0 &&
                        !VrixFileIO::IsBeingWritten(CVRIXFile::CompleteFileName(path).c_str());
    ConstructForReading(path, modify, callback);
}

// Here the caller settles the mode and the locking, and no access check is made beforehand.
CVRIX::CVRIX(const char *path, bool modify, bool useMutex, COpenFileEventsCallback *const callback)
    : m_pImple(new CVRIXImple(path ? path : "")), m_useMutex(useMutex)
{
    Lock lock(*this);
    ConstructForReading(path, modify, callback);
}

// Shares a file that is already open. With a null pointer the directory is not built.
CVRIX::CVRIX(boost::shared_ptr<CVRIXFile> const &file, bool useMutex)
    : m_pImple(new CVRIXImple(file)), m_useMutex(useMutex)
{
    Lock lock(*this);
    if (m_pImple->m_file)
        ConstructForReading();
}

// The inner block ends the lock before the implementation object is destroyed. Releasing the file
// may throw a VrixError, which is caught here because an exception leaving a destructor would end
// the program.
CVRIX::~CVRIX()
{
    {
        Lock lock(*this);
        RemoveTemporaryFiles();
        try {
            m_pImple->m_file.reset();
        } catch (VrixError const &e) {
            Log(Cut(Format("Error while updating the file metadata sample: (%lu) %s",
                           static_cast<unsigned long>(e.m_code), e.m_message.c_str())));
        }
        m_pImple->m_fileTOC.clear();
    }
    m_pImple.reset();
}

bool CVRIX::IsInitialized() const { return m_pImple->m_initialized; }

bool CVRIX::IsValid() const
{
    Lock lock(*this);
    return m_pImple->m_file && m_pImple->m_file->IsValid();
}

std::string CVRIX::GetFileName() const { return m_pImple->m_fileName; }
int CVRIX::GetCameraID() const { return m_pImple->m_cameraID; }
float CVRIX::GetFrameRate() const { return m_pImple->m_frameRate; }
// Returns a reference to the member itself; a caller that needs the file beyond the life of this
// object must copy the pointer.
boost::shared_ptr<CVRIXFile> const &CVRIX::GetVrixFilePtr() const { return m_pImple->m_file; }

// A failed open does not throw a VrixError out of here: the text is stored, the object stays
// uninitialised and the directory is not built.
void CVRIX::ConstructForReading(const char *path, bool modify, COpenFileEventsCallback *const callback)
{
    try {
        m_pImple->m_file.reset(new CVRIXFile(path ? path : "", modify ? eModify : eReadOnly, callback));
    } catch (VrixError const &e) {
        SetError(Format("Error opening file for reading: VrixError occured: ErrorCode=%ul, Message='%s'\n",
                        static_cast<unsigned>(e.m_code), e.m_message.c_str()));
        m_pImple->m_initialized = false;
        return;
    }
    ConstructForReading();
}

void CVRIX::ConstructForReading()
{
    CVRIXImple &d = *m_pImple;
    // Everything from an earlier run is dropped first, so that running this again cannot list a
    // stream twice in the vectors. m_initialized stays false until the walk is over.
    d.m_audioStreams.clear();
    d.m_lensStreams.clear();
    d.m_metadataStreams.clear();
    d.m_userDataStreams.clear();
    d.m_embeddedFilesStream = kNoStream;
    d.m_fileTOCStream = kNoStream;
    d.m_fileTOC.clear();
    d.m_fileCache.clear();
    d.m_initialized = false;
    if (!d.m_file)
        return;

    CVRIXFile &file = *d.m_file;
    const std::vector<std::uint16_t> ids = file.GetActiveStreams();
    for (std::uint16_t id : ids) {
        // The try block is inside the loop, so one unreadable stream costs its own entry and the
        // rest are still listed. The object therefore ends up initialised even when SetError was
        // called for some stream.
        try {
            const MetadataMap header(file.GetStreamHeader(id));
            const std::string type = ReadString(header, "stream type");
            if (type == "video") {
                ProcessVideoStreamHeader(id, header);
            } else if (type == "metadata") {
                // The stream is listed before its type is looked at again, so the file metadata
                // stream can also be found by GetFileMetadataStreamID.
                ProcessMetadataStream(id, header);
                if (ReadString(header, "metadata type") == "File metadata")
                    ProcessFileMetaData(id);
            } else if (type == "userdata") {
                file.SetStreamCacheMode(id, true);
                ProcessUserDataStreamHeader(id, header);
            } else if (type == "audiodata") {
                ProcessAudioStreamHeader(id, header);
            } else if (type == "filedata") {
                // Both settings are made before the table of contents or the embedded files are
                // processed.
                file.SetStreamSequentialAccess(id, false);
                file.SetStreamCacheMode(id, false);
                const std::string kind = ReadString(header, "filedata type");
                if (kind == "file_toc")
                    ProcessFileTOC(id);
                else if (kind == "embedded_files")
                    ProcessEmbeddedFileStream(id);
                else
                    Log(Cut(Format("Warning: Unrecogonized file data stream type: Stream ID %lu, stream type = '%s'\n",
                                   static_cast<unsigned long>(id), kind.c_str())));
            } else {
                Log(Cut(Format("Warning: Unrecogonized stream type: Stream ID %lu, stream type = '%s'\n",
                               static_cast<unsigned long>(id), type.c_str())));
            }
        } catch (VrixError const &e) {
            SetError(Format("Error opening file for reading: VrixError occured: Failed initializing the file '%s' "
                            "for reading: %s",
                            file.GetFilename().c_str(), e.m_message.c_str()));
        }
    }
    // Priorities and exclusions count from the next seek on: queue the head of the reading again.
    const std::uint32_t head = file.PeekNextPacketTime();
    // kNoTime means there is no packet ahead, and then there is nothing to seek to.
    if (head != kNoTime)
        file.SeekToPresentationTime(head, false);
    d.m_initialized = true;
}

// The entry is stored at the very end, so a header in which a required value cannot be read leaves
// no half-filled lens behind. The codec header is optional: it is looked up with find and left
// empty when absent.
void CVRIX::ProcessVideoStreamHeader(unsigned short id, MetadataMap const &header)
{
    LensStreamEntry entry;
    entry.streamID = id;
    entry.colorPlanes = ReadNumber<int>(header, "nColorPlanes");
    entry.components = ReadNumber<int>(header, "nComponents");
    entry.codec = ReadNumber<unsigned long>(header, "codec");
    MetadataMap::const_iterator codecHeader = header.find("codec header");
    if (codecHeader != header.end())
        entry.codecHeader = codecHeader->second.GetMangedValueBufferPtr();
    entry.packaging = ReadNumber<unsigned short>(header, "packaging");
    entry.ccd = ReadNumber<int>(header, "CCD");
    m_pImple->m_lensStreams[id] = entry;
}

void CVRIX::ProcessMetadataStream(unsigned short id, MetadataMap const &header)
{
    // The strings must match the headers letter for letter, including the spelling "metdata",
    // which GetCompassDeclinationStreamID uses as well. Types not named here keep 128; calibration
    // gets 126 and the three others 127.
    const std::string type = ReadString(header, "metadata type");
    std::uint8_t priority = 128;
    if (type == "Calibration metadata")
        priority = 126;
    else if (type == "Horizon metadata" || type == "Color Balance metadata" || type == "Compass Declination metdata")
        priority = 127;
    m_pImple->m_file->SetStreamPriority(id, priority);
    m_pImple->m_metadataStreams.push_back(std::make_pair(static_cast<std::uint16_t>(id), header));
}

void CVRIX::ProcessUserDataStreamHeader(unsigned short id, MetadataMap const &header)
{
    // The value itself is not used. The read is there for its failure: if it throws, the stream is
    // not added to the list.
    ReadString(header, "userdata type");
    m_pImple->m_userDataStreams.push_back(std::make_pair(static_cast<std::uint16_t>(id), header));
}

void CVRIX::ProcessAudioStreamHeader(unsigned short id, MetadataMap const &header)
{
    if (IsValid())
        m_pImple->m_audioStreams[id] = header;
}

void CVRIX::ProcessFileMetaData(unsigned short id)
{
    if (!IsValid())
        return;
    CVRIXFile &file = *m_pImple->m_file;
    // Seeking to time 0 makes the next packet the stream's first one, wherever the file was
    // positioned before.
    file.SeekStreamToPresentationTime(id, 0);
    VrixPacketPtr packet = file.GetNextPacketForStream(id);
    if (!packet) {
        SetError(Format("Error opening file '%s' for reading: Could not find file header information",
                        m_pImple->m_fileName.c_str()));
        return;
    }
    const MetadataMap map(packet->GetPayload());
    // The camera id is set before the frame rate is read, so a failure on the second leaves the
    // first in place. The VrixError is then reported by the loop in ConstructForReading.
    m_pImple->m_cameraID = ReadNumber<int>(map, "nCameraID");
    m_pImple->m_frameRate = ReadNumber<float>(map, "framerate");
}


// ---- recognisers ------------------------------------------------------------------------------

bool CVRIX::IsVideoStreamHeader(ManagedBufferPtrType const &bytes, unsigned long *codec, int *ccd, int *colourPlanes,
                                int *components, unsigned short *packaging)
{
    // Parsing happens outside the try block, so an error raised while building the map reaches the
    // caller.
    const MetadataMap header(bytes);
    // Declared outside the try block so that the answer survives a failure further down. If the
    // type is "video" but the read of "CCD" throws, the result is still true, codec is set, and
    // ccd and the outputs after it keep the caller's values.
    bool video = false;
    try {
        video = ReadString(header, "stream type") == "video";
        if (!video)
            return false;
        // Each output is optional: a null pointer skips both the read and any error it could
        // raise.
        if (codec)
            *codec = ReadNumber<unsigned long>(header, "codec");
        if (ccd)
            *ccd = ReadNumber<int>(header, "CCD");
        if (colourPlanes)
            *colourPlanes = ReadNumber<int>(header, "nColorPlanes");
        if (components)
            *components = ReadNumber<int>(header, "nComponents");
        if (packaging)
            *packaging = ReadNumber<unsigned short>(header, "packaging");
    } catch (VrixError const &e) {
        LogDebug(nullptr, "CVRIX", "Error reading stream header in method isVideoStreamHeader: %s\n",
                 e.m_message.c_str());
    }
    return video;
}

bool CVRIX::IsMMFRStreamHeader(ManagedBufferPtrType const &bytes)
{
    // As above, the map is built outside the try block; a failed read of the type counts as a
    // plain no.
    const MetadataMap header(bytes);
    try {
        return ReadString(header, "stream type") == "filedata";
    } catch (VrixError const &e) {
        LogDebug(nullptr, "CVRIX", "Error reading stream header in method isMMFRStreamHeader: %s\n",
                 e.m_message.c_str());
        return false;
    }
}

// ---- directory queries ------------------------------------------------------------------------

std::vector<unsigned short> CVRIX::GetActiveStreams()
{
    Lock lock(*this);
    // After a failed open there is no file, and the list is empty.
    if (!m_pImple->m_file)
        return std::vector<unsigned short>();
    const std::vector<std::uint16_t> ids = m_pImple->m_file->GetActiveStreams();
    return std::vector<unsigned short>(ids.begin(), ids.end());
}

unsigned short CVRIX::GetNumberOfLenses() const
{
    Lock lock(*this);
    return static_cast<unsigned short>(m_pImple->m_lensStreams.size());
}

unsigned short CVRIX::GetCCDStreamID(int ccd) const
{
    Lock lock(*this);
    // The first lens with this CCD answers; kNoStream means there is none.
    for (auto const &e : m_pImple->m_lensStreams)
        if (e.second.ccd == ccd)
            return e.first;
    return kNoStream;
}

int CVRIX::GetCCDColorPlanes(int ccd) const
{
    Lock lock(*this);
    // 0 stands for an unknown CCD here and in GetCCDComponents.
    for (auto const &e : m_pImple->m_lensStreams)
        if (e.second.ccd == ccd)
            return e.second.colorPlanes;
    return 0;
}

int CVRIX::GetCCDComponents(int ccd) const
{
    Lock lock(*this);
    for (auto const &e : m_pImple->m_lensStreams)
        if (e.second.ccd == ccd)
            return e.second.components;
    return 0;
}

// Returns the first listed stream of the type, in the order the file reported its streams. Headers
// without a readable type are skipped, so that one bad header does not hide the streams after it.
unsigned short CVRIX::GetStreamID(std::string const &metadataType) const
{
    Lock lock(*this);
    for (auto const &e : m_pImple->m_metadataStreams) {
        MetadataMap::const_iterator it = e.second.find("metadata type");
        if (it == e.second.end())
            continue;
        std::string type;
        try {
            it->second.ExtractValue(type);
        } catch (VrixError const &) {
            continue;
        }
        if (type == metadataType)
            return e.first;
    }
    return kNoStream;
}

// The named lookups below differ in the type string alone; locking and the kNoStream answer come
// from GetStreamID.
unsigned short CVRIX::GetFileMetadataStreamID() const { return GetStreamID("File metadata"); }
unsigned short CVRIX::GetHorizonStreamID() const { return GetStreamID("Horizon metadata"); }
unsigned short CVRIX::GetGPSStreamID() const { return GetStreamID("GPS metadata"); }
unsigned short CVRIX::GetAttitudeStreamID() const { return GetStreamID("Attitude metadata"); }
unsigned short CVRIX::GetCaptureTimeStreamID() const { return GetStreamID("Capture time metadata"); }
unsigned short CVRIX::GetCalibrationStreamID() const { return GetStreamID("Calibration metadata"); }
unsigned short CVRIX::GetCompassDeclinationStreamID() const { return GetStreamID("Compass Declination metdata"); }
unsigned short CVRIX::GetViewportPathStreamID() const { return GetStreamID("ViewportPath metadata"); }

unsigned short CVRIX::GetColorBalanceStreamID(int ccd) const
{
    Lock lock(*this);
    // The CCD is read after the type has matched, so headers of other types are not asked for one.
    // With several lenses there may be one such stream for each, which is why the type alone does
    // not decide.
    for (auto const &e : m_pImple->m_metadataStreams)
        if (MetadataType(e.second) == "Color Balance metadata" && ReadNumber<int>(e.second, "CCD") == ccd)
            return e.first;
    return kNoStream;
}

// Each of these searches the directory anew, so a caller that also needs the id should fetch it
// once and compare it with kNoStream.
bool CVRIX::HasHorizonStream() const { return GetHorizonStreamID() != kNoStream; }
bool CVRIX::HasGPSStream() const { return GetGPSStreamID() != kNoStream; }
bool CVRIX::HasAttitudeStream() const { return GetAttitudeStreamID() != kNoStream; }
bool CVRIX::HasCaptureTimeStream() const { return GetCaptureTimeStreamID() != kNoStream; }
bool CVRIX::HasCalibrationStream() const { return GetCalibrationStreamID() != kNoStream; }
bool CVRIX::HasCompassDeclinationStream() const { return GetCompassDeclinationStreamID() != kNoStream; }
bool CVRIX::HasViewportPathStream() const { return GetViewportPathStreamID() != kNoStream; }
bool CVRIX::HasColorBalanceStream(int ccd) const { return GetColorBalanceStreamID(ccd) != kNoStream; }
bool CVRIX::HasAudioStream(std::string const &name) const { return GetAudioStreamID(name) != kNoStream; }

// Returns every match where GetStreamID stops at the first, because a file may hold several such
// streams.
std::vector<unsigned short> CVRIX::GetInteractivityStreams() const
{
    Lock lock(*this);
    std::vector<unsigned short> ids;
    for (auto const &e : m_pImple->m_metadataStreams)
        if (MetadataType(e.second) == "Interactivity metadata")
            ids.push_back(e.first);
    return ids;
}

unsigned short CVRIX::GetAudioStreamID(std::string const &name) const
{
    Lock lock(*this);
    // Names are compared exactly, including case.
    for (auto const &e : m_pImple->m_audioStreams)
        if (ReadString(e.second, "audiostream name") == name)
            return e.first;
    return kNoStream;
}

// Gives a text for display, from the most specific source down. A lens with CCD 2 gives "Video
// Lens 2" and a metadata stream gives its metadata type, or an empty string if that is unreadable.
// Streams found in none of the three lists fall back to the "stream type" in the file's own
// header, so a user data stream gives "userdata".
std::string CVRIX::GetStreamType(unsigned short id) const
{
    if (id == kNoStream)
        return std::string();
    Lock lock(*this);
    CVRIXImple const &d = *m_pImple;
    auto lens = d.m_lensStreams.find(id);
    if (lens != d.m_lensStreams.end())
        return "Video Lens " + std::to_string(lens->second.ccd);
    for (auto const &e : d.m_metadataStreams)
        if (e.first == id)
            return MetadataType(e.second);
    if (d.m_audioStreams.count(id))
        return "audiodata";
    // Without a file there is no header to fall back on.
    if (!d.m_file)
        return "UNKNOWN";
    try {
        return ReadString(MetadataMap(d.m_file->GetStreamHeader(id)), "stream type");
    } catch (VrixError const &) {
        return "UNKNOWN";
    }
}

// Copied while the lock is held, so the caller can go through the result without it; the stream id
// is in each entry.
std::vector<CVRIX::LensStreamEntry> CVRIX::GetLensStreams() const
{
    Lock lock(*this);
    std::vector<LensStreamEntry> out;
    for (auto const &e : m_pImple->m_lensStreams)
        out.push_back(e.second);
    return out;
}

std::vector<std::pair<unsigned short, MetadataMap> > CVRIX::GetMetadataStreams() const
{
    Lock lock(*this);
    // The pairs are rebuilt one by one because the stored list has its own element type.
    return std::vector<std::pair<unsigned short, MetadataMap> >(m_pImple->m_metadataStreams.begin(),
                                                                m_pImple->m_metadataStreams.end());
}

std::vector<std::pair<unsigned short, MetadataMap> > CVRIX::GetUserDataStreams() const
{
    Lock lock(*this);
    return std::vector<std::pair<unsigned short, MetadataMap> >(m_pImple->m_userDataStreams.begin(),
                                                                m_pImple->m_userDataStreams.end());
}

std::vector<std::pair<unsigned short, MetadataMap> > CVRIX::GetAudioStreams() const
{
    Lock lock(*this);
    // Audio streams are stored by id, so here the map entries become a list of pairs with the
    // header of each stream.
    return std::vector<std::pair<unsigned short, MetadataMap> >(m_pImple->m_audioStreams.begin(),
                                                                m_pImple->m_audioStreams.end());
}

} // namespace Vrix
