#include "tools/VrixPlay.h"

#include "container/file/VRIX.h"
#include "container/format/VRIXFileBase.h"
#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/d3d/DXDevice.h"
#include "display/render/d3d/DXDisplayRenderer.h"
#include "display/render/d3d/DXExportAVI.h"
#include "display/render/d3d/LensRendererDX.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "sources/FeedwellFactory.h"
#include "sources/OXCFeedwell.h"
#include "tools/Cancel.h"

#include <boost/make_shared.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How a recording numbers its frames: by the start times of its frames where they are known (a
// frame is the last one starting at or before a time), else by the frame period. Recordings stamp
// frames in whole milliseconds, often frame x the period cut to whole milliseconds, so a time
// divided by the exact period numbers them low once the cut adds up.
class FrameTimes
{
public:
    // `starts` rising; empty numbers by the period alone.
    FrameTimes(double periodMs, std::vector<std::uint32_t> starts)
        : m_periodMs(periodMs > 0 ? periodMs : 1000.0 / 7.5), m_starts(std::move(starts))
    {
    }

    unsigned long FrameAt(std::uint32_t ms) const
    {
        if (m_starts.empty())
            return static_cast<unsigned long>((ms + 0.5) / m_periodMs);
        auto const after = std::upper_bound(m_starts.begin(), m_starts.end(), ms);
        return after == m_starts.begin() ? 0ul : static_cast<unsigned long>(after - m_starts.begin() - 1);
    }
    unsigned long TimeOf(unsigned long frame) const
    {
        return frame < m_starts.size() ? m_starts[frame] : static_cast<unsigned long>(frame * m_periodMs);
    }
    // The frame's start time, false when it is not known.
    bool StartOf(unsigned long frame, unsigned long &ms) const
    {
        if (frame >= m_starts.size())
            return false;
        ms = m_starts[frame];
        return true;
    }
    std::size_t Count() const { return m_starts.size(); }

private:
    double m_periodMs;
    std::vector<std::uint32_t> m_starts;
};

// Collects the lens images the renderer takes and prints a frame once every live lens site showed
// it, each frame once and in the order of play. A site whose stream gives no image at all (a lens
// with no readable plane) is found silent once the others have shown the first frame without it,
// and is not waited for from then on.
class FramePrinter
{
public:
    FramePrinter(unsigned sites, FrameTimes const &frames, unsigned long limit, bool reverse, std::string const &bmpDir,
                 local::HeadlessDisplayRenderer *renderer)
        : m_sites(sites), m_limit(limit), m_reverse(reverse), m_frames(frames), m_bmpDir(bmpDir), m_renderer(renderer)
    {
        for (unsigned s = 0; s < sites; ++s)
            m_live.insert(s);
    }

    // Called under the printer's lock for each frame line printed.
    void OnPrinted(std::function<void(unsigned long)> const &printed) { m_onPrinted = printed; }

    void Upload(local::HeadlessUpload const &u)
    {
        unsigned long const frame = m_frames.FrameAt(u.time);
        if (!m_bmpDir.empty()) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame%05lu_lens%u.bmp", frame, u.site);
            if (!m_renderer->WriteLensImage(u.site, m_bmpDir + name)) {
                std::fprintf(stderr, "vrix play: cannot write %s%s\n", m_bmpDir.c_str(), name);
                m_writeFailed = true;
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_shownOnce.insert(u.site).second && m_firstUpload == Clock::time_point())
            m_firstUpload = Clock::now();
        if (m_printed >= m_limit || Behind(frame))
            return;
        m_pending[frame].insert(u.site);
        PrintCompleteLocked();
    }

    // The sites that showed nothing while the others showed a frame for this long are silent.
    void CheckSilentSites(Clock::duration grace)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_silentChecked || m_firstUpload == Clock::time_point() || Clock::now() - m_firstUpload < grace)
            return;
        m_silentChecked = true;
        if (m_shownOnce.size() == m_sites)
            return;
        m_live = m_shownOnce;
        std::fprintf(stderr, "vrix play: lens site%s %s showed no image; frames are printed when the other %zu show them\n",
                     m_sites - m_live.size() > 1 ? "s" : "", SilentListLocked().c_str(), m_live.size());
        PrintCompleteLocked();
    }

    unsigned long Printed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_printed;
    }
    // The frame printed last; false when none was.
    bool LastFrame(unsigned long &frame)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        frame = m_lastFrame;
        return m_printed > 0;
    }
    unsigned long Skipped()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_skipped;
    }
    std::string SilentSites()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return SilentListLocked();
    }
    bool WriteFailed() const { return m_writeFailed; }
    Clock::time_point Last()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_last;
    }

private:
    // A frame at or before the one printed last, in the order of play, comes too late to print.
    bool Behind(unsigned long frame) const
    {
        return m_printed > 0 && (m_reverse ? frame >= m_lastFrame : frame <= m_lastFrame);
    }

    bool CompleteLocked(std::set<unsigned> const &seen) const
    {
        for (unsigned s : m_live)
            if (!seen.count(s))
                return false;
        return true;
    }

    // Prints the complete frames in the order of play; a frame passed over on the way (one the
    // pipeline skipped to keep time, or showed at some sites only) is not printed late.
    void PrintCompleteLocked()
    {
        while (m_printed < m_limit) {
            auto next = m_pending.end();
            if (m_reverse) {
                for (auto it = m_pending.rbegin(); it != m_pending.rend() && next == m_pending.end(); ++it)
                    if (CompleteLocked(it->second))
                        next = std::prev(it.base());
            } else {
                for (auto it = m_pending.begin(); it != m_pending.end() && next == m_pending.end(); ++it)
                    if (CompleteLocked(it->second))
                        next = it;
            }
            if (next == m_pending.end())
                return;
            unsigned long const frame = next->first;
            std::printf("frame %lu %lu\n", frame, m_frames.TimeOf(frame));
            std::fflush(stdout);
            if (m_onPrinted)
                m_onPrinted(frame);
            if (m_printed > 0)
                m_skipped += (frame > m_lastFrame ? frame - m_lastFrame : m_lastFrame - frame) - 1;
            ++m_printed;
            m_lastFrame = frame;
            m_last = Clock::now();
            for (auto k = m_pending.begin(); k != m_pending.end();)
                k = Behind(k->first) ? m_pending.erase(k) : std::next(k);
        }
        m_pending.clear();
    }

    std::string SilentListLocked() const
    {
        std::string list;
        for (unsigned s = 0; s < m_sites; ++s)
            if (!m_shownOnce.count(s))
                list += (list.empty() ? "" : ", ") + std::to_string(s);
        return list;
    }

    unsigned m_sites;
    unsigned long m_limit;
    bool m_reverse;
    FrameTimes m_frames;
    std::string m_bmpDir;
    local::HeadlessDisplayRenderer *m_renderer;
    std::mutex m_lock;
    std::set<unsigned> m_live, m_shownOnce;
    std::map<unsigned long, std::set<unsigned> > m_pending;
    unsigned long m_printed = 0, m_lastFrame = 0, m_skipped = 0;
    bool m_silentChecked = false;
    std::atomic<bool> m_writeFailed{false};
    std::function<void(unsigned long)> m_onPrinted;
    Clock::time_point m_firstUpload{};
    Clock::time_point m_last = Clock::now();
};

// Draws through Direct3D into an off-screen window and hands the lens images each paint uploaded to
// the printer; the window's picture after a paint that completed a frame is that frame's file.
class CaptureRenderer : public local::DXDisplayRenderer
{
public:
    static constexpr unsigned kWidth = 320, kHeight = 240;

    CaptureRenderer(HWND window, std::string const &dir) : DXDisplayRenderer(window), m_window(window), m_dir(dir) {}
    ~CaptureRenderer() override { ClearAll(); }
    static boost::shared_ptr<CaptureRenderer> Make(std::string const &dir)
    {
        return boost::shared_ptr<CaptureRenderer>(new CaptureRenderer(D3D9CreateOffscreenWindow(kWidth, kHeight), dir),
                                                  [](CaptureRenderer *r) {
                                                      HWND window = r->m_window;
                                                      delete r;
                                                      D3D9DestroyOffscreenWindow(window);
                                                  });
    }

    void SetPrinter(FramePrinter *printer)
    {
        printer->OnPrinted([this](unsigned long frame) { m_printed.push_back(frame); });
        m_printer = printer;
    }

    void Paint() override
    {
        FramePrinter *printer = m_printer;
        if (!printer)
            return DXDisplayRenderer::Paint();
        // The picture is taken from the window before another paint can change it.
        boost::lock_guard<boost::recursive_mutex> paint(m_paintLock);
        DXDisplayRenderer::Paint();
        for (unsigned lens : GetListOfStreams()) {
            auto dx = boost::dynamic_pointer_cast<LensRendererDX>(FindStreamRenderer(lens));
            if (!dx)
                continue;
            unsigned const count = dx->UploadCount();
            if (count == m_uploads[lens])
                continue;
            m_uploads[lens] = count;
            local::HeadlessUpload u;
            u.site = lens;
            u.time = dx->UploadTime();
            printer->Upload(u);
        }
        // The printer calls back on this thread, from Upload; frames printed together share a picture.
        std::string first;
        for (unsigned long frame : m_printed) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame%05lu.png", frame);
            std::string const path = m_dir + name;
            std::remove(path.c_str());
            bool const written = first.empty() ? local::CDXDevice::Instance().SaveFrontBufferToFile(path)
                                               : ::link(first.c_str(), path.c_str()) == 0;
            if (!written) {
                std::fprintf(stderr, "vrix play: cannot write %s\n", path.c_str());
                m_failed = true;
            } else if (first.empty()) {
                first = path;
            }
        }
        m_printed.clear();
    }

    bool Failed() const { return m_failed; }

private:
    HWND m_window;
    std::string m_dir;
    std::atomic<FramePrinter *> m_printer{nullptr};
    std::map<unsigned, unsigned> m_uploads;
    std::vector<unsigned long> m_printed;
    std::atomic<bool> m_failed{false};
};

// The distinct times of the packets of a lens stream, rising: its frames' start times.
std::vector<std::uint32_t> LensPacketTimes(std::string const &path, unsigned short stream)
{
    std::vector<std::uint32_t> times;
    if (stream == 0xFF)
        return times;
    Vrix::CVRIXFile f(path.c_str(), Vrix::eReadOnly, nullptr);
    for (std::uint32_t t : f.GetStreamPresentationTimes(stream))
        if (t != local::kNoTime)
            times.push_back(t);
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

// The frames per second that the packets are spaced at (the median spacing); 0 when there are
// fewer than two.
float RateOfPackets(std::vector<std::uint32_t> const &times)
{
    std::vector<std::uint32_t> steps;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            steps.push_back(times[i] - times[i - 1]);
    if (steps.empty())
        return 0;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    return 1000.0f / static_cast<float>(steps[steps.size() / 2]);
}

// Writes the frames after the sought one (at most `frames`), drawn through Direct3D off the screen
// at the capture size, into an AVI movie by the engine's export: a line "frame N MS" per frame.
int ExportAVI(std::string const &path, std::string const &out, local::CDXExportAVI::Codec codec,
              unsigned long seekFrame, unsigned long frames);

// The player shows every lens at once, so every site decodes its whole image: the hints of a
// view, which leave out what the view does not show, do not apply.
class WholeSphereDisplay : public local::CDisplay
{
public:
    WholeSphereDisplay() : CDisplay(eDeferredStart) { StartEngine(); }
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short) override { return nullptr; }
    ~WholeSphereDisplay() override { Shutdown(); }
};

// A live broadcast: the engine receives until the frames asked for were shown, Ctrl-C, or 5 s
// without a frame (10 s before the first). The sites are the lenses the control document lays
// out; a live source has no frame rate, so a frame is numbered by its presentation time.
int PlayBroadcast(vrixtool::ParsedArgs const &a, std::string const &name, unsigned long frames,
                  std::string const &bmpDir)
{
    if (a.Has("seek-frame") || a.Has("reverse"))
        return vrixtool::Refuse(a, "--seek-frame and --reverse do not apply to a live broadcast");
    WholeSphereDisplay display;
    auto renderer = boost::make_shared<local::HeadlessDisplayRenderer>();
    ZEB::ErrorPtr error = display.OpenURLInBrowser(name, "", nullptr);
    if (error) {
        char text[512] = {};
        error->GetAsciiString(text, sizeof text);
        std::fprintf(stderr, "vrix play: %s: cannot receive it: %s\n", name.c_str(), text);
        display.Shutdown();
        return 1;
    }
    unsigned const sites = 6;
    FramePrinter printer(sites, FrameTimes(1.0, {}), frames, false, bmpDir, renderer.get());
    renderer->SetUploadObserver([&printer](local::HeadlessUpload const &u) { printer.Upload(u); });
    display.SetRenderer(renderer);
    display.OnStartPlayback(true);
    vrixtool::CancelGuard cancel;
    Clock::time_point const start = Clock::now();
    auto stalled = [&] {
        return printer.Printed() > 0 ? Clock::now() - printer.Last() > std::chrono::seconds(5)
                                     : Clock::now() - start > std::chrono::seconds(10);
    };
    while (printer.Printed() < frames && !stalled() && !vrixtool::Cancelled()) {
        printer.CheckSilentSites(std::chrono::milliseconds(1500));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    display.OnStopPlayback();
    display.Shutdown();
    unsigned long const shown = printer.Printed();
    std::fprintf(stderr, "vrix play: %s: %lu frame%s shown; %s\n", name.c_str(), shown, shown == 1 ? "" : "s",
                 shown >= frames                ? "the frames asked for were shown"
                 : vrixtool::Cancelled()        ? "cancelled"
                 : shown == 0                   ? "no frame was shown at every lens site"
                                                : "the broadcast stopped");
    if (vrixtool::Cancelled())
        return vrixtool::CancelExitStatus();
    return shown > 0 && !printer.WriteFailed() ? 0 : 1;
}

}  // namespace

int PlayCommand(vrixtool::ParsedArgs const &a)
{
    std::string const path = a.operands[0];
    unsigned long seekFrame = 0;
    unsigned long frames = ULONG_MAX;
    bool const reverse = a.Has("reverse");
    long value = 0;
    if (a.Has("seek-frame")) {
        if (!vrixtool::ParseNumber(a.Value("seek-frame"), 0, LONG_MAX, value))
            return vrixtool::Refuse(a, "--seek-frame: a frame number from 0, not \"%s\"", a.Value("seek-frame").c_str());
        seekFrame = static_cast<unsigned long>(value);
    }
    if (a.Has("frames")) {
        if (!vrixtool::ParseNumber(a.Value("frames"), 1, LONG_MAX, value))
            return vrixtool::Refuse(a, "--frames: a count from 1, not \"%s\"", a.Value("frames").c_str());
        frames = static_cast<unsigned long>(value);
    }
    auto writableFolder = [](std::string const &dir) {
        struct stat st;
        return !dir.empty() && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
               ::access(dir.c_str(), W_OK | X_OK) == 0;
    };
    std::string bmpDir;
    if (a.Has("bmp")) {
        bmpDir = a.Value("bmp");
        if (!writableFolder(bmpDir))
            return vrixtool::Refuse(a, "--bmp: \"%s\" is not a folder that can be written", bmpDir.c_str());
    }
    std::string captureDir;
    if (a.Has("capture")) {
        captureDir = a.Value("capture");
        if (!writableFolder(captureDir))
            return vrixtool::Refuse(a, "--capture: \"%s\" is not a folder that can be written", captureDir.c_str());
        if (a.Has("bmp"))
            return vrixtool::Refuse(a, "--capture and --bmp do not go together");
    }

    local::CDXExportAVI::Codec codec = local::CDXExportAVI::eMotionJPEG;
    if (a.Has("avi-codec")) {
        std::string const c = a.Value("avi-codec");
        if (!a.Has("avi"))
            return vrixtool::Refuse(a, "--avi-codec applies to --avi");
        if (c == "raw")
            codec = local::CDXExportAVI::eUncompressed;
        else if (c != "mjpg")
            return vrixtool::Refuse(a, "--avi-codec: raw or mjpg, not \"%s\"", c.c_str());
    }
    if (a.Has("avi")) {
        if (a.Value("avi").empty())
            return vrixtool::Refuse(a, "--avi: a file name, not \"\"");
        if (a.Has("capture") || a.Has("bmp") || a.Has("reverse"))
            return vrixtool::Refuse(a, "--avi does not go with --capture, --bmp or --reverse");
        struct stat in, movie;
        if (::stat(path.c_str(), &in) == 0 && ::stat(a.Value("avi").c_str(), &movie) == 0 && in.st_dev == movie.st_dev &&
            in.st_ino == movie.st_ino)
            return vrixtool::Refuse(a, "--avi: \"%s\" is the recording itself", a.Value("avi").c_str());
    }

    if (path.compare(0, 10, "qeltakv://") == 0) {
        if (a.Has("avi"))
            return vrixtool::Refuse(a, "--avi applies to a recording, not to a live broadcast");
        if (a.Has("capture"))
            return vrixtool::Refuse(a, "--capture applies to a recording, not to a live broadcast");
        return PlayBroadcast(a, path, frames, bmpDir);
    }

    unsigned sites;
    float rate;
    unsigned long duration;
    std::vector<std::uint32_t> starts;  // the frames' start times, where known
    int const kind = local::FileFeedwellDefinition::KindOf(path);
    if (kind == local::FileFeedwellDefinition::eOxc || kind == local::FileFeedwellDefinition::ePan) {
        // An older capture or panorama file: its source tells its frames and rate; the capture
        // file has a site per lens, the panorama one.
        std::string name = path;
        local::FormatFileSource(name);
        boost::shared_ptr<AbsFeedwell> source = local::FeedwellFactory::Create(name, nullptr);
        if (!source || source->GetNumberFrames() == 0) {
            std::fprintf(stderr, "vrix play: %s: cannot be opened as an older %s file\n", path.c_str(),
                         kind == local::FileFeedwellDefinition::eOxc ? "capture" : "panorama");
            return 1;
        }
        sites = kind == local::FileFeedwellDefinition::eOxc ? 6 : 1;
        rate = source->GetFrameRate();
        duration = source->GetDuration();
        // The sources' own stamps: the capture file's frame x the period, cut to milliseconds;
        // the panorama file's frame x the period already cut to whole milliseconds.
        unsigned long const count = source->GetNumberFrames();
        if (auto *oxc = dynamic_cast<local::OXCFeedwell *>(source.get())) {
            for (unsigned long n = 0; n < count; ++n)
                starts.push_back(static_cast<std::uint32_t>(oxc->FrameToTime(n)));
        } else if (rate > 0 && rate <= 1000) {
            float const period = static_cast<float>(static_cast<unsigned>(1000.0f / rate));
            for (unsigned long n = 0; n < count; ++n)
                starts.push_back(static_cast<std::uint32_t>(static_cast<double>(n) * period));
        }
    } else {
        Vrix::CVRIX file(path.c_str(), false, true, nullptr);
        if (!file.IsInitialized()) {
            displayDebugString("vrix play: %s\n", file.GetErrorMessage().c_str());
            std::fprintf(stderr, "vrix play: %s: cannot be opened as a recording\n", path.c_str());
            return 1;
        }
        sites = file.GetNumberOfLenses();
        rate = file.GetFrameRate();
        duration = file.GetDuration();
        starts = LensPacketTimes(path, file.GetCCDStreamID(0));
        if (!(rate > 0)) {
            // An unreadable file metadata packet leaves no frame rate: the lens packets' own spacing
            // gives it.
            rate = RateOfPackets(starts);
            if (rate > 0)
                std::fprintf(stderr, "vrix play: %s names no frame rate; %.3g frames/s from its lens packets\n",
                             path.c_str(), static_cast<double>(rate));
        }
    }
    if (sites == 0) {
        std::fprintf(stderr, "vrix play: %s: the recording has no lens streams\n", path.c_str());
        return 1;
    }

    if (a.Has("avi"))
        return ExportAVI(path, a.Value("avi"), codec, seekFrame, frames);

    WholeSphereDisplay display;
    auto renderer = boost::make_shared<local::HeadlessDisplayRenderer>();
    boost::shared_ptr<CaptureRenderer> capture;
    if (!captureDir.empty()) {
        capture = CaptureRenderer::Make(captureDir);
        display.SetRenderer(capture);
        auto const started = Clock::now();
        while (!capture->TakeContext() && !capture->DeviceStartFailed() && Clock::now() - started < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!capture->TakeContext()) {
            display.Shutdown();
            std::fprintf(stderr, "vrix play: --capture: no OpenGL device to draw with (the debug log tells why)\n");
            return 1;
        }
        display.ResizeScene(static_cast<int>(CaptureRenderer::kWidth), static_cast<int>(CaptureRenderer::kHeight));
    }
    std::string name = path;
    local::FormatFileSource(name);
    ZEB::ErrorPtr error = display.OpenURLInBrowser(name, "", nullptr);
    if (error) {
        char text[512] = {};
        error->GetAsciiString(text, sizeof text);
        displayDebugString("vrix play: %s: %s\n", path.c_str(), text);
        std::fprintf(stderr, "vrix play: %s: the display engine cannot play it (the debug log tells why)\n",
                     path.c_str());
        display.Shutdown();
        return 1;
    }
    // The last frame: by the frames' stamps where known; else the engine numbers frames from 0 to
    // its count, and an older file's source counts its frames.
    bool const older = kind == local::FileFeedwellDefinition::eOxc || kind == local::FileFeedwellDefinition::ePan;
    FrameTimes const frameTimes(1000.0 / (rate > 0 ? rate : display.GetFrameRate()), starts);
    long const last = frameTimes.Count() > 0 ? static_cast<long>(frameTimes.Count()) - 1
                      : older                ? display.GetMaxFrame() - 1
                                             : display.GetMaxFrame();
    // A frame is sought at its own start time where it is known; the engine's seek by frame
    // reckons the time from the exact period, past the start of a frame stamped to the cut one.
    auto seekTo = [&](unsigned long frame) {
        unsigned long ms = 0;
        if (frame > 0 && frameTimes.StartOf(frame, ms))
            display.SeekByTime(ms);
        else
            display.SeekByFrame(frame);
    };
    if (last > 0 && seekFrame > static_cast<unsigned long>(last)) {
        display.Shutdown();
        return vrixtool::Refuse(a, "--seek-frame %lu: the recording's frames are 0 to %ld", seekFrame, last);
    }
    FramePrinter printer(sites, frameTimes, frames, reverse, bmpDir, renderer.get());
    seekTo(seekFrame);
    if (capture) {
        capture->SetPrinter(&printer);
    } else {
        renderer->SetUploadObserver([&printer](local::HeadlessUpload const &u) { printer.Upload(u); });
        display.SetRenderer(renderer);
    }
    display.GetPresentation()->ResendLastFrame();
    display.RequestPaint();

    // The sought frame first, then playback until the count, the recording's end, or 5 s of nothing.
    auto const stall = std::chrono::seconds(5);
    auto const silentAfter = std::chrono::milliseconds(1500);
    auto stalled = [&] { return Clock::now() - printer.Last() > stall; };
    while (printer.Printed() < 1 && !stalled()) {
        printer.CheckSilentSites(silentAfter);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool const first = printer.Printed() > 0;
    if (first && frames > 1 && capture) {
        // Drawing takes longer than a frame lasts: frame by frame, so that none is skipped.
        unsigned long shownFrame = 0;
        printer.LastFrame(shownFrame);
        long next = static_cast<long>(shownFrame) + (reverse ? -1 : 1);
        while (printer.Printed() < frames && next >= 0 && (last <= 0 || next <= last) && !vrixtool::Cancelled()) {
            unsigned long const before = printer.Printed();
            seekTo(static_cast<unsigned long>(next));
            while (printer.Printed() == before && !stalled())
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (printer.Printed() == before)
                break;
            printer.LastFrame(shownFrame);
            next = static_cast<long>(shownFrame) + (reverse ? -1 : 1);
        }
    } else if (first && frames > 1) {
        display.OnStartPlayback(!reverse);
        while (printer.Printed() < frames && display.GetRunState() && !stalled())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Playback ends when the clock passes the last frame, which may still be on its way.
        auto const ended = Clock::now();
        while (printer.Printed() < frames && Clock::now() - ended < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        display.OnStopPlayback();
    }
    display.Shutdown();

    unsigned long lastShown = 0;
    printer.LastFrame(lastShown);
    unsigned long const shown = printer.Printed();
    // The engine counts no frames without a frame rate of the file's own; the rate found here does.
    unsigned long const lastFrame =
        last > 0 || (older && last == 0) ? static_cast<unsigned long>(last)
                 : (rate > 0 ? static_cast<unsigned long>(duration * static_cast<double>(rate) / 1000.0 + 0.5) : 0);
    bool const atEnd = lastShown == (reverse ? 0ul : lastFrame);
    std::string why;
    if (!first)
        why = "no frame was shown at every lens site";
    else if (shown >= frames)
        why = "the frames asked for were shown";
    else if (atEnd)
        why = reverse ? "the start of the recording was reached" : "the end of the recording was reached";
    else
        why = "nothing more was shown (the recording stops at frame " + std::to_string(lastShown) + ")";
    std::fprintf(stderr, "vrix play: %s: %lu frame%s shown", path.c_str(), shown, shown == 1 ? "" : "s");
    if (printer.Skipped())
        std::fprintf(stderr, ", %lu skipped to keep time", printer.Skipped());
    std::fprintf(stderr, "; %s\n", why.c_str());
    std::string const silent = printer.SilentSites();
    if (first && !silent.empty())
        std::fprintf(stderr, "vrix play: lens sites that never showed an image: %s\n", silent.c_str());
    bool const whole = first && (shown >= frames || atEnd);
    return whole && !printer.WriteFailed() && !(capture && capture->Failed()) ? 0 : 1;
}

namespace {

int ExportAVI(std::string const &path, std::string const &out, local::CDXExportAVI::Codec codec,
              unsigned long seekFrame, unsigned long frames)
{
    unsigned const width = CaptureRenderer::kWidth, height = CaptureRenderer::kHeight;
    WholeSphereDisplay display;
    auto renderer = local::DXDisplayRenderer::Offscreen(width, height);
    display.SetRenderer(renderer);
    auto const started = Clock::now();
    while (!renderer->TakeContext() && !renderer->DeviceStartFailed() && Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!renderer->TakeContext()) {
        display.Shutdown();
        std::fprintf(stderr, "vrix play: --avi: no OpenGL device to draw with (the debug log tells why)\n");
        return 1;
    }
    display.ResizeScene(static_cast<int>(width), static_cast<int>(height));
    std::string name = path;
    local::FormatFileSource(name);
    ZEB::ErrorPtr error = display.OpenURLInBrowser(name, "", nullptr);
    if (error) {
        char text[512] = {};
        error->GetAsciiString(text, sizeof text);
        displayDebugString("vrix play: %s: %s\n", path.c_str(), text);
        std::fprintf(stderr, "vrix play: %s: the display engine cannot play it (the debug log tells why)\n",
                     path.c_str());
        display.Shutdown();
        return 1;
    }
    long const last = display.GetMaxFrame();
    float const rate = display.GetFrameRate();
    if (last < 0 || !(rate > 0)) {
        display.Shutdown();
        std::fprintf(stderr, "vrix play: %s: --avi needs the recording's frame rate and frame count\n", path.c_str());
        return 1;
    }
    if (seekFrame > static_cast<unsigned long>(last)) {
        display.Shutdown();
        std::fprintf(stderr, "vrix play: --seek-frame %lu: the recording's frames are 0 to %ld\n", seekFrame, last);
        return vrixtool::kExitUsage;
    }
    // The engine's export writes the frames its clock steps to from the start: those after it.
    unsigned long const count = std::min<unsigned long>(frames, static_cast<unsigned long>(last) - seekFrame);
    if (count == 0) {
        display.Shutdown();
        std::fprintf(stderr, "vrix play: --avi: the movie holds the frames after frame %lu, and %ld is the last\n",
                     seekFrame, last);
        return vrixtool::kExitUsage;
    }
    // The range in whole milliseconds, end rounded up: the engine counts its frames by the rate.
    double const frameMs = 1000.0 / rate;
    unsigned long const startMs = static_cast<unsigned long>(std::floor(seekFrame * frameMs + 0.5));
    unsigned long const endMs = startMs + static_cast<unsigned long>(std::ceil(count * frameMs));

    local::CDXExportAVI::SetCodec(codec);
    vrixtool::CancelGuard cancel;
    std::atomic<unsigned long> written{0};
    local::CDisplay::ExportResult const result = display.ExportMovie(
        out, startMs, endMs, width, height, [] { return vrixtool::Cancelled(); },
        [&](float) {
            unsigned long const frame = seekFrame + 1 + written++;
            std::printf("frame %lu %lu\n", frame, static_cast<unsigned long>(frame * frameMs));
            std::fflush(stdout);
        });
    display.Shutdown();
    std::fprintf(stderr, "vrix play: %s: %lu of %lu frame%s written to %s%s\n", path.c_str(),
                 static_cast<unsigned long>(result.framesWritten), count, count == 1 ? "" : "s", out.c_str(),
                 vrixtool::Cancelled() ? "; cancelled" : result.failed ? "; the export failed (the debug log tells why)" : "");
    if (vrixtool::Cancelled())
        return vrixtool::CancelExitStatus();
    return !result.failed && result.framesWritten == count ? 0 : 1;
}

}  // namespace
