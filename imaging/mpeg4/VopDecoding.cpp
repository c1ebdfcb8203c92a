// The macroblock layer of I- and P-VOPs: headers, vectors, block texture with the escapes of both
// syntaxes, intra DC/AC prediction, inverse quantisation, motion-compensated prediction and
// reconstruction. Every fault of the data (a code that is no code word, a run past the block's end,
// a quantiser of 0, a packet header that does not fit the VOP, data that ends early) ends the VOP with
// a reason; no write ever leaves the 64 coefficients of a block or the planes of a picture.
#include "core/Logger.h"
#include "imaging/mpeg4/Dequantise.h"
#include "imaging/mpeg4/InverseDCT.h"
#include "imaging/mpeg4/ReconstructionKernels.h"
#include "imaging/mpeg4/ReconstructionRows.h"
#include "imaging/mpeg4/RvlcDecoding.h"
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {
int Median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int ClampQuantiser(int q)
{
    return std::clamp(q, 1, 31);
}

// Position of a block's DC/AC predictor: dx, dy of the macroblock and the block in it.
struct NeighbourBlock {
    int dx, dy, block;
};
// [block][0 left, 1 above-left, 2 above]
const NeighbourBlock kPredictionNeighbour[6][3] = {
    {{-1, 0, 1}, {-1, -1, 3}, {0, -1, 2}}, {{0, 0, 0}, {0, -1, 2}, {0, -1, 3}},
    {{-1, 0, 3}, {-1, 0, 1}, {0, 0, 0}},   {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    {{-1, 0, 4}, {-1, -1, 4}, {0, -1, 4}}, {{-1, 0, 5}, {-1, -1, 5}, {0, -1, 5}},
};

// Vector candidates: [block][0 left, 1 above, 2 above-right].
const NeighbourBlock kVectorCandidate[4][3] = {
    {{-1, 0, 1}, {0, -1, 2}, {1, -1, 2}},
    {{0, 0, 0}, {0, -1, 3}, {1, -1, 2}},
    {{-1, 0, 3}, {0, 0, 0}, {0, 0, 1}},
    {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
};

int ChromaVectorOne(int v)
{
    return (v >> 1) | (v & 1);
}

int ChromaVectorSum(int sum)
{
    static const int kRound[16] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2};
    return kRound[sum & 15] + ((sum >> 3) & ~1);
}
// A field-DCT macroblock holds the top field in rows 0-7 and the bottom field in rows 8-15.
void FieldToFrameRows(std::uint8_t *luma, int stride)
{
    std::uint8_t rows[16][16];
    for (int r = 0; r < 16; ++r)
        std::memcpy(rows[r], luma + r * stride, 16);
    for (int k = 0; k < 8; ++k) {
        std::memcpy(luma + (2 * k) * stride, rows[k], 16);
        std::memcpy(luma + (2 * k + 1) * stride, rows[8 + k], 16);
    }
}

void FieldToFrameResidual(std::int16_t (*residual)[64])
{
    std::int16_t whole[16][16];
    for (int b = 0; b < 4; ++b)
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i)
                whole[(b >> 1) * 8 + j][(b & 1) * 8 + i] = residual[b][j * 8 + i];
    for (int r = 0; r < 16; ++r) {
        int const from = (r & 1) ? 8 + r / 2 : r / 2;
        for (int i = 0; i < 16; ++i)
            residual[((r >> 3) << 1) | (i >> 3)][(r & 7) * 8 + (i & 7)] = whole[from][i];
    }
}
} // namespace

void CDecodedPicture::Allocate(int w, int h)
{
    width = w;
    height = h;
    lumaStride = (w + 15) / 16 * 16;
    lumaRows = (h + 15) / 16 * 16;
    chromaStride = lumaStride / 2;
    chromaRows = lumaRows / 2;
    y.assign(static_cast<std::size_t>(lumaStride) * static_cast<std::size_t>(lumaRows), 0);
    u.assign(static_cast<std::size_t>(chromaStride) * static_cast<std::size_t>(chromaRows), 128);
    v.assign(u.size(), 128);
}

bool CVideoObjectDecoder::Fail(std::string why)
{
    if (m_Error.empty())
        m_Error = std::move(why);
    return false;
}

bool CVideoObjectDecoder::PrepareLayer()
{
    if (AlphaUsage() != 0 || BinaryOnly())
        return Refuse("shaped video objects are not decoded yet");
    if (m_SpriteUsage && EnhancementLayer())
        return Refuse("sprites in enhancement layers are not decoded");
    m_Vlc = BuildDecoderSet(m_Reader);
    for (int k = 0; k < kVlcSlotCount; ++k)
        m_Codes[static_cast<std::size_t>(k)] = static_cast<CHuffmanDecoder *>(&(*m_Vlc)[k]);
    BuildEventTables();
    m_ChenWang = std::make_unique<CInvBlockDCT>(8);
    m_MBW = (m_Width + 15) / 16;
    m_MBH = (m_Height + 15) / 16;
    for (auto &p : m_Pictures) {
        p = std::make_unique<CDecodedPicture>();
        p->Allocate(m_Width, m_Height);
    }
    m_MB.assign(static_cast<std::size_t>(m_MBW) * static_cast<std::size_t>(m_MBH), MacroblockState{});
    m_Store.assign(m_MB.size() * 6, PredictionStore{});
    m_HaveNewer = m_HaveOlder = false;
    if (m_SpriteUsage)
        return PrepareSpriteLayer();
    return true;
}

void CVideoObjectDecoder::CommitAnchor()
{
    // older <- newer <- current; the old older picture is reused for the next VOP.
    int const freed = m_OlderSlot;
    m_OlderSlot = m_NewerSlot;
    m_NewerSlot = m_CurrentSlot;
    m_CurrentSlot = freed;
    m_HaveOlder = m_HaveNewer;
    m_HaveNewer = true;
}

// ---------------------------------------------------------------------------------------- texture

bool CVideoObjectDecoder::DecodeIntraDCDifferential(bool luma, int &value)
{
    int const size = Code(luma ? kVlcDcSizeLum : kVlcDcSizeChrom).Decode();
    if (size < 0)
        return Fail("no dct_dc_size code word");
    if (size == 0) {
        value = 0;
        return true;
    }
    std::uint32_t v;
    if (size <= 8) {
        v = Bits(size);
    } else if (m_Syntax == StreamSyntax::Qe10) {
        // The system puts the marker after the top eight bits.
        std::uint32_t const hi = Bits(8);
        Bits(1);
        v = (hi << (size - 8)) | Bits(size - 8);
    } else {
        v = Bits(size);
        Bits(1);
    }
    int const mask = (1 << size) - 1;
    value = (v >> (size - 1)) & 1 ? static_cast<int>(v) : -static_cast<int>(~v & static_cast<std::uint32_t>(mask));
    return true;
}

bool CVideoObjectDecoder::DecodeEscape(bool intra, int qp, int &last, int &run, int &level)
{
    CHuffmanDecoder &vlc = Code(intra ? kVlcTcoefIntra : kVlcTcoefInter);
    auto event = [&](CoefficientEvent &e) {
        int const symbol = vlc.Decode();
        if (symbol < 0 || symbol >= 102)
            return Fail(symbol < 0 ? "no coefficient code word" : "an escape inside an escape");
        e = intra ? IntraEvent(symbol) : InterEvent(symbol);
        return true;
    };
    if (Bits(1) == 0) { // first escape: the level is beyond the largest of its run
        CoefficientEvent e{};
        if (!event(e))
            return false;
        bool const negative = Bits(1) != 0;
        last = e.last;
        run = e.run;
        int const magnitude = e.level + MaxLevel(intra, e.last, e.run);
        level = negative ? -magnitude : magnitude;
        return true;
    }
    if (Bits(1) == 0) { // second escape: the run is beyond the largest of its level
        CoefficientEvent e{};
        if (!event(e))
            return false;
        bool const negative = Bits(1) != 0;
        last = e.last;
        run = e.run + MaxRun(intra, e.last, e.level) + 1;
        level = negative ? -e.level : e.level;
        return true;
    }
    last = static_cast<int>(Bits(1));
    run = static_cast<int>(Bits(6));
    if (m_Syntax == StreamSyntax::Standard) {
        Bits(1);
        std::uint32_t const v = Bits(12);
        Bits(1);
        level = (v & 0x800) ? static_cast<int>(v) - 4096 : static_cast<int>(v);
        return true;
    }
    int width;
    if (m_EscapeMode == 0) {
        width = BitsPerSample();
    } else {
        width = kEscapeLevelWidth[std::clamp(qp, 0, 31)];
    }
    std::uint32_t const v = Bits(width);
    level = (v >> (width - 1)) & 1 ? static_cast<int>(v) - (1 << width) : static_cast<int>(v);
    if (m_EscapeMode != 0 && (v & 0xFF) == 0)
        Bits(1);
    return true;
}

bool CVideoObjectDecoder::DecodeCoefficients(std::int16_t *block, int start, std::uint8_t const *scan, int qp,
                                             bool intra)
{
    // The second partition of data-partitioned I- and P-VOPs may carry reversible codes.
    if (ReversibleVlc() && DataPartitioned() && VOPCodingType() != 2) {
        std::string error;
        m_SetCount = -1;
        if (m_PrereadActive) {
            if (m_PrereadNext >= m_Preread.size())
                return Fail("more coded blocks than reversible texture was read for");
            for (int k = start; k < 64; ++k)
                block[scan[k]] = 0;
            int p = start;
            for (RvlcCodedEvent const &e : m_Preread[m_PrereadNext++]) {
                p += e.run;
                if (p > 63)
                    return Fail("a coefficient run past position 63");
                block[scan[p]] = e.level;
                ++p;
            }
            return true;
        }
        if (!DecodeRvlcBlock((*m_Vlc)[intra ? kVlcRvlcIntra : kVlcRvlcInter], *m_Reader, intra,
                             m_Syntax == StreamSyntax::Qe10 ? RvlcEscape::Qe10 : RvlcEscape::Standard,
                             BitsPerSample(), block, start, scan, error))
            return Fail(error);
        (void)qp;
        return true;
    }
    CHuffmanDecoder &vlc = Code(intra ? kVlcTcoefIntra : kVlcTcoefInter);
    CoefficientEvent const *const events = intra ? IntraEvents() : InterEvents();
    int position = start;
    m_SetCount = 0;
    // Events whose word the table holds are read here through a 64-bit window while eight bytes
    // remain; the rest, and escapes, go through the coder from the same position. The positions set
    // are counted in locals, written back on every way out.
    std::uint16_t const *const table = m_EventBits ? m_EventTable[intra ? 1 : 0].data() : nullptr;
    int const shift = 64 - m_EventBits;
    std::uint8_t const *const data = m_Reader->Start();
    std::uint64_t const bytes = m_Reader->Length();
    std::uint64_t pos = m_Reader->BitPosition();
    std::uint8_t *const set = m_Set;
    int count = 0;
    auto leave = [&](bool ok) {
        m_SetCount = count;
        m_Reader->SeekToBit(pos);
        return ok ? true : Fail("a coefficient run past position 63");
    };
    // Each event takes at least one position, so at most 64 turns.
    for (;;) {
        int last, run, level;
        std::uint64_t window = 0;
        std::uint16_t e = 0;
        if (table && (pos >> 3) + 8 <= bytes) {
            std::memcpy(&window, data + (pos >> 3), sizeof window);
            window = __builtin_bswap64(window) << (pos & 7);
            e = table[window >> shift];
        }
        if (e != 0) {
            int const length = e & 15;
            int const negative = -static_cast<int>((window >> (63 - length)) & 1);
            last = e >> 15;
            run = (e >> 9) & 63;
            level = (((e >> 4) & 31) ^ negative) - negative;
            pos += static_cast<std::uint64_t>(length) + 1;
        } else {
            m_Reader->SeekToBit(pos);
            m_SetCount = count;
            int const symbol = vlc.Decode();
            if (symbol < 0)
                return Fail("no coefficient code word");
            if (symbol < 102) {
                CoefficientEvent const ev = events[symbol];
                last = ev.last;
                run = ev.run;
                level = Bits(1) ? -ev.level : ev.level;
            } else {
                if (!DecodeEscape(intra, qp, last, run, level))
                    return false;
                level = std::clamp(level, -32768, 32767);
            }
            pos = m_Reader->BitPosition();
        }
        position += run;
        if (position > 63)
            return leave(false);
        std::uint8_t const at = scan[position];
        block[at] = static_cast<std::int16_t>(level);
        set[count++] = at;
        ++position;
        if (last)
            return leave(true);
        if (position > 63)
            return leave(false);
    }
}

void CVideoObjectDecoder::DequantiseH263(std::int16_t *coef, int start, int qp) const
{
    DequantiseH263Block(coef, start, qp);
}

void CVideoObjectDecoder::DequantiseMPEGIntra(std::int16_t *coef, int qp) const
{
    DequantiseMatrixLevels(coef, const_cast<CVOLParameters &>(m_VOL).IntraMatrix(), qp, true);
}

void CVideoObjectDecoder::DequantiseMPEGInter(std::int16_t *coef, int qp) const
{
    DequantiseMatrixLevels(coef, const_cast<CVOLParameters &>(m_VOL).NonIntraMatrix(), qp, false);
}

void CVideoObjectDecoder::InverseTransformIntra(std::int16_t *coef, std::uint8_t *dst, int stride)
{
    if (m_Syntax == StreamSyntax::Qe10)
        InvDCTToPixelsSIMD(coef, 8, dst, stride);
    else
        m_ChenWang->InvDCTToPixels(coef, 8, dst, stride);
}

void CVideoObjectDecoder::InverseTransformInter(std::int16_t *coef, std::int16_t *dst, int pitch)
{
    if (m_Syntax == StreamSyntax::Qe10)
        InvDCTToResidualSIMD(coef, 8, dst, pitch);
    else
        InvDCTToResidual(coef, 8, dst, pitch);
}

bool CVideoObjectDecoder::DecodeIntraBlock(int mbx, int mby, int block, MacroblockState &mb, std::uint8_t *dst,
                                           int stride)
{
    bool const luma = block < 4;
    int const qp = mb.qp;
    if (qp <= 0)
        return Fail("a quantiser of 0");
    int const scaler = luma ? LumaDcScaler(qp) : ChromaDcScaler(qp);
    int const defaultDc = 1 << (BitsPerSample() + 2);

    // The DC predictors A (left), B (above-left), C (above) and their stores.
    PredictionStore const *stores[3] = {nullptr, nullptr, nullptr};
    int storeQp[3] = {qp, qp, qp};
    int dcs[3];
    for (int k = 0; k < 3; ++k) {
        NeighbourBlock const &n = kPredictionNeighbour[block][k];
        int const x = mbx + n.dx, y = mby + n.dy;
        bool ok;
        if (n.dx == 0 && n.dy == 0)
            ok = true;
        else
            ok = Available(x, y) && m_MB[static_cast<std::size_t>(y * m_MBW + x)].Intra();
        if (ok) {
            std::size_t const idx = static_cast<std::size_t>(y * m_MBW + x);
            stores[k] = &m_Store[idx * 6 + static_cast<std::size_t>(n.block)];
            storeQp[k] = m_MB[idx].qp;
        }
        dcs[k] = stores[k] ? (*stores[k])[0] : defaultDc;
    }
    int const direction = std::abs(dcs[0] - dcs[1]) >= std::abs(dcs[2] - dcs[1]) ? 1 : 2;
    PredictionStore const *predictor = direction == 1 ? stores[0] : stores[2];
    int const predictorQp = direction == 1 ? storeQp[0] : storeQp[2];

    std::int16_t *const coef = m_Block;
    std::memset(coef, 0, sizeof m_Block);
    int start = 0;
    if (!mb.dcWithAc) {
        int dc;
        if (mb.dcPreset)
            dc = mb.dc[static_cast<std::size_t>(block)];
        else if (!DecodeIntraDCDifferential(luma, dc))
            return false;
        coef[0] = static_cast<std::int16_t>(dc);
        start = 1;
    }
    if (mb.cbp & (32 >> block)) {
        std::uint8_t const *scan = AlternateVerticalScan() ? kAlternateVerticalScan
                                   : !mb.acPred            ? kZigzagScan
                                   : direction == 1        ? kAlternateVerticalScan
                                                           : kAlternateHorizontalScan;
        if (!DecodeCoefficients(coef, start, scan, qp, true))
            return false;
    }

    int const d = predictor ? (*predictor)[0] : defaultDc;
    coef[0] = static_cast<std::int16_t>(coef[0] + (d >= 0 ? (d + scaler / 2) / scaler : (d - scaler / 2) / scaler));
    if (mb.acPred && predictor) {
        auto scaled = [&](int v) {
            if (predictorQp == qp)
                return v;
            int const t = v * predictorQp;
            return t >= 0 ? (t + qp / 2) / qp : (t - qp / 2) / qp;
        };
        for (int i = 1; i < 8; ++i) {
            if (direction == 1)
                coef[i * 8] = static_cast<std::int16_t>(coef[i * 8] + scaled((*predictor)[7 + i]));
            else
                coef[i] = static_cast<std::int16_t>(coef[i] + scaled((*predictor)[i]));
        }
    }
    PredictionStore &own = m_Store[static_cast<std::size_t>(mby * m_MBW + mbx) * 6 + static_cast<std::size_t>(block)];
    own[0] = coef[0] * scaler;
    for (int i = 1; i < 8; ++i) {
        own[static_cast<std::size_t>(i)] = coef[i];
        own[static_cast<std::size_t>(7 + i)] = coef[i * 8];
    }
    coef[0] = static_cast<std::int16_t>(std::clamp(coef[0] * scaler, -32768, 32767));
    if (QuantType())
        DequantiseMPEGIntra(coef, qp);
    else
        DequantiseH263(coef, 1, qp);
    InverseTransformIntra(coef, dst, stride);
    return true;
}

bool CVideoObjectDecoder::DecodeInterBlock(int block, MacroblockState &mb, std::int16_t *residual, int pitch)
{
    int const qp = mb.qp;
    if (qp <= 0)
        return Fail("a quantiser of 0");
    std::int16_t *const coef = m_Block;
    std::memset(coef, 0, sizeof m_Block);
    if (!DecodeCoefficients(coef, 0, AlternateVerticalScan() ? kAlternateVerticalScan : kZigzagScan, qp, false))
        return false;
    (void)block;
    if (QuantType()) {
        DequantiseMPEGInter(coef, qp);
    } else if (m_SetCount >= 0) {
        // Only the positions the events set can be other than 0.
        DequantiseH263At(coef, m_Set, m_SetCount, qp);
    } else {
        DequantiseH263(coef, 0, qp);
    }
    InverseTransformInter(coef, residual, pitch);
    return true;
}

// --------------------------------------------------------------------------------- headers, vectors

bool CVideoObjectDecoder::Available(int mbx, int mby) const
{
    if (mbx < 0 || mby < 0 || mbx >= m_MBW || mby >= m_MBH)
        return false;
    return m_MB[static_cast<std::size_t>(mby * m_MBW + mbx)].packet == m_Packet;
}

namespace {
int Dquant(std::uint32_t code)
{
    static const int kDquant[4] = {-1, -2, 1, 2};
    return kDquant[code & 3];
}
} // namespace

bool CVideoObjectDecoder::DecodeIMacroblockHeader(MacroblockState &mb, int &qp)
{
    int symbol;
    do
        symbol = Code(kVlcMcbpcI).Decode();
    while (symbol == 8 && m_Reader->BitsRemaining() > 0);
    if (symbol < 0 || symbol > 7)
        return Fail("no mcbpc code word");
    mb.type = symbol < 4 ? 0 : 1;
    int const cbpc = symbol & 3;
    mb.acPred = Bits(1) != 0;
    int const cbpy = Code(kVlcCbpy4).Decode();
    if (cbpy < 0 || cbpy > 15)
        return Fail("no cbpy code word");
    mb.cbp = (cbpy << 2) | cbpc;
    if (mb.type == 1)
        qp = ClampQuantiser(qp + Dquant(Bits(2)));
    mb.qp = qp;
    mb.notCoded = false;
    mb.fourVectors = false;
    mb.fieldPred = false;
    mb.fieldDct = VopInterlaced() ? Bits(1) != 0 : false;
    mb.mv = {};
    return true;
}

bool CVideoObjectDecoder::DecodePMacroblockHeader(MacroblockState &mb, int &qp)
{
    mb.mv = {};
    mb.fieldDct = false;
    mb.fieldPred = false;
    mb.acPred = false;
    mb.notCoded = Bits(1) != 0;
    if (mb.notCoded) {
        mb.type = 2;
        mb.fourVectors = false;
        mb.cbp = 0;
        mb.qp = qp;
        return true;
    }
    int symbol;
    do
        symbol = Code(kVlcMcbpcP).Decode();
    while (symbol == 20 && m_Reader->BitsRemaining() > 0);
    if (symbol < 0 || symbol > 19)
        return Fail("no mcbpc code word");
    int const kind = symbol / 4;
    int const cbpc = symbol & 3;
    mb.fourVectors = kind == 2;
    mb.type = kind == 0 || kind == 2 ? 2 : kind == 1 ? 3 : kind == 3 ? 0 : 1;
    if (mb.Intra())
        mb.acPred = Bits(1) != 0;
    int cbpy = Code(kVlcCbpy4).Decode();
    if (cbpy < 0 || cbpy > 15)
        return Fail("no cbpy code word");
    if (!mb.Intra())
        cbpy = 15 - cbpy;
    mb.cbp = (cbpy << 2) | cbpc;
    if (mb.type == 1 || mb.type == 3)
        qp = ClampQuantiser(qp + Dquant(Bits(2)));
    mb.qp = qp;
    if (VopInterlaced()) {
        if (mb.Intra() || mb.cbp)
            mb.fieldDct = Bits(1) != 0;
        if (!mb.Intra() && !mb.fourVectors && Bits(1)) {
            mb.fieldPred = true;
            mb.fieldSelect = {static_cast<int>(Bits(1)), static_cast<int>(Bits(1))};
        }
    }
    return true;
}

bool CVideoObjectDecoder::DecodeVectorDifference(int fcode, int &dx, int &dy)
{
    int const f = 1 << (fcode - 1);
    int *const out[2] = {&dx, &dy};
    for (int c = 0; c < 2; ++c) {
        int const symbol = Code(kVlcMvd).Decode();
        if (symbol < 0)
            return Fail("no motion_code code word");
        int const code = symbol - 32;
        if (f == 1 || code == 0) {
            *out[c] = code;
            continue;
        }
        int const residual = static_cast<int>(Bits(fcode - 1));
        int const magnitude = (std::abs(code) - 1) * f + residual + 1;
        *out[c] = code < 0 ? -magnitude : magnitude;
    }
    return true;
}

std::array<int, 2> CVideoObjectDecoder::PredictVector(int mbx, int mby, int block) const
{
    std::array<int, 2> cand[3] = {};
    bool valid[3];
    std::size_t const self = static_cast<std::size_t>(mby * m_MBW + mbx);
    for (int k = 0; k < 3; ++k) {
        NeighbourBlock const &n = kVectorCandidate[block][k];
        int const x = mbx + n.dx, y = mby + n.dy;
        bool const inside = n.dx == 0 && n.dy == 0;
        valid[k] = inside || Available(x, y);
        if (valid[k])
            cand[k] = (inside ? m_MB[self] : m_MB[static_cast<std::size_t>(y * m_MBW + x)])
                          .mv[static_cast<std::size_t>(n.block)];
    }
    std::array<int, 2> p{};
    if (m_Syntax == StreamSyntax::Standard) {
        int const invalid = !valid[0] + !valid[1] + !valid[2];
        if (invalid == 3)
            return p;
        if (invalid == 2) {
            for (int k = 0; k < 3; ++k)
                if (valid[k])
                    return cand[k];
        }
        // One invalid candidate counts as 0 (its entry is already 0).
        for (int c = 0; c < 2; ++c)
            p[static_cast<std::size_t>(c)] = Median(cand[0][static_cast<std::size_t>(c)],
                                                    cand[1][static_cast<std::size_t>(c)],
                                                    cand[2][static_cast<std::size_t>(c)]);
        return p;
    }
    // The system's rule: without the above candidate the left one (or 0); else the median with the
    // missing candidates as 0.
    if (!valid[1])
        return valid[0] ? cand[0] : p;
    for (int c = 0; c < 2; ++c)
        p[static_cast<std::size_t>(c)] = Median(cand[0][static_cast<std::size_t>(c)],
                                                cand[1][static_cast<std::size_t>(c)],
                                                cand[2][static_cast<std::size_t>(c)]);
    return p;
}

bool CVideoObjectDecoder::DecodePVectors(int mbx, int mby, MacroblockState &mb)
{
    mb.mv = {};
    // An enhancement P-VOP over the co-located picture of the other layer carries no vectors.
    if (mb.notCoded || mb.Intra() || (EnhancementLayer() && RefSelectCode() == 3))
        return true;
    int const fcode = FCodeForward();
    int const r = 32 << (fcode - 1);
    auto wrap = [r](int v) { return v < -r ? v + 2 * r : v >= r ? v - 2 * r : v; };
    if (mb.fieldPred) {
        // Field vectors count vertically in field lines; the frame vector kept for prediction is
        // their mean.
        std::array<int, 2> const p = PredictVector(mbx, mby, 0);
        for (int f = 0; f < 2; ++f) {
            int dx, dy;
            if (!DecodeVectorDifference(fcode, dx, dy))
                return false;
            mb.fieldMv[static_cast<std::size_t>(f)] = {wrap(p[0] + dx), wrap(p[1] / 2 + dy)};
        }
        int const sx = mb.fieldMv[0][0] + mb.fieldMv[1][0];
        std::array<int, 2> const v = {(sx >> 1) | (sx & 1), mb.fieldMv[0][1] + mb.fieldMv[1][1]};
        mb.mv = {v, v, v, v};
        return true;
    }
    int const blocks = mb.fourVectors ? 4 : 1;
    for (int b = 0; b < blocks; ++b) {
        std::array<int, 2> const p = PredictVector(mbx, mby, b);
        int dx, dy;
        if (!DecodeVectorDifference(fcode, dx, dy))
            return false;
        std::array<int, 2> const v = {wrap(p[0] + dx), wrap(p[1] + dy)};
        if (mb.fourVectors)
            mb.mv[static_cast<std::size_t>(b)] = v;
        else
            mb.mv = {v, v, v, v};
    }
    return true;
}

// ----------------------------------------------------------------------------- prediction, recon

namespace {
// Copies the samples a block reads at (ix, rows rowBase + (iy + j) * rowStep) into window (stride
// 17), repeating the plane's edge samples where they lie beyond it.
__attribute__((noinline)) void FillEdgeWindow(std::uint8_t const *src, int stride, int w, int h, int rowBase,
                                              int rowStep, int ix, int iy, int bw, int bh, std::uint8_t *window)
{
    // Columns [0, lo) lie left of the plane, [hi, bw] right of it.
    int const n = bw + 1;
    int const lo = std::clamp(-ix, 0, n), hi = std::clamp(w - ix, lo, n);
    for (int j = 0; j <= bh; ++j) {
        std::uint8_t const *row = src + std::clamp(rowBase + (iy + j) * rowStep, 0, h - 1) * stride;
        std::uint8_t *o = window + j * 17;
        if (lo > 0)
            std::memset(o, row[0], static_cast<std::size_t>(lo));
        if (hi > lo)
            std::memcpy(o + lo, row + ix + lo, static_cast<std::size_t>(hi - lo));
        if (n > hi)
            std::memset(o + hi, row[w - 1], static_cast<std::size_t>(n - hi));
    }
}

bool const g_KernelsSSE2 = CpuFeatureLevel() >= 3;

// The reconstruction kernels inline where SSE2 is there.
inline void AddResidualInline(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o, int oStride)
{
    if (g_KernelsSSE2)
        mpeg4_kernels::AddResidual8x8Rows(p, pStride, r, o, oStride);
    else
        mpeg4_kernels::AddResidual8x8Portable(p, pStride, r, o, oStride);
}

inline void AverageInline(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width, std::uint8_t *o,
                          int oStride)
{
    if (g_KernelsSSE2)
        mpeg4_kernels::AveragePredictionsRows(a, b, abStride, width, o, oStride);
    else
        mpeg4_kernels::AveragePredictionsPortable(a, b, abStride, width, o, oStride);
}

inline void AverageAddResidualInline(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                     std::int16_t const *r, std::uint8_t *o, int oStride)
{
    if (g_KernelsSSE2)
        mpeg4_kernels::AverageAddResidual8x8Rows(a, b, abStride, r, o, oStride);
    else
        mpeg4_kernels::AverageAddResidual8x8Portable(a, b, abStride, r, o, oStride);
}

// Half-sample prediction of a bw x bh block at (x, y) + mv of a plane of w x h samples, or of one
// field (0 top, 1 bottom) of it, y then counting field lines. Samples beyond the plane repeat its
// edge samples; a field reads them from the padded frame, as the reference is padded as a frame.
inline void PredictSamples(std::uint8_t const *src, int stride, int w, int h, int field, int x, int y, int bw, int bh,
                           int mvx, int mvy, int rounding, std::uint8_t *dst, int dstStride)
{
    int const ix = x + (mvx >> 1), iy = y + (mvy >> 1);
    int const fx = mvx & 1, fy = mvy & 1;
    int const rowStep = field < 0 ? 1 : 2, rowBase = field < 0 ? 0 : field;
    std::uint8_t window[17 * 17];
    std::uint8_t const *base;
    int baseStride;
    // The samples read: bw + fx columns and bh + fy rows.
    int const firstRow = rowBase + iy * rowStep, lastRow = rowBase + (iy + bh - 1 + fy) * rowStep;
    if (ix >= 0 && firstRow >= 0 && ix + bw + fx <= w && lastRow < h) {
        base = src + firstRow * stride + ix;
        baseStride = stride * rowStep;
    } else {
        FillEdgeWindow(src, stride, w, h, rowBase, rowStep, ix, iy, bw, bh, window);
        base = window;
        baseStride = 17;
    }
    if (!g_KernelsSSE2)
        mpeg4_kernels::InterpolateBlockPortable(base, baseStride, bw, bh, fx, fy, rounding, dst, dstStride);
    else if (bw == 16)
        mpeg4_kernels::InterpolateRowsSSE2<16>(base, baseStride, bh, fx, fy, rounding, dst, dstStride);
    else
        mpeg4_kernels::InterpolateRowsSSE2<8>(base, baseStride, bh, fx, fy, rounding, dst, dstStride);
}
} // namespace

namespace {
// Brings the reference rows that the macroblocks four to the right will read towards the cache: a
// quarter of the luma rows and a part of the chroma ones per macroblock, at this one's vector.
void PrefetchReference(CDecodedPicture const &ref, int mbx, int mby, std::array<int, 2> const &mv)
{
    int const x = std::clamp(mbx * 16 + (mv[0] >> 1) + 64, 0, ref.lumaStride - 1);
    int const y = mby * 16 + (mv[1] >> 1) + (mbx & 3) * 4;
    for (int j = 0; j < 5; ++j) {
        int const row = std::clamp(y + j, 0, ref.lumaRows - 1);
        _mm_prefetch(reinterpret_cast<char const *>(ref.y.data() + row * ref.lumaStride + x), _MM_HINT_T0);
    }
    int const cx = x >> 1;
    int const cy = mby * 8 + (mv[1] >> 2) + (mbx & 3) * 2;
    for (int j = 0; j < 3; ++j) {
        int const row = std::clamp(cy + j, 0, ref.chromaRows - 1);
        _mm_prefetch(reinterpret_cast<char const *>(ref.u.data() + row * ref.chromaStride + cx), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<char const *>(ref.v.data() + row * ref.chromaStride + cx), _MM_HINT_T0);
    }
}
} // namespace

void CVideoObjectDecoder::PredictBlock(CDecodedPicture const &ref, int plane, int x, int y, int size, int mvx,
                                       int mvy, int rounding, std::uint8_t *dst, int dstStride) const
{
    int const w = plane == 0 ? ref.width : ref.width >> 1;
    int const h = plane == 0 ? ref.height : ref.height >> 1;
    PredictSamples(ref.Plane(plane), ref.Stride(plane), w, h, -1, x, y, size, size, mvx, mvy, rounding, dst,
                   dstStride);
}

void CVideoObjectDecoder::PredictFields(CDecodedPicture const &ref, int mbx, int mby, std::array<int, 2> const &select,
                                        std::array<std::array<int, 2>, 2> const &mv, int rounding, std::uint8_t *y,
                                        int yStride, std::uint8_t *u, std::uint8_t *v, int cStride) const
{
    for (int f = 0; f < 2; ++f) {
        int const sel = select[static_cast<std::size_t>(f)];
        int const mx = mv[static_cast<std::size_t>(f)][0], my = mv[static_cast<std::size_t>(f)][1];
        PredictSamples(ref.y.data(), ref.lumaStride, ref.width, ref.height, sel, mbx * 16, mby * 8, 16, 8, mx, my,
                       rounding, y + f * yStride, 2 * yStride);
        int const cx = ChromaVectorOne(mx), cy = ChromaVectorOne(my);
        for (int k = 1; k < 3; ++k)
            PredictSamples(ref.Plane(k), ref.chromaStride, ref.width >> 1, ref.height >> 1, sel, mbx * 8, mby * 4, 8,
                           4, cx, cy, rounding, (k == 1 ? u : v) + f * cStride, 2 * cStride);
    }
}

namespace {
// Overlapped block motion compensation: weights of the block's own prediction and of those with the
// vertical and the horizontal neighbour's vector; each position sums to 8.
const int kObmcOwn[8][8] = {
    {4, 5, 5, 5, 5, 5, 5, 4}, {5, 5, 5, 5, 5, 5, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5},
    {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 6, 6, 6, 6, 5, 5}, {5, 5, 5, 5, 5, 5, 5, 5}, {4, 5, 5, 5, 5, 5, 5, 4},
};
const int kObmcVertical[8][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {1, 1, 2, 2, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 2, 2, 1, 1}, {2, 2, 2, 2, 2, 2, 2, 2},
};
const int kObmcHorizontal[8][8] = {
    {2, 1, 1, 1, 1, 1, 1, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2},
    {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 2, 1, 1, 1, 1, 2, 2}, {2, 1, 1, 1, 1, 1, 1, 2},
};
} // namespace

void CVideoObjectDecoder::PredictLumaOBMC(CDecodedPicture const &ref, int mbx, int mby, MacroblockState const &mb,
                                          int rounding, std::uint8_t *dst, int stride) const
{
    // A neighbour outside the VOP or intra lends the block's own vector.
    auto neighbour = [&](int x, int y, int block, std::array<int, 2> const &own) {
        if (x < 0 || y < 0 || x >= m_MBW || y >= m_MBH)
            return own;
        MacroblockState const &n = m_MB[static_cast<std::size_t>(y * m_MBW + x)];
        if (n.Intra() || n.packet < 0)
            return own;
        return n.mv[static_cast<std::size_t>(block)];
    };
    for (int b = 0; b < 4; ++b) {
        int const bx = b & 1, by = b >> 1;
        std::array<int, 2> const own = mb.mv[static_cast<std::size_t>(b)];
        std::array<int, 2> const above =
            by == 0 ? neighbour(mbx, mby - 1, 2 + bx, own) : mb.mv[static_cast<std::size_t>(bx)];
        std::array<int, 2> const below = by == 0 ? mb.mv[static_cast<std::size_t>(2 + bx)] : own;
        std::array<int, 2> const left =
            bx == 0 ? neighbour(mbx - 1, mby, by * 2 + 1, own) : mb.mv[static_cast<std::size_t>(by * 2)];
        std::array<int, 2> const right =
            bx == 1 ? neighbour(mbx + 1, mby, by * 2, own) : mb.mv[static_cast<std::size_t>(by * 2 + 1)];
        int const x = mbx * 16 + bx * 8, y = mby * 16 + by * 8;
        std::uint8_t p[5][64];
        std::array<int, 2> const *const vs[5] = {&own, &above, &below, &left, &right};
        for (int k = 0; k < 5; ++k)
            PredictBlock(ref, 0, x, y, 8, (*vs[k])[0], (*vs[k])[1], rounding, p[k], 8);
        std::uint8_t *o = dst + by * 8 * stride + bx * 8;
        for (int j = 0; j < 8; ++j)
            for (int i = 0; i < 8; ++i) {
                int const v = j < 4 ? p[1][j * 8 + i] : p[2][j * 8 + i];
                int const h = i < 4 ? p[3][j * 8 + i] : p[4][j * 8 + i];
                o[j * stride + i] = static_cast<std::uint8_t>(
                    (p[0][j * 8 + i] * kObmcOwn[j][i] + v * kObmcVertical[j][i] + h * kObmcHorizontal[j][i] + 4) >> 3);
            }
    }
}

void CVideoObjectDecoder::ReconstructInter(int mbx, int mby, MacroblockState const &mb)
{
    CDecodedPicture &cur = Current();
    CDecodedPicture const &ref = *m_Pictures[m_NewerSlot];
    int const rounding = RoundingType();
    std::uint8_t *y = cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16;
    std::uint8_t *u = cur.u.data() + mby * 8 * cur.chromaStride + mbx * 8;
    std::uint8_t *v = cur.v.data() + mby * 8 * cur.chromaStride + mbx * 8;
    if (!mb.fieldPred)
        PrefetchReference(ref, mbx, mby, mb.mv[0]);
    if (mb.fieldPred) {
        PredictFields(ref, mbx, mby, mb.fieldSelect, mb.fieldMv, rounding, y, cur.lumaStride, u, v, cur.chromaStride);
    } else if (ObmcDisabled()) {
        PredictMacroblockTo(ref, mbx, mby, mb.mv, mb.fourVectors, rounding, y, cur.lumaStride, u, v, cur.chromaStride);
    } else {
        PredictLumaOBMC(ref, mbx, mby, mb, rounding, y, cur.lumaStride);
    }
    if (!mb.fieldPred && !ObmcDisabled()) {
        int cx, cy;
        if (mb.fourVectors) {
            int sx = 0, sy = 0;
            for (auto const &m : mb.mv)
                sx += m[0], sy += m[1];
            cx = ChromaVectorSum(sx);
            cy = ChromaVectorSum(sy);
        } else {
            cx = ChromaVectorOne(mb.mv[0][0]);
            cy = ChromaVectorOne(mb.mv[0][1]);
        }
        PredictBlock(ref, 1, mbx * 8, mby * 8, 8, cx, cy, rounding, u, cur.chromaStride);
        PredictBlock(ref, 2, mbx * 8, mby * 8, 8, cx, cy, rounding, v, cur.chromaStride);
    }
    if (mb.notCoded || mb.cbp == 0)
        return;
    for (int b = 0; b < 6; ++b) {
        if (!(mb.cbp & (32 >> b)))
            continue;
        std::uint8_t *o;
        int stride;
        if (b < 4) {
            o = y + (b >> 1) * 8 * cur.lumaStride + (b & 1) * 8;
            stride = cur.lumaStride;
        } else {
            o = b == 4 ? u : v;
            stride = cur.chromaStride;
        }
        AddResidualInline(o, stride, m_Residual[b], o, stride);
    }
}

bool CVideoObjectDecoder::DecodeIntraTexture(int mbx, int mby, MacroblockState &mb)
{
    CDecodedPicture &cur = Current();
    for (int b = 0; b < 6; ++b) {
        std::uint8_t *dst;
        int stride;
        if (b < 4) {
            stride = cur.lumaStride;
            dst = cur.y.data() + (mby * 16 + (b >> 1) * 8) * stride + mbx * 16 + (b & 1) * 8;
        } else {
            stride = cur.chromaStride;
            dst = (b == 4 ? cur.u.data() : cur.v.data()) + mby * 8 * stride + mbx * 8;
        }
        if (!DecodeIntraBlock(mbx, mby, b, mb, dst, stride))
            return false;
    }
    if (mb.fieldDct)
        FieldToFrameRows(cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16, cur.lumaStride);
    return true;
}

void CVideoObjectDecoder::FieldResidual(MacroblockState &mb)
{
    // Uncoded luma blocks take part in the reorder with a zero residual.
    for (int b = 0; b < 4; ++b)
        if (!(mb.cbp & (32 >> b)))
            std::memset(m_Residual[b], 0, sizeof m_Residual[b]);
    FieldToFrameResidual(m_Residual);
    mb.cbp |= 0x3C;
}

bool CVideoObjectDecoder::DecodeMacroblockI(int mbx, int mby, MacroblockState &mb, int &qp)
{
    if (!DecodeIMacroblockHeader(mb, qp))
        return false;
    mb.dcWithAc = mb.qp >= kIntraDcVlcThreshold[IntraDcVlcThr() & 7];
    CDecodedPicture &cur = Current();
    for (int b = 0; b < 6; ++b) {
        std::uint8_t *dst;
        int stride;
        if (b < 4) {
            stride = cur.lumaStride;
            dst = cur.y.data() + (mby * 16 + (b >> 1) * 8) * stride + mbx * 16 + (b & 1) * 8;
        } else {
            stride = cur.chromaStride;
            dst = (b == 4 ? cur.u.data() : cur.v.data()) + mby * 8 * stride + mbx * 8;
        }
        if (!DecodeIntraBlock(mbx, mby, b, mb, dst, stride))
            return false;
    }
    if (mb.fieldDct)
        FieldToFrameRows(cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16, cur.lumaStride);
    return true;
}

bool CVideoObjectDecoder::DecodeMacroblockP(int mbx, int mby, MacroblockState &mb, int &qp)
{
    if (!DecodePMacroblockHeader(mb, qp))
        return false;
    if (mb.Intra()) {
        mb.dcWithAc = mb.qp >= kIntraDcVlcThreshold[IntraDcVlcThr() & 7];
        CDecodedPicture &cur = Current();
        for (int b = 0; b < 6; ++b) {
            std::uint8_t *dst;
            int stride;
            if (b < 4) {
                stride = cur.lumaStride;
                dst = cur.y.data() + (mby * 16 + (b >> 1) * 8) * stride + mbx * 16 + (b & 1) * 8;
            } else {
                stride = cur.chromaStride;
                dst = (b == 4 ? cur.u.data() : cur.v.data()) + mby * 8 * stride + mbx * 8;
            }
            if (!DecodeIntraBlock(mbx, mby, b, mb, dst, stride))
                return false;
        }
        if (mb.fieldDct)
            FieldToFrameRows(cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16, cur.lumaStride);
        return true;
    }
    if (!DecodePVectors(mbx, mby, mb))
        return false;
    for (int b = 0; b < 6; ++b)
        if (mb.cbp & (32 >> b))
            if (!DecodeInterBlock(b, mb, m_Residual[b], 8))
                return false;
    if (mb.fieldDct)
        FieldResidual(mb);
    if (!ObmcDisabled()) {
        // The overlapped prediction needs the vectors of the macroblocks to the right and below:
        // reconstructed once the whole VOP is read.
        std::memcpy(m_DeferredResidual[static_cast<std::size_t>(mby * m_MBW + mbx)].data(), m_Residual,
                    sizeof m_Residual);
        return true;
    }
    ReconstructInter(mbx, mby, mb);
    return true;
}

// ----------------------------------------------------------------------------------------- B-VOPs

void CVideoObjectDecoder::PredictMacroblock(CDecodedPicture const &ref, int mbx, int mby,
                                            std::array<std::array<int, 2>, 4> const &mv, bool fourVectors,
                                            int rounding, std::uint8_t *pred) const
{
    PredictMacroblockTo(ref, mbx, mby, mv, fourVectors, rounding, pred, 16, pred + 256, pred + 320, 8);
}

void CVideoObjectDecoder::PredictMacroblockTo(CDecodedPicture const &ref, int mbx, int mby,
                                              std::array<std::array<int, 2>, 4> const &mv, bool fourVectors,
                                              int rounding, std::uint8_t *y, int yStride, std::uint8_t *u,
                                              std::uint8_t *v, int cStride) const
{
    if (fourVectors) {
        for (int b = 0; b < 4; ++b)
            PredictBlock(ref, 0, mbx * 16 + (b & 1) * 8, mby * 16 + (b >> 1) * 8, 8,
                         mv[static_cast<std::size_t>(b)][0], mv[static_cast<std::size_t>(b)][1], rounding,
                         y + (b >> 1) * 8 * yStride + (b & 1) * 8, yStride);
    } else {
        PredictSamples(ref.y.data(), ref.lumaStride, ref.width, ref.height, -1, mbx * 16, mby * 16, 16, 16, mv[0][0],
                       mv[0][1], rounding, y, yStride);
    }
    int cx, cy;
    if (fourVectors) {
        int sx = 0, sy = 0;
        for (auto const &m : mv)
            sx += m[0], sy += m[1];
        cx = ChromaVectorSum(sx);
        cy = ChromaVectorSum(sy);
    } else {
        cx = ChromaVectorOne(mv[0][0]);
        cy = ChromaVectorOne(mv[0][1]);
    }
    // U and V read the same place: inside the plane both go straight to the kernel.
    int const w = ref.width >> 1, h = ref.height >> 1;
    int const ix = mbx * 8 + (cx >> 1), iy = mby * 8 + (cy >> 1), fx = cx & 1, fy = cy & 1;
    if (g_KernelsSSE2 && ix >= 0 && iy >= 0 && ix + 8 + fx <= w && iy + 8 + fy <= h) {
        std::size_t const at = static_cast<std::size_t>(iy) * static_cast<std::size_t>(ref.chromaStride) +
                               static_cast<std::size_t>(ix);
        mpeg4_kernels::InterpolateRowsSSE2<8>(ref.u.data() + at, ref.chromaStride, 8, fx, fy, rounding, u, cStride);
        mpeg4_kernels::InterpolateRowsSSE2<8>(ref.v.data() + at, ref.chromaStride, 8, fx, fy, rounding, v, cStride);
        return;
    }
    PredictBlock(ref, 1, mbx * 8, mby * 8, 8, cx, cy, rounding, u, cStride);
    PredictBlock(ref, 2, mbx * 8, mby * 8, 8, cx, cy, rounding, v, cStride);
}

void CVideoObjectDecoder::StoreMacroblock(int mbx, int mby, std::uint8_t const *pred, int cbp)
{
    CDecodedPicture &cur = Current();
    for (int b = 0; b < 6; ++b) {
        std::uint8_t *o;
        std::uint8_t const *p;
        int stride, pstride;
        if (b < 4) {
            stride = cur.lumaStride;
            o = cur.y.data() + (mby * 16 + (b >> 1) * 8) * stride + mbx * 16 + (b & 1) * 8;
            p = pred + (b >> 1) * 128 + (b & 1) * 8;
            pstride = 16;
        } else {
            stride = cur.chromaStride;
            o = (b == 4 ? cur.u.data() : cur.v.data()) + mby * 8 * stride + mbx * 8;
            p = pred + (b == 4 ? 256 : 320);
            pstride = 8;
        }
        if (cbp & (32 >> b)) {
            AddResidualInline(p, pstride, m_Residual[b], o, stride);
        } else {
            for (int j = 0; j < 8; ++j)
                std::memcpy(o + j * stride, p + j * pstride, 8);
        }
    }
}

void CVideoObjectDecoder::StoreAverageMacroblock(int mbx, int mby, int cbp)
{
    CDecodedPicture &cur = Current();
    std::uint8_t const *const a = m_Pred[0], *const b = m_Pred[1];
    std::uint8_t *const y = cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16;
    for (int half = 0; half < 2; ++half) {
        int const bits = (cbp >> (4 - 2 * half)) & 3; // blocks 2 * half and 2 * half + 1
        std::uint8_t const *const pa = a + half * 128, *const pb = b + half * 128;
        std::uint8_t *const o = y + half * 8 * cur.lumaStride;
        if (bits == 0) {
            AverageInline(pa, pb, 16, 16, o, cur.lumaStride);
            continue;
        }
        for (int k = 0; k < 2; ++k) {
            if (bits & (2 >> k))
                AverageAddResidualInline(pa + k * 8, pb + k * 8, 16, m_Residual[2 * half + k], o + k * 8, cur.lumaStride);
            else
                AverageInline(pa + k * 8, pb + k * 8, 16, 8, o + k * 8, cur.lumaStride);
        }
    }
    for (int k = 0; k < 2; ++k) {
        std::uint8_t *const o = (k == 0 ? cur.u.data() : cur.v.data()) + mby * 8 * cur.chromaStride + mbx * 8;
        int const off = 256 + k * 64;
        if (cbp & (2 >> k))
            AverageAddResidualInline(a + off, b + off, 8, m_Residual[4 + k], o, cur.chromaStride);
        else
            AverageInline(a + off, b + off, 8, 8, o, cur.chromaStride);
    }
}

bool CVideoObjectDecoder::DecodeBMacroblockHeader(MacroblockState &mb, MacroblockState const &colocated, int &qp)
{
    (void)colocated;
    mb.mv = {};
    mb.mvBack = {};
    mb.fieldDct = false;
    mb.fieldPred = false;
    mb.fourVectors = false;
    mb.acPred = false;
    mb.cbp = 0;
    mb.qp = qp;
    // An enhancement B-VOP whose future reference is the other layer's picture has no direct mode:
    // a skipped macroblock is forward at the zero vector, and mb_type is a unary code.
    bool const noDirect = EnhancementLayer() && RefSelectCode() == 0;
    if (Bits(1)) { // modb '1': skipped, direct without a delta
        mb.notCoded = true;
        mb.bType = noDirect ? 3 : 0;
        mb.type = 2;
        return true;
    }
    mb.notCoded = false;
    bool const withCbp = Bits(1) == 0;
    int const t = noDirect ? (Bits(1) ? 3 : Bits(1) ? 1 : Bits(1) ? 2 : -1) : Code(kVlcMbTypeB).Decode();
    if (t < 0 || t > 3)
        return Fail(noDirect ? "mb_type 000 in an enhancement B-VOP" : "no mb_type code word");
    mb.bType = t;
    if (withCbp)
        mb.cbp = static_cast<int>(Bits(6));
    // dbquant only for coded blocks of a macroblock that is not direct.
    if (mb.cbp && t != 0) {
        if (Bits(1))
            qp = ClampQuantiser(qp + (Bits(1) ? 2 : -2));
    }
    mb.qp = qp;
    mb.type = t == 0 ? 2 : 3;
    if (VopInterlaced()) {
        if (mb.cbp)
            mb.fieldDct = Bits(1) != 0;
        if (t != 0 && Bits(1)) {
            mb.fieldPred = true;
            if (t != 2)
                mb.fieldSelect = {static_cast<int>(Bits(1)), static_cast<int>(Bits(1))};
            if (t != 3)
                mb.fieldSelectBack = {static_cast<int>(Bits(1)), static_cast<int>(Bits(1))};
        }
    }
    return true;
}

bool CVideoObjectDecoder::DecodeMacroblockB(int mbx, int mby, MacroblockState &mb, int &qp)
{
    std::size_t const idx = static_cast<std::size_t>(mby * m_MBW + mbx);
    MacroblockState const &col = m_MB[idx];
    CDecodedPicture const &past = *m_Pictures[m_OlderSlot];
    CDecodedPicture const &future = *m_Pictures[m_NewerSlot];
    bool const noDirect = EnhancementLayer() && RefSelectCode() == 0;
    if (col.notCoded && (!EnhancementLayer() || (RefSelectCode() == 3 && EnhancementType() == 0))) {
        // Not coded in the future anchor: copied from the past one, nothing read.
        mb = MacroblockState{};
        mb.packet = m_Packet;
        mb.notCoded = true;
        mb.bType = 3;
        mb.type = 2;
        mb.qp = qp;
        CDecodedPicture &cur = Current();
        PredictMacroblockTo(past, mbx, mby, {}, false, 0, cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16,
                            cur.lumaStride, cur.u.data() + mby * 8 * cur.chromaStride + mbx * 8,
                            cur.v.data() + mby * 8 * cur.chromaStride + mbx * 8, cur.chromaStride);
        return true;
    }
    if (!DecodeBMacroblockHeader(mb, col, qp))
        return false;
    int const r[2] = {32 << (FCodeForward() - 1), 32 << (FCodeBackward() - 1)};
    // Each direction keeps a predictor per field; a frame vector sets both.
    auto vector = [&](int dir, std::array<int, 2> &out) {
        int dx, dy;
        if (!DecodeVectorDifference(dir == 0 ? FCodeForward() : FCodeBackward(), dx, dy))
            return false;
        auto wrap = [&](int v) { return v < -r[dir] ? v + 2 * r[dir] : v >= r[dir] ? v - 2 * r[dir] : v; };
        auto &p = m_BPredictor[static_cast<std::size_t>(dir)];
        out = {wrap(p[0][0] + dx), wrap(p[0][1] + dy)};
        p[0] = p[1] = out;
        return true;
    };
    auto fieldVectors = [&](int dir, std::array<std::array<int, 2>, 2> &out) {
        auto wrap = [&](int v) { return v < -r[dir] ? v + 2 * r[dir] : v >= r[dir] ? v - 2 * r[dir] : v; };
        auto &p = m_BPredictor[static_cast<std::size_t>(dir)];
        for (int f = 0; f < 2; ++f) {
            int dx, dy;
            if (!DecodeVectorDifference(dir == 0 ? FCodeForward() : FCodeBackward(), dx, dy))
                return false;
            auto &pf = p[static_cast<std::size_t>(f)];
            out[static_cast<std::size_t>(f)] = {wrap(pf[0] + dx), wrap(pf[1] / 2 + dy)};
            pf = {out[static_cast<std::size_t>(f)][0], out[static_cast<std::size_t>(f)][1] * 2};
        }
        return true;
    };
    bool forward = false, backward = false, fourVectors = false;
    if (mb.bType == 1 || mb.bType == 3) {
        std::array<int, 2> v{};
        // A skipped enhancement macroblock reads nothing: forward at the zero vector.
        if (!(noDirect && mb.notCoded) && (mb.fieldPred ? !fieldVectors(0, mb.fieldMv) : !vector(0, v)))
            return false;
        mb.mv = {v, v, v, v};
        forward = true;
    }
    if (mb.bType == 1 || mb.bType == 2) {
        std::array<int, 2> v{};
        // Over the other layer's picture the backward vector is zero and not coded.
        if (!noDirect && (mb.fieldPred ? !fieldVectors(1, mb.fieldMvBack) : !vector(1, v)))
            return false;
        mb.mvBack = {v, v, v, v};
        backward = true;
    }
    if (mb.bType == 0) {
        int dx = 0, dy = 0;
        if (!mb.notCoded) {
            int const sx = Code(kVlcMvd).Decode();
            int const sy = sx < 0 ? -1 : Code(kVlcMvd).Decode();
            if (sx < 0 || sy < 0)
                return Fail("no motion_code code word");
            dx = sx - 32;
            dy = sy - 32;
        }
        int const trd = future.time - past.time;
        int const trb = m_VOPTime - past.time;
        if (trd <= 0)
            return Fail("a B-VOP whose anchors have no time between them");
        if (col.fieldPred && !col.Intra()) {
            // Field direct mode: each field scales the co-located field vector by distances in
            // field periods, corrected by which reference field that vector used.
            int fieldTrd = 2 * trd, fieldTrb = 2 * trb;
            if (m_Syntax == StreamSyntax::Standard) {
                // The standard's distances count frames, which its time codes give only through the
                // frame period: the VOL's fixed increment, else the first B-VOP's distance.
                int const period = m_FramePeriod > 0 ? m_FramePeriod : 1;
                auto frames = [&](int t) { return (t >= 0 ? t + period / 2 : t - period / 2) / period; };
                fieldTrd = 2 * (frames(future.time) - frames(past.time));
                fieldTrb = 2 * (frames(m_VOPTime) - frames(past.time));
            }
            int const dd[2] = {dx, dy};
            for (std::size_t f = 0; f < 2; ++f) {
                int const select = col.fieldSelect[f];
                int const delta = TopFieldFirst() ? static_cast<int>(f) - select : select - static_cast<int>(f);
                int const tpp = fieldTrd + delta, tpb = fieldTrb + delta;
                if (tpp == 0)
                    return Fail("a field direct macroblock whose anchors have no field period between them");
                for (std::size_t i = 0; i < 2; ++i) {
                    int const c = col.fieldMv[f][i];
                    int const fw = c * tpb / tpp + dd[i];
                    mb.fieldMv[f][i] = fw;
                    mb.fieldMvBack[f][i] = dd[i] == 0 ? c * (tpb - tpp) / tpp : fw - c;
                }
            }
            mb.fieldPred = true;
            mb.fieldSelect = col.fieldSelect;
            mb.fieldSelectBack = {0, 1};
            forward = backward = true;
        } else {
        fourVectors = col.fourVectors;
        for (int b = 0; b < 4; ++b) {
            std::size_t const k = static_cast<std::size_t>(col.fourVectors ? b : 0);
            std::array<int, 2> const c = col.Intra() ? std::array<int, 2>{} : col.mv[k];
            int const dd[2] = {dx, dy};
            for (int i = 0; i < 2; ++i) {
                int const f = trb * c[static_cast<std::size_t>(i)] / trd + dd[i];
                mb.mv[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)] = f;
                mb.mvBack[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)] =
                    dd[i] == 0 ? (trb - trd) * c[static_cast<std::size_t>(i)] / trd : f - c[static_cast<std::size_t>(i)];
            }
        }
        forward = backward = true;
        }
    }
    for (int b = 0; b < 6; ++b)
        if (mb.cbp & (32 >> b))
            if (!DecodeInterBlock(b, mb, m_Residual[b], 8))
                return false;
    if (mb.fieldDct)
        FieldResidual(mb);
    if (forward)
        PrefetchReference(past, mbx, mby, mb.mv[0]);
    if (backward)
        PrefetchReference(future, mbx, mby, mb.mvBack[0]);
    if (forward && backward) {
        if (mb.fieldPred) {
            PredictFields(past, mbx, mby, mb.fieldSelect, mb.fieldMv, 0, m_Pred[0], 16, m_Pred[0] + 256,
                          m_Pred[0] + 320, 8);
            PredictFields(future, mbx, mby, mb.fieldSelectBack, mb.fieldMvBack, 0, m_Pred[1], 16, m_Pred[1] + 256,
                          m_Pred[1] + 320, 8);
        } else {
            PredictMacroblock(past, mbx, mby, mb.mv, fourVectors, 0, m_Pred[0]);
            PredictMacroblock(future, mbx, mby, mb.mvBack, fourVectors, 0, m_Pred[1]);
        }
        StoreAverageMacroblock(mbx, mby, mb.cbp);
        return true;
    }
    // One direction: predicted straight into the picture, the residual added there.
    CDecodedPicture &cur = Current();
    CDecodedPicture const &ref = forward ? past : future;
    std::uint8_t *const y = cur.y.data() + mby * 16 * cur.lumaStride + mbx * 16;
    std::uint8_t *const u = cur.u.data() + mby * 8 * cur.chromaStride + mbx * 8;
    std::uint8_t *const v = cur.v.data() + mby * 8 * cur.chromaStride + mbx * 8;
    if (mb.fieldPred)
        PredictFields(ref, mbx, mby, forward ? mb.fieldSelect : mb.fieldSelectBack,
                      forward ? mb.fieldMv : mb.fieldMvBack, 0, y, cur.lumaStride, u, v, cur.chromaStride);
    else
        PredictMacroblockTo(ref, mbx, mby, forward ? mb.mv : mb.mvBack, fourVectors, 0, y, cur.lumaStride, u, v,
                            cur.chromaStride);
    for (int b = 0; b < 6; ++b) {
        if (!(mb.cbp & (32 >> b)))
            continue;
        std::uint8_t *const o =
            b < 4 ? y + (b >> 1) * 8 * cur.lumaStride + (b & 1) * 8 : b == 4 ? u : v;
        int const stride = b < 4 ? cur.lumaStride : cur.chromaStride;
        AddResidualInline(o, stride, m_Residual[b], o, stride);
    }
    return true;
}

// ------------------------------------------------------------------------------ data partitioning

namespace {
const std::uint32_t kDcMarker = 0x6B001;     // 19 bits
const std::uint32_t kMotionMarker = 0x1F001; // 17 bits
} // namespace

bool CVideoObjectDecoder::DecodePartitionedPacket(int &i, int &qp)
{
    int const type = VOPCodingType();
    int const count = m_MBW * m_MBH;
    int const first = i;
    int const markerBits = type == 0 ? 19 : 17;
    std::uint32_t const marker = type == 0 ? kDcMarker : kMotionMarker;
    int const threshold = kIntraDcVlcThreshold[IntraDcVlcThr() & 7];
    auto readDcs = [&](MacroblockState &mb) {
        mb.dcWithAc = mb.qp >= threshold;
        mb.dcPreset = !mb.dcWithAc;
        if (mb.dcPreset)
            for (int b = 0; b < 6; ++b)
                if (!DecodeIntraDCDifferential(b < 4, mb.dc[static_cast<std::size_t>(b)]))
                    return false;
        return true;
    };
    // First partition, up to the marker; never past the VOP's macroblocks or its data.
    while (m_Reader->PeekBits(markerBits) != marker) {
        if (i >= count)
            return Fail(std::string("no ") + (type == 0 ? "dc_marker" : "motion_marker") +
                        " before the VOP's last macroblock");
        if (m_Reader->BitsRemaining() == 0)
            return Fail("the VOP data ends at macroblock " + std::to_string(i) + " of " + std::to_string(count));
        MacroblockState &mb = m_MB[static_cast<std::size_t>(i)];
        mb = MacroblockState{};
        mb.packet = m_Packet;
        int const mbx = i % m_MBW, mby = i / m_MBW;
        if (type == 0) {
            int symbol;
            do
                symbol = Code(kVlcMcbpcI).Decode();
            while (symbol == 8 && m_Reader->BitsRemaining() > 0);
            if (symbol < 0 || symbol > 7)
                return Fail("no mcbpc code word");
            mb.type = symbol < 4 ? 0 : 1;
            mb.cbp = symbol & 3;
            if (mb.type == 1)
                qp = ClampQuantiser(qp + Dquant(Bits(2)));
            mb.qp = qp;
            if (!readDcs(mb))
                return false;
        } else {
            mb.notCoded = Bits(1) != 0;
            mb.type = 2;
            if (!mb.notCoded) {
                int symbol;
                do
                    symbol = Code(kVlcMcbpcP).Decode();
                while (symbol == 20 && m_Reader->BitsRemaining() > 0);
                if (symbol < 0 || symbol > 19)
                    return Fail("no mcbpc code word");
                int const kind = symbol / 4;
                mb.fourVectors = kind == 2;
                mb.type = kind == 0 || kind == 2 ? 2 : kind == 1 ? 3 : kind == 3 ? 0 : 1;
                mb.cbp = symbol & 3;
            }
            if (!DecodePVectors(mbx, mby, mb))
                return false;
        }
        ++i;
    }
    m_Reader->SkipBits(static_cast<std::uint32_t>(markerBits));
    // Second partition.
    for (int k = first; k < i; ++k) {
        MacroblockState &mb = m_MB[static_cast<std::size_t>(k)];
        if (type == 0) {
            mb.acPred = Bits(1) != 0;
            int const cbpy = Code(kVlcCbpy4).Decode();
            if (cbpy < 0 || cbpy > 15)
                return Fail("no cbpy code word");
            mb.cbp |= cbpy << 2;
            continue;
        }
        if (mb.notCoded) {
            mb.qp = qp;
            continue;
        }
        if (mb.Intra())
            mb.acPred = Bits(1) != 0;
        int cbpy = Code(kVlcCbpy4).Decode();
        if (cbpy < 0 || cbpy > 15)
            return Fail("no cbpy code word");
        if (!mb.Intra())
            cbpy = 15 - cbpy;
        mb.cbp |= cbpy << 2;
        if (mb.type == 1 || mb.type == 3)
            qp = ClampQuantiser(qp + Dquant(Bits(2)));
        mb.qp = qp;
        if (mb.Intra() && !readDcs(mb))
            return false;
    }
    // Texture and reconstruction.
    m_PrereadActive = false;
    if (ReversibleVlc() && !PrereadReversibleTexture(first, i))
        return false;
    struct PrereadOff {
        bool &flag;
        ~PrereadOff() { flag = false; }
    } const prereadOff{m_PrereadActive};
    for (int k = first; k < i; ++k) {
        MacroblockState &mb = m_MB[static_cast<std::size_t>(k)];
        int const mbx = k % m_MBW, mby = k / m_MBW;
        if (mb.Intra()) {
            if (!mb.dcPreset)
                mb.dcWithAc = mb.qp >= threshold;
            if (!DecodeIntraTexture(mbx, mby, mb))
                return Fail("(macroblock " + std::to_string(k) + ")");
            continue;
        }
        for (int b = 0; b < 6; ++b)
            if (mb.cbp & (32 >> b))
                if (!DecodeInterBlock(b, mb, m_Residual[b], 8))
                    return false;
        if (!ObmcDisabled()) {
            std::memcpy(m_DeferredResidual[static_cast<std::size_t>(k)].data(), m_Residual, sizeof m_Residual);
            continue;
        }
        ReconstructInter(mbx, mby, mb);
    }
    return true;
}

std::uint64_t CVideoObjectDecoder::TexturePartitionEnd(std::uint64_t begin, int next, bool &marker) const
{
    marker = false;
    std::uint8_t const *data = m_Reader->Start();
    std::size_t const length = m_Reader->Length();
    int const markerLength = ResyncMarkerLength(), numberBits = MacroblockNumberBits();
    // Stuffing is a zero and up to seven ones that end a byte: the trailing ones of its last byte.
    auto stuffingStart = [&](std::size_t boundary) -> std::uint64_t {
        std::uint8_t const last = data[boundary - 1];
        if (last == 0xFF)
            return UINT64_MAX;
        int ones = 0;
        while ((last >> ones) & 1)
            ++ones;
        std::uint64_t const at = 8ull * boundary - static_cast<std::uint64_t>(ones + 1);
        return at >= begin ? at : UINT64_MAX;
    };
    if (next < m_MBW * m_MBH) {
        for (std::size_t i = static_cast<std::size_t>(begin / 8) + 1; i + 2 < length; ++i) {
            if (data[i] != 0 || data[i + 1] != 0)
                continue;
            CVideoBitReader r(data + i, static_cast<std::uint32_t>(length - i));
            if (r.GetBits(markerLength) != 1 || static_cast<int>(r.GetBits(numberBits)) != next)
                continue;
            std::uint64_t const at = stuffingStart(i);
            if (at != UINT64_MAX) {
                marker = true;
                return at;
            }
        }
        return UINT64_MAX;
    }
    // The VOP's last packet: its data ends with the closing stuffing, zero bytes after it aside.
    std::size_t n = length;
    while (n > 0 && data[n - 1] == 0)
        --n;
    return n > 0 ? stuffingStart(n) : UINT64_MAX;
}

bool CVideoObjectDecoder::PrereadReversibleTexture(int first, int end)
{
    struct CodedBlock {
        int mb;
        bool intra;
        int start;
    };
    std::vector<CodedBlock> blocks;
    for (int k = first; k < end; ++k) {
        MacroblockState const &mb = m_MB[static_cast<std::size_t>(k)];
        if (mb.notCoded)
            continue;
        for (int b = 0; b < 6; ++b)
            if (mb.cbp & (32 >> b))
                blocks.push_back({k, mb.Intra(), mb.Intra() && !mb.dcWithAc ? 1 : 0});
    }
    std::size_t const n = blocks.size();
    RvlcEscape const escape = m_Syntax == StreamSyntax::Qe10 ? RvlcEscape::Qe10 : RvlcEscape::Standard;
    std::uint64_t const total = 8ull * m_Reader->Length();
    std::uint64_t const begin = total - m_Reader->BitsRemaining();

    // Forward, up to the first block that does not read.
    std::vector<RvlcBlockEvents> forward(n);
    std::vector<std::uint64_t> forwardEnd(n, UINT64_MAX);
    std::size_t forwardFail = n;
    std::string error;
    for (std::size_t j = 0; j < n && forwardFail == n; ++j) {
        CEntropyDecoder &code = (*m_Vlc)[blocks[j].intra ? kVlcRvlcIntra : kVlcRvlcInter];
        int p = blocks[j].start;
        for (;;) {
            RvlcCodedEvent e;
            if (!ReadRvlcEvent(code, *m_Reader, blocks[j].intra, escape, BitsPerSample(), e, error)) {
                forwardFail = j;
                break;
            }
            p += e.run + 1;
            if (p > 64 || (p == 64 && e.last == 0)) {
                error = "a coefficient run past position 63";
                forwardFail = j;
                break;
            }
            forward[j].push_back(e);
            if (e.last != 0)
                break;
        }
        forwardEnd[j] = total - m_Reader->BitsRemaining();
    }
    std::uint64_t const after = total - m_Reader->BitsRemaining();
    bool marker = false;
    std::uint64_t const texEnd = TexturePartitionEnd(begin, end, marker);
    m_TextureSpans.push_back({first, end - first, begin, texEnd, -1, -1});
    if (forwardFail == n && (!marker || after == texEnd)) {
        m_Preread = std::move(forward);
        m_PrereadNext = 0;
        m_PrereadActive = true;
        return true;
    }
    if (texEnd == UINT64_MAX)
        return Fail(error.empty() ? "the reversible texture does not end where the next packet starts" : error);
    if (!marker && m_Reader->BitsRemaining() == 0)
        return Fail(error.empty() ? "the VOP data ends inside its reversible texture" : error); // cut short

    // The forward reading went wrong no later than where it noticed it, or ended, or left the
    // partition.
    std::uint64_t const noticedForward = std::min(after, texEnd);

    // Backward from the end: each event with last set begins the block before.
    std::vector<RvlcBlockEvents> backward(n);
    std::vector<std::uint64_t> backwardEnd(n, UINT64_MAX);
    std::size_t backwardFail = SIZE_MAX;
    std::uint64_t noticedBackward = begin;
    if (n > 0) {
        CRvlcBackwardReader back(m_Reader->Start(), begin, texEnd);
        std::size_t j = n; // block being filled; n before the first event
        int used = 0;
        std::string ignored;
        while (back.Position() > begin && backwardFail == SIZE_MAX) {
            std::uint64_t const before = back.Position();
            std::size_t const filling = j == n ? n - 1 : j;
            RvlcCodedEvent e;
            if (!back.ReadEvent(blocks[filling].intra, escape, BitsPerSample(), e, ignored)) {
                backwardFail = filling;
            } else if (e.last != 0 && j == 0) {
                backwardFail = 0; // more blocks than the packet codes
            } else if (e.last == 0 && j == n) {
                backwardFail = n - 1; // the last block must end with a last event
            } else {
                if (e.last != 0) {
                    --j;
                    used = 0;
                    backwardEnd[j] = before;
                }
                used += e.run + 1;
                if (used > 64 - blocks[j].start)
                    backwardFail = j;
                else
                    backward[j].push_back(e);
            }
            if (backwardFail != SIZE_MAX)
                noticedBackward = back.Position();
        }
        if (backwardFail == SIZE_MAX && j != 0)
            backwardFail = j == n ? n - 1 : j; // the bits ran out before the first block
        for (auto &events : backward)
            std::reverse(events.begin(), events.end());
    }

    // One fault lies between where the backward and the forward reading noticed it. Blocks that the
    // forward reading ended before it keep that reading; blocks that the backward reading began
    // after it keep that one; the macroblocks in between lose their texture.
    std::uint64_t const low = std::min(noticedForward, noticedBackward);
    std::uint64_t const high = std::max(noticedForward, noticedBackward);
    std::size_t goodForward = 0; // blocks 0..goodForward-1
    while (goodForward < forwardFail && forwardEnd[goodForward] <= low)
        ++goodForward;
    std::size_t goodBackward = n; // blocks goodBackward..n-1
    std::size_t const backwardComplete = backwardFail == SIZE_MAX ? 0 : backwardFail + 1;
    while (goodBackward > std::max(backwardComplete, goodForward) &&
           (goodBackward == 1 ? begin : backwardEnd[goodBackward - 2]) >= high)
        --goodBackward;
    int const lo = goodForward < n ? blocks[goodForward].mb : end;
    int const hi = goodBackward > 0 ? blocks[goodBackward - 1].mb : first - 1;
    m_Preread.clear();
    for (std::size_t j = 0; j < n; ++j) {
        if (blocks[j].mb < lo)
            m_Preread.push_back(std::move(forward[j]));
        else if (blocks[j].mb > hi)
            m_Preread.push_back(std::move(backward[j]));
    }
    if (lo <= hi) {
        m_TextureSpans.back().droppedFirst = lo;
        m_TextureSpans.back().droppedLast = hi;
    }
    for (int k = lo; k <= hi; ++k) {
        m_MB[static_cast<std::size_t>(k)].cbp = 0; // predicted, or intra from the DC prediction alone
        ++m_ConcealedMacroblocks;
    }
    LogDebug(this, "MPEG4", "damaged reversible texture at macroblocks %d..%d: %d..%d dropped, %d read backward\n",
             first, end - 1, lo, hi, end - 1 - hi);
    m_PrereadNext = 0;
    m_PrereadActive = true;
    // The next packet starts after the stuffing.
    std::uint64_t const now = total - m_Reader->BitsRemaining();
    if (now > texEnd) {
        m_Reader->Attach(m_Reader->Start(), m_Reader->Length());
        m_Reader->SkipBits(static_cast<std::uint32_t>(texEnd));
    } else {
        m_Reader->SkipBits(static_cast<std::uint32_t>(texEnd - now));
    }
    return true;
}

void CVideoObjectDecoder::ReconstructDeferred()
{
    for (int i = 0; i < m_MBW * m_MBH; ++i) {
        MacroblockState const &mb = m_MB[static_cast<std::size_t>(i)];
        if (mb.Intra())
            continue;
        std::memcpy(m_Residual, m_DeferredResidual[static_cast<std::size_t>(i)].data(), sizeof m_Residual);
        ReconstructInter(i % m_MBW, i / m_MBW, mb);
    }
}

// ---------------------------------------------------------------------------------- video packets

int CVideoObjectDecoder::ResyncMarkerLength() const
{
    int const type = VOPCodingType();
    if (type == 0)
        return 17;
    if (type == 1)
        return 16 + FCodeForward();
    int const f = std::max(FCodeForward(), FCodeBackward());
    if (m_Syntax == StreamSyntax::Standard)
        return std::max(15 + f, 17) + 1;
    return 16 + f;
}

bool CVideoObjectDecoder::IsResyncMarkerNext() const
{
    int k = 0;
    std::uint32_t const stuffing = m_Reader->PeekStuffing(k);
    if (stuffing != (1u << (k - 1)) - 1)
        return false;
    int const length = ResyncMarkerLength();
    return m_Reader->PeekAfterStuffing(length) == 1u;
}

void CVideoObjectDecoder::SetDecodeRect(int left, int top, int right, int bottom)
{
    // Whole macroblocks, clamped to the picture: right and bottom inclusive.
    int const w = m_MBW * 16, h = m_MBH * 16;
    left = std::clamp(left, 0, std::max(w - 1, 0)) & ~15;
    top = std::clamp(top, 0, std::max(h - 1, 0)) & ~15;
    right = std::clamp(right, left, std::max(w - 1, 0)) | 15;
    bottom = std::clamp(bottom, top, std::max(h - 1, 0)) | 15;
    m_DecodeRect = CVideoRect(left, top, right, bottom);
    m_DecodeRectSet = !(left == 0 && top == 0 && right >= w - 1 && bottom >= h - 1);
}

std::vector<std::pair<std::size_t, int>> CVideoObjectDecoder::FindResyncMarkers() const
{
    // Byte-aligned look-ahead over the VOP's bytes, the reader not moved: two zero bytes and a byte
    // whose top bit ends the 17-bit marker of an I-VOP, then the macroblock number.
    std::vector<std::pair<std::size_t, int>> found;
    std::uint8_t const *data = m_Reader->Start();
    std::size_t const length = m_Reader->Length();
    std::size_t const from = length - static_cast<std::size_t>((m_Reader->BitsRemaining() + 7) / 8);
    int const bits = MacroblockNumberBits();
    for (std::size_t i = from; i + 2 < length; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] < 0x80)
            continue;
        CVideoBitReader r(data + i, static_cast<std::uint32_t>(length - i));
        r.SkipBits(17);
        int const number = static_cast<int>(r.GetBits(bits));
        if (number >= m_MBW * m_MBH || (!found.empty() && number <= found.back().second))
            break; // not a marker of this VOP: the data ends the search
        found.emplace_back(i, number);
        i += 2;
    }
    return found;
}

bool CVideoObjectDecoder::DecodeIVOPInRect(int qp)
{
    int const count = m_MBW * m_MBH;
    std::vector<std::pair<std::size_t, int>> packets = FindResyncMarkers();
    int const cL = m_DecodeRect.left / 16, cR = m_DecodeRect.right / 16;
    int const rT = m_DecodeRect.top / 16, rB = m_DecodeRect.bottom / 16;
    // The first packet starts right after the VOP header unless a header stands at macroblock 0.
    bool const headerAtZero = !packets.empty() && packets.front().second == 0;
    if (!headerAtZero)
        packets.insert(packets.begin(), {SIZE_MAX, 0});
    std::uint8_t const *data = m_Reader->Start();
    std::uint32_t const length = m_Reader->Length();
    for (std::size_t p = 0; p < packets.size(); ++p) {
        int const first = packets[p].second;
        int const end = p + 1 < packets.size() ? packets[p + 1].second : count;
        bool wanted = false;
        for (int i = first; i < end && !wanted; ++i)
            wanted = i / m_MBW >= rT && i / m_MBW <= rB && i % m_MBW >= cL && i % m_MBW <= cR;
        if (!wanted)
            continue; // passed over unread
        m_Packet = static_cast<int>(p);
        if (packets[p].first != SIZE_MAX) {
            std::size_t const at = packets[p].first;
            m_Reader->Attach(data + at, length - static_cast<std::uint32_t>(at));
            if (!DecodeVideoPacketHeader(first, qp, true))
                return false;
            m_Packet = static_cast<int>(p);
        }
        for (int i = first; i < end; ++i) {
            if (m_Reader->BitsRemaining() == 0)
                return Fail("the VOP data ends at macroblock " + std::to_string(i) + " of " + std::to_string(count));
            MacroblockState &mb = m_MB[static_cast<std::size_t>(i)];
            mb.packet = m_Packet;
            ++m_DecodedMacroblocks;
            if (!DecodeMacroblockI(i % m_MBW, i / m_MBW, mb, qp)) {
                m_Error += " (macroblock " + std::to_string(i) + ")";
                return false;
            }
        }
    }
    Current().codingType = 0;
    Current().time = m_VOPTime;
    return true;
}

namespace {
// The part of want (exclusive right and bottom) that the decoded rectangles leave, narrowed from its
// sides only: a decoded area in its middle leaves it whole.
CVideoRect Uncovered(CVideoRect want, std::vector<CVideoRect> const &decoded)
{
    for (CVideoRect const &e : decoded) {
        if (e.top <= want.top && e.bottom >= want.bottom) {
            if (e.left <= want.left && e.right > want.left)
                want.left = e.right;
            else if (e.left < want.right && e.right >= want.right)
                want.right = e.left;
        }
        if (e.left <= want.left && e.right >= want.right) {
            if (e.top <= want.top && e.bottom > want.top)
                want.top = e.bottom;
            else if (e.top < want.bottom && e.bottom >= want.bottom)
                want.bottom = e.top;
        }
    }
    return want;
}
} // namespace

bool CVideoObjectDecoder::CoverAnchors()
{
    if (m_HaveNewer && !CoverSlot(m_NewerSlot))
        return false;
    return !m_HaveOlder || CoverSlot(m_OlderSlot);
}

bool CVideoObjectDecoder::CoverSlot(int slot)
{
    Coverage &c = m_Coverage[static_cast<std::size_t>(slot)];
    if (!c.coded)
        return true;
    int const w = m_MBW * 16, h = m_MBH * 16;
    CVideoRect const want = m_DecodeRectSet ? CVideoRect(m_DecodeRect.left, m_DecodeRect.top, m_DecodeRect.right + 1,
                                                         m_DecodeRect.bottom + 1)
                                            : CVideoRect(0, 0, w, h);
    CVideoRect const missing = Uncovered(want, c.decoded);
    if (missing.left >= missing.right || missing.top >= missing.bottom)
        return true;
    CVideoRect const part(missing.left, missing.top, missing.right - 1, missing.bottom - 1);
    std::shared_ptr<std::vector<std::uint8_t> const> const coded = c.coded;
    if (!DecodeAside(*coded, slot, &part, 0)) {
        c = Coverage{};
        return false;
    }
    m_CoveredMacroblocks += m_AsideMacroblocks;
    if (missing.left == 0 && missing.top == 0 && missing.right >= w && missing.bottom >= h)
        c.decoded.clear();
    c.decoded.push_back(missing);
    return true;
}

bool CVideoObjectDecoder::RedecodeBVOP(std::uint8_t const *data, std::size_t length)
{
    std::vector<std::uint8_t> const coded(data, data + length);
    return DecodeAside(coded, m_CurrentSlot, nullptr, 2);
}

bool CVideoObjectDecoder::DecodeAside(std::vector<std::uint8_t> const &coded, int slot, CVideoRect const *rect,
                                      int type)
{
    // What reading and decoding another VOP changes, kept for the VOP at hand.
    CVideoBitReader const reader = *m_Reader;
    CVOPParameters const vop = m_VOP;
    std::int32_t const vopTime = m_VOPTime, newerSecond = m_NewerSecond, olderSecond = m_OlderSecond;
    std::int32_t const prevNewer = m_PrevNewerSecond, prevOlder = m_PrevOlderSecond;
    std::int32_t const vopSecond = m_VopSecond, vopIncrement = m_VopIncrement;
    bool const govSeen = m_GovSeen, brokenLink = m_BrokenLink, truncated = m_Truncated;
    bool const loadBackward = m_LoadBackwardShape, loadForward = m_LoadForwardShape;
    std::vector<MacroblockState> const mbs = m_MB;
    int const packet = m_Packet, packetFirst = m_PacketFirstMB, decoded = m_DecodedMacroblocks;
    int const current = m_CurrentSlot;
    CVideoRect const keptRect = m_DecodeRect;
    bool const rectSet = m_DecodeRectSet;
    auto const spans = m_TextureSpans;
    int const concealed = m_ConcealedMacroblocks;
    CDecodedPicture &picture = *m_Pictures[static_cast<std::size_t>(slot)];
    int const codingType = picture.codingType;
    std::int32_t const time = picture.time;

    m_Reader->Attach(coded.data(), static_cast<std::uint32_t>(coded.size()));
    m_Covering = true;
    bool ok = FindNextStartCode() == 0 && ParseVOPHeader() == kVopCoded && VOPCodingType() == type;
    if (ok) {
        m_CurrentSlot = slot;
        if (rect) {
            m_DecodeRect = *rect;
            m_DecodeRectSet = true;
        }
        ok = DecodeVOPData();
        m_AsideMacroblocks = m_DecodedMacroblocks;
    }
    std::string const why = m_Error;
    m_Covering = false;

    *m_Reader = reader;
    m_VOP = vop;
    m_VOPTime = vopTime, m_NewerSecond = newerSecond, m_OlderSecond = olderSecond;
    m_PrevNewerSecond = prevNewer, m_PrevOlderSecond = prevOlder;
    m_VopSecond = vopSecond, m_VopIncrement = vopIncrement;
    m_GovSeen = govSeen, m_BrokenLink = brokenLink, m_Truncated = truncated;
    m_LoadBackwardShape = loadBackward, m_LoadForwardShape = loadForward;
    m_MB = mbs;
    m_Packet = packet, m_PacketFirstMB = packetFirst, m_DecodedMacroblocks = decoded;
    m_CurrentSlot = current;
    m_DecodeRect = keptRect;
    m_DecodeRectSet = rectSet;
    m_TextureSpans = spans;
    m_ConcealedMacroblocks = concealed;
    picture.codingType = codingType;
    picture.time = time;
    m_Error.clear();
    if (!ok)
        m_Error = "a kept VOP does not decode again" + (why.empty() ? std::string() : ": " + why);
    return ok;
}

int CVideoObjectDecoder::PeekPacketNumber() const
{
    CVideoBitReader r = *m_Reader;
    int k = 0;
    r.PeekStuffing(k);
    r.SkipBits(static_cast<std::uint32_t>(k + ResyncMarkerLength()));
    return static_cast<int>(r.GetBits(MacroblockNumberBits()));
}

int CVideoObjectDecoder::MacroblockNumberBits() const
{
    int const n = m_MBW * m_MBH;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    return std::max(bits, 1);
}

bool CVideoObjectDecoder::DecodeVideoPacketHeader(int mbIndex, int &qp, bool aligned)
{
    int k = 0;
    m_Reader->PeekStuffing(k);
    if (!aligned)
        m_Reader->SkipBits(static_cast<std::uint32_t>(k));
    m_Reader->SkipBits(static_cast<std::uint32_t>(ResyncMarkerLength()));
    int const number = static_cast<int>(Bits(MacroblockNumberBits()));
    if (number != mbIndex)
        return Fail("macroblock_number " + std::to_string(number) + " where macroblock " + std::to_string(mbIndex) +
                    " of " + std::to_string(m_MBW * m_MBH) + " follows");
    int const q = static_cast<int>(Bits(m_Syntax == StreamSyntax::Qe10 ? 5 : QuantPrecision()));
    if (q == 0)
        return Fail("a quantiser of 0");
    qp = q;
    if (Bits(1)) { // header extension, read and not used
        while (Bits(1) == 1 && m_Reader->BitsRemaining() > 0) {
        }
        Bits(1);
        Bits(m_TimeIncrementBits);
        Bits(1);
        int const type = static_cast<int>(Bits(2));
        Bits(3);
        if (type == 1 || type == 2)
            Bits(3);
        if (type == 2)
            Bits(3);
    }
    ++m_Packet;
    m_PacketFirstMB = mbIndex;
    return true;
}

// ----------------------------------------------------------------------------------------- the VOP

bool CVideoObjectDecoder::DecodeVOPData()
{
    m_Error.clear();
    int const type = VOPCodingType();
    if (type == 3)
        return DecodeSVOP();
    if (type == 1 && !m_HaveNewer)
        return Fail("a P-VOP without a reference");
    if (type == 2 && !m_HaveOlder)
        return Fail("a B-VOP without two anchors");
    if (type == 2 && m_FramePeriod <= 0)
        m_FramePeriod = m_VOPTime - m_Pictures[m_OlderSlot]->time;
    bool const partitioned = DataPartitioned() && type != 2;
    if (partitioned && VopInterlaced())
        return Fail("interlaced data-partitioned VOPs are not decoded yet");
    bool const deferred = type == 1 && !ObmcDisabled();
    if (deferred && m_DeferredResidual.size() != m_MB.size())
        m_DeferredResidual.resize(m_MB.size());
    int qp = VopQuantiser();
    m_DecodedMacroblocks = 0;
    std::vector<MacroblockState> &states = type == 2 ? m_BMB : m_MB;
    if (type == 2 && m_BMB.size() != m_MB.size())
        m_BMB.assign(m_MB.size(), MacroblockState{});
    for (auto &mb : states)
        mb.packet = -1;
    m_Packet = 0;
    m_PacketFirstMB = 0;
    m_TextureSpans.clear();
    m_ConcealedMacroblocks = 0;
    if (!m_Covering) {
        // An I-VOP decoded in part keeps its coded data, so that a larger rectangle can be decoded later.
        Coverage &c = m_Coverage[static_cast<std::size_t>(m_CurrentSlot)];
        c = Coverage{};
        if (type == 0 && m_DecodeRectSet && !partitioned) {
            c.coded = std::make_shared<std::vector<std::uint8_t> const>(m_Reader->Start(),
                                                                         m_Reader->Start() + m_Reader->Length());
            c.decoded.push_back(CVideoRect(m_DecodeRect.left, m_DecodeRect.top, m_DecodeRect.right + 1,
                                           m_DecodeRect.bottom + 1));
        }
    }
    int const count = m_MBW * m_MBH;
    if (partitioned) {
        int i = 0;
        while (i < count) {
            if (i > 0 || m_Syntax == StreamSyntax::Qe10) {
                if (IsResyncMarkerNext()) {
                    if (!DecodeVideoPacketHeader(i, qp))
                        return false;
                } else if (i > 0) {
                    return Fail("the VOP data ends at macroblock " + std::to_string(i) + " of " +
                                std::to_string(count));
                }
            }
            if (!DecodePartitionedPacket(i, qp))
                return false;
        }
        if (deferred)
            ReconstructDeferred();
        Current().codingType = type;
        Current().time = m_VOPTime;
        return true;
    }
    if (type == 0 && m_DecodeRectSet)
        return DecodeIVOPInRect(qp);
    for (int i = 0; i < count; ++i) {
        // The standard writes no packet header before the first macroblock; the system may.
        // A B-VOP codes nothing for a macroblock not coded in the future anchor, so a packet header
        // may stand before such macroblocks: it belongs to the macroblock it names.
        bool const silent = type == 2 && m_MB[static_cast<std::size_t>(i)].notCoded;
        if ((i > 0 || m_Syntax == StreamSyntax::Qe10) && IsResyncMarkerNext() &&
            !(silent && PeekPacketNumber() > i)) {
            if (!DecodeVideoPacketHeader(i, qp))
                return false;
            // A packet resets the frame (top-field) predictors; libavcodec's streams keep the
            // bottom-field ones until the row ends, and standard-syntax streams are read that way.
            for (auto &dir : m_BPredictor) {
                dir[0] = {};
                if (m_Syntax == StreamSyntax::Qe10)
                    dir[1] = {};
            }
        }
        if (i % m_MBW == 0)
            m_BPredictor = {};
        if (m_Reader->BitsRemaining() == 0)
            return Fail("the VOP data ends at macroblock " + std::to_string(i) + " of " + std::to_string(count));
        int const mbx = i % m_MBW, mby = i / m_MBW;
        MacroblockState &mb = states[static_cast<std::size_t>(i)];
        mb.packet = m_Packet;
        ++m_DecodedMacroblocks;
        bool const ok = type == 0   ? DecodeMacroblockI(mbx, mby, mb, qp)
                        : type == 1 ? DecodeMacroblockP(mbx, mby, mb, qp)
                                    : DecodeMacroblockB(mbx, mby, mb, qp);
        if (!ok) {
            m_Error += " (macroblock " + std::to_string(i) + ")";
            return false;
        }
    }
    if (deferred)
        ReconstructDeferred();
    Current().codingType = type;
    Current().time = m_VOPTime;
    return true;
}
