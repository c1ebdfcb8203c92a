// MPEG-4 encoding, ours (standard syntax, through the codec's frame interface) against libavcodec's
// mpeg4 encoder: the same frames at quantiser 4, I B x9, one thread, frames per second, with the
// bytes and the mean Y PSNR of each side as counters.
#include "BenchRatio.h"

#include "imaging/mpeg4/QeltaCodec.h"

#include "tests/imaging/mpeg4/LibavStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdio>
#include <map>

namespace {

constexpr int kFrames = 20, kQuantiser = 4;

std::vector<mpeg4test::Picture> const &FramesOf(int width, int height)
{
    static std::map<int, std::vector<mpeg4test::Picture>> clips;
    auto &c = clips[width * 10000 + height];
    if (c.empty())
        for (int n = 0; n < kFrames; ++n)
            c.push_back(mpeg4test::Scene(width, height, n));
    return c;
}

double MeanPsnr(std::vector<mpeg4test::Picture> const &a, std::vector<mpeg4test::Picture> const &b)
{
    double s = 0;
    std::size_t const n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        s += std::min(mpeg4test::PsnrY(a[i], b[i]), 99.0);
    return n ? s / static_cast<double>(n) : 0;
}

void BM_EncodeOurs(benchmark::State &state)
{
    int const w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto const &frames = FramesOf(w, h);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 2 + 65536);
    std::size_t bytes = 0;
    std::vector<std::uint8_t> stream;
    for (auto _ : state) {
        QeltaCodec codec;
        codec.SetStreamSyntax(StreamSyntax::Standard);
        QeltaCodecParameters &p = *codec.GetParameterBlock();
        p.SetVideoObjectCount(1);
        p.frameWidth = static_cast<std::uint32_t>(w);
        p.frameHeight = static_cast<std::uint32_t>(h);
        p.lastFrame = kFrames - 1;
        p.govPeriod[0] = 15;
        p.frameRate[0][0] = 25;
        p.searchBandWidth = SearchBandWidthFor(p.frameWidth, 8);
        p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = kQuantiser;
        std::uint8_t const *header = nullptr;
        std::uint32_t length = 0;
        if (!codec.EncodeBegin(nullptr, &header, &length)) {
            state.SkipWithError(codec.Error().c_str());
            return;
        }
        stream.assign(header, header + length);
        std::uint32_t frame = codec.CurrentFrame();
        while (frame != QeltaCodec::kNoFrame) {
            mpeg4test::Picture const &s = frames[frame];
            if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), w, (w + 1) / 2, out.data(),
                                       static_cast<std::uint32_t>(out.size()), &length, &frame)) {
                state.SkipWithError(codec.Error().c_str());
                return;
            }
            stream.insert(stream.end(), out.begin(), out.begin() + length);
        }
        bytes = stream.size();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["psnrY"] = MeanPsnr(frames, mpeg4test::DecodeWithLibav(stream));
}

void BM_EncodePeer(benchmark::State &state)
{
    int const w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto const &frames = FramesOf(w, h);
    AVCodec const *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    std::vector<std::uint8_t> stream;
    for (auto _ : state) {
        AVCodecContext *c = avcodec_alloc_context3(codec);
        c->width = w;
        c->height = h;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 25};
        c->gop_size = 10;
        c->max_b_frames = 9;
        c->thread_count = 1;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        c->global_quality = FF_QP2LAMBDA * kQuantiser;
        c->qmin = c->qmax = kQuantiser;
        if (avcodec_open2(c, codec, nullptr) != 0) {
            state.SkipWithError("libavcodec's encoder does not open");
            return;
        }
        stream.assign(c->extradata, c->extradata + c->extradata_size);
        auto drain = [&] {
            while (avcodec_receive_packet(c, pkt) == 0) {
                stream.insert(stream.end(), pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        };
        for (int n = 0; n < kFrames; ++n) {
            f->format = AV_PIX_FMT_YUV420P;
            f->width = w;
            f->height = h;
            f->pts = n;
            f->data[0] = const_cast<std::uint8_t *>(frames[static_cast<std::size_t>(n)].y.data());
            f->data[1] = const_cast<std::uint8_t *>(frames[static_cast<std::size_t>(n)].u.data());
            f->data[2] = const_cast<std::uint8_t *>(frames[static_cast<std::size_t>(n)].v.data());
            f->linesize[0] = w;
            f->linesize[1] = f->linesize[2] = (w + 1) / 2;
            f->quality = c->global_quality;
            avcodec_send_frame(c, f);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
        avcodec_free_context(&c);
    }
    av_packet_free(&pkt);
    f->data[0] = f->data[1] = f->data[2] = nullptr;
    av_frame_free(&f);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
    state.counters["bytes"] = static_cast<double>(stream.size());
    state.counters["psnrY"] = MeanPsnr(frames, mpeg4test::DecodeWithLibav(stream));
}

BENCHMARK(BM_EncodeOurs)->Args({808, 608})->Args({1216, 1216})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePeer)->Args({808, 608})->Args({1216, 1216})->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 3);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::Unit const fps{"frames/s", 1};
    reporter.PrintRatio("MPEG-4 encode 808x608 q4 I Bx9 vs libavcodec", "BM_EncodeOurs/808/608",
                        "BM_EncodePeer/808/608", bench::Figure::ItemsPerSecond, fps);
    reporter.PrintRatio("MPEG-4 encode 1216x1216 q4 I Bx9 vs libavcodec", "BM_EncodeOurs/1216/1216",
                        "BM_EncodePeer/1216/1216", bench::Figure::ItemsPerSecond, fps);
    benchmark::Shutdown();
    return 0;
}
