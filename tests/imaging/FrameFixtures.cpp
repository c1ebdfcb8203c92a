/*
 * Produces the inputs for frame decoder tests: synthetic pictures, MPEG-4 and MJPEG streams coded
 * from them by libavcodec, and recordings that hold such streams. Data runs from Picture through
 * an encoder into Coded entries or plain bytes, which a caller groups into plane sets for
 * WriteRecording; ReadFrames then walks the finished recording. Both encoders share fillFrame for
 * the colour conversion, and the recording's header and payload are assembled byte by byte in
 * little-endian order. Psnr measures how far a decoded picture strays from its source.
 */
#include "FrameFixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace frametest {

// The pattern moves two pixels left and one up per frame: the value at (x, y) of frame f reappears
// at (x - 2, y - 1) of frame f + 1. This gives the encoder real motion to predict.
Bytes Picture(int width, int height, int channels, int frame)
{
    Bytes p(size_t(width) * height * channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                // The product of sine and cosine stays within -1 to 1, so v lies between 38 and
                // 218 and the cast to a byte needs no clamping. The channel index shifts both
                // phases, which makes the three colour planes differ.
                double v = 128 + 90 * std::sin((x + 2 * frame) * 0.05 + c) * std::cos((y + frame) * 0.04 - c);
                p[(size_t(y) * width + x) * channels + c] = std::uint8_t(std::lround(v));
            }
    return p;
}

// Peak signal-to-noise ratio in dB over n bytes. If every byte is off by one, the mean squared
// error is 1 and the result is 10 * log10(65025), about 48.1.
double Psnr(std::uint8_t const *a, std::uint8_t const *b, size_t n)
{
    double e = 0;
    for (size_t i = 0; i < n; ++i)
        e += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
    // Equal inputs, and n of 0, leave no error to divide by, so they get a fixed high score
    // instead of infinity.
    if (e == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (e / double(n)));
}

namespace {

// Converts a packed picture into the planes of f, whose format and buffers must already be set.
// Source and target have the same size, so the scaler changes just the pixel format.
void fillFrame(AVFrame *f, Bytes const &picture, int width, int height, int channels)
{
    // Grey pictures go through the scaler as the suite's compressor sends them: limited-range luma.
    SwsContext *s = sws_getContext(width, height, channels == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_GRAY8, width, height,
                                   AVPixelFormat(f->format), SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t *src[4] = {picture.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding, so the picture must hold height * width * channels bytes.
    int stride[4] = {width * channels, 0, 0, 0};
    sws_scale(s, src, stride, 0, height, f->data, f->linesize);
    sws_freeContext(s);
}

// Drains the packets the encoder has ready and appends them in the order it emits them, which is
// decoding order. The loop ends on any nonzero return, be it a request for more input or the end
// of the stream.
void take(AVCodecContext *c, AVPacket *pkt, std::vector<Coded> &out)
{
    while (avcodec_receive_packet(c, pkt) == 0) {
        Coded k;
        k.bytes.assign(pkt->data, pkt->data + pkt->size);
        // The encoder carries the frame's pts through to its packet, and the callers set pts to
        // the picture's index, so this recovers the display position after B frames have been
        // reordered.
        k.display = int(pkt->pts);
        size_t n = 0;
        uint8_t *stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &n);
        int type = stats && n > 4 ? int(stats[4]) : int(AV_PICTURE_TYPE_I);
        k.flags = type == AV_PICTURE_TYPE_I ? 0 : type == AV_PICTURE_TYPE_P ? 2 : 3;
        out.push_back(k);
        av_packet_unref(pkt);
    }
}

}  // namespace

// Codes at a constant quantiser of 2 rather than a bit rate, which keeps the loss small. The
// result is in decoding order, so with B frames the display values do not rise steadily.
std::vector<Coded> EncodeMPEG4(std::vector<Bytes> const &pictures, int width, int height, int channels, int gop,
                               int bFrames)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, 25};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->gop_size = gop;
    c->max_b_frames = bFrames;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(c, codec, nullptr) != 0)
        throw std::runtime_error("no MPEG-4 encoder");
    AVFrame *f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket *pkt = av_packet_alloc();
    std::vector<Coded> out;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The encoder may still hold a reference to the previous picture, for instance while it
        // waits to code B frames. Without this call the next fill could overwrite pixels that are
        // still to be coded.
        av_frame_make_writable(f);
        fillFrame(f, pictures[i], width, height, channels);
        f->pts = int64_t(i);
        f->quality = c->global_quality;
        avcodec_send_frame(c, f);
        take(c, pkt, out);
    }
    // A null frame starts draining. Pictures held back for B frames come out in the take that
    // follows; without it the end of the sequence would be lost.
    avcodec_send_frame(c, nullptr);
    take(c, pkt, out);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

// Each picture stands alone here, so one frame followed by the null frame yields the whole stream
// in a single receive. The result stays empty if no packet comes out.
Bytes EncodeMJPEG(Bytes const &grey, int width, int height)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->time_base = AVRational{1, 25};
    // The J format is full-range YUV, as JPEG uses, unlike the limited-range format chosen for
    // MPEG-4.
    c->pix_fmt = AV_PIX_FMT_YUVJ420P;
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(c, codec, nullptr) != 0)
        throw std::runtime_error("no MJPEG encoder");
    AVFrame *f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    fillFrame(f, grey, width, height, 1);
    f->pts = 0;
    f->quality = c->global_quality;
    AVPacket *pkt = av_packet_alloc();
    Bytes out;
    avcodec_send_frame(c, f);
    avcodec_send_frame(c, nullptr);
    if (avcodec_receive_packet(c, pkt) == 0)
        out.assign(pkt->data, pkt->data + pkt->size);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

Bytes InfoHeader(int width, int height, int bitCount)
{
    Bytes h(40, 0);
    // Writes the low n bytes of v, lowest first: a width of 640 (0x280) becomes 80 02 00 00.
    // Fields that are not put stay zero from the vector's construction.
    auto put = [&h](size_t at, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            h[at + i] = std::uint8_t(v >> (8 * i));
    };
    put(0, 40, 4);
    put(4, std::uint32_t(width), 4);
    put(8, std::uint32_t(height), 4);
    put(12, 1, 2);
    put(14, std::uint32_t(bitCount), 2);
    return h;
}

namespace {

// One packed map entry: key length, key, type code, value length (u32 LE) and value.
void klv(Bytes &out, std::string const &key, std::uint8_t type, Bytes const &value)
{
    // The length takes one byte, so a key may have at most 255 characters.
    out.push_back(std::uint8_t(key.size()));
    out.insert(out.end(), key.begin(), key.end());
    out.push_back(type);
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value.size() >> (8 * i)));
    out.insert(out.end(), value.begin(), value.end());
}
// The low n bytes of v, lowest first, for n up to 8. kJPEG (0x4A504547) with n = 4 gives 47 45 50
// 4A.
Bytes le(std::uint64_t v, int n)
{
    Bytes b;
    for (int i = 0; i < n; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
    return b;
}

}  // namespace

// The layout is a plane count, then a table of plane id and 32-bit length, then the plane data in
// the same order. Two planes of 3 and 5 bytes take 1 + 2 * 5 + 8 = 19 bytes, with the first data
// at offset 11.
Bytes LensPayload(std::vector<std::pair<std::uint8_t, Bytes> > const &planes)
{
    Bytes b{std::uint8_t(planes.size())};
    for (auto const &p : planes) {
        b.push_back(p.first);
        Bytes s = le(p.second.size(), 4);
        b.insert(b.end(), s.begin(), s.end());
    }
    for (auto const &p : planes)
        b.insert(b.end(), p.second.begin(), p.second.end());
    return b;
}

void WriteRecording(std::string const &path, std::uint32_t codec, Bytes const &codecHeader,
                    std::vector<PlaneSet> const &frames)
{
    Bytes header{0x00, 0x01};
    std::string video = "video";
    klv(header, "stream type", 13, Bytes(video.begin(), video.end()));
    klv(header, "codec", 15, le(codec, 4));
    klv(header, "packaging", 4, le(0, 2));
    klv(header, "CCD", 5, le(0, 4));
    // The plane count is taken from the first frame, so the frames of one recording should agree
    // on it. An empty recording declares one plane.
    klv(header, "nColorPlanes", 5, le(frames.empty() ? 1 : frames[0].planes.size(), 4));
    klv(header, "nComponents", 5, le(1, 4));
    if (!codecHeader.empty())
        klv(header, "codec header", 14, codecHeader);
    Vrix::CVRIXFile file(path.c_str(), Vrix::eCreateOrTruncate, nullptr);
    file.AddStream(1, header.data(), std::uint32_t(header.size()));
    std::vector<PlaneSet> sorted = frames;
    // Callers may pass frames in decoding order, while packets are appended by display time. The
    // stable sort keeps the given order among frames with equal times.
    std::stable_sort(sorted.begin(), sorted.end(), [](PlaneSet const &a, PlaneSet const &b) { return a.time < b.time; });
    for (PlaneSet const &f : sorted) {
        Bytes payload = LensPayload(f.planes);
        file.AppendPacket(1, f.time, 0, f.flags, payload.data(), std::uint32_t(payload.size()));
    }
}

std::vector<Vrix::LensFrameHolder> ReadFrames(Vrix::CVRIX const &file)
{
    std::vector<Vrix::LensFrameHolder> frames;
    boost::shared_ptr<Vrix::LensFrameHolder> first = file.GetFirstLensEntry(0);
    if (!first)
        return frames;
    // The holder itself tells when the walk is over: it tests false once there is no next frame.
    for (Vrix::LensFrameHolder f = *first; f; f = f.GetNextFrame())
        frames.push_back(f);
    return frames;
}

TempDir::TempDir()
{
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array
    // and not a string literal.
    char tmpl[] = "/tmp/frametestXXXXXX";
    if (char *d = mkdtemp(tmpl))
        m_path = d;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do. An empty path means no directory was made, and nothing is removed.
    std::error_code ec;
    if (!m_path.empty())
        std::filesystem::remove_all(m_path, ec);
}

}  // namespace frametest
