// A recording from file to the renderer through the display engine (source, cache, decode,
// composition, clock, headless renderer) against the decode alone of the same planes on one
// thread, and the time from a seek to the sought frame at all six sites against a 100 ms budget.
// The recording: six lenses of four 808x608 camera JPEG planes (a Bayer frame of 1616x1216 per
// lens), at 100 frames a second, so that the pipeline, not the clock, sets the pace: a frame of
// 24 planes takes longer to decode than the 10 ms between frames.
// Playback counts the frames handed to the renderer at all six sites (the engine's RenderData):
// what the pipeline delivers. The paint thread shows the newest of them every 30 ms; that rate
// is printed too, it is the display's period, not the pipeline's.
#include "BenchRatio.h"

#include "container/file/VRIX.h"
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "tests/support/CameraRecording.h"
#include "imaging/jpeg/jpg_codec.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <dirent.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLenses = 6;
constexpr int kPlanes = 4;
constexpr int kWidth = 808, kHeight = 608;
constexpr int kFrames = 120;
constexpr int kVariants = 4;  // distinct pictures per plane, cycled through the frames
constexpr double kRate = 100.0;  // 10 ms apart
local::tagColorPlaneIdType const kBayer[kPlanes] = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

// Processor time of the whole process: with the benchmark's thread asleep in its wait it is the
// engine's threads' work.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Processor time of the process's threads whose name starts so, from the kernel's per-thread
// scheduler figures (nanoseconds on a processor).
double ThreadCpuMs(char const *prefix)
{
    double total = 0;
    DIR *dir = opendir("/proc/self/task");
    if (!dir)
        return 0;
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string const base = std::string("/proc/self/task/") + e->d_name;
        char name[64] = {0}, line[128] = {0};
        if (FILE *f = std::fopen((base + "/comm").c_str(), "r")) {
            if (!std::fgets(name, sizeof name, f))
                name[0] = 0;
            std::fclose(f);
        }
        if (std::strncmp(name, prefix, std::strlen(prefix)) != 0)
            continue;
        if (FILE *f = std::fopen((base + "/schedstat").c_str(), "r")) {
            if (std::fgets(line, sizeof line, f))
                total += std::strtod(line, nullptr) / 1e6;
            std::fclose(f);
        }
    }
    closedir(dir);
    return total;
}

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

typedef testsupport::Bytes Bytes;

Bytes Plane(int lens, int plane, int variant)
{
    testsupport::CameraPlaneSpec shape = testsupport::WholePlane(kWidth, kHeight, lens, 85);
    shape.plane = kBayer[plane];
    return testsupport::CameraPlane(shape, [&](int x, int y) { return (x * 3 + y * 5 + (x ^ y) + lens * 40 + plane * 9 + variant) & 0xFF; });
}

struct Recording
{
    std::string path;
    std::vector<Bytes> pictures;        // [variant][lens][plane]
    std::vector<Bytes const *> planes;  // in file order: frame-major, then lens, then plane

    Recording()
    {
        char const *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/bench-display-" + std::to_string(::getpid()) + ".vrix";
        Vrix::CVRIX v(path.c_str(), 1, kRate, true, true);
        for (int ccd = 0; ccd < kLenses; ++ccd)
            v.CreateVideoStream(0x4A504547u, static_cast<unsigned short>(ccd), kPlanes, 1);
        for (int variant = 0; variant < kVariants; ++variant)
            for (int ccd = 0; ccd < kLenses; ++ccd)
                for (int plane = 0; plane < kPlanes; ++plane)
                    pictures.push_back(Plane(ccd, plane, variant));
        for (int f = 0; f < kFrames; ++f)
            for (int ccd = 0; ccd < kLenses; ++ccd)
                for (int plane = 0; plane < kPlanes; ++plane) {
                    Bytes const &picture = pictures[std::size_t(((f % kVariants) * kLenses + ccd) * kPlanes + plane)];
                    planes.push_back(&picture);
                    ManagedBufferPtrType b(static_cast<std::uint32_t>(picture.size()));
                    std::memcpy(b.get(), picture.data(), picture.size());
                    v.WriteJPEG(static_cast<unsigned long>(f * 1000.0 / kRate), ccd, 0, kBayer[plane], b);
                }
    }
    ~Recording() { std::remove(path.c_str()); }
};

Recording &TheRecording()
{
    static Recording recording;
    return recording;
}

// Counts frames at all six sites: handed to the renderer, and uploaded by its paint.
struct SiteSets
{
    std::map<std::uint32_t, std::set<unsigned> > pending;
    std::uint32_t last = 0xFFFFFFFFu;

    // True when the frame of this time is now complete at all sites and differs from the last.
    bool Add(unsigned site, std::uint32_t time)
    {
        std::uint32_t frame = static_cast<std::uint32_t>(time / (1000.0 / kRate));
        auto &seen = pending[frame];
        seen.insert(site);
        if (seen.size() < kLenses)
            return false;
        pending.erase(frame);
        if (frame == last)
            return false;
        last = frame;
        return true;
    }
};

struct FrameCounter
{
    std::mutex lock;
    SiteSets painted, handed;
    std::atomic<int> complete{0};   // painted
    std::atomic<int> delivered{0};  // handed to the renderer
    std::atomic<std::uint32_t> lastFrame{0xFFFFFFFFu};

    void Upload(local::HeadlessUpload const &u)
    {
        std::lock_guard<std::mutex> g(lock);
        if (painted.Add(u.site, u.time)) {
            ++complete;
            lastFrame = painted.last;
        }
    }
    void Delivered(unsigned site, unsigned long time)
    {
        std::lock_guard<std::mutex> g(lock);
        if (handed.Add(site, static_cast<std::uint32_t>(time)))
            ++delivered;
    }
};

// The engine as a host that derives from it: every lens image handed to the renderer is counted.
class CountingDisplay : public local::CDisplay
{
public:
    explicit CountingDisplay(FrameCounter &counter) : CDisplay(eDeferredStart), m_counter(counter) { StartEngine(); }
    ~CountingDisplay() override { Shutdown(); }
    void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &geometry) override
    {
        bool const taken = sample && !IsSwitching() && !IsShutDown();
        CDisplay::RenderData(site, time, sample, geometry);
        if (taken)
            m_counter.Delivered(site, time);
    }

private:
    FrameCounter &m_counter;
};

struct Engine
{
    FrameCounter counter;
    CountingDisplay display{counter};
    boost::shared_ptr<local::HeadlessDisplayRenderer> renderer = boost::make_shared<local::HeadlessDisplayRenderer>();

    Engine()
    {
        renderer->SetUploadObserver([this](local::HeadlessUpload const &u) { counter.Upload(u); });
        display.SetRenderer(renderer);
        std::string name = TheRecording().path;
        local::FormatFileSource(name);
        display.OpenURLInBrowser(name, "", nullptr);
    }
    ~Engine() { display.Shutdown(); }
};

bool WaitFor(std::function<bool()> const &done, int ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

struct PlayFigures
{
    double wallMs = 0, cpuMs = 0, composeMs = 0, readMs = 0;
    long delivered = 0, painted = 0;
} g_play;
double g_decodeMsPerFrame = 0, g_decodeCpuMsPerFrame = 0;
double g_seekCallMs = 0, g_seekAfterMs = 0;
int g_seeks = 0;

void BM_DisplayPlay(benchmark::State &state)
{
    Engine engine;
    for (auto _ : state) {
        state.PauseTiming();
        engine.display.SeekByTime(0);
        int const delivered = engine.counter.delivered.load(), painted = engine.counter.complete.load();
        double const cpu = ProcessCpuSeconds();
        double const compose = ThreadCpuMs("CompositorThrea"), read = ThreadCpuMs("StreamManager");
        auto const start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        engine.display.OnStartPlayback(true);
        WaitFor([&] { return !engine.display.GetRunState(); }, 20000);
        state.PauseTiming();
        g_play.wallMs += Ms(std::chrono::steady_clock::now() - start);
        g_play.cpuMs += (ProcessCpuSeconds() - cpu) * 1000.0;
        g_play.composeMs += ThreadCpuMs("CompositorThrea") - compose;
        g_play.readMs += ThreadCpuMs("StreamManager") - read;
        g_play.delivered += engine.counter.delivered.load() - delivered;
        g_play.painted += engine.counter.complete.load() - painted;
        engine.display.OnStopPlayback();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(g_play.delivered);
}

// The peer: every plane of every frame decoded whole into one reused buffer, one thread.
void BM_DecodeAlone(benchmark::State &state)
{
    Recording &rec = TheRecording();
    std::vector<unsigned char> out;
    auto const start = std::chrono::steady_clock::now();
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        for (Bytes const *plane : rec.planes) {
            int status = 0;
            jpg_decoder *dec = jpg_dec_create(plane->data(), int(plane->size()), &status);
            if (!dec)
                continue;
            unsigned rowBytes = 0, size = 0;
            jpg_dec_get_component_output_size(dec, 0, &rowBytes, &size, &status);
            if (out.size() < size)
                out.resize(size);
            jpg_dec_set_component_output(dec, 0, out.data(), size, rowBytes, &status);
            jpg_dec_decode(dec, &status);
            jpg_dec_free(dec);
            benchmark::DoNotOptimize(out.data());
        }
    }
    g_decodeMsPerFrame = Ms(std::chrono::steady_clock::now() - start) / double(state.iterations() * kFrames);
    g_decodeCpuMsPerFrame = (ProcessCpuSeconds() - cpu) * 1000.0 / double(state.iterations() * kFrames);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_SeekToAllSites(benchmark::State &state)
{
    Engine engine;
    unsigned long target = 7;
    g_seekCallMs = g_seekAfterMs = 0;
    g_seeks = 0;
    for (auto _ : state) {
        target = (target * 13 + 5) % (kFrames - 2) + 1;
        auto const start = std::chrono::steady_clock::now();
        engine.display.SeekByFrame(target);
        auto const returned = std::chrono::steady_clock::now();
        WaitFor([&] { return engine.counter.lastFrame.load() == target; }, 5000);
        g_seekCallMs += Ms(returned - start);
        g_seekAfterMs += Ms(std::chrono::steady_clock::now() - returned);
        ++g_seeks;
    }
}

void BM_SeekBudget(benchmark::State &state)
{
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

BENCHMARK(BM_DisplayPlay)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeAlone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SeekToAllSites)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SeekBudget)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("frames handed to the renderer at all six sites from file vs decoding the same planes on one "
                        "thread",
                        "BM_DisplayPlay/iterations:3/real_time", "BM_DecodeAlone/real_time",
                        bench::Figure::ItemsPerSecond, bench::Unit{"frames/s", 1});
    reporter.PrintRatio("seek to the sought frame at all six sites vs the 100 ms budget",
                        "BM_SeekToAllSites/iterations:10/real_time", "BM_SeekBudget/iterations:3/real_time",
                        bench::Figure::RealTime);
    if (g_play.delivered > 0) {
        double const n = double(g_play.delivered);
        double const wall = g_play.wallMs / n, compose = g_play.composeMs / n;
        std::printf("playback, per frame at all six sites: %.1f ms of wall time; compositor thread %.1f ms on a "
                    "processor (decoding; the peer decodes a frame's 24 planes in %.1f ms of processor time, %.1f ms "
                    "of wall time), source thread %.1f ms (reading the file), whole process %.1f ms; the compositor "
                    "is off a processor %.1f ms a frame: its 10 ms rest after every pass that composes no flat "
                    "bitmap, and waiting for a processor on a loaded machine\n",
                    wall, compose, g_decodeCpuMsPerFrame, g_decodeMsPerFrame, g_play.readMs / n, g_play.cpuMs / n,
                    wall - compose);
        std::printf("playback by processor time: ours %.1f ms per frame (compositor thread), peer %.1f ms, ratio "
                    "%.3f\n",
                    compose, g_decodeCpuMsPerFrame, compose > 0 ? g_decodeCpuMsPerFrame / compose : 0.0);
        std::printf("playback: %.1f frames/s handed to the renderer, %.1f frames/s painted (paint period 30 ms)\n",
                    1000.0 * n / g_play.wallMs, 1000.0 * double(g_play.painted) / g_play.wallMs);
    }
    if (g_seeks > 0)
        std::printf("seek: %.1f ms in the seek call (pause: compositor idle polled every 30 ms; flush: its loop "
                    "polled every 10 ms while it rests 50 ms; request wait polled every 30 ms; fixed 50 ms sleep), "
                    "then %.1f ms until all six sites are painted with the frame (compositor's idle rest, the "
                    "composition, the next 30 ms paint)\n",
                    g_seekCallMs / g_seeks, g_seekAfterMs / g_seeks);
    benchmark::Shutdown();
    return 0;
}
