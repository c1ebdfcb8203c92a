// Motion vector differences of P- and B-VOP macroblocks, predicted as the decoder predicts them.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Clamps c between the smaller and the larger of a and b: for 3, 9, 5 it takes min(9, 5) = 5, then
// max(3, 5) = 5.
int Median(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Candidates of each block: left, above, above-right as (macroblock dx, dy, vector index).
struct Candidate {
    int dx, dy, index;
};
// The row is the block number, 0 for the whole macroblock and 1 to 4 for its blocks in reading
// order. Neighbours are read through their block records 1 to 4 however they were coded, so the
// prediction relies on those being filled for one-vector macroblocks too. In the last row the
// second slot is block 1, diagonally above block 4.
const Candidate kCandidates[5][3] = {
    {{-1, 0, 2}, {0, -1, 3}, {1, -1, 3}}, // the macroblock: its left, above and above-right blocks
    {{-1, 0, 2}, {0, -1, 3}, {1, -1, 3}},
    {{0, 0, 1}, {0, -1, 4}, {1, -1, 3}},
    {{-1, 0, 4}, {0, 0, 1}, {0, 0, 2}},
    {{0, 0, 3}, {0, 0, 1}, {0, 0, 2}},
};

} // namespace

// The clamp keeps the shift valid and the residual within 6 bits. An fCode of 3 gives f = 4 and
// range = 128, so differences of -128 to 127 can be coded.
CVideoObjectEncoder::FCodeRecord CVideoObjectEncoder::FCodeRecord::FromFCode(int fCode)
{
    fCode = std::clamp(fCode, 1, 7);
    FCodeRecord r;
    r.fCode = fCode;
    r.f = 1 << (fCode - 1);
    r.range = 32 * r.f;
    return r;
}

void CVideoObjectEncoder::SplitMVDifference(int d, FCodeRecord const &record, int &code, int &residual)
{
    // Differences are coded modulo 2 * range. With range 128, 130 becomes -126, which the same
    // wrap turns back when the predictor is added. A single step is made, so d must lie less than
    // one full period outside the range.
    if (d < -record.range)
        d += 2 * record.range;
    else if (d > record.range - 1)
        d -= 2 * record.range;
    residual = 0;
    if (d == 0 || record.f == 1) {
        code = d;
        return;
    }
    int const a = std::abs(d);
    // Splits so that |d| = (|code| - 1) * f + residual + 1. For f = 4 and d = 7, the residual is 6
    // % 4 = 2 and the code (6 - 2 + 4) / 4 = 2. After the wrap |code| is at most 32.
    residual = (a - 1) % record.f;
    code = (a - 1 - residual + record.f) / record.f;
    if (d < 0)
        code = -code;
}

std::uint32_t CVideoObjectEncoder::EncodeMVDifference(CVideoPoint const &difference, FCodeRecord const &record)
{
    std::uint32_t bits = 0;
    for (int d : {difference.x, difference.y}) {
        int code, residual;
        SplitMVDifference(d, record, code, residual);
        // Adding 32 moves codes of -32 to 32 onto symbols 0 to 64. The residual follows its own
        // code, x before y, and is below f, so fCode - 1 bits hold it; a zero code has none.
        bits += (*m_Vlc)[kVlcMvd].EncodeSymbol(code + 32, "MB_MV_Magnitude", false);
        if (code != 0 && record.fCode > 1)
            bits += Put(static_cast<std::uint32_t>(residual), record.fCode - 1);
    }
    return bits;
}

CVideoPoint CVideoObjectEncoder::PredictVector(int column, int row, int block, bool leftUnavailable,
                                               bool aboveUnavailable, bool aboveRightUnavailable) const
{
    // An unavailable candidate stays zero and still takes part in the median below: 4, 6 and a
    // missing third give 4.
    CVideoPoint cand[3] = {};
    bool valid[3];
    bool const unavailable[3] = {leftUnavailable, aboveUnavailable, aboveRightUnavailable};
    for (int k = 0; k < 3; ++k) {
        Candidate const &c = kCandidates[block][k];
        // Candidates within the macroblock count as valid whatever the flags say. For the others,
        // the flag also keeps the index from going outside the picture.
        bool const inside = c.dx == 0 && c.dy == 0;
        valid[k] = inside || !unavailable[k];
        if (valid[k]) {
            std::size_t const mb = static_cast<std::size_t>(MacroblockIndex(column + c.dx, row + c.dy));
            cand[k] = m_MV[mb * 10 + static_cast<std::size_t>(c.index)].TruePoint();
        }
    }
    if (m_Syntax == StreamSyntax::Standard) {
        // The standard rule: with one candidate missing the median runs with a zero in its place,
        // with two missing the remaining one is used alone, and with none left the prediction is
        // zero.
        int const invalid = !valid[0] + !valid[1] + !valid[2];
        if (invalid == 3)
            return {0, 0};
        if (invalid == 2)
            for (int k = 0; k < 3; ++k)
                if (valid[k])
                    return cand[k];
    } else if (!valid[1]) {
        // The system's rule: without the candidate above, the left one (or none).
        return valid[0] ? cand[0] : CVideoPoint{0, 0};
    }
    return {Median(cand[0].x, cand[1].x, cand[2].x), Median(cand[0].y, cand[1].y, cand[2].y)};
}

std::uint32_t CVideoObjectEncoder::EncodePMBVectors(int column, int row, bool fourVectors, bool fieldPrediction,
                                                    int topSelect, int bottomSelect)
{
    int const index = MacroblockIndex(column, row);
    bool const left = LeftUnavailable(index, column), above = AboveUnavailable(index),
               aboveRight = AboveRightUnavailable(index, column);
    std::size_t const base = static_cast<std::size_t>(index) * 10;
    if (fieldPrediction) {
        CVideoPoint const p = PredictVector(column, row, 0, left, above, aboveRight);
        std::uint32_t bits = 0;
        for (int field = 0; field < 2; ++field) {
            int const select = field == 0 ? topSelect : bottomSelect;
            // Records 5 and 6 are the top field's vectors for select 0 and 1, and 7 and 8 the
            // bottom field's. Both fields share the macroblock predictor p.
            CVideoPoint const v = m_MV[base + static_cast<std::size_t>(5 + 2 * field + (select ? 1 : 0))].TruePoint();
            // Vector and predictor are halved separately, each toward zero: 7 and -3 give 3 - (-1)
            // = 4, while halving their difference would give 5.
            bits += EncodeMVDifference({v.x - p.x, v.y / 2 - p.y / 2}, m_ForwardFCode);
        }
        return bits;
    }
    if (!fourVectors) {
        CVideoPoint const p = PredictVector(column, row, 0, left, above, aboveRight);
        CVideoPoint const v = m_MV[base].TruePoint();
        return EncodeMVDifference({v.x - p.x, v.y - p.y}, m_ForwardFCode);
    }
    std::uint32_t bits = 0;
    // All four block vectors must be in m_MV before this loop, since the later blocks are
    // predicted from the earlier ones.
    for (int b = 1; b <= 4; ++b) {
        // Blocks 3 and 4 find their left/above candidates inside the macroblock where the rule says so.
        CVideoPoint const p = PredictVector(column, row, b, b == 2 ? false : left, b >= 3 ? false : above,
                                            b >= 3 ? false : aboveRight);
        CVideoPoint const v = m_MV[base + static_cast<std::size_t>(b)].TruePoint();
        bits += EncodeMVDifference({v.x - p.x, v.y - p.y}, m_ForwardFCode);
    }
    return bits;
}

void CVideoObjectEncoder::ResetBPredictors()
{
    m_ForwardTopPredictor = m_ForwardBottomPredictor = m_BackwardTopPredictor = m_BackwardBottomPredictor = {0, 0};
}

std::uint32_t CVideoObjectEncoder::EncodeBMBVectors(int type, CVideoPoint const &forward, CVideoPoint const &backward,
                                                    CVideoPoint const &directDelta)
{
    std::uint32_t bits = 0;
    // Direct mode codes only the delta and leaves the four predictors as they were. Types 1, 2 and
    // 3 are both directions, backward only and forward only; forward comes first in the stream.
    if (type == 0)
        return EncodeMVDifference(directDelta, FCodeRecord{});
    if (type == 1 || type == 3) {
        bits += EncodeMVDifference({forward.x - m_ForwardTopPredictor.x, forward.y - m_ForwardTopPredictor.y},
                                   m_ForwardFCode);
        // Setting the bottom predictor too lets a following field macroblock predict both of its
        // fields from this vector.
        m_ForwardTopPredictor = m_ForwardBottomPredictor = forward;
    }
    if (type == 1 || type == 2) {
        bits += EncodeMVDifference({backward.x - m_BackwardTopPredictor.x, backward.y - m_BackwardTopPredictor.y},
                                   m_BackwardFCode);
        m_BackwardTopPredictor = m_BackwardBottomPredictor = backward;
    }
    return bits;
}

void CVideoObjectEncoder::ResetBTopPredictors()
{
    m_ForwardTopPredictor = m_BackwardTopPredictor = {0, 0};
}

std::uint32_t CVideoObjectEncoder::EncodeBMBFieldVectors(int type, CVideoPoint const (&forward)[2],
                                                         CVideoPoint const (&backward)[2])
{
    // Each field's vertical difference counts field lines, from the predictor halved toward zero.
    auto fields = [&](CVideoPoint const (&v)[2], CVideoPoint &top, CVideoPoint &bottom, FCodeRecord const &record) {
        std::uint32_t bits = 0;
        CVideoPoint *const predictor[2] = {&top, &bottom};
        for (int f = 0; f < 2; ++f) {
            CVideoPoint &p = *predictor[f];
            bits += EncodeMVDifference({v[f].x - p.x, v[f].y / 2 - p.y / 2}, record);
            // The predictor keeps the unhalved vector, so that a following frame macroblock can
            // use it directly. It changes only after the difference is coded, and p refers to the
            // member itself.
            p = v[f];
        }
        return bits;
    };
    std::uint32_t bits = 0;
    if (type == 1 || type == 3)
        bits += fields(forward, m_ForwardTopPredictor, m_ForwardBottomPredictor, m_ForwardFCode);
    if (type == 1 || type == 2)
        bits += fields(backward, m_BackwardTopPredictor, m_BackwardBottomPredictor, m_BackwardFCode);
    return bits;
}
