#include "tools/VrixPlay.h"

#include "container/file/VRIX.h"
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

bool ParseCount(char const *text, unsigned long &value)
{
    char *end = nullptr;
    errno = 0;
    unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || errno || text[0] == '-')
        return false;
    value = v;
    return true;
}

// Collects the lens images the renderer takes and prints a frame once every lens site showed it.
class FramePrinter
{
public:
    FramePrinter(unsigned sites, float frameRate, unsigned long limit, std::string const &bmpDir,
                 local::HeadlessDisplayRenderer *renderer)
        : m_sites(sites), m_limit(limit), m_frameMs(frameRate > 0 ? 1000.0 / frameRate : 1000.0 / 7.5), m_bmpDir(bmpDir),
          m_renderer(renderer)
    {
    }

    void Upload(local::HeadlessUpload const &u)
    {
        // Frame times are whole milliseconds, cut from the frame rate's step.
        unsigned long frame = static_cast<unsigned long>((u.time + 0.5) / m_frameMs);
        if (!m_bmpDir.empty()) {
            char name[64];
            std::snprintf(name, sizeof name, "/frame%05lu_lens%u.bmp", frame, u.site);
            if (!m_renderer->WriteLensImage(u.site, m_bmpDir + name))
                std::fprintf(stderr, "vrix: cannot write %s%s\n", m_bmpDir.c_str(), name);
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_printed >= m_limit)
            return;
        std::set<unsigned> &seen = m_pending[frame];
        seen.insert(u.site);
        if (seen.size() < m_sites)
            return;
        m_pending.erase(frame);
        std::printf("frame %lu %lu\n", frame, static_cast<unsigned long>(frame * m_frameMs));
        std::fflush(stdout);
        ++m_printed;
        m_last = std::chrono::steady_clock::now();
    }

    unsigned long Printed()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_printed;
    }
    std::chrono::steady_clock::time_point Last()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_last;
    }

private:
    unsigned m_sites;
    unsigned long m_limit;
    double m_frameMs;
    std::string m_bmpDir;
    local::HeadlessDisplayRenderer *m_renderer;
    std::mutex m_lock;
    std::map<unsigned long, std::set<unsigned> > m_pending;
    unsigned long m_printed = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// The player shows every lens at once, so every site decodes its whole image: the hints of a
// view, which leave out what the view does not show, do not apply.
class WholeSphereDisplay : public local::CDisplay
{
public:
    WholeSphereDisplay() : CDisplay(eDeferredStart) { StartEngine(); }
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short) override { return nullptr; }
    ~WholeSphereDisplay() override { Shutdown(); }
};

}  // namespace

int VrixPlayMain(int argc, char **argv)
{
    // argv: FILE [--seek-frame N] [--reverse] [--frames N] [--bmp DIR]
    if (argc < 1)
        return 2;
    std::string path = argv[0];
    unsigned long seekFrame = 0;
    unsigned long frames = ULONG_MAX;
    bool reverse = false;
    std::string bmpDir;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--reverse") {
            reverse = true;
        } else if ((option == "--seek-frame" || option == "--frames") && i + 1 < argc) {
            unsigned long value;
            if (!ParseCount(argv[++i], value)) {
                std::fprintf(stderr, "vrix: %s needs a count\n", option.c_str());
                return 2;
            }
            (option == "--frames" ? frames : seekFrame) = value;
        } else if (option == "--bmp" && i + 1 < argc) {
            bmpDir = argv[++i];
        } else {
            std::fprintf(stderr, "vrix: unknown play option %s\n", option.c_str());
            return 2;
        }
    }

    unsigned sites;
    float rate;
    {
        Vrix::CVRIX file(path.c_str(), nullptr);
        if (!file.IsInitialized()) {
            std::fprintf(stderr, "vrix: %s: cannot be opened as a recording\n", path.c_str());
            return 1;
        }
        sites = file.GetNumberOfLenses();
        rate = file.GetFrameRate();
    }
    if (sites == 0) {
        std::fprintf(stderr, "vrix: %s: the recording has no lens streams\n", path.c_str());
        return 1;
    }

    WholeSphereDisplay display;
    auto renderer = boost::make_shared<local::HeadlessDisplayRenderer>();
    std::string name = path;
    local::FormatFileSource(name);
    ZEB::ErrorPtr error = display.OpenURLInBrowser(name, "", nullptr);
    if (error) {
        char text[512] = {};
        error->GetAsciiString(text, sizeof text);
        std::fprintf(stderr, "vrix: %s: %s\n", path.c_str(), text);
        display.Shutdown();
        return 1;
    }
    FramePrinter printer(sites, rate > 0 ? rate : display.GetFrameRate(), frames, bmpDir, renderer.get());
    display.SeekByFrame(seekFrame);
    renderer->SetUploadObserver([&printer](local::HeadlessUpload const &u) { printer.Upload(u); });
    display.SetRenderer(renderer);
    display.GetPresentation()->ResendLastFrame();
    display.RequestPaint();

    // The sought frame first, then playback until the count, the session's end, or 5 s of nothing.
    auto waitFor = [&](unsigned long count) {
        while (printer.Printed() < count) {
            if (std::chrono::steady_clock::now() - printer.Last() > std::chrono::seconds(5))
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    };
    bool ok = waitFor(1);
    if (ok && frames > 1) {
        display.OnStartPlayback(!reverse);
        while (printer.Printed() < frames && display.GetRunState()) {
            if (std::chrono::steady_clock::now() - printer.Last() > std::chrono::seconds(5))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Playback ends when the clock passes the last frame, which may still be on its way.
        auto const ended = std::chrono::steady_clock::now();
        while (printer.Printed() < frames && std::chrono::steady_clock::now() - ended < std::chrono::seconds(1))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        display.OnStopPlayback();
    }
    display.Shutdown();
    if (!ok) {
        std::fprintf(stderr, "vrix: %s: no frame was shown at all %u lens sites\n", path.c_str(), sites);
        return 1;
    }
    return 0;
}
