// Playback of a real-sized camera recording from file to the paint, through the display engine
// (source, cache, decode, composition, clock, paint) into the headless renderer, against the floor:
// libjpeg-turbo decoding the same planes on as many threads as the process has cores.
// The recordings (BenchRecording.h): six lenses, one grey camera JPEG plane per lens and frame,
// 30 frames a second, a textured panning scene with noise, quality 80; 1216 x 1216 planes and the
// 8K class (2448 x 2048).
// The program runs itself in child processes bound to 1, 2 and 4 cores (8K: 4 cores), so that each
// figure, ours and the floor's, is measured on that many cores in the same child.
// At the paint (the renderer's swap, after it took its lens images) it counts the frames shown
// complete at all six sites (the first one is on screen as a run starts, the last one is waited
// for as the player comes to rest on it), lists the frames of the recording never shown so, and
// counts the mixed sets: paints whose six lens images are not all of one frame. A player shows no
// more frames than the recording has a second, so ours is held against the floor's decode rate capped at the recording's rate,
// and the floor's own rate is printed too.
// Seeks while paused and the open are timed until the frame is painted at all six sites, against
// their budgets (100 ms median, 200 ms max; 300 ms open).
// --qelta_frames=N and --qelta_frames_8k=N set the recordings' lengths (240 and 150 frames);
// --qelta_keep leaves the recordings in place (for profiling a child or vrix play on them); the
// benchmark library's flags go to the children.
#include "BenchFiles.h"
#include "BenchFloor.h"
#include "BenchRatio.h"
#include "BenchRecording.h"

#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"

#include <boost/make_shared.hpp>

#include <dirent.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::chrono::steady_clock Clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Processor time of the process's threads whose name starts so, from the kernel's per-thread
// scheduler figures.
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

int AllowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// ----- What the paint shows -----

// Fed by the renderer on its painting thread: the frame each site holds, judged at every paint
// that took a new lens image.
class PaintCounter
{
public:
    explicit PaintCounter(bench::RecordingShape const &shape) : m_shape(shape), m_site(std::size_t(shape.lenses), -1)
    {
    }

    void Upload(local::HeadlessUpload const &u)
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (u.site < m_site.size()) {
            m_site[u.site] = bench::FrameOfTime(m_shape.rate, u.time);
            m_updated = true;
        }
    }

    void Painted()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            ++m_paints;
            if (!m_updated)
                return;
            m_updated = false;
            ++m_updates;
            bool const all = std::find(m_site.begin(), m_site.end(), -1L) == m_site.end();
            bool const one = std::adjacent_find(m_site.begin(), m_site.end(), std::not_equal_to<long>()) == m_site.end();
            m_whole = all && one ? m_site[0] : -1;
            if (m_whole >= 0)
                m_shown.insert(m_whole);
            else if (all)
                ++m_mixed;
        }
        m_changed.notify_all();
    }

    // Until the last paint shows `frame` (any frame for -1) at all sites; false at the deadline.
    bool WaitWhole(long frame, Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_changed.wait_until(l, deadline, [&] { return frame < 0 ? m_whole >= 0 : m_whole == frame; });
    }

    struct Figures
    {
        long shown = 0, mixed = 0, updates = 0, paints = 0;
        std::vector<long> missing;  // frames below `frames` never shown whole
    };
    // Starts counting afresh; the sites keep what they hold, and a frame on screen whole counts
    // as shown (the first frame of a run is there before it starts).
    void Restart()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_shown.clear();
        if (m_whole >= 0)
            m_shown.insert(m_whole);
        m_mixed = m_updates = m_paints = 0;
    }
    Figures Get(long frames)
    {
        std::lock_guard<std::mutex> g(m_lock);
        Figures f;
        for (long i = 0; i < frames; ++i)
            if (!m_shown.count(i))
                f.missing.push_back(i);
        f.shown = long(m_shown.size());
        f.mixed = m_mixed;
        f.updates = m_updates;
        f.paints = m_paints;
        return f;
    }

private:
    bench::RecordingShape const m_shape;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<long> m_site;  // frame of each site's image, -1 before its first
    bool m_updated = false;
    long m_whole = -1;         // the frame of the last paint when it was whole, else -1
    std::set<long> m_shown;
    long m_mixed = 0, m_updates = 0, m_paints = 0;
};

class CountingRenderer : public local::HeadlessDisplayRenderer
{
public:
    explicit CountingRenderer(PaintCounter &counter) : m_counter(counter)
    {
        SetUploadObserver([this](local::HeadlessUpload const &u) { m_counter.Upload(u); });
    }
    void SwapBuffers() override
    {
        HeadlessDisplayRenderer::SwapBuffers();
        m_counter.Painted();
    }

private:
    PaintCounter &m_counter;
};

// The engine as a host that derives from it: counts the frames handed to the renderer complete at
// all sites (the pipeline's output, before the paint picks).
class CountingDisplay : public local::CDisplay
{
public:
    explicit CountingDisplay(bench::RecordingShape const &shape) : CDisplay(eDeferredStart), m_shape(shape)
    {
        StartEngine();
    }
    ~CountingDisplay() override { Shutdown(); }
    void RenderData(unsigned short site, unsigned long time, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &geometry) override
    {
        bool const taken = sample && !IsSwitching() && !IsShutDown();
        CDisplay::RenderData(site, time, sample, geometry);
        if (taken)
            Handed(site, time);
    }
    // The compositor hands its lens images over this way, with their samples' keys.
    void RenderFrameData(unsigned short site, unsigned long time, std::uint32_t sampleTime, RCSample *sample,
                         boost::intrusive_ptr<ProjectionGeometry> const &geometry) override
    {
        bool const taken = sample && !IsSwitching() && !IsShutDown();
        CDisplay::RenderFrameData(site, time, sampleTime, sample, geometry);
        if (taken)
            Handed(site, time);
    }
    void Handed(unsigned short site, unsigned long time)
    {
        std::lock_guard<std::mutex> g(m_lock);
        long const frame = bench::FrameOfTime(m_shape.rate, std::uint32_t(time));
        std::set<unsigned> &sites = m_pending[frame];
        sites.insert(site);
        if (sites.size() == std::size_t(m_shape.lenses)) {
            m_pending.erase(m_pending.begin(), m_pending.upper_bound(frame));
            m_handed.insert(frame);
        }
    }
    // Frames handed complete since the last call.
    long TakeHanded()
    {
        std::lock_guard<std::mutex> g(m_lock);
        long const n = long(m_handed.size());
        m_handed.clear();
        return n;
    }

private:
    bench::RecordingShape const m_shape;
    std::mutex m_lock;
    std::map<long, std::set<unsigned> > m_pending;
    std::set<long> m_handed;
};

struct Engine
{
    PaintCounter counter;
    CountingDisplay display;
    boost::shared_ptr<CountingRenderer> renderer;

    explicit Engine(bench::RecordingShape const &shape) : counter(shape), display(shape)
    {
        renderer = boost::make_shared<CountingRenderer>(counter);
        display.SetRenderer(renderer);
    }
    // As `vrix play` opens: the file, the first frame sought, and a paint asked for.
    void Open(std::string name)
    {
        local::FormatFileSource(name);
        display.OpenURLInBrowser(name, "", nullptr);
        display.SeekByFrame(0);
        if (ZEB::IPtr<ZEB::IPresentation> presentation = display.GetPresentation())
            presentation->ResendLastFrame();
        display.RequestPaint();
    }
    ~Engine() { display.Shutdown(); }
};

// ----- The child's benchmarks -----

struct Child
{
    int cores = 0;
    std::string recording, label;
    bench::RecordingShape shape;
    bench::Planes planes;
    bool seeks = false;
} g_child;

struct PlayFigures
{
    double wallMs = 0, cpuMs = 0, composeMs = 0;
    long handed = 0, frames = 0;
    PaintCounter::Figures paint;
} g_play;
std::vector<double> g_seekMs, g_openMs;

void BM_Play(benchmark::State &state)
{
    Engine engine(g_child.shape);
    engine.Open(g_child.recording);
    if (!engine.counter.WaitWhole(-1, Clock::now() + std::chrono::seconds(10))) {
        state.SkipWithError("no frame painted at all sites after the open");
        return;
    }
    for (auto _ : state) {
        engine.display.SeekByTime(0);
        engine.counter.WaitWhole(0, Clock::now() + std::chrono::seconds(5));
        engine.counter.Restart();
        engine.display.TakeHanded();
        double const cpu = ProcessCpuMs(), compose = ThreadCpuMs("CompositorThrea");
        auto const start = Clock::now();
        engine.display.OnStartPlayback(true);
        // The end of the run is no hand-off of the engine's; a coarse look suffices.
        auto const deadline = start + std::chrono::seconds(10 + long(2 * g_child.shape.frames / g_child.shape.rate));
        while (engine.display.GetRunState() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        double const wall = Ms(Clock::now() - start);
        // The clock stops a few ms into the last frame's time, while it may still be on its way
        // to the paint; the player comes to rest on it.
        engine.counter.WaitWhole(g_child.shape.frames - 1, Clock::now() + std::chrono::milliseconds(500));
        state.SetIterationTime(wall / 1000.0);
        g_play.wallMs += wall;
        g_play.cpuMs += ProcessCpuMs() - cpu;
        g_play.composeMs += ThreadCpuMs("CompositorThrea") - compose;
        g_play.handed += engine.display.TakeHanded();
        g_play.frames += g_child.shape.frames;
        PaintCounter::Figures const f = engine.counter.Get(g_child.shape.frames);
        g_play.paint.shown += f.shown;
        g_play.paint.mixed += f.mixed;
        g_play.paint.updates += f.updates;
        g_play.paint.paints += f.paints;
        g_play.paint.missing.insert(g_play.paint.missing.end(), f.missing.begin(), f.missing.end());
        engine.display.OnStopPlayback();
    }
    state.SetItemsProcessed(g_play.paint.shown);
    state.counters["skipped"] = double(g_play.frames - g_play.paint.shown);
    state.counters["mixed"] = double(g_play.paint.mixed);
}

// One iteration decodes one cycle of the distinct frames, as the recording orders them.
void BM_Floor(benchmark::State &state)
{
    bench::RecordingShape cycle = g_child.shape;
    cycle.frames = cycle.pictures;
    long decoded = 0;
    for (auto _ : state) {
        auto const start = Clock::now();
        decoded += bench::DecodeFloor(cycle, g_child.planes, g_child.cores);
        state.SetIterationTime(Ms(Clock::now() - start) / 1000.0);
    }
    if (decoded != long(state.iterations()) * cycle.frames * cycle.lenses)
        state.SkipWithError("libjpeg-turbo refused a plane");
    state.SetItemsProcessed(decoded / cycle.lenses);
}

// The frame a seek to `frame` shows: the one of the time the engine seeks to.
long SoughtFrame(long frame, double rate)
{
    unsigned long const time = static_cast<unsigned long>((1000.0 / float(rate)) * frame);
    long shown = 0;
    while (bench::FrameTime(rate, shown + 1) <= time)
        ++shown;
    return shown;
}

void BM_SeekPaused(benchmark::State &state)
{
    Engine engine(g_child.shape);
    engine.Open(g_child.recording);
    engine.counter.WaitWhole(-1, Clock::now() + std::chrono::seconds(10));
    long const frames = g_child.shape.frames;
    long target = 7;
    for (auto _ : state) {
        target = (target * 37 + 11) % (frames - 2) + 1;
        long const expected = SoughtFrame(target, g_child.shape.rate);
        auto const start = Clock::now();
        engine.display.SeekByFrame(static_cast<unsigned long>(target));
        if (!engine.counter.WaitWhole(expected, start + std::chrono::seconds(5))) {
            state.SkipWithError("a sought frame was not painted at all sites within 5 s");
            return;
        }
        double const ms = Ms(Clock::now() - start);
        state.SetIterationTime(ms / 1000.0);
        g_seekMs.push_back(ms);
    }
}

void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        Engine engine(g_child.shape);
        auto const start = Clock::now();
        engine.Open(g_child.recording);
        if (!engine.counter.WaitWhole(-1, start + std::chrono::seconds(10))) {
            state.SkipWithError("no frame painted at all sites within 10 s of the open");
            return;
        }
        double const ms = Ms(Clock::now() - start);
        state.SetIterationTime(ms / 1000.0);
        g_openMs.push_back(ms);
    }
}

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", v >= 100 ? 0 : v >= 10 ? 1 : v >= 1 ? 2 : 3, v);
    return text;
}

// As the ratio reporter prints ours against a peer, with a budget as the peer.
void PrintAgainst(std::string const &label, double ours, char const *peerName, double peer, char const *unit)
{
    if (ours <= 0 || peer <= 0)
        return;
    std::printf("%s: ours %s %s, %s %s %s, ratio %s\n", label.c_str(), Number(ours).c_str(), unit, peerName,
                Number(peer).c_str(), unit, Number(ours / peer).c_str());
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int RunChild(int argc, char **argv)
{
    if (!bench::LoadPlanes(g_child.recording + ".planes", g_child.shape, g_child.planes)) {
        std::fprintf(stderr, "cannot read the planes of %s\n", g_child.recording.c_str());
        return 1;
    }
    if (AllowedCores() != g_child.cores) {
        std::fprintf(stderr, "the child runs on %d cores, not %d\n", AllowedCores(), g_child.cores);
        return 1;
    }
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", g_child.shape.width, g_child.shape.height);
    std::string const tail = std::string("/") + size + "/cores:" + std::to_string(g_child.cores);
    std::string const play = "BM_Play" + tail, floor = "BM_Floor" + tail;
    benchmark::RegisterBenchmark(play.c_str(), BM_Play)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::RegisterBenchmark(floor.c_str(), BM_Floor)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
    if (g_child.seeks) {
        benchmark::RegisterBenchmark(("BM_SeekPaused" + tail).c_str(), BM_SeekPaused)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(20);
        benchmark::RegisterBenchmark(("BM_Open" + tail).c_str(), BM_Open)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::string const where = std::string(size) + ", " + std::to_string(g_child.cores) +
                              (g_child.cores == 1 ? " core" : " cores");
    // As the table names them.
    std::string const playRun = play + "/iterations:1/manual_time", floorRun = floor + "/min_time:1.000/manual_time";
    double const ours = reporter.Get(playRun, bench::Figure::ItemsPerSecond);
    double const floorRate = reporter.Get(floorRun, bench::Figure::ItemsPerSecond);
    double const rate = g_child.shape.rate;
    PrintAgainst("frames shown complete at all six sites per second, " + where +
                     ", vs the floor (libjpeg-turbo on as many threads) capped at the recording's rate",
                 ours, "floor", std::min(floorRate, rate), "frames/s");
    reporter.PrintRatio("frames shown complete at all six sites per second, " + where +
                            ", vs the floor's decode rate uncapped",
                        playRun, floorRun, bench::Figure::ItemsPerSecond,
                        bench::Unit{"frames/s", 1});
    if (g_play.wallMs > 0) {
        double const s = g_play.wallMs / 1000.0, shown = double(g_play.paint.shown);
        std::printf("playback, %s: %ld frames in %.2f s; shown complete %ld (%.1f/s), skipped %ld; handed to the "
                    "renderer complete %ld (%.1f/s); paints %.1f/s; paints with a new lens image %ld, of them "
                    "mixed sets %ld (%.0f %%)\n",
                    where.c_str(), g_play.frames, s, g_play.paint.shown, shown / s, g_play.frames - g_play.paint.shown,
                    g_play.handed, double(g_play.handed) / s, double(g_play.paint.paints) / s, g_play.paint.updates,
                    g_play.paint.mixed,
                    g_play.paint.updates ? 100.0 * double(g_play.paint.mixed) / double(g_play.paint.updates) : 0.0);
        if (!g_play.paint.missing.empty()) {
            std::printf("playback, %s, frames never shown whole:", where.c_str());
            for (long f : g_play.paint.missing)
                std::printf(" %ld", f);
            std::printf("\n");
        }
        if (shown > 0)
            std::printf("playback, %s, per frame shown complete: compositor thread %.1f ms on a processor, whole "
                        "process %.1f ms\n",
                        where.c_str(), g_play.composeMs / shown, g_play.cpuMs / shown);
    }
    if (!g_seekMs.empty()) {
        PrintAgainst("seek while paused to the sought frame at all six sites, " + where + ", median of " +
                         std::to_string(g_seekMs.size()),
                     Median(g_seekMs), "target", 100, "ms");
        PrintAgainst("seek while paused to the sought frame at all six sites, " + where + ", max",
                     *std::max_element(g_seekMs.begin(), g_seekMs.end()), "target", 200, "ms");
    }
    if (!g_openMs.empty()) {
        PrintAgainst("open to the first frame at all six sites, " + where + ", median of " +
                         std::to_string(g_openMs.size()),
                     Median(g_openMs), "target", 300, "ms");
        PrintAgainst("open to the first frame at all six sites, " + where + ", max",
                     *std::max_element(g_openMs.begin(), g_openMs.end()), "target", 300, "ms");
    }
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}

// ----- The driver -----

bool TakeFlag(std::string const &arg, char const *flag, std::string &value)
{
    std::size_t const n = std::strlen(flag);
    if (arg.compare(0, n, flag) != 0)
        return false;
    value = arg.substr(n);
    return true;
}

std::string LoadAverage()
{
    char text[128] = {0};
    if (FILE *f = std::fopen("/proc/loadavg", "r")) {
        if (!std::fgets(text, sizeof text, f))
            text[0] = 0;
        std::fclose(f);
    }
    std::string s(text);
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// Runs this program on the first `cores` cores the process may use; false when it failed.
bool RunOnCores(std::vector<std::string> args, int cores)
{
    cpu_set_t allowed, mine;
    CPU_ZERO(&allowed);
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof allowed, &allowed);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < cores; ++c)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &mine);
            ++taken;
        }
    if (taken < cores) {
        std::printf("skipped: %d cores asked, the process may use %d\n", cores, taken);
        return true;
    }
    std::printf("\n=== %d %s, load average %s\n", cores, cores == 1 ? "core" : "cores", LoadAverage().c_str());
    std::fflush(stdout);
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t const pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        sched_setaffinity(0, sizeof mine, &mine);
        execv("/proc/self/exe", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Made
{
    std::string path;
    bool keep;
    Made(std::string p, bool k) : path(std::move(p)), keep(k) {}
    ~Made()
    {
        if (keep) {
            std::printf("kept %s\n", path.c_str());
            return;
        }
        std::remove(path.c_str());
        std::remove((path + ".planes").c_str());
    }
};

bool MakeRecording(std::string const &path, bench::RecordingShape const &shape)
{
    auto const start = Clock::now();
    bench::Planes const planes = bench::MakePlanes(shape, std::min(6, std::max(1, int(std::thread::hardware_concurrency()))));
    if (!bench::WriteRecording(path, shape, planes) || !bench::SavePlanes(path + ".planes", shape, planes)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    double bytes = 0;
    for (auto const &p : planes)
        bytes += double(p.size());
    std::printf("recording %dx%d: %d lenses of one grey plane each, %d frames at %.0f frames/s (%d distinct, "
                "cycled), quality %d, %.0f KiB a plane on average; made in %.1f s\n",
                shape.width, shape.height, shape.lenses, shape.frames, shape.rate, shape.pictures, shape.quality,
                bytes / double(planes.size()) / 1024, Ms(Clock::now() - start) / 1000);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> passed;  // for the children: the benchmark library's own flags
    std::string value;
    int frames = 240, frames8k = 150;
    bool child = false, keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (TakeFlag(arg, "--qelta_cores=", value)) {
            g_child.cores = std::atoi(value.c_str());
            child = true;
        } else if (TakeFlag(arg, "--qelta_recording=", value))
            g_child.recording = value;
        else if (arg == "--qelta_seeks")
            g_child.seeks = true;
        else if (arg == "--qelta_keep")
            keep = true;
        else if (TakeFlag(arg, "--qelta_frames=", value))
            frames = std::max(30, std::atoi(value.c_str()));
        else if (TakeFlag(arg, "--qelta_frames_8k=", value))
            frames8k = std::max(30, std::atoi(value.c_str()));
        else
            passed.push_back(arg);
    }
    if (child) {
        std::vector<char *> args{argv[0]};
        for (std::string &a : passed)
            args.push_back(&a[0]);
        return RunChild(int(args.size()), args.data());
    }

    std::string const base = bench::ScratchFolder() + "/bench-display-" + std::to_string(::getpid());
    bench::RecordingShape small;
    small.frames = frames;
    bench::RecordingShape large = small;
    large.width = 2448;
    large.height = 2048;
    large.frames = frames8k;
    Made const smallFile(base + "-1216.vrix", keep), largeFile(base + "-8k.vrix", keep);
    if (!MakeRecording(smallFile.path, small) || !MakeRecording(largeFile.path, large))
        return 1;
    bool ok = true;
    auto const run = [&](std::string const &path, int cores, bool seeks) {
        std::vector<std::string> args{argv[0], "--qelta_cores=" + std::to_string(cores), "--qelta_recording=" + path};
        if (seeks)
            args.push_back("--qelta_seeks");
        args.insert(args.end(), passed.begin(), passed.end());
        ok = RunOnCores(args, cores) && ok;
    };
    run(smallFile.path, 1, false);
    run(smallFile.path, 2, true);
    run(smallFile.path, 4, false);
    run(largeFile.path, 4, false);
    std::printf("\nload average at the end %s\n", LoadAverage().c_str());
    return ok ? 0 : 1;
}
