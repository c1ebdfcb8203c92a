/*
 * Turns packets of a container file into typed holders and hands them to callers in two ways.
 * Sequential calls move the file's reading position and push holders through a VrixReadCallback,
 * with ReadNextFrame gathering the packets of one time and DecodePacket choosing the callback.
 * Direct calls take a stream or a time, leave the choice of class to DataFactory and return copies
 * or shared pointers. Both paths look the stream id up in the tables of CVRIXImple, so those must
 * be filled before packets can be typed. Methods call one another while holding Lock, so it must
 * be re-entrant.
 */
#include "container/file/VRIX.h"

#include "container/file/VRIXImple.h"
#include "container/format/VrixError.h"
#include "core/Logger.h"
#include "core/NoTime.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace Vrix {

namespace {

void LogLine(char const *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 255 characters is cut, since vsnprintf keeps one byte of the buffer for the
// terminator.
void LogLine(char const *format, ...)
{
    char buffer[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    // The finished text goes in as an argument, so a percent sign that came from a stream name or
    // error message is not taken for a format.
    LogDebug(nullptr, "CVRIX", "%s\n", buffer);
}

// The result starts out empty, and that is what the caller gets if ExtractValue leaves it
// untouched.
std::string ReadString(MetadataMap const &map, char const *key)
{
    std::string value;
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// As ReadString, with 0 as the starting value; DataFactory passes such numbers on to the holders
// without checking them.
int ReadInt(MetadataMap const &map, char const *key)
{
    int value = 0;
    map.FindEntry(key).ExtractValue(value);
    return value;
}

// Linear search in which the first entry with the id wins; null means the stream is not of this
// kind. The pointer leads into the list itself, so it is good only until the list changes, which
// is why callers use it under the lock.
MetadataMap const *FindHeader(CVRIXImple::HeaderList const &list, std::uint16_t id)
{
    for (auto const &e : list)
        if (e.first == id)
            return &e.second;
    return nullptr;
}

// The file works with 32-bit times while the public interface uses unsigned long, whose width
// depends on the platform, so the values are copied one by one.
std::vector<unsigned long> Widen(std::vector<std::uint32_t> const &v)
{
    return std::vector<unsigned long>(v.begin(), v.end());
}

// The index lists the stream header packet with no time; frames and metadata never have it.
std::vector<std::uint32_t> PacketTimes(CVRIXFile &file, std::uint16_t stream)
{
    // Erasing keeps the order of the remaining times, so the front one is still the stream's first
    // packet in index order, as GetFirstEntry needs.
    std::vector<std::uint32_t> times = file.GetStreamPresentationTimes(stream);
    times.erase(std::remove(times.begin(), times.end(), kNoTime), times.end());
    return times;
}

// Lets DataFactory and DecodePacket switch over the same set of types; a new kind needs a row in
// the table of Kind and a case in both switches.
enum MetadataKind {
    eFileMeta, eGPS, eAttitude, eHorizon, eViewportPath, eCaptureTime, eCalibration, eColorBalance,
    eDeclination, eInteractivity, eOtherMeta
};

// Maps the "metadata type" text of a stream header to its kind by exact, case-sensitive
// comparison. Text that is not in the table gives eOtherMeta, which is delivered as unrecognized
// metadata and not as an error.
MetadataKind Kind(std::string const &type)
{
    // These texts are stored in the files and must equal those the Init...MetaDataStream methods
    // write. That includes "metdata" in the declination row: changing the spelling on one side
    // would turn those packets into eOtherMeta.
    static const std::pair<char const *, MetadataKind> table[] = {
        {"File metadata", eFileMeta},
        {"GPS metadata", eGPS},
        {"Attitude metadata", eAttitude},
        {"Horizon metadata", eHorizon},
        {"ViewportPath metadata", eViewportPath},
        {"Capture time metadata", eCaptureTime},
        {"Calibration metadata", eCalibration},
        {"Color Balance metadata", eColorBalance},
        {"Compass Declination metdata", eDeclination},
        {"Interactivity metadata", eInteractivity},
    };
    for (auto const &e : table)
        if (type == e.first)
            return e.second;
    return eOtherMeta;
}

} // namespace

// ---- holders ----------------------------------------------------------------------------------

boost::shared_ptr<VrixDataHolder> CVRIX::DataFactory(unsigned short stream, VrixPacketPtr const &packet) const
{
    // The stream id is looked up in the lens, metadata, user data and audio tables in that order,
    // and the first table that knows it decides the class. The holder also gets the shared pointer
    // to the file. An id in none of the tables gives a null pointer, so callers have to test the
    // result.
    Lock lock(*this);
    CVRIXImple const &d = *m_pImple;
    typedef boost::shared_ptr<VrixDataHolder> Ptr;
    // A packet without a time is the stream header and carries no sample, so it yields no holder.
    if (!packet || packet->GetPresentationTime() == kNoTime || stream == kNoStream)
        return Ptr();
    auto lens = d.m_lensStreams.find(stream);
    if (lens != d.m_lensStreams.end()) {
        LensStreamEntry const &e = lens->second;
        // Packaging 0 is the one layout handled here, and the one InitVideoStream writes; a stream
        // with another value is logged and gives null.
        if (e.packaging != 0) {
            LogLine("Unknown video stream packaging, ignoring stream %i.\n", static_cast<int>(stream));
            return Ptr();
        }
        // Codec, codec header and CCD come from the table entry made for the stream, not from the
        // packet.
        return boost::make_shared<LensFrameHolder>(e.codec, e.codecHeader, e.ccd, packet, d.m_file);
    }
    if (MetadataMap const *header = FindHeader(d.m_metadataStreams, stream)) {
        const std::string type = ReadString(*header, "metadata type");
        switch (Kind(type)) {
        case eFileMeta: return boost::make_shared<FileMetaDataHolder>(packet, d.m_file);
        case eGPS: return boost::make_shared<GPSDataHolder>(packet, d.m_file);
        case eAttitude: return boost::make_shared<AttitudeDataHolder>(packet, d.m_file);
        case eHorizon: return boost::make_shared<HorizonDataHolder>(packet, d.m_file);
        case eViewportPath: return boost::make_shared<ViewportPathDataHolder>(packet, d.m_file);
        case eCaptureTime: return boost::make_shared<CaptureTimeDataHolder>(packet, d.m_file);
        case eCalibration: return boost::make_shared<CalibrationDataHolder>(packet, d.m_file);
        case eColorBalance:
            return boost::make_shared<ColorBalanceDataHolder>(ReadInt(*header, "CCD"), packet, d.m_file);
        case eDeclination: return boost::make_shared<CompassDeclinationDataHolder>(packet, d.m_file);
        case eInteractivity: return boost::make_shared<InteractivityDataHolder>(packet, d.m_file);
        case eOtherMeta: break;
        }
        // Reached for eOtherMeta only; the type text travels with the holder so that the receiver
        // can still tell such streams apart.
        return boost::make_shared<UnrecogonizedMetadataDataHolder>(type, packet, d.m_file);
    }
    if (MetadataMap const *header = FindHeader(d.m_userDataStreams, stream))
        return boost::make_shared<UserDefinedDataHolder>(ReadString(*header, "userdata type"), packet, d.m_file);
    auto audio = d.m_audioStreams.find(stream);
    if (audio != d.m_audioStreams.end()) {
        MetadataMap const &h = audio->second;
        boost::shared_ptr<AudioDataHolder> holder =
            boost::make_shared<AudioDataHolder>(ReadString(h, "audiostream name"), packet, d.m_file);
        // The sample format is stored once in the stream header and not in the packets, so it has
        // to be copied into each audio holder here.
        holder->SetHeader(ReadString(h, "audio format"), ReadInt(h, "sample rate"), ReadInt(h, "sample size"),
                          ReadInt(h, "audio channels"));
        return holder;
    }
    return Ptr();
}

// Hands one packet to the callback that fits its stream. It takes no lock before reading the
// tables, so the caller must hold one, as ReadNextFrame and ReadNextFrameStream do. The result
// says whether the stream is known, not whether a callback ran: an ignored lens packet still gives
// true.
bool CVRIX::DecodePacket(VrixPacketPtr const &packet, VrixReadCallback *callback) const
{
    if (!packet || packet->GetPresentationTime() == kNoTime || !callback)
        return false;
    CVRIXImple const &d = *m_pImple;
    const std::uint16_t stream = packet->GetStreamID();
    auto lens = d.m_lensStreams.find(stream);
    if (lens != d.m_lensStreams.end()) {
        LensStreamEntry const &e = lens->second;
        if (e.packaging != 0) {
            LogLine("Unknown video stream packaging, ignoring stream %i.\n", static_cast<int>(stream));
            return true;
        }
        // A lens packet with flags of 4 or more is consumed without a callback and still counts as
        // delivered.
        if (packet->GetPacketFlags() <= 3)
            callback->SetLens_Frame(LensFrameHolder(e.codec, e.codecHeader, e.ccd, packet, d.m_file));
        return true;
    }
    if (MetadataMap const *header = FindHeader(d.m_metadataStreams, stream)) {
        // The type text is kept in a variable because the eOtherMeta case needs it for both the
        // holder and the log line.
        const std::string type = ReadString(*header, "metadata type");
        switch (Kind(type)) {
        case eFileMeta: callback->SetFileMetaData(FileMetaDataHolder(packet, d.m_file)); break;
        case eGPS: callback->SetGPSData(GPSDataHolder(packet, d.m_file)); break;
        case eAttitude: callback->SetAttitudeData(AttitudeDataHolder(packet, d.m_file)); break;
        case eHorizon: callback->SetHorizonData(HorizonDataHolder(packet, d.m_file)); break;
        case eViewportPath: callback->SetViewportPathData(ViewportPathDataHolder(packet, d.m_file)); break;
        case eCaptureTime: callback->SetCaptureTimeData(CaptureTimeDataHolder(packet, d.m_file)); break;
        case eCalibration: callback->SetCalibrationData(CalibrationDataHolder(packet, d.m_file)); break;
        case eColorBalance:
            callback->SetColorBalanceData(ColorBalanceDataHolder(ReadInt(*header, "CCD"), packet, d.m_file));
            break;
        case eDeclination: callback->SetCompassDeclinationData(CompassDeclinationDataHolder(packet, d.m_file)); break;
        case eInteractivity: callback->SetInteractivityData(InteractivityDataHolder(packet, d.m_file)); break;
        case eOtherMeta:
            callback->UnrecogonizedMetadata(UnrecogonizedMetadataDataHolder(type, packet, d.m_file));
            LogLine("Unknown meta data stream type '%s' for stream %i, delivering to UnrecogonizedMetadata() "
                    "callback.\n",
                    type.c_str(), static_cast<int>(stream));
            break;
        }
        return true;
    }
    if (FindHeader(d.m_userDataStreams, stream) || d.m_audioStreams.count(stream)) {
        // For these two kinds the class is left to DataFactory and found again by dynamic_cast. A
        // null holder fails both casts, so no callback runs.
        boost::shared_ptr<VrixDataHolder> holder = DataFactory(stream, packet);
        if (AudioDataHolder *audio = dynamic_cast<AudioDataHolder *>(holder.get()))
            callback->SetAudioData(*audio);
        else if (UserDefinedDataHolder *user = dynamic_cast<UserDefinedDataHolder *>(holder.get()))
            callback->SetUserDefinedData(*user);
        return true;
    }
    LogLine("Unknown stream type found in Vrix file, ignoring stream %i.\n", static_cast<int>(stream));
    return false;
}

// ---- delivery ---------------------------------------------------------------------------------

bool CVRIX::ReadNextFrame(VrixReadCallback *callback) const
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    CVRIXFile &file = *m_pImple->m_file;
    // The time of the next packet defines the frame; kNoTime means there is nothing to deliver.
    const std::uint32_t t = file.PeekNextPacketTime();
    if (t == kNoTime)
        return false;
    bool delivered = false;
    // Takes packets while they share time t: with packets at 400, 400 and 440 it delivers the two
    // at 400 and leaves 440 for the next call. DecodePacket stands left of the || because a true
    // delivered in front would short-circuit, and the packet would not be fetched, leaving the
    // loop on the same time.
    while (!file.EndOfPresentation() && file.PeekNextPacketTime() == t)
        delivered = DecodePacket(file.GetNextPacket(), callback) || delivered;
    return delivered;
}

bool CVRIX::ReadNextFrameStream(unsigned short stream, VrixReadCallback *callback) const
{
    if (!IsValid() || stream == kNoStream)
        return false;
    Lock lock(*this);
    CVRIXFile &file = *m_pImple->m_file;
    // Peeking first keeps a stream with no further packet from being asked for one. Unlike
    // ReadNextFrame this delivers a single packet, whatever else shares its time.
    if (file.PeekNextPacketTimeStream(stream) == kNoTime)
        return false;
    return DecodePacket(file.GetNextPacketForStream(stream), callback);
}

// Both ends are inclusive. With packets at 0, 40, 80 and 120, a segment from 40 to 80 delivers 40
// and 80 and stops when the next time, 120, exceeds the end. The reading position stays there, so
// a following ReadNextFrame goes on with 120.
bool CVRIX::ReadSegment(unsigned long start, unsigned long end, VrixReadCallback *callback) const
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    CVRIXFile &file = *m_pImple->m_file;
    file.SeekToPresentationTime(static_cast<std::uint32_t>(start), false);
    bool delivered = false;
    // ReadNextFrame takes whole times, so the end test is needed once per time and not once per
    // packet; it stands left of the || for the same reason as in its own loop.
    while (!file.EndOfPresentation() && file.PeekNextPacketTime() <= end)
        delivered = ReadNextFrame(callback) || delivered;
    return delivered;
}

bool CVRIX::ReadFrames(unsigned long start, unsigned int count, VrixReadCallback *callback) const
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    if (count == 0)
        return false;
    CVRIXFile &file = *m_pImple->m_file;
    // The first of the count frames is a segment of zero length, which performs the seek and
    // delivers what lies at start. The loop then adds up to count - 1 further times: for count 3
    // it runs twice, or less if the presentation ends. The first step uses up its share of the
    // count even if it delivers nothing.
    bool delivered = ReadSegment(start, start, callback);
    for (unsigned int i = 1; i < count && !file.EndOfPresentation(); ++i)
        delivered = ReadNextFrame(callback) || delivered;
    return delivered;
}

bool CVRIX::ReadPreviousFrame(VrixReadCallback *callback) const
{
    if (!IsValid())
        return false;
    Lock lock(*this);
    CVRIXFile &file = *m_pImple->m_file;
    // Two steps back are needed, since the packet just before the position is the one last read.
    // After reading 300 out of 100, 200, 300, t is 300; the seek puts the position in front of it,
    // t2 becomes 200, and that frame is delivered. Repeating the call then gives 100.
    const std::uint32_t t = file.PeekPreviousPacketTime();
    if (t == kNoTime)
        return false;
    file.SeekToPresentationTime(t, false);
    const std::uint32_t t2 = file.PeekPreviousPacketTime();
    // No earlier frame exists. The seek has been done by now, so the position stays at t and the
    // next forward read starts there.
    if (t2 == kNoTime)
        return false;
    return ReadSegment(t2, t2, callback);
}

// ---- position and time ------------------------------------------------------------------------

void CVRIX::SeekToPresentationTime(unsigned long time) const
{
    // Without a valid file the seek is silently skipped; the times passed down are cut to 32 bits,
    // as in the other methods here.
    if (!IsValid())
        return;
    Lock lock(*this);
    m_pImple->m_file->SeekToPresentationTime(static_cast<std::uint32_t>(time), false);
}

unsigned long CVRIX::PeekNextPacketTime() const
{
    // An unusable object answers with kNoTime, the same value as a file with no next packet, so a
    // caller needs one test for both.
    if (!IsValid())
        return kNoTime;
    Lock lock(*this);
    return m_pImple->m_file->PeekNextPacketTime();
}

unsigned long CVRIX::PeekNextPacketTimeStream(unsigned short stream) const
{
    if (!IsValid() || stream == kNoStream)
        return kNoTime;
    Lock lock(*this);
    return m_pImple->m_file->PeekNextPacketTimeStream(stream);
}

unsigned long CVRIX::PeekPreviousPacketTimeStream(unsigned short stream) const
{
    if (!IsValid() || stream == kNoStream)
        return kNoTime;
    Lock lock(*this);
    return m_pImple->m_file->PeekPreviousPacketTimeStream(stream);
}

// Looks back from the given time, whereas the overload without a time leaves the starting point to
// the file's own position.
unsigned long CVRIX::PeekPreviousPacketTimeStream(unsigned short stream, unsigned long time) const
{
    if (!IsValid() || stream == kNoStream)
        return kNoTime;
    Lock lock(*this);
    return m_pImple->m_file->PeekPreviousPacketTimeStream(stream, static_cast<std::uint32_t>(time));
}

bool CVRIX::EndOfPresentation() const
{
    // Reports the end for an invalid object, so that a loop reading until the end stops at once.
    if (!IsValid())
        return true;
    Lock lock(*this);
    return m_pImple->m_file->EndOfPresentation();
}

unsigned long CVRIX::GetDuration() const
{
    Lock lock(*this);
    if (!m_pImple->m_initialized || !m_pImple->m_file)
        return 0;
    return m_pImple->m_file->GetPresentationDuration();
}

bool CVRIX::IsPacketAt(unsigned short stream, unsigned long time) const
{
    Lock lock(*this);
    if (!m_pImple->m_file)
        return false;
    return m_pImple->m_file->IsPacketAt(stream, static_cast<std::uint32_t>(time));
}

bool CVRIX::PacketExistsAt(unsigned short stream, unsigned long time) const
{
    Lock lock(*this);
    if (!m_pImple->m_file)
        return false;
    // The three details are fetched only because the call needs somewhere to put them. It may
    // report a start other than the time asked for, as SegmentAt relies on, so this also answers
    // for times inside a packet.
    std::uint32_t start = 0, duration = 0;
    std::uint8_t flags = 0;
    return m_pImple->m_file->GetPacketDetailsAt(stream, static_cast<std::uint32_t>(time), &start, &duration, &flags);
}

bool CVRIX::GetIndependentFrameTimeRange(unsigned long *start, unsigned long *end) const
{
    Lock lock(*this);
    if (!m_pImple->m_file)
        return false;
    // One missing pointer is treated like two: the file is asked just whether there is a range,
    // and neither value is returned.
    if (!start || !end)
        return m_pImple->m_file->GetIndependentFrameTimeRange(nullptr, nullptr);
    // The callers' values are passed in as well as out, through 32-bit copies because the pointer
    // types differ. They are written back after success only, so a failed call leaves the caller's
    // variables as they were.
    std::uint32_t s = static_cast<std::uint32_t>(*start), e = static_cast<std::uint32_t>(*end);
    if (!m_pImple->m_file->GetIndependentFrameTimeRange(&s, &e))
        return false;
    *start = s;
    *end = e;
    return true;
}

unsigned long CVRIX::GetIndependentPrevious(unsigned short stream, unsigned long time) const
{
    Lock lock(*this);
    if (!m_pImple->m_file || stream == kNoStream)
        return kNoTime;
    return m_pImple->m_file->GetIndependentPrevious(stream, static_cast<std::uint32_t>(time));
}

unsigned long CVRIX::GetIndependentNext(unsigned short stream, unsigned long time) const
{
    Lock lock(*this);
    if (!m_pImple->m_file || stream == kNoStream)
        return kNoTime;
    return m_pImple->m_file->GetIndependentNext(stream, static_cast<std::uint32_t>(time));
}

// Finds the earliest start among the lens packets found at the given time. If two lenses have
// frames that began at 960 and 1000, a time of 1010 gives 960, from which both can be shown.
unsigned long CVRIX::GetVideoFrameStartTimeAt(unsigned long time) const
{
    Lock lock(*this);
    if (!m_pImple->m_file)
        return kNoTime;
    // The minimum below works because kNoTime compares greater than real times; it is also the
    // answer when no lens has a packet there.
    std::uint32_t best = kNoTime;
    for (std::uint16_t id : m_pImple->m_file->GetActiveStreams()) {
        // Lens streams are recognized by a part of their type text, so the wording returned by
        // GetStreamType matters here.
        if (GetStreamType(id).find("Video Lens") == std::string::npos)
            continue;
        std::uint32_t start = 0, duration = 0;
        std::uint8_t flags = 0;
        if (m_pImple->m_file->GetPacketDetailsAt(id, static_cast<std::uint32_t>(time), &start, &duration, &flags))
            best = std::min(best, start);
    }
    return best;
}

std::vector<unsigned long> CVRIX::GetStreamPresentationTimes(unsigned short stream) const
{
    Lock lock(*this);
    if (!m_pImple->m_file || stream == kNoStream)
        return std::vector<unsigned long>();
    // Dropping the header packet here keeps this list in step with GetStreamDurations and
    // GetStreamData.
    return Widen(PacketTimes(*m_pImple->m_file, stream));
}

std::vector<unsigned long> CVRIX::GetStreamDurations(unsigned short stream) const
{
    Lock lock(*this);
    if (!m_pImple->m_file || stream == kNoStream)
        return std::vector<unsigned long>();
    // Uses the raw times and not PacketTimes, because the two lists match by index only while the
    // header packet is still in both. Times of kNoTime, 0, 40 with durations 0, 40, 40 give 40,
    // 40.
    const std::vector<std::uint32_t> times = m_pImple->m_file->GetStreamPresentationTimes(stream);
    const std::vector<std::uint32_t> durations = m_pImple->m_file->GetStreamDurations(stream);
    std::vector<unsigned long> out;
    for (std::size_t i = 0; i < durations.size() && i < times.size(); ++i)
        if (times[i] != kNoTime)
            out.push_back(durations[i]);
    return out;
}

// ---- whole streams ----------------------------------------------------------------------------

std::vector<boost::shared_ptr<VrixDataHolder> > CVRIX::GetStreamData(unsigned short stream) const
{
    Lock lock(*this);
    std::vector<boost::shared_ptr<VrixDataHolder> > out;
    if (!m_pImple->m_file || stream == kNoStream)
        return out;
    CVRIXFile &file = *m_pImple->m_file;
    // One element is added per packet time, null where DataFactory finds no holder, so the indices
    // match GetStreamPresentationTimes. A VrixError ends the whole call here, unlike in
    // GetEntries.
    for (std::uint32_t t : PacketTimes(file, stream))
        out.push_back(DataFactory(stream, file.GetPacketForStream(stream, t)));
    return out;
}

// Appends to out without clearing it, which lets GetInteractivityEntries collect several streams
// in one vector.
template <class T> void CVRIX::GetEntries(unsigned short stream, std::vector<T> &out) const
{
    Lock lock(*this);
    if (stream == kNoStream || !m_pImple->m_file)
        return;
    CVRIXFile &file = *m_pImple->m_file;
    for (std::uint32_t t : PacketTimes(file, stream)) {
        // The try block sits inside the loop so that one unreadable packet is logged and skipped
        // while the rest of the stream is still read.
        try {
            boost::shared_ptr<VrixDataHolder> holder = DataFactory(stream, file.GetPacketForStream(stream, t));
            // Packets whose holder is null or of another class than T are left out, so a wrong
            // stream id gives an empty list and not wrongly typed data.
            if (T const *typed = dynamic_cast<T const *>(holder.get()))
                out.push_back(*typed);
        } catch (VrixError const &e) {
            LogLine("Error while reading a vector of packets: stream %hu, timecode: %lu: (%lu) %s", stream,
                    static_cast<unsigned long>(t), static_cast<unsigned long>(e.m_code), e.m_message.c_str());
        }
    }
}

template <class T> void CVRIX::GetEntry(unsigned short stream, boost::shared_ptr<T> &out, unsigned long time) const
{
    // Cleared before the first return, so that a caller's old holder cannot be mistaken for the
    // result; null then stands for no stream, no packet, another class or a read error.
    out.reset();
    if (stream == kNoStream)
        return;
    Lock lock(*this);
    if (!m_pImple->m_file)
        return;
    try {
        VrixPacketPtr packet = m_pImple->m_file->GetPacketForStream(stream, static_cast<std::uint32_t>(time));
        if (!packet)
            return;
        boost::shared_ptr<VrixDataHolder> holder = DataFactory(stream, packet);
        // The caller gets its own copy of the holder, made as a T, and not the object DataFactory
        // created.
        if (T const *typed = dynamic_cast<T const *>(holder.get()))
            out = boost::make_shared<T>(*typed);
    } catch (VrixError const &e) {
        LogLine("Error while reading a packet: stream %hu, timecode: %lu: (%lu) %s", stream, time,
                static_cast<unsigned long>(e.m_code), e.m_message.c_str());
        out.reset();
    }
}

template <class T> void CVRIX::GetFirstEntry(unsigned short stream, boost::shared_ptr<T> &out) const
{
    out.reset();
    if (stream == kNoStream)
        return;
    Lock lock(*this);
    if (!m_pImple->m_file)
        return;
    // The index can begin with the header packet, so its first time is taken after the filter and
    // then read like any other entry.
    const std::vector<std::uint32_t> times = PacketTimes(*m_pImple->m_file, stream);
    if (!times.empty())
        GetEntry(stream, out, times.front());
}

// The lock is taken before the stream lookup so that the id still fits the tables when GetEntries
// uses it. A lookup that gives kNoStream yields an empty vector.
#define QELTA_ENTRIES(Name, Holder, Lookup)                                                                  \
    std::vector<Holder> CVRIX::Name() const                                                                  \
    {                                                                                                        \
        std::vector<Holder> out;                                                                             \
        Lock lock(*this);                                                                                    \
        GetEntries(Lookup(), out);                                                                           \
        return out;                                                                                          \
    }

QELTA_ENTRIES(GetAttitudeEntries, AttitudeDataHolder, GetAttitudeStreamID)
QELTA_ENTRIES(GetGPSEntries, GPSDataHolder, GetGPSStreamID)
QELTA_ENTRIES(GetHorizonEntries, HorizonDataHolder, GetHorizonStreamID)
QELTA_ENTRIES(GetCaptureTimeEntries, CaptureTimeDataHolder, GetCaptureTimeStreamID)
QELTA_ENTRIES(GetCalibrationEntries, CalibrationDataHolder, GetCalibrationStreamID)
QELTA_ENTRIES(GetDeclinationEntries, CompassDeclinationDataHolder, GetCompassDeclinationStreamID)
QELTA_ENTRIES(GetFileMetaDataEntries, FileMetaDataHolder, GetFileMetadataStreamID)
QELTA_ENTRIES(GetViewportPathEntries, ViewportPathDataHolder, GetViewportPathStreamID)

#undef QELTA_ENTRIES

std::vector<ColorBalanceDataHolder> CVRIX::GetColorBalanceEntries(int ccd) const
{
    std::vector<ColorBalanceDataHolder> out;
    Lock lock(*this);
    // The CCD selects the stream, since WriteColorBalance keeps a separate one per CCD; the
    // entries of other CCDs are not included.
    GetEntries(GetColorBalanceStreamID(ccd), out);
    return out;
}

std::vector<AudioDataHolder> CVRIX::GetAudioDataEntries(std::string name) const
{
    std::vector<AudioDataHolder> out;
    Lock lock(*this);
    // The name selects the audio stream; WriteAudioSample writes to the one called "default".
    GetEntries(GetAudioStreamID(name), out);
    return out;
}

std::vector<InteractivityDataHolder> CVRIX::GetInteractivityEntries() const
{
    std::vector<InteractivityDataHolder> out;
    Lock lock(*this);
    // Figures can be spread over several streams, because WriteNewInteractivity opens another when
    // none has room at the wanted time. Collected stream by stream they are out of order: 0 and
    // 9000 from one and 3000 from the next become 0, 3000, 9000 after the sort.
    for (unsigned short id : GetInteractivityStreams())
        GetEntries(id, out);
    // Stable: entries of one time keep their stream order.
    std::stable_sort(out.begin(), out.end(), DataHolderTime_Less());
    return out;
}

boost::shared_ptr<LensFrameHolder> CVRIX::GetFirstLensEntry(int ccd) const
{
    boost::shared_ptr<LensFrameHolder> out;
    Lock lock(*this);
    // A CCD without a stream gives kNoStream, which GetFirstEntry turns into a null pointer.
    GetFirstEntry(GetCCDStreamID(ccd), out);
    return out;
}

bool CVRIX::LookupInteractivityObject(local::GUID::CGUID const &guid, unsigned long &time,
                                      unsigned short &stream) const
{
    Lock lock(*this);
    // Reads the figures of all interactivity streams on each call, so the cost grows with their
    // number. The first match in time order wins; time and stream are set only then and keep the
    // caller's values when the result is false.
    for (InteractivityDataHolder const &e : GetInteractivityEntries()) {
        if (e == guid) {
            time = e.GetPresentationTime();
            stream = e.GetStreamID();
            return true;
        }
    }
    return false;
}

// The member templates for every holder, so that derived classes may call them.
#define QELTA_INSTANTIATE(T)                                                                                 \
    template void CVRIX::GetEntries<T>(unsigned short, std::vector<T> &) const;                              \
    template void CVRIX::GetEntry<T>(unsigned short, boost::shared_ptr<T> &, unsigned long) const;           \
    template void CVRIX::GetFirstEntry<T>(unsigned short, boost::shared_ptr<T> &) const;
// The template bodies are in this source file, so other files can link only against the types
// listed here; a new holder class needs its own line.
QELTA_INSTANTIATE(LensFrameHolder)
QELTA_INSTANTIATE(GPSDataHolder)
QELTA_INSTANTIATE(AttitudeDataHolder)
QELTA_INSTANTIATE(HorizonDataHolder)
QELTA_INSTANTIATE(CaptureTimeDataHolder)
QELTA_INSTANTIATE(CalibrationDataHolder)
QELTA_INSTANTIATE(ColorBalanceDataHolder)
QELTA_INSTANTIATE(CompassDeclinationDataHolder)
QELTA_INSTANTIATE(ViewportPathDataHolder)
QELTA_INSTANTIATE(FileMetaDataHolder)
QELTA_INSTANTIATE(InteractivityDataHolder)
QELTA_INSTANTIATE(UserDefinedDataHolder)
QELTA_INSTANTIATE(UnrecogonizedMetadataDataHolder)
QELTA_INSTANTIATE(AudioDataHolder)
#undef QELTA_INSTANTIATE

} // namespace Vrix
