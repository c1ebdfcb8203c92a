#include "LibavStreams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>

namespace mpeg4test {

Picture Scene(int width, int height, int n, bool fields)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.y.resize(static_cast<std::size_t>(width) * height);
    int const cw = (width + 1) / 2, ch = (height + 1) / 2;
    p.u.resize(static_cast<std::size_t>(cw) * ch);
    p.v.resize(p.u.size());
    // A still gradient (whose macroblocks the encoder skips) with a textured square moving two
    // samples right and one down per picture, and a band that brightens.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int v = (x * 3 + y * 2) & 0xFF;
            if (y >= height - 24)
                v = (v / 2 + 4 * n) & 0xFF;
            bool const bottom = fields && (y & 1) != 0;
            int const sx = x - 20 - (bottom ? 5 : 2) * n, sy = y - 16 - (bottom ? 2 : 1) * n;
            if (sx >= 0 && sx < 48 && sy >= 0 && sy < 40)
                v = ((sx / 4 + sy / 4) & 1) ? 220 : 30 + ((sx * sy) & 31);
            p.y[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(v);
        }
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            p.u[static_cast<std::size_t>(y) * cw + x] = static_cast<std::uint8_t>(128 + ((x - y + n) % 40));
            p.v[static_cast<std::size_t>(y) * cw + x] = static_cast<std::uint8_t>(100 + ((x + 2 * y) % 60));
        }
    return p;
}

EncodedStream EncodeScene(EncodeOptions const &o)
{
    EncodedStream out;
    AVCodec const *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return out;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = o.width;
    c->height = o.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->framerate = AVRational{25, 1};
    c->gop_size = o.gop;
    c->max_b_frames = o.bFrames;
    c->thread_count = 1;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * o.quantiser;
    // Options of the encoder itself (ps, mpeg_quant, data_partitioning) are found through its
    // private context; a name that is not found fails the stream.
    bool set = true;
    if (!o.flags.empty())
        set = set && av_opt_set(c, "flags", o.flags.c_str(), AV_OPT_SEARCH_CHILDREN) == 0;
    if (o.mpegQuant)
        set = set && av_opt_set_int(c, "mpeg_quant", o.mpegQuant, AV_OPT_SEARCH_CHILDREN) == 0;
    if (o.packetSize)
        set = set && av_opt_set_int(c, "ps", o.packetSize, AV_OPT_SEARCH_CHILDREN) == 0;
    if (o.dataPartitioning)
        set = set && av_opt_set_int(c, "data_partitioning", 1, AV_OPT_SEARCH_CHILDREN) == 0;
    if (!set) {
        avcodec_free_context(&c);
        return out;
    }
    if (avcodec_open2(c, codec, nullptr) != 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame *f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = c->width;
    f->height = c->height;
    av_frame_get_buffer(f, 0);
    AVPacket *pkt = av_packet_alloc();
    auto drain = [&]() {
        while (avcodec_receive_packet(c, pkt) == 0) {
            out.bytes.insert(out.bytes.end(), pkt->data, pkt->data + pkt->size);
            int pictType = 0;
            size_t n = 0;
            uint8_t *stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &n);
            if (stats && n >= 5)
                pictType = stats[4];
            out.types.push_back(pictType == AV_PICTURE_TYPE_I ? 'I' : pictType == AV_PICTURE_TYPE_B ? 'B' : 'P');
            av_packet_unref(pkt);
        }
    };
    for (int i = 0; i < o.frames; ++i) {
        av_frame_make_writable(f);
        Picture const p = Scene(o.width, o.height, i, o.fieldScene);
        int const cw = (o.width + 1) / 2;
        for (int y = 0; y < o.height; ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], &p.y[static_cast<std::size_t>(y) * o.width], o.width);
        for (int y = 0; y < (o.height + 1) / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], &p.u[static_cast<std::size_t>(y) * cw], cw);
            std::memcpy(f->data[2] + y * f->linesize[2], &p.v[static_cast<std::size_t>(y) * cw], cw);
        }
        f->pts = i;
        f->quality = c->global_quality;
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    out.ok = true;
    return out;
}

std::vector<Picture> DecodeWithLibav(std::vector<std::uint8_t> const &stream, std::string *error)
{
    std::vector<Picture> pictures;
    AVCodec const *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->thread_count = 1;
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_MPEG4);
    if (!parser || avcodec_open2(c, codec, nullptr) != 0) {
        if (error)
            *error = "libavcodec's mpeg4 decoder is missing";
        if (parser)
            av_parser_close(parser);
        avcodec_free_context(&c);
        return pictures;
    }
    AVFrame *f = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    auto receive = [&]() {
        while (avcodec_receive_frame(c, f) == 0) {
            Picture p;
            p.width = f->width;
            p.height = f->height;
            int const cw = (f->width + 1) / 2, ch = (f->height + 1) / 2;
            for (int y = 0; y < f->height; ++y)
                p.y.insert(p.y.end(), f->data[0] + y * f->linesize[0], f->data[0] + y * f->linesize[0] + f->width);
            for (int y = 0; y < ch; ++y) {
                p.u.insert(p.u.end(), f->data[1] + y * f->linesize[1], f->data[1] + y * f->linesize[1] + cw);
                p.v.insert(p.v.end(), f->data[2] + y * f->linesize[2], f->data[2] + y * f->linesize[2] + cw);
            }
            pictures.push_back(std::move(p));
        }
    };
    std::vector<std::uint8_t> padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::uint8_t const *data = padded.data();
    int left = static_cast<int>(stream.size());
    while (left > 0) {
        int const used = av_parser_parse2(parser, c, &pkt->data, &pkt->size, data, left, AV_NOPTS_VALUE,
                                          AV_NOPTS_VALUE, 0);
        data += used;
        left -= used;
        if (pkt->size) {
            avcodec_send_packet(c, pkt);
            receive();
        }
    }
    av_parser_parse2(parser, c, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (pkt->size) {
        avcodec_send_packet(c, pkt);
        receive();
    }
    avcodec_send_packet(c, nullptr);
    receive();
    av_packet_free(&pkt);
    av_frame_free(&f);
    av_parser_close(parser);
    avcodec_free_context(&c);
    return pictures;
}

double PsnrY(Picture const &a, Picture const &b)
{
    if (a.y.size() != b.y.size() || a.y.empty())
        return 0;
    double sse = 0;
    for (std::size_t i = 0; i < a.y.size(); ++i) {
        double const d = static_cast<double>(a.y[i]) - b.y[i];
        sse += d * d;
    }
    if (sse == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.y.size()) / sse);
}

} // namespace mpeg4test
