// Field motion estimation of interlaced VOPs: the field search with its half-sample stage on the
// reference field, the P-VOP field candidate, and the B-VOP choice between frame, field and direct
// prediction with the decoder's field direct vectors.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

constexpr int kFieldHalfStart = 65536;
// The field search spirals this far around the macroblock vector: fields move apart from the
// frame's motion by a few samples, and a spiral over a whole B-VOP range (up to 127) would cost
// tens of thousands of positions per field and direction.
constexpr int kFieldRadius = 16;

struct PortableFieldSums {
    static int Row16(std::uint8_t const *a, std::uint8_t const *b)
    {
        int s = 0;
        for (int i = 0; i < 16; ++i)
            s += std::abs(a[i] - b[i]);
        return s;
    }
    static int Field(std::uint8_t const *, std::uint8_t const *, int) { return 0; }
    static constexpr bool kWhole = false;
};

struct SSE2FieldSums {
    static int Row16(std::uint8_t const *a, std::uint8_t const *b)
    {
        __m128i const s = _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<__m128i const *>(a)),
                                       _mm_loadu_si128(reinterpret_cast<__m128i const *>(b)));
        return _mm_cvtsi128_si32(s) + _mm_extract_epi16(s, 4);
    }
    // The eight rows of a field without a test between them (each half sums below 2^16): cheaper
    // than stopping early, and a candidate costed whole is kept or dropped as one stopped would be.
    static int Field(std::uint8_t const *current, std::uint8_t const *reference, int step)
    {
        __m128i acc = _mm_setzero_si128();
        for (int j = 0; j < 8; ++j)
            acc = _mm_add_epi32(acc, _mm_sad_epu8(_mm_load_si128(reinterpret_cast<__m128i const *>(current + 32 * j)),
                                                  _mm_loadu_si128(reinterpret_cast<__m128i const *>(reference + j * step))));
        return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(acc, acc));
    }
    static constexpr bool kWhole = true;
};

// Spiral ring r around (0, 0): starts at (+r, +r), 2r steps left, 2r up, 2r right, 2r down.
template <class Visit>
void Ring(int r, Visit &&visit)
{
    int x = r, y = r;
    for (int k = 0; k < 2 * r; ++k)
        visit(x--, y);
    for (int k = 0; k < 2 * r; ++k)
        visit(x, y--);
    for (int k = 0; k < 2 * r; ++k)
        visit(x++, y);
    for (int k = 0; k < 2 * r; ++k)
        visit(x, y++);
}

// The spiral's offsets on whole field lines (even vertical offsets), ring by ring, once.
struct FieldSpiral {
    std::vector<std::pair<int, int>> offsets;
    std::vector<std::size_t> ringEnd{0};
    FieldSpiral()
    {
        for (int r = 1; r <= kFieldRadius; ++r) {
            Ring(r, [&](int dx, int dy) {
                if ((dy & 1) == 0)
                    offsets.emplace_back(dx, dy);
            });
            ringEnd.push_back(offsets.size());
        }
    }
};

FieldSpiral const &Spiral()
{
    static FieldSpiral const spiral;
    return spiral;
}

} // namespace

void CVideoObjectEncoder::PredictSearchField(std::uint8_t const *referenceLuma, int x, int y, int field,
                                             int referenceField, CVideoPoint const &vector, int rounding,
                                             std::uint8_t *destination) const
{
    CVideoRect const &rect = m_ReferenceRect;
    int const vy = vector.y / 2; // field half lines
    // Beyond the picture every sample repeats the edge, so a block further out than the planes'
    // borders reads the same samples nearer in.
    int const ix = std::clamp(x + (vector.x >> 1), rect.left - 20, rect.right + 4);
    int const iy = std::clamp(y / 2 + (vy >> 1), rect.top / 2 - 10, rect.bottom / 2 + 2);
    int const fx = vector.x & 1, fy = vy & 1;
    int const pitch = m_ReferenceLumaPitch, step = 2 * pitch;
    std::uint8_t const *base =
        referenceLuma + (2 * iy + referenceField - rect.top) * pitch + (ix - rect.left);
    for (int j = 0; j < 8; ++j) {
        std::uint8_t const *a = base + j * step, *c = a + step;
        std::uint8_t *o = destination + (2 * j + field) * 16;
        for (int i = 0; i < 16; ++i) {
            int v;
            if (fx && fy)
                v = (a[i] + a[i + 1] + c[i] + c[i + 1] + 2 - rounding) >> 2;
            else if (fx)
                v = (a[i] + a[i + 1] + 1 - rounding) >> 1;
            else if (fy)
                v = (a[i] + c[i] + 1 - rounding) >> 1;
            else
                v = a[i];
            o[i] = static_cast<std::uint8_t>(v);
        }
    }
}

template <class Sums>
int CVideoObjectEncoder::SearchFieldWith(CVideoMV &vector, int x, int y, int field, int referenceField,
                                         std::uint8_t const *referenceLuma, int rounding, CVideoMV const &centre,
                                         int range)
{
    CVideoRect const &rect = m_ReferenceRect;
    int const pitch = m_ReferenceLumaPitch;
    std::uint8_t const *current = m_CurrentY + 16 * field;
    auto reference = [&](int px, int py) {
        return referenceLuma + (py + referenceField - rect.top) * pitch + (px - rect.left);
    };
    // Displacements within the range whose block lies in the reference rectangle.
    int const dxLow = std::max(-range, rect.left - x), dxHigh = std::min(range, rect.right - 16 - x);
    int const dyLow = std::max(-range, rect.top - y), dyHigh = std::min(range, rect.bottom - 16 - y);
    int best = 0;
    for (int j = 0; j < 8; ++j)
        best += Sums::Row16(current + 32 * j, reference(x, y) + 2 * j * pitch);
    int bx = 0, by = 0;
    auto visit = [&](int dx, int dy) {
        if (dx < dxLow || dx > dxHigh || dy < dyLow || dy > dyHigh)
            return;
        std::uint8_t const *r = reference(x + dx, y + dy);
        int cost = 0;
        if constexpr (Sums::kWhole)
            cost = Sums::Field(current, r, 2 * pitch);
        else
            for (int j = 0; j < 8 && cost <= best; ++j)
                cost += Sums::Row16(current + 32 * j, r + 2 * j * pitch);
        if (cost <= best) {
            best = cost;
            bx = dx, by = dy;
        }
    };
    // Around the macroblock's vector, on whole field lines.
    int const cx = centre.mvX, cy = centre.mvY - (centre.mvY & 1);
    if (cx != 0 || cy != 0)
        visit(cx, cy);
    FieldSpiral const &spiral = Spiral();
    std::size_t const end = spiral.ringEnd[static_cast<std::size_t>(std::clamp(range, 0, kFieldRadius))];
    for (std::size_t k = 0; k < end; ++k)
        visit(cx + spiral.offsets[k].first, cy + spiral.offsets[k].second);

    // Half samples on the reference field: one sample across, one field line up and down.
    int const px = x + bx, py = y + by;
    alignas(16) std::uint8_t predicted[256];
    int half = kFieldHalfStart, hxBest = 0, hyBest = 0;
    for (int hy = -1; hy <= 1; ++hy)
        for (int hx = -1; hx <= 1; ++hx) {
            if ((hx < 0 && px <= rect.left) || (hy < 0 && py <= rect.top))
                continue;
            CVideoPoint const v{2 * bx + hx, 2 * (by + hy)};
            PredictSearchField(referenceLuma, x, y, field, referenceField, v, rounding, predicted);
            int cost = 0;
            for (int j = 0; j < 8 && cost <= half; ++j)
                cost += Sums::Row16(current + 32 * j, predicted + 32 * j + 16 * field);
            if (cost > half)
                continue;
            int const length = std::abs(v.x) + std::abs(v.y);
            if (cost < half || length < std::abs(2 * bx + hxBest) + std::abs(2 * (by + hyBest))) {
                half = cost;
                hxBest = hx, hyBest = hy;
            }
        }
    vector = CVideoPoint{2 * bx + hxBest, 2 * (by + hyBest)};
    return half;
}

int CVideoObjectEncoder::SearchField(CVideoMV &vector, int x, int y, int field, int referenceField,
                                     std::uint8_t const *referenceLuma, int rounding, CVideoMV const &centre,
                                     int range)
{
    if (SearchesWithSSE2())
        return SearchFieldWith<SSE2FieldSums>(vector, x, y, field, referenceField, referenceLuma, rounding, centre,
                                              range);
    return SearchFieldWith<PortableFieldSums>(vector, x, y, field, referenceField, referenceLuma, rounding, centre,
                                              range);
}

int CVideoObjectEncoder::EstimateFieldsP(int x, int y, CVideoMV *vectors, int range, int &topSelect,
                                         int &bottomSelect)
{
    int c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = SearchField(vectors[5 + k], x, y, k / 2, k % 2, m_ReferenceLuma, m_VopRounding, vectors[0], range);
    // Ties take the bottom reference field.
    topSelect = c[0] >= c[1] ? 1 : 0;
    bottomSelect = c[2] >= c[3] ? 1 : 0;
    return std::min(c[0], c[1]) + std::min(c[2], c[3]);
}

void CVideoObjectEncoder::FrameDirectVectors(std::size_t colocated, CVideoPoint const &delta,
                                             CVideoPoint (&forward)[4], CVideoPoint (&backward)[4]) const
{
    int const trb = DecoderTime(m_FrameTime) - DecoderTime(m_PastTime);
    int const trd = DecoderTime(m_FutureTime) - DecoderTime(m_PastTime);
    bool const four = m_AnchorFourVectors[colocated] != 0;
    for (int b = 0; b < 4; ++b) {
        CVideoPoint const c = m_AnchorMV[colocated * 10 + static_cast<std::size_t>(four ? 1 + b : 0)].TruePoint();
        CVideoPoint const f{trb * c.x / trd + delta.x, trb * c.y / trd + delta.y};
        forward[b] = f;
        backward[b] = {DirectBackwardComponent(f.x, c.x, delta.x, trb, trd),
                       DirectBackwardComponent(f.y, c.y, delta.y, trb, trd)};
    }
}

void CVideoObjectEncoder::FieldDirectVectors(std::size_t colocated, CVideoPoint const &delta,
                                             CVideoPoint (&forward)[2], CVideoPoint (&backward)[2],
                                             int (&select)[2]) const
{
    int fieldTrd, fieldTrb;
    FieldDistances(fieldTrd, fieldTrb);
    std::uint8_t const anchor = m_AnchorField[colocated];
    select[0] = anchor & 1;
    select[1] = (anchor >> 1) & 1;
    bool const topFirst = m_VOP.word[21] != 0;
    for (int f = 0; f < 2; ++f) {
        CVideoPoint const mv =
            m_AnchorMV[colocated * 10 + static_cast<std::size_t>(5 + 2 * f + select[f])].TruePoint();
        int const c[2] = {mv.x, mv.y / 2}, d[2] = {delta.x, delta.y};
        int const shift = topFirst ? f - select[f] : select[f] - f;
        int const tpp = fieldTrd + shift, tpb = fieldTrb + shift;
        int fw[2], bw[2];
        for (int i = 0; i < 2; ++i) {
            fw[i] = tpp != 0 ? c[i] * tpb / tpp + d[i] : d[i];
            bw[i] = tpp == 0 ? 0 : d[i] == 0 ? c[i] * (tpb - tpp) / tpp : fw[i] - c[i];
        }
        forward[f] = {fw[0], 2 * fw[1]};
        backward[f] = {bw[0], 2 * bw[1]};
    }
}

CVideoObjectEncoder::BChoice CVideoObjectEncoder::EstimateMacroblockBInterlaced(int x, int y, CVideoMV *forward,
                                                                                CVideoMV *backward,
                                                                                std::size_t colocated,
                                                                                BReferences const &refs,
                                                                                int forwardRange, int backwardRange,
                                                                                int directRange)
{
    constexpr int kBias = 129, kFieldInterpolateBias = 257, kDirectStart = 65536;
    CVideoRect const &rect = m_ReferenceRect;
    auto at = [&](std::uint8_t const *plane) {
        return plane + (y - rect.top) * m_ReferenceLumaPitch + (x - rect.left);
    };
    std::uint8_t const *fY = at(m_ReferenceLuma), *bY = at(m_BackwardReferenceLuma);
    bool const fromFile = m_VectorFile.Mode() == CMotionVectorFile::kRead;
    if (!fromFile) {
        forward[0] = CVideoMV();
        backward[0] = CVideoMV();
    }
    int const cf = Search(forward[0], x, y, x, y, ZeroVectorCost(fY), fY, refs.forwardU, refs.forwardV, forwardRange);
    int const cb =
        Search(backward[0], x, y, x, y, ZeroVectorCost(bY), bY, refs.backwardU, refs.backwardV, backwardRange);

    BChoice choice;
    choice.mode = cf < cb ? 3 : 2;
    int best = std::min(cf, cb), plain = best;
    int const ci = AverageCost(x, y, forward[0].TruePoint(), backward[0].TruePoint());
    if (ci + kBias < best)
        choice.mode = 1, best = ci + kBias, plain = ci;

    // Field candidates (a vector file gives frame vectors only).
    if (!fromFile) {
        int fc[4], bc[4];
        for (int k = 0; k < 4; ++k) {
            fc[k] = SearchField(forward[1 + k], x, y, k / 2, k % 2, m_ReferenceLuma, 0, forward[0], forwardRange);
            bc[k] = SearchField(backward[1 + k], x, y, k / 2, k % 2, m_BackwardReferenceLuma, 0, backward[0],
                                backwardRange);
        }
        // The top field keeps the same-parity reference on a tie, and so does the bottom one.
        int const fSel[2] = {fc[0] > fc[1] ? 1 : 0, fc[2] >= fc[3] ? 1 : 0};
        int const bSel[2] = {bc[0] > bc[1] ? 1 : 0, bc[2] >= bc[3] ? 1 : 0};
        int const fwdField = fc[fSel[0]] + fc[2 + fSel[1]], bwdField = bc[bSel[0]] + bc[2 + bSel[1]];
        CVideoPoint fv[2], bv[2];
        for (int f = 0; f < 2; ++f) {
            fv[f] = forward[1 + 2 * f + fSel[f]].TruePoint();
            bv[f] = backward[1 + 2 * f + bSel[f]].TruePoint();
        }
        int fieldMode = fwdField <= bwdField ? 3 : 2;
        int fieldCost = std::min(fwdField, bwdField) + kBias;
        // The interpolated field cost: the SAD against the average of both field predictions.
        alignas(16) std::uint8_t fp[256], bp[256];
        for (int f = 0; f < 2; ++f) {
            PredictSearchField(m_ReferenceLuma, x, y, f, fSel[f], fv[f], 0, fp);
            PredictSearchField(m_BackwardReferenceLuma, x, y, f, bSel[f], bv[f], 0, bp);
        }
        int cfi = 0;
        for (int i = 0; i < 256; ++i)
            cfi += std::abs(m_CurrentY[i] - ((fp[i] + bp[i] + 1) >> 1));
        if (cfi + kFieldInterpolateBias < fieldCost)
            fieldMode = 1, fieldCost = cfi + kFieldInterpolateBias;
        if (fieldCost < best) {
            choice.mode = fieldMode;
            choice.field = true;
            best = fieldCost;
            plain = fieldCost - (fieldMode == 1 ? kFieldInterpolateBias : kBias);
            for (int f = 0; f < 2; ++f) {
                choice.fieldSelect[f] = fSel[f];
                choice.fieldSelectBack[f] = bSel[f];
                choice.fieldForward[f] = fv[f];
                choice.fieldBackward[f] = bv[f];
            }
        }
    }

    // Direct: every delta of the range, the decoder's vectors, the SAD against the average.
    bool const fieldDirect = m_AnchorField[colocated] != 0;
    int cd = kDirectStart;
    CVideoPoint bestDelta;
    alignas(16) std::uint8_t fp[256], bp[256];
    int const hp = m_HalfSamplePitch;
    auto block = [&](std::uint8_t const *half, int n, int bx, int by, CVideoPoint const &v, std::uint8_t *out) {
        int const hx = std::clamp(2 * (bx - rect.left) + v.x, 0, 2 * (rect.right - rect.left - n));
        int const hy = std::clamp(2 * (by - rect.top) + v.y, 0, 2 * (rect.bottom - rect.top - n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                out[j * 16 + i] = half[(hy + 2 * j) * hp + hx + 2 * i];
    };
    if (DecoderTime(m_FutureTime) > DecoderTime(m_PastTime))
        for (int dy = -directRange; dy <= directRange; ++dy)
            for (int dx = -directRange; dx <= directRange; ++dx) {
                CVideoPoint const delta{dx, dy};
                if (fieldDirect) {
                    CVideoPoint fv[2], bv[2];
                    int select[2];
                    FieldDirectVectors(colocated, delta, fv, bv, select);
                    for (int f = 0; f < 2; ++f) {
                        PredictSearchField(m_ReferenceLuma, x, y, f, select[f], fv[f], 0, fp);
                        PredictSearchField(m_BackwardReferenceLuma, x, y, f, f, bv[f], 0, bp);
                    }
                } else {
                    CVideoPoint fv[4], bv[4];
                    FrameDirectVectors(colocated, delta, fv, bv);
                    for (int b = 0; b < 4; ++b) {
                        int const bx = x + (b & 1) * 8, by = y + (b >> 1) * 8, o = (b >> 1) * 128 + (b & 1) * 8;
                        block(m_HalfSamplePlane, 8, bx, by, fv[b], fp + o);
                        block(m_BackwardHalfSamplePlane, 8, bx, by, bv[b], bp + o);
                    }
                }
                int cost = 0;
                for (int i = 0; i < 256 && cost < cd; ++i)
                    cost += std::abs(m_CurrentY[i] - ((fp[i] + bp[i] + 1) >> 1));
                if (cost < cd)
                    cd = cost, bestDelta = delta;
            }
    if (cd - kBias < best) {
        choice.mode = 0;
        choice.field = false; // the decoder takes field direct mode from the co-located macroblock
        choice.delta = bestDelta;
        choice.cost = cd;
    } else {
        choice.cost = plain;
    }
    for (int k = 1; k <= 4; ++k) {
        if (!choice.field) {
            forward[k] = forward[0];
            backward[k] = backward[0];
        }
    }
    return choice;
}
