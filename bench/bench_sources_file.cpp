// Lens samples delivered per second by the container-file source to a client that only counts
// them, forwards and in reverse pieces, against the container file object's ReadNextFrame with an
// empty callback over the same recording (the reading the source is built on).
//   QELTA_BENCH_SOURCES_SECONDS   length of the recording made for the run (default 20)
// The recording (six lenses, 25 frames per second, one 320 x 240 grey camera JPEG plane per lens
// and frame, with a calibration in each header) is made under /dev/shm when it is writable, else
// under $TMPDIR, and removed at the end.
#include "container/file/VRIX.h"
#include "core/Logger.h"
#include "lens/CurvoLens.h"
#include "lens/SensorLockedPtr.h"
#include "playback/RCSample.h"
#include "sources/SourceLog.h"
#include "sources/VRIXFeedwell.h"

#include "bench/BenchRatio.h"
#include "tests/support/CameraRecording.h"
#include "tests/support/EmptyReadCallback.h"
#include "tests/support/NullFeedwellClient.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kLenses = 6;
const int kWidth = 320, kHeight = 240;

// What the benchmarks need to know of the recording: lastTime is the time of the last frame in
// milliseconds, not the length of a list or a count.
struct Fixture
{
    std::string path;
    std::uint32_t frames = 0;
    std::uint32_t lastTime = 0;
};

// Each lens gets its own axis and grey pattern, so the six planes differ. The calibration is a
// local that s only points to, so the plane has to be built before this function returns.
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
    // Without a plane there is nothing to measure, so the run ends here.
    if (b.empty())
        std::abort();
    return b;
}

// Writes the recording on the first call and returns the same one afterwards; a non-empty path
// marks it as made. main calls it before the benchmarks, which keeps the writing out of their
// times.
Fixture &TheRecording()
{
    static Fixture f;
    if (!f.path.empty())
        return f;
    char const *secs = std::getenv("QELTA_BENCH_SOURCES_SECONDS");
    // Unset, non-numeric, zero and negative values all fall back to 20 seconds.
    int const seconds = secs && std::atoi(secs) > 0 ? std::atoi(secs) : 20;
    std::string dir = "/dev/shm";
    if (::access(dir.c_str(), W_OK) != 0) {
        char const *tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    // The process id keeps two runs at the same time from writing to the same file.
    f.path = dir + "/bench_sources_file." + std::to_string(::getpid()) + ".vrix";
    std::vector<testsupport::Bytes> planes;
    for (int lens = 0; lens < kLenses; ++lens)
        planes.push_back(CameraPlane(lens));
    testsupport::CameraRecordingSpec r;
    r.lenses = kLenses;
    r.frames = seconds * 25 + 1;  // 0 to `seconds` s, 40 ms apart
    testsupport::WriteCameraRecording(f.path, r,
                                      [&](int lens, int) -> testsupport::Bytes const & { return planes[lens]; });
    f.frames = std::uint32_t(r.frames);
    // The first frame is at 0, hence the minus one: 20 seconds give 501 frames, and at 40 ms apart
    // the last is at 20000.
    f.lastTime = (f.frames - 1) * r.step;
    return f;
}

typedef testsupport::CountingFeedwellClient CountingClient;

// The source on its reception thread, serving one whole-recording request per iteration.
void Serve(benchmark::State &state, bool reverse)
{
    Fixture &f = TheRecording();
    local::VRIXFeedwell source(f.path.c_str(), nullptr);
    source.SetCalibrationObject(boost::shared_ptr<local::SensorCLockedPtr>(new local::SensorCLockedPtr()));
    CountingClient client;
    std::thread run([&] { source.Run(&client, 0); });
    source.StartDeliveringSamples();
    // Samples of one whole request, 501 * 6 = 3006 by default. The wait below lets 26 frames per
    // lens through first, which is 0 to 1 s at 25 frames per second.
    std::uint64_t const perRequest = std::uint64_t(f.frames) * kLenses;
    // The source's own first request.
    while (client.delivered.load() < 26u * kLenses)
        std::this_thread::yield();
    for (auto _ : state) {
        // Only the growth from here counts, so samples of earlier requests do not hide missing
        // ones.
        std::uint64_t const before = client.delivered.load();
        // The end is in whole seconds, as set by setUnits: 20000 / 1000 = 20. The division loses
        // nothing, since the recording ends on a full second.
        AbsFeedwell::RequestPtr r(new SampleRequest(0xFFFFFFFFul, 0, int(f.lastTime / 1000)));
        r->setUnits(ZEB::ISampleRequest::eSeconds);
        r->setDeliverInReverse(reverse);
        // The source serves the request on the other thread, so units and direction are set before
        // this call; afterwards this thread only polls until it closes.
        source.RequestSample(r);
        while (r->IsOpen())
            std::this_thread::yield();
        if (client.delivered.load() - before < perRequest)
            state.SkipWithError("fewer lens samples than frames");
    }
    // The thread uses source and client, both locals, so Run must have ended before this function
    // returns.
    source.Stop();
    run.join();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * perRequest));
}

void BM_SourceForward(benchmark::State &state) { Serve(state, false); }
void BM_SourceReverse(benchmark::State &state) { Serve(state, true); }

class EmptyCallback : public testsupport::EmptyReadCallback
{
public:
    // Called per lens frame, so the count compares with frames * kLenses. A plain integer will do,
    // as this benchmark reads on its own thread.
    void SetLens_Frame(Vrix::LensFrameHolder const &) override { ++frames; }
    std::uint64_t frames = 0;
};

void BM_ReadNextFrameEmpty(benchmark::State &state)
{
    Fixture &f = TheRecording();
    Vrix::CVRIX v(f.path.c_str(), nullptr);
    EmptyCallback callback;
    for (auto _ : state) {
        std::uint64_t const before = callback.frames;
        // The previous iteration left the file at its end, so each one starts by going back to 0.
        // The file itself is opened once, outside the timing.
        v.SeekToPresentationTime(0);
        while (!v.EndOfPresentation() && v.PeekNextPacketTime() <= f.lastTime)
            v.ReadNextFrame(&callback);
        if (callback.frames - before < std::uint64_t(f.frames) * kLenses)
            state.SkipWithError("fewer lens frames than written");
    }
    // Items are lens frames, the same unit as the lens samples in Serve, so the rates can be
    // divided by each other.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * std::uint64_t(f.frames) * kLenses));
}

// Real time, since the source delivers on its own thread while the benchmark thread merely waits.
BENCHMARK(BM_SourceForward)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SourceReverse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadNextFrameEmpty)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Debug logging is turned off and the source log observer left empty before anything runs, so
    // that logging does not weigh on the rates.
    local::CLogger::DebugOn(false);
    local::SetSourceLogObserver(local::SourceLogObserver());
    Fixture const &f = TheRecording();
    std::printf("recording: %s, %u frames of %d lenses\n", f.path.c_str(), f.frames, kLenses);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("lens samples to a null client, forwards, vs ReadNextFrame with an empty callback",
                        "BM_SourceForward/real_time", "BM_ReadNextFrameEmpty/real_time",
                        bench::Figure::ItemsPerSecond);
    reporter.PrintRatio("lens samples to a null client, in reverse, vs ReadNextFrame with an empty callback",
                        "BM_SourceReverse/real_time", "BM_ReadNextFrameEmpty/real_time",
                        bench::Figure::ItemsPerSecond);
    // The recording is removed only now, because the benchmarks open it by path each time they are
    // called.
    benchmark::Shutdown();
    ::unlink(f.path.c_str());
    return 0;
}
