/*
 * Records compressed lens images into a VRIX container and plays them back through the user
 * object. On the write path WriteCompressed hands over to WriteCompressedEx, which turns the frame
 * number into a presentation time, writes the image, then derives attitude, GPS and capture time
 * packets from its JPEG header. On the read path ReadFrame loads one container frame and delivers
 * it image by image in the order set by BuildReadOrder. RecordingState carries what both paths
 * remember between calls; its time stamps keep the images of one frame from repeating a packet.
 */
#include "capture/AVVRIX.h"

#include "camera/TrellisCommands.h"
#include "capture/CaptureNMEA.h"
#include "container/format/VRIXFileBase.h"
#include "container/format/VrixError.h"
#include "core/DebugOutput.h"
#include "imaging/CameraJpegHeader.h"

#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <ostream>

// Holds the last written values and times, used to suppress repeats, and the read cursor
// (framesRead, readPosition, readFrameIndex), which ReadFrame changes under readLock. A last time
// of 0xFFFFFFFF stands for nothing written yet.
struct CAVVRIX::RecordingState
{
    bool attitudeInFrame = false;
    double heading = 0, pitch = 0, bank = 0;
    std::uint32_t lastAttitudeTime = 0xFFFFFFFFu;
    bool attitudeStreamMade = false;
    double lastGPS[6] = {-1000000.0, -1000000.0, -1000000.0, -1000000.0, -1000000.0, -1000000.0};
    std::uint32_t lastGPSTime = 0xFFFFFFFFu;
    bool gpsStreamMade = false;
    std::uint32_t lastCaptureTime[2] = {0, 0};
    std::uint32_t lastCaptureTimeAt = 0xFFFFFFFFu;
    std::uint32_t lastFrameNumber = 0;
    std::map<std::uint32_t, Vrix::LensFrameHolder> framesRead;
    std::uint32_t readPosition = 0;
    // Starts one below zero, so the first frame read increments it to index 0.
    std::uint32_t readFrameIndex = 0xFFFFFFFFu;
    std::atomic<bool> stopping{false};
    boost::recursive_mutex readLock;
    bool started = false;
    std::uint32_t firstFrameNumber = 0;
    std::atomic<std::uint32_t> lastPresentationTime{0};  // read by the audio recorder's thread
    std::uint32_t firstSequence = 0;
    std::uint32_t lastSequence = 0;
};

namespace {

// The header fields are read only from an image that holds the whole header of its version.
bool WholeHeader(std::uint8_t const *data, std::uint32_t size)
{
    if (!data || !IsValidTrellisJpeg(data, size))
        return false;
    // The validity test comes first because the version, and with it the header size, is read from
    // the image itself.
    return size >= GetSizeofJpegHeader(GetJpegEncodingVersion(data));
}

// A metadata packet that cannot be written (a full disk) fails the write as an image does; the
// writer's exception must not reach the program.
template <class Write> bool Guarded(char const *what, Write write)
{
    try {
        return write();
    } catch (Vrix::VrixError const &e) {
        displayDebugString("CAVVRIX::WriteCompressedEx(): the %s packet was not written: %s\n", what,
                           e.m_message.c_str());
        return false;
    }
}

// Collects lens images keyed by lens number; a second image for a lens replaces the first. The
// other packet kinds are dropped, so a read that brings just metadata leaves the map empty, and
// ReadFrame relies on that to read on.
class VrixDataReciever : public Vrix::VrixReadCallback
{
public:
    explicit VrixDataReciever(std::map<std::uint32_t, Vrix::LensFrameHolder> &frames) : m_frames(frames) {}
    void SetLens_Frame(Vrix::LensFrameHolder const &holder) override
    {
        m_frames[static_cast<std::uint32_t>(holder.GetCCD())] = holder;
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}

private:
    std::map<std::uint32_t, Vrix::LensFrameHolder> &m_frames;
};

}  // namespace

CAVVRIX::CAVVRIX(char const *path, int cameraId, int colourPlanes, int components, double frameRate, char *,
                 CLogFile *, bool truncate)
    : CAVCommon(), Vrix::CVRIX(path, cameraId, frameRate, truncate, true), m_pState(new RecordingState)
{
    m_ObjectKind = 3;
    m_CameraID = cameraId;
    // An invalid container gets no streams; the object still exists, and GetInfo is where the
    // caller learns of it.
    if (!Vrix::CVRIX::IsValid())
        return;
    for (unsigned short lens = 0; lens < kLensCount; ++lens)
        CreateVideoStream(0x4A504547u, lens, colourPlanes, components);
    CreateGPSStream();
    m_pState->gpsStreamMade = true;
    CreateAttitudeStream();
    m_pState->attitudeStreamMade = true;
    CreateCaptureTimeStream();
}

CAVVRIX::~CAVVRIX()
{
    m_pState->stopping.store(true);
    {
        // Waits for a ReadFrame in progress to finish. The inner scope matters: the mutex lives in
        // m_pState and must be unlocked before that is destroyed.
        std::lock_guard<boost::recursive_mutex> wait(m_pState->readLock);
    }
}

bool CAVVRIX::GetInfo(AVOBJECTINFO *info)
{
    if (!Vrix::CVRIX::IsValid()) {
        SetError("Vrix file not valid");
        return false;
    }
    if (!info)
        return true;
    *info = AVOBJECTINFO();
    info->valid = 1;
    info->secondFlag = 0;
    double const D = static_cast<double>(static_cast<std::uint32_t>(GetDuration()));
    double const F = GetFrameRate();
    // Presentation times are cut to whole milliseconds, so almost one frame period is added before
    // going back to a frame index. At 30 frames a second a duration of 966 gives (966 + 32.33) /
    // 1000 x 30 = 29.95, index 29, hence 30 frames.
    double const count = F > 0 ? std::trunc(((D + (1000.0 / F - 1.0)) / 1000.0) * F) + 1 : 1;
    // A count that does not fit a signed 32-bit value is reported as 1.
    info->frameCount = count >= 0 && count < 2147483647.0 ? static_cast<std::int32_t>(count) : 1;
    info->one = 1;
    info->frameRate = F;
    info->cameraId = GetCameraID();
    info->gain = -1.0f;
    info->shutter = 0xFFFFFFFFu;
    info->compression = 0xFFFFFFFFu;
    return true;
}

std::uint32_t CAVVRIX::LastPresentationTime() const { return m_pState->lastPresentationTime.load(); }

bool CAVVRIX::PresentationTime(std::uint32_t frame, std::uint32_t first, double rate, std::uint32_t &time)
{
    // Written as !(rate > 0) so that NaN is refused too. The time argument is left untouched on
    // failure.
    if (!(rate > 0) || !std::isfinite(rate) || frame < first)
        return false;
    // In 32 bits the product would overflow past 4294967 frames, about 40 hours at 30 a second.
    // Frame 129 with first 100 at rate 30 gives 29000 / 30, cut to 966.
    double const t = std::trunc(static_cast<double>(std::uint64_t(frame - first) * 1000u) / rate);
    if (!(t >= 0) || t > 4294967295.0)
        return false;
    time = static_cast<std::uint32_t>(t);
    return true;
}

bool CAVVRIX::WriteCompressed(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                              std::uint8_t *buffer, std::uint32_t size)
{
    std::uint8_t *buffers[1] = {buffer};
    std::uint32_t sizes[1] = {size};
    return WriteCompressedEx(frameNumber, lens, third, plane, 1, buffers, sizes);
}

bool CAVVRIX::WriteCompressedEx(std::uint32_t frameNumber, int lens, int third, local::tagColorPlaneIdType plane,
                                int count, std::uint8_t **buffers, std::uint32_t *sizes)
{
    RecordingState &s = *m_pState;
    if (count < 1 || !buffers || !sizes || !buffers[0])
        return false;
    std::uint8_t const *const header = buffers[0];
    bool const whole = WholeHeader(header, sizes[0]);
    if (!s.started) {
        // The recording opens on lens 0 with a red, RGB or gray plane. Images before that are
        // dropped and answered true; stored, they would make a first frame that lacks its earlier
        // lenses.
        if (plane != local::eRed && plane != local::eRGB && plane != local::eGray)
            return true;
        if (lens != 0)
            return true;
        s.firstFrameNumber = s.lastFrameNumber = frameNumber;
        s.firstSequence = whole ? GetJpegSeqNumber(header) : 0;
        s.started = true;
    }
    std::uint32_t T = 0;
    if (!PresentationTime(frameNumber, s.firstFrameNumber, GetFrameRate(), T)) {
        displayDebugString("CAVVRIX::WriteCompressedEx(): frame %u lies before the first (%u) or the rate %f is "
                           "not positive; not written\n",
                           unsigned(frameNumber), unsigned(s.firstFrameNumber), double(GetFrameRate()));
        return false;
    }
    s.lastPresentationTime = T;
    s.lastFrameNumber = frameNumber;
    s.lastSequence = whole ? GetJpegSeqNumber(header) : 0;

    // WriteJPEG takes unsigned long, which is wider than 32 bits on some platforms, so the sizes
    // are converted one by one instead of casting the pointer.
    std::vector<unsigned long> lengths(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        lengths[static_cast<std::size_t>(i)] = sizes[i];
    bool ok = WriteJPEG(T, lens, third, plane, count, buffers, lengths.data());
    // An image without a complete header is still stored; it just yields no metadata.
    if (!IsValidJpeg(header, sizes[0]) || !whole)
        return ok;

    // The time is recorded when an attitude is found, so if lens 0 carries none the frame's next
    // image is tried. Once one is found the rest are skipped, even if its write failed.
    if (s.attitudeStreamMade && T != s.lastAttitudeTime) {
        s.attitudeInFrame = IsJpegAttitudeSet(header) != 0;
        if (s.attitudeInFrame) {
            GetJpegAttitudeCommentSection(header, &s.heading, &s.pitch, &s.bank);
            // Guarded stands to the left of ok so that the packet is attempted even when an
            // earlier write for this image failed.
            ok = Guarded("attitude", [&] { return WriteAttitude(T, s.heading, s.pitch, s.bank); }) && ok;
            s.lastAttitudeTime = T;
        }
    }
    ok = Guarded("GPS", [&] { return WriteGPSFromHeader(T, header); }) && ok;
    if (T != s.lastCaptureTimeAt) {
        std::uint32_t tc[2] = {0, 0};
        GetJpegTimeCode(header, tc);
        // A capture time goes out when it differs from the last one, so a code that repeats across
        // frames is written once. A zero code is remembered but not written.
        if (!(s.lastCaptureTimeAt != 0xFFFFFFFFu && tc[0] == s.lastCaptureTime[0] && tc[1] == s.lastCaptureTime[1])) {
            s.lastCaptureTimeAt = T;
            s.lastCaptureTime[0] = tc[0];
            s.lastCaptureTime[1] = tc[1];
            if (tc[0] || tc[1])
                ok = Guarded("capture time", [&] { return WriteCaptureTime(T, tc[0], tc[1]); }) && ok;
        }
    }
    return ok;
}

// Writes the fix at most once per presentation time. If WriteGPS throws, the remembered time stays
// as it was and the frame's next image tries again; a plain false gets no such retry.
bool CAVVRIX::WriteGPSFromHeader(std::uint32_t T, std::uint8_t const *header)
{
    RecordingState &s = *m_pState;
    if (!s.gpsStreamMade || T == s.lastGPSTime)
        return true;
    double v[6];
    if (!IsJpegLocationSet(header) || !GetJpegGPSInfo(header, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]))
        return true;
    bool same = true;
    for (int i = 0; i < 6; ++i)
        same = same && v[i] == s.lastGPS[i];
    // An unchanged fix is repeated after 2000 ms at the earliest: written at 1000, it is held back
    // at 2999 and written at 3000. The sum is 64-bit so that it cannot wrap near the top of the
    // time range.
    if (same && s.lastGPSTime != 0xFFFFFFFFu && std::uint64_t(T) < std::uint64_t(s.lastGPSTime) + 2000u)
        return true;
    std::uint32_t tc[2] = {0, 0};
    GetJpegTimeCode(header, tc);
    std::time_t const seconds = static_cast<std::time_t>(tc[0]);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    CCaptureRMCSentence rmc;
    rmc.SetDate(unsigned(utc.tm_mday), unsigned(utc.tm_mon + 1), unsigned((utc.tm_year + 1900) % 1000));
    // tc[1] is cut to thousandths of a second: 250999 adds 0.25 to the seconds.
    rmc.SetTime(unsigned(utc.tm_hour), unsigned(utc.tm_min), utc.tm_sec + (tc[1] / 1000u) / 1000.0);
    rmc.SetStatus('A');
    rmc.SetLatitudeDegrees(v[0]);
    rmc.SetLongitudeDegrees(v[1]);
    rmc.SetSpeed(v[3]);
    rmc.SetCourse(v[4]);
    // The sign moves into the letter: -3.5 becomes 3.5 and 'W'.
    rmc.SetMagneticVariation(std::fabs(v[5]), v[5] < 0 ? 'W' : 'E');
    std::unique_ptr<char[]> const text(rmc.Build());  // freed when the write throws too
    bool const ok = text && WriteGPS(T, text.get());
    s.lastGPSTime = T;
    for (int i = 0; i < 6; ++i)
        s.lastGPS[i] = v[i];
    return ok;
}

void CAVVRIX::BuildReadOrder()
{
    int const P = GetCCDColorPlanes(0);
    int const N = GetNumberOfLenses();
    m_ReadPlanes.clear();
    m_ReadLenses.clear();
    if (P < 1 || N < 1)
        return;
    // Lenses come in two halves, and within a half plane by plane. With 6 lenses and 2 planes:
    // plane 0 of lenses 0 to 2, plane 1 of the same, then both planes of lenses 3 to 5. A single
    // lens falls in the second half, since 1 / 2 is 0.
    auto add = [&](int from, int to) {
        for (int p = 0; p < P; ++p)
            for (int l = from; l < to; ++l) {
                m_ReadPlanes.push_back(p);
                m_ReadLenses.push_back(static_cast<std::uint16_t>(l));
            }
    };
    if (N >= 2)
        add(0, N / 2);
    add(N / 2, N);
}

// Delivers one image per call, so a frame takes as many calls as the read order has entries. With
// enable at 0 it hands out what is left of the current frame and reads nothing new. False means
// stopped, aborted, nothing to read, or no user object to deliver to.
bool CAVVRIX::ReadFrame(int enable, bool const *abort)
{
    RecordingState &s = *m_pState;
    std::lock_guard<boost::recursive_mutex> hold(s.readLock);
    if (m_ReadPlanes.empty()) {
        BuildReadOrder();
        // Read-back starts at the recording's beginning, also right after writing it.
        SeekToPresentationTime(0);
    }
    if (s.stopping.load() || m_ReadPlanes.empty())
        return false;
    if (enable) {
        if (abort && *abort)
            return false;
        if (s.framesRead.empty()) {
            VrixDataReciever receiver(s.framesRead);
            // A read may bring no lens image, so it repeats until one arrives or ReadNextFrame
            // answers false.
            while (s.framesRead.empty()) {
                if (!ReadNextFrame(&receiver))
                    return false;
                s.readPosition = 0;
            }
            ++s.readFrameIndex;
        }
    }
    if (s.framesRead.empty())
        return false;
    if (s.readPosition >= m_ReadPlanes.size())
        s.readPosition = 0;
    int const plane = m_ReadPlanes[s.readPosition];
    std::uint16_t const lens = m_ReadLenses[s.readPosition];
    auto at = s.framesRead.find(lens);
    // A lens missing from the frame is delivered from an empty holder, so the receiver sees the
    // same sequence of lenses and planes.
    Vrix::LensFrameHolder const empty;
    Vrix::LensFrameHolder const &frame = at == s.framesRead.end() ? empty : at->second;
    bool result = false;
    if (m_pUserObject) {
        auto const id = static_cast<local::tagColorPlaneIdType>(plane);
        m_pUserObject->DeliverJpeg(frame.GetColorPlaneData(id), static_cast<std::uint32_t>(frame.GetColorPlaneSize(id)),
                                   s.readFrameIndex,
                                   lens, 0, static_cast<std::uint32_t>(plane));
        result = true;
    }
    // The position advances even without a user object. After the last entry the frame is let go,
    // which makes the next enabled call read on.
    if (++s.readPosition >= m_ReadPlanes.size())
        s.framesRead.clear();
    return result;
}

bool CAVVRIX::ExecuteCameraCommand(CTrellisCameraCommand &command)
{
    if (auto *request = dynamic_cast<CTrellisULRequestCommand *>(&command)) {
        // The serial number request is answered from the recording's camera id; other commands go
        // to the base class.
        if (request->code == eGetSerialNumber) {
            if (request->result0)
                *request->result0 = static_cast<std::uint32_t>(GetCameraID());
            return true;
        }
    }
    return CAVObject::ExecuteCameraCommand(command);
}

// Reporting also resets: the packet and stream counters are cleared and the first sequence moves
// up to the last, so the next report covers what follows this one.
void CAVVRIX::GetStatistics(std::ostream &out)
{
    RecordingState &s = *m_pState;
    boost::shared_ptr<Vrix::CVRIXFile> const &file = GetVrixFilePtr();
    auto line = [&out](char const *label, char const *gap) -> std::ostream & {
        return out << '"' << label << '"' << gap;
    };
    line("CAVVRIX Statistics", "") << " \\n" << std::endl;
    line("File:", ", ") << (file ? file->GetFilename() : GetFileName()) << " \\n" << std::endl;
    std::vector<unsigned short> const streams = file ? file->GetActiveStreams() : std::vector<unsigned short>();
    line("Number of active streams:", ",   ") << streams.size() << " \\n" << std::endl;
    if (!file)
        return;
    Vrix::ReadWriteFlag const mode = file->GetOpenMode();
    if (mode == Vrix::eReadOnly || mode == Vrix::eModify) {
        line("Number of packets read:", ",   ") << file->GetNumPacketsRead() << " \\n" << std::endl;
        line("Number of packets skipped:", ",   ") << file->GetNumPacketsSkipped() << " \\n" << std::endl;
    }
    if (file->IsChunkWriteable()) {
        line("Number of packets written:", ",   ") << file->GetNumPacketsWritten() << " \\n" << std::endl;
        line("Number of video frames written:", ",   ")
            << (s.started ? s.lastFrameNumber - s.firstFrameNumber : 0u) << " \\n" << std::endl;
        line("Sequence number of first frame written:", ",   ") << s.firstSequence << " \\n" << std::endl;
        line("Sequence number of last frame written:", ", ") << s.lastSequence << " \\n" << std::endl;
        // Unsigned arithmetic carries the count across a wrap of the sequence number: from
        // 0xFFFFFFFE to 1 is 3, plus one gives 4 frames.
        line("Number of frames generated by camera during record:", ", ")
            << std::uint32_t(s.lastSequence - s.firstSequence + 1u) << " \\n" << std::endl;
        out << "\"Stream\", \"Bytes written to Stream\"" << " \\n" << std::endl;
        for (unsigned short id : streams) {
            out << id << ", " << file->GetBytesWrittenToStream(id) << " \\n" << std::endl;
            file->ClearBytesWrittenToStream(id);
        }
    }
    file->ClearNumPacketsWritten();
    file->ClearNumPacketsRead();
    file->ClearNumPacketsSkipped();
    s.firstSequence = s.lastSequence;
}
