// Lens samples delivered per second by the older capture file's source against the container
// file's source delivering the same frames to a client that only counts them: six lenses of one
// 640 x 480 grey camera JPEG plane each, the playback benchmarks' textured scene, four distinct
// pictures cycled.
//   QELTA_BENCH_LEGACY_FRAMES   frames of each file (default 250)
// The capture file says 1000 frames per second, so that its source's pacing (half a frame period
// a frame) sleeps 0 ms and the figure is its reading; the recording is at 25 frames per second,
// which its source does not pace. Both files go to the benchmarks' scratch folder and are removed
// at the end. No override file is read: the configuration folder is one that does not exist.
#include "core/Logger.h"
#include "lens/SensorLockedPtr.h"
#include "sources/OXCFeedwell.h"
#include "sources/SourceLog.h"
#include "sources/VRIXFeedwell.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "bench/BenchRecording.h"
#include "tests/capture/OxcBytes.h"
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

struct Files
{
    std::string vrix, oxc;
    int frames = 0;
};

Files &TheFiles()
{
    static Files f;
    if (!f.vrix.empty())
        return f;
    char const *n = std::getenv("QELTA_BENCH_LEGACY_FRAMES");
    bench::RecordingShape shape;
    shape.lenses = kLenses;
    shape.width = 640;
    shape.height = 480;
    shape.frames = n && std::atoi(n) > 0 ? std::atoi(n) : 250;
    shape.pictures = 4;
    shape.rate = 25.0;
    f.frames = shape.frames;
    std::string const stem = bench::ScratchFolder() + "/bench_legacy_sources." + std::to_string(::getpid());
    f.vrix = stem + ".vrix";
    f.oxc = stem + ".oxc";
    bench::Planes const planes = bench::MakePlanes(shape, 4);
    oxcbytes::Layout l;
    l.planes = 1;
    l.frameRate = 1000.0f;
    for (int frame = 0; frame < f.frames; ++frame) {
        auto const first = planes.begin() + std::ptrdiff_t(frame % shape.pictures) * kLenses;
        l.frames.emplace_back(first, first + kLenses);
    }
    if (!bench::WriteRecording(f.vrix, shape, planes) || !oxcbytes::WriteFile(f.oxc, oxcbytes::Build(l).bytes))
        std::abort();
    return f;
}

typedef testsupport::CountingFeedwellClient CountingClient;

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
