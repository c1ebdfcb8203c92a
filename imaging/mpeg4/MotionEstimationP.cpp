// P-VOP motion estimation of a macroblock: the integer macroblock search, the four block searches
// with half samples, and the choice between one vector, four vectors and intra.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kHalfStart = 1048576;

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

} // namespace

void CVideoObjectEncoder::BuildHalfSamplePlane(std::uint8_t const *plane, int pitch, int width, int height,
                                               int rounding, std::vector<std::uint8_t> &half)
{
    half.assign(static_cast<std::size_t>(4 * width * height), 0);
    int const hp = 2 * width;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int const x1 = std::min(x + 1, width - 1), y1 = std::min(y + 1, height - 1);
            int const a = plane[y * pitch + x], b = plane[y * pitch + x1], c = plane[y1 * pitch + x],
                      d = plane[y1 * pitch + x1];
            std::uint8_t *o = half.data() + 2 * y * hp + 2 * x;
            o[0] = static_cast<std::uint8_t>(a);
            o[1] = static_cast<std::uint8_t>((a + b + 1 - rounding) >> 1);
            o[hp] = static_cast<std::uint8_t>((a + c + 1 - rounding) >> 1);
            o[hp + 1] = static_cast<std::uint8_t>((a + b + c + d + 2 - rounding) >> 2);
        }
}

int CVideoObjectEncoder::SearchBlock8(int b, CVideoMV &vector, int bx, int by, CVideoMV const &macroblockVector,
                                      int range)
{
    CVideoRect const &rect = m_ReferenceRect;
    std::uint8_t const *current = m_CurrentY + (b / 2) * 8 * 16 + (b % 2) * 8;
    int const mx = macroblockVector.mvX, my = macroblockVector.mvY;
    int ix = mx, iy = my;
    if (m_VectorFile.Mode() == CMotionVectorFile::kRead) {
        ix = vector.mvX, iy = vector.mvY;
    } else {
        int const dxLow = -std::min(2, std::abs(mx + range)), dxHigh = std::min(2, std::abs(mx - range));
        int const dyLow = -std::min(2, std::abs(my + range)), dyHigh = std::min(2, std::abs(my - range));
        auto ref = [&](int px, int py) {
            return m_ReferenceLuma + (py - rect.top) * m_ReferenceLumaPitch + (px - rect.left);
        };
        int best = BlockSAD8(current, ref(bx + mx, by + my));
        for (int r = 1; r <= 2; ++r)
            Ring(r, [&](int dx, int dy) {
                if (dx < dxLow || dx > dxHigh || dy < dyLow || dy > dyHigh)
                    return;
                int const px = bx + mx + dx, py = by + my + dy;
                if (px < rect.left || py < rect.top || px > rect.right - 16 || py > rect.bottom - 16)
                    return;
                std::uint8_t const *p = ref(px, py);
                int cost = 0;
                for (int row = 0; row < 8 && cost <= best; ++row)
                    for (int i = 0; i < 8; ++i)
                        cost += std::abs(current[16 * row + i] - p[row * m_ReferenceLumaPitch + i]);
                if (cost <= best) {
                    best = cost;
                    ix = mx + dx, iy = my + dy;
                }
            });
    }
    int const x = bx + ix, y = by + iy;
    int best = kHalfStart, bestHx = 0, bestHy = 0;
    for (int hy = -1; hy <= 1; ++hy)
        for (int hx = -1; hx <= 1; ++hx) {
            if ((hx < 0 && x <= rect.left) || (hx > 0 && x == rect.right - 15) || (hy < 0 && y == rect.top) ||
                (hy > 0 && y == rect.bottom - 15))
                continue;
            std::uint8_t const *h =
                m_HalfSamplePlane + (2 * (y - rect.top) + hy) * m_HalfSamplePitch + 2 * (x - rect.left) + hx;
            int cost = 0;
            for (int row = 0; row < 8 && cost < best; ++row)
                for (int i = 0; i < 8; ++i)
                    cost += std::abs(current[16 * row + i] - h[2 * row * m_HalfSamplePitch + 2 * i]);
            if (cost < best) {
                best = cost;
                bestHx = hx, bestHy = hy;
            }
        }
    vector.mvX = ix, vector.mvY = iy, vector.halfX = bestHx, vector.halfY = bestHy;
    vector.UpdateTrue();
    return best;
}

CVideoObjectEncoder::PChoice CVideoObjectEncoder::EstimateMacroblockP(int x, int y, CVideoMV *vectors,
                                                                      std::uint8_t const *refU,
                                                                      std::uint8_t const *refV, int range,
                                                                      bool rateControl)
{
    CVideoRect const &rect = m_ReferenceRect;
    std::uint8_t const *refY = m_ReferenceLuma + (y - rect.top) * m_ReferenceLumaPitch + (x - rect.left);
    int const bias = ZeroVectorBias();
    int const intraBias = NBits() >= 9 ? 512 << (NBits() - 8) : 512 >> (8 - NBits());
    int const zero = ZeroVectorCost(refY);
    int const c16 = Search(vectors[0], x, y, x, y, zero, refY, refU, refV, range);
    int const activity = IntraActivity();
    PChoice choice;
    // Interlaced VOPs weigh two field vectors; vectors read from a file are frame vectors.
    int const field = m_VOP.word[20] && m_VectorFile.Mode() != CMotionVectorFile::kRead
                          ? EstimateFieldsP(x, y, vectors, range, choice.topSelect, choice.bottomSelect)
                          : kHalfStart;
    int c8 = 0;
    for (int b = 0; b < 4; ++b)
        c8 += SearchBlock8(b, vectors[1 + b], x + (b % 2) * 8, y + (b / 2) * 8, vectors[0], range);
    int const k = c16 - bias, f = field - 65;
    int best;
    if (k <= c8 && k <= f) {
        for (int i = 1; i <= 8; ++i)
            vectors[i] = vectors[0];
        best = c16;
    } else if (f > c8) {
        choice.fourVectors = true;
        best = c8;
    } else {
        // The decoder keeps the mean of the two field vectors as the macroblock's.
        choice.field = true;
        best = field;
        CVideoPoint const top = vectors[5 + choice.topSelect].TruePoint();
        CVideoPoint const bottom = vectors[7 + choice.bottomSelect].TruePoint();
        auto mean = [](int s) { return (s & 3) ? (s | 2) >> 1 : s >> 1; };
        CVideoMV const m(CVideoPoint{mean(top.x + bottom.x), mean(top.y + bottom.y)});
        for (int i = 0; i <= 4; ++i)
            vectors[i] = m;
    }
    if (activity >= best - intraBias) {
        choice.result = best + (!choice.fourVectors && vectors[0].IsZero() ? bias : 0);
        return choice;
    }
    choice.intra = true;
    choice.fourVectors = false;
    choice.field = false;
    for (int i = 0; i <= 8; ++i)
        vectors[i] = CVideoMV();
    int sum = 0;
    for (std::uint8_t p : m_CurrentY)
        sum += p;
    choice.result = rateControl ? sum : 0;
    return choice;
}
