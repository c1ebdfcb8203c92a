// Sprite layers of the "Qe10" syntax: trajectory bits against hand-computed codes, static and
// low-latency sprites coded by our encoder and decoded by our decoder (equal to the encoder's
// reconstruction and to hand-checked warps of the sprite), and damaged S-VOPs.
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct SpriteImage
{
    int w = 0, h = 0;
    std::vector<std::uint8_t> y, u, v;
};

// Smooth enough to code well, varied enough that a wrong sample position shows.
SpriteImage MakeSpriteImage(int w, int h)
{
    SpriteImage s;
    s.w = w, s.h = h;
    s.y.resize(static_cast<std::size_t>(w) * h);
    int const cw = (w + 1) / 2, ch = (h + 1) / 2;
    s.u.resize(static_cast<std::size_t>(cw) * ch);
    s.v.resize(s.u.size());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            s.y[static_cast<std::size_t>(j) * w + i] =
                static_cast<std::uint8_t>(128 + 60 * std::sin(i / 5.0) * std::cos(j / 7.0) + (i + 2 * j) % 32);
    for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i) {
            s.u[static_cast<std::size_t>(j) * cw + i] = static_cast<std::uint8_t>(100 + (3 * i + j) % 50);
            s.v[static_cast<std::size_t>(j) * cw + i] = static_cast<std::uint8_t>(160 - (i + 2 * j) % 40);
        }
    return s;
}

struct LayerOptions
{
    int width = 48, height = 32;
    int points = 1, accuracy = 0, lowLatency = 0;
    CVideoRect sprite{-32, -16, 64, 48};  // 96 x 64
    double bitRate = 0;
};

struct CodedLayer
{
    std::vector<std::uint8_t> header;  // the stream header, with a static sprite's VOP after it
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<CDecodedPicture> recon;
    CDecodedPicture sprite;  // as the decoder holds it at the end
    std::vector<int> states;
};

// Corners of the frame moved by (dx, dy) for every frame: the first N of them are used.
std::vector<double> Shifted(LayerOptions const &o, double dx, double dy)
{
    double const c[4][2] = {{0, 0}, {double(o.width), 0}, {0, double(o.height)}, {double(o.width), double(o.height)}};
    std::vector<double> p;
    for (auto const &k : c) {
        p.push_back(k[0] + dx);
        p.push_back(k[1] + dy);
    }
    return p;
}

CVideoObjectEncoder::LayerSetup LayerSetupOf(LayerOptions const &o)
{
    CVideoObjectEncoder::LayerSetup s;
    s.width = o.width, s.height = o.height;
    s.warpingPoints = o.points;
    s.warpingAccuracy = o.accuracy;
    s.lowLatency = o.lowLatency;
    s.spriteRect = o.sprite;
    s.bitRate = o.bitRate;
    return s;
}

void Configure(CVideoObjectEncoder &e)
{
    e.m_VOL.word[4] = 30;
    e.m_VOL.SetFrameRate(30);
    e.m_VOP.word[0] = 3;
    e.m_VOP.word[1] = 4;
}

CodedLayer CodeLayer(LayerOptions const &o, SpriteImage const &sprite, std::vector<std::vector<double>> const &points)
{
    CodedLayer c;
    CVideoObjectEncoder e(nullptr, StreamSyntax::Qe10, 1);
    Configure(e);
    std::string why;
    EXPECT_TRUE(e.BeginLayer(LayerSetupOf(o), &why)) << why;
    c.header = e.StreamHeader();
    EXPECT_TRUE(e.InitVOPGeometry(sprite.y.data(), sprite.u.data(), sprite.v.data(), sprite.w, (sprite.w + 1) / 2,
                                  1u << 24, &why))
        << why;
    c.header.insert(c.header.end(), e.Output(), e.Output() + e.OutputLength());
    for (std::size_t f = 0; f < points.size(); ++f) {
        std::vector<std::vector<double>> future;
        if (f + 1 < points.size())
            future.push_back(points[f + 1]);
        EXPECT_TRUE(e.EncodeVOP(static_cast<std::int32_t>(f), points[f], 1u << 24, &why, future)) << why;
        c.frames.emplace_back(e.Output(), e.Output() + e.OutputLength());
        c.recon.push_back(e.Reconstruction());
        c.states.push_back(e.SpriteTransmitState());
    }
    if (e.ReconstructedSprite())
        c.sprite = *e.ReconstructedSprite();
    return c;
}

// Every picture the session shows, in order.
std::vector<CDecodedPicture> DecodeLayer(std::vector<std::uint8_t> const &header,
                                         std::vector<std::vector<std::uint8_t>> const &frames,
                                         std::vector<bool> *decoded = nullptr)
{
    CVideoDecodeSession s(StreamSyntax::Qe10);
    std::vector<CDecodedPicture> shown;
    EXPECT_TRUE(s.Open(header.data(), header.size())) << s.Error();
    for (auto const &f : frames) {
        std::vector<CDecodedPicture const *> out;
        bool const ok = s.DecodeFrame(f.data(), f.size(), out);
        if (decoded)
            decoded->push_back(ok);
        for (auto const *p : out)
            shown.push_back(*p);
    }
    std::vector<CDecodedPicture const *> out;
    s.Flush(out);
    for (auto const *p : out)
        shown.push_back(*p);
    return shown;
}

bool SamePicture(CDecodedPicture const &a, CDecodedPicture const &b)
{
    return a.y == b.y && a.u == b.u && a.v == b.v;
}

// The frame shows the decoded sprite moved by whole samples: frame (x, y) is sprite (x + dx, y + dy)
// in picture coordinates, chroma by half of that.
void ExpectShiftedSprite(CDecodedPicture const &frame, CDecodedPicture const &sprite, CVideoRect const &rect, int dx,
                         int dy)
{
    int bad = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            int const sx = x + dx - rect.left, sy = y + dy - rect.top;
            ASSERT_TRUE(sx >= 0 && sy >= 0 && sx < sprite.width && sy < sprite.height);
            bad += frame.y[static_cast<std::size_t>(y) * frame.lumaStride + x] !=
                   sprite.y[static_cast<std::size_t>(sy) * sprite.lumaStride + sx];
        }
    for (int y = 0; y < frame.height / 2; ++y)
        for (int x = 0; x < frame.width / 2; ++x) {
            int const sx = x + (dx - rect.left) / 2, sy = y + (dy - rect.top) / 2;
            std::size_t const at = static_cast<std::size_t>(sy) * sprite.chromaStride + sx;
            std::size_t const here = static_cast<std::size_t>(y) * frame.chromaStride + x;
            bad += frame.u[here] != sprite.u[at];
            bad += frame.v[here] != sprite.v[at];
        }
    EXPECT_EQ(bad, 0);
}

// ------------------------------------------------------------------------------ trajectory bits

TEST(SpriteTrajectory, HalfSampleRoundingAndCodesAsComputedByHand)
{
    EXPECT_EQ(CVideoObjectEncoder::RoundToHalfSample(10.3), 10.5);
    EXPECT_EQ(CVideoObjectEncoder::RoundToHalfSample(10.2), 10.0);
    EXPECT_EQ(CVideoObjectEncoder::RoundToHalfSample(-10.3), -10.5);
    EXPECT_EQ(CVideoObjectEncoder::RoundToHalfSample(9.5), 9.5);
    CVideoRect const rect(10, 20, 58, 52);
    struct Case
    {
        char const *name;
        int points;
        std::vector<double> warped;
        char const *bits;  // before the stuffing
    } const cases[] = {
        // 10.3 rounds to 10.5: U = 1 is the length code of 1 ("010") and the bit 1; dv = 0 is "00".
        {"10.3",
         1,
         {10.3, 20},
         "010"
         "1"
         "00"},
        // 9.5 gives U = -1: length code of 1 and the one's complement of 1 in one bit, 0.
        {"9.5",
         1,
         {9.5, 20},
         "010"
         "0"
         "00"},
        // U = 6 (3 samples), V = -5: lengths 3 ("100") each, 110 and the complement of 101, 010.
        {"3,-2.5",
         1,
         {13, 17.5},
         "100"
         "110"
         "100"
         "010"},
        // Four points with the same displacement: du0, dv0, then length codes of 0 only.
        {"equal",
         4,
         {13, 17.5, 61, 17.5, 13, 49.5, 61, 49.5},
         "100"
         "110"
         "100"
         "010"
         "00"
         "00"
         "00"
         "00"
         "00"
         "00"},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> buffer(64, 0);
        CVideoBitWriter w(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        CVideoObjectEncoder e(&w, StreamSyntax::Qe10, 1);
        e.m_WarpingPoints = c.points;
        e.SetWarpingPoints(c.warped, rect);
        std::uint32_t const n = e.CodeSpriteTrajectory();
        std::string const expected = c.bits;
        ASSERT_EQ(n, expected.size());
        if (w.FreeBits() < 8)
            buffer[w.ByteCount()] = w.PartialByte();
        std::string got;
        for (std::uint32_t i = 0; i < n; ++i)
            got += (buffer[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        EXPECT_EQ(got, expected);
    }
}

// A decoder of a 48x32 layer that reads a trajectory from hand-made bits.
class TrajectoryReader : public CVideoObjectDecoder
{
public:
    explicit TrajectoryReader(int points) : CVideoObjectDecoder(&m_Bits, StreamSyntax::Qe10)
    {
        m_Width = 48, m_Height = 32;
        EXPECT_TRUE(PrepareLayer());
        m_WarpingPoints = points;
    }
    bool Read(std::string const &bits)
    {
        m_Data.assign(bits.size() / 8 + 8, 0);
        for (std::size_t i = 0; i < bits.size(); ++i)
            if (bits[i] == '1')
                m_Data[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        m_Bits.Attach(m_Data.data(), static_cast<std::uint32_t>(bits.size() > 0 ? (bits.size() + 7) / 8 : 0));
        m_Truncated = false;
        return DecodeSpriteTrajectory();
    }

private:
    CVideoBitReader m_Bits;
    std::vector<std::uint8_t> m_Data;
};

TEST(SpriteTrajectory, DecoderReadsHandMadeBits)
{
    struct Case
    {
        char const *bits;
        int points;
        std::vector<double> warped;
    } const cases[] = {
        {"010"
         "1"
         "00",
         1,
         {0.5, 0}},
        {"010"
         "0"
         "00",
         1,
         {-0.5, 0}},
        {"100"
         "110"
         "100"
         "010",
         1,
         {3, -2.5}},
        {"100"
         "110"
         "100"
         "010"
         "00"
         "00"
         "00"
         "00"
         "00"
         "00",
         4,
         {3, -2.5, 51, -2.5, 3, 29.5, 51, 29.5}},
        // du1 = 2 moves the second point (and with it the fourth) by one more sample in x.
        {"00"
         "00"
         "011"
         "10"
         "00"
         "00"
         "00"
         "00"
         "00",
         4,
         {0, 0, 49, 0, 0, 32, 49, 32}},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.bits);
        TrajectoryReader r(c.points);
        ASSERT_TRUE(r.Read(c.bits)) << r.Error();
        EXPECT_EQ(r.WarpedPoints(), c.warped);
    }
    // A length code that matches no word, and a value cut short.
    TrajectoryReader r(1);
    EXPECT_FALSE(r.Read("1111111111111111"));
    TrajectoryReader cut(1);
    EXPECT_FALSE(cut.Read("1111110"));
}

// The decoder reads back every point it is sent, to the half sample, for 1 to 4 points.
TEST(SpriteTrajectory, DecoderReadsTheWarpedPointsBack)
{
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        LayerOptions o;
        o.points = n;
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        std::vector<double> p = {-3.5, 2.0, 47.5, -1.5, 1.5, 35.0, 50.0, 33.5};
        CodedLayer const c = CodeLayer(o, sprite, {p, Shifted(o, -1000.25, 700.75)});
        CVideoDecodeSession s(StreamSyntax::Qe10);
        ASSERT_TRUE(s.Open(c.header.data(), c.header.size())) << s.Error();
        std::vector<CDecodedPicture const *> out;
        ASSERT_TRUE(s.DecodeFrame(c.frames[0].data(), c.frames[0].size(), out)) << s.Error();
        std::vector<double> const &got = s.Decoder()->WarpedPoints();
        ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * n));
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_EQ(got[static_cast<std::size_t>(i)], p[static_cast<std::size_t>(i)]) << i;
        // Far displacements (long length codes, negative and positive) come back as well.
        ASSERT_TRUE(s.DecodeFrame(c.frames[1].data(), c.frames[1].size(), out)) << s.Error();
        std::vector<double> const far = Shifted(o, -1000.5, 701.0);
        for (int i = 0; i < 2 * n; ++i)
            EXPECT_EQ(s.Decoder()->WarpedPoints()[static_cast<std::size_t>(i)], far[static_cast<std::size_t>(i)]) << i;
    }
}

// ------------------------------------------------------------------------------ static sprites

// 0 to 4 warping points: our decoder shows the encoder's reconstruction, and a shift by whole
// samples (the same for every point) shows the sprite moved by it, whichever warp does it.
TEST(SpriteStatic, ZeroToFourPointsDecodeToTheReconstructionAndTheShiftedSprite)
{
    for (int n = 0; n <= 4; ++n) {
        for (int accuracy : {0, 3}) {
            SCOPED_TRACE("points " + std::to_string(n) + " accuracy " + std::to_string(accuracy));
            LayerOptions o;
            o.points = n;
            o.accuracy = accuracy;
            SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
            struct Shift
            {
                int dx, dy;
            } const shifts[] = {{0, 0}, {-12, -6}, {10, 14}, {-30, 8}};
            std::vector<std::vector<double>> points;
            for (Shift const &s : shifts)
                points.push_back(Shifted(o, s.dx, s.dy));
            CodedLayer const c = CodeLayer(o, sprite, points);
            std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
            ASSERT_EQ(shown.size(), points.size());
            for (std::size_t f = 0; f < shown.size(); ++f) {
                SCOPED_TRACE(f);
                EXPECT_TRUE(SamePicture(shown[f], c.recon[f]));
                EXPECT_EQ(shown[f].codingType, 3);
                int const dx = n == 0 ? 0 : shifts[f].dx, dy = n == 0 ? 0 : shifts[f].dy;
                ExpectShiftedSprite(shown[f], c.sprite, o.sprite, dx, dy);
            }
            // The sprite decodes near its source (it is coded at quantiser 3).
            double err = 0;
            for (int y = 0; y < sprite.h; ++y)
                for (int x = 0; x < sprite.w; ++x)
                    err += std::abs(int(c.sprite.y[static_cast<std::size_t>(y) * c.sprite.lumaStride + x]) -
                                    int(sprite.y[static_cast<std::size_t>(y) * sprite.w + x]));
            EXPECT_LT(err / (sprite.w * sprite.h), 3.0);
        }
    }
}

// A half-sample shift with one point at half-sample accuracy averages neighbours, rounding up;
// a zoom by two with two to four points repeats each sprite sample over 2 x 2 frame samples
// (exactly so at the even positions, where no fraction is left).
TEST(SpriteStatic, HalfSampleShiftAndZoomAgainstHandComputedSamples)
{
    {
        LayerOptions o;
        o.points = 1;
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        CodedLayer const c = CodeLayer(o, sprite, {Shifted(o, 0.5, 0)});
        std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
        ASSERT_EQ(shown.size(), 1u);
        CDecodedPicture const &s = c.sprite;
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x) {
                std::size_t const at = static_cast<std::size_t>(y - o.sprite.top) * s.lumaStride + (x - o.sprite.left);
                int const want = (s.y[at] + s.y[at + 1] + 1) >> 1;
                ASSERT_EQ(shown[0].y[static_cast<std::size_t>(y) * shown[0].lumaStride + x], want) << x << "," << y;
            }
    }
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        LayerOptions o;
        o.points = n;
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        // Frame (0, 0) at sprite (-8, -4), (48, 0) at (16, -4), (0, 32) at (-8, 12), (48, 32) at
        // (16, 12): half size, by the affine warp (2, 3 points) and the perspective one (4).
        CodedLayer const c = CodeLayer(o, sprite, {{-8, -4, 16, -4, -8, 12, 16, 12}});
        std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(SamePicture(shown[0], c.recon[0]));
        CDecodedPicture const &s = c.sprite;
        for (int y = 0; y < o.height; y += 2)
            for (int x = 0; x < o.width; x += 2) {
                int const sx = -8 + x / 2 - o.sprite.left, sy = -4 + y / 2 - o.sprite.top;
                ASSERT_EQ(shown[0].y[static_cast<std::size_t>(y) * shown[0].lumaStride + x],
                          s.y[static_cast<std::size_t>(sy) * s.lumaStride + sx])
                    << x << "," << y;
            }
    }
}

// A warp that leaves the sprite shows nothing there: luma 0.
TEST(SpriteStatic, OutsideTheSpriteIsEmpty)
{
    LayerOptions o;
    o.points = 1;
    SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
    CodedLayer const c = CodeLayer(o, sprite, {Shifted(o, 1000, 1000)});
    std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
    ASSERT_EQ(shown.size(), 1u);
    for (int y = 0; y < o.height; ++y)
        for (int x = 0; x < o.width; ++x)
            ASSERT_EQ(shown[0].y[static_cast<std::size_t>(y) * shown[0].lumaStride + x], 0);
}

// The sprite may come as the first frame rather than inside the stream header.
TEST(SpriteStatic, SpriteAsTheFirstFrame)
{
    LayerOptions o;
    SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
    CodedLayer c = CodeLayer(o, sprite, {Shifted(o, 2, 3), Shifted(o, 4, 5)});
    CVideoObjectEncoder e(nullptr, StreamSyntax::Qe10, 1);
    Configure(e);
    ASSERT_TRUE(e.BeginLayer(LayerSetupOf(o)));
    std::vector<std::uint8_t> const header = e.StreamHeader();
    std::vector<std::uint8_t> const spriteVop(c.header.begin() + static_cast<std::ptrdiff_t>(header.size()),
                                              c.header.end());
    std::vector<std::vector<std::uint8_t>> frames = c.frames;
    frames.insert(frames.begin(), spriteVop);
    std::vector<CDecodedPicture> const shown = DecodeLayer(header, frames);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(SamePicture(shown[0], c.recon[0]));
    EXPECT_TRUE(SamePicture(shown[1], c.recon[1]));
}

// ------------------------------------------------------------------------------ low latency

// Pieces (and updates) go with the S-VOPs as the frames move across the sprite: every frame decodes
// to the reconstruction, shows the sprite as the decoder holds it, and the pieces end in a stop.
TEST(SpriteLowLatency, PiecesAndUpdatesDecodeToTheReconstruction)
{
    struct Case
    {
        int mode, points;
        double bitRate;
    } const cases[] = {{1, 1, 0}, {1, 2, 40000}, {2, 4, 0}, {2, 1, 200000}, {3, 3, 0}, {1, 0, 0}};
    for (Case const &k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode) + " points " + std::to_string(k.points) + " rate " +
                     std::to_string(k.bitRate));
        LayerOptions o;
        o.points = k.points;
        o.lowLatency = k.mode;
        o.bitRate = k.bitRate;
        o.sprite = CVideoRect(-32, -16, 128, 48);  // 160 x 64: ten columns
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        std::vector<std::vector<double>> points;
        std::vector<int> shifts;
        for (int f = 0; f < 16; ++f) {
            int const dx = -32 + 6 * f;  // from the left edge to the right
            shifts.push_back(dx);
            points.push_back(Shifted(o, dx, -8));
        }
        CodedLayer const c = CodeLayer(o, sprite, points);
        std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
        ASSERT_EQ(shown.size(), points.size());
        for (std::size_t f = 0; f < shown.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_TRUE(SamePicture(shown[f], c.recon[f]));
        }
        // The sprite goes out over several S-VOPs unless it is sent whole, and mode 1 updates it.
        if (k.mode != 3 && k.points > 0) {
            EXPECT_NE(c.states[0], 0);
        }
        if (k.mode == 1) {
            EXPECT_NE(std::find(c.states.begin(), c.states.end(), 2), c.states.end());
        }
        // Pieces end complete; updates go on while later frames' areas have columns not updated.
        if (k.mode == 1) {
            EXPECT_TRUE(c.states.back() == 0 || c.states.back() == 2) << c.states.back();
        } else {
            EXPECT_EQ(c.states.back(), 0);
        }
        std::size_t const last = shown.size() - 1;
        if (k.points > 0)  // without points the frame shows the sprite where it lies
            ExpectShiftedSprite(shown[last], c.sprite, o.sprite, shifts[last], -8);
        // Every macroblock arrived: the decoded sprite is close to the source everywhere.
        double err = 0;
        for (int y = 0; y < sprite.h; ++y)
            for (int x = 0; x < sprite.w; ++x)
                err += std::abs(int(c.sprite.y[static_cast<std::size_t>(y) * c.sprite.lumaStride + x]) -
                                int(sprite.y[static_cast<std::size_t>(y) * sprite.w + x]));
        EXPECT_LT(err / (sprite.w * sprite.h), 3.0);
    }
}

// The first S-VOP brings what its frame shows, before the sprite is complete.
TEST(SpriteLowLatency, EachFrameSeesItsAreaAtOnce)
{
    LayerOptions o;
    o.points = 1;
    o.lowLatency = 2;
    o.sprite = CVideoRect(-32, -16, 224, 48);  // sixteen columns
    SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
    std::vector<std::vector<double>> points;
    for (int f = 0; f < 3; ++f)
        points.push_back(Shifted(o, 16 * f, 0));
    CodedLayer const c = CodeLayer(o, sprite, points);
    ASSERT_NE(c.states[0], 0);  // not all sent at once
    std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, c.frames);
    ASSERT_EQ(shown.size(), 3u);
    for (std::size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(SamePicture(shown[f], c.recon[f]));
        // The frame's samples are the sprite's source, to the coding error, not an empty sprite.
        double err = 0;
        for (int y = 0; y < o.height; ++y)
            for (int x = 0; x < o.width; ++x)
                err += std::abs(int(shown[f].y[static_cast<std::size_t>(y) * shown[f].lumaStride + x]) -
                                int(sprite.y[static_cast<std::size_t>(y - o.sprite.top) * sprite.w + x + 16 * int(f) -
                                             o.sprite.left]));
        EXPECT_LT(err / (o.width * o.height), 3.0);
    }
}

TEST(SpriteLowLatency, PieceWidthAndArea)
{
    // A budget of 9000 bits, pieces 4 macroblocks high at 400 bits each: 5 columns; at 2000: 2.
    EXPECT_EQ(CVideoObjectEncoder::SpritePieceWidth(9000, 4, 400), 5);
    EXPECT_EQ(CVideoObjectEncoder::SpritePieceWidth(9000, 4, 2000), 2);
    EXPECT_EQ(CVideoObjectEncoder::SpritePieceWidth(0, 4, 400), 2);
    // Offsets (2, 1), 3 x 2 macroblocks, in a sprite at (-32, -16): (0, 0) to (48, 32).
    CVideoRect const r = SpritePieceSamples(CVideoRect(-32, -16, 96, 80), CVideoRect(2, 1, 5, 3));
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 48);
    EXPECT_EQ(r.bottom, 32);
}

// ------------------------------------------------------------------------------ refusals and damage

TEST(SpriteLayer, RefusedSetups)
{
    struct Case
    {
        char const *name;
        StreamSyntax syntax;
        int points, accuracy;
        CVideoRect sprite;
    } const cases[] = {
        {"five points", StreamSyntax::Qe10, 5, 0, CVideoRect(0, 0, 64, 64)},
        {"accuracy 4", StreamSyntax::Qe10, 1, 4, CVideoRect(0, 0, 64, 64)},
        {"no samples", StreamSyntax::Qe10, 1, 0, CVideoRect(0, 0, 0, 64)},
        {"too wide", StreamSyntax::Qe10, 1, 0, CVideoRect(0, 0, 8192, 64)},
        {"left beyond 13 bits", StreamSyntax::Qe10, 1, 0, CVideoRect(-5000, 0, 64, 64)},
        {"standard syntax", StreamSyntax::Standard, 1, 0, CVideoRect(0, 0, 64, 64)},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(k.name);
        CVideoObjectEncoder e(nullptr, k.syntax, 1);
        Configure(e);
        LayerOptions o;
        o.points = k.points;
        o.accuracy = k.accuracy;
        o.sprite = k.sprite;
        std::string why;
        EXPECT_FALSE(e.BeginLayer(LayerSetupOf(o), &why));
        EXPECT_FALSE(why.empty());
    }
}

// The decoder bounds the sprite it allocates: a sprite of no samples, or beyond the session's
// limit, is refused at the header.
TEST(SpriteLayer, SpriteSizeBoundedAtTheHeader)
{
    LayerOptions o;
    SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
    CodedLayer const c = CodeLayer(o, sprite, {Shifted(o, 0, 0)});
    {
        CVideoDecodeSession s(StreamSyntax::Qe10);
        s.SetPictureLimit(96 * 64 - 1);
        EXPECT_FALSE(s.Open(c.header.data(), c.header.size()));
        EXPECT_NE(s.Error().find("sprite"), std::string::npos) << s.Error();
    }
    // The "Qe10" VOL: start code and id (32 bits), VOL start code (32), 3 + 2 + 15 + 1 + 1 bits,
    // width (13), marker, height (13), obmc_disable, sprite_enable, then sprite_width at bit 115.
    std::vector<std::uint8_t> h = c.header;
    auto bitAt = [&](std::size_t b) { return (h[b / 8] >> (7 - b % 8)) & 1; };
    ASSERT_EQ(bitAt(114), 1);  // sprite_enable
    unsigned width = 0;
    for (std::size_t b = 115; b < 128; ++b)
        width = width << 1 | static_cast<unsigned>(bitAt(b));
    ASSERT_EQ(width, 96u);
    for (std::size_t b = 115; b < 128; ++b)
        h[b / 8] &= static_cast<std::uint8_t>(~(0x80 >> (b % 8)));
    CVideoDecodeSession s(StreamSyntax::Qe10);
    EXPECT_FALSE(s.Open(h.data(), h.size()));
    EXPECT_NE(s.Error().find("sprite"), std::string::npos) << s.Error();
}

// A broken piece header or a truncated S-VOP fails that frame; the next frame decodes.
TEST(SpriteLayer, BrokenPiecesAndTruncatedSVOPsFailTheirFrameOnly)
{
    // Static sprite: S-VOPs cut inside their trajectory.
    {
        LayerOptions o;
        o.points = 4;
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        CodedLayer const c = CodeLayer(o, sprite, {Shifted(o, 3, 4), Shifted(o, -5, 6), Shifted(o, 7, -8)});
        std::vector<std::vector<std::uint8_t>> frames = c.frames;
        frames[1].resize(6);  // start code, type and time only
        std::vector<bool> ok;
        std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, frames, &ok);
        ASSERT_EQ(ok.size(), 3u);
        EXPECT_TRUE(ok[0]);
        EXPECT_FALSE(ok[1]);
        EXPECT_TRUE(ok[2]);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_TRUE(SamePicture(shown[0], c.recon[0]));
        EXPECT_TRUE(SamePicture(shown[1], c.recon[2]));
    }
    // Low latency: a piece header whose width reaches past the sprite, a missing marker, and a
    // piece cut short. The frame with the whole sprite comes first, so later frames need nothing.
    struct Damage
    {
        char const *name;
        int bit;    // from the piece header's first bit (the transmit mode)
        int value;  // -1: cut the frame there
    } const damages[] = {{"width past the sprite", 7, 1}, {"marker 0", 25, 0}, {"cut", 60, -1}};
    for (Damage const &d : damages) {
        SCOPED_TRACE(d.name);
        LayerOptions o;
        o.points = 1;
        o.lowLatency = 3;
        SpriteImage const sprite = MakeSpriteImage(o.sprite.width, o.sprite.Height());
        CodedLayer const c = CodeLayer(o, sprite, {Shifted(o, 3, 4), Shifted(o, -5, 6)});
        std::vector<std::vector<std::uint8_t>> frames = c.frames;
        // The pieces follow the VOP header (4 + 1 + 7 + 1 bytes' worth: start code, 2 type bits,
        // modulo 0, marker, 5 increment bits, marker, coded, 3 dc bits, interlace) and the
        // trajectory of one point (two length codes and values); find them by the marker rule:
        // the piece header starts where the encoder's trajectory ended.
        std::vector<std::uint8_t> &f = frames[0];
        std::vector<std::uint8_t> trajectoryOnly;
        {
            std::vector<std::uint8_t> buffer(64, 0);
            CVideoBitWriter w(buffer.data(), 64);
            CVideoObjectEncoder e(&w, StreamSyntax::Qe10, 1);
            e.m_WarpingPoints = 1;
            e.SetWarpingPoints(Shifted(o, 3, 4), CVideoRect(0, 0, o.width, o.height));
            std::uint32_t const header = 32 + 2 + 1 + 1 + 5 + 1 + 1 + 3 + 1;
            std::size_t const at = header + e.CodeSpriteTrajectory();
            std::size_t const bit = at + static_cast<std::size_t>(d.bit);
            if (d.value < 0) {
                f.resize(bit / 8);
            } else {
                std::uint8_t const mask = static_cast<std::uint8_t>(0x80 >> (bit % 8));
                f[bit / 8] = static_cast<std::uint8_t>(d.value ? f[bit / 8] | mask : f[bit / 8] & ~mask);
            }
        }
        std::vector<bool> ok;
        std::vector<CDecodedPicture> const shown = DecodeLayer(c.header, frames, &ok);
        ASSERT_EQ(ok.size(), 2u);
        EXPECT_FALSE(ok[0]);
        EXPECT_TRUE(ok[1]);
        ASSERT_EQ(shown.size(), 1u);
    }
}

// ------------------------------------------------------------------------------ the codec interface

// A sprite layer through QeltaCodec: the first frame becomes the sprite, the point file moves it,
// and the stream decodes, through the session and through QeltaCodec's own decoding, to the
// encoder's reconstructions.
TEST(SpriteCodec, SpriteLayerEndToEnd)
{
    int const w = 48, h = 32, frames = 6;
    std::string const file = ::testing::TempDir() + "qelta-sprite-points.txt";
    {
        std::ofstream out(file);
        out << "1\n0 0\n";
        for (int f = 0; f < frames; f += 2)  // frames 1, 3, 5 keep the points before them
            out << f << " " << 2 * f << " " << f << "\n";
    }
    SpriteImage const first = MakeSpriteImage(w, h);
    for (int lowLatency : {0, 1}) {
        SCOPED_TRACE(lowLatency);
        QeltaCodec codec;
        QeltaCodecParameters &p = *codec.GetParameterBlock();
        p.SetVideoObjectCount(1);
        p.frameWidth = w;
        p.frameHeight = h;
        p.lastFrame = frames - 1;
        p.frameRate[0][0] = 30;
        p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = 3;
        p.spriteWarpingPoints[0] = 1;
        p.spriteWarpingAccuracy[0] = 1;
        p.lowLatencySpriteMode = lowLatency;
        codec.SetSpritePointFile(file);
        std::uint8_t const *header = nullptr;
        std::uint32_t length = 0;
        ASSERT_TRUE(codec.EncodeBegin(nullptr, &header, &length)) << codec.Error();
        std::vector<std::uint8_t> const streamHeader(header, header + length);
        std::vector<std::vector<std::uint8_t>> coded;
        std::vector<CDecodedPicture> recon;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        std::vector<std::uint32_t> order;
        for (std::uint32_t frame = codec.CurrentFrame(); frame != QeltaCodec::kNoFrame;) {
            order.push_back(frame);
            ASSERT_TRUE(codec.EncodeFrameI420(first.y.data(), first.u.data(), first.v.data(), w, w / 2, out.data(),
                                              static_cast<std::uint32_t>(out.size()), &length, &frame))
                << codec.Error();
            coded.emplace_back(out.begin(), out.begin() + length);
            recon.push_back(*codec.LastReconstruction());
        }
        ASSERT_EQ(order, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
        std::vector<CDecodedPicture> const shown = DecodeLayer(streamHeader, coded);
        ASSERT_EQ(shown.size(), recon.size());
        for (std::size_t f = 0; f < shown.size(); ++f) {
            SCOPED_TRACE(f);
            EXPECT_TRUE(SamePicture(shown[f], recon[f]));
            // The file's shift of the frame given, or of the frame before.
            int const dx = 2 * static_cast<int>(f & ~std::size_t{1}), dy = static_cast<int>(f & ~std::size_t{1});
            for (int y = 0; y + dy < h; ++y)
                for (int x = 0; x + dx < w; ++x)
                    ASSERT_EQ(shown[f].y[static_cast<std::size_t>(y) * shown[f].lumaStride + x],
                              shown[0].y[static_cast<std::size_t>(y + dy) * shown[0].lumaStride + x + dx])
                        << x << "," << y;
        }
        // QeltaCodec's decoding shows a picture for every frame, one call late.
        QeltaCodec decoder;
        decoder.SetStreamHeader(streamHeader.data(), static_cast<std::uint32_t>(streamHeader.size()));
        ASSERT_TRUE(decoder.DecodeBegin(nullptr, 3, nullptr)) << decoder.Error();
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
        for (auto const &f : coded)
            EXPECT_TRUE(decoder.DecodeFrame(f.data(), static_cast<std::uint32_t>(f.size()), rgb.data(), 0, 0))
                << decoder.Error();
        EXPECT_TRUE(decoder.DecodeFrame(nullptr, 0, rgb.data(), 0, 0));
    }
    std::remove(file.c_str());
}

}  // namespace
