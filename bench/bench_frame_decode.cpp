// A six-lens frame set (four 404x304 grey Bayer planes per lens, baseline JPEG from the own encoder
// at quality 80) through the frame decoder to six de-Bayered 808x608 images: the own JPEG codec
// against libavcodec's Motion-JPEG decoder as the plane decoder (one thread, its fast paths on).
// Both do the same work around the plane decoding (the plane table, the de-Bayer).
#include "bench/BenchRatio.h"
#include "container/file/LensFrameHolder.h"
#include "core/Malloc16.h"
#include "imaging/FrameDecoder.h"
#include "imaging/jpeg/jpg_codec.h"
#include "tests/support/CameraRecording.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const int kW = 404, kH = 304, kLenses = 6;

std::vector<unsigned char> EncodePlane(int seed)
{
    return testsupport::OwnJpegPlane(kW, kH, 80, 0, [seed](int x, int y) {
        return 128 + 100 * std::sin(x * 0.03 + seed) * std::cos(y * 0.05 - seed) + ((x * 7 + y * 13) % 9);
    });
}

std::vector<Vrix::LensFrameHolder> &Frames()
{
    static std::vector<Vrix::LensFrameHolder> frames;
    if (!frames.empty())
        return frames;
    for (int lens = 0; lens < kLenses; ++lens) {
        std::vector<std::vector<unsigned char> > planes;
        for (int id = 0; id < 4; ++id)
            planes.push_back(EncodePlane(lens * 4 + id));
        std::vector<unsigned char> payload{4};
        for (int id = 0; id < 4; ++id) {
            payload.push_back(static_cast<unsigned char>(id));
            for (int b = 0; b < 4; ++b)
                payload.push_back(static_cast<unsigned char>(planes[id].size() >> (8 * b)));
        }
        for (auto const &p : planes)
            payload.insert(payload.end(), p.begin(), p.end());
        ManagedBufferPtrType buffer(static_cast<std::uint32_t>(payload.size()));
        std::memcpy(buffer.get(), payload.data(), payload.size());
        frames.emplace_back(0x4A504547u, lens, boost::make_shared<Vrix::VrixPacket>(1, 0, 0, 0, buffer));
    }
    return frames;
}

void DecodeSet(benchmark::State &state, Vrix::JPEG_Decoder_t choice)
{
    Vrix::SetJPEGFrameDecoder(choice);
    Vrix::FrameDecoder decoder;
    for (Vrix::LensFrameHolder const &f : Frames()) {
        BitmapHolder b = decoder(f);
        if (!b.Valid() || b.GetInfoHeader()->biWidth != 2 * kW) {
            state.SkipWithError("a lens frame did not decode");
            return;
        }
    }
    for (auto _ : state)
        for (Vrix::LensFrameHolder const &f : Frames())
            benchmark::DoNotOptimize(decoder(f));
    state.SetItemsProcessed(state.iterations());  // frame sets
    Vrix::SetJPEGFrameDecoder(Vrix::eJPEGDecoderOwn);
}

void BM_FrameSetOwn(benchmark::State &state) { DecodeSet(state, Vrix::eJPEGDecoderOwn); }
void BM_FrameSetFFmpeg(benchmark::State &state) { DecodeSet(state, Vrix::eJPEGDecoderFFMPEG); }

BENCHMARK(BM_FrameSetOwn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameSetFFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("Six-lens frame sets (24 planes of 404x304) through the frame decoder, own codec vs "
                        "libavcodec MJPEG, sets/s",
                        "BM_FrameSetOwn/real_time", "BM_FrameSetFFmpeg/real_time", bench::Figure::ItemsPerSecond);
    benchmark::Shutdown();
    return 0;
}
