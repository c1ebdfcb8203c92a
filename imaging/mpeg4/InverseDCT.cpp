/*
 * Turns 8x8 blocks of DCT coefficients into clipped pixels or 16-bit residuals, by two independent
 * methods. The AP-922 method works in saturating 16-bit arithmetic, leaves the coefficients
 * untouched and picks a portable or an SSE2 kernel once, at the first call. The Chen-Wang method
 * overwrites the block with its row-pass results; it tries a DC shortcut, then SSE2 with 32-bit
 * lanes, and falls back to 64-bit scalar code where those lanes could overflow. The forms of one
 * method are built to agree bit for bit, so a change to rounding, saturation or order in one has
 * to be made in its twin too.
 */
#include "imaging/mpeg4/InverseDCT.h"

#include "imaging/jpeg/jpg_codec.h"
#include "imaging/mpeg4/BlockDCT.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// The probe runs once; later calls return the stored level. Level 3 is what the kernel choosers
// below ask for before they take SSE2.
int CpuFeatureLevel()
{
    // The JPEG codec's probe honours the same switch (QELTA_FORCE_PORTABLE=1) and its counts of
    // MMX, SSE and SSE2 give this codec's levels 0 to 3.
    static int const level = jpg_cpu_simd_level();
    return level;
}

namespace {

// ---- AP-922 reconstruction IDCT ---------------------------------------------------------------

constexpr int kRowScale[8] = {0, 1, 2, 3, 0, 3, 2, 1};
// Added to a row's sums before their shift by 11. Row 0 also carries the rounding of the column
// pass: 65536 >> 11 = 32 is half of the final divisor 64, and since row 0 enters every column
// output, Shr6 needs no rounder of its own.
constexpr std::int32_t kRowRounder[8] = {65536, 3597, 2260, 1203, 0, 120, 512, 512};
// Tangents of pi/16, 2pi/16 and 3pi/16 times 65536, and cos(pi/4) times 32768. The third tangent,
// 43790, does not fit 16 signed bits, so 65536 is taken off and the column pass adds the operand
// back. The cosine has half the scale of the others, so its products are doubled afterwards.
constexpr std::int16_t kTan1 = 13036, kTan2 = 27146, kTan3 = -21746, kCos4 = 23170;

// The same coefficients in two layouts: p serves the portable row pass, the pair tables serve
// SSE2, whose aligned loads depend on the alignas.
struct AP922Tables
{
    std::int32_t p[4][8];   // P(k) of each scale
    // Per scale, the pmaddwd pairs for (x0, x2), (x4, x6), (x1, x3), (x5, x7).
    alignas(16) std::int16_t even02[4][8];
    alignas(16) std::int16_t even46[4][8];
    alignas(16) std::int16_t odd13[4][8];
    alignas(16) std::int16_t odd57[4][8];
};

// Each row gets the cosine factor of its own index folded in, so that the column pass can do with
// tangents. Rows 1 and 7 share a scale, as do 2 and 6, and 3 and 5; g(4) is 1, so row 4 shares
// that of row 0 and P(0) also serves x4. The largest entry, 16384 * g(1) * g(1), is 31521, so both
// it and its negative fit in 16 bits.
AP922Tables BuildAP922Tables()
{
    AP922Tables t{};
    double const pi = std::acos(-1.0);
    auto g = [&](int k) { return k == 0 ? 1.0 : std::cos(k * pi / 16) / std::cos(pi / 4); };
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 8; ++k)
            t.p[s][k] = static_cast<std::int32_t>(std::lround(16384 * g(s) * g(k)));
        auto const P = [&](int k) { return static_cast<std::int16_t>(t.p[s][k]); };
        auto const N = [&](int k) { return static_cast<std::int16_t>(-t.p[s][k]); };
        // Each pair of entries feeds one 32-bit lane, giving a0 to a3 from the even tables and b0
        // to b3 from the odd ones. The second pair of e02, for instance, yields P(0) * x0 + P(6) *
        // x2 for a1. The signs must match the sums written out in RowPassPortable.
        std::int16_t const e02[8] = {P(0), P(2), P(0), P(6), P(0), N(6), P(0), N(2)};
        std::int16_t const e46[8] = {P(0), P(6), N(0), N(2), N(0), P(2), P(0), N(6)};
        std::int16_t const o13[8] = {P(1), P(3), P(3), N(7), P(5), N(1), P(7), N(5)};
        std::int16_t const o57[8] = {P(5), P(7), N(1), N(5), P(7), P(3), P(3), N(1)};
        std::memcpy(t.even02[s], e02, sizeof e02);
        std::memcpy(t.even46[s], e46, sizeof e46);
        std::memcpy(t.odd13[s], o13, sizeof o13);
        std::memcpy(t.odd57[s], o57, sizeof o57);
    }
    return t;
}

// Filled at program start by dynamic initialisation, because the cosines are computed at run time;
// the AP-922 row passes rely on it being complete.
AP922Tables const g_ap922 = BuildAP922Tables();

inline std::int16_t Sat16(std::int32_t v)
{
    return static_cast<std::int16_t>(std::clamp<std::int32_t>(v, -32768, 32767));
}
inline std::int16_t AddS(std::int16_t a, std::int16_t b) { return Sat16(a + b); }
inline std::int16_t SubS(std::int16_t a, std::int16_t b) { return Sat16(a - b); }
// High half of the signed product, rounded down as pmulhw does: 100 * 13036 >> 16 is 19, and -1 *
// 13036 >> 16 is -1, not 0.
inline std::int16_t MulHi(std::int16_t a, std::int16_t t) { return static_cast<std::int16_t>((a * t) >> 16); }
// The shortcut's 16-bit shift wraps, as the SIMD shift does.
inline std::int16_t Times8(std::int16_t x) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(x) << 3); }
inline std::int32_t Wrap(std::uint32_t v) { return static_cast<std::int32_t>(v); }

inline bool RowHasOnlyDC(const std::int16_t *row)
{
    std::uint64_t lo, hi;
    std::memcpy(&lo, row, 8);
    std::memcpy(&hi, row + 4, 8);
    // On a little-endian machine the shift drops x[0], leaving the seven AC terms. A row of zeros
    // passes as well and comes out as zeros.
    return ((lo >> 16) | hi) == 0;
}

// Eight 16-bit lanes: one row of the scratch block of the call.
struct Lanes
{
    std::int16_t v[8];
};

// Row pass (the products are exact in 32 bits; the sums wrap as the SIMD additions do).
void RowPassPortable(const std::int16_t *coef, Lanes out[8])
{
    for (int r = 0; r < 8; ++r) {
        std::int16_t const *x = coef + 8 * r;
        std::int16_t *y = out[r].v;
        // This shortcut is part of the result and not just a saving: it yields 8 * x0 with neither
        // the row's scale nor its rounder. RowSSE2 has to take it on exactly the same rows.
        if (RowHasOnlyDC(x)) {
            std::int16_t const v = Times8(x[0]);
            for (int i = 0; i < 8; ++i)
                y[i] = v;
            continue;
        }
        std::int32_t const *P = g_ap922.p[kRowScale[r]];
        // No product overflows, as 31521 * 32768 is below 2^31. They are summed as unsigned
        // because signed overflow would be undefined, while SIMD lanes simply wrap.
        auto const m = [&](int k, int i) { return static_cast<std::uint32_t>(P[k] * x[i]); };
        std::uint32_t const R = static_cast<std::uint32_t>(kRowRounder[r]);
        std::uint32_t const a0 = m(0, 0) + m(0, 4) + m(2, 2) + m(6, 6) + R;
        std::uint32_t const a1 = m(0, 0) - m(0, 4) + m(6, 2) - m(2, 6) + R;
        std::uint32_t const a2 = m(0, 0) - m(0, 4) - m(6, 2) + m(2, 6) + R;
        std::uint32_t const a3 = m(0, 0) + m(0, 4) - m(2, 2) - m(6, 6) + R;
        std::uint32_t const b0 = m(1, 1) + m(3, 3) + m(5, 5) + m(7, 7);
        std::uint32_t const b1 = m(3, 1) - m(7, 3) - m(1, 5) - m(5, 7);
        std::uint32_t const b2 = m(5, 1) - m(1, 3) + m(7, 5) + m(3, 7);
        std::uint32_t const b3 = m(7, 1) - m(5, 3) + m(3, 5) - m(1, 7);
        // The outputs mirror each other: sample i is a + b and sample 7 - i is a - b of the same
        // pair. The shift is arithmetic, and saturation comes last, as in packs.
        y[0] = Sat16(Wrap(a0 + b0) >> 11);
        y[1] = Sat16(Wrap(a1 + b1) >> 11);
        y[2] = Sat16(Wrap(a2 + b2) >> 11);
        y[3] = Sat16(Wrap(a3 + b3) >> 11);
        y[4] = Sat16(Wrap(a3 - b3) >> 11);
        y[5] = Sat16(Wrap(a2 - b2) >> 11);
        y[6] = Sat16(Wrap(a1 - b1) >> 11);
        y[7] = Sat16(Wrap(a0 - b0) >> 11);
    }
}

// The column pass works on all eight columns at once, lane by lane, as the SIMD form does.
inline Lanes AddS(Lanes const &a, Lanes const &b)
{
    Lanes r;
    for (int i = 0; i < 8; ++i)
        r.v[i] = AddS(a.v[i], b.v[i]);
    return r;
}
inline Lanes SubS(Lanes const &a, Lanes const &b)
{
    Lanes r;
    for (int i = 0; i < 8; ++i)
        r.v[i] = SubS(a.v[i], b.v[i]);
    return r;
}
inline Lanes MulHi(Lanes const &a, std::int16_t t)
{
    Lanes r;
    for (int i = 0; i < 8; ++i)
        r.v[i] = MulHi(a.v[i], t);
    return r;
}
// Rounds down; the half that makes it round to nearest was already added through row 0. A 16-bit
// input leaves a result in -512 to 511.
inline Lanes Shr6(Lanes const &a)
{
    Lanes r;
    for (int i = 0; i < 8; ++i)
        r.v[i] = static_cast<std::int16_t>(a.v[i] >> 6);
    return r;
}

// Saturation makes the order of additions matter, so the sequence follows ColumnsSSE2 step for
// step and must not be regrouped.
void ColumnsPortable(Lanes const X[8], Lanes out[8])
{
    Lanes const tp17 = AddS(X[1], MulHi(X[7], kTan1));
    Lanes const tm17 = SubS(MulHi(X[1], kTan1), X[7]);
    // Adding X[5] back makes up for the 65536 taken off kTan3: for X[5] = 1000 the product gives
    // -332, and -332 + 1000 = 668, which is 1000 * tan(3pi/16).
    Lanes const tp35 = AddS(AddS(MulHi(X[5], kTan3), X[3]), X[5]);
    Lanes const tm35 = SubS(AddS(MulHi(X[3], kTan3), X[3]), X[5]);
    Lanes const b0 = AddS(tp17, tp35);
    Lanes const b3 = SubS(tm17, tm35);
    Lanes const u = SubS(tp17, tp35);
    Lanes const v = AddS(tm17, tm35);
    // With the cosine at half scale, h1 is half the wanted value: for u + v = 100 it is 35,
    // doubled to 70 for an exact 70.7. Doubling after the cut loses the lowest bit, and the SSE2
    // form loses the same one.
    Lanes const h1 = MulHi(AddS(u, v), kCos4), h2 = MulHi(SubS(u, v), kCos4);
    Lanes const b1 = AddS(h1, h1), b2 = AddS(h2, h2);
    Lanes const tp26 = AddS(X[2], MulHi(X[6], kTan2));
    Lanes const tm26 = SubS(MulHi(X[2], kTan2), X[6]);
    Lanes const tp04 = AddS(X[0], X[4]);
    Lanes const tm04 = SubS(X[0], X[4]);
    Lanes const a0 = AddS(tp04, tp26), a3 = SubS(tp04, tp26);
    Lanes const a1 = AddS(tm04, tm26), a2 = SubS(tm04, tm26);
    out[0] = Shr6(AddS(a0, b0));
    out[1] = Shr6(AddS(a1, b1));
    out[2] = Shr6(AddS(a2, b2));
    out[3] = Shr6(AddS(a3, b3));
    out[4] = Shr6(SubS(a3, b3));
    out[5] = Shr6(SubS(a2, b2));
    out[6] = Shr6(SubS(a1, b1));
    out[7] = Shr6(SubS(a0, b0));
}

void AP922Portable(const std::int16_t *coef, Lanes out[8])
{
    Lanes rows[8];
    RowPassPortable(coef, rows);
    ColumnsPortable(rows, out);
}

// ---- SSE2 form ----

inline __m128i RowSSE2(const std::int16_t *x, int r)
{
    if (RowHasOnlyDC(x))
        return _mm_set1_epi16(Times8(x[0]));
    int const s = kRowScale[r];
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));   // x0 x2 x1 x3
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));   // x4 x6 x5 x7
    // Each pair is copied to all four lanes, so one pmaddwd per pair contributes to all four sums
    // at once.
    __m128i const x02 = _mm_shuffle_epi32(v, 0x00), x13 = _mm_shuffle_epi32(v, 0x55);
    __m128i const x46 = _mm_shuffle_epi32(v, 0xAA), x57 = _mm_shuffle_epi32(v, 0xFF);
    __m128i a = _mm_madd_epi16(x02, _mm_load_si128(reinterpret_cast<const __m128i *>(g_ap922.even02[s])));
    a = _mm_add_epi32(a, _mm_madd_epi16(x46, _mm_load_si128(reinterpret_cast<const __m128i *>(g_ap922.even46[s]))));
    a = _mm_add_epi32(a, _mm_set1_epi32(kRowRounder[r]));
    __m128i b = _mm_madd_epi16(x13, _mm_load_si128(reinterpret_cast<const __m128i *>(g_ap922.odd13[s])));
    b = _mm_add_epi32(b, _mm_madd_epi16(x57, _mm_load_si128(reinterpret_cast<const __m128i *>(g_ap922.odd57[s]))));
    __m128i const lo = _mm_srai_epi32(_mm_add_epi32(a, b), 11);
    // The differences arrive as samples 7, 6, 5, 4; 0x1B reverses the lanes so that packing puts
    // them in order behind samples 0 to 3.
    __m128i const hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(a, b), 11), 0x1B);
    return _mm_packs_epi32(lo, hi);
}

// Counterpart of ColumnsPortable, with one register per row and each lane a column. adds and subs
// saturate where AddS and SubS do, so operands and order have to stay paired with that function.
inline void ColumnsSSE2(__m128i X0, __m128i X1, __m128i X2, __m128i X3, __m128i X4, __m128i X5, __m128i X6,
                        __m128i X7, __m128i out[8])
{
    __m128i const tg1 = _mm_set1_epi16(kTan1), tg2 = _mm_set1_epi16(kTan2), tg3 = _mm_set1_epi16(kTan3),
                  c4 = _mm_set1_epi16(kCos4);
    __m128i const tp17 = _mm_adds_epi16(X1, _mm_mulhi_epi16(X7, tg1));
    __m128i const tm17 = _mm_subs_epi16(_mm_mulhi_epi16(X1, tg1), X7);
    __m128i const tp35 = _mm_adds_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X5, tg3), X3), X5);
    __m128i const tm35 = _mm_subs_epi16(_mm_adds_epi16(_mm_mulhi_epi16(X3, tg3), X3), X5);
    __m128i const b0 = _mm_adds_epi16(tp17, tp35);
    __m128i const b3 = _mm_subs_epi16(tm17, tm35);
    __m128i const u = _mm_subs_epi16(tp17, tp35);
    __m128i const v = _mm_adds_epi16(tm17, tm35);
    __m128i const h1 = _mm_mulhi_epi16(_mm_adds_epi16(u, v), c4);
    __m128i const h2 = _mm_mulhi_epi16(_mm_subs_epi16(u, v), c4);
    __m128i const b1 = _mm_adds_epi16(h1, h1), b2 = _mm_adds_epi16(h2, h2);
    __m128i const tp26 = _mm_adds_epi16(X2, _mm_mulhi_epi16(X6, tg2));
    __m128i const tm26 = _mm_subs_epi16(_mm_mulhi_epi16(X2, tg2), X6);
    __m128i const tp04 = _mm_adds_epi16(X0, X4), tm04 = _mm_subs_epi16(X0, X4);
    __m128i const a0 = _mm_adds_epi16(tp04, tp26), a3 = _mm_subs_epi16(tp04, tp26);
    __m128i const a1 = _mm_adds_epi16(tm04, tm26), a2 = _mm_subs_epi16(tm04, tm26);
    out[0] = _mm_srai_epi16(_mm_adds_epi16(a0, b0), 6);
    out[1] = _mm_srai_epi16(_mm_adds_epi16(a1, b1), 6);
    out[2] = _mm_srai_epi16(_mm_adds_epi16(a2, b2), 6);
    out[3] = _mm_srai_epi16(_mm_adds_epi16(a3, b3), 6);
    out[4] = _mm_srai_epi16(_mm_subs_epi16(a3, b3), 6);
    out[5] = _mm_srai_epi16(_mm_subs_epi16(a2, b2), 6);
    out[6] = _mm_srai_epi16(_mm_subs_epi16(a1, b1), 6);
    out[7] = _mm_srai_epi16(_mm_subs_epi16(a0, b0), 6);
}

inline void AP922SSE2(const std::int16_t *coef, __m128i out[8])
{
    __m128i const X0 = RowSSE2(coef, 0), X1 = RowSSE2(coef + 8, 1), X2 = RowSSE2(coef + 16, 2),
                  X3 = RowSSE2(coef + 24, 3);
    // Sparse blocks mostly end in four empty rows: those rows come out as zeros (adding, subtracting
    // or multiplying zero leaves every saturated term as it is, so the results are the same).
    __m128i const *rows = reinterpret_cast<const __m128i *>(coef);
    // Looks at the raw coefficients, so the four row transforms are skipped before any work is
    // spent on them.
    __m128i const high = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(rows + 4), _mm_loadu_si128(rows + 5)),
                                      _mm_or_si128(_mm_loadu_si128(rows + 6), _mm_loadu_si128(rows + 7)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF) {
        __m128i const z = _mm_setzero_si128();
        ColumnsSSE2(X0, X1, X2, X3, z, z, z, z, out);
        return;
    }
    ColumnsSSE2(X0, X1, X2, X3, RowSSE2(coef + 32, 4), RowSSE2(coef + 40, 5), RowSSE2(coef + 48, 6),
                RowSSE2(coef + 56, 7), out);
}

using PixelKernel = void (*)(const std::int16_t *, std::uint8_t *, int);
using ResidualKernel = void (*)(const std::int16_t *, std::int16_t *, int);

// The two kernels give the same pixels, so the level decides speed alone. The caller keeps the
// pointer in a static, which fixes the choice for the life of the process.
PixelKernel ChoosePixelKernel()
{
    return CpuFeatureLevel() >= 3 ? mpeg4_kernels::InvDCTToPixelsAP922SSE2
                                  : mpeg4_kernels::InvDCTToPixelsAP922Portable;
}
ResidualKernel ChooseResidualKernel()
{
    return CpuFeatureLevel() >= 3 ? mpeg4_kernels::InvDCTToResidualAP922SSE2
                                  : mpeg4_kernels::InvDCTToResidualAP922Portable;
}

// ---- Chen-Wang ----------------------------------------------------------------------------------
// 64-bit arithmetic: identical to the 32-bit factorisation for every coefficient a stream can carry,
// and defined for the rest.

constexpr std::int64_t W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;

// Works in place on rows coefStride apart. The W constants are 2048 * sqrt(2) * cos(k * pi / 16),
// for example 2841 for k = 1, and the shift by 8 leaves the results 8 times larger than a plain
// average, which the column pass divides out.
void ChenWangRows(std::int16_t *coef, int coefStride)
{
    for (int r = 0; r < 8; ++r) {
        std::int16_t *b = coef + r * coefStride;
        std::int64_t x1 = std::int64_t(b[4]) * 2048, x2 = b[6], x3 = b[2], x4 = b[1], x5 = b[7], x6 = b[5], x7 = b[3];
        // Matches the full path exactly, since (2048 * b0 + 128) >> 8 is 8 * b0. The cast keeps
        // the low 16 bits in either case.
        if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
            std::int16_t const v = static_cast<std::int16_t>(b[0] * 8);
            for (int i = 0; i < 8; ++i)
                b[i] = v;
            continue;
        }
        std::int64_t x0 = std::int64_t(b[0]) * 2048 + 128;
        // A rotation with three products instead of four: x4 becomes W1 * x4 + W7 * x5 and x5
        // becomes W7 * x4 - W1 * x5. The next two groups do the same with W5 and W3, and with W2
        // and W6.
        std::int64_t x8 = W7 * (x4 + x5);
        x4 = x8 + (W1 - W7) * x4;
        x5 = x8 - (W1 + W7) * x5;
        x8 = W3 * (x6 + x7);
        x6 = x8 - (W3 - W5) * x6;
        x7 = x8 - (W3 + W5) * x7;
        x8 = x0 + x1;
        x0 -= x1;
        x1 = W6 * (x3 + x2);
        x2 = x1 - (W2 + W6) * x2;
        x3 = x1 + (W2 - W6) * x3;
        x1 = x4 + x6;
        x4 -= x6;
        x6 = x5 + x7;
        x5 -= x7;
        x7 = x8 + x3;
        x8 -= x3;
        x3 = x0 + x2;
        x0 -= x2;
        // 181 / 256 approximates 1 / sqrt(2), and 128 rounds it. Both lines need the old x4 and
        // x5, so x4 may be overwritten only in the second.
        x2 = (181 * (x4 + x5) + 128) >> 8;
        x4 = (181 * (x4 - x5) + 128) >> 8;
        b[0] = static_cast<std::int16_t>((x7 + x1) >> 8);
        b[1] = static_cast<std::int16_t>((x3 + x2) >> 8);
        b[2] = static_cast<std::int16_t>((x0 + x4) >> 8);
        b[3] = static_cast<std::int16_t>((x8 + x6) >> 8);
        b[4] = static_cast<std::int16_t>((x8 - x6) >> 8);
        b[5] = static_cast<std::int16_t>((x0 - x4) >> 8);
        b[6] = static_cast<std::int16_t>((x3 - x2) >> 8);
        b[7] = static_cast<std::int16_t>((x7 - x1) >> 8);
    }
}

// Column c of the row-pass results; out[k] for rows 0..7.
void ChenWangColumn(const std::int16_t *coef, int coefStride, int c, std::int64_t out[8])
{
    auto const at = [&](int k) { return std::int64_t(coef[k * coefStride + c]); };
    std::int64_t x1 = at(4) * 256, x2 = at(6), x3 = at(2), x4 = at(1), x5 = at(7), x6 = at(5), x7 = at(3);
    // Again equal to the full path: (256 * a + 8192) >> 14 is (a + 32) >> 6. A lone DC of 80
    // becomes 640 after the rows and 10 here.
    if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
        std::int64_t const v = (at(0) + 32) >> 6;
        for (int k = 0; k < 8; ++k)
            out[k] = v;
        return;
    }
    std::int64_t x0 = at(0) * 256 + 8192;
    // The products carry a scale of 2048 while x0 and x1 carry 256, so each is rounded with 4 and
    // shifted by 3 to match. The row pass skips this step because its x0 is already scaled by
    // 2048.
    std::int64_t x8 = W7 * (x4 + x5) + 4;
    x4 = (x8 + (W1 - W7) * x4) >> 3;
    x5 = (x8 - (W1 + W7) * x5) >> 3;
    x8 = W3 * (x6 + x7) + 4;
    x6 = (x8 - (W3 - W5) * x6) >> 3;
    x7 = (x8 - (W3 + W5) * x7) >> 3;
    x8 = x0 + x1;
    x0 -= x1;
    x1 = W6 * (x3 + x2) + 4;
    x2 = (x1 - (W2 + W6) * x2) >> 3;
    x3 = (x1 + (W2 - W6) * x3) >> 3;
    x1 = x4 + x6;
    x4 -= x6;
    x6 = x5 + x7;
    x5 -= x7;
    x7 = x8 + x3;
    x8 -= x3;
    x3 = x0 + x2;
    x0 -= x2;
    x2 = (181 * (x4 + x5) + 128) >> 8;
    x4 = (181 * (x4 - x5) + 128) >> 8;
    // Results are left unclipped in 64 bits; the callers clip them to a pixel or cast them to 16
    // bits.
    out[0] = (x7 + x1) >> 14;
    out[1] = (x3 + x2) >> 14;
    out[2] = (x0 + x4) >> 14;
    out[3] = (x8 + x6) >> 14;
    out[4] = (x8 - x6) >> 14;
    out[5] = (x0 - x4) >> 14;
    out[6] = (x3 - x2) >> 14;
    out[7] = (x7 - x1) >> 14;
}


// The same transform in SSE2 with 32-bit lanes. Every product is a pair of 16-bit terms (pmaddwd),
// so the sums are those of the 64-bit form as long as none passes 2^31; the only terms that could
// are the two 181 * (x4 +- x5), bounded here by the AC levels before the row pass and by the odd
// rows' results before the columns. A block beyond either bound goes the 64-bit way.
constexpr int kRowAcBound = 1000;   // 181 * 10498 * 1000 + 128 < 2^31
// The factor 10498 is the sum of the absolute weights of the four odd inputs in x4 + x5, and
// likewise in x4 - x5: (W1 + W7) + (W1 - W7) + (W3 + W5) + (W3 - W5) = 3406 + 2276 + 4017 + 799.
// Changing a W constant means working out both bounds anew.
constexpr int kColumnOddBound = 8192; // 181 * (10498 * 8192 + 16) / 8 + 128 < 2^31

// Builds the constant operand for pmaddwd: a multiplies the low half of each lane and b the high
// half. The mask stops the sign bits of a negative a from spilling into b.
inline __m128i Pair(int a, int b)
{
    return _mm_set1_epi32(static_cast<int>((static_cast<std::uint32_t>(b) << 16) | (static_cast<std::uint32_t>(a) & 0xFFFF)));
}

// SSE2 has no 32-bit multiply that keeps the low half for signed lanes, so 181 is assembled as 128
// + 32 + 16 + 4 + 1.
inline __m128i Times181(__m128i v)
{
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5)),
                         _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2)), v));
}

// 32-bit lanes to 16 bits, keeping the low half as the 64-bit form's casts do.
inline __m128i Narrow(__m128i lo, __m128i hi)
{
    // packs would saturate, so the low 16 bits are first sign-extended within the lane; 40000 then
    // becomes -25536, as a cast would make it.
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
}

// Three rounds of interleaving, by 16, 32 and 64 bits, swap rows and columns in place. Running it
// twice restores the block.
inline void Transpose8(__m128i r[8])
{
    __m128i const a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    __m128i const a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    __m128i const a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    __m128i const a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    __m128i const b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    __m128i const b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    __m128i const b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    __m128i const b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// One 1D pass over four lanes; in[k] holds frequency k as interleaved 16-bit pairs (k, partner).
// Row pass: scale 2048, no rounding of the products, results >> 8. Column pass: scale 256,
// products rounded >> 3, results >> 14.
template <bool Column>
inline void ChenWangLanes(__m128i p04, __m128i p17, __m128i p53, __m128i p26, __m128i out[8])
{
    constexpr int S = Column ? 256 : 2048;
    __m128i const bias0 = _mm_set1_epi32(Column ? 8192 : 128);
    // The first input pair holds frequencies 0 and 4, so these two lines form S * (f0 + f4) and S
    // * (f0 - f4) with the final rounding already added.
    __m128i x8 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(S, S)), bias0);
    __m128i x0 = _mm_add_epi32(_mm_madd_epi16(p04, Pair(S, -S)), bias0);
    // The rotations are written out with two products each, which pmaddwd does in one step. The
    // sums are the same integers that the three-product form of the scalar code reaches.
    __m128i x4 = _mm_madd_epi16(p17, Pair(int(W1), int(W7)));
    __m128i x5 = _mm_madd_epi16(p17, Pair(int(W7), -int(W1)));
    __m128i x6 = _mm_madd_epi16(p53, Pair(int(W5), int(W3)));
    __m128i x7 = _mm_madd_epi16(p53, Pair(int(W3), -int(W5)));
    __m128i x3 = _mm_madd_epi16(p26, Pair(int(W2), int(W6)));
    __m128i x2 = _mm_madd_epi16(p26, Pair(int(W6), -int(W2)));
    if (Column) {
        __m128i const four = _mm_set1_epi32(4);
        x4 = _mm_srai_epi32(_mm_add_epi32(x4, four), 3);
        x5 = _mm_srai_epi32(_mm_add_epi32(x5, four), 3);
        x6 = _mm_srai_epi32(_mm_add_epi32(x6, four), 3);
        x7 = _mm_srai_epi32(_mm_add_epi32(x7, four), 3);
        x3 = _mm_srai_epi32(_mm_add_epi32(x3, four), 3);
        x2 = _mm_srai_epi32(_mm_add_epi32(x2, four), 3);
    }
    __m128i const x1 = _mm_add_epi32(x4, x6);
    x4 = _mm_sub_epi32(x4, x6);
    x6 = _mm_add_epi32(x5, x7);
    x5 = _mm_sub_epi32(x5, x7);
    x7 = _mm_add_epi32(x8, x3);
    x8 = _mm_sub_epi32(x8, x3);
    x3 = _mm_add_epi32(x0, x2);
    x0 = _mm_sub_epi32(x0, x2);
    __m128i const r128 = _mm_set1_epi32(128);
    // As in the scalar code, x4 is replaced last because both lines read it. These are the sums
    // that the two bounds keep below 2^31.
    x2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_add_epi32(x4, x5)), r128), 8);
    x4 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_sub_epi32(x4, x5)), r128), 8);
    constexpr int R = Column ? 14 : 8;
    out[0] = _mm_srai_epi32(_mm_add_epi32(x7, x1), R);
    out[1] = _mm_srai_epi32(_mm_add_epi32(x3, x2), R);
    out[2] = _mm_srai_epi32(_mm_add_epi32(x0, x4), R);
    out[3] = _mm_srai_epi32(_mm_add_epi32(x8, x6), R);
    out[4] = _mm_srai_epi32(_mm_sub_epi32(x8, x6), R);
    out[5] = _mm_srai_epi32(_mm_sub_epi32(x0, x4), R);
    out[6] = _mm_srai_epi32(_mm_sub_epi32(x3, x2), R);
    out[7] = _mm_srai_epi32(_mm_sub_epi32(x7, x1), R);
}

// A pass over eight lanes: v[k] holds frequency k of each lane; results as 16-bit vectors. With
// upperZero, lanes 4-7 hold only zeros, for which the row pass gives zeros ((0 + 128) >> 8).
template <bool Column>
inline void ChenWangPass(__m128i const v[8], __m128i out16[8], bool upperZero = false)
{
    __m128i lo[8], hi[8];
    // The order inside each pair is fixed by the weights in ChenWangLanes; note that frequency 5
    // comes before 3.
    ChenWangLanes<Column>(_mm_unpacklo_epi16(v[0], v[4]), _mm_unpacklo_epi16(v[1], v[7]),
                          _mm_unpacklo_epi16(v[5], v[3]), _mm_unpacklo_epi16(v[2], v[6]), lo);
    if (!Column && upperZero) {
        for (int k = 0; k < 8; ++k)
            out16[k] = Narrow(lo[k], _mm_setzero_si128());
        return;
    }
    ChenWangLanes<Column>(_mm_unpackhi_epi16(v[0], v[4]), _mm_unpackhi_epi16(v[1], v[7]),
                          _mm_unpackhi_epi16(v[5], v[3]), _mm_unpackhi_epi16(v[2], v[6]), hi);
    for (int k = 0; k < 8; ++k)
        out16[k] = Narrow(lo[k], hi[k]);
}

// A value equal to the bound still passes. Comparing against both signs avoids an absolute value,
// which -32768 does not have in 16 bits.
inline bool Beyond(__m128i v, int bound)
{
    __m128i const over = _mm_or_si128(_mm_cmpgt_epi16(v, _mm_set1_epi16(static_cast<short>(bound))),
                                      _mm_cmplt_epi16(v, _mm_set1_epi16(static_cast<short>(-bound))));
    return _mm_movemask_epi8(over) != 0;
}

// How far the SSE2 form took a block: all the way (results in out), through the rows (their results
// in the block, the columns to do), or not at all.
enum class Reach { Done, Rows, None };

// The rows pass in place and the column results, as far as the bounds allow.
Reach ChenWangSSE2(std::int16_t *coef, int coefStride, __m128i out[8])
{
    // Rows are coefStride coefficients apart and may start at any address, hence the unaligned
    // loads.
    __m128i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm_loadu_si128(reinterpret_cast<__m128i const *>(coef + k * coefStride));
    // The AC terms' extremes against the bound, and whether rows 4-7 hold anything.
    __m128i const ac0 = _mm_insert_epi16(r[0], 0, 0);
    // Just the block's DC is left out, having been zeroed in ac0. The first coefficients of rows 1
    // to 7 are tested too, although they never enter an odd sum, which at worst sends a block the
    // slower way.
    __m128i high = _mm_max_epi16(ac0, r[1]), low = _mm_min_epi16(ac0, r[1]);
    for (int k = 2; k < 8; ++k) {
        high = _mm_max_epi16(high, r[k]);
        low = _mm_min_epi16(low, r[k]);
    }
    // Nothing has been stored yet, so the caller can still start from the original coefficients
    // with ChenWangRows.
    if (Beyond(high, kRowAcBound) || Beyond(low, kRowAcBound))
        return Reach::None;
    __m128i const upper = _mm_or_si128(_mm_or_si128(r[4], r[5]), _mm_or_si128(r[6], r[7]));
    bool const upperZero = _mm_movemask_epi8(_mm_cmpeq_epi16(upper, _mm_setzero_si128())) == 0xFFFF;
    // The pass treats each lane as one transform, so rows have to be turned into lanes first and
    // turned back afterwards. Rows 4 to 7 land in lanes 4 to 7, which is what upperZero refers to.
    // The column pass needs no transpose.
    Transpose8(r);
    __m128i rows[8];
    ChenWangPass<false>(r, rows, upperZero);
    Transpose8(rows);
    // Stored before the second bound is tested: on Reach::Rows the scalar columns read these
    // values, and on Reach::Done the block still ends up as ChenWangRows would leave it.
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + k * coefStride), rows[k]);
    // Rows 1, 3, 5 and 7 are the ones that enter the products with 181, so the even rows need no
    // test.
    if (Beyond(rows[1], kColumnOddBound) || Beyond(rows[3], kColumnOddBound) || Beyond(rows[5], kColumnOddBound) ||
        Beyond(rows[7], kColumnOddBound))
        return Reach::Rows;
    ChenWangPass<true>(rows, out);
    return Reach::Done;
}
} // namespace

namespace mpeg4_kernels {

// Reads 64 coefficients stored without gaps. The stride counts elements of dst, here bytes, and in
// the residual kernels 16-bit values.
void InvDCTToPixelsAP922Portable(const std::int16_t *coef, std::uint8_t *dst, int dstStride)
{
    Lanes out[8];
    AP922Portable(coef, out);
    for (int k = 0; k < 8; ++k)
        for (int c = 0; c < 8; ++c)
            dst[k * dstStride + c] = static_cast<std::uint8_t>(std::clamp<int>(out[k].v[c], 0, 255));
}

void InvDCTToResidualAP922Portable(const std::int16_t *coef, std::int16_t *dst, int dstStride)
{
    Lanes out[8];
    AP922Portable(coef, out);
    for (int k = 0; k < 8; ++k)
        std::memcpy(dst + k * dstStride, out[k].v, sizeof out[k].v);
}

void InvDCTToPixelsAP922SSE2(const std::int16_t *coef, std::uint8_t *dst, int dstStride)
{
    __m128i out[8];
    AP922SSE2(coef, out);
    for (int k = 0; k < 8; k += 2) {
        // packus clips to 0 to 255 like the clamp of the portable kernel, and one register holds
        // two rows: the low half goes to row k, the high half to row k + 1.
        __m128i const p = _mm_packus_epi16(out[k], out[k + 1]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + k * dstStride), p);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + (k + 1) * dstStride), _mm_srli_si128(p, 8));
    }
}

void InvDCTToResidualAP922SSE2(const std::int16_t *coef, std::int16_t *dst, int dstStride)
{
    __m128i out[8];
    AP922SSE2(coef, out);
    for (int k = 0; k < 8; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k * dstStride), out[k]);
}

} // namespace mpeg4_kernels

// The stride argument is ignored, so the block must be 64 coefficients in a row. Unlike the
// Chen-Wang entry points, this one leaves them unchanged.
void InvDCTToPixelsSIMD(const std::int16_t *coef, int /*coefStride: always 8*/, std::uint8_t *dst, int dstStride)
{
    static PixelKernel const kernel = ChoosePixelKernel();
    kernel(coef, dst, dstStride);
}

// Same contract as InvDCTToPixelsSIMD, with the residuals left unclipped; the last shift already
// confines them to -512 to 511.
void InvDCTToResidualSIMD(const std::int16_t *coef, int /*coefStride: always 8*/, std::int16_t *dst, int dstStride)
{
    static ResidualKernel const kernel = ChooseResidualKernel();
    kernel(coef, dst, dstStride);
}

namespace {
// A block whose only coefficient is the DC takes both passes' shortcuts: the rows give 8 * DC in row 0
// and zeros below, and every column then comes out at (8 * DC + 32) >> 6. Nothing else is computed.
inline bool OnlyDC(const std::int16_t *coef, int coefStride)
{
    // The DC lane is cleared before the rows are merged, so any other set coefficient shows up in
    // the result. A block of zeros passes too and yields 0 throughout.
    __m128i any = _mm_insert_epi16(_mm_loadu_si128(reinterpret_cast<__m128i const *>(coef)), 0, 0);
    for (int k = 1; k < 8; ++k)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<__m128i const *>(coef + k * coefStride)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xFFFF;
}

// The shortcut's row-pass result left in the block, as the full transform leaves it, and the value.
inline std::int64_t DCOnlyValue(std::int16_t *coef)
{
    // Valid only after OnlyDC has returned true, as it rewrites just the first row and counts on
    // the others being zero. A DC of 100 gives 800, then 832 >> 6 = 13. The cast wraps as in
    // ChenWangRows.
    std::int16_t const v = static_cast<std::int16_t>(coef[0] * 8);
    for (int i = 0; i < 8; ++i)
        coef[i] = v;
    return (std::int64_t{v} + 32) >> 6;
}
} // namespace

// Tries the cheapest path first; the paths give the same residuals. The block is consumed, holding
// row-pass results on return, so a caller that still needs the coefficients must keep a copy.
void InvDCTToResidual(std::int16_t *coef, int coefStride, std::int16_t *dst, int dstStride)
{
    if (OnlyDC(coef, coefStride)) {
        __m128i const v = _mm_set1_epi16(static_cast<short>(DCOnlyValue(coef)));
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k * dstStride), v);
        return;
    }
    __m128i fast[8];
    Reach const reach = ChenWangSSE2(coef, coefStride, fast);
    if (reach == Reach::Done) {
        for (int k = 0; k < 8; ++k)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k * dstStride), fast[k]);
        return;
    }
    // After Reach::Rows the block already holds row results, and a second row pass would transform
    // them again, so only the columns remain.
    if (reach == Reach::None)
        ChenWangRows(coef, coefStride);
    for (int c = 0; c < 8; ++c) {
        std::int64_t out[8];
        ChenWangColumn(coef, coefStride, c, out);
        for (int k = 0; k < 8; ++k)
            dst[k * dstStride + c] = static_cast<std::int16_t>(out[k]);
    }
}

// Follows the same three paths as InvDCTToResidual and likewise overwrites the block, but ends in
// clipped bytes.
void CInvBlockDCT::InvDCTToPixels(std::int16_t *coef, int coefStride, std::uint8_t *dst, int dstStride) const
{
    if (OnlyDC(coef, coefStride)) {
        // The clamp keeps the index between -512 and 511, the part of the clip table that this
        // code uses, however large the value is.
        std::uint8_t const p = static_cast<std::uint8_t>(m_byteClipCentre[std::clamp<std::int64_t>(DCOnlyValue(coef), -512, 511)]);
        for (int k = 0; k < 8; ++k)
            std::memset(dst + k * dstStride, p, 8);
        return;
    }
    __m128i fast[8];
    Reach const reach = ChenWangSSE2(coef, coefStride, fast);
    if (reach == Reach::Done) {
        // Clips with packus instead of the table, so the two agree as long as the table saturates
        // to 0 to 255. Both halves get the same row and just the low eight bytes are stored.
        for (int k = 0; k < 8; ++k)
            _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + k * dstStride), _mm_packus_epi16(fast[k], fast[k]));
        return;
    }
    if (reach == Reach::None)
        ChenWangRows(coef, coefStride);
    for (int c = 0; c < 8; ++c) {
        std::int64_t out[8];
        ChenWangColumn(coef, coefStride, c, out);
        for (int k = 0; k < 8; ++k)
            dst[k * dstStride + c] = static_cast<std::uint8_t>(m_byteClipCentre[std::clamp<std::int64_t>(out[k], -512, 511)]);
    }
}
