// Composition through the whole presentation: six lens streams of four 808 x 608 camera JPEG
// planes in the cache, a rule tree of six lens overlays, the video compositor's thread
// composing one frame per clock reading and decoding every plane on demand, each lens reaching
// the host through RenderData; against the decode alone of the same planes in a loop on one
// thread. A third run composes new times inside the same frames (the decodes are kept), which
// is the part of a composition that is not decoding. A lens-only tree composes no bitmap, and
// the compositor's loop rests 10 ms after every pass without one, so a composition costs at
// least 10 ms more than its work: the last line takes that rest out.
#include "BenchLensPlanes.h"
#include "BenchRatio.h"

#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGDecoder.h"
#include "imaging/jpeg/jpg_codec.h"
#include "playback/Compositors.h"
#include "playback/Controller.h"
#include "playback/ProjectionGeometry.h"
#include "playback/QeltaException.h"
#include "playback/RCLensSample.h"
#include "playback/RendererPlugin.h"
#include "playback/RuleTree.h"
#include "playback/SampleMetadata.h"
#include "playback/StreamHeader.h"
#include "playback/ZEBPresentation.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Processor time of the whole process, which the machine's load does not stretch: with the
// benchmark's own thread asleep in its wait, it is the compositor thread's work.
double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double g_composeCpu = 0;    // per composition, seconds
double g_recomposeCpu = 0;
double g_decodeCpu = 0;

using namespace bench;

// Host objects live as long as the program; their counts are not used.
#define BENCH_UNKNOWN                                                                                         \
    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &, ZEB::IPtr<ZEB::IUnknown> *) override                 \
    {                                                                                                        \
        return MakeError(IS_UnknownInterface, ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE);                       \
    }                                                                                                        \
    std::uint32_t AddRef() const override { return 2; }                                                      \
    std::uint32_t Release() const override { return 1; }                                                     \
    operator ZEB::IUnknown *() override { return this; }

// A clock that moves on by one frame at every reading while `advance` is set, cycling through
// the cached frames, so that every pass of the compositor has a new time to compose.
class Clock : public ZEB::IPresentationControl
{
public:
    BENCH_UNKNOWN
    std::uint32_t GetCurrentPresentationTime() override
    {
        if (!advance)
            return last;
        if (withinFrame)
            last = 5 + std::uint32_t(reading++ % 30);
        else
            last = std::uint32_t(reading++ % kFrames) * kPeriod + 5;
        return last;
    }
    ZEB::ErrorPtr OpenURLInBrowser(std::string const &, std::string const &, COpenFileEventsCallback *) override
    {
        return {};
    }
    ZEB::ErrorPtr StartPlayback() override { return {}; }
    ZEB::ErrorPtr StopPlayback() override { return {}; }
    ZEB::ErrorPtr PausePlayback() override { return {}; }
    ZEB::ErrorPtr SeekPlayback(unsigned long) override { return {}; }
    ZEB::ErrorPtr SetPresentationSize(unsigned long, unsigned long) override { return {}; }
    ZEB::ErrorPtr GetRealPlayState(tagPlaybackState &state) override
    {
        state = ePlayingForward;
        return {};
    }
    std::atomic<bool> advance{true};
    // Readings stay inside the first frame: every lens decompressor hands back what it kept.
    std::atomic<bool> withinFrame{false};
    std::atomic<std::uint32_t> last{5};
    std::atomic<long> reading{0};
};

// Counts lens images; a composition is six of them.
class Surface : public ZEB::IVideoSurface
{
public:
    BENCH_UNKNOWN
    ZEB::ErrorPtr DisplayBitmap(ZEB::ISample *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override
    {
        ++bitmaps;
        return {};
    }
    std::uint32_t GetSurfaceWidth() override { return 0; }
    std::uint32_t GetSurfaceHeight() override { return 0; }
    bool QuerySurfaceCapabilities(std::uint32_t) override { return false; }
    ZEB::ErrorPtr PrepareOpenGLContext() override { return {}; }
    ZEB::ErrorPtr UnprepareOpenGLContext() override { return {}; }
    void RenderData(unsigned short, unsigned long, RCSample *sample,
                    boost::intrusive_ptr<ProjectionGeometry> const &) override
    {
        bool const decoded = static_cast<RCLensSample *>(sample)->IsDecoded();
        sample->Release();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++lensImages;
        undecoded += !decoded;
        m_changed.notify_all();
    }
    void ClearDisplay(unsigned short) override {}
    void RenderViewPortOverlay(std::string const &, RCSample *, std::uint32_t, std::uint32_t, std::uint32_t) override {}
    void ClearViewPortOverlay(std::string const &) override {}
    void UpdateViewPortControl(std::string const &, RCSample *, std::uint32_t) override {}
    ZEB::IPtr<ZEB::IVideoSurface> getVideoSite(unsigned short) override
    {
        ZEB::IPtr<ZEB::IVideoSurface> self;
        self = ZEB::IPtr<ZEB::IVideoSurface>::share(this);
        return self;
    }
    RCPartialDecodeHint *getPartialDecodeHint(unsigned short) override { return nullptr; }
    void realtimeRenderComplete() override {}

    // False when the images did not come within 10 s.
    bool WaitFor(long images)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return lensImages >= images; });
    }
    long Images()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return lensImages;
    }

    std::atomic<long> bitmaps{0};
    long undecoded = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    long lensImages = 0;
};

class Streams : public ZEB::IStreamControl
{
public:
    BENCH_UNKNOWN
    ZEB::ErrorPtr DisableStream() override { return {}; }
    ZEB::ErrorPtr EnableStream(unsigned long) override { return {}; }
    ZEB::ErrorPtr RequestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
    ZEB::ErrorPtr EnableStreamNoSeek() override { return {}; }
    ZEB::ErrorPtr ClearUndeliveredSampleQueue() override { return {}; }
};

struct Presentation {
    Clock clock;
    Surface surface;
    Streams streams;
    ZEB::IPresentation *p = nullptr;
    Controller *controller = nullptr;

    Presentation()
    {
        if (ZEB::ZEBCreateInstance(&p))
            std::abort();
        controller = RendererPlugin::FromIPresentation(p)->GetController();
        p->SetPresentationControl(&clock);
        p->SetVideoSurface(&surface);
        auto const &planes = Planes(true);
        RuleRootNode *root = new RuleRootNode(nullptr);
        for (int lens = 0; lens < kLenses; ++lens) {
            unsigned short const id = static_cast<unsigned short>(lens + 1);
            std::string const name = "lens " + std::to_string(id);
            ZEB::IPtr<ZEB::IStream> stream;
            float const rate = 25.0f;
            std::uint32_t const zero = 0;
            if (p->AddSimpleVideoStream(id, name, ZEB::sLensSampleStream, rate, zero, zero, &streams, &stream))
                std::abort();
            for (int f = 0; f < kFrames; ++f) {
                RCLensSample *sample = LensSample(planes, lens, f);
                if (stream->AddSample(long(sample->GetStartTime()), sample->GetISample()))
                    std::abort();
                sample->Release();
            }
            auto *geometry =
                new ProjectionGeometry(unsigned(lens), local::ProjectionType(0), controller->getCurrentSensor(), 4);
            root->appendChild(new SphericalOverlay(controller->getProcessorByStreamName(name), lens, geometry,
                                                   static_cast<std::uint16_t>(lens)));
            geometry->Release();
        }
        controller->getVideoCompositor()->SetRuleTree(root);
        root->Release();
        p->SetPlaybackMode(0);
        p->OnBeginPlayback(0);
    }
    ~Presentation()
    {
        p->StopAllPresentationThreads();
        p->Release();
    }
};

void BM_ComposeSixLenses(benchmark::State &state)
{
    Presentation presentation;
    presentation.p->onTimeSync(0);  // first notification: the compositors start
    long wanted = presentation.surface.Images();
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        wanted += kLenses;
        if (!presentation.surface.WaitFor(wanted)) {
            state.SkipWithError("the compositor stopped composing");
            break;
        }
    }
    g_composeCpu = (ProcessCpuSeconds() - cpu) / double(state.iterations());
    presentation.clock.advance = false;
    if (presentation.surface.bitmaps.load() != 0 || presentation.surface.undecoded != 0)
        state.SkipWithError("a bitmap was blitted or a lens image was not decoded");
    state.SetItemsProcessed(state.iterations());
}

// The same compositions at new times inside the same frame: nothing is decoded again.
void BM_RecomposeWithoutDecode(benchmark::State &state)
{
    Presentation presentation;
    presentation.clock.withinFrame = true;
    presentation.p->onTimeSync(0);
    long wanted = presentation.surface.Images();
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        wanted += kLenses;
        if (!presentation.surface.WaitFor(wanted)) {
            state.SkipWithError("the compositor stopped composing");
            break;
        }
    }
    g_recomposeCpu = (ProcessCpuSeconds() - cpu) / double(state.iterations());
    presentation.clock.advance = false;
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainDecodeLoop(benchmark::State &state)
{
    local::CJPEGDecoder decoder;
    std::vector<std::vector<local::CAbsDecoder::RCPtr>> const inputs = DecoderInputs(decoder, Planes(true));
    long frame = 0;
    local::CAbsDecoder::RCPtr output;
    double const cpu = ProcessCpuSeconds();
    for (auto _ : state) {
        for (auto const &in : inputs[frame++ % kFrames])
            if (!decoder.Decode(in, output, 0))
                state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(output);
    }
    g_decodeCpu = (ProcessCpuSeconds() - cpu) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ComposeSixLenses)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RecomposeWithoutDecode)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_PlainDecodeLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("compositions of six lenses x four 808x608 planes, decoded on demand, vs the decode loop",
                        "BM_ComposeSixLenses/min_time:2.000/real_time", "BM_PlainDecodeLoop/min_time:2.000/real_time",
                        bench::Figure::ItemsPerSecond, bench::Unit{"compositions/s", 1});
    reporter.PrintRatio("recomposition without decoding vs the decode loop",
                        "BM_RecomposeWithoutDecode/min_time:1.000/real_time",
                        "BM_PlainDecodeLoop/min_time:2.000/real_time", bench::Figure::ItemsPerSecond,
                        bench::Unit{"compositions/s", 1});
    double const ours = reporter.Get("BM_ComposeSixLenses/min_time:2.000/real_time", bench::Figure::RealTime);
    double const peer = reporter.Get("BM_PlainDecodeLoop/min_time:2.000/real_time", bench::Figure::RealTime);
    if (ours > 0.010 && peer > 0)
        std::printf("composition work without the loop's 10 ms rest: %.1f ms, decode loop %.1f ms, ratio %.3f\n",
                    (ours - 0.010) * 1e3, peer * 1e3, peer / (ours - 0.010));
    if (g_composeCpu > 0 && g_decodeCpu > 0)
        std::printf("processor time per composition: ours %.2f ms, decode loop %.2f ms, ratio %.3f; recomposition "
                    "without decoding %.3f ms\n",
                    g_composeCpu * 1e3, g_decodeCpu * 1e3, g_decodeCpu / g_composeCpu, g_recomposeCpu * 1e3);
    benchmark::Shutdown();
    return 0;
}
