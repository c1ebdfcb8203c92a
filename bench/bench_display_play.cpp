// A recording from file to the renderer through the display engine (source, cache, decode,
// composition, clock, headless renderer) against the decode alone of the same planes on one
// thread, and the time from a seek to the sought frame at all six sites against a 100 ms budget.
// The recording: six lenses of one 808x608 grey camera JPEG plane each, at 200 frames a second so
// that the pipeline, not the clock, sets the pace.
#include "BenchRatio.h"

#include "container/file/VRIX.h"
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/render/HeadlessDisplayRenderer.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGWrapper.h"
#include "imaging/jpeg/jpg_codec.h"

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kLenses = 6;
constexpr int kWidth = 808, kHeight = 608;
constexpr int kFrames = 60;
constexpr double kRate = 200.0;  // 5 ms apart

typedef std::vector<unsigned char> Bytes;

Bytes Plane(int lens, int frame)
{
    int const rowBytes = (8 * ((kWidth + 7) / 8) + 15) / 16 * 16, rows = 8 * ((kHeight + 7) / 8);
    std::vector<unsigned char> p(std::size_t(rowBytes) * rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < rowBytes; ++x)
            p[std::size_t(y) * rowBytes + x] = static_cast<unsigned char>((x * 3 + y * 5 + (x ^ y) + lens * 40 + frame) & 0xFF);
    jpg_encoder *enc = jpg_enc_encode_plane_default(kWidth, kHeight, p.data(), rowBytes * rows, rowBytes, 85,
                                                    int(GetJpegCommentSizeMin()));
    unsigned char *out = nullptr;
    unsigned size = 0;
    int status = -1;
    if (enc)
        jpg_enc_encode(enc, &out, &size, &status);
    jpg_enc_free(enc);
    Bytes b;
    if (status == 0 && out)
        b.assign(out, out + size);
    std::free(out);
    if (b.size() < 299)
        return Bytes();
    SetJpegCamTypeId(b.data(), local::eCurvoCam);
    SetJpegEncodingVersion(b.data(), 9);
    local::CJPEGWrapper wrap(b.data(), unsigned(b.size()));
    wrap.SetLensNo(lens);
    wrap.SetColorPlaneId(local::eGray);
    wrap.SetSliceInfo(0, 0, kWidth, kHeight);
    return b;
}

struct Recording
{
    std::string path;
    std::vector<Bytes> planes;  // frame-major

    Recording()
    {
        char const *dir = std::getenv("TMPDIR");
        path = std::string(dir && *dir ? dir : "/tmp") + "/bench-display-" + std::to_string(::getpid()) + ".vrix";
        Vrix::CVRIX v(path.c_str(), 1, kRate, true, true);
        for (int ccd = 0; ccd < kLenses; ++ccd)
            v.CreateVideoStream(0x4A504547u, static_cast<unsigned short>(ccd), 1, 1);
        for (int f = 0; f < kFrames; ++f)
            for (int ccd = 0; ccd < kLenses; ++ccd) {
                planes.push_back(Plane(ccd, f));
                ManagedBufferPtrType b(static_cast<std::uint32_t>(planes.back().size()));
                std::memcpy(b.get(), planes.back().data(), planes.back().size());
                v.WriteJPEG(static_cast<unsigned long>(f * 1000.0 / kRate), ccd, 0, local::eGray, b);
            }
    }
    ~Recording() { std::remove(path.c_str()); }
};

Recording &TheRecording()
{
    static Recording recording;
    return recording;
}

// Counts frames shown at all six sites.
struct FrameCounter
{
    std::mutex lock;
    std::map<std::uint32_t, std::set<unsigned> > pending;
    std::atomic<int> complete{0};
    std::atomic<std::uint32_t> lastFrame{0xFFFFFFFFu};

    void Upload(local::HeadlessUpload const &u)
    {
        std::uint32_t frame = static_cast<std::uint32_t>(u.time / (1000.0 / kRate));
        std::lock_guard<std::mutex> g(lock);
        auto &seen = pending[frame];
        seen.insert(u.site);
        if (seen.size() == kLenses) {
            pending.erase(frame);
            ++complete;
            lastFrame = frame;
        }
    }
};

struct Engine
{
    local::CDisplay display;
    boost::shared_ptr<local::HeadlessDisplayRenderer> renderer = boost::make_shared<local::HeadlessDisplayRenderer>();
    FrameCounter counter;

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

void BM_DisplayPlay(benchmark::State &state)
{
    Engine engine;
    long frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.display.SeekByTime(0);
        int before = engine.counter.complete.load();
        state.ResumeTiming();
        engine.display.OnStartPlayback(true);
        WaitFor([&] { return !engine.display.GetRunState(); }, 20000);
        frames += engine.counter.complete.load() - before;
        state.PauseTiming();
        engine.display.OnStopPlayback();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(frames);
}

void BM_DecodeAlone(benchmark::State &state)
{
    Recording &rec = TheRecording();
    std::vector<unsigned char> out;
    for (auto _ : state) {
        for (Bytes const &plane : rec.planes) {
            int status = 0;
            jpg_decoder *dec = jpg_dec_create(plane.data(), int(plane.size()), &status);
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
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_SeekToAllSites(benchmark::State &state)
{
    Engine engine;
    unsigned long target = 7;
    for (auto _ : state) {
        target = (target * 13 + 5) % (kFrames - 2) + 1;
        engine.display.SeekByFrame(target);
        WaitFor([&] { return engine.counter.lastFrame.load() == target; }, 5000);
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
    reporter.PrintRatio("frames shown at all six sites from file vs decoding the same planes on one thread",
                        "BM_DisplayPlay/iterations:3/real_time", "BM_DecodeAlone/real_time",
                        bench::Figure::ItemsPerSecond, bench::Unit{"frames/s", 1});
    reporter.PrintRatio("seek to the sought frame at all six sites vs the 100 ms budget",
                        "BM_SeekToAllSites/iterations:10/real_time", "BM_SeekBudget/iterations:3/real_time",
                        bench::Figure::RealTime);
    benchmark::Shutdown();
    return 0;
}
