// The libavcodec compressors against libavcodec and libswscale coding the same bitmaps directly
// with the same settings (the peer a user would write): frames per second, ours against the peer.
#include "imaging/VideoCompressors.h"

#include "BenchRatio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace {

// A row is 808 * 3 = 2424 bytes, a multiple of four, so the packed rows need no padding to be
// valid bitmap rows. Both sides are even, as halved chroma planes need.
const int kW = 808, kH = 608, kFrames = 8;

// Eight moving pictures: the header, then packed BGR rows.
std::vector<std::vector<unsigned char>> const &Frames()
{
    // Built once on the first call and shared from then on, so both sides of each comparison code
    // identical bytes.
    static std::vector<std::vector<unsigned char>> frames = [] {
        std::vector<std::vector<unsigned char>> f;
        for (int i = 0; i < kFrames; ++i) {
            std::vector<unsigned char> b(40 + size_t(kW) * kH * 3);
            BITMAPINFOHEADER h;
            std::memset(&h, 0, sizeof h);
            h.biSize = 40, h.biWidth = kW, h.biHeight = kH, h.biPlanes = 1, h.biBitCount = 24;
            std::memcpy(b.data(), &h, 40);
            unsigned s = 7u + unsigned(i);
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW * 3; ++x) {
                    s = s * 1103515245u + 12345u;
                    // A step of three bytes per picture moves the pattern by one whole pixel. With
                    // x = 10 and y = 5, picture 0 gives (10 ^ 5) / 2 = 7 and picture 1 gives (13 ^
                    // 5) / 2 = 4, plus noise of 0 to 7; the cast keeps the low eight bits.
                    b[40 + size_t(y) * kW * 3 + x] = static_cast<unsigned char>(((x + 3 * i) ^ y) / 2 + ((s >> 28) & 7));
                }
            f.push_back(b);
        }
        return f;
    }();
    return frames;
}

BITMAPINFOHEADER *Header(std::vector<unsigned char> const &f)
{
    // The pointer aliases the shared picture, with the pixel rows 40 bytes after it. A write
    // through it would change the input of later benchmarks.
    return reinterpret_cast<BITMAPINFOHEADER *>(const_cast<unsigned char *>(f.data()));
}

template <typename Compressor>
void Ours(benchmark::State &state, Compressor compressor)
{
    // Opening the encoder stays outside the timed loop, as in Peer.
    compressor.initialize(Header(Frames()[0]));
    if (!compressor.isInitialized()) {
        state.SkipWithError("encoder did not open");
        return;
    }
    size_t bytes = 0;
    for (auto _ : state)
        for (auto const &f : Frames())
            bytes += boost::get<0>(compressor(Header(f))).size();
    // A null picture asks for output the encoder still holds back, which B-frames make likely; an
    // empty result ends the draining. It runs after the timed loop.
    while (!boost::get<0>(compressor(nullptr)).empty()) {
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// The same encoder settings, driven directly.
void Peer(benchmark::State &state, bool mjpeg, int quality, int gop)
{
    AVCodec const *codec = avcodec_find_encoder(mjpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_MPEG4);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    // The quality goes through the compressor's own mapping, so both sides land on the same
    // quantiser.
    int const q = FFMPEGCompressorBase::QuantiserForQuality(quality);
    c->bit_rate = int64_t(kW) * kH * 3 / 10;
    c->width = kW, c->height = kH;
    // With a time base of 1/7 second, a pts that grows by one per picture means seven pictures a
    // second.
    c->time_base = AVRational{1, 7};
    c->framerate = AVRational{7, 1};
    c->gop_size = mjpeg ? 1 : gop;
    c->max_b_frames = mjpeg ? 0 : gop;
    c->me_range = mjpeg ? 0 : 10;
    c->pix_fmt = mjpeg ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    if (mjpeg)
        c->color_range = AVCOL_RANGE_JPEG;
    // Equal limits pin the quantiser, leaving rate control no range to trade quality for speed.
    c->qmin = c->qmax = q;
    c->flags2 |= AV_CODEC_FLAG2_FAST;
    c->thread_count = 1;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        state.SkipWithError("peer encoder did not open");
        avcodec_free_context(&c);
        return;
    }
    AVFrame *frame = av_frame_alloc();
    // Format and size must be set before av_frame_get_buffer, which derives the plane sizes from
    // them.
    frame->format = c->pix_fmt, frame->width = kW, frame->height = kH;
    av_frame_get_buffer(frame, 0);
    AVPacket *packet = av_packet_alloc();
    // Source and target sizes are equal, so this converts BGR to planar YUV with halved chroma and
    // does no resizing.
    SwsContext *sws = sws_getContext(kW, kH, AV_PIX_FMT_BGR24, kW, kH, c->pix_fmt, SWS_POINT, nullptr, nullptr, nullptr);
    int64_t pts = 0;
    size_t bytes = 0;
    for (auto _ : state)
        for (auto const &f : Frames()) {
            // The encoder may still hold a reference to the previous picture's buffer, for example
            // while it waits to code B-frames; this gives the frame a buffer of its own before it
            // is overwritten.
            av_frame_make_writable(frame);
            unsigned char const *src[1] = {f.data() + 40};
            int const stride[1] = {kW * 3};
            sws_scale(sws, src, stride, 0, kH, frame->data, frame->linesize);
            frame->pts = pts++;
            avcodec_send_frame(c, frame);
            // One picture sent can yield no packet or several, so packets are taken until the
            // encoder wants more input.
            while (avcodec_receive_packet(c, packet) == 0) {
                bytes += size_t(packet->size);
                av_packet_unref(packet);
            }
        }
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, packet) == 0)
        av_packet_unref(packet);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kFrames);
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&c);
}

// The arguments of each pair must stay equal, or the ratio compares different work. Peer ignores
// the GOP argument for Motion JPEG.
void BM_MJPGOurs(benchmark::State &state) { Ours(state, MJPGCompressor(80)); }
void BM_MJPGPeer(benchmark::State &state) { Peer(state, true, 80, 0); }
void BM_MPEG4Ours(benchmark::State &state) { Ours(state, FFMPEGCompressor(68, 10)); }
void BM_MPEG4Peer(benchmark::State &state) { Peer(state, false, 68, 10); }

BENCHMARK(BM_MJPGOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MJPGPeer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MPEG4Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MPEG4Peer)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime adds the "/real_time" suffix to the registered names, so these strings must
    // change together with the functions and their registration.
    reporter.PrintRatio("Motion JPEG compressor vs libavcodec+libswscale direct, 808x608 BGR, frames/s",
                        "BM_MJPGOurs/real_time", "BM_MJPGPeer/real_time", bench::Figure::ItemsPerSecond);
    reporter.PrintRatio("MPEG-4 compressor (GOP 10, 10 B-frames) vs libavcodec+libswscale direct, 808x608 BGR, frames/s",
                        "BM_MPEG4Ours/real_time", "BM_MPEG4Peer/real_time", bench::Figure::ItemsPerSecond);
    benchmark::Shutdown();
    return 0;
}
