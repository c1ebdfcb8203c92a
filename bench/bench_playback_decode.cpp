// Lens playback's decode on demand: six lens streams of four 808 x 608 camera JPEG planes in
// the sample cache, each "composition" asking every lens decompressor for the next frame,
// against the same planes decoded in a plain loop by one decoder on one thread.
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

constexpr int kWidth = 808;
constexpr int kHeight = 608;
constexpr int kLenses = 6;
constexpr int kPlanes = 4;
constexpr int kFrames = 8;  // per lens, within the cache's count limit
constexpr std::uint32_t kPeriod = 40;

typedef std::vector<unsigned char> Bytes;

// A plane with gradients, edges and some noise, so that it codes like a camera picture.
Bytes Plane(unsigned seed)
{
    Bytes p(std::size_t(kWidth) * kHeight);
    unsigned state = seed * 2654435761u + 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            int v = (x * 255 / kWidth + y * 128 / kHeight) / 2 + ((x / 64 + y / 48 + int(seed)) % 2) * 60 +
                    int(state >> 28);
            p[std::size_t(y) * kWidth + x] = static_cast<unsigned char>(v > 255 ? 255 : v);
        }
    return p;
}

Bytes CameraPlane(unsigned seed, local::tagColorPlaneIdType id)
{
    Bytes const pixels = Plane(seed);
    int st = 0;
    jpg_encoder *enc = jpg_enc_create(kWidth, kHeight, &st);
    short l[64], c[64];
    jpg_default_quant_tables(l, c, 85);
    jpg_enc_set_quant_table(enc, 0, l, &st);
    jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &st);
    jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &st);
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &st);
    jpg_enc_set_component_data(enc, 1, pixels.data(), kWidth * kHeight, kWidth, 0, &st);
    unsigned char *buf = nullptr;
    unsigned size = 0;
    jpg_enc_encode(enc, &buf, &size, &st);
    jpg_enc_free(enc);
    if (st != 0 || size < 2)
        std::abort();
    Bytes frame(GetSizeofJpegHeader(9));
    InitializeJpegHeader(frame.data(), 9);
    std::uint32_t tc[2] = {seed, 0};
    SetJpegCommentSection(frame.data(), local::eTrellisMaxBayer, 1, 0, static_cast<std::uint8_t>(id), seed, tc, 0, 0,
                          kWidth, kHeight, 133333, 85, 1, 2, 3, 4, 5);
    frame.insert(frame.end(), buf + 2, buf + size);
    std::free(buf);
    return frame;
}

local::tagColorPlaneIdType const kBayer[kPlanes] = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

// planes[frame][lens * 4 + plane]
std::vector<std::vector<Bytes>> const &Planes()
{
    static std::vector<std::vector<Bytes>> planes = [] {
        std::vector<std::vector<Bytes>> p(kFrames);
        for (int f = 0; f < kFrames; ++f)
            for (int i = 0; i < kLenses * kPlanes; ++i)
                p[f].push_back(CameraPlane(unsigned(f * 100 + i), kBayer[i % kPlanes]));
        return p;
    }();
    return planes;
}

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
    auto const &planes = Planes();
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
            std::uint32_t const start = std::uint32_t(f) * kPeriod;
            RCLensSample *sample = new RCLensSample(start + kPeriod - 1);
            for (int p = 0; p < kPlanes; ++p) {
                Bytes const &bytes = planes[f][lens * kPlanes + p];
                RCSample *s = new RCSample(std::uint32_t(bytes.size()), start + kPeriod - 1);
                std::memcpy(s->GetSampleBuffer(), bytes.data(), bytes.size());
                SliceMetadata slice(0, 0, kWidth, kHeight);
                s->AddMetadataObject(slice);
                sample->AddSample(s->GetISample(), kBayer[p], std::uint32_t(f), false);
                s->Release();
            }
            sample->SetStartTime(start);
            cache.PutSample(start, id, sample);
            sample->Release();
        }
    }
    long frame = 0;
    std::size_t complete = 0;
    for (auto _ : state) {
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
    auto const &planes = Planes();
    local::CJPEGDecoder decoder;
    std::vector<std::vector<local::CAbsDecoder::RCPtr>> inputs(kFrames);
    for (int f = 0; f < kFrames; ++f)
        for (Bytes const &bytes : planes[f]) {
            local::CAbsDecoder::RCPtr in = decoder.GetEmptyBuffer(std::uint32_t(bytes.size()));
            std::memcpy(in->GetBuffer(), bytes.data(), bytes.size());
            in->SetSize(std::uint32_t(bytes.size()));
            inputs[f].push_back(in);
        }
    long frame = 0;
    local::CAbsDecoder::RCPtr output;
    for (auto _ : state) {
        for (auto const &in : inputs[frame++ % kFrames])
            if (!decoder.Decode(in, output, 0))
                state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
}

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
