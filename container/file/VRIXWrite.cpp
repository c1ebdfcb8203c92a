// The writing half of the container file object: creating a recording and its streams,
// assembling lens frames, typed metadata, figures, undo and commit.
#include "container/file/VRIX.h"

#include "container/file/VRIXImple.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"

#include <cstring>

namespace Vrix {

using vrix_detail::Format;

namespace {

// The text is passed as an argument and not as the format, so percent signs in paths or error
// messages print as they are. Callers supply the line break themselves.
void Log(std::string const &text) { LogDebug(nullptr, "CVRIX", "%s", text.c_str()); }

// Builds the common part of a metadata stream header. The type text is what the reading side
// compares in Kind, so it must match a row of the table there, or the stream's packets arrive as
// unrecognized metadata.
MetadataMap MetadataHeader(char const *type)
{
    MetadataMap header;
    header["stream type"] = KLVValue("metadata");
    header["metadata type"] = KLVValue(type);
    header["version"] = KLVValue("0");
    return header;
}

// For streams whose id was chosen beforehand with GetNextStreamID. The packed buffer lives until
// the end of this function, so the raw pointer stays good throughout AddStream.
void AddStreamWithHeader(CVRIXFile &file, std::uint16_t id, MetadataMap const &header)
{
    const ManagedBufferPtrType packed = header.PackIntoBuffer();
    file.AddStream(id, packed.get(), packed.size());
}

} // namespace

// ---- construction -----------------------------------------------------------------------------

CVRIX::CVRIX(const char *path, int cameraId, double frameRate, bool truncate, bool useMutex)
    : m_pImple(new CVRIXImple(path ? path : "", cameraId, frameRate, truncate)), m_useMutex(useMutex)
{
    Lock lock(*this);
    ConstructForWriting(path, cameraId, frameRate, truncate);
}

// Creates the file, its metadata stream and a first metadata packet at time 0. m_initialized
// becomes true only after all of that went through; on the failure paths m_file is reset, so the
// methods that test it find no file to write to.
void CVRIX::ConstructForWriting(const char *path, int cameraId, double frameRate, bool truncate)
{
    CVRIXImple &d = *m_pImple;
    d.m_cameraID = cameraId;
    d.m_frameRate = static_cast<float>(frameRate);
    d.m_initialized = false;
    const std::string name = path ? path : "";
    try {
        // Without truncate the file is opened with eCreateNew, with it eCreateOrTruncate.
        d.m_file.reset(new CVRIXFile(name.c_str(), truncate ? eCreateOrTruncate : eCreateNew, nullptr));
        // The metadata stream has to exist before WriteFileMetaData below, which looks its id up
        // and does not create it.
        if (!d.m_file->IsValid() || InitFileMetaDataStream() == kNoStream) {
            m_errMsg = "VrixError occured: Failed opening the file";
            Log(Format("VrixError occured: Failed opening the '%s' file\n", name.c_str()));
            d.m_file.reset();
            return;
        }
        // The values go straight into m_fileMetadata, so the call below can pass an empty map: it
        // merges nothing and writes the stored entries. Later calls build on the same map, which
        // keeps camera id and frame rate in each further packet.
        d.m_fileMetadata["version"] = KLVValue("2");
        d.m_fileMetadata["nCameraID"] = KLVValue(static_cast<int>(d.m_cameraID));
        d.m_fileMetadata["framerate"] = KLVValue(d.m_frameRate);
        WriteFileMetaData(0, MetadataMap());
    } catch (VrixError const &e) {
        SetError(Format("VrixError occured: ErrorCode=%ul, Message='%s'\n", static_cast<unsigned>(e.m_code),
                        e.m_message.c_str()));
        // A half-made recording takes no writes.
        d.m_file.reset();
        return;
    }
    d.m_initialized = true;
}

// ---- streams ----------------------------------------------------------------------------------

unsigned short CVRIX::GetNextStreamID()
{
    if (!m_pImple->m_file)
        return kNoStream;
    // Starting at -1 keeps a file with no streams apart from one whose highest id is 0.
    int largest = -1;
    for (std::uint16_t id : m_pImple->m_file->GetActiveStreams())
        if (id <= 253 && id > largest)
            largest = id;
    if (largest < 0)
        return 0;
    return largest >= 253 ? kNoStream : static_cast<unsigned short>(largest + 1);
}

ManagedBufferPtrType CVRIX::MakeVideoStreamHeader(unsigned long codec, int ccd, int colourPlanes, int components,
                                                  unsigned short packaging, unsigned char *codecHeader,
                                                  unsigned int codecHeaderLength)
{
    MetadataMap header;
    header["stream type"] = KLVValue("video");
    header["codec"] = KLVValue(codec, true);
    // The reading side accepts packaging 0 and ignores lens streams with another value.
    header["packaging"] = KLVValue(packaging);
    header["CCD"] = KLVValue(ccd);
    header["nColorPlanes"] = KLVValue(colourPlanes);
    header["nComponents"] = KLVValue(components);
    // The entry is left out altogether when there are no codec bytes, so no empty value is stored.
    if (codecHeader && codecHeaderLength)
        header["codec header"] = KLVValue(codecHeaderLength, codecHeader, KLVValue::eOpaque);
    return header.PackIntoBuffer();
}

unsigned short CVRIX::InitVideoStream(unsigned long codec, unsigned short ccd, int colourPlanes, int components)
{
    if (!IsValid())
        return kNoStream;
    const unsigned short id = GetNextStreamID();
    const ManagedBufferPtrType header = MakeVideoStreamHeader(codec, ccd, colourPlanes, components, 0, nullptr, 0);
    m_pImple->m_file->AddStream(id, header.get(), header.size());
    // The table entry repeats what the stream header says, because DataFactory and DecodePacket
    // take codec, CCD and packaging from the table. Without it, frames written in this session
    // could not be read back until the headers are processed again.
    LensStreamEntry entry;
    entry.streamID = id;
    entry.ccd = ccd;
    entry.packaging = 0;
    entry.codec = codec;
    entry.components = components;
    entry.colorPlanes = colourPlanes;
    m_pImple->m_lensStreams[id] = entry;
    return id;
}

unsigned short CVRIX::CreateVideoStream(unsigned long codec, unsigned short ccd, int colourPlanes, int components)
{
    Lock lock(*this);
    const unsigned short id = InitVideoStream(codec, ccd, colourPlanes, components);
    // WriteJPEG uses the CCD as index into the slots and drops planes beyond their number, so the
    // slots must grow with the lenses. Resizing keeps the frames that other lenses have under
    // assembly.
    m_pImple->m_slots.resize(GetNumberOfLenses());
    return id;
}

// Here the file picks the id, unlike in the video, audio and user data paths, which ask
// GetNextStreamID. kNoStream is passed on to the caller.
unsigned short CVRIX::AddMetadataStream(MetadataMap header)
{
    if (!IsValid())
        return kNoStream;
    const ManagedBufferPtrType packed = header.PackIntoBuffer();
    const std::uint16_t id = m_pImple->m_file->AddStream(packed.get(), packed.size());
    if (id == kNoStream)
        return kNoStream;
    // The header is registered as parsed back from the packed bytes, so the tables hold what a
    // reader of the file would see. Registration is also what lets the Get...StreamID lookups find
    // the new stream.
    ProcessMetadataStream(id, MetadataMap(packed));
    return id;
}

unsigned short CVRIX::InitFileMetaDataStream() { return AddMetadataStream(MetadataHeader("File metadata")); }
unsigned short CVRIX::InitGPSMetaDataStream() { return AddMetadataStream(MetadataHeader("GPS metadata")); }
unsigned short CVRIX::InitHorizonMetaDataStream() { return AddMetadataStream(MetadataHeader("Horizon metadata")); }
unsigned short CVRIX::InitAttitudeMetaDataStream() { return AddMetadataStream(MetadataHeader("Attitude metadata")); }
unsigned short CVRIX::InitCaptureTimeMetaDataStream()
{
    return AddMetadataStream(MetadataHeader("Capture time metadata"));
}
unsigned short CVRIX::InitCalibrationMetaDataStream()
{
    return AddMetadataStream(MetadataHeader("Calibration metadata"));
}
unsigned short CVRIX::InitCompassDeclinationMetaDataStream()
{
    // The spelling "metdata" is part of the file format and matches the table in Kind; changing it
    // would hide the stream from that comparison.
    return AddMetadataStream(MetadataHeader("Compass Declination metdata"));
}
unsigned short CVRIX::InitViewportPathMetaDataStream()
{
    return AddMetadataStream(MetadataHeader("ViewportPath metadata"));
}
unsigned short CVRIX::InitColorBalanceMetaDataStream(int ccd)
{
    MetadataMap header = MetadataHeader("Color Balance metadata");
    // The CCD is kept in the stream header, from where DataFactory hands it to each color balance
    // holder, so two CCDs need two streams.
    header["CCD"] = KLVValue(ccd);
    return AddMetadataStream(header);
}
unsigned short CVRIX::InitInteractivityMetaDataStream()
{
    return AddMetadataStream(MetadataHeader("Interactivity metadata"));
}

// Returns the existing stream if there is one, so repeated calls do not add a second. This and the
// next three methods work alike; the lock covers both lookup and creation, so that two threads
// cannot both find nothing and create one each.
unsigned short CVRIX::CreateGPSStream()
{
    Lock lock(*this);
    const unsigned short id = GetGPSStreamID();
    return id != kNoStream ? id : InitGPSMetaDataStream();
}

unsigned short CVRIX::CreateHorizonStream()
{
    Lock lock(*this);
    const unsigned short id = GetHorizonStreamID();
    return id != kNoStream ? id : InitHorizonMetaDataStream();
}

unsigned short CVRIX::CreateAttitudeStream()
{
    Lock lock(*this);
    const unsigned short id = GetAttitudeStreamID();
    return id != kNoStream ? id : InitAttitudeMetaDataStream();
}

unsigned short CVRIX::CreateCaptureTimeStream()
{
    Lock lock(*this);
    const unsigned short id = GetCaptureTimeStreamID();
    return id != kNoStream ? id : InitCaptureTimeMetaDataStream();
}

unsigned short CVRIX::CreateMetaDataStream(std::string metadataType)
{
    Lock lock(*this);
    // These types have their own methods for making a stream, and a second stream of the same type
    // would make the lookup by type ambiguous, so they are refused.
    static char const *const reserved[] = {"File metadata", "GPS metadata", "Attitude metadata", "Horizon metadata",
                                           "Capture time metadata"};
    for (char const *name : reserved)
        if (metadataType == name)
            return kNoStream;
    // There is no search for an existing stream: calling twice with one type adds two streams. A
    // type missing from the table in Kind reaches readers through the UnrecogonizedMetadata
    // callback.
    MetadataMap header;
    header["stream type"] = KLVValue("metadata");
    header["metadata type"] = KLVValue(metadataType);
    return AddMetadataStream(header);
}

// Takes no lock itself; both WriteAudioSample methods call it while holding one, which keeps the
// id from GetNextStreamID free until the stream is added.
unsigned short CVRIX::InitAudioStream(std::string name)
{
    if (!IsValid())
        return kNoStream;
    const unsigned short id = GetNextStreamID();
    if (id == kNoStream)
        return kNoStream;
    MetadataMap header;
    header["stream type"] = KLVValue("audiodata");
    header["audiostream name"] = KLVValue(name);
    header["version"] = KLVValue("0");
    // The format is fixed at 8000 mono samples of 8 bits per second, so one second of sound takes
    // 8000 bytes. WriteAudioSample gives the same numbers to its AudioDataHolder, and the two
    // places must change together.
    header["audio format"] = KLVValue("PCM");
    header["sample rate"] = KLVValue(8000);
    header["sample size"] = KLVValue(8);
    header["audio channels"] = KLVValue(1);
    AddStreamWithHeader(*m_pImple->m_file, id, header);
    // Registers the stream by name, so that the next WriteAudioSample finds it and does not make
    // another.
    ProcessAudioStreamHeader(id, header);
    return id;
}

unsigned short CVRIX::CreateUserDataStream(std::string userdataType)
{
    if (!IsValid())
        return kNoStream;
    // Held from choosing the id until the stream is added, since another thread could otherwise be
    // given the same id.
    Lock lock(*this);
    MetadataMap header;
    header["stream type"] = KLVValue("userdata");
    header["userdata type"] = KLVValue(userdataType);
    const unsigned short id = GetNextStreamID();
    AddStreamWithHeader(*m_pImple->m_file, id, header);
    return id;
}

// Makes the two streams that embedded files need, the table of contents and the contents, and
// keeps those that already exist. After a true result both ids are set.
bool CVRIX::CreateFileStreams()
{
    CVRIXImple &d = *m_pImple;
    if (!IsValid())
        return false;
    // Ties together the member that receives the id, the type text for the header and the log
    // text; toc only selects the wording of the error message.
    struct Kind
    {
        std::uint16_t *id;
        char const *type;
        char const *noId;
        bool toc;
    };
    const Kind kinds[] = {
        {&d.m_fileTOCStream, "file_toc", "CVRIX::CreateFileStreams(): ERROR: Unable to create new stream to hold FileTOC\n", true},
        {&d.m_embeddedFilesStream, "embedded_files",
         "CVRIX::CreateFileStreams(): ERROR: Unable to create new stream to hold embedded files\n", false},
    };
    for (Kind const &k : kinds) {
        // An id is stored once its stream is complete. If the second stream fails, the first stays
        // registered, and a later call skips it here and tries just the missing one.
        if (*k.id != kNoStream)
            continue;
        const unsigned short id = GetNextStreamID();
        if (id == kNoStream) {
            Log(k.noId);
            return false;
        }
        MetadataMap header;
        header["stream type"] = KLVValue("filedata");
        header["filedata type"] = KLVValue(k.type);
        header["version"] = KLVValue("0");
        try {
            AddStreamWithHeader(*d.m_file, id, header);
            // As at open: files are read by time, never in the merged reading.
            d.m_file->SetStreamSequentialAccess(id, false);
            d.m_file->SetStreamCacheMode(id, false);
        } catch (VrixError const &e) {
            const unsigned long code = static_cast<unsigned long>(e.m_code);
            if (k.toc)
                Log(Format("CVRIX::CreateFileStreams(): ERROR: Error while creating FileTOC stream: (%lu) %s\n", code,
                           e.m_message.c_str()));
            else
                Log(Format("CVRIX::CreateFileStreams(): ERROR: Error while creating embedded file stream: (%lu) %s\n",
                           code, e.m_message.c_str()));
            return false;
        }
        *k.id = id;
    }
    return true;
}

// ---- low-level writers ------------------------------------------------------------------------

void CVRIX::AppendUserdataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                     unsigned char flags, const unsigned char *bytes, unsigned long length)
{
    // The other packet writers for single buffers end here, where times, durations and lengths are
    // cut to the 32 bits the file stores.
    if (!IsValid())
        return;
    m_pImple->m_file->AppendPacket(stream, static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(duration),
                                   flags, bytes, static_cast<std::uint32_t>(length));
}

void CVRIX::AppendBufferToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                   unsigned char flags, ManagedBufferPtrType const &bytes)
{
    AppendUserdataToVRIXFile(stream, time, duration, flags, bytes.get(), bytes.size());
}

void CVRIX::AppendMetadataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                     unsigned char flags, MetadataMap &map)
{
    if (!IsValid())
        return;
    // The map is packed at this moment, so later changes to it do not affect the packet.
    AppendBufferToVRIXFile(stream, time, duration, flags, map.PackIntoBuffer());
}

// Writes the holder's bytes as one packet. With replace set, the sample at the same time is
// deleted first, so two horizons written at 1000 leave the second one; without it the packet is
// simply added.
void CVRIX::WriteDataToVRIXFile(unsigned short stream, unsigned long time, unsigned long duration,
                                unsigned char flags, VrixDataHolder const &holder, bool replace)
{
    if (!IsValid())
        return;
    if (replace)
        m_pImple->m_file->DeleteSample(stream, static_cast<std::uint32_t>(time));
    AppendBufferToVRIXFile(stream, time, duration, flags, holder.GetBuffer());
}

void CVRIX::AppendSampleToVRIXFile(unsigned short ccd, LensSampleHolder const &frame, unsigned char flags)
{
    if (!IsValid())
        return;
    // The planes are passed as a list of pieces and are not joined into one buffer first. The
    // pointers are raw, so the frame must not be cleared until AppendPacket has returned.
    std::vector<unsigned char const *> pieces;
    std::vector<std::uint32_t> sizes;
    frame.GetBufferList(pieces, sizes);
    m_pImple->m_file->AppendPacket(GetCCDStreamID(ccd), frame.m_presentationTime, 0, flags, pieces, sizes);
}

// ---- lens frames ------------------------------------------------------------------------------

bool CVRIX::WriteJPEG(unsigned long time, int ccd, int /*ignored*/, local::tagColorPlaneIdType plane,
                      ManagedBufferPtrType &jpeg)
{
    Lock lock(*this);
    if (!IsValid())
        return false;
    std::vector<LensSampleHolder> &slots = m_pImple->m_slots;
    // The sign is tested first, since a negative CCD cast to size_t would become a huge index.
    if (ccd < 0 || static_cast<std::size_t>(ccd) >= slots.size()) {
        Log(Format("CVRIX::WriteJPEG(): ERROR: no lens stream for CCD %d; frame plane dropped\n", ccd));
        return false;
    }
    LensSampleHolder &slot = slots[static_cast<std::size_t>(ccd)];
    const std::uint32_t t = static_cast<std::uint32_t>(time);
    // A frame that cannot be written is dropped: keeping it would make every later frame of the
    // lens fail the same way.
    auto flush = [&]() {
        bool ok = true;
        try {
            AppendSampleToVRIXFile(static_cast<unsigned short>(ccd), slot, 0);
        } catch (VrixError const &e) {
            Log(e.m_message + "\n");
            ok = false;
        }
        slot.Clear();
        return ok;
    };
    bool ok = true;
    // An empty slot is marked by kNoTime and takes the time of the first plane it gets.
    if (slot.m_presentationTime == kNoTime)
        slot.m_presentationTime = t;
    if (slot.m_presentationTime != t) {
        // A plane of another time ends the frame under assembly, even if it is incomplete: two
        // planes of time 40 are written as they are when the first plane of 80 arrives. Flushing
        // clears the slot, so the new time has to be set again before the plane is added.
        ok = flush();
        slot.m_presentationTime = t;
    }
    slot.AddColorPlane(static_cast<unsigned char>(plane), jpeg.size(), jpeg);
    if (static_cast<int>(slot.GetNumColorPlanes()) >= GetCCDColorPlanes(ccd))
        ok = flush() && ok;
    return ok;
}

bool CVRIX::WriteJPEG(unsigned long time, int ccd, int ignored, local::tagColorPlaneIdType plane, int pieceCount,
                      unsigned char **pieces, unsigned long *pieceSizes)
{
    Lock lock(*this);
    // Null arrays are accepted only together with a count of zero or less; the loops then do
    // nothing and an empty plane is passed on.
    if (pieceCount > 0 && (!pieces || !pieceSizes))
        return false;
    // The sum is kept in 64 bits so the size test can work. Two pieces of 3000000000 bytes make
    // 6000000000 and are refused; in 32 bits they would wrap to 1705032704, and the copies would
    // run past the buffer.
    unsigned long long total = 0;
    for (int i = 0; i < pieceCount; ++i)
        total += pieceSizes[i];
    if (total > 0xFFFFFFFFull) {
        Log(Format("CVRIX::WriteJPEG(): ERROR: plane of %llu bytes is too large; dropped\n", total));
        return false;
    }
    ManagedBufferPtrType joined(static_cast<std::uint32_t>(total));
    unsigned char *at = joined.get();
    for (int i = 0; i < pieceCount; ++i) {
        // An empty piece may come with a null pointer, which memcpy must not be given even for a
        // length of 0.
        if (pieceSizes[i])
            std::memcpy(at, pieces[i], pieceSizes[i]);
        at += pieceSizes[i];
    }
    return WriteJPEG(time, ccd, ignored, plane, joined);
}

// ---- metadata ---------------------------------------------------------------------------------

bool CVRIX::WriteGPS(unsigned long time, const char *sentence)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // The stream is looked up and not created here, so CreateGPSStream has to come first. The
    // duration is fixed at 5000: a sentence at 1000 covers the time up to 6000. A null sentence is
    // stored as empty text.
    WriteDataToVRIXFile(GetGPSStreamID(), time, 5000, 0, GPSDataHolder(sentence ? sentence : ""), false);
    return true;
}

bool CVRIX::WriteAttitude(unsigned long time, double heading, double pitch, double bank)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // Needs CreateAttitudeStream beforehand. Samples last 200 and are added without replacing an
    // earlier one of the same time.
    WriteDataToVRIXFile(GetAttitudeStreamID(), time, 200, 0, AttitudeDataHolder(heading, pitch, bank), false);
    return true;
}

bool CVRIX::WriteCaptureTime(unsigned long time, unsigned long seconds, unsigned long microseconds)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // A VrixError becomes a false result here, with its text kept in m_errMsg, cut to 255
    // characters. WriteGPS and WriteAttitude let the same error pass to the caller.
    try {
        WriteDataToVRIXFile(GetCaptureTimeStreamID(), time, 0, 0, CaptureTimeDataHolder(seconds, microseconds),
                            false);
    } catch (VrixError const &e) {
        m_errMsg = e.m_message.substr(0, 255);
        Log(Format("CVRIX::WriteCaptureTime(): %s\n", m_errMsg.c_str()));
        return false;
    }
    return true;
}

bool CVRIX::WriteHorizon(unsigned long time, double heading, double pitch, double bank)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // Makes the stream on first use, so no earlier call is needed. Writing again at the same time
    // replaces the old value.
    const unsigned short id = CreateHorizonStream();
    WriteDataToVRIXFile(id, time, 0, 0, HorizonDataHolder(heading, pitch, bank), true);
    return true;
}

bool CVRIX::WriteCalibration(unsigned long time, const char *csv)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    unsigned short id = GetCalibrationStreamID();
    if (id == kNoStream)
        id = InitCalibrationMetaDataStream();
    // A null text is stored as an empty one, and a calibration already written at this time is
    // replaced.
    WriteDataToVRIXFile(id, time, 0, 0, CalibrationDataHolder(csv ? csv : ""), true);
    return true;
}

bool CVRIX::WriteColorBalance(unsigned long time, int ccd, unsigned long base, unsigned long range)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // Each CCD has its own stream, so replacing the entry at a given time leaves the balance of
    // the other CCDs alone.
    unsigned short id = GetColorBalanceStreamID(ccd);
    if (id == kNoStream)
        id = InitColorBalanceMetaDataStream(ccd);
    WriteDataToVRIXFile(id, time, 0, 0, ColorBalanceDataHolder(ccd, base, range), true);
    return true;
}

bool CVRIX::WriteCompassDeclination(unsigned long time, double declination)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    unsigned short id = GetCompassDeclinationStreamID();
    if (id == kNoStream)
        id = InitCompassDeclinationMetaDataStream();
    // Duration 0 with replace set: there is one value per time, and the last one written counts.
    WriteDataToVRIXFile(id, time, 0, 0, CompassDeclinationDataHolder(declination), true);
    return true;
}

bool CVRIX::WriteViewportPath(unsigned long time, double azimuth, double elevation, double roll, double fov)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // The stream is made on first use, so a file without viewport paths does not carry an empty
    // one.
    unsigned short id = GetViewportPathStreamID();
    if (id == kNoStream)
        id = InitViewportPathMetaDataStream();
    WriteDataToVRIXFile(id, time, 0, 0, ViewportPathDataHolder(azimuth, elevation, roll, fov), true);
    return true;
}

bool CVRIX::WriteFileMetaData(unsigned long time, MetadataMap const &entries)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // The entries are merged into the stored map and the whole map is written, so each packet is
    // complete by itself. If the map holds version, nCameraID and framerate, adding one new key
    // writes four entries. The merge stays in place even when the write below fails.
    MetadataMap &map = m_pImple->m_fileMetadata;
    for (auto const &e : entries)
        map[e.first] = e.second;
    // Set after the merge, so that a version among the caller's entries cannot replace it.
    map["version"] = KLVValue("2");
    try {
        WriteDataToVRIXFile(GetFileMetadataStreamID(), time, 0, 0, FileMetaDataHolder(map), true);
    } catch (VrixError const &e) {
        // Only a metadata error is reported as false; other codes are thrown on, and
        // ConstructForWriting depends on that to give up a recording it cannot write.
        if (e.m_code == VrixError::eMetadata)
            return false;
        throw;
    }
    return true;
}

bool CVRIX::WriteAudioSample(unsigned long time, unsigned long duration, ManagedBufferPtrType const &pcm)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    unsigned short id = GetAudioStreamID("default");
    if (id == kNoStream)
        id = InitAudioStream("default");
    // InitAudioStream gives kNoStream when the stream ids are used up.
    if (id == kNoStream)
        return false;
    // The format numbers repeat those in the header InitAudioStream writes. The duration is taken
    // from the caller and not worked out from the number of bytes.
    WriteDataToVRIXFile(id, time, duration, 0, AudioDataHolder("default", pcm, "PCM", 8000, 8, 1), false);
    return true;
}

bool CVRIX::WriteAudioSample(unsigned long time, unsigned long duration, std::vector<const unsigned char *> &pieces,
                             std::vector<unsigned long> &pieceSizes)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    unsigned short id = GetAudioStreamID("default");
    if (id == kNoStream)
        id = InitAudioStream("default");
    if (id == kNoStream)
        return false;
    // The file expects 32-bit sizes, so the list is converted; pieces and sizes belong together by
    // index. This path passes the bytes on without building an AudioDataHolder.
    const std::vector<std::uint32_t> sizes(pieceSizes.begin(), pieceSizes.end());
    m_pImple->m_file->AppendPacket(id, static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(duration), 0,
                                   pieces, sizes);
    return true;
}

// ---- figures ----------------------------------------------------------------------------------

bool CVRIX::WriteNewInteractivity(unsigned long time, unsigned long duration, local::CInteractivity const &figure)
{
    if (!IsValid())
        return false;
    unsigned short chosen = kNoStream;
    for (unsigned short id : GetInteractivityStreams()) {
        if (m_pImple->m_file->IsRoomForPacket(id, static_cast<std::uint32_t>(time),
                                              static_cast<std::uint32_t>(duration))) {
            chosen = id;
            break;
        }
    }
    if (chosen == kNoStream)
        chosen = InitInteractivityMetaDataStream();
    if (chosen == kNoStream)
        return false;
    WriteDataToVRIXFile(chosen, time, duration, 0, InteractivityDataHolder(figure), false);
    return true;
}

bool CVRIX::WriteInteractivity(unsigned long time, unsigned long duration, local::CInteractivity const &figure)
{
    Lock lock(*this);
    if (!IsValid())
        return false;
    unsigned long oldTime = 0;
    unsigned short oldStream = kNoStream;
    // A figure is identified by its GUID, so writing one that is already stored moves or changes
    // it. The old sample goes first, which also frees its span, so the new version may use the
    // same stream again.
    if (LookupInteractivityObject(figure.GetID(), oldTime, oldStream))
        DeleteSample(oldStream, oldTime);
    return WriteNewInteractivity(time, duration, figure);
}

namespace {

// Each call generates a new GUID, so marks and annotations do not replace earlier ones when they
// pass through WriteInteractivity.
local::CInteractivity MarkFigure(local::CInteractivity::tagInteractivityType type, local::GUID::CGUID const &link,
                                 local::GUID::CGUID const &picture)
{
    return local::CInteractivity(type, local::GUID::CGUID::generate(), local::CInteractivity::eViewportTray,
                                 local::CInteractivity::eNoOutline, local::CColor(255, 0, 0, 255),
                                 local::CInteractivity::CCoord(), local::CInteractivity::CCoord(),
                                 local::CInteractivity::eDefaultLineWidth, link, picture, false, false, false,
                                 std::string(), local::CInteractivity::eDefaultTextSize, false, 0);
}

} // namespace

bool CVRIX::WriteMultilevelMark(unsigned long time, int /*level*/, unsigned long duration)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // The value 0xFFFFFFFF asks for the default duration of 5000; other values, 0 included, are
    // used as given.
    if (duration == 0xFFFFFFFFul)
        duration = 5000;
    return WriteInteractivity(
        time, duration,
        MarkFigure(local::CInteractivity::eMark, local::GUID::CGUID(), local::GUID::MARK1_IMAGE_GUID));
}

bool CVRIX::WriteTextAnnotation(unsigned long time, std::string const &text)
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    // The text is stored as an embedded file and the figure only links to it. The file is written
    // first and gives the link its GUID, so a failure there leaves no figure that points to
    // nothing. An empty text makes no file and keeps the default link.
    local::GUID::CGUID link;
    if (!text.empty()) {
        // The buffer has exactly the length of the text, with no terminating zero.
        ManagedBufferPtrType bytes(static_cast<std::uint32_t>(text.size()));
        std::memcpy(bytes.get(), text.data(), text.size());
        if (!AddFileFromBuffer(link, ".textAnnotation.txt", bytes))
            return false;
    }
    return WriteInteractivity(time, 5000,
                              MarkFigure(local::CInteractivity::eTextAnnotation, link, local::GUID::TEXT_IMAGE_GUID));
}

void CVRIX::DeleteSample(unsigned short stream, unsigned long time)
{
    Lock lock(*this);
    // The test comes after the lock, so the file cannot be dropped by another locked call between
    // test and use.
    if (IsValid())
        m_pImple->m_file->DeleteSample(stream, static_cast<std::uint32_t>(time));
}

// ---- undo, commit, split ----------------------------------------------------------------------

bool CVRIX::SetUndoPoint()
{
    Lock lock(*this);
    if (!IsValid())
        return false;
    m_pImple->m_file->SetUndoPoint();
    return true;
}

bool CVRIX::PopUndoPoint()
{
    Lock lock(*this);
    if (!IsValid())
        return false;
    m_pImple->m_file->PopUndoPoint();
    // The stream tables in memory still describe the state before the undo, so they are rebuilt
    // from the file. This has to come before the slots are sized, because the number of lenses may
    // have changed.
    ConstructForReading();
    // Frames under assembly belong to lenses that may be gone now.
    m_pImple->m_slots.assign(GetNumberOfLenses(), LensSampleHolder());
    return true;
}

bool CVRIX::CommitChanges()
{
    Lock lock(*this);
    if (!IsValid())
        return false;
    // Covers the packets already appended; planes still waiting in a slot for the rest of their
    // frame are not among them.
    m_pImple->m_file->CommitChanges();
    return true;
}

bool CVRIX::CommitRequired() const
{
    Lock lock(*this);
    // The && keeps an object without a valid file from being asked, and such an object needs no
    // commit.
    return IsValid() && m_pImple->m_file->CommitRequired();
}

void CVRIX::SegmentAt(unsigned long time)
{
    // Locked like every other writer: the packets read here are deleted and written again.
    Lock lock(*this);
    if (!IsValid())
        return;
    CVRIXFile &file = *m_pImple->m_file;
    const std::uint32_t t = static_cast<std::uint32_t>(time);
    for (unsigned short stream : GetActiveStreams()) {
        // Ids of 254 and up lie outside the range GetNextStreamID hands out and are left whole.
        if (stream >= 254)
            continue;
        std::uint32_t start = 0, duration = 0;
        std::uint8_t flags = 0;
        if (!file.GetPacketDetailsAt(stream, t, &start, &duration, &flags))
            continue;
        // Nothing has to be cut where a packet starts or ends exactly at the time. For a packet at
        // 1000 lasting 5000, the times 1000 and 6000 are passed over, while 3000 goes on to the
        // split. A duration of 0 gives no end to compare with.
        if (start == t || (duration != 0 && start + duration == t))
            continue;
        VrixPacketPtr packet = file.GetPacketForStream(stream, start);
        if (!packet)
            continue;
        boost::shared_ptr<VrixDataHolder> holder = DataFactory(stream, packet);
        if (!holder)
            continue;
        // The holder decides how its data is divided. If either part is missing, the packet stays
        // as it is, which is why the split comes before the deletion.
        const VrixPacketPair parts = holder->split(time);
        if (!parts.first || !parts.second)
            continue;
        // The old packet must go before its parts are added, since they take up the same stretch
        // of the stream. Both are written with their own times, durations and flags.
        file.DeleteSample(stream, start);
        for (VrixPacketPtr const &p : {parts.first, parts.second})
            file.AppendPacket(stream, p->GetPresentationTime(), p->GetDuration(), p->GetPacketFlags(),
                              p->GetPayloadData(), p->GetPayloadSize());
    }
}

// ---- lens-frame payloads ----------------------------------------------------------------------

namespace {

// Layout: one byte with the number of planes, then five bytes per plane for its id and size, then
// the data in the same order. Planes of 300 and 20 bytes give 1 + 10 + 320 = 331 bytes; the data
// starts at offset 11 and the second plane at 311. No planes give a single zero byte.
ManagedBufferPtrType Package(std::vector<std::pair<local::tagColorPlaneIdType, ManagedBufferPtrType> > const &planes)
{
    std::uint64_t total = 1 + 5 * static_cast<std::uint64_t>(planes.size());
    for (auto const &p : planes)
        total += p.second.size();
    // The count must fit its one byte and the total the 32-bit buffer size, which is why the total
    // is summed in 64 bits. A default-made buffer is the sign of failure.
    if (planes.size() > 255 || total > 0xFFFFFFFFull) {
        Log("PackageVideoData(): ERROR: too many or too large planes for one lens frame\n");
        return ManagedBufferPtrType();
    }
    ManagedBufferPtrType out(static_cast<std::uint32_t>(total));
    unsigned char *table = out.get();
    table[0] = static_cast<unsigned char>(planes.size());
    unsigned char *data = table + 1 + 5 * planes.size();
    for (std::size_t i = 0; i < planes.size(); ++i) {
        const std::uint32_t size = planes[i].second.size();
        unsigned char *entry = table + 1 + 5 * i;
        entry[0] = static_cast<unsigned char>(planes[i].first);
        // The size is written lowest byte first by shifting, so the result does not depend on the
        // machine's byte order: 300 becomes 44, 1, 0, 0.
        for (int b = 0; b < 4; ++b)
            entry[1 + b] = static_cast<unsigned char>(size >> (8 * b));
        // An empty plane keeps its table entry but copies nothing, so its pointer is not used.
        if (size)
            std::memcpy(data, planes[i].second.get(), size);
        data += size;
    }
    return out;
}

} // namespace

// The same layout with one plane, so the result is six bytes longer than the data.
ManagedBufferPtrType PackageMPEGVideoData(local::tagColorPlaneIdType plane, ManagedBufferPtrType &data)
{
    return Package({std::make_pair(plane, data)});
}

ManagedBufferPtrType PackageVideoData(std::vector<local::tagColorPlaneIdType> &planes,
                                      std::vector<ManagedBufferPtrType> &data)
{
    std::vector<std::pair<local::tagColorPlaneIdType, ManagedBufferPtrType> > list;
    // Ids and buffers are paired by index up to the shorter list: three ids with two buffers give
    // two planes.
    for (std::size_t i = 0; i < planes.size() && i < data.size(); ++i)
        list.push_back(std::make_pair(planes[i], data[i]));
    return Package(list);
}

ManagedBufferPtrType PackageVideoData(std::map<local::tagColorPlaneIdType, ManagedBufferPtrType> &planes)
{
    // A map is ordered by key, so the planes are stored by ascending id and no id occurs twice.
    return Package(std::vector<std::pair<local::tagColorPlaneIdType, ManagedBufferPtrType> >(planes.begin(),
                                                                                             planes.end()));
}

} // namespace Vrix
