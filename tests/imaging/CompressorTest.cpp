/*
 * Encodes synthetic pictures with the MPEG-4, Motion JPEG and plane JPEG compressors and checks
 * the output with decoders built elsewhere: libjpeg-turbo through the peer helpers, and the ffmpeg
 * command line through a temporary file. Each test builds a header-plus-pixels buffer, calls
 * initialize with it, then calls the compressor once per frame; for MPEG-4 a null frame drains
 * what the encoder still holds. A video result is a tuple of coded bytes, frame number and picture
 * type, and empty bytes mean no picture came out. The ffmpeg tests need that program on the path
 * and a writable /tmp.
 */
#include "imaging/VideoCompressors.h"

#include "imaging/DecodeFunctors.h"

#include "jpeg/PeerJpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// A frame as the compressors take it: the 40-byte header, then packed rows in memory order.
std::vector<unsigned char> Frame(int width, int height, int bits, std::vector<uint8_t> const &pixels)
{
    // The pixel list may be empty: tests that exercise just the set-up pass {} and get a bare
    // 40-byte header. Rows are copied without padding, so a caller whose row length is no multiple
    // of four bytes would have to add the padding itself.
    std::vector<unsigned char> f(40 + pixels.size());
    BITMAPINFOHEADER h;
    // Clearing the struct leaves biCompression at 0, which is BI_RGB, and biSizeImage at 0, so
    // sizes have to come from width, height and bit count.
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    std::memcpy(f.data(), &h, 40);
    std::copy(pixels.begin(), pixels.end(), f.begin() + 40);
    return f;
}

BITMAPINFOHEADER *Header(std::vector<unsigned char> &f)
{
    // The pointer aliases the vector's storage, so the vector must outlive it and must not be
    // resized while it is in use.
    return reinterpret_cast<BITMAPINFOHEADER *>(f.data());
}

std::vector<uint8_t> Bytes(ManagedBufferPtrType const &b)
{
    // Copies the data, so the result stays usable after the managed buffer is gone.
    return std::vector<uint8_t>(b.get(), b.get() + b.size());
}

TEST(Compressors, QuantiserBitRateAndHeaderRules)
{
    // The scale runs backwards: quality 100 gives the finest quantiser 1 and quality 0 the
    // coarsest, 31. The ends are flat, as 99 shares 1 with 100 and 1 shares 31 with 0, and 1000 is
    // held at 1 instead of running below the range.
    struct {
        uint32_t quality;
        int q;
    } const table[] = {{100, 1}, {0, 31}, {50, 16}, {68, 10}, {80, 7}, {99, 1}, {1, 31}, {1000, 1}};
    for (auto const &t : table)
        EXPECT_EQ(FFMPEGCompressorBase::QuantiserForQuality(t.quality), t.q) << t.quality;

    std::vector<unsigned char> big = Frame(1216, 1216, 24, {});
    FFMPEGCompressor mpeg4(50, 10);
    EXPECT_EQ(mpeg4.GetHeaderLen(), 0);
    EXPECT_EQ(mpeg4.GetHeader(), nullptr);
    EXPECT_FALSE(mpeg4.isInitialized());
    mpeg4.initialize(Header(big));
    ASSERT_TRUE(mpeg4.isInitialized());
    // The expected rate is a tenth of the raw picture's byte count, rounded down: 1216 x 1216 x 3
    // = 4435968, and a tenth of that is 443596. The grey case below follows the same rule with one
    // byte a pixel, giving 307.
    EXPECT_EQ(mpeg4.GetBitRate(), 443596);
    EXPECT_EQ(mpeg4.GetQuantiser(), 16);
    EXPECT_EQ(mpeg4.GetHeaderLen(), 40);
    // The header handed out has to match the input header byte for byte, not merely in its size.
    EXPECT_EQ(std::memcmp(mpeg4.GetHeader(), big.data(), 40), 0);
    EXPECT_FALSE(mpeg4.IsGreyOnly());

    std::vector<unsigned char> grey = Frame(64, 48, 8, {});
    MJPGCompressor mjpg(100);
    mjpg.initialize(Header(grey));
    ASSERT_TRUE(mjpg.isInitialized());
    EXPECT_TRUE(mjpg.IsGreyOnly());
    EXPECT_EQ(mjpg.GetQuantiser(), 1);
    EXPECT_EQ(mjpg.GetBitRate(), 64 * 48 / 10);

    // A picture the encoder cannot take leaves the compressor uninitialized; calls give nothing.
    std::vector<unsigned char> none = Frame(0, 48, 24, {});
    FFMPEGCompressor refused;
    refused.initialize(Header(none));
    EXPECT_FALSE(refused.isInitialized());
    EXPECT_EQ(refused.GetHeaderLen(), 0);
    EXPECT_TRUE(boost::get<0>(refused(Header(none))).empty());
    // A size MPEG-4 part 2 cannot code (13-bit width): the encoder refuses to open, and that is seen.
    std::vector<unsigned char> wide = Frame(8200, 16, 24, {});
    FFMPEGCompressor tooWide;
    tooWide.initialize(Header(wide));
    EXPECT_FALSE(tooWide.isInitialized());
    EXPECT_TRUE(boost::get<0>(tooWide(Header(wide))).empty());
}

TEST(Compressors, MotionJPEGFramesDecodeInLibjpegTurbo)
{
    int const w = 96, h = 64;
    for (int bits : {24, 32, 8}) {
        // 24, 32 and 8 bits give 3, 4 and 1 bytes a pixel.
        int const channels = bits / 8;
        // Smooth colours: 4:2:0 chroma of sharp colour edges would measure the format, not the coder.
        std::vector<uint8_t> source(size_t(w) * h * channels);
        // The three channels that are compared peak at 40 + 95 + 63 * 3 / 2 = 229, so none of them
        // wraps past 255 and puts a sharp edge into the picture.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c)
                    source[(size_t(y) * w + x) * channels + c] = static_cast<uint8_t>(40 + x + y * (c + 1) / 2);
        std::vector<unsigned char> frame = Frame(w, h, bits, source);
        MJPGCompressor mjpg(80);
        mjpg.initialize(Header(frame));
        ASSERT_TRUE(mjpg.isInitialized());
        // The second pass shows that frame numbers count up from 0 and that an initialized
        // compressor can be used again.
        for (int i = 0; i < 2; ++i) {
            FFMPEGCompressorResult r = mjpg(Header(frame));
            ASSERT_FALSE(boost::get<0>(r).empty()) << bits;
            EXPECT_EQ(boost::get<1>(r), i);
            EXPECT_EQ(boost::get<2>(r), 1);  // every Motion JPEG frame is independent
            std::vector<uint8_t> out;
            int dw = 0, dh = 0;
            int const outChannels = bits == 8 ? 1 : 3;
            ASSERT_TRUE(peer::Decode(Bytes(boost::get<0>(r)), outChannels, out, dw, dh));
            ASSERT_EQ(dw, w);
            ASSERT_EQ(dh, h);
            // Source pixels are stored blue, green, red, while the decoded picture is red, green,
            // blue. Walking c from 2 down to 0 swaps the order and also drops the fourth byte of
            // 32-bit pixels.
            std::vector<uint8_t> expected;
            if (bits == 8)
                expected = source;
            else
                for (size_t p = 0; p < size_t(w) * h; ++p)
                    for (int c = 2; c >= 0; --c)
                        expected.push_back(source[p * channels + c]);
            EXPECT_GT(peer::Psnr(out.data(), expected.data(), out.size()), 30.0) << bits;
        }
        // A null frame asks for held-back pictures; Motion JPEG has returned each one at once, so
        // nothing is left.
        EXPECT_TRUE(boost::get<0>(mjpg(nullptr)).empty());
    }
}

TEST(Compressors, MPEG4BFramesComeBackInInputOrderAfterTheFlush)
{
    // With ten B-frames allowed the encoder has several frames ready at once: none may be lost.
    for (int gop : {3, 10}) {
        SCOPED_TRACE(gop);
        int const w = 64, h = 48, count = 12;
        FFMPEGCompressor mpeg4(80, gop);
        std::vector<std::vector<unsigned char>> frames;
        for (int i = 0; i < count; ++i) {
            // A pattern that moves by two pixels a frame.
            std::vector<uint8_t> p(size_t(w) * h * 3);
            // The value depends on (x + 2i) * 4 modulo 256, which repeats every 64 columns,
            // exactly the picture width. Each frame is therefore the previous one rotated two
            // columns to the left, which suits motion prediction.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 3; ++c)
                        p[(size_t(y) * w + x) * 3 + c] = static_cast<uint8_t>(((x + 2 * i) * 4 + y * 3 + c * 60) & 0xFF);
            frames.push_back(Frame(w, h, 24, p));
        }
        mpeg4.initialize(Header(frames[0]));
        ASSERT_TRUE(mpeg4.isInitialized());

        std::vector<FFMPEGCompressorResult> coded;
        int emptyAtStart = 0;
        for (auto &f : frames) {
            FFMPEGCompressorResult r = mpeg4(Header(f));
            // Adds 1 for an empty result as long as no picture has come out, so gaps later in the
            // sequence do not count as start-up delay.
            if (boost::get<0>(r).empty())
                emptyAtStart += coded.empty();
            else
                coded.push_back(r);
        }
        EXPECT_GT(emptyAtStart, 0);  // held back while the B-frames wait for their anchor
        // Each null call returns at most one picture, so draining goes on until an empty result.
        // The limit of 100 keeps a compressor that never runs dry from hanging the test.
        for (int guard = 0; guard < 100; ++guard) {
            FFMPEGCompressorResult r = mpeg4(nullptr);
            if (boost::get<0>(r).empty())
                break;
            coded.push_back(r);
        }
        // Must hold before types[0] and sorted[i] are read below.
        ASSERT_EQ(coded.size(), size_t(count));
        EXPECT_TRUE(boost::get<0>(mpeg4(nullptr)).empty());

        std::vector<int> order, types;
        for (auto const &r : coded) {
            order.push_back(boost::get<1>(r));
            types.push_back(boost::get<2>(r));
        }
        // A B-frame needs the later anchor first, so numbers can come out as 0, 3, 1, 2.
        EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));  // coding order
        EXPECT_EQ(types[0], 1);
        // Types follow libavutil's numbering: 1 is an intra picture, 2 a predicted one and 3 a
        // B-frame.
        EXPECT_NE(std::find(types.begin(), types.end(), 3), types.end());
        // Sorted, the numbers must be exactly 0 to 11, which rules out a lost picture as well as a
        // repeated one.
        std::vector<int> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(sorted[i], i);

        // The frames in coding order are an MPEG-4 part 2 elementary stream that ffmpeg decodes.
        char path[] = "/tmp/qelta_m4v_XXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        FILE *out = fdopen(fd, "wb");
        for (auto const &r : coded)
            std::fwrite(boost::get<0>(r).get(), 1, boost::get<0>(r).size(), out);
        // Closing flushes the buffered bytes; ffmpeg must find the whole stream when it opens the
        // file.
        std::fclose(out);
        // Grey output is one byte a pixel, so wc counts 12 x 64 x 48 = 36864 bytes if every
        // picture decodes.
        std::string const command = std::string("ffmpeg -v error -f m4v -i ") + path + " -f rawvideo -pix_fmt gray - | wc -c";
        FILE *pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        long long bytes = -1;
        ASSERT_EQ(std::fscanf(pipe, "%lld", &bytes), 1);
        pclose(pipe);
        std::remove(path);
        EXPECT_EQ(bytes, static_cast<long long>(count) * w * h);
    }
}

// What ffmpeg makes of an MPEG-4 part 2 elementary stream, as raw pictures of the given format.
std::vector<uint8_t> FfmpegRaw(std::vector<uint8_t> const &stream, char const *format)
{
    char path[] = "/tmp/qelta_m4v_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    FILE *out = fdopen(fd, "wb");
    std::fwrite(stream.data(), 1, stream.size(), out);
    std::fclose(out);
    std::string const command =
        std::string("ffmpeg -v error -f m4v -i ") + path + " -f rawvideo -pix_fmt " + format + " -";
    std::vector<uint8_t> bytes;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        unsigned char block[4096];
        // fread returns 0 at the end of the pipe; short blocks before that are appended at their
        // real length n.
        for (size_t n; (n = std::fread(block, 1, sizeof block, pipe)) > 0;)
            bytes.insert(bytes.end(), block, block + n);
        pclose(pipe);
    }
    // Runs after pclose, which waits for the command, so the input is not removed while ffmpeg
    // still reads it.
    std::remove(path);
    return bytes;
}

TEST(Compressors, GreyMPEG4KeepsItsRangeThroughTheDecodingGlue)
{
    // Flat 16-pixel bands, one level each: at quantiser 1 an intra picture codes them exactly.
    // The stream carries limited-range luma (what every grey copy holds, and what ffmpeg reads
    // without a range in the stream); the glue gives the source's full range back.
    struct Level {
        // Each luma is 16 + source * 219 / 255, rounded: 64 gives 16 + 54.96, so 71, and 255 gives
        // 235.
        uint8_t source, luma;
    } const levels[] = {{0, 16}, {16, 30}, {64, 71}, {128, 126}, {200, 188}, {235, 218}, {255, 235}, {100, 102}};
    int const w = 128, h = 32;
    std::vector<uint8_t> source(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source[size_t(y) * w + x] = levels[x / 16].source;
    std::vector<unsigned char> frame = Frame(w, h, 8, source);
    FFMPEGCompressor mpeg4(100, 1);
    mpeg4.initialize(Header(frame));
    ASSERT_TRUE(mpeg4.isInitialized());
    ASSERT_TRUE(mpeg4.IsGreyOnly());
    std::vector<uint8_t> stream = Bytes(boost::get<0>(mpeg4(Header(frame))));
    // The encoder may keep its first picture until it is flushed, so an empty first result is no
    // failure yet.
    if (stream.empty())
        stream = Bytes(boost::get<0>(mpeg4(nullptr)));
    ASSERT_FALSE(stream.empty());

    std::vector<uint8_t> yuv = FfmpegRaw(stream, "yuv420p");
    ASSERT_EQ(yuv.size(), size_t(w) * h * 3 / 2);
    // Samples the centre of each band in the middle row, for example index 16 * 128 + 24 for band
    // 1, away from the band edges.
    for (int band = 0; band < 8; ++band)
        EXPECT_NEAR(yuv[size_t(h / 2) * w + band * 16 + 8], levels[band].luma, 1) << "band " << band;

    BITMAPINFOHEADER info = *Header(frame);
    DecodeFFMPEG_MPEG4 decoder(reinterpret_cast<unsigned char *>(&info), 40);
    // The 16 extra bytes of 0xA5 are a guard: a decoder writing beyond the picture would change
    // them.
    std::vector<uint8_t> ours(source.size() + 16, 0xA5);
    ASSERT_TRUE(decoder.DecodeInPlace(stream.data(), unsigned(stream.size()), ours.data()));
    decoder.DecodeInPlace(nullptr, 0, ours.data());  // the picture, if the decoder held it back
    for (int band = 0; band < 8; ++band)
        for (int x = band * 16; x < band * 16 + 16; ++x)
            ASSERT_NEAR(ours[size_t(h / 2) * w + x], levels[band].source, 1) << "band " << band << " x " << x;
    EXPECT_EQ(std::vector<uint8_t>(ours.end() - 16, ours.end()), std::vector<uint8_t>(16, 0xA5));
    // ffmpeg's own grey picture of the stream is ours byte for byte.
    ours.resize(source.size());
    EXPECT_EQ(FfmpegRaw(stream, "gray"), ours);
}

BitmapHolder Plane(int width, int height, std::vector<uint8_t> const &samples)
{
    BitmapHolder b(width, height, 8, 0, 1);
    // Bitmap rows are padded to a multiple of four bytes while the samples are packed, so rows are
    // copied one at a time; a width of 50 would take 52 bytes a row.
    unsigned int const rowBytes = (unsigned(width) + 3u) & ~3u;
    for (int y = 0; y < height; ++y)
        std::memcpy(b.GetPixels() + size_t(y) * rowBytes, samples.data() + size_t(y) * width, size_t(width));
    return b;
}

TEST(Compressors, FourJPEGPlanesDecodeInLibjpegTurbo)
{
    int const w = 120, h = 80;  // halves 60 x 40, coded as 64 x 48
    std::vector<unsigned char> header = Frame(w, h, 8, {});
    JPEGCompressor jpeg(90);
    EXPECT_FALSE(jpeg.isInitialized());
    jpeg.initialize(Header(header));
    ASSERT_TRUE(jpeg.isInitialized());
    BitmapHolder planes[4];
    std::vector<std::vector<uint8_t>> sources;
    for (int k = 0; k < 4; ++k) {
        sources.push_back(peer::Picture(w, h, 1, 10 + k));
        planes[k] = Plane(w, h, sources.back());
    }
    JPEGCompressor::result_type r = jpeg(planes);
    // The first list names the planes, and the second holds their coded buffers in the same order,
    // which lets k below pick the matching source.
    ASSERT_EQ(r.first, (std::list<int>{0, 1, 2, 3}));
    ASSERT_EQ(r.second.size(), 4u);
    int k = 0;
    for (ManagedBufferPtrType const &coded : r.second) {
        std::vector<uint8_t> out;
        int dw = 0, dh = 0;
        ASSERT_TRUE(peer::Decode(Bytes(coded), 1, out, dw, dh)) << k;
        // Coded sides are rounded up to multiples of 16: 60 becomes 64, and 40 becomes 48 although
        // it is already a multiple of 8.
        ASSERT_EQ(dw, 64);
        ASSERT_EQ(dh, 48);
        std::vector<uint8_t> got, expected;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                // Compares just the real 60 x 40 area and skips the padding. The compressor keeps
                // every second sample of every second row, so output (5, 3) matches source (10,
                // 6), index 6 * 120 + 10 = 730.
                got.push_back(out[size_t(y) * dw + x]);
                expected.push_back(sources[k][size_t(2 * y) * w + 2 * x]);
            }
        EXPECT_GT(peer::Psnr(got.data(), expected.data(), got.size()), 30.0) << k;
        ++k;
    }
}

TEST(Compressors, JPEGPlaneLargerThanHalfAMebibyteIsKeptWhole)
{
    int const w = 2400, h = 2400;  // halves 1200 x 1200 of noise at quality 100
    std::vector<unsigned char> header = Frame(w, h, 8, {});
    JPEGCompressor jpeg(100);
    jpeg.initialize(Header(header));
    ASSERT_TRUE(jpeg.isInitialized());
    std::vector<uint8_t> noise(size_t(w) * h);
    // A fixed seed makes the noise the same on each run. The shift takes bits 23 to 30 of the
    // state, because the low bits of such a generator repeat after short periods.
    unsigned s = 1;
    for (auto &v : noise)
        v = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 23);
    BitmapHolder planes[4] = {Plane(w, h, noise), Plane(w, h, noise), Plane(w, h, noise), Plane(w, h, noise)};
    JPEGCompressor::result_type r = jpeg(planes);
    ASSERT_EQ(r.second.size(), 4u);
    ManagedBufferPtrType const &first = r.second.front();
    // 0x80000 is 524288 bytes. The plane has 1200 x 1200 = 1440000 samples, and noise at quality
    // 100 hardly shrinks, so the coded data passes that size.
    EXPECT_GT(first.size(), 0x80000u);
    ASSERT_GE(first.size(), 2u);
    // FF D9 is the JPEG end-of-image marker; a buffer cut at some fixed size would lose it.
    EXPECT_EQ(first.get()[first.size() - 2], 0xFF);
    EXPECT_EQ(first.get()[first.size() - 1], 0xD9);
    std::vector<uint8_t> out;
    int dw = 0, dh = 0;
    EXPECT_TRUE(peer::Decode(Bytes(first), 1, out, dw, dh));
    // 1200 is 75 x 16, so this size needs no padding.
    EXPECT_EQ(dw, 1200);
}

}  // namespace
