// Field motion estimation: macroblocks whose two fields the decoder's field compensation moved by
// different known amounts give those field vectors; the search's costs and its own field
// prediction are the decoder's; both forms of the search agree; B-VOP field vectors read back with
// the decoder's predictor rule; and whole interlaced streams predict as the decoder does.
#include "EncoderProbe.h"

#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"

#include "LibavStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using mpeg4test::EncoderProbe;

namespace {

constexpr int kFieldW = 96, kFieldH = 96, kFieldBorder = 32, kFieldPitch = kFieldW + 2 * kFieldBorder;
constexpr int kChromaPitch = kFieldW / 2 + 32;

// The decoder's field prediction, called as the decoder calls it.
class FieldDecoder : public CVideoObjectDecoder
{
public:
    FieldDecoder() : CVideoObjectDecoder(&m_Bits, StreamSyntax::Standard) {}
    using CVideoObjectDecoder::PredictFields;
    CVideoBitReader m_Bits;
};

// A smooth random picture, and the same samples repeated beyond its edges as the encoder's search
// planes hold them.
struct FieldReference {
    CDecodedPicture picture;
    std::vector<std::uint8_t> padded = std::vector<std::uint8_t>(kFieldPitch * (kFieldH + 2 * kFieldBorder));
    std::vector<std::uint8_t> chroma = std::vector<std::uint8_t>(kChromaPitch * (kFieldH / 2 + 32), 128);
    std::vector<std::uint8_t> half;

    explicit FieldReference(unsigned seed)
    {
        picture.Allocate(kFieldW, kFieldH);
        std::mt19937 rng(seed);
        std::vector<int> grid(34 * 34); // a point beyond the last third
        for (int &g : grid)
            g = int(rng() % 256);
        for (int y = 0; y < kFieldH; ++y)
            for (int x = 0; x < kFieldW; ++x) {
                int const cx = x / 3, cy = y / 3, fx = x % 3, fy = y % 3;
                auto g = [&](int i, int j) { return grid[std::size_t((cy + j) * 34 + cx + i)]; };
                picture.y[std::size_t(y * picture.lumaStride + x)] = std::uint8_t(
                    ((3 - fx) * (3 - fy) * g(0, 0) + fx * (3 - fy) * g(1, 0) + (3 - fx) * fy * g(0, 1) + fx * fy * g(1, 1)) / 9);
            }
        std::fill(picture.u.begin(), picture.u.end(), 128);
        std::fill(picture.v.begin(), picture.v.end(), 128);
        for (int y = 0; y < kFieldH + 2 * kFieldBorder; ++y)
            for (int x = 0; x < kFieldPitch; ++x)
                padded[std::size_t(y * kFieldPitch + x)] =
                    picture.y[std::size_t(std::clamp(y - kFieldBorder, 0, kFieldH - 1) * picture.lumaStride +
                                          std::clamp(x - kFieldBorder, 0, kFieldW - 1))];
    }
    std::uint8_t const *Luma() const { return padded.data() + kFieldBorder * kFieldPitch + kFieldBorder; }
    std::uint8_t const *Chroma(int x, int y) const { return chroma.data() + (y + 16) * kChromaPitch + x + 16; }
    void Attach(EncoderProbe &enc, int rounding)
    {
        CVideoObjectEncoder::BuildHalfSamplePlane(Luma(), kFieldPitch, kFieldW, kFieldH, rounding, half);
        enc.m_ReferenceRect = CVideoRect(0, 0, kFieldW, kFieldH);
        enc.m_ReferenceLuma = Luma();
        enc.m_ReferenceLumaPitch = kFieldPitch;
        enc.m_ReferenceChromaPitch = kChromaPitch;
        enc.m_HalfSamplePlane = half.data();
        enc.m_HalfSamplePitch = 2 * kFieldW;
        enc.m_VOP.word[20] = 1;
    }
};

// The decoder's prediction of the macroblock at (x, y) with two field vectors (half samples,
// vertically in field lines).
void DecoderFields(FieldReference const &ref, int x, int y, int const (&select)[2], int const (&mv)[2][2],
                   int rounding, std::uint8_t *luma)
{
    FieldDecoder dec;
    std::uint8_t u[64], v[64];
    dec.PredictFields(ref.picture, x / 16, y / 16, {select[0], select[1]}, {{{mv[0][0], mv[0][1]}, {mv[1][0], mv[1][1]}}},
                      rounding, luma, 16, u, v, 8);
}

void LoadLuma(EncoderProbe &enc, std::uint8_t const *luma)
{
    std::copy(luma, luma + 256, enc.m_CurrentY);
    std::fill(enc.m_CurrentU, enc.m_CurrentU + 64, 128);
    std::fill(enc.m_CurrentV, enc.m_CurrentV + 64, 128);
}

void UsePortableSearch(EncoderProbe &enc, bool portable)
{
    enc.m_SearchKernel = portable ? &CVideoObjectEncoder::SearchMacroblock : &CVideoObjectEncoder::SearchMacroblockSIMD;
}

} // namespace

// Each field of the macroblock is the decoder's field prediction with its own vector and reference
// field; P-VOP estimation (rounding control 0) chooses field prediction with exactly those, in both
// forms of the search. Fields that move together keep one frame vector.
TEST(FieldEstimation, KnownFieldMovesGiveThoseFieldVectors)
{
    struct Case {
        int top[2], topSelect, bottom[2], bottomSelect;
        bool field;
    };
    Case const cases[] = {
        {{6, 2}, 0, {-10, 4}, 1, true},  // integer, apart
        {{0, 0}, 1, {8, -2}, 0, true},   // the top field from the bottom reference field
        {{-14, -6}, 1, {-4, -4}, 1, true},
        {{7, 2}, 0, {-3, 5}, 1, true},   // half samples across and between field lines
        {{5, -3}, 1, {11, 1}, 0, true},
        {{4, 2}, 0, {4, 2}, 1, false},   // a frame move of (2, 2) samples
    };
    int const rounding = 0;
    {
        for (bool portable : {false, true})
            for (Case const &c : cases) {
                SCOPED_TRACE(::testing::Message() << (portable ? "portable " : "SSE2 ")
                                                  << c.top[0] << "," << c.top[1] << " / " << c.bottom[0] << ","
                                                  << c.bottom[1]);
                FieldReference ref(7);
                EncoderProbe enc(StreamSyntax::Standard);
                UsePortableSearch(enc, portable);
                ref.Attach(enc, rounding);
                int const x = 32, y = 48;
                int const select[2] = {c.topSelect, c.bottomSelect};
                int const mv[2][2] = {{c.top[0], c.top[1]}, {c.bottom[0], c.bottom[1]}};
                alignas(16) std::uint8_t luma[256];
                DecoderFields(ref, x, y, select, mv, rounding, luma);
                LoadLuma(enc, luma);
                CVideoMV v[10];
                CVideoObjectEncoder::PChoice const choice =
                    enc.EstimateMacroblockP(x, y, v, ref.Chroma(x / 2, y / 2), ref.Chroma(x / 2, y / 2), 16, false);
                ASSERT_FALSE(choice.intra);
                ASSERT_EQ(choice.field, c.field);
                if (!c.field) {
                    EXPECT_EQ(v[0].trueX, c.top[0]);
                    EXPECT_EQ(v[0].trueY, 2 * c.top[1]);
                    continue;
                }
                EXPECT_EQ(choice.topSelect, c.topSelect);
                EXPECT_EQ(choice.bottomSelect, c.bottomSelect);
                CVideoMV const &top = v[5 + c.topSelect], &bottom = v[7 + c.bottomSelect];
                EXPECT_EQ(top.trueX, c.top[0]);
                EXPECT_EQ(top.trueY, 2 * c.top[1]);
                EXPECT_EQ(bottom.trueX, c.bottom[0]);
                EXPECT_EQ(bottom.trueY, 2 * c.bottom[1]);
                // The block records hold the decoder's mean of the two: the neighbours' predictor.
                int const sx = c.top[0] + c.bottom[0];
                EXPECT_EQ(v[1].trueX, (sx & 3) ? (sx | 2) >> 1 : sx >> 1);
                EXPECT_EQ(v[1].trueY, c.top[1] + c.bottom[1]);
                EXPECT_EQ(choice.result, 0);
            }
    }
}

// B-VOP estimation of interlaced VOPs on constructed macroblocks: fields the decoder predicted from
// one reference with their own vectors choose field prediction from that reference with those
// vectors; the average of a forward and a backward field prediction chooses interpolated fields;
// a frame move stays a frame vector.
TEST(FieldEstimation, BVopChoicesOnConstructedFields)
{
    struct Case {
        char const *name;
        bool forward, backward, field;
        int mode;
    };
    Case const cases[] = {
        {"forward fields", true, false, true, 3},
        {"backward fields", false, true, true, 2},
        {"interpolated fields", true, true, true, 1},
        {"forward frame move", true, false, false, 3},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        FieldReference past(21), future(22);
        EncoderProbe enc(StreamSyntax::Standard);
        past.Attach(enc, 0);
        std::vector<std::uint8_t> futureHalf;
        CVideoObjectEncoder::BuildHalfSamplePlane(future.Luma(), kFieldPitch, kFieldW, kFieldH, 0, futureHalf);
        enc.m_BackwardReferenceLuma = future.Luma();
        enc.m_BackwardHalfSamplePlane = futureHalf.data();
        // Both anchors at time 0: no direct candidate, so that the choice is between the searches.
        double const rate = 30;
        std::memcpy(&enc.m_VOL.word[6], &rate, sizeof rate);
        enc.m_VOL.word[4] = 30;
        enc.m_AnchorField.assign(36, 0);
        int const x = 32, y = 32;
        int const fSelect[2] = {1, 0}, bSelect[2] = {0, 0};
        int const fMv[2][2] = {{6, -2}, {-9, 3}}, bMv[2][2] = {{-4, 2}, {7, -3}};
        int const frameSelect[2] = {0, 1}, frameMv[2][2] = {{4, 2}, {4, 2}};
        alignas(16) std::uint8_t fp[256], bp[256], luma[256];
        DecoderFields(past, x, y, c.field ? fSelect : frameSelect, c.field ? fMv : frameMv, 0, fp);
        DecoderFields(future, x, y, bSelect, bMv, 0, bp);
        for (int i = 0; i < 256; ++i)
            luma[i] = c.forward && c.backward ? std::uint8_t((fp[i] + bp[i] + 1) >> 1) : c.forward ? fp[i] : bp[i];
        LoadLuma(enc, luma);
        CVideoMV forward[5], backward[5];
        CVideoObjectEncoder::BReferences const refs{past.Chroma(x / 2, y / 2), past.Chroma(x / 2, y / 2),
                                                    future.Chroma(x / 2, y / 2), future.Chroma(x / 2, y / 2)};
        CVideoObjectEncoder::BChoice const choice =
            enc.EstimateMacroblockBInterlaced(x, y, forward, backward, 8, refs, 16, 16, 2);
        ASSERT_EQ(choice.mode, c.mode);
        ASSERT_EQ(choice.field, c.field);
        if (!c.field) {
            EXPECT_EQ(forward[0].trueX, 4);
            EXPECT_EQ(forward[0].trueY, 4);
            continue;
        }
        // Each direction searches the average on its own, which lands near its vectors, not on them.
        if (c.forward && c.backward)
            continue;
        for (int f = 0; f < 2; ++f) {
            if (c.forward) {
                EXPECT_EQ(choice.fieldSelect[f], fSelect[f]);
                EXPECT_EQ(choice.fieldForward[f].x, fMv[f][0]);
                EXPECT_EQ(choice.fieldForward[f].y, 2 * fMv[f][1]);
            }
            if (c.backward) {
                EXPECT_EQ(choice.fieldSelectBack[f], bSelect[f]);
                EXPECT_EQ(choice.fieldBackward[f].x, bMv[f][0]);
                EXPECT_EQ(choice.fieldBackward[f].y, 2 * bMv[f][1]);
            }
        }
    }
}

// Over random macroblocks at the picture's corners and inside: the field search's cost is the SAD of
// the decoder's field prediction at the vector it returns, its vector is on whole field lines and
// within the range, and the SSE2 and portable forms return the same.
TEST(FieldEstimation, SearchCostsAreTheDecoderPredictionsAndBothFormsAgree)
{
    std::mt19937 rng(11);
    FieldReference ref(3);
    int const positions[][2] = {{0, 0}, {80, 80}, {32, 16}, {0, 64}, {48, 0}};
    for (int rounding : {0, 1})
        for (auto const &p : positions)
            for (int trial = 0; trial < 4; ++trial) {
                int const x = p[0], y = p[1];
                // The reference moved by a random amount and blurred, so that no search is exact.
                alignas(16) std::uint8_t luma[256];
                int const sx = int(rng() % 13) - 6, sy = int(rng() % 13) - 6;
                for (int j = 0; j < 16; ++j)
                    for (int i = 0; i < 16; ++i) {
                        std::uint8_t const *s = ref.Luma() + (y + j + sy) * kFieldPitch + x + i + sx;
                        luma[16 * j + i] = std::uint8_t((s[0] + s[1] + s[kFieldPitch] + int(rng() % 9)) / 3);
                    }
                for (int k = 0; k < 4; ++k) {
                    int const field = k / 2, referenceField = k % 2, range = 8 + trial * 4;
                    CVideoMV found[2];
                    int cost[2];
                    for (int form = 0; form < 2; ++form) {
                        EncoderProbe enc(StreamSyntax::Standard);
                        UsePortableSearch(enc, form == 1);
                        ref.Attach(enc, rounding);
                        LoadLuma(enc, luma);
                        CVideoMV centre(CVideoPoint{2 * sx, 2 * sy});
                        cost[form] = enc.SearchField(found[form], x, y, field, referenceField, ref.Luma(), rounding,
                                                     centre, range);
                    }
                    ASSERT_EQ(cost[0], cost[1]);
                    ASSERT_EQ(found[0].trueX, found[1].trueX);
                    ASSERT_EQ(found[0].trueY, found[1].trueY);
                    CVideoMV const &v = found[0];
                    ASSERT_EQ(v.trueY % 2, 0);
                    ASSERT_LE(std::abs(v.trueX), 2 * range + 1);
                    ASSERT_LE(std::abs(v.trueY / 2), range + 1);
                    int const select[2] = {referenceField, referenceField};
                    int const mv[2][2] = {{v.trueX, v.trueY / 2}, {v.trueX, v.trueY / 2}};
                    alignas(16) std::uint8_t predicted[256];
                    DecoderFields(ref, x, y, select, mv, rounding, predicted);
                    int sad = 0;
                    for (int j = field; j < 16; j += 2)
                        for (int i = 0; i < 16; ++i)
                            sad += std::abs(luma[16 * j + i] - predicted[16 * j + i]);
                    ASSERT_EQ(sad, cost[0]) << "at " << x << "," << y << " field " << field << " from "
                                            << referenceField;
                }
            }
}

// The estimation's own field prediction (for the costs of B-VOP modes) equals the decoder's for
// random vectors with half samples, far outside the picture too; source = prediction + residual.
TEST(FieldEstimation, SearchPredictionIsTheDecoderPrediction)
{
    std::mt19937 rng(5);
    FieldReference ref(9);
    for (int trial = 0; trial < 400; ++trial) {
        int const rounding = trial & 1;
        int const x = 16 * int(rng() % 6), y = 16 * int(rng() % 6);
        int const select[2] = {int(rng() % 2), int(rng() % 2)};
        int const mv[2][2] = {{int(rng() % 161) - 80, int(rng() % 121) - 60}, {int(rng() % 161) - 80, int(rng() % 121) - 60}};
        alignas(16) std::uint8_t theirs[256], ours[256];
        DecoderFields(ref, x, y, select, mv, rounding, theirs);
        EncoderProbe enc(StreamSyntax::Standard);
        ref.Attach(enc, rounding);
        for (int f = 0; f < 2; ++f)
            enc.PredictSearchField(ref.Luma(), x, y, f, select[f], CVideoPoint{mv[f][0], 2 * mv[f][1]}, rounding, ours);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(ours[i], theirs[i]) << "trial " << trial << " sample " << i;
        // The residual against that prediction gives the source back exactly.
        std::uint8_t const *source = ref.Luma() + y * kFieldPitch + x;
        for (int j = 0; j < 16; ++j)
            for (int i = 0; i < 16; ++i) {
                int const residual = source[j * kFieldPitch + i] - ours[16 * j + i];
                ASSERT_EQ(ours[16 * j + i] + residual, source[j * kFieldPitch + i]);
            }
    }
}

// B-VOP field vectors: each field is coded against its own predictor with a vertical difference in
// field lines (the predictor halved toward zero), read back with the decoder's reader and rule; a
// frame vector moves both predictors of its direction.
TEST(FieldEstimation, BFieldVectorsReadBackWithTheDecoderRule)
{
    std::mt19937 rng(8);
    for (int fCode = 1; fCode <= 4; ++fCode) {
        EncoderProbe enc(StreamSyntax::Standard);
        mpeg4test::DecoderProbe dec(StreamSyntax::Standard);
        enc.m_ForwardFCode = CVideoObjectEncoder::FCodeRecord::FromFCode(fCode);
        enc.m_BackwardFCode = CVideoObjectEncoder::FCodeRecord::FromFCode(5 - fCode);
        enc.ResetBPredictors();
        int const r[2] = {32 << (fCode - 1), 32 << (4 - fCode)};
        struct Coded {
            int type;
            bool field;
            CVideoPoint f[2], b[2];
        };
        std::vector<Coded> coded;
        enc.Restart();
        std::uint32_t total = 0;
        auto vec = [&](int range, bool field) {
            int const y = int(rng() % unsigned(2 * range)) - range;
            return CVideoPoint{int(rng() % unsigned(2 * range)) - range, field ? 2 * (y / 2) : y};
        };
        for (int i = 0; i < 300; ++i) {
            Coded c{1 + int(rng() % 3), rng() % 2 == 0, {}, {}};
            for (int f = 0; f < 2; ++f) {
                c.f[f] = vec(r[0], c.field);
                c.b[f] = vec(r[1], c.field);
            }
            if (i % 50 == 0) {
                // A packet of the standard syntax: only the frame predictors start again.
                enc.ResetBTopPredictors();
                c.type = -c.type;
            }
            coded.push_back(c);
            int const type = std::abs(c.type);
            total += c.field ? enc.EncodeBMBFieldVectors(type, c.f, c.b) : enc.EncodeBMBVectors(type, c.f[0], c.b[0], {});
        }
        ASSERT_EQ(total, enc.m_Out.BitCount());
        dec.Feed(enc.Bytes());
        CVideoPoint p[2][2] = {}; // [forward, backward][top, bottom]
        auto wrap = [](int v, int range) { return v < -range ? v + 2 * range : v >= range ? v - 2 * range : v; };
        for (Coded const &c : coded) {
            if (c.type < 0)
                p[0][0] = p[1][0] = {0, 0};
            int const type = std::abs(c.type);
            for (int dir = 0; dir < 2; ++dir) {
                if (type != 1 && type != (dir == 0 ? 3 : 2))
                    continue;
                CVideoPoint const *want = dir == 0 ? c.f : c.b;
                int const fCodeDir = dir == 0 ? fCode : 5 - fCode;
                for (int f = 0; f < (c.field ? 2 : 1); ++f) {
                    int dx, dy;
                    ASSERT_TRUE(dec.DecodeVectorDifference(fCodeDir, dx, dy));
                    CVideoPoint &pf = p[dir][f];
                    if (c.field) {
                        CVideoPoint const got{wrap(pf.x + dx, r[dir]), 2 * wrap(pf.y / 2 + dy, r[dir])};
                        ASSERT_EQ(got.x, want[f].x);
                        ASSERT_EQ(got.y, want[f].y);
                        pf = got;
                    } else {
                        CVideoPoint const got{wrap(pf.x + dx, r[dir]), wrap(pf.y + dy, r[dir])};
                        ASSERT_EQ(got.x, want[0].x);
                        ASSERT_EQ(got.y, want[0].y);
                        p[dir][0] = p[dir][1] = got;
                    }
                }
            }
        }
        EXPECT_EQ(dec.BitsRead(), total);
    }
}

namespace {

// A decoder that keeps what it read of each macroblock: field prediction and the mode.
class FieldStreamReader : public CVideoObjectDecoder
{
public:
    explicit FieldStreamReader(StreamSyntax syntax) : CVideoObjectDecoder(&m_Bits, syntax) {}
    bool Open(std::vector<std::uint8_t> const &s, std::size_t headerLength)
    {
        m_Bits.Attach(s.data(), static_cast<std::uint32_t>(headerLength));
        return ReadStreamHeader() && PrepareLayer();
    }
    bool Decode(std::uint8_t const *data, std::size_t length)
    {
        m_Bits.Attach(data, static_cast<std::uint32_t>(length));
        if (FindNextStartCode() != 0 || ParseVOPHeader() != kVopCoded || !DecodeVOPData())
            return false;
        type = VOPCodingType();
        std::vector<MacroblockState> const &states = type == 2 ? m_BMB : m_MB;
        fields = directFields = 0;
        for (std::size_t i = 0; i < states.size(); ++i) {
            fields += states[i].fieldPred && states[i].bType != 0 ? 1 : 0;
            directFields += type == 2 && states[i].bType == 0 && states[i].fieldPred ? 1 : 0;
        }
        picture = Current();
        if (type != 2)
            CommitAnchor();
        return true;
    }
    CVideoBitReader m_Bits;
    CDecodedPicture picture;
    int type = 0, fields = 0, directFields = 0;
};

struct FieldStreamRun {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint32_t> order; // coding order
    std::string error;
};

FieldStreamRun EncodeFieldScene(StreamSyntax syntax, int qp, int pFrames, int bFrames, int frames)
{
    FieldStreamRun run;
    QeltaCodec codec;
    codec.SetStreamSyntax(syntax);
    QeltaCodecParameters &p = *codec.GetParameterBlock();
    p.SetVideoObjectCount(1);
    p.frameWidth = 176;
    p.frameHeight = 144;
    p.lastFrame = static_cast<std::uint32_t>(frames - 1);
    p.govPeriod[0] = 15;
    p.frameRate[0][0] = 30;
    p.searchBandWidth = 0;
    p.quantiserI[0][0] = p.quantiserP[0][0] = p.quantiserB[0][0] = qp;
    p.bVOPsBetweenAnchors[0] = bFrames;
    p.pVOPsBetweenIVOPs[0] = pFrames;
    p.interlaced[0][0] = true;
    std::uint8_t const *header = nullptr;
    std::uint32_t length = 0;
    if (!codec.EncodeBegin(nullptr, &header, &length)) {
        run.error = codec.Error();
        return run;
    }
    run.stream.assign(header, header + length);
    std::vector<std::uint8_t> out(176 * 144 * 4);
    std::uint32_t frame = codec.CurrentFrame();
    while (frame != QeltaCodec::kNoFrame && run.order.size() <= std::size_t(frames)) {
        mpeg4test::Picture const s = mpeg4test::Scene(176, 144, int(frame), true);
        run.order.push_back(frame);
        if (!codec.EncodeFrameI420(s.y.data(), s.u.data(), s.v.data(), 176, 88, out.data(),
                                   static_cast<std::uint32_t>(out.size()), &length, &frame)) {
            run.error = codec.Error();
            return run;
        }
        run.stream.insert(run.stream.end(), out.begin(), out.begin() + length);
    }
    return run;
}

} // namespace

// Whole streams of the scene whose fields move apart: P- and B-VOPs choose field prediction, B-VOPs
// field direct mode too, and every macroblock of every VOP decodes close to the source (an encoder
// that predicted otherwise than the decoder would leave its residual on another prediction).
TEST(FieldEstimation, InterlacedStreamsPredictAsTheDecoder)
{
    struct Shape {
        char const *name;
        int pFrames, bFrames;
    };
    for (StreamSyntax syntax : {StreamSyntax::Standard, StreamSyntax::Qe10})
        for (Shape const shape : {Shape{"P, 2 B", 3, 2}, Shape{"I B x9", 0, 9}}) {
            SCOPED_TRACE(::testing::Message() << (syntax == StreamSyntax::Standard ? "standard " : "qe10 ")
                                              << shape.name);
            FieldStreamRun const run = EncodeFieldScene(syntax, 2, shape.pFrames, shape.bFrames, 12);
            ASSERT_TRUE(run.error.empty()) << run.error;
            ElementaryStreamCut const cut = CutElementaryStream(run.stream.data(), run.stream.size());
            ASSERT_EQ(cut.frames.size(), run.order.size());
            FieldStreamReader reader(syntax);
            ASSERT_TRUE(reader.Open(run.stream, cut.headerLength)) << reader.Error();
            int fields[3] = {}, directFields = 0;
            double worst = 0;
            for (std::size_t n = 0; n < cut.frames.size(); ++n) {
                ASSERT_TRUE(reader.Decode(run.stream.data() + cut.frames[n].first, cut.frames[n].second))
                    << reader.Error();
                fields[reader.type] += reader.fields;
                directFields += reader.directFields;
                mpeg4test::Picture const source = mpeg4test::Scene(176, 144, int(run.order[n]), true);
                for (int my = 0; my < 9; ++my)
                    for (int mx = 0; mx < 11; ++mx) {
                        int sum = 0;
                        for (int j = 0; j < 16; ++j)
                            for (int i = 0; i < 16; ++i) {
                                int const x = 16 * mx + i, y = 16 * my + j;
                                sum += std::abs(reader.picture.y[std::size_t(y * reader.picture.lumaStride + x)] -
                                                source.y[std::size_t(y * 176 + x)]);
                            }
                        worst = std::max(worst, sum / 256.0);
                    }
            }
            std::printf("%s, %s: %d field P, %d field B, %d field direct macroblocks; worst macroblock %.2f\n",
                        syntax == StreamSyntax::Standard ? "standard" : "qe10", shape.name, fields[1], fields[2],
                        directFields, worst);
            EXPECT_GT(fields[2], 0);
            if (shape.pFrames) {
                EXPECT_GT(fields[1], 0);
                EXPECT_GT(directFields, 0);
            }
            // The system's quantiser-width escape carries fewer level bits than the standard's, which
            // shows at quantiser 2 on the residual of the square's uncovered edges.
            EXPECT_LT(worst, syntax == StreamSyntax::Standard ? 2.5 : 4.0);
        }
}
