/*
 * Runs synthetic pictures through the whole coding path: compressor, decoder, the codec's partial
 * rectangles, and at last a recording on disk read back through Vrix::FrameDecoder. Source makes
 * the pictures and is also the reference, so a decoded frame is judged by its signal-to-noise
 * ratio against the same formula. Encode lets the compressor choose which frame comes next and
 * keeps the results by frame number as well as in coding order. The decoding tests depend on that
 * distinction, because a later anchor is coded before the frames that lie between it and the
 * previous one.
 */
#include "imaging/FrameDecoder.h"
#include "imaging/VideoCompressors.h"
#include "imaging/mpeg4/DecodeQELTA_MPEG4.h"
#include "imaging/mpeg4/QeltaCodec.h"

#include "FrameFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

// A row of 96 pixels takes 288 bytes at 24 bits, already a multiple of 4. The tightly packed
// output of Source is therefore a valid bitmap without row padding.
int const kW = 96, kH = 64;

// Places the pixels directly behind a 40-byte header. Nothing is padded or checked against width
// and height, so the caller must pass rows that already end on a 4-byte boundary.
std::vector<unsigned char> Frame(int width, int height, int bits, std::vector<uint8_t> const &pixels,
                                 std::uint32_t compression = 0)
{
    std::vector<unsigned char> f(40 + pixels.size());
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = static_cast<WORD>(bits);
    h.biCompression = compression;
    std::memcpy(f.data(), &h, 40);
    std::copy(pixels.begin(), pixels.end(), f.begin() + 40);
    return f;
}

// The pointer leads into the vector's own storage, so it holds only while the vector lives and is
// not resized.
BITMAPINFOHEADER *Header(std::vector<unsigned char> &f) { return reinterpret_cast<BITMAPINFOHEADER *>(f.data()); }

// Smooth colours, 12 levels brighter a frame: a picture of the frame next to it is below 30 dB.
std::vector<uint8_t> Source(int frame, int channels = 3)
{
    // With three channels the largest value in frame 11 is 20 + 47 + 132 + 47 = 246. Frame 12
    // would reach 258 and wrap in the byte, so tests must stay at twelve frames or change the
    // step. A step of 12 levels alone gives about 26.5 dB, which is why a limit of 30 dB also
    // proves that the right frame came back.
    std::vector<uint8_t> s(size_t(kW) * kH * channels);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c)
                s[(size_t(y) * kW + x) * channels + c] =
                    static_cast<uint8_t>(20 + x / 2 + 12 * frame + y * (c + 1) / 4);
    return s;
}

// Codes n frames in the order the encoder asks for them; the coded frames by frame number, with
// the coding order and the independence flags.
struct Coded {
    // Keyed by frame number, so iterating gives display order; the coding order is kept only in
    // the vector below.
    std::map<std::uint32_t, std::vector<uint8_t> > frames;
    std::vector<std::uint32_t> order;
    std::map<std::uint32_t, bool> independent;
    std::vector<uint8_t> streamHeader;
};

// n must be at least 1, because n - 1 is passed on as an unsigned number and would wrap for 0.
Coded Encode(std::uint32_t n, std::uint32_t quality = 80)
{
    Coded out;
    MPEG4Compressor c(8, 9, quality, n - 1);
    std::vector<unsigned char> first = Frame(kW, kH, 24, Source(0));
    c.initialize(Header(first));
    EXPECT_TRUE(c.isInitialized());
    // The ASSERT macros work only in functions returning void, so the early exit is written out
    // here.
    if (!c.isInitialized())
        return out;
    out.streamHeader.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    for (std::uint32_t k = 0; k < n; ++k) {
        // The compressor decides which picture it wants next. Feeding picture k instead would go
        // wrong from the second call on, where it asks for 10 when there are twelve frames.
        std::uint32_t const f = c.NextFrame();
        std::vector<unsigned char> frame = Frame(kW, kH, 24, Source(int(f)));
        MPEG4CompressorResult r = c(Header(frame));
        EXPECT_FALSE(r.first.empty()) << f;
        out.frames[f].assign(r.first.get(), r.first.get() + r.first.size());
        out.order.push_back(f);
        out.independent[f] = r.second;
    }
    // Once the n frames are coded, this value says that no further frame is wanted.
    EXPECT_EQ(c.NextFrame(), 0xFFFFFFFFu);
    return out;
}

}  // namespace

TEST(Qe10, CompressorTakesUncompressed24And32BitFramesOnly)
{
    struct {
        int bits;
        std::uint32_t compression;
        bool taken;
    } const table[] = {{24, 0, true}, {32, 0, true}, {8, 0, false}, {16, 0, false}, {24, 1, false}};
    for (auto const &t : table) {
        MPEG4Compressor c(8, 9, 80, 4);
        // The pixel data grows with the bit count, so a refusal comes from the header's fields and
        // not from a buffer that is too short.
        std::vector<unsigned char> f = Frame(kW, kH, t.bits, Source(0, t.bits / 8 > 0 ? t.bits / 8 : 1), t.compression);
        c.initialize(Header(f));
        EXPECT_EQ(c.isInitialized(), t.taken) << t.bits << " bits, compression " << t.compression;
        if (!t.taken) {
            EXPECT_EQ(c.GetHeader(), nullptr);
            EXPECT_TRUE(c(Header(f)).first.empty()) << "an uninitialized compressor codes nothing";
        } else {
            EXPECT_GT(c.GetHeaderLen(), 0u);
        }
    }
    // A frame of another size than the one initialized with is refused, not read past its end.
    MPEG4Compressor c(8, 9, 80, 4);
    // The small frame holds just 16 x 16 x 3 = 768 bytes, far less than the 18432 the compressor
    // was initialized for.
    std::vector<unsigned char> f = Frame(kW, kH, 24, Source(0)), small = Frame(16, 16, 24, std::vector<uint8_t>(768));
    c.initialize(Header(f));
    ASSERT_TRUE(c.isInitialized());
    EXPECT_TRUE(c(Header(small)).first.empty());
}

TEST(Qe10, CodedFramesCarryTheStreamHeaderAndTheAnchorsAreFlagged)
{
    // A tall frame codes to more than width squared bytes would hold: the buffer is the frame's size.
    {
        MPEG4Compressor c(8, 9, 100, 0);
        std::vector<uint8_t> noise(size_t(16) * 1216 * 4);
        // Scattered values leave the coder little to compress, which keeps the coded frame large.
        for (size_t i = 0; i < noise.size(); ++i)
            noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
        std::vector<unsigned char> f = Frame(16, 1216, 32, noise);
        c.initialize(Header(f));
        ASSERT_TRUE(c.isInitialized());
        MPEG4CompressorResult r = c(Header(f));
        ASSERT_FALSE(r.first.empty());
        // A buffer of width squared times 4 plus the header would be 1064 bytes, while the picture
        // itself has 77824.
        EXPECT_GT(r.first.size(), 16u * 16u * 4u + 40u);
        EXPECT_TRUE(r.second);
    }
    Coded coded = Encode(12);
    // Frame 10 is coded ahead of 1 to 9 because they are predicted from both neighbouring anchors.
    // Frame 11 is the last one and has no later anchor to lean on, so it becomes an anchor itself.
    std::vector<std::uint32_t> const order{0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11};
    EXPECT_EQ(coded.order, order);
    for (auto const &f : coded.frames) {
        BITMAPINFOHEADER h;
        ASSERT_GE(f.second.size(), 40u);
        std::memcpy(&h, f.second.data(), 40);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, kW);
        EXPECT_EQ(h.biHeight, kH);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(coded.independent[f.first], f.first == 0 || f.first == 10 || f.first == 11) << f.first;
    }
}

TEST(Qe10, DecoderGivesThePicturesBackAndRefusesWhatDoesNotFit)
{
    Coded coded = Encode(12);
    DecodeQELTA_MPEG4 d(coded.streamHeader.data(), unsigned(coded.streamHeader.size()));
    ASSERT_TRUE(d.IsOpen());
    EXPECT_TRUE(d.DecodeHeader(coded.frames[0].data(), unsigned(coded.frames[0].size())));
    EXPECT_FALSE(d.DecodeHeader(coded.frames[1].data(), unsigned(coded.frames[1].size())));

    // Coding order in; each call shows the picture due then, the last one by a header-only flush.
    std::vector<BitmapHolder> shown;
    for (std::uint32_t f : coded.order)
        shown.push_back(d(coded.frames[f].data(), unsigned(coded.frames[f].size())));
    // A length of 40 passes the header without coded data, which makes the decoder release the
    // picture it still holds.
    shown.push_back(d(coded.frames[11].data(), 40));
    ASSERT_EQ(shown.size(), 13u);
    // The picture of frame k comes with the call after the one that completes it.
    std::map<std::uint32_t, BitmapHolder> byFrame;
    // Call 0 feeds frame 0, and call 1 feeds frame 10 and returns picture 0. Calls 2 to 10 feed
    // frames 1 to 9 and return each at once. Call 11 feeds frame 11 and returns picture 10, and
    // the flush in call 12 returns picture 11.
    byFrame[0] = shown[1];
    for (int k = 1; k <= 9; ++k)
        byFrame[std::uint32_t(k)] = shown[size_t(k) + 1];
    byFrame[10] = shown[11];
    byFrame[11] = shown[12];
    for (auto const &p : byFrame) {
        ASSERT_TRUE(p.second.Valid()) << p.first;
        EXPECT_EQ(p.second.GetInfoHeader()->biWidth, kW);
        EXPECT_EQ(p.second.GetInfoHeader()->biBitCount, 24);
        std::vector<uint8_t> const ref = Source(int(p.first));
        EXPECT_GT(frametest::Psnr(p.second.GetPixels(), ref.data(), ref.size()), 30) << "frame " << p.first;
    }

    // A header that disagrees with the stream, or a frame that does not decode: no picture.
    std::vector<uint8_t> wrong = coded.frames[0];
    BITMAPINFOHEADER h;
    std::memcpy(&h, wrong.data(), 40);
    h.biWidth = 4000;
    h.biHeight = 4000;
    std::memcpy(wrong.data(), &h, 40);
    EXPECT_FALSE(d(wrong.data(), unsigned(wrong.size())).Valid());
    // The good header is loaded again before each change, so that only one property is wrong at a
    // time.
    std::memcpy(&h, coded.frames[0].data(), 40);
    h.biBitCount = 8;
    std::memcpy(wrong.data(), &h, 40);
    EXPECT_FALSE(d(wrong.data(), unsigned(wrong.size())).Valid());
    std::memcpy(&h, coded.frames[0].data(), 40);
    h.biSize = 0xFFFFFF00u;
    std::memcpy(wrong.data(), &h, 40);
    EXPECT_FALSE(d(wrong.data(), unsigned(wrong.size())).Valid());
    // The header stays valid here, so only the nine payload bytes can cause the refusal.
    std::vector<uint8_t> garbage(coded.frames[0].begin(), coded.frames[0].begin() + 40);
    for (uint8_t b : {0x00, 0x00, 0x01, 0xB6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
        garbage.push_back(b);
    EXPECT_FALSE(d(garbage.data(), unsigned(garbage.size())).Valid());
    // One byte short of a full header.
    EXPECT_FALSE(d(garbage.data(), 39).Valid());

    // Without a stream header nothing decodes; a header alone still gives a holder of its size.
    DecodeQELTA_MPEG4 none(nullptr, 0);
    EXPECT_FALSE(none.IsOpen());
    EXPECT_FALSE(none(coded.frames[0].data(), unsigned(coded.frames[0].size())).Valid());
    // A new decoder is needed because the one above has already decoded pictures and could hand
    // out one of them.
    DecodeQELTA_MPEG4 fresh(coded.streamHeader.data(), unsigned(coded.streamHeader.size()));
    BitmapHolder alone = fresh(coded.frames[0].data(), 40);
    ASSERT_TRUE(alone.Valid());
    EXPECT_EQ(alone.GetInfoHeader()->biWidth, kW);
    EXPECT_EQ(alone.GetInfoHeader()->biHeight, kH);
}

TEST(Qe10, DecodeRectanglesHoldTheWholePicturesPixels)
{
    // One intra picture: the rectangle's pixels are the whole picture's, whatever its corner; rows
    // of (3 x width + 3) rounded down to 4 bytes (4 x width for 32 bits), nothing after the last.
    Coded coded = Encode(1);
    std::vector<uint8_t> &frame = coded.frames[0];
    // The call order matters: stream header, DecodeBegin, then the optional rectangle, then the
    // data. An ASSERT that fails in here leaves only the lambda, not the test.
    auto picture = [&](std::uint32_t bytesPerPixel, int const *rect, std::vector<uint8_t> &out) {
        QeltaCodec codec;
        codec.SetStreamHeader(coded.streamHeader.data(), std::uint32_t(coded.streamHeader.size()));
        std::uint32_t status = 0;
        ASSERT_TRUE(codec.DecodeBegin(&status, bytesPerPixel, nullptr));
        if (rect)
            codec.SetDecodeRect(rect[0], rect[1], rect[2], rect[3]);
        // The fill value marks bytes the codec did not write, and the 64 spare bytes leave room to
        // look behind the last row.
        out.assign(size_t(kW) * kH * 4 + 64, 0xA5);
        ASSERT_TRUE(codec.DecodeFrame(frame.data() + 40, std::uint32_t(frame.size() - 40), out.data(), 0, 0));
        // The first call only takes the picture in; this one, without data, brings it out.
        ASSERT_TRUE(codec.DecodeFrame(nullptr, 0, out.data(), 0, 0));
        codec.DecodeEnd();
    };
    for (std::uint32_t bpp : {3u, 4u}) {
        std::vector<uint8_t> whole;
        picture(bpp, nullptr, whole);
        size_t const wholeRow = bpp == 3 ? (3 * kW + 3) & ~3 : 4 * kW;
        // Both corners are inclusive: 4 to 61 is 58 pixels wide. At 24 bits that is 174 bytes in a
        // row of (174 + 3) & ~3 = 176. The list also has odd corners, a single row and a single
        // pixel.
        int const rects[][4] = {{4, 2, 61, 41}, {5, 3, 60, 40}, {1, 0, kW - 1, kH - 1}, {0, 0, 20, 0}, {kW - 1, kH - 1, kW - 1, kH - 1}};
        for (auto const &r : rects) {
            SCOPED_TRACE(testing::Message() << bpp << " bytes, " << r[0] << "," << r[1] << " to " << r[2] << "," << r[3]);
            std::vector<uint8_t> part;
            picture(bpp, r, part);
            int const w = r[2] - r[0] + 1, h = r[3] - r[1] + 1;
            size_t const row = bpp == 3 ? (3 * size_t(w) + 3) & ~size_t(3) : 4 * size_t(w);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(part.data() + y * row, whole.data() + (r[1] + y) * wholeRow + r[0] * bpp, w * bpp), 0)
                    << "row " << y;
            // The padding of the last row must stay unwritten too, so the check starts right after
            // its last pixel.
            EXPECT_EQ(part[(h - 1) * row + w * bpp], 0xA5);
            EXPECT_EQ(part[h * row], 0xA5);
        }
        if (bpp == 4) {
            for (int x = 0; x < kW * kH; ++x)
                ASSERT_EQ(whole[size_t(x) * 4 + 3], 0) << x;
        } else {
            std::vector<uint8_t> const ref = Source(0);
            EXPECT_GT(frametest::Psnr(whole.data(), ref.data(), ref.size()), 30);
        }
    }
}

namespace {

// Twelve frames as the copy tool stores them: I0 B1 ... B9 I10 I11, 40 ms apart.
struct Qe10Recording {
    // Members are destroyed in reverse order, so the folder object outlives the open recording.
    frametest::TempDir dir;
    Coded coded = Encode(12);
    boost::shared_ptr<Vrix::CVRIX> file;
    std::vector<Vrix::LensFrameHolder> frames;

    Qe10Recording()
    {
        std::vector<frametest::PlaneSet> sets;
        // The map yields frames by number, so the file holds display order with times 0, 40 and so
        // on up to 440. The decoder has to find the later anchor by itself.
        for (auto const &f : coded.frames)
            sets.push_back({{{std::uint8_t(4), f.second}}, std::uint8_t(coded.independent[f.first] ? 0 : 3), f.first * 40});
        frametest::WriteRecording(dir.file("q.vrix"), 0x51653130u, coded.streamHeader, sets);
        file.reset(new Vrix::CVRIX(dir.file("q.vrix").c_str(), nullptr));
        frames = frametest::ReadFrames(*file);
    }
};

double PsnrTo(BitmapHolder const &b, int frame)
{
    std::vector<uint8_t> const ref = Source(frame);
    // An invalid holder counts as 0 dB and so fails the 30 dB limit instead of reading null
    // pixels.
    return b.Valid() ? frametest::Psnr(b.GetPixels(), ref.data(), ref.size()) : 0.0;
}

}  // namespace

TEST(Qe10, FrameDecoderFeedsTheAnchorsAroundEachFrame)
{
    Qe10Recording r;
    ASSERT_EQ(r.frames.size(), 12u);
    struct {
        char const *what;
        std::vector<int> requests;
        // Expected number of decode calls for the whole request list; 0 means the count is not
        // checked. Frame 5 alone costs 3 calls (0, 10, 5), and asking for 6 afterwards adds one,
        // as both anchors are already in.
        unsigned long calls;
    } const table[] = {
        // The first anchor goes in before it comes out; the last one comes out by a flush.
        {"forwards", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 13},
        {"a B-frame after a seek: both anchors, then the frame", {5}, 3},
        {"the next B-frame between the same anchors", {5, 6}, 4},
        {"the last anchor after a seek: the frame, then a flush", {11}, 2},
        {"the anchor before it by the frame after it", {10}, 2},
        {"backwards", {11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0},
        {"by jumps", {7, 0, 11, 3, 10, 1}, 0},
    };
    for (auto const &t : table) {
        // Each row starts with a new decoder, since the counts depend on nothing having been
        // decoded before.
        Vrix::FrameDecoder d;
        for (int k : t.requests)
            EXPECT_GT(PsnrTo(d(r.frames[size_t(k)]), k), 30) << t.what << ", frame " << k;
        if (t.calls) {
            EXPECT_EQ(d.GetPlaneDecodeCount(), t.calls) << t.what;
        }
    }
}
