// Block quantisation, intra prediction and the texture coefficient writers of the encoder.
#include "imaging/mpeg4/BlockDCT.h"
#include "imaging/mpeg4/Dequantise.h"
#include "imaging/mpeg4/InverseDCT.h"
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Rounded division, halves away from zero.
int RoundedDivide(int n, int d)
{
    return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
}

// Levels per run of the event codes: inter blocks (last 0, last 1) and the reversible tables.
const int kInterCountNotLast[27] = {12, 6, 4, 3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int InterCountLast(int run)
{
    return run == 0 ? 3 : run == 1 ? 2 : 1;
}
const int kRvlcIntraCount[20] = {27, 13, 11, 9, 6, 6, 5, 5, 4, 4, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1};
const int kRvlcInterCount[39] = {19, 10, 7, 7, 5, 4, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1,
                                 1,  1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int RvlcCountLast(int run)
{
    return run < 2 ? 5 : run == 2 ? 3 : run <= 13 ? 2 : 1;
}

constexpr int kEscapeIndex = 102;
constexpr int kRvlcEscapeIndex = 169;

} // namespace

int InterEventIndexNotLast(int run, int level)
{
    if (run < 0 || run > 26 || level < 1 || level > kInterCountNotLast[run])
        return -1;
    int index = 0;
    for (int r = 0; r < run; ++r)
        index += kInterCountNotLast[r];
    return index + level - 1;
}

int InterEventIndexLast(int run, int level)
{
    if (run < 0 || run > 40 || level < 1 || level > InterCountLast(run))
        return -1;
    int index = 58;
    for (int r = 0; r < run; ++r)
        index += InterCountLast(r);
    return index + level - 1;
}

int IntraEventIndex(int last, int run, int level)
{
    if (run < 0 || run > 20 || level < 1 || level > 27)
        return -1;
    for (int i = 0; i < 102; ++i) {
        CoefficientEvent const e = IntraEvent(i);
        if (e.last == last && e.run == run && e.level == level)
            return i;
    }
    return -1;
}

int RvlcEventIndex(bool intra, int last, int run, int level)
{
    if (run < 0 || level < 1)
        return -1;
    int index = 0;
    if (last) {
        if (run > 44 || level > RvlcCountLast(run))
            return -1;
        index = 103;
        for (int r = 0; r < run; ++r)
            index += RvlcCountLast(r);
        return index + level - 1;
    }
    int const *count = intra ? kRvlcIntraCount : kRvlcInterCount;
    int const lastRun = intra ? 19 : 38;
    if (run > lastRun || level > count[run])
        return -1;
    for (int r = 0; r < run; ++r)
        index += count[r];
    return index + level - 1;
}


void CVideoObjectEncoder::AttachWriter(CVideoBitWriter *writer)
{
    m_Writer = writer;
    for (auto &slot : m_Vlc->slots)
        slot->AttachStream(writer);
}

std::int32_t const *CVideoObjectEncoder::Matrix(bool intra, bool alphaBlock) const
{
    CVOLParameters &vol = const_cast<CVOLParameters &>(m_VOL);
    if (alphaBlock)
        return intra ? vol.GreyIntraMatrix() : vol.GreyNonIntraMatrix();
    return intra ? vol.IntraMatrix() : vol.NonIntraMatrix();
}

// ------------------------------------------------------------------------------------ quantisation

void CVideoObjectEncoder::QuantizeIntraDC(std::int16_t *levels, int dcScaler) const
{
    int const level = static_cast<int>(std::trunc(float(m_Coefficients[0]) / float(dcScaler) + 0.5f));
    levels[0] = static_cast<std::int16_t>(std::clamp(level, 1, (1 << NBits()) - 2));
}

void CVideoObjectEncoder::QuantizeIntraH263(std::int16_t *levels, int qp) const
{
    // The reversible escape carries nBits - 1 bits of magnitude in the system's syntax: the levels
    // are clamped here so that the reconstruction uses what the decoder will read.
    int const limit = ReversibleVlc() && m_Syntax == StreamSyntax::Qe10 ? ReversibleLevelLimit() : 2047;
    for (int i = 1; i < 64; ++i)
        levels[i] = static_cast<std::int16_t>(std::clamp(m_Coefficients[i] / (2 * qp), -limit, limit));
}

void CVideoObjectEncoder::QuantizeInterH263(std::int16_t *levels, int startIndex, int qp) const
{
    int const limit = ReversibleVlc() && m_Syntax == StreamSyntax::Qe10 ? ReversibleLevelLimit() : 2047;
    for (int i = startIndex; i < 64; ++i) {
        int const c = m_Coefficients[i];
        int const m = std::min((std::abs(c) - qp / 2) / (2 * qp), limit);
        levels[i] = static_cast<std::int16_t>(c < 0 ? -m : m);
    }
}

void CVideoObjectEncoder::QuantizeIntraMatrix(std::int16_t *levels, int startIndex, int qp, bool alphaBlock) const
{
    std::int32_t const *w = Matrix(true, alphaBlock);
    int const k = static_cast<int>(qp * 0.75 + 0.5);
    int const high = (1 << (NBits() + 3)) - 1, limit = (1 << (NBits() - 1)) - 1;
    for (int i = startIndex; i < 64; ++i) {
        int q = static_cast<int>(std::lround(double(m_Coefficients[i]) * 16.0 / w[i]));
        q = std::clamp(q, -high - 1, high);
        int const s = q > 0 ? 1 : -1;
        levels[i] = static_cast<std::int16_t>(std::clamp((q + s * k) / (2 * qp), -limit, limit));
    }
}

void CVideoObjectEncoder::QuantizeInterMatrix(std::int16_t *levels, int startIndex, int qp, bool alphaBlock) const
{
    std::int32_t const *w = Matrix(false, alphaBlock);
    int const limit = (1 << (NBits() - 1)) - 1;
    for (int i = startIndex; i < 64; ++i) {
        int const q = static_cast<int>(std::lround(double(m_Coefficients[i]) * 16.0 / w[i]));
        levels[i] = static_cast<std::int16_t>(std::clamp(q / (2 * qp), -limit, limit));
    }
}

void CVideoObjectEncoder::DequantizeH263(std::int16_t *coef, int startIndex, int qp) const
{
    DequantiseH263Levels(coef, startIndex, qp);
}

void CVideoObjectEncoder::DequantizeIntraMatrix(std::int16_t *coef, int qp, bool alphaBlock) const
{
    DequantiseMatrixLevels(coef, Matrix(true, alphaBlock), qp, true);
}

void CVideoObjectEncoder::DequantizeInterMatrix(std::int16_t *coef, int qp, bool alphaBlock) const
{
    DequantiseMatrixLevels(coef, Matrix(false, alphaBlock), qp, false);
}

void CVideoObjectEncoder::InverseIntra(std::int16_t *coef, std::uint8_t *recon, int reconStride)
{
    // The reconstruction follows the decoder of the same syntax.
    if (m_Syntax == StreamSyntax::Qe10)
        InvDCTToPixelsSIMD(coef, 8, recon, reconStride);
    else
        m_ChenWang->InvDCTToPixels(coef, 8, recon, reconStride);
}

void CVideoObjectEncoder::InverseInter(std::int16_t *coef, std::int16_t *residual, int residualStride)
{
    if (m_Syntax == StreamSyntax::Qe10)
        InvDCTToResidualSIMD(coef, 8, residual, residualStride);
    else
        InvDCTToResidual(coef, 8, residual, residualStride);
}

int CVideoObjectEncoder::CodeIntraBlock(std::uint8_t const *pixels, int pixelStride, std::uint8_t *recon,
                                        int reconStride, std::int16_t *levels, int qp, int dcScaler, bool alphaBlock,
                                        Neighbour const (&neighbours)[3], PredictionRecord &own,
                                        IntraPrediction &prediction, bool dcOnly)
{
    // One forward transform (its SSE2 and portable forms agree), so the levels do not depend on
    // the processor.
    FdctPixelsMMX(pixels, pixelStride, m_Coefficients, 8);
    QuantizeIntraDC(levels, dcScaler);
    if (QuantType())
        QuantizeIntraMatrix(levels, 1, qp, alphaBlock);
    else
        QuantizeIntraH263(levels, qp);
    own[0] = levels[0] * dcScaler;
    for (int i = 1; i < 8; ++i) {
        own[static_cast<std::size_t>(i)] = levels[i];
        own[static_cast<std::size_t>(7 + i)] = levels[8 * i];
    }
    int const gain = EvaluateIntraPrediction(levels, neighbours, qp, dcOnly, prediction);

    alignas(16) std::int16_t coef[64];
    std::memcpy(coef, levels, sizeof coef);
    coef[0] = static_cast<std::int16_t>(levels[0] * dcScaler);
    if (QuantType())
        DequantizeIntraMatrix(coef, qp, alphaBlock);
    else
        DequantizeH263(coef, 1, qp);
    InverseIntra(coef, recon, reconStride);
    return gain;
}

void CVideoObjectEncoder::CodeInterBlock(std::int16_t *residual, int residualStride, std::int16_t *levels, int qp,
                                         bool alphaBlock)
{
    FdctResidualMMX(residual, residualStride, m_Coefficients, 8);
    if (QuantType())
        QuantizeInterMatrix(levels, 0, qp, alphaBlock);
    else
        QuantizeInterH263(levels, 0, qp);
    alignas(16) std::int16_t coef[64];
    std::memcpy(coef, levels, sizeof coef);
    if (QuantType())
        DequantizeInterMatrix(coef, qp, alphaBlock);
    else
        DequantizeH263(coef, 0, qp);
    InverseInter(coef, residual, residualStride);
}

int CVideoObjectEncoder::EvaluateIntraPrediction(std::int16_t const *levels, Neighbour const (&neighbours)[3],
                                                 int qp, bool dcOnly, IntraPrediction &prediction) const
{
    int const defaultDc = 1 << (NBits() + 2);
    int dc[3];
    for (int k = 0; k < 3; ++k)
        dc[k] = neighbours[k].record ? (*neighbours[k].record)[0] : defaultDc;
    // FA left, FB above-left, FC above; ties go to the left block.
    prediction.direction = std::abs(dc[0] - dc[1]) >= std::abs(dc[2] - dc[1]) ? 1 : 2;
    Neighbour const &chosen = prediction.direction == 1 ? neighbours[0] : neighbours[2];
    prediction.predictor = chosen.record;
    prediction.predictorQp = chosen.record ? chosen.qp : qp;
    if (!chosen.record || dcOnly)
        return 0;
    int const limit = (1 << (NBits() - 1)) - 1;
    int gain = 0;
    for (int i = 1; i < 8; ++i) {
        int const level = prediction.direction == 1 ? levels[8 * i] : levels[i];
        int const record = (*chosen.record)[static_cast<std::size_t>(prediction.direction == 1 ? 7 + i : i)];
        int const p = RoundedDivide(record * prediction.predictorQp, qp);
        int const d = level - p;
        if (d < -limit || d > limit)
            return kNoACPrediction;
        gain += std::abs(level) - std::abs(d);
    }
    return gain;
}

void CVideoObjectEncoder::SubtractIntraPrediction(std::int16_t *levels, IntraPrediction const &prediction,
                                                  bool acPred, int qp, int dcScaler) const
{
    int const d = prediction.predictor ? (*prediction.predictor)[0] : 1 << (NBits() + 2);
    levels[0] = static_cast<std::int16_t>(levels[0] - RoundedDivide(d, dcScaler));
    if (!prediction.predictor || !acPred)
        return;
    auto p = [&](int k) {
        int const v = (*prediction.predictor)[static_cast<std::size_t>(k)];
        return prediction.predictorQp == qp ? v : RoundedDivide(v * prediction.predictorQp, qp);
    };
    for (int i = 1; i < 8; ++i) {
        if (prediction.direction == 2)
            levels[i] = static_cast<std::int16_t>(levels[i] - p(i));
        else
            levels[8 * i] = static_cast<std::int16_t>(levels[8 * i] - p(7 + i));
    }
}

// ----------------------------------------------------------------------------------- texture codes

std::uint32_t CVideoObjectEncoder::Put(std::uint32_t value, int n)
{
    m_Writer->PutBits(value, n);
    return static_cast<std::uint32_t>(n);
}

std::uint32_t CVideoObjectEncoder::PutIfWriting(std::uint32_t value, int n, bool countOnly)
{
    if (!countOnly)
        m_Writer->PutBits(value, n);
    return static_cast<std::uint32_t>(n);
}

std::uint32_t CVideoObjectEncoder::SendIntraDC(int dcDifference, int blockNumber, int qp)
{
    int const w = kEscapeLevelWidth[std::clamp(qp, 0, 31)];
    int const a = std::abs(dcDifference);
    int size = 0;
    for (int b = w - 1; b >= 0; --b)
        if ((a >> b) & 1) {
            size = b + 1;
            break;
        }
    auto const *coder = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[blockNumber <= 4 ? kVlcDcSizeLum : kVlcDcSizeChrom]);
    std::uint32_t bits = static_cast<std::uint32_t>(coder->CodeLength(size));
    m_Writer->PutBits(coder->CodeWord(size), coder->CodeLength(size));
    if (size == 0)
        return bits;
    std::uint32_t const mask = (1u << size) - 1;
    std::uint32_t const v = dcDifference > 0 ? std::uint32_t(dcDifference) & mask : ~std::uint32_t(a) & mask;
    if (size <= 8)
        return bits + Put(v, size);
    if (m_Syntax == StreamSyntax::Qe10) {
        // The system's marker follows the upper eight bits.
        bits += Put(v >> (size - 8), 8);
        bits += Put(1, 1);
        return bits + Put(v & ((1u << (size - 8)) - 1), size - 8);
    }
    bits += Put(v, size);
    return bits + Put(1, 1);
}

std::uint32_t CVideoObjectEncoder::SendCodedEvent(int slot, int index, int level)
{
    auto const *coder = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[slot]);
    int const n = coder->CodeLength(index);
    m_Writer->PutBits(coder->CodeWord(index), n);
    m_Writer->PutBits(level < 0 ? 1 : 0, 1);
    return static_cast<std::uint32_t>(n + 1);
}

std::uint32_t CVideoObjectEncoder::SendBlock(std::int16_t const *levels, int startIndex, std::uint8_t const *scan,
                                             std::uint32_t (CVideoObjectEncoder::*event)(int, int, int, int), int qp)
{
    std::uint32_t bits = 0;
    int pendingRun = 0, pendingLevel = 0, zeros = 0;
    for (int i = startIndex; i < 64; ++i) {
        int const level = levels[scan[i]];
        if (level == 0) {
            ++zeros;
            continue;
        }
        if (pendingLevel != 0)
            bits += (this->*event)(pendingRun, pendingLevel, 0, qp);
        pendingRun = zeros;
        pendingLevel = level;
        zeros = 0;
    }
    if (pendingLevel != 0)
        bits += (this->*event)(pendingRun, pendingLevel, 1, qp);
    return bits;
}

std::uint32_t CVideoObjectEncoder::SendIntraBlockCoefficients(std::int16_t const *levels, int startIndex,
                                                              std::uint8_t const *scan, int qp)
{
    return SendBlock(levels, startIndex, scan, &CVideoObjectEncoder::SendIntraEvent, qp);
}

std::uint32_t CVideoObjectEncoder::SendInterBlockCoefficients(std::int16_t const *levels, int startIndex,
                                                              std::uint8_t const *scan, int qp)
{
    return SendBlock(levels, startIndex, scan, &CVideoObjectEncoder::SendInterEvent, qp);
}

std::uint32_t CVideoObjectEncoder::SendIntraEvent(int run, int level, int last, int qp)
{
    int const index = IntraEventIndex(last, run, std::abs(level));
    if (index >= 0)
        return SendCodedEvent(kVlcTcoefIntra, index, level);
    return SendEscapedEvent(run, level, last, true, qp);
}

std::uint32_t CVideoObjectEncoder::SendInterEvent(int run, int level, int last, int qp)
{
    int const magnitude = std::abs(level);
    int const index = last ? InterEventIndexLast(run, magnitude) : InterEventIndexNotLast(run, magnitude);
    if (index >= 0)
        return SendCodedEvent(kVlcTcoefInter, index, level);
    return SendEscapedEvent(run, level, last, false, qp);
}

std::uint32_t CVideoObjectEncoder::SendEscapedEvent(int run, int level, int last, bool intra, int qp)
{
    auto index = [&](int r, int l) {
        if (intra)
            return IntraEventIndex(last, r, l);
        return last ? InterEventIndexLast(r, l) : InterEventIndexNotLast(r, l);
    };
    auto const *escape = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[kVlcTcoefInter]);
    std::uint32_t const l0 = static_cast<std::uint32_t>(escape->CodeLength(kEscapeIndex));
    m_Writer->PutBits(escape->CodeWord(kEscapeIndex), escape->CodeLength(kEscapeIndex));
    int const magnitude = std::abs(level);

    int const level1 = magnitude - MaxLevel(intra, last, run & 63);
    int idx = level1 > 0 ? index(run, level1) : -1;
    if (idx >= 0) {
        Put(0, 1);
        return l0 + 1 + SendCodedEvent(kVlcTcoefInter, idx, level);
    }
    int const run2 = run - (MaxRun(intra, last, magnitude) + 1);
    idx = run2 >= 0 && magnitude <= 27 ? index(run2, magnitude) : -1;
    if (idx >= 0) {
        Put(2, 2);
        return l0 + 2 + SendCodedEvent(kVlcTcoefInter, idx, level);
    }
    Put(3, 2);
    return l0 + 2 + SendFixedLengthEscape(run, level, last, qp);
}

std::uint32_t CVideoObjectEncoder::SendFixedLengthEscape(int run, int level, int last, int qp)
{
    std::uint32_t bits = Put(static_cast<std::uint32_t>(last), 1) + Put(static_cast<std::uint32_t>(run), 6);
    std::uint32_t const v = static_cast<std::uint32_t>(level);
    if (m_Syntax == StreamSyntax::Standard) {
        bits += Put(1, 1);
        bits += Put(v & 0xFFF, 12);
        return bits + Put(1, 1);
    }
    if (m_EscapeMode == 0)
        return bits + Put(v & ((1u << NBits()) - 1), NBits());
    int const w = kEscapeLevelWidth[std::clamp(qp, 0, 31)];
    bits += Put(v & ((1u << w) - 1), w);
    if ((v & 0xFF) == 0)
        bits += Put(1, 1);
    return bits;
}

// -------------------------------------------------------------------------------- reversible codes

std::uint32_t CVideoObjectEncoder::SendBlockRVLC(std::int16_t const *levels, int startIndex,
                                                 std::uint8_t const *scan,
                                                 std::uint32_t (CVideoObjectEncoder::*event)(int, int, int, bool),
                                                 bool countOnly)
{
    std::uint32_t bits = 0;
    int pendingRun = 0, pendingLevel = 0, zeros = 0;
    for (int i = startIndex; i < 64; ++i) {
        int const level = levels[scan[i]];
        if (level == 0) {
            ++zeros;
            continue;
        }
        if (pendingLevel != 0)
            bits += (this->*event)(pendingRun, pendingLevel, 0, countOnly);
        pendingRun = zeros;
        pendingLevel = level;
        zeros = 0;
    }
    if (pendingLevel != 0)
        bits += (this->*event)(pendingRun, pendingLevel, 1, countOnly);
    return bits;
}

std::uint32_t CVideoObjectEncoder::SendIntraBlockCoefficientsRVLC(std::int16_t const *levels, int startIndex,
                                                                  std::uint8_t const *scan, bool countOnly)
{
    return SendBlockRVLC(levels, startIndex, scan, &CVideoObjectEncoder::SendIntraEventRVLC, countOnly);
}

std::uint32_t CVideoObjectEncoder::SendInterBlockCoefficientsRVLC(std::int16_t const *levels, int startIndex,
                                                                  std::uint8_t const *scan, bool countOnly)
{
    return SendBlockRVLC(levels, startIndex, scan, &CVideoObjectEncoder::SendInterEventRVLC, countOnly);
}

std::uint32_t CVideoObjectEncoder::SendIntraEventRVLC(int run, int level, int last, bool countOnly)
{
    int const index = RvlcEventIndex(true, last, run, std::abs(level));
    if (index < 0)
        return SendEscapedEventRVLC(run, level, last, countOnly);
    auto const *coder = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[kVlcRvlcIntra]);
    std::uint32_t const n = PutIfWriting(coder->CodeWord(index), coder->CodeLength(index), countOnly);
    return n + PutIfWriting(level < 0 ? 1 : 0, 1, countOnly);
}

std::uint32_t CVideoObjectEncoder::SendInterEventRVLC(int run, int level, int last, bool countOnly)
{
    int const index = RvlcEventIndex(false, last, run, std::abs(level));
    if (index < 0)
        return SendEscapedEventRVLC(run, level, last, countOnly);
    auto const *coder = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[kVlcRvlcInter]);
    std::uint32_t const n = PutIfWriting(coder->CodeWord(index), coder->CodeLength(index), countOnly);
    return n + PutIfWriting(level < 0 ? 1 : 0, 1, countOnly);
}

std::uint32_t CVideoObjectEncoder::SendEscapedEventRVLC(int run, int level, int last, bool countOnly)
{
    auto const *coder = static_cast<CHuffmanEncoder *>(&(*m_Vlc)[kVlcRvlcInter]);
    std::uint32_t const escape = coder->CodeWord(kRvlcEscapeIndex);
    int const escapeLength = coder->CodeLength(kRvlcEscapeIndex);
    std::uint32_t const magnitude = static_cast<std::uint32_t>(std::abs(level));
    std::uint32_t bits = PutIfWriting(escape, escapeLength, countOnly);
    bits += PutIfWriting(1, 1, countOnly);
    bits += PutIfWriting(static_cast<std::uint32_t>(last), 1, countOnly);
    bits += PutIfWriting(static_cast<std::uint32_t>(run), 6, countOnly);
    if (m_Syntax == StreamSyntax::Standard) {
        bits += PutIfWriting(1, 1, countOnly);
        bits += PutIfWriting(magnitude & 0x7FF, 11, countOnly);
        bits += PutIfWriting(1, 1, countOnly);
    } else {
        // The quantisers keep the magnitude within these bits when reversible codes are on.
        int const n = NBits() - 1;
        bits += PutIfWriting(magnitude & ((1u << n) - 1), n, countOnly);
    }
    bits += PutIfWriting(escape, escapeLength, countOnly);
    return bits + PutIfWriting(level < 0 ? 1 : 0, 1, countOnly);
}
