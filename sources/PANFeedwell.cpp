/*
 * Plays a panorama file, which may be a compressed stream, a JPEG image or an uncompressed BMP, as
 * one video stream. The constructor maps frame numbers to places in the file and notes which
 * frames depend on others. Run picks the sample type from the kind of file, prepares codec header,
 * metadata tables and sensor, and then serves requests, each widened to independent frames at both
 * ends. GetSample reads one frame, trims it, adds what a decoder needs to seek, creates the stream
 * on first use and delivers. Run must come before any GetSample, since it opens the file and sets
 * the type, sizes and sensor.
 */
#include "sources/PANFeedwell.h"

#include "core/NoTime.h"
#include "imaging/jpeg/jpg_codec.h"
#include "lens/ViewSensors.h"
#include "platform/win32/Process.h"
#include "playback/OSIndependent.h"
#include "playback/RCBitmap.h"
#include "playback/RCSample.h"
#include "sources/NMEA.h"
#include "sources/Pacing.h"
#include "sources/SourceLog.h"

#include <cstring>
#include <map>

namespace local {

namespace {

constexpr std::uint32_t kFrameHeaderSize = 40;  // the BITMAPINFOHEADER in front of every record's data
// Two 32-bit distances to the neighboring independent frames and two zero bytes, written by
// GetSample behind a compressed frame.
constexpr std::uint32_t kTrailerSize = 10;

// Assembled byte by byte, so p needs no alignment, only four readable bytes: 28 00 00 00 gives 40.
std::uint32_t GetLE32(unsigned char const *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The period is in milliseconds and the fraction is cut off: frame 10 with a period of 133 starts
// at 1330. The product is formed in double, as a float would lose whole milliseconds in long
// files.
std::uint32_t FrameTime(std::uint32_t frame, float period)
{
    return static_cast<std::uint32_t>(static_cast<double>(frame) * period);
}

// The decoded size of frame 0 of a JPEG file, for a calibration that matches its picture.
bool JpegImageSize(CPANFile &pan, std::uint16_t &width, std::uint16_t &height)
{
    int const length = pan.GetFrameLength(0);
    if (length <= 0)
        return false;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(length));
    std::uint32_t frame = 0, used = 0;
    // Only the bytes read, counted in used, go to the decoder; the frame number that comes back is
    // not needed.
    if (!pan.ReadFrame(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()), frame, &used))
        return false;
    int status = 0;
    jpg_decoder *dec = jpg_dec_create(bytes.data(), static_cast<int>(used), &status);
    if (!dec)
        return false;
    // The upper limits fit the 16-bit results. On failure width and height are left as the caller
    // set them.
    bool const ok = status == 0 && dec->width > 0 && dec->height > 0 && dec->width <= 0xFFFF && dec->height <= 0xFFFF;
    if (ok) {
        width = static_cast<std::uint16_t>(dec->width);
        height = static_cast<std::uint16_t>(dec->height);
    }
    jpg_dec_free(dec);
    return ok;
}

}  // namespace

// When the file does not open, the count, rate and period stay 0 and the frame lists stay empty;
// nothing is reported here.
PANFeedwell::PANFeedwell(const char *path)
    : m_path(path ? path : ""), m_stop(false), m_pause(true), m_videoStreamId(0), m_videoStreamCreated(false),
      m_width(0), m_height(0), m_bitsPerPixel(0), m_compression(0), m_sampleType(AbsFeedwellClient::eJpegVideo),
      m_gpsCursor(0), m_attitudeCursor(0), m_framePeriod(0), m_calibrationPending(true)
{
    m_numberOfFrames = 0;
    m_frameRate = 0;
    if (!m_pan.Open(m_path.c_str(), "rb", 10))
        return;
    int const frames = m_pan.GetFrameCount();
    // A file that opens but reports no count is treated as having one frame.
    m_numberOfFrames = frames > 0 ? static_cast<std::uint32_t>(frames) : 1;
    m_frameRate = m_pan.GetFrameRate();
    // The period is cut to whole milliseconds: a rate of 7.5 gives 133 and a rate of 15 gives 66.
    // All frame times in this class are built on this cut value, so they agree with each other.
    m_framePeriod = m_frameRate > 0 ? static_cast<float>(static_cast<unsigned>(1000.0f / m_frameRate)) : 133.33333f;
    // The frame list by frame number: frames are stored in decoding order, so a frame's place
    // in the file's index need not be its number. Numbers the index lacks have no frame to read.
    m_dependent.assign(m_numberOfFrames, false);
    m_positions.assign(m_numberOfFrames, -1);
    // The index ends at the first negative number. If its entries are frames 0, 3, 1, 2, then
    // m_positions becomes 0, 2, 3, 1: frame 3 is read from place 1. Numbers beyond the frame count
    // are ignored, which keeps both lists in range.
    for (int p = 0;; ++p) {
        int const n = m_pan.GetFrameNumber(p);
        if (n < 0)
            break;
        if (static_cast<std::uint32_t>(n) < m_numberOfFrames) {
            m_positions[static_cast<std::size_t>(n)] = p;
            m_dependent[static_cast<std::size_t>(n)] = m_pan.IsDependentFrame(p);
        }
    }
    InitSessionTimes();
}

PANFeedwell::~PANFeedwell() = default;

// Runs last in the constructor because it needs the frame count and the period.
void PANFeedwell::InitSessionTimes()
{
    m_sessionStart = CTimeCode(0, 0);
    float c = static_cast<float>(m_numberOfFrames > 0 ? m_numberOfFrames - 1 : 0) * m_framePeriod;
    // A single frame would give a session of no length, so it lasts one period: 133 ms is stored
    // as 0 seconds and 133000 microseconds.
    if (c == 0.0f)
        c = m_framePeriod;
    unsigned const seconds = static_cast<unsigned>(c / 1000.0f);
    unsigned const ms = static_cast<unsigned>(c - seconds * 1000.0f);
    m_sessionStop = CTimeCode(seconds, ms * 1000);
}

// Asks for five seconds, which Run turns into frames. The unit must be set before the request is
// queued, or 5 would go in with the default unit.
void PANFeedwell::InitialRequest()
{
    RequestPtr request(new SampleRequest(0xFFFFFFFFul, 0, 5));
    request->setUnits(ZEB::ISampleRequest::eSeconds);
    RequestSample(request);
}

// The nearest independent frame strictly before a, even when a is independent itself. With
// independent frames 0, 10 and 20, both 15 and 20 give 10. Frame 0 is the answer when none is
// found.
unsigned long PANFeedwell::GetPastIFrame(unsigned long a) const
{
    if (a <= 1)
        return 0;
    // Starts inside the list even when a lies far past its end. The loop stops at 1 because an
    // unsigned b could never fall below 0.
    for (unsigned long b = std::min<unsigned long>(a - 1, m_dependent.size() ? m_dependent.size() - 1 : 0); b >= 1;
         --b)
        if (b < m_dependent.size() && !m_dependent[b])
            return b;
    return 0;
}

// The counterpart of GetPastIFrame: the first independent frame after a, so that 15 gives 20 in
// the same example. Without one the last frame is the answer.
unsigned long PANFeedwell::GetFutureIFrame(unsigned long a) const
{
    unsigned long const last = m_numberOfFrames > 0 ? m_numberOfFrames - 1 : 0;
    if (a >= last)
        return last;
    // Here b stays below the last frame, and m_dependent holds one entry for each frame, so the
    // index is in range.
    for (unsigned long b = a + 1; b < last; ++b)
        if (!m_dependent[b])
            return b;
    return last;
}

void PANFeedwell::Run(AbsFeedwellClient *client, CKvPChannel const &, unsigned long ms) { Run(client, ms); }

// Everything a sample needs is prepared before the request loop, and a kind of file that cannot be
// played returns before anything is delivered. Returns otherwise come only after Stop, or when
// there are no frames.
void PANFeedwell::Run(AbsFeedwellClient *client, unsigned long)
{
    SetThreadPriority(GetCurrentThread(), 1);  // best effort
    m_client = client;
    SourceLog("PANFeedwell::Run() file: %s\n", m_path.c_str());
    // Opened for the whole run, as GetSample reads through the same m_pan until it is closed at
    // the end.
    if (!m_pan.Open(m_path.c_str(), "rb", 10) || !m_pan.GetFrameSize(m_width, m_height, m_bitsPerPixel)) {
        SourceLog("PANFeedwell::Run(): the file cannot be read: %s\n", m_path.c_str());
        return;
    }
    m_compression = m_pan.GetCompression();
    switch (m_pan.GetFileKind()) {
    case CPANFile::eCompressedStream:
        m_sampleType = AbsFeedwellClient::ePanoramicAudioVideo;
        m_bitsPerPixel = 24;
        if (!PrepareCompressedStream())
            return;
        break;
    case CPANFile::eJpegImage:
        m_sampleType = AbsFeedwellClient::eJpegVideo;
        // The stream is announced without dimensions for a JPEG. The picture's real size is read
        // from the data further down and goes only into the calibration.
        m_width = m_height = m_bitsPerPixel = 0;
        m_compression = 0;
        break;
    case CPANFile::eBmpImage:
        m_sampleType = AbsFeedwellClient::eUncompressedBitmap;
        m_compression = 0;
        // These are the pixel sizes accepted for the RCBitmap that GetSample allocates.
        if (m_bitsPerPixel != 24 && m_bitsPerPixel != 32) {
            SourceLog("PANFeedwell::Run(): a BMP of %u bits per pixel cannot be played: %s\n", unsigned(m_bitsPerPixel),
                      m_path.c_str());
            return;
        }
        break;
    default:
        SourceLog("PANFeedwell::Run(): uncompressed stream frames cannot be played: %s\n", m_path.c_str());
        return;
    }
    // The three tables are optional: one that cannot be read is emptied, and the video plays
    // without it.
    if (!m_pan.ReadGPSTable(m_gps))
        m_gps.clear();
    double unused = 0;
    if (!m_pan.ReadAttitudeTable(unused, m_attitude))
        m_attitude.clear();
    if (!m_pan.ReadHotspots(m_hotspots))
        m_hotspots.clear();
    // Back to the start, so that a second run sends the attitude records again.
    m_gpsCursor = m_attitudeCursor = 0;
    // This also covers a constructor that could not open the file: it left a period of 0, by which
    // the request loop divides.
    if (m_numberOfFrames == 0)
        return;
    InitialRequest();
    // For a JPEG both are 0 at this point and JpegImageSize fills them in; if it fails they stay
    // 0, the failure is logged and playback goes on.
    std::uint16_t calWidth = m_width, calHeight = m_height;
    if (m_sampleType == AbsFeedwellClient::eJpegVideo && !JpegImageSize(m_pan, calWidth, calHeight))
        SourceLog("PANFeedwell::Run(): the JPEG image's size cannot be read: %s\n", m_path.c_str());
    m_sensor = RCPtr<Sensor>::share(
        new EquiRectangularSensor(calWidth, calHeight, m_sampleType == AbsFeedwellClient::eJpegVideo));

    while (!m_stop) {
        while (!m_pause) {
            if (m_stop)
                break;
            RequestPtr request = GetRequest(50);
            m_currentRequest = request;
            if (!request) {
                SleepMs(50);
                continue;
            }
            if (!request->IsOpen())
                continue;
            // Requested milliseconds become a frame number with the fraction cut off: 1000 ms at a
            // period of 133 is frame 7.
            unsigned long const start = static_cast<unsigned long>(request->getRequestedTime() / m_framePeriod);
            long amount = request->getAmount();
            if (request->unitsAreSeconds())
                amount = static_cast<long>(amount * m_frameRate);
            unsigned long const stop = start + static_cast<unsigned long>(amount > 0 ? amount : 0);
            SourceLog("PANFeedwell:: PAN_REQ Got Request for frames start=%d stop=%d nFrames=%d\n", int(start), int(stop),
                      int(m_numberOfFrames));
            // A dependent frame cannot be decoded alone, so the range grows outward to independent
            // frames. With independent frames at 0, 10, 20 and 30, a request for 15 to 23 delivers
            // 10 to 30.
            unsigned long const first = GetPastIFrame(start), last = GetFutureIFrame(stop);
            SourceLog("PANFeedwell::Run(): PAN_REQ rounded to start=%d stop=%d\n", int(first), int(last));
            // The map keeps the frame numbers in order, so one list serves both directions by its
            // forward and reverse iterators.
            std::map<unsigned long, bool> frames;
            for (unsigned long f = first; f <= last && f < m_dependent.size(); ++f)
                frames[f] = true;
            // Delivers one frame and answers whether to go on. Cancel is checked before reading
            // and pause or stop after it, so a long range ends within one frame.
            auto deliver = [&](unsigned long frame) {
                if (request->IsCanceled()) {
                    SourceLog("PANFeedwell:: PAN_REQ request canceled frame=%d\n", int(frame));
                    return false;
                }
                std::uint32_t const t = GetSample(frame);
                if (Interrupted())
                    return false;
                // t is in microseconds and the period in milliseconds. The sleep is a fixed 10 ms
                // and not the rest of the period, so frames are sent ahead of their playing time.
                if (m_framePeriod > t / 1000.0f)
                    SleepMs(10);
                return true;
            };
            // The work is done in the loop conditions: deliver runs there for each frame, and its
            // false ends the loop.
            if (request->deliverReverse()) {
                for (auto it = frames.rbegin(); it != frames.rend() && deliver(it->first); ++it) {
                }
            } else {
                for (auto it = frames.begin(); it != frames.end() && deliver(it->first); ++it) {
                }
            }
            // A request broken off by a pause is filled as well, and its remaining frames are not
            // resumed.
            if (request->IsOpen())
                request->FillRequest();
            m_currentRequest.reset();
        }
        // Paused: looked at again every 500 ms, in steps that see Stop sooner.
        for (int k = 0; k < 10 && !m_stop && m_pause; ++k)
            SleepMs(50);
    }
    SourceLog("PANFeedwell::Stopping file: %s\n", m_path.c_str());
    m_pan.Close();
}

// Fills m_codecHeader, which GetSample hands to the client when it creates the stream. False means
// that Run must not go on, because there would be nothing to open a decoder with.
bool PANFeedwell::PrepareCompressedStream()
{
    if (m_compression == OSIndependentDIBCompressionFMP4) {
        // libavcodec's decoder opens on the picture format: a bitmap header of the frames' size.
        BITMAPINFOHEADER format;
        std::memset(&format, 0, sizeof format);
        format.biSize = kFrameHeaderSize;
        format.biWidth = m_width;
        format.biHeight = m_height;
        format.biPlanes = 1;
        format.biBitCount = 24;
        format.biCompression = m_compression;
        // The width is widened first, so the product is formed in unsigned 32 bits: 3600 by 1800
        // pixels make 19440000 bytes.
        format.biSizeImage = std::uint32_t(m_width) * m_height * 3;
        unsigned char const *bytes = reinterpret_cast<unsigned char const *>(&format);
        // Copied byte for byte, because format is gone when this method returns.
        m_codecHeader.assign(bytes, bytes + kFrameHeaderSize);
        return true;
    }
    if (m_compression == OSIndependentDIBCompressionQe10) {
        // The codec header stands in front of frame 0's record: 22 bytes when a user-data start
        // code follows its first 16, else 16.
        int const position = m_positions.empty() ? -1 : m_positions[0];
        int const length = position < 0 ? 0 : m_pan.GetFrameLength(position);
        std::vector<unsigned char> first(static_cast<std::size_t>(length > 0 ? length : 0));
        std::uint32_t number = 0;
        // At least 56 bytes are needed: the shorter codec header of 16 and the bitmap header of
        // 40. A file without frame 0 has length 0 and fails here before any read.
        if (length >= 16 + int(kFrameHeaderSize) &&
            m_pan.ReadFrame(position, first.data(), static_cast<std::uint32_t>(first.size()), number)) {
            static unsigned char const userData[5] = {0x00, 0x00, 0x01, 0xB2, 0x00};
            std::size_t const size = first.size() >= 22 && std::memcmp(first.data() + 16, userData, 5) == 0 ? 22 : 16;
            // Tested again because the first check only covers the shorter header; with 22 bytes
            // the record must hold 62.
            if (first.size() >= size + kFrameHeaderSize) {
                m_codecHeader.assign(first.begin(), first.begin() + std::ptrdiff_t(size));
                return true;
            }
        }
        SourceLog("PANFeedwell::Run(): frame 0 holds no codec header: %s\n", m_path.c_str());
        return false;
    }
    SourceLog("PANFeedwell::Run(): compressed panorama frames (FOURCC 0x%08X) cannot be played: %s\n",
              unsigned(m_compression), m_path.c_str());
    return false;
}

// Trims a record in place and returns its new length in used, which must hold the bytes read on
// entry. For 1000 bytes of data a "Qe10" frame keeps 40 + 1000 = 1040 bytes, and an "FMP4" frame
// keeps the 1000 behind the bitmap header. On false neither the buffer nor used has been changed.
bool PANFeedwell::ShapeCompressedFrame(RCSample &sample, std::uint32_t number, std::uint32_t &used) const
{
    // A record is its bitmap header, the data (biSizeImage bytes), padding and the audio block;
    // "Qe10" frames keep the header, "FMP4" frames go to libavcodec as the bare data.
    unsigned char *bytes = sample.GetSampleBuffer();
    std::uint32_t skip = 0;
    if (m_compression == OSIndependentDIBCompressionQe10 && number == 0) {
        // Files of records aligned to 2048 bytes pad between the codec header and record 0.
        skip = std::uint32_t(m_codecHeader.size());
        // Stops exactly at the record, as the bitmap header begins with its own size, 40, whose
        // lowest byte comes first and is not zero.
        for (std::uint32_t k = 0; k < 2048 && skip < used && bytes[skip] == 0; ++k)
            ++skip;
    }
    // Has to come before the reads below, which go up to 24 bytes past skip, and before the
    // subtraction in the next test, which would otherwise wrap.
    if (used < skip + kFrameHeaderSize)
        return false;
    // Offsets 0 and 20 of a BITMAPINFOHEADER are biSize and biSizeImage.
    std::uint32_t const headerSize = GetLE32(bytes + skip), dataSize = GetLE32(bytes + skip + 20);
    if (headerSize != kFrameHeaderSize || dataSize == 0 || dataSize > used - skip - kFrameHeaderSize)
        return false;
    std::uint32_t const from = m_compression == OSIndependentDIBCompressionFMP4 ? skip + kFrameHeaderSize : skip;
    std::uint32_t const keep = m_compression == OSIndependentDIBCompressionFMP4 ? dataSize : kFrameHeaderSize + dataSize;
    // Source and target overlap in the same buffer, which memcpy does not allow.
    std::memmove(bytes, bytes + from, keep);
    used = keep;
    return true;
}

// Returns the microseconds spent, or 0 when the frame was not delivered. The method holds its own
// reference to the sample, so each return after the sample has been created must release it first.
std::uint32_t PANFeedwell::GetSample(unsigned long frame)
{
    std::uint64_t const t0 = NowMicroseconds();
    // A position of -1 marks a number that the file's index lacks; such frames are passed over
    // without a message.
    if (frame >= m_numberOfFrames || frame >= m_positions.size() || m_positions[frame] < 0)
        return 0;
    int const position = m_positions[frame];
    int const length = m_pan.GetFrameLength(position);
    if (length <= 0)
        return 0;
    RCSample *sample = nullptr;
    try {
        switch (m_sampleType) {
        case AbsFeedwellClient::ePanoramicAudioVideo:
            // The extra bytes are room for the trailer, which is written behind the frame once it
            // has been trimmed.
            sample = new RCSample(static_cast<std::uint32_t>(length) + kTrailerSize, kNoTime);
            break;
        case AbsFeedwellClient::eJpegVideo:
            sample = new RCSample(static_cast<std::uint32_t>(length), kNoTime);
            break;
        case AbsFeedwellClient::eUncompressedBitmap:
            sample = new RCBitmap(m_height, m_width, m_bitsPerPixel, kNoTime, 0);
            break;
        default:
            return 0;
        }
    } catch (std::bad_alloc const &) {
        // Running out of memory costs this one frame; Run goes on with the next.
        SourceLog("PANFeedwell::GetSample(): no memory for frame %lu\n", frame);
        return 0;
    }
    std::uint32_t number = static_cast<std::uint32_t>(frame), used = 0;
    // For a compressed frame the reader is told only the record's length, which keeps the
    // trailer's bytes out of its reach.
    std::uint32_t const capacity = m_sampleType == AbsFeedwellClient::ePanoramicAudioVideo
                                       ? static_cast<std::uint32_t>(length)
                                       : sample->GetSampleSize();
    bool ok = m_pan.ReadFrame(position, sample->GetSampleBuffer(), capacity, number, &used);
    bool damaged = false;
    // ReadFrame may change number. Images keep the number that was asked for, while a compressed
    // frame is timed by the one the file gives.
    if (m_sampleType != AbsFeedwellClient::ePanoramicAudioVideo)
        number = static_cast<std::uint32_t>(frame);
    else if (ok && !ShapeCompressedFrame(*sample, number, used))
        ok = false, damaged = true;
    std::uint32_t const start = FrameTime(number, m_framePeriod);
    // Sent ahead of the sample, and also for a frame whose read has failed, since that is only
    // dealt with below.
    SendOtherMetadataForFrame(frame);
    if (ok && m_sampleType == AbsFeedwellClient::ePanoramicAudioVideo && number < m_dependent.size()) {
        // Distances in frames to the independent frames on either side. With independent frames at
        // 0, 10 and 20, frame 13 gets back 3 and ahead 7. With none after it, ahead reaches to the
        // last frame; frame 0 has a back of 0.
        std::uint32_t back = 0, ahead = 0;
        if (number > 0) {
            for (std::uint32_t k = number; k-- > 0;) {
                ++back;
                if (!m_dependent[k])
                    break;
            }
        }
        for (std::uint32_t k = number + 1; k < m_dependent.size(); ++k) {
            ++ahead;
            if (!m_dependent[k])
                break;
        }
        // Written right behind the trimmed data, lowest byte first: a back of 3 is stored as 03 00
        // 00 00.
        unsigned char *trailer = sample->GetSampleBuffer() + used;
        for (int i = 0; i < 4; ++i) {
            trailer[i] = static_cast<unsigned char>(back >> (8 * i));
            trailer[4 + i] = static_cast<unsigned char>(ahead >> (8 * i));
        }
        trailer[8] = trailer[9] = 0;
        sample->ResizeSample(used + kTrailerSize);
        // The same neighbors as times: with a period of 133, frame 13 in that example refers to
        // 1330 and 2660 ms.
        IFrameMetadata dependency(FrameTime(number - back, m_framePeriod), FrameTime(number + ahead, m_framePeriod),
                                  m_dependent[number]);
        sample->AddMetadataObject(dependency);
    }
    if (!ok) {
        if (damaged)
            SourceLog("PANFeedwell::GetSample(): frame %lu is damaged (its bitmap header does not fit the record)\n",
                      frame);
        else
            SourceLog("PANFeedwell::GetSample(): frame %lu cannot be read\n", frame);
        sample->Release();
        return 0;
    }
    // The buffer was sized by the record's length; when fewer bytes were read, the rest must not
    // go out as picture data.
    if (m_sampleType == AbsFeedwellClient::eJpegVideo && used > 0 && used < sample->GetSampleSize())
        sample->ResizeSample(used);
    // The stream is created with the first frame that was read successfully, since an image
    // supplies its own bytes as the header. If the client refuses, the flag stays false and the
    // next frame tries again.
    if (!m_videoStreamCreated) {
        unsigned long id = 0;
        // A compressed stream's decompressor opens on its codec header; the others take the
        // first frame.
        bool const compressed = m_sampleType == AbsFeedwellClient::ePanoramicAudioVideo;
        unsigned char *codecHeader = compressed ? m_codecHeader.data() : sample->GetSampleBuffer();
        std::uint32_t const codecHeaderSize =
            compressed ? static_cast<std::uint32_t>(m_codecHeader.size()) : sample->GetSampleSize();
        if (!m_client || !m_client->NewLensVideoStream(id, m_sampleType, 0, false, m_bitsPerPixel, m_width, m_height,
                                                       m_frameRate, GetDuration(), m_compression, codecHeader,
                                                       codecHeaderSize)) {
            sample->Release();
            return 0;
        }
        m_videoStreamId = id;
        m_videoStreamCreated = true;
    }
    // Has to follow the creation of the stream, because the packet asks the client about
    // m_videoStreamId.
    PutControlPacket();
    if (!(m_pause && m_stop))
        m_client->DeliverSample(m_videoStreamId, start, sample->GetISample());
    // Each pass over frame 0 sends the calibration again. The flag tested below covers playback
    // that begins at another frame, so the first frame delivered brings the sensor in either case.
    if (frame == 0 && m_sensor) {
        EnableCalibrationUpdates(false);
        ForceCalibrationUpdate(m_sensor);
    }
    if (m_sensor && m_calibrationPending) {
        ForceCalibrationUpdate(m_sensor);
        m_calibrationPending = false;
    }
    // Gives up the reference held since the sample was created; it must not be used after this.
    sample->Release();
    return static_cast<std::uint32_t>(NowMicroseconds() - t0);
}

// GPS and attitude go to the client, while the hotspots of a frame are only written to the log.
void PANFeedwell::SendOtherMetadataForFrame(unsigned long frame)
{
    SendPANFileGPSAttitude(frame);
    auto range = m_hotspots.equal_range(static_cast<std::uint32_t>(frame));
    for (auto it = range.first; it != range.second; ++it)
        SourceLog("PANFeedwell::SendOtherMetadataForFrame() HOTSPOTS: frame=%lu, desc='%s'\n", frame,
                  it->second.description.c_str());
}

// The two tables are followed differently: the GPS sentence is looked up afresh for each frame, so
// it is right in both directions, while attitude moves forward through a cursor.
void PANFeedwell::SendPANFileGPSAttitude(unsigned long frame)
{
    if (!m_client)
        return;
    if (!m_gps.empty()) {
        // The sentence in force: the last one keyed at or before the frame, else the first.
        std::size_t i = 0;
        // With sentences at frames 5, 20 and 40, frame 30 uses the one at 20, and frame 2, which
        // lies before them all, uses the one at 5.
        for (std::size_t k = 0; k < m_gps.size(); ++k)
            if (m_gps[k].frame <= frame)
                i = k;
        SM_GPRMC_Sentence sentence(m_gps[i].sentence.c_str());
        // Stamped with the time of the sentence's own frame, so the frames that share a sentence
        // send it with the same time.
        GetGPSSample(FrameTime(m_gps[i].frame, m_framePeriod), sentence);
        m_gpsCursor = i;
    }
    // At most one record is sent for each frame, and the cursor never goes back within a run.
    // After a jump ahead, the records passed over follow one by one with the next frames, each
    // stamped with its own time.
    if (m_attitudeCursor < m_attitude.size() && frame >= m_attitude[m_attitudeCursor].frame) {
        CPANFile::AttitudeRecord const &r = m_attitude[m_attitudeCursor];
        SendAttitudeSample(FrameTime(r.frame, m_framePeriod), 0xFFFFFFFFul, r.heading, r.pitch, r.bank);
        ++m_attitudeCursor;
    }
}

// Fields the sentence does not set go out as 0, because the getters write only what is set. The
// altitude is always 0, as an RMC sentence has none.
bool PANFeedwell::GetGPSSample(unsigned long timeMs, SM_GPRMC_Sentence &sentence)
{
    double latitude = 0, longitude = 0, speed = 0, course = 0, variation = 0;
    sentence.GetLatitude(latitude);
    sentence.GetLongitude(longitude);
    sentence.GetSpeed(speed);
    sentence.GetCourse(course);
    sentence.GetMagneticVariation(variation);
    return SendGPSData(timeMs, 0xFFFFFFFFul, latitude, longitude, 0.0, speed, course, variation);
}

// Sends the client a layout for the video and the data streams that exist so far. The flag limits
// this to calls after a change of streams and is cleared only once the packet has gone out, so
// without a client the change stays pending.
void PANFeedwell::PutControlPacket()
{
    if (!m_streamsChanged || !m_client)
        return;
    std::string site, name;
    m_client->GetStreamInfo(m_videoStreamId, &site, &name);
    std::string doc = "<RuleRootNode Width=500 Height=400>";
    doc += "<SphericalOverlay SiteID=" + site + " StreamName=\"" + name + "\" Lens=0 Dewarping=\"DeFisheye90\">" +
           "</SphericalOverlay>";
    // The attitude and GPS displays are named by stream id, so each is added only once its stream
    // has been created.
    if (m_attitudeCreated)
        doc += "<ViewPortDecorator StreamName=\"Stream: " + std::to_string(m_attitudeStreamId) +
               "\" xPos=850 yPos=100></ViewPortDecorator>";
    if (m_gpsCreated)
        doc += "<ViewPortDecorator StreamName=\"Stream: " + std::to_string(m_gpsStreamId) +
               "\" xPos=900 yPos=100></ViewPortDecorator>";
    doc += "</RuleRootNode>";
    SourceLog("AbsFeedwell::PutDefaultControlPacket: Packet is:'%s'", doc.c_str());
    // Adds the terminating zero to the string's own length, so that it is sent as part of the
    // packet.
    doc.push_back('\0');
    m_client->PutControlPacket(doc);
    m_streamsChanged = false;
}

}  // namespace local
