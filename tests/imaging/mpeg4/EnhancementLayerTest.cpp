// Scalable layers: the rational upsampling against hand-computed samples, an enhancement VOP built
// by hand from the header tables, spatial and temporal two-layer streams of our encoder decoded by
// our decoder, and broken enhancement VOPs.
#include "imaging/mpeg4/EnhancementLayer.h"
#include "LibavStreams.h"
#include "imaging/mpeg4/Plane.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using mpeg4test::Picture;
using MBStates = std::vector<CVideoObjectDecoder::MacroblockState>;

// Bits as the tables give them, most significant first.
class BitString
{
public:
    void Put(std::uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            m_Bits.push_back(((value >> i) & 1) != 0);
    }
    void Stuff()
    {
        Put(0, 1);
        while (m_Bits.size() % 8)
            Put(1, 1);
    }
    std::vector<std::uint8_t> Bytes() const
    {
        std::vector<std::uint8_t> b((m_Bits.size() + 7) / 8, 0);
        for (std::size_t i = 0; i < m_Bits.size(); ++i)
            if (m_Bits[i])
                b[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
        return b;
    }

private:
    std::vector<bool> m_Bits;
};

std::unique_ptr<CVideoObjectEncoder> MakeScalableLayer(int layer, int w, int h, int qp, int bVOPs, int hm = 1,
                                                       int hn = 1, int vm = 1, int vn = 1)
{
    auto e = std::make_unique<CVideoObjectEncoder>(nullptr, StreamSyntax::Qe10, 1);
    e->m_VOL.word[0] = layer;
    e->m_VOL.word[4] = 30;
    e->m_VOL.SetFrameRate(30);
    e->m_VOL.word[283] = 1;
    e->m_VOL.word[285] = bVOPs;
    e->m_VOL.word[289] = hm, e->m_VOL.word[290] = hn, e->m_VOL.word[291] = vm, e->m_VOL.word[292] = vn;
    e->m_VOP.word[0] = e->m_VOP.word[1] = e->m_VOP.word[2] = qp;
    CVideoObjectEncoder::LayerSetup setup;
    setup.width = w, setup.height = h;
    std::string why;
    EXPECT_TRUE(e->BeginLayer(setup, &why)) << why;
    return e;
}

void Load(CVideoObjectEncoder &e, Picture const &p)
{
    e.LoadSource(p.y.data(), p.u.data(), p.v.data(), p.width, (p.width + 1) / 2);
}

std::vector<std::uint8_t> VopBytes(CVideoObjectEncoder const &e)
{
    return std::vector<std::uint8_t>(e.Output(), e.Output() + e.OutputLength());
}

double LumaPsnr(CDecodedPicture const &a, Picture const &s)
{
    double se = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            double const d =
                a.y[static_cast<std::size_t>(y) * a.lumaStride + x] - s.y[static_cast<std::size_t>(y) * s.width + x];
            se += d * d;
        }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * s.width * s.height / se);
}

bool SamePlanes(CDecodedPicture const &a, CDecodedPicture const &b)
{
    return a.y == b.y && a.u == b.u && a.v == b.v;
}

}  // namespace

// Positions j m / n with weights in sixteenths: 2:1 gives the mean between samples, 3:2 thirds
// rounded to 5/16 and 11/16; past the last sample the last one repeats.
TEST(EnhancementUpsample, HandComputedTwoToOneAndThreeToTwo)
{
    struct Case
    {
        int m, n;
        std::vector<std::uint8_t> in, out;
    } const cases[] = {
        {1, 2, {10, 20, 40}, {10, 15, 20, 30, 40, 40}},
        {2, 3, {0, 30, 60, 90}, {0, 21, 39, 60, 81, 90}},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + ":" + std::to_string(c.m));
        int const wi = static_cast<int>(c.in.size()), wo = static_cast<int>(c.out.size());
        std::vector<std::uint8_t> row(static_cast<std::size_t>(wo));
        UpsampleRationalSamples(c.in.data(), wi, wi, 1, row.data(), wo, wo, 1, 1, 1, c.m, c.n);
        EXPECT_EQ(row, c.out) << "horizontal";
        // The same along a column.
        std::vector<std::uint8_t> column(static_cast<std::size_t>(wo));
        UpsampleRationalSamples(c.in.data(), 1, 1, wi, column.data(), 1, 1, wo, c.m, c.n, 1, 1);
        EXPECT_EQ(column, c.out) << "vertical";
    }
    // The plane's interior grows by n / m inside the same border: 4 x 4 at 3:2 becomes 6 x 6.
    CPlane8 src(CVideoRect(0, 0, 6, 6), 50);
    auto const up = src.UpsampleRational(2, 3, 2, 3, CPlane8::eLuma, 1);
    EXPECT_EQ(up->Rect(), CVideoRect(1, 1, 9, 9));
    EXPECT_EQ(up->At(2, 2), 50);
    EXPECT_EQ(up->At(7, 7), 50);
    EXPECT_EQ(up->At(1, 1), 0) << "the border is left alone";
}

// An enhancement P-VOP with ref_select_code 3 whose macroblocks are all not coded, built bit by bit
// from the header tables (layer header included), shows the upsampled base VOP exactly: at even
// positions the base sample, between them the rounded means.
TEST(EnhancementSpatial, ANotCodedEnhancementVOPShowsTheUpsampledBase)
{
    int const w = 48, h = 32;
    auto base = MakeScalableLayer(0, w, h, 4, 0);
    Picture const s = mpeg4test::Scene(w, h, 2);
    Load(*base, s);
    ASSERT_TRUE(base->EncodeVOP(0, 0, false, 1u << 20));
    std::vector<std::uint8_t> const baseFrame = VopBytes(*base);

    BitString vol;
    vol.Put(0x000001, 24), vol.Put(0x01, 8);  // video object 1
    vol.Put(0x000001, 24), vol.Put(0x21, 8);  // layer 1
    vol.Put(0, 3), vol.Put(0, 2), vol.Put(30, 15), vol.Put(0, 1);
    vol.Put(1, 1), vol.Put(2 * w, 13), vol.Put(1, 1), vol.Put(2 * h, 13);
    vol.Put(1, 1);                                // obmc_disable
    vol.Put(0, 1), vol.Put(0, 1), vol.Put(0, 1);  // sprite, not_8_bit, quant_type
    vol.Put(1, 1), vol.Put(0, 1);                 // reserved, data_partitioned
    vol.Put(1, 1), vol.Put(0, 4), vol.Put(0, 1);  // scalability, ref_layer_id, sampling direction
    vol.Put(2, 5), vol.Put(1, 5), vol.Put(2, 5), vol.Put(1, 5), vol.Put(0, 1);
    vol.Stuff();
    vol.Put(0x000001B2, 32), vol.Put(0x0001, 16);
    std::vector<std::uint8_t> header = base->StreamHeader();
    std::vector<std::uint8_t> const enhancementHeader = vol.Bytes();
    header.insert(header.end(), enhancementHeader.begin(), enhancementHeader.end());

    BitString vop;
    vop.Put(0x000001B6, 32), vop.Put(1, 2);                      // P
    vop.Put(0, 1), vop.Put(1, 1), vop.Put(0, 5), vop.Put(1, 1);  // time 0 (5 increment bits for 30)
    vop.Put(1, 1), vop.Put(0, 1), vop.Put(0, 3), vop.Put(0, 1);  // coded, rounding, dc threshold, interlaced
    vop.Put(4, 5), vop.Put(1, 3), vop.Put(3, 2);                 // quantiser, f_code, ref_select_code
    for (int i = 0; i < (2 * w / 16) * (2 * h / 16); ++i)
        vop.Put(1, 1);  // not_coded
    vop.Stuff();
    std::vector<std::uint8_t> frame = baseFrame, second = baseFrame;
    std::vector<std::uint8_t> const e = vop.Bytes();
    frame.insert(frame.end(), e.begin(), e.end());

    CScalableDecodeSession session;
    ASSERT_TRUE(session.Open(header.data(), header.size())) << session.Error();
    EXPECT_TRUE(session.Spatial());
    std::vector<CScalableDecodeSession::Picture> out;
    ASSERT_TRUE(session.DecodeFrame(frame.data(), frame.size(), out)) << session.Error();
    out.clear();
    session.Flush(out);
    CDecodedPicture const *b = nullptr, *enh = nullptr;
    for (auto const &p : out)
        (p.layer == 0 ? b : enh) = p.picture;
    ASSERT_TRUE(b && enh);
    ASSERT_EQ(enh->width, 2 * w);
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            auto Y = [&](int xx, int yy) {
                return static_cast<int>(b->y[static_cast<std::size_t>(yy) * b->lumaStride + xx]);
            };
            auto E = [&](int xx, int yy) {
                return static_cast<int>(enh->y[static_cast<std::size_t>(yy) * enh->lumaStride + xx]);
            };
            ASSERT_EQ(E(2 * x, 2 * y), Y(x, y));
            ASSERT_EQ(E(2 * x + 1, 2 * y), (Y(x, y) + Y(x + 1, y) + 1) >> 1);
            ASSERT_EQ(E(2 * x, 2 * y + 1), (Y(x, y) + Y(x, y + 1) + 1) >> 1);
            ASSERT_EQ(E(2 * x + 1, 2 * y + 1), (Y(x, y) + Y(x + 1, y) + Y(x, y + 1) + Y(x + 1, y + 1) + 2) >> 2);
        }
    CDecodedPicture expect;
    expect.Allocate(2 * w, 2 * h);
    UpsampleDecodedPicture(*b, expect, 1, 2, 1, 2);
    EXPECT_TRUE(SamePlanes(*enh, expect)) << "chroma as well";
    CDecodedPicture const firstEnhancement = *enh, firstBase = *b;

    // Then a frame with another base I-VOP and an enhancement B-VOP (ref_select_code 0) whose
    // macroblocks are all of one kind without texture: skipped (forward at zero: the layer's last
    // VOP), backward (the upsampled base of the frame, no vector coded) or interpolate with a zero
    // forward vector (the rounded mean of both).
    Load(*base, mpeg4test::Scene(w, h, 9));
    ASSERT_TRUE(base->EncodeVOP(0, 1, false, 1u << 20));
    std::vector<std::uint8_t> const nextBase = VopBytes(*base);
    struct Kind
    {
        char const *what;
        std::uint32_t bits;
        int n;
    } const kinds[] = {{"skipped", 1, 1}, {"backward", 0x09, 5}, {"interpolate", 0x17, 6}};  // 1, 01 001, 01 01 1 1
    for (Kind const &k : kinds) {
        SCOPED_TRACE(k.what);
        BitString bv;
        bv.Put(0x000001B6, 32), bv.Put(2, 2);
        bv.Put(0, 1), bv.Put(1, 1), bv.Put(2, 5), bv.Put(1, 1);  // time 1 (2 sixtieths)
        bv.Put(1, 1), bv.Put(0, 3), bv.Put(0, 1);                // coded, dc threshold, interlaced
        bv.Put(4, 5), bv.Put(1, 3), bv.Put(1, 3), bv.Put(0, 2);  // quantiser, f_codes, ref_select_code
        for (int i = 0; i < (2 * w / 16) * (2 * h / 16); ++i)
            bv.Put(k.bits, k.n);
        bv.Stuff();
        std::vector<std::uint8_t> f2 = nextBase, eb = bv.Bytes();
        f2.insert(f2.end(), eb.begin(), eb.end());
        CScalableDecodeSession s2;
        ASSERT_TRUE(s2.Open(header.data(), header.size()));
        out.clear();
        ASSERT_TRUE(s2.DecodeFrame(frame.data(), frame.size(), out));
        out.clear();
        ASSERT_TRUE(s2.DecodeFrame(f2.data(), f2.size(), out)) << s2.Error();
        CDecodedPicture const *bPicture = nullptr, *shownBase = nullptr;
        for (auto const &p : out)
            (p.layer == 0 ? shownBase : bPicture) = p.picture;
        ASSERT_TRUE(bPicture && shownBase);
        EXPECT_TRUE(SamePlanes(*shownBase, firstBase));
        CDecodedPicture const *newBase = s2.Base().Decoder()->NewerAnchor();
        CDecodedPicture up = expect;
        UpsampleDecodedPicture(*newBase, up, 1, 2, 1, 2);
        CDecodedPicture want = std::string(k.what) == "skipped" ? firstEnhancement : up;
        if (std::string(k.what) == "interpolate") {
            auto mean = [](std::vector<std::uint8_t> &a, std::vector<std::uint8_t> const &b) {
                for (std::size_t i = 0; i < a.size(); ++i)
                    a[i] = static_cast<std::uint8_t>((a[i] + b[i] + 1) >> 1);
            };
            mean(want.y, firstEnhancement.y), mean(want.u, firstEnhancement.u), mean(want.v, firstEnhancement.v);
        }
        EXPECT_TRUE(SamePlanes(*bPicture, want));
        EXPECT_FALSE(SamePlanes(firstEnhancement, up)) << "the two references differ";
    }
}

// Spatial layers at 2:1 and 3:2 over a base with B-VOPs: every picture of both layers that our
// decoder shows equals the encoders' reconstruction, and the enhancement layer adds detail the
// upsampled base lacks.
TEST(EnhancementSpatial, TwoLayerStreamsDecodeToTheEncodersPictures)
{
    struct Case
    {
        int m, n;
    } const cases[] = {{1, 2}, {2, 3}};
    for (Case const &c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + ":" + std::to_string(c.m));
        int const w = 64, h = 48, ew = (w * c.n + c.m - 1) / c.m, eh = (h * c.n + c.m - 1) / c.m;
        auto base = MakeScalableLayer(0, w, h, 8, 2);
        auto enh = MakeScalableLayer(1, ew, eh, 4, 2, c.m, c.n, c.m, c.n);
        std::vector<std::uint8_t> header = base->StreamHeader();
        header.insert(header.end(), enh->StreamHeader().begin(), enh->StreamHeader().end());

        // Coding order I0 P3 B1 B2 P6 B4 B5.
        int const order[][2] = {{0, 0}, {3, 1}, {1, 2}, {2, 2}, {6, 1}, {4, 2}, {5, 2}};
        std::map<std::pair<int, int>, CDecodedPicture> expected;  // (layer, time) -> picture
        std::vector<std::vector<std::uint8_t>> frames;
        CDecodedPicture upsampled, lastEnhancement;
        upsampled.Allocate(ew, eh);
        double gain = 0;
        int lastEnhancementFrame = 0;
        for (auto const &o : order) {
            int const t = o[0], type = o[1];
            Load(*base, mpeg4test::Scene(w, h, t));
            std::string why;
            ASSERT_TRUE(base->EncodeVOP(type, t, t == 0, 1u << 20, &why)) << why;
            std::vector<std::uint8_t> frame = VopBytes(*base);
            CDecodedPicture const &b = base->Reconstruction();
            expected[{0, b.time}] = b;
            UpsampleDecodedPicture(b, upsampled, c.m, c.n, c.m, c.n);
            Picture const es = mpeg4test::Scene(ew, eh, t);
            Load(*enh, es);
            bool const ok =
                type == 2 ? enh->EncodeEnhancementVOP(2, 0, t, &lastEnhancement, lastEnhancementFrame, &upsampled, t,
                                                      nullptr, 1u << 20, &why)
                          : enh->EncodeEnhancementVOP(1, 3, t, &upsampled, t, nullptr, 0, nullptr, 1u << 20, &why);
            ASSERT_TRUE(ok) << why;
            lastEnhancement = enh->Reconstruction();
            lastEnhancementFrame = t;
            expected[{1, lastEnhancement.time}] = lastEnhancement;
            gain += LumaPsnr(lastEnhancement, es) - LumaPsnr(upsampled, es);
            std::vector<std::uint8_t> const e = VopBytes(*enh);
            frame.insert(frame.end(), e.begin(), e.end());
            frames.push_back(frame);
        }
        EXPECT_GT(gain / 7, 3.0) << "dB the enhancement adds over the upsampled base";

        CScalableDecodeSession session;
        ASSERT_TRUE(session.Open(header.data(), header.size())) << session.Error();
        std::vector<CScalableDecodeSession::Picture> out;
        std::vector<int> times[2];
        auto take = [&] {
            for (auto const &p : out) {
                auto const it = expected.find({p.layer, p.picture->time});
                ASSERT_NE(it, expected.end()) << p.layer << " " << p.picture->time;
                EXPECT_TRUE(SamePlanes(*p.picture, it->second)) << p.layer << " " << p.picture->time;
                times[p.layer].push_back(p.picture->time);
            }
            out.clear();
        };
        for (auto const &f : frames) {
            ASSERT_TRUE(session.DecodeFrame(f.data(), f.size(), out)) << session.Error();
            take();
        }
        session.Flush(out);
        take();
        for (int layer = 0; layer < 2; ++layer) {
            EXPECT_EQ(times[layer].size(), 7u) << layer;
            EXPECT_TRUE(std::is_sorted(times[layer].begin(), times[layer].end())) << "display order, layer " << layer;
        }
    }
}

namespace {

// A temporal layer at frames 1, 3 and 5 between base anchors at 0, 2, 4 and 6, with references
// chosen as the stores allow: a P-VOP over the base anchor before it, a B-VOP between two base
// anchors, a P-VOP over the layer's own last VOP.
struct TemporalStream
{
    std::vector<std::uint8_t> header;
    struct Frame
    {
        std::vector<std::uint8_t> bytes;
        bool enhancement;
        int t;
    };
    std::vector<Frame> frames;
    std::map<std::pair<int, int>, CDecodedPicture> expected;  // (layer, time) -> picture
};

TemporalStream MakeTemporalStream(int w, int h, int enhancementType = 0)
{
    TemporalStream s;
    auto base = MakeScalableLayer(0, w, h, 6, 0);
    auto enh = std::make_unique<CVideoObjectEncoder>(nullptr, StreamSyntax::Qe10, 1);
    {
        // As MakeScalableLayer, with the enhancement type set before the layer header is written.
        enh->m_VOL.word[0] = 1;
        enh->m_VOL.word[4] = 30;
        enh->m_VOL.SetFrameRate(30);
        enh->m_VOL.word[283] = 1;
        enh->m_VOL.word[287] = enhancementType;
        for (int k = 289; k <= 292; ++k)
            enh->m_VOL.word[k] = 1;
        enh->m_VOP.word[0] = enh->m_VOP.word[1] = enh->m_VOP.word[2] = 4;
        CVideoObjectEncoder::LayerSetup setup;
        setup.width = w, setup.height = h;
        std::string why;
        EXPECT_TRUE(enh->BeginLayer(setup, &why)) << why;
    }
    s.header = base->StreamHeader();
    s.header.insert(s.header.end(), enh->StreamHeader().begin(), enh->StreamHeader().end());
    CEnhancementStores stores;
    // t, layer, type, ref_select_code
    int const plan[][4] = {{0, 0, 0, 0}, {2, 0, 1, 0}, {1, 1, 1, 1}, {4, 0, 1, 0},
                           {3, 1, 2, 3}, {6, 0, 1, 0}, {5, 1, 1, 0}};
    std::map<CDecodedVopStore const *, int> frameOf;
    int anchorFrame[2] = {0, 0}, enhancementFrame = 0;
    for (auto const &p : plan) {
        int const t = p[0], layer = p[1], type = p[2], ref = p[3];
        std::string why;
        if (layer == 0) {
            Load(*base, mpeg4test::Scene(w, h, t));
            EXPECT_TRUE(base->EncodeVOP(type, t, t == 0, 1u << 20, &why)) << why;
            stores.BaseVOP(type, base->Reconstruction(), base->ReconstructionDecoder().AnchorStates());
            anchorFrame[0] = anchorFrame[1];
            anchorFrame[1] = t;
            s.frames.push_back({VopBytes(*base), false, t});
            s.expected[{0, base->Reconstruction().time}] = base->Reconstruction();
            continue;
        }
        CDecodedVopStore const *past = nullptr, *future = nullptr;
        EXPECT_TRUE(stores.Select(type, ref, past, future));
        // Frame times of the stores this plan reaches: 0 the older anchor, 1 the anchor, 4 own.
        auto frame = [&](CDecodedVopStore const *st) {
            return st == &stores.Store(CEnhancementStores::kEnhancement) ? enhancementFrame
                   : st == &stores.Store(CEnhancementStores::kAnchor)    ? anchorFrame[1]
                                                                         : anchorFrame[0];
        };
        Load(*enh, mpeg4test::Scene(w, h, t));
        EXPECT_TRUE(enh->EncodeEnhancementVOP(type, ref, t, &past->picture, frame(past),
                                              future ? &future->picture : nullptr, future ? frame(future) : 0,
                                              future ? &future->states : nullptr, 1u << 20, &why))
            << why;
        CDecodedPicture const &r = enh->Reconstruction();
        stores.EnhancementVOP(r, type == 2 ? enh->ReconstructionDecoder().BStates()
                                           : enh->ReconstructionDecoder().AnchorStates());
        enhancementFrame = t;
        s.frames.push_back({VopBytes(*enh), true, t});
        s.expected[{1, r.time}] = r;
    }
    return s;
}

}  // namespace

// Each enhancement picture comes out at its own time, between the base pictures around it, and
// equals the encoder's reconstruction; with enhancement_type 1 the VOP headers carry the (empty)
// background-shape flags and the B-VOP over two base VOPs codes every macroblock.
TEST(EnhancementTemporal, FramesAppearAtTheirTimes)
{
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        TemporalStream const s = MakeTemporalStream(64, 48, type);
        CScalableDecodeSession session;
        ASSERT_TRUE(session.Open(s.header.data(), s.header.size())) << session.Error();
        EXPECT_FALSE(session.Spatial());
        std::vector<std::pair<int, int>> shown;  // time, layer
        std::vector<CScalableDecodeSession::Picture> out;
        for (auto const &f : s.frames) {
            ASSERT_TRUE(session.DecodeFrame(f.bytes.data(), f.bytes.size(), out, f.enhancement)) << session.Error();
            for (auto const &p : out) {
                auto const it = s.expected.find({p.layer, p.picture->time});
                ASSERT_NE(it, s.expected.end());
                EXPECT_TRUE(SamePlanes(*p.picture, it->second)) << p.layer << " " << p.picture->time;
                if (p.layer == 1) {
                    EXPECT_EQ(p.picture->time, 2 * f.t) << "an enhancement VOP shows at once, at its own time";
                }
                shown.emplace_back(p.picture->time, p.layer);
            }
            out.clear();
        }
        session.Flush(out);
        for (auto const &p : out)
            shown.emplace_back(p.picture->time, p.layer);
        ASSERT_EQ(shown.size(), 7u);
        std::sort(shown.begin(), shown.end());
        for (std::size_t i = 0; i < shown.size(); ++i) {
            EXPECT_EQ(shown[i].first, 2 * static_cast<int>(i)) << "frame " << i << " (sixtieths of a second)";
            EXPECT_EQ(shown[i].second, static_cast<int>(i % 2)) << "odd frames from the enhancement layer";
        }
    }
}

// A broken enhancement VOP fails its frame with a reason; the base picture of that frame still comes
// out, and the frames after it decode.
TEST(EnhancementBroken, TheFrameFailsAndTheBaseGoesOn)
{
    TemporalStream const s = MakeTemporalStream(48, 32);
    auto enhancementVop = [&](int t) {
        for (auto const &f : s.frames)
            if (f.enhancement && f.t == t)
                return f.bytes;
        return std::vector<std::uint8_t>();
    };
    // Header bits after the start code: type (2) ... ; the I-VOP and S-VOP types are refused.
    auto retyped = [&](int type) {
        std::vector<std::uint8_t> b = enhancementVop(1);
        b[4] = static_cast<std::uint8_t>((b[4] & 0x3F) | (type << 6));
        return b;
    };
    std::vector<std::uint8_t> cut = enhancementVop(1);
    cut.resize(cut.size() / 2);
    std::vector<std::uint8_t> noStart = enhancementVop(1);
    noStart[2] = 0x05;
    struct Case
    {
        char const *what;
        std::vector<std::uint8_t> bytes;
        bool first;  // in place of the first enhancement VOP (else before any base VOP)
    } const cases[] = {
        {"cut short", cut, true},
        {"an I-VOP", retyped(0), true},
        {"an S-VOP", retyped(3), true},
        {"no start code", noStart, true},
        {"before its references", enhancementVop(1), false},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        CScalableDecodeSession session;
        ASSERT_TRUE(session.Open(s.header.data(), s.header.size()));
        std::vector<CScalableDecodeSession::Picture> out;
        if (!c.first) {
            EXPECT_FALSE(session.DecodeFrame(c.bytes.data(), c.bytes.size(), out, true));
            EXPECT_NE(session.Error().find("enhancement layer"), std::string::npos) << session.Error();
        }
        int base = 0, failed = 0;
        for (auto const &f : s.frames) {
            bool const replaced = c.first && f.enhancement && f.t == 1;
            std::vector<std::uint8_t> const &bytes = replaced ? c.bytes : f.bytes;
            bool const ok = session.DecodeFrame(bytes.data(), bytes.size(), out, f.enhancement);
            if (replaced) {
                EXPECT_FALSE(ok);
                EXPECT_NE(session.Error().find("enhancement layer"), std::string::npos) << session.Error();
                ++failed;
            } else {
                // The B-VOP at 3 leans on base VOPs only, the P-VOP at 5 on the layer's VOP at 3.
                EXPECT_TRUE(ok) << f.t << ": " << session.Error();
            }
            for (auto const &p : out)
                base += p.layer == 0;
            out.clear();
        }
        session.Flush(out);
        for (auto const &p : out)
            base += p.layer == 0;
        EXPECT_EQ(base, 4) << "every base picture";
        EXPECT_EQ(failed, c.first ? 1 : 0);
    }
}

// A B-VOP over the other layer's picture codes mb_type as 1, 01, 001: 000 is no mode.
TEST(EnhancementBroken, ANonexistentMacroblockTypeIsRefused)
{
    int const w = 32, h = 16;
    auto base = MakeScalableLayer(0, w, h, 4, 0);
    auto enh = MakeScalableLayer(1, 2 * w, 2 * h, 4, 1, 1, 2, 1, 2);
    std::vector<std::uint8_t> header = base->StreamHeader();
    header.insert(header.end(), enh->StreamHeader().begin(), enh->StreamHeader().end());
    CScalableDecodeSession session;
    ASSERT_TRUE(session.Open(header.data(), header.size())) << session.Error();
    Load(*base, mpeg4test::Scene(w, h, 0));
    ASSERT_TRUE(base->EncodeVOP(0, 0, false, 1u << 20));
    std::vector<std::uint8_t> const baseFrame = VopBytes(*base);
    CDecodedPicture up;
    up.Allocate(2 * w, 2 * h);
    UpsampleDecodedPicture(base->Reconstruction(), up, 1, 2, 1, 2);
    Load(*enh, mpeg4test::Scene(2 * w, 2 * h, 0));
    ASSERT_TRUE(enh->EncodeEnhancementVOP(1, 3, 0, &up, 0, nullptr, 0, nullptr, 1u << 20));
    std::vector<std::uint8_t> first = baseFrame, e = VopBytes(*enh);
    first.insert(first.end(), e.begin(), e.end());
    std::vector<CScalableDecodeSession::Picture> out;
    ASSERT_TRUE(session.DecodeFrame(first.data(), first.size(), out)) << session.Error();

    // A B-VOP header (time 0, qp 4, f_codes 1, ref_select_code 0), then a macroblock of modb 01
    // and mb_type 000.
    BitString b;
    b.Put(0x000001B6, 32), b.Put(2, 2), b.Put(0, 1), b.Put(1, 1), b.Put(0, 5), b.Put(1, 1), b.Put(1, 1);
    b.Put(0, 3), b.Put(0, 1), b.Put(4, 5), b.Put(1, 3), b.Put(1, 3), b.Put(0, 2);
    b.Put(1, 2), b.Put(0, 3);
    b.Stuff();
    std::vector<std::uint8_t> second = baseFrame, bytes = b.Bytes();
    second.insert(second.end(), bytes.begin(), bytes.end());
    out.clear();
    EXPECT_FALSE(session.DecodeFrame(second.data(), second.size(), out));
    EXPECT_NE(session.Error().find("mb_type 000"), std::string::npos) << session.Error();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].layer, 0) << "the base VOP of the frame still decodes";
}

// The one-layer session refuses a header whose first layer is an enhancement layer.
TEST(EnhancementBroken, AnEnhancementLayerAloneIsRefused)
{
    auto enh = MakeScalableLayer(1, 64, 32, 4, 0, 1, 2, 1, 2);
    CVideoDecodeSession one(StreamSyntax::Qe10);
    EXPECT_FALSE(one.Open(enh->StreamHeader().data(), enh->StreamHeader().size()));
    EXPECT_EQ(one.Error(), "an enhancement layer without its base layer");
    CScalableDecodeSession two;
    EXPECT_FALSE(two.Open(enh->StreamHeader().data(), enh->StreamHeader().size()));

    // Both layers count against the session's picture limit, before anything is allocated.
    auto base = MakeScalableLayer(0, 32, 16, 4, 0);
    std::vector<std::uint8_t> header = base->StreamHeader();
    header.insert(header.end(), enh->StreamHeader().begin(), enh->StreamHeader().end());
    CScalableDecodeSession limited;
    limited.SetPictureLimit(32 * 16);
    EXPECT_FALSE(limited.Open(header.data(), header.size()));
    EXPECT_EQ(limited.Error(), "the enhancement layer is beyond the session's limit");
    limited.SetPictureLimit(64 * 32);
    EXPECT_TRUE(limited.Open(header.data(), header.size())) << limited.Error();
}

namespace {

// Packed 24-bit rows of a moving pattern.
std::vector<std::uint8_t> PackedFrame(int w, int h, int n)
{
    std::uint32_t const row = (3 * static_cast<std::uint32_t>(w) + 3) & ~3u;
    std::vector<std::uint8_t> p(row * static_cast<std::size_t>(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t *px = &p[y * row + 3 * static_cast<std::size_t>(x)];
            px[0] = static_cast<std::uint8_t>((x * 4 + n * 3) & 0xFF);
            px[1] = static_cast<std::uint8_t>(((x + y) * 3) & 0xFF);
            px[2] = static_cast<std::uint8_t>(((x / 5 + y / 7 + n) & 1) ? 200 : 40);
        }
    return p;
}

void ConfigureTwoLayers(QeltaCodec &codec, int w, int h, int frames)
{
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = static_cast<std::uint32_t>(w);
    p.frameHeight = static_cast<std::uint32_t>(h);
    p.lastFrame = static_cast<std::uint32_t>(frames - 1);
    p.highestLayer[0] = 1;
    p.horSamplingFactorN = p.vertSamplingFactorN = 2;
    p.horSamplingFactorM = p.vertSamplingFactorM = 1;
    p.enhancementFrameWidth = 2 * w;
    p.enhancementFrameHeight = 2 * h;
    p.bVOPsBetweenAnchors[0] = 2;
    for (int l = 0; l < 2; ++l) {
        p.frameRate[static_cast<std::size_t>(l)][0] = 5;  // the frames span seconds: modulo_time_base in both layers
        p.quantiserI[static_cast<std::size_t>(l)][0] = p.quantiserP[static_cast<std::size_t>(l)][0] =
            p.quantiserB[static_cast<std::size_t>(l)][0] = 4 + 2 * (1 - l);
    }
}

}  // namespace

// Through the codec interface: each coded frame carries a base and an enhancement VOP. The
// interface's decoder shows the base layer at the stream's size; a decoder of both layers shows the
// encoder's enhancement pictures.
TEST(EnhancementCodec, TwoLayersEndToEnd)
{
    int const w = 48, h = 32, frames = 7;
    QeltaCodec codec;
    ConfigureTwoLayers(codec, w, h, frames);
    std::uint8_t const *header = nullptr;
    std::uint32_t headerLength = 0;
    ASSERT_TRUE(codec.EncodeBegin(nullptr, &header, &headerLength)) << codec.Error();
    std::vector<std::uint8_t> const streamHeader(header, header + headerLength);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 16);
    std::vector<std::vector<std::uint8_t>> coded;
    std::map<int, CDecodedPicture> base, enhancement;  // by frame
    for (std::uint32_t frame = codec.CurrentFrame(); frame != QeltaCodec::kNoFrame;) {
        std::vector<std::uint8_t> const b = PackedFrame(w, h, static_cast<int>(frame));
        std::vector<std::uint8_t> const e = PackedFrame(2 * w, 2 * h, static_cast<int>(frame));
        std::uint32_t length = 0;
        ASSERT_TRUE(codec.EncodeFrame(b.data(), nullptr, e.data(), out.data(), static_cast<std::uint32_t>(out.size()),
                                      &length, &frame))
            << codec.Error();
        coded.emplace_back(out.begin(), out.begin() + length);
        base[static_cast<int>(codec.LastCodedFrame())] = *codec.LastReconstruction();
        enhancement[static_cast<int>(codec.LastCodedFrame())] = *codec.LastEnhancementReconstruction();
        ASSERT_LT(coded.size(), 20u);
    }
    ASSERT_EQ(coded.size(), static_cast<std::size_t>(frames));
    {
        // The base layer is the stream a one-layer session codes: its header and every frame's
        // bytes up to the enhancement VOP.
        QeltaCodec single;
        ConfigureTwoLayers(single, w, h, frames);
        single.GetParameterBlock()->highestLayer[0] = 0;
        std::uint8_t const *h1 = nullptr;
        std::uint32_t l1 = 0;
        ASSERT_TRUE(single.EncodeBegin(nullptr, &h1, &l1));
        ASSERT_LT(l1, headerLength);
        EXPECT_TRUE(std::equal(h1, h1 + l1, streamHeader.begin()));
        std::size_t k = 0;
        for (std::uint32_t frame = single.CurrentFrame(); frame != QeltaCodec::kNoFrame && k < coded.size(); ++k) {
            std::vector<std::uint8_t> const b = PackedFrame(w, h, static_cast<int>(frame));
            std::uint32_t length = 0;
            ASSERT_TRUE(single.EncodeFrame(b.data(), nullptr, nullptr, out.data(),
                                           static_cast<std::uint32_t>(out.size()), &length, &frame));
            ASSERT_LT(length, coded[k].size());
            EXPECT_TRUE(std::equal(out.begin(), out.begin() + length, coded[k].begin())) << k;
            EXPECT_EQ(coded[k][length + 3], kStartVop) << "the enhancement VOP follows";
        }
        EXPECT_EQ(k, coded.size());
    }

    QeltaCodec decoder;
    decoder.SetStreamHeader(streamHeader.data(), static_cast<std::uint32_t>(streamHeader.size()));
    std::uint32_t flag = 1;
    ASSERT_TRUE(decoder.DecodeBegin(&flag, 3, nullptr)) << decoder.Error();
    EXPECT_EQ(decoder.DecodedWidth(), w);
    EXPECT_EQ(decoder.DecodedHeight(), h);
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>((3 * w + 3) & ~3) * h);
    for (auto const &f : coded)
        EXPECT_TRUE(decoder.DecodeFrame(f.data(), static_cast<std::uint32_t>(f.size()), rgb.data(), 0, 0))
            << decoder.Error();

    CScalableDecodeSession session;
    ASSERT_TRUE(session.Open(streamHeader.data(), streamHeader.size())) << session.Error();
    std::vector<CScalableDecodeSession::Picture> pictures;
    std::vector<int> shown[2];
    auto take = [&] {
        for (auto const &p : pictures) {
            int const frame = p.picture->time / 12;  // sixtieths of a second at 5 frames a second
            auto const &expect = p.layer == 0 ? base : enhancement;
            ASSERT_EQ(expect.count(frame), 1u) << p.layer << " " << frame;
            EXPECT_TRUE(SamePlanes(*p.picture, expect.at(frame))) << p.layer << " " << frame;
            shown[p.layer].push_back(frame);
        }
        pictures.clear();
    };
    for (auto const &f : coded) {
        ASSERT_TRUE(session.DecodeFrame(f.data(), f.size(), pictures)) << session.Error();
        take();
    }
    session.Flush(pictures);
    take();
    std::vector<int> const all = {0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(shown[0], all);
    EXPECT_EQ(shown[1], all);
}

// What the codec interface does not code is refused at EncodeBegin, and a frame without its
// enhancement source fails.
TEST(EnhancementCodec, WhatIsNotCodedIsRefused)
{
    struct Case
    {
        char const *what, *error;
        void (*change)(QeltaCodec &);
    } const cases[] = {
        {"temporal", "temporal enhancement layers are not encoded",
         [](QeltaCodec &c) { c.GetParameterBlock()->enhancementFrameStep[0] = 2; }},
        {"1:1", "a spatial enhancement layer needs sampling factors of 1 to 31 other than 1:1",
         [](QeltaCodec &c) {
             QeltaCodecParameters &p = *c.GetParameterBlock();
             p.horSamplingFactorN = p.vertSamplingFactorN = 1;
         }},
        {"size", "the enhancement frame size is not the frame size scaled by the sampling factors",
         [](QeltaCodec &c) { c.GetParameterBlock()->enhancementFrameWidth = 2048; }},
        {"standard syntax", "enhancement layers are coded in the system's syntax only",
         [](QeltaCodec &c) { c.SetStreamSyntax(StreamSyntax::Standard); }},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        QeltaCodec codec;
        ConfigureTwoLayers(codec, 48, 32, 3);
        c.change(codec);
        EXPECT_FALSE(codec.EncodeBegin(nullptr, nullptr, nullptr));
        EXPECT_EQ(codec.Error(), c.error);
    }
    QeltaCodec codec;
    ConfigureTwoLayers(codec, 48, 32, 3);
    ASSERT_TRUE(codec.EncodeBegin(nullptr, nullptr, nullptr)) << codec.Error();
    std::vector<std::uint8_t> const b = PackedFrame(48, 32, 0);
    std::vector<std::uint8_t> out(1 << 16);
    std::uint32_t length = 7, next = 0;
    EXPECT_FALSE(codec.EncodeFrame(b.data(), nullptr, nullptr, out.data(), static_cast<std::uint32_t>(out.size()),
                                   &length, &next));
    EXPECT_EQ(codec.Error(), "no enhancement-layer source frame");

    // Room for the base VOP but not for the enhancement VOP: the frame fails without a byte past
    // the capacity, and the session stops rather than code the base frame again.
    std::uint32_t baseLength = 0;
    {
        QeltaCodec single;
        ConfigureTwoLayers(single, 48, 32, 3);
        single.GetParameterBlock()->highestLayer[0] = 0;
        ASSERT_TRUE(single.EncodeBegin(nullptr, nullptr, nullptr)) << single.Error();
        ASSERT_TRUE(single.EncodeFrame(b.data(), nullptr, nullptr, out.data(), static_cast<std::uint32_t>(out.size()),
                                       &baseLength, &next));
    }
    std::vector<std::uint8_t> const e = PackedFrame(96, 64, 0);
    std::fill(out.begin(), out.end(), 0xA5);
    std::uint32_t const capacity = baseLength + 6;
    EXPECT_FALSE(codec.EncodeFrame(b.data(), nullptr, e.data(), out.data(), capacity, &length, &next));
    EXPECT_EQ(codec.Error(), "enhancement layer: the VOP does not fit the output at quantiser 31; the session stops");
    EXPECT_EQ(length, 0u);
    EXPECT_TRUE(std::all_of(out.begin() + capacity, out.end(), [](std::uint8_t v) { return v == 0xA5; }));
    EXPECT_FALSE(codec.EncodeFrame(b.data(), nullptr, e.data(), out.data(), static_cast<std::uint32_t>(out.size()),
                                   &length, &next));
    EXPECT_EQ(codec.Error(), "the session is not encoding");
}

// The estimation of an enhancement B-VOP over the other layer's picture, on constructed sources:
// the past reference moved by a known vector chooses forward with that vector, the future reference
// itself backward, and the mean of both mostly interpolate.
TEST(EnhancementEstimation, BVOPModesOverTheOtherLayersPicture)
{
    int const w = 80, h = 64;
    CDecodedPicture past, future;
    past.Allocate(w, h);
    future.Allocate(w, h);
    // Smooth luma texture (the coarse search steps two samples), none in chroma (its cost in the
    // search is an estimate a sample off at times).
    for (int k = 0; k < 2; ++k) {
        CDecodedPicture &p = k ? future : past;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.y[static_cast<std::size_t>(y) * w + x] =
                    static_cast<std::uint8_t>(128 + 60 * std::sin(x / (5.0 + k) + k) * std::cos(y / (7.0 - k)) +
                                              30 * std::sin((x + 2 * y) / 11.0));
    }
    past.time = 0, future.time = 2;
    int const dx = 4, dy = -2;  // the source at (x, y) is the past reference at (x + dx, y + dy)
    struct Case
    {
        char const *what;
        int mode;
    } const cases[] = {{"forward", 3}, {"backward", 2}, {"interpolate", 1}};
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        auto enh = MakeScalableLayer(1, w, h, 2, 1, 1, 2, 1, 2);
        Picture s;
        s.width = w, s.height = h;
        s.y.resize(static_cast<std::size_t>(w) * h);
        s.u.resize(static_cast<std::size_t>(w / 2) * (h / 2));
        s.v.resize(s.u.size());
        auto at = [](CDecodedPicture const &p, std::vector<std::uint8_t> const &plane, int stride, int rows, int x,
                     int y) {
            (void)p;
            return plane[static_cast<std::size_t>(std::clamp(y, 0, rows - 1)) * stride + std::clamp(x, 0, stride - 1)];
        };
        auto fill = [&](std::vector<std::uint8_t> &out, std::vector<std::uint8_t> const &pp,
                        std::vector<std::uint8_t> const &fp, int pw, int ph, int sx, int sy) {
            for (int y = 0; y < ph; ++y)
                for (int x = 0; x < pw; ++x) {
                    int const a = at(past, pp, pw, ph, x + sx, y + sy), b = at(future, fp, pw, ph, x, y);
                    out[static_cast<std::size_t>(y) * pw + x] =
                        static_cast<std::uint8_t>(c.mode == 3   ? a
                                                  : c.mode == 2 ? b
                                                                : (at(past, pp, pw, ph, x, y) + b + 1) >> 1);
                }
        };
        fill(s.y, past.y, future.y, w, h, dx, dy);
        std::fill(s.u.begin(), s.u.end(), 128);
        std::fill(s.v.begin(), s.v.end(), 128);
        Load(*enh, s);
        std::string why;
        ASSERT_TRUE(enh->EncodeEnhancementVOP(2, 0, 1, &past, 0, &future, 2, nullptr, 1u << 20, &why)) << why;
        MBStates const &mb = enh->ReconstructionDecoder().BStates();
        int const mbw = w / 16;
        int agree = 0, inner = 0;
        for (int row = 1; row + 1 < h / 16; ++row)
            for (int column = 1; column + 1 < mbw; ++column) {
                auto const &m = mb[static_cast<std::size_t>(row * mbw + column)];
                ++inner;
                bool ok = m.bType == c.mode;
                if (c.mode == 3)
                    ok = ok && m.mv[0][0] == 2 * dx && m.mv[0][1] == 2 * dy;
                agree += ok;
            }
        // The forward vector of an interpolated macroblock is searched alone, so the mean of both
        // references need not win everywhere.
        if (c.mode == 1)
            EXPECT_GE(2 * agree, inner);
        else
            EXPECT_EQ(agree, inner);
    }
}
