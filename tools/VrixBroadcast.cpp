#include "tools/VrixBroadcast.h"

#include "container/file/CodecFourCC.h"
#include "container/file/LensFrameHolder.h"
#include "container/file/VRIX.h"
#include "core/DebugOutput.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPEndpoint.h"
#include "platform/kv/KvPPacket.h"
#include "tools/Cancel.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <thread>
#include <vector>

namespace {

struct Plane
{
    std::uint32_t time;  // presentation time, ms
    int lens;
    local::tagColorPlaneIdType plane;
    std::vector<unsigned char> bytes;
};

// The camera JPEG planes of one presentation time.
class FrameCollector : public Vrix::VrixReadCallback
{
public:
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        if (h.GetCodec() != Vrix::kCodecJPEG) {
            ++notJpeg;
            return;
        }
        for (auto it = h.begin(); it != h.end(); ++it)
            if (it.GetData() && it.GetSize())
                planes.push_back(Plane{std::uint32_t(h.GetPresentationTime()), h.GetCCD(), it.GetID(),
                                       std::vector<unsigned char>(it.GetData(), it.GetData() + it.GetSize())});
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

    std::vector<Plane> planes;
    unsigned long notJpeg = 0;
};

// Later passes go on from where the one before ended: the receiver drops a frame numbered below
// its first, so a loop that started over at the recording's first number would stop showing.
struct PassShift
{
    std::uint32_t seq = 0;
    std::uint64_t usec = 0;
};

// Rewrites the plane's sequence number and capture time by the pass's shift; seq and usec get the
// values before the shift. `numbered`: the recording's planes carry no numbers of their own, and
// the frame's index and presentation time stand for them. False when the plane has no camera
// header.
bool Shift(Plane &p, PassShift const &shift, bool numbered, std::uint32_t index, std::uint32_t &seq,
           std::uint64_t &usec)
{
    unsigned char *d = p.bytes.data();
    std::uint32_t const n = std::uint32_t(p.bytes.size());
    if (!IsValidTrellisJpeg(d, n))
        return false;
    if (numbered) {
        seq = index;
        usec = std::uint64_t(p.time) * 1000;
    } else {
        std::uint32_t tc[2];
        GetJpegTimeCode(d, tc);
        seq = GetJpegSeqNumber(d);
        usec = std::uint64_t(tc[0]) * 1000000 + tc[1];
    }
    if (!numbered && shift.seq == 0 && shift.usec == 0)
        return true;
    if (IsSeqNumWritable(d, n))
        SetJpegSeqNumber(d, seq + shift.seq);
    if (IsTimeWritable(d, n)) {
        std::uint64_t const t = usec + shift.usec;
        std::uint32_t const out[2] = {std::uint32_t(t / 1000000), std::uint32_t(t % 1000000)};
        SetJpegTimeCode(d, out);
    }
    return true;
}

// True when the first two frames' first planes carry the same sequence number: a recording made
// without a camera's numbers, which a receiver would take as one frame over and over.
bool CarriesNoNumbers(Vrix::CVRIX const &file)
{
    std::vector<std::uint32_t> seqs;
    file.SeekToPresentationTime(0);
    while (seqs.size() < 2 && !file.EndOfPresentation()) {
        FrameCollector c;
        file.ReadNextFrame(&c);
        if (!c.planes.empty() && IsValidTrellisJpeg(c.planes[0].bytes.data(), std::uint32_t(c.planes[0].bytes.size())))
            seqs.push_back(GetJpegSeqNumber(c.planes[0].bytes.data()));
    }
    return seqs.size() == 2 && seqs[0] == seqs[1];
}

}  // namespace

int BroadcastCommand(vrixtool::ParsedArgs const &a)
{
    std::string const path = a.operands[0];
    local::CKvPChannel const channel(a.operands[1], a.Has("adapter") ? a.Value("adapter") : std::string(), 2);
    local::KvPEndpoint endpoint;
    std::string why;
    if (!local::CheckKvPChannel(channel, endpoint, &why))
        return vrixtool::Refuse(a, "%s", why.c_str());
    bool const loop = a.Has("loop");

    Vrix::CVRIX file(path.c_str(), false, true, nullptr);
    if (!file.IsInitialized()) {
        displayDebugString("vrix broadcast: %s\n", file.GetErrorMessage().c_str());
        std::fprintf(stderr, "vrix broadcast: %s: cannot be opened as a recording\n", path.c_str());
        return vrixtool::kExitFailed;
    }
    double rate = file.GetFrameRate();
    if (!(rate > 0)) {
        rate = 30;
        std::fprintf(stderr, "vrix broadcast: %s names no frame rate; sending 30 frames/s\n", path.c_str());
    }
    local::CKvPBroadcaster broadcaster(channel, 8192, true);
    if (!broadcaster.OpenChannel()) {
        std::fprintf(stderr, "vrix broadcast: cannot open %s for sending: %s\n", a.operands[1].c_str(),
                     std::strerror(errno));
        return vrixtool::kExitFailed;
    }

    bool const numbered = CarriesNoNumbers(file);
    if (numbered)
        std::fprintf(stderr, "vrix broadcast: %s: its planes carry no frame numbers; each frame goes out numbered by "
                             "its index and stamped with its presentation time\n",
                     path.c_str());

    vrixtool::CancelGuard cancel;
    using Clock = std::chrono::steady_clock;
    auto const period = std::chrono::duration<double>(1.0 / rate);
    Clock::time_point const start = Clock::now();
    std::uint32_t frameId = 0;
    unsigned long images = 0, refused = 0, notCamera = 0, notJpeg = 0, frames = 0;
    PassShift shift;
    bool failed = false;
    for (unsigned pass = 0; !failed && !vrixtool::Cancelled(); ++pass) {
        file.SeekToPresentationTime(0);
        // The recording's own first and last sequence numbers and capture times.
        std::uint32_t firstSeq = 0, lastSeq = 0;
        std::uint64_t firstUsec = 0, lastUsec = 0;
        bool any = false;
        std::uint32_t index = 0;
        while (!file.EndOfPresentation() && !failed && !vrixtool::Cancelled()) {
            FrameCollector collector;
            file.ReadNextFrame(&collector);
            notJpeg += collector.notJpeg;
            if (collector.planes.empty())
                continue;
            std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * frames));
            ++frames;
            ++frameId;
            ++index;
            for (Plane &p : collector.planes) {
                std::uint32_t seq = 0;
                std::uint64_t usec = 0;
                if (!Shift(p, shift, numbered, index - 1, seq, usec)) {
                    ++notCamera;
                    continue;
                }
                firstSeq = any ? std::min(firstSeq, seq) : seq;
                lastSeq = any ? std::max(lastSeq, seq) : seq;
                firstUsec = any ? std::min(firstUsec, usec) : usec;
                lastUsec = any ? std::max(lastUsec, usec) : usec;
                any = true;
                if (p.bytes.size() > local::kKvPMaxImageSize) {
                    ++refused;
                    continue;
                }
                unsigned char const *piece = p.bytes.data();
                std::uint32_t size = std::uint32_t(p.bytes.size());
                if (!broadcaster.BroadcastSliceMultichunk(&piece, &size, 1, GetJpegCameraId(piece), p.lens, 1, frameId,
                                                          p.plane, local::kKvPImageKind)) {
                    std::fprintf(stderr, "vrix broadcast: sending failed: %s\n", std::strerror(errno));
                    failed = true;
                    break;
                }
                ++images;
            }
        }
        if (!loop || !any)
            break;
        // The next pass starts one frame after this one ended.
        shift.seq += lastSeq - firstSeq + 1;
        shift.usec += lastUsec - firstUsec + std::uint64_t(1e6 / rate);
    }
    broadcaster.CloseChannel();
    std::fprintf(stderr, "vrix broadcast: %s: %lu frame%s, %lu image%s sent to %s\n", path.c_str(), frames,
                 frames == 1 ? "" : "s", images, images == 1 ? "" : "s", a.operands[1].c_str());
    if (refused)
        std::fprintf(stderr, "vrix broadcast: %lu plane%s over 524288 bytes not sent\n", refused,
                     refused == 1 ? "" : "s");
    if (notCamera)
        std::fprintf(stderr, "vrix broadcast: %lu plane%s without a camera header not sent\n", notCamera,
                     notCamera == 1 ? "" : "s");
    if (notJpeg)
        std::fprintf(stderr, "vrix broadcast: %lu lens frame%s not in JPEG not sent\n", notJpeg,
                     notJpeg == 1 ? "" : "s");
    if (vrixtool::Cancelled())
        return vrixtool::CancelExitStatus();
    return failed || images == 0 ? vrixtool::kExitFailed : vrixtool::kExitOk;
}
