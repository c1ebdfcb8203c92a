// A six-lens frame set (four 404x304 grey Bayer planes per lens, baseline JPEG from the own encoder
// at quality 80) through the frame decoder to six de-Bayered 808x608 images: the own JPEG codec
// against libavcodec's Motion-JPEG decoder as the plane decoder (one thread, its fast paths on).
// Both do the same work around the plane decoding (the plane table, the de-Bayer).
// Then twelve 808x608 colour pictures coded at quality 80 as "Qe10" by the own MPEG-4 compressor and
// as "FMP4" by libavcodec's, each decoded in coding order by its decoding functor, the last anchor
// by a flush: frames per second.
#include "bench/BenchRatio.h"
#include "container/file/LensFrameHolder.h"
#include "core/Malloc16.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/FrameDecoder.h"
#include "imaging/VideoCompressors.h"
#include "imaging/mpeg4/DecodeQELTA_MPEG4.h"
#include "imaging/jpeg/jpg_codec.h"
#include "tests/support/CameraRecording.h"

#include <boost/make_shared.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Builds its inputs once, keeps them in function-local statics and replays them in the timed
// loops. Frames() wraps encoded planes into lens packets, and DecodeSet() runs them through one
// FrameDecoder after selecting the plane decoder globally. Streams() codes the same generated
// pictures with two compressors, and each video benchmark replays one of the two packet lists, or
// reports an error if that list is incomplete. main() then compares the collected rates pair by
// pair.
const int kW = 404, kH = 304, kLenses = 6;

// The seed shifts both waves, so the 24 planes differ in content. Values run from 128 - 100 = 28
// to at most 128 + 100 + 8 = 236, so they fit a byte without clamping.
std::vector<unsigned char> EncodePlane(int seed)
{
    return testsupport::OwnJpegPlane(kW, kH, 80, 0, [seed](int x, int y) {
        return 128 + 100 * std::sin(x * 0.03 + seed) * std::cos(y * 0.05 - seed) + ((x * 7 + y * 13) % 9);
    });
}

// The first call encodes the planes and fills the list; later calls find it non-empty and return
// the same frames.
std::vector<Vrix::LensFrameHolder> &Frames()
{
    static std::vector<Vrix::LensFrameHolder> frames;
    if (!frames.empty())
        return frames;
    for (int lens = 0; lens < kLenses; ++lens) {
        std::vector<std::vector<unsigned char> > planes;
        for (int id = 0; id < 4; ++id)
            planes.push_back(EncodePlane(lens * 4 + id));
        // Packet layout: a plane count, a 5-byte table entry for each plane (id, then a 32-bit
        // size), then the plane data. With four planes the data starts at byte 1 + 4 * 5 = 21.
        std::vector<unsigned char> payload{4};
        for (int id = 0; id < 4; ++id) {
            payload.push_back(static_cast<unsigned char>(id));
            // Low byte first: a size of 0x1234 is written as 34 12 00 00.
            for (int b = 0; b < 4; ++b)
                payload.push_back(static_cast<unsigned char>(planes[id].size() >> (8 * b)));
        }
        // The data follows in the order of the table, because the entries hold sizes but no
        // offsets.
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
    // The choice lives outside the decoder object, so each run sets its own on entry and does not
    // depend on which benchmark ran before.
    Vrix::SetJPEGFrameDecoder(choice);
    Vrix::FrameDecoder decoder;
    // This untimed pass checks that the chosen codec works and builds the static frames before the
    // clock starts. The de-Bayered picture is twice as wide as one plane, hence 2 * 404 = 808.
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
    // One iteration decodes all six lenses and counts as one item.
    state.SetItemsProcessed(state.iterations());  // frame sets
    Vrix::SetJPEGFrameDecoder(Vrix::eJPEGDecoderOwn);
}

void BM_FrameSetOwn(benchmark::State &state) { DecodeSet(state, Vrix::eJPEGDecoderOwn); }
void BM_FrameSetFFmpeg(benchmark::State &state) { DecodeSet(state, Vrix::eJPEGDecoderFFMPEG); }

BENCHMARK(BM_FrameSetOwn)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FrameSetFFmpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

const int kVW = 808, kVH = 608, kVFrames = 12;

// Lays out a 40-byte header and tightly packed 24-bit rows; 808 * 3 = 2424 bytes is a multiple of
// 4, so rows need no padding. From picture to picture the waves move by 3 pixels in x and 2 in y
// while the fine pattern stays put, which gives the encoders motion to predict.
std::vector<unsigned char> ColourFrame(int frame)
{
    std::vector<unsigned char> f(40 + size_t(kVW) * kVH * 3);
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = kVW;
    h.biHeight = kVH;
    h.biPlanes = 1;
    h.biBitCount = 24;
    std::memcpy(f.data(), &h, 40);
    for (int y = 0; y < kVH; ++y)
        for (int x = 0; x < kVW; ++x)
            for (int c = 0; c < 3; ++c)
                f[40 + (size_t(y) * kVW + x) * 3 + c] = static_cast<unsigned char>(
                    128 + 90 * std::sin((x + 3 * frame) * 0.02 + c) * std::cos((y - 2 * frame) * 0.03) +
                    ((x * 7 + y * 13 + c) % 9));
    return f;
}

struct VideoStreams {
    std::vector<unsigned char> qeltaHeader;
    std::vector<std::vector<unsigned char> > qelta, fmp4;  // coding order
    std::vector<unsigned char> fmp4Header;
};

// An empty qelta list marks the streams as not yet made. If the own compressor does not
// initialise, both lists stay empty, both video benchmarks skip, and a later call tries again.
VideoStreams &Streams()
{
    static VideoStreams s;
    if (!s.qelta.empty())
        return s;
    std::vector<std::vector<unsigned char> > pictures;
    for (int i = 0; i < kVFrames; ++i)
        pictures.push_back(ColourFrame(i));
    MPEG4Compressor own(8, 9, 80, kVFrames - 1);
    own.initialize(reinterpret_cast<BITMAPINFOHEADER *>(pictures[0].data()));
    if (!own.isInitialized())
        return s;
    s.qeltaHeader.assign(own.GetHeader(), own.GetHeader() + own.GetHeaderLen());
    for (int i = 0; i < kVFrames; ++i) {
        // The compressor names the picture it wants next, which need not be the next one in
        // display order.
        MPEG4CompressorResult r = own(reinterpret_cast<BITMAPINFOHEADER *>(pictures[own.NextFrame()].data()));
        s.qelta.emplace_back(r.first.get(), r.first.get() + r.first.size());
    }
    FFMPEGCompressor peer(80, 10);
    peer.initialize(reinterpret_cast<BITMAPINFOHEADER *>(pictures[0].data()));
    s.fmp4Header.assign(pictures[0].begin(), pictures[0].begin() + 40);
    // The encoder may hold pictures back and return an empty buffer. After the twelve pictures,
    // null inputs drain it; the limit of 33 calls ends the loop even if packets are still lacking.
    for (int i = 0; i <= kVFrames + 20 && s.fmp4.size() < size_t(kVFrames); ++i) {
        FFMPEGCompressorResult r =
            peer(i < kVFrames ? reinterpret_cast<BITMAPINFOHEADER *>(pictures[size_t(i)].data()) : nullptr);
        ManagedBufferPtrType const &b = boost::tuples::get<0>(r);
        if (!b.empty())
            s.fmp4.emplace_back(b.get(), b.get() + b.size());
    }
    return s;
}

void BM_Qe10Frames(benchmark::State &state)
{
    VideoStreams &s = Streams();
    if (s.qelta.size() != size_t(kVFrames)) {
        state.SkipWithError("the own MPEG-4 compressor made no stream");
        return;
    }
    for (auto _ : state) {
        // A fresh decoder for each pass keeps reference pictures of the previous pass out; its
        // construction is part of the measured time.
        DecodeQELTA_MPEG4 d(s.qeltaHeader.data(), unsigned(s.qeltaHeader.size()));
        for (auto &f : s.qelta)
            benchmark::DoNotOptimize(d(f.data(), unsigned(f.size())));
        // The flush: a thirteenth call with just 40 bytes, which adds no item to the count below.
        benchmark::DoNotOptimize(d(s.qelta.back().data(), 40));
    }
    state.SetItemsProcessed(state.iterations() * kVFrames);
}

void BM_FMP4Frames(benchmark::State &state)
{
    VideoStreams &s = Streams();
    if (s.fmp4.size() != size_t(kVFrames)) {
        state.SkipWithError("libavcodec's MPEG-4 encoder made no stream");
        return;
    }
    for (auto _ : state) {
        DecodeFFMPEG_MPEG4 d(s.fmp4Header.data(), 40);
        for (auto &f : s.fmp4)
            benchmark::DoNotOptimize(d(f.data(), unsigned(f.size())));
        // This decoder is flushed with a null pointer and length zero instead.
        benchmark::DoNotOptimize(d(nullptr, 0));
    }
    state.SetItemsProcessed(state.iterations() * kVFrames);
}

BENCHMARK(BM_Qe10Frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FMP4Frames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime() adds "/real_time" to a benchmark's name, so the names looked up here must
    // carry that suffix.
    reporter.PrintRatio("Six-lens frame sets (24 planes of 404x304) through the frame decoder, own codec vs "
                        "libavcodec MJPEG, sets/s",
                        "BM_FrameSetOwn/real_time", "BM_FrameSetFFmpeg/real_time", bench::Figure::ItemsPerSecond);
    reporter.PrintRatio("808x608 colour frames at quality 80, own \"Qe10\" decoder vs libavcodec \"FMP4\" (goal 0.5), "
                        "frames/s",
                        "BM_Qe10Frames/real_time", "BM_FMP4Frames/real_time", bench::Figure::ItemsPerSecond);
    benchmark::Shutdown();
    return 0;
}
