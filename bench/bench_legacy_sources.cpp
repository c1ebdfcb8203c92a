// Lens samples delivered per second by the older capture file's source against the container
// file's source delivering the same frames (six lenses of one 320 x 240 grey camera JPEG plane
// each, with a calibration in every header) to a client that only counts them.
//   QELTA_BENCH_LEGACY_FRAMES   frames of each file (default 250)
// The capture file says 1000 frames per second, so that its source's pacing (half a frame period
// a frame) sleeps 0 ms and the figure is its reading; the recording is at 25 frames per second,
// which its source does not pace. Both files are made under /dev/shm when it is writable, else
// under $TMPDIR, and removed at the end. No override file is read: the configuration folder is
// pointed at one that does not exist.
#include "core/Logger.h"
#include "lens/CurvoLens.h"
#include "lens/SensorLockedPtr.h"
#include "sources/OXCFeedwell.h"
#include "sources/SourceLog.h"
#include "sources/VRIXFeedwell.h"

#include "bench/BenchRatio.h"
#include "tests/capture/OxcBytes.h"
#include "tests/support/CameraRecording.h"
#include "tests/support/NullFeedwellClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kLenses = 6;
const int kWidth = 320, kHeight = 240;

struct Files
{
    std::string vrix, oxc;
    int frames = 0;
};

testsupport::Bytes CameraPlane(int lens)
{
    local::SphericalVector axis(local::RadianAngle(0.2f), local::RadianAngle(0.5f + lens));
    local::SphericalPolygon extent(axis, local::RadianAngle(1.4f), 0.75f);
    local::CurvoLens cal(unsigned(lens), kLenses, kWidth, kHeight, 0.885f, 0.01f, -0.02f, 0.03f, 5, -3, axis, extent,
                         3, false, false, false);
    testsupport::CameraPlaneSpec s = testsupport::WholePlane(kWidth, kHeight, lens);
    s.calibration = &cal;
    testsupport::Bytes b =
        testsupport::CameraPlane(s, [lens](int x, int y) { return (x * 3 + y * 5 + lens * 29) & 0xFF; });
    if (b.empty())
        std::abort();
    return b;
}

Files &TheFiles()
{
    static Files f;
    if (!f.vrix.empty())
        return f;
    char const *n = std::getenv("QELTA_BENCH_LEGACY_FRAMES");
    f.frames = n && std::atoi(n) > 0 ? std::atoi(n) : 250;
    std::string dir = "/dev/shm";
    if (::access(dir.c_str(), W_OK) != 0) {
        char const *tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    std::string const stem = dir + "/bench_legacy_sources." + std::to_string(::getpid());
    f.vrix = stem + ".vrix";
    f.oxc = stem + ".oxc";
    std::vector<testsupport::Bytes> planes;
    for (int lens = 0; lens < kLenses; ++lens)
        planes.push_back(CameraPlane(lens));
    testsupport::CameraRecordingSpec r;
    r.lenses = kLenses;
    r.frames = f.frames;
    testsupport::WriteCameraRecording(f.vrix, r,
                                      [&](int lens, int) -> testsupport::Bytes const & { return planes[lens]; });
    oxcbytes::Layout l;
    l.planes = 1;
    l.frameRate = 1000.0f;
    for (int frame = 0; frame < f.frames; ++frame)
        l.frames.push_back(planes);
    if (!oxcbytes::WriteFile(f.oxc, oxcbytes::Build(l).bytes))
        std::abort();
    return f;
}

class CountingClient : public testsupport::NullFeedwellClient
{
public:
    using NullFeedwellClient::DeliverSample;
    bool DeliverSample(unsigned long, std::uint64_t, ZEB::ISample *) override
    {
        delivered.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    std::atomic<std::uint64_t> delivered{0};
};

// The source on its reception thread, serving one request for every frame per iteration.
template <class Source>
void Serve(benchmark::State &state, Source &source, AbsFeedwell::RequestPtr (*whole)(int frames))
{
    Files &f = TheFiles();
    source.SetCalibrationObject(boost::shared_ptr<local::SensorCLockedPtr>(new local::SensorCLockedPtr()));
    CountingClient client;
    std::thread run([&] { source.Run(&client, 0); });
    source.StartDeliveringSamples();
    std::uint64_t const perRequest = std::uint64_t(f.frames) * kLenses;
    // The source's own first request.
    while (client.delivered.load() < kLenses)
        std::this_thread::yield();
    for (auto _ : state) {
        std::uint64_t const before = client.delivered.load();
        AbsFeedwell::RequestPtr r = whole(f.frames);
        source.RequestSample(r);
        while (r->IsOpen())
            std::this_thread::yield();
        if (client.delivered.load() - before < perRequest)
            state.SkipWithError("fewer lens samples than frames");
    }
    source.Stop();
    run.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perRequest));
}

AbsFeedwell::RequestPtr AllFrames(int frames) { return AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, 0, frames)); }

AbsFeedwell::RequestPtr AllSeconds(int frames)
{
    // 25 frames a second, the last frame included.
    AbsFeedwell::RequestPtr r(new SampleRequest(0xFFFFFFFFul, 0, frames / 25 + 1));
    r->setUnits(ZEB::ISampleRequest::eSeconds);
    return r;
}

void BM_OxcSource(benchmark::State &state)
{
    local::OXCFeedwell source(TheFiles().oxc.c_str());
    Serve(state, source, AllFrames);
}

void BM_VrixSource(benchmark::State &state)
{
    local::VRIXFeedwell source(TheFiles().vrix.c_str(), nullptr);
    Serve(state, source, AllSeconds);
}

BENCHMARK(BM_OxcSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VrixSource)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    setenv("XDG_CONFIG_HOME", "/nonexistent-qelta-bench", 1);
    local::CLogger::DebugOn(false);
    local::SetSourceLogObserver(local::SourceLogObserver());
    Files const &f = TheFiles();
    std::printf("files: %s and %s, %d frames of %d lenses\n", f.oxc.c_str(), f.vrix.c_str(), f.frames, kLenses);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("lens samples to a null client: older capture file source vs container file source",
                        "BM_OxcSource/real_time", "BM_VrixSource/real_time", bench::Figure::ItemsPerSecond);
    benchmark::Shutdown();
    ::unlink(f.vrix.c_str());
    ::unlink(f.oxc.c_str());
    return 0;
}
