// Lens playback's decode on demand: six lens streams of four 808 x 608 camera JPEG planes in
// the sample cache, each "composition" asking every lens decompressor for the next frame,
// against the same planes decoded in a plain loop by one decoder on one thread.
#include "BenchLensPlanes.h"
#include "BenchRatio.h"

#include "imaging/CameraJpegHeader.h"
#include "imaging/JPEGDecoder.h"
#include "imaging/jpeg/jpg_codec.h"
#include "playback/JpegDecompressor.h"
#include "playback/RCLensSample.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/StreamHeader.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace bench;

// Measures how fast lens decompressors turn cached JPEG samples into decoded frames, beside a bare
// decoder loop over the same planes. Set-up fills one cache with every frame of every lens, under
// stream ids counted from 1, and gives each lens its own decompressor on that cache. Each
// iteration then picks one time and asks all decompressors for it. The cache must be filled before
// the loop, since this owner answers requests without delivering data.
struct NoRequests : SampleCacheOwner
{
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};
struct Stopped : SampleCachePlayState
{
    PlayState getPlayState() const override { return eStopped; }
};

void BM_LensDecodeOnDemand(benchmark::State &state)
{
    auto const &planes = Planes(false);
    // Declared ahead of the decompressors so that it is destroyed after them, as are the cache and
    // the play state; the decompressors are given a pointer to the cache.
    NoRequests owner;
    Stopped stopped;
    SampleCache cache(&owner, 10);
    cache.SetController(&stopped);
    std::vector<std::unique_ptr<LensDecompressor>> processors;
    for (int lens = 0; lens < kLenses; ++lens) {
        unsigned short const id = static_cast<unsigned short>(lens + 1);
        SimpleVideoStreamHeader header(id, nullptr, "lens", ZEB::sLensSampleStream, 25.0f, 0, 0);
        processors.emplace_back(new LensDecompressor(nullptr, &cache, &header));
        processors.back()->addStream(ZEB::sLensSampleStream, id, &header);
        for (int f = 0; f < kFrames; ++f) {
            RCLensSample *sample = LensSample(planes, lens, f);
            cache.PutSample(sample->GetStartTime(), id, sample);
            sample->Release();
        }
    }
    long frame = 0;
    // Counts the samples handed back. With six lenses, 100 iterations must give 600; a single null
    // result turns the whole run into an error instead of a flattering time.
    std::size_t complete = 0;
    for (auto _ : state) {
        // Moves on one frame per iteration and wraps after kFrames, so a decompressor is not
        // simply asked for the frame it has just decoded. The time lies 5 past a multiple of
        // kPeriod.
        long const t = (frame++ % kFrames) * long(kPeriod) + 5;
        for (auto &p : processors) {
            RCSample *out = p->getSample(t, nullptr, nullptr, nullptr);
            complete += out != nullptr;
            if (out)
                out->Release();
        }
    }
    if (complete != std::size_t(state.iterations()) * kLenses)
        state.SkipWithError("a lens frame did not decode");
    state.SetItemsProcessed(state.iterations());
}

void BM_PlainDecodeLoop(benchmark::State &state)
{
    local::CJPEGDecoder decoder;
    std::vector<std::vector<local::CAbsDecoder::RCPtr>> const inputs = DecoderInputs(decoder, Planes(false));
    long frame = 0;
    local::CAbsDecoder::RCPtr output;
    for (auto _ : state) {
        // One entry of inputs holds the planes of all lenses for one frame, so an item here is the
        // same amount of decoding as one composition above.
        for (auto const &in : inputs[frame++ % kFrames])
            if (!decoder.Decode(in, output, 0))
                state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}

// MinTime becomes part of the benchmark's name as /min_time:2.000, so a change here must be
// repeated in the names passed to PrintRatio.
BENCHMARK(BM_LensDecodeOnDemand)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainDecodeLoop)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("six lenses x four 808x608 planes from the cache, decoded on demand, vs the plain decode loop",
                        "BM_LensDecodeOnDemand/min_time:2.000/real_time", "BM_PlainDecodeLoop/min_time:2.000/real_time",
                        bench::Figure::ItemsPerSecond, bench::Unit{"compositions/s", 1});
    benchmark::Shutdown();
    return 0;
}
