// Dequantisation and inverse transform of one block: the accurate integer transform (rows, then
// columns) and the AP-922 transform in SSE2 with its portable twin, which gives the same bytes.
#include "imaging/jpeg/jpg_internal.h"

#include <emmintrin.h>

#include <cstdint>

namespace {

// range points at the middle of a 2048-entry table, so negative indices down to -1024 are valid.
// The table also adds the level shift of 128, so 0 becomes 128, and values beyond it saturate by
// sign.
inline unsigned char Clamp(const unsigned char *range, long v)
{
    if (v < -1024 || v > 1023)
        return v < 0 ? 0 : 255;
    return range[v];
}

// One 1-D pass of the accurate integer transform; in[] and the results are scaled as the caller says.
struct Islow {
    long o[8];
    // Computes the even half from x0, x2, x4 and x6 and the odd half from the others, then
    // combines them. The multipliers are fixed-point with 13 fraction bits, so the results in o
    // are 8192 times too large and the caller must round and shift them down.
    void Run(long x0, long x1, long x2, long x3, long x4, long x5, long x6, long x7)
    {
        long z2 = x2, z3 = x6;
        long z1 = (z2 + z3) * 4433;
        long tmp2 = z1 + z3 * -15137;
        long tmp3 = z1 + z2 * 6270;
        // Brings the unmultiplied terms to the same 13-bit scale as the products. Multiplying
        // avoids a left shift of a negative number.
        long tmp0 = (x0 + x4) * 8192;
        long tmp1 = (x0 - x4) * 8192;
        long const tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
        tmp0 = x7;
        tmp1 = x5;
        tmp2 = x3;
        tmp3 = x1;
        // These sums need the raw inputs, so they must be formed before tmp0 to tmp3 are scaled in
        // place.
        z1 = tmp0 + tmp3;
        z2 = tmp1 + tmp2;
        z3 = tmp0 + tmp2;
        long z4 = tmp1 + tmp3;
        long const z5 = (z3 + z4) * 9633;
        tmp0 *= 2446;
        tmp1 *= 16819;
        tmp2 *= 25172;
        tmp3 *= 12299;
        z1 *= -7373;
        z2 *= -20995;
        z3 *= -16069;
        z4 *= -3196;
        z3 += z5;
        z4 += z5;
        tmp0 += z1 + z3;
        tmp1 += z2 + z4;
        tmp2 += z2 + z3;
        tmp3 += z1 + z4;
        // Outputs i and 7 - i share the same even and odd parts and differ in the sign of the odd
        // one.
        o[0] = tmp10 + tmp3;
        o[7] = tmp10 - tmp3;
        o[1] = tmp11 + tmp2;
        o[6] = tmp11 - tmp2;
        o[2] = tmp12 + tmp1;
        o[5] = tmp12 - tmp1;
        o[3] = tmp13 + tmp0;
        o[4] = tmp13 - tmp0;
    }
};

// AP-922 row coefficients per row group (rows 0/4, 1/7, 2/6, 3/5), laid out for pmaddwd.
struct RowTable {
    // Each array holds four pairs, one for each of outputs 0 to 3: t02 has the factors of x0 and
    // x2, t46 those of x4 and x6, and so on. The alignment is required by the _mm_load_si128
    // calls.
    alignas(16) int16_t t02[8], t46[8], t13[8], t57[8];
};

constexpr RowTable MakeRow(int16_t c0, int16_t c1, int16_t c2, int16_t c3, int16_t c5, int16_t c6, int16_t c7)
{
    int16_t const c4 = c0;
    return RowTable{{c0, c2, c0, c6, c0, int16_t(-c6), c0, int16_t(-c2)},
                    {c4, c6, int16_t(-c4), int16_t(-c2), int16_t(-c4), c2, c4, int16_t(-c6)},
                    {c1, c3, c3, int16_t(-c7), c5, int16_t(-c1), c7, int16_t(-c5)},
                    {c5, c7, int16_t(-c1), int16_t(-c5), c7, c3, c3, int16_t(-c1)}};
}

// Each row group carries its own scale, for example 22725 / 16384 for rows 1 and 7 against rows 0
// and 4. These factors belong to the column pass, which can then manage with the few 16-bit
// constants below.
alignas(16) constexpr RowTable kRows[4] = {
    MakeRow(16384, 22725, 21407, 19266, 12873, 8867, 4520),
    MakeRow(22725, 31521, 29692, 26722, 17855, 12299, 6270),
    MakeRow(21407, 29692, 27969, 25172, 16819, 11585, 5906),
    MakeRow(19266, 26722, 25172, 22654, 15137, 10426, 5315),
};
// Rows 5, 6 and 7 mirror rows 3, 2 and 1 and share their tables.
constexpr int kRowGroup[8] = {0, 1, 2, 3, 0, 3, 2, 1};

// Fractions of 65536: tan(pi/16), tan(pi/8), tan(3pi/16) - 1 and cos(pi/4) - 1. The last two would
// exceed int16_t without the -1, so code using them adds the operand back after MulHi.
constexpr int16_t kTan1 = 13036, kTan2 = 27146, kTan3m1 = -21746, kCos4m1 = -19195;

// Sat16, Adds, Subs and MulHi reproduce single lanes of the SSE2 instructions, including
// saturation and rounding towards minus infinity. Changing one makes the portable output differ
// from the SSE2 output.
inline int16_t Sat16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t Adds(int16_t a, int16_t b)
{
    return Sat16(int32_t(a) + b);
}
inline int16_t Subs(int16_t a, int16_t b)
{
    return Sat16(int32_t(a) - b);
}
inline int16_t MulHi(int16_t a, int16_t k)
{
    return static_cast<int16_t>((int32_t(a) * k) >> 16);
}
inline unsigned char PackPixel(int16_t v)
{
    // Drops the 5 fraction bits, saturates to a signed byte and then adds 128, the same order as
    // the pack and sign-bit flip in store2.
    int const s = v >> 5;
    return static_cast<unsigned char>((s < -128 ? -128 : s > 127 ? 127 : s) + 128);
}

} // namespace

// Must run before a transform that reads range_limit. The pointer is set 1024 entries into
// range_storage so that the table can be indexed from -1024 to 1023.
void jpg_build_range_limit(jpg_decoder *dec)
{
    dec->range_limit = dec->range_storage + 1024;
    for (int v = -1024; v < 1024; ++v)
        dec->range_limit[v] = static_cast<unsigned char>(v < -128 ? 0 : v > 127 ? 255 : v + 128);
}

void jpg_idct_islow(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                    const unsigned char *range_limit)
{
    int32_t ws[64];
    Islow t;
    for (int r = 0; r < 8; ++r) {
        const short *in = block + 8 * r;
        const unsigned short *q = quant + 8 * r;
        int32_t *w = ws + 8 * r;
        // With no AC coefficient in the row, every output equals the DC term. The full pass would
        // give (dc * 8192 + 1024) >> 11, which is exactly dc * 4, so the shortcut changes no
        // result.
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            int32_t const dc = static_cast<int32_t>(static_cast<long>(in[0]) * q[0] * 4);
            for (int i = 0; i < 8; ++i)
                w[i] = dc;
            continue;
        }
        t.Run(long(in[0]) * q[0], long(in[1]) * q[1], long(in[2]) * q[2], long(in[3]) * q[3], long(in[4]) * q[4],
              long(in[5]) * q[5], long(in[6]) * q[6], long(in[7]) * q[7]);
        // Removes 11 of the 13 fraction bits and keeps two as extra precision for the column pass.
        for (int i = 0; i < 8; ++i)
            w[i] = static_cast<int32_t>((t.o[i] + 1024) >> 11);
    }
    for (int c = 0; c < 8; ++c) {
        t.Run(ws[c], ws[8 + c], ws[16 + c], ws[24 + c], ws[32 + c], ws[40 + c], ws[48 + c], ws[56 + c]);
        // The shift of 18 removes the 13 bits of this pass, the 2 kept by the row pass and the
        // factor of 8 of the two-dimensional transform. 1 << 17 is half of that divisor, for
        // rounding.
        for (int y = 0; y < 8; ++y)
            out[y * stride + c] = Clamp(range_limit, (t.o[y] + (1L << 17)) >> 18);
    }
}

// Expects the DC term already multiplied by its quantiser. It matches jpg_idct_islow on a DC-only
// block: 20 gives (20 + 4) >> 3 = 3, or a pixel of 131.
void jpg_idct_dc_islow(int dcq, unsigned char *out, long stride, const unsigned char *range_limit)
{
    unsigned char const v = Clamp(range_limit, (static_cast<long>(dcq) + 4) >> 3);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            out[y * stride + x] = v;
}

void jpg_idct_ap922_portable(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                             const unsigned char *)
{
    int16_t rows[8][8];
    for (int r = 0; r < 8; ++r) {
        int16_t x[8];
        // The product is cut to its low 16 bits, as _mm_mullo_epi16 does.
        for (int i = 0; i < 8; ++i)
            x[i] = static_cast<int16_t>(static_cast<uint16_t>(block[8 * r + i] * quant[8 * r + i]));
        const RowTable &T = kRows[kRowGroup[r]];
        // Unsigned sums wrap on overflow like the 32-bit SSE2 additions, where signed ones would
        // be undefined. The rounding term 2048 sits in e alone and so reaches both e + o and e -
        // o.
        uint32_t e[4], o[4];
        for (int l = 0; l < 4; ++l) {
            e[l] = uint32_t(int32_t(x[0]) * T.t02[2 * l]) + uint32_t(int32_t(x[2]) * T.t02[2 * l + 1]) +
                   uint32_t(int32_t(x[4]) * T.t46[2 * l]) + uint32_t(int32_t(x[6]) * T.t46[2 * l + 1]) + 2048u;
            o[l] = uint32_t(int32_t(x[1]) * T.t13[2 * l]) + uint32_t(int32_t(x[3]) * T.t13[2 * l + 1]) +
                   uint32_t(int32_t(x[5]) * T.t57[2 * l]) + uint32_t(int32_t(x[7]) * T.t57[2 * l + 1]);
        }
        for (int l = 0; l < 4; ++l) {
            rows[r][l] = Sat16(static_cast<int32_t>(e[l] + o[l]) >> 12);
            rows[r][7 - l] = Sat16(static_cast<int32_t>(e[l] - o[l]) >> 12);
        }
    }
    for (int c = 0; c < 8; ++c) {
        // The 16 is half of the final division by 32. Added to x0, it passes through tp and tm
        // into all eight outputs.
        int16_t const x0 = Adds(rows[0][c], 16), x1 = rows[1][c], x2 = rows[2][c], x3 = rows[3][c], x4 = rows[4][c],
                      x5 = rows[5][c], x6 = rows[6][c], x7 = rows[7][c];
        int16_t const a = Adds(x1, MulHi(x7, kTan1));
        int16_t const b = Subs(MulHi(x1, kTan1), x7);
        // x5 + x5 * (tan - 1) gives x5 times the tangent. Since each addition can saturate, the
        // grouping must stay the same as in the SSE2 version.
        int16_t const cc = Adds(x3, Adds(x5, MulHi(x5, kTan3m1)));
        int16_t const d = Subs(Adds(x3, MulHi(x3, kTan3m1)), x5);
        int16_t const o0 = Adds(a, cc), o3 = Subs(b, d);
        int16_t const s = Subs(a, cc), t = Adds(b, d);
        int16_t const sp = Adds(s, t), sm = Subs(s, t);
        int16_t const o1 = Adds(sp, MulHi(sp, kCos4m1)), o2 = Adds(sm, MulHi(sm, kCos4m1));
        int16_t const tp = Adds(x0, x4), tm = Subs(x0, x4);
        int16_t const ev = Adds(x2, MulHi(x6, kTan2)), od = Subs(MulHi(x2, kTan2), x6);
        int16_t const e0 = Adds(tp, ev), e3 = Subs(tp, ev), e1 = Adds(tm, od), e2 = Subs(tm, od);
        out[0 * stride + c] = PackPixel(Adds(e0, o0));
        out[7 * stride + c] = PackPixel(Subs(e0, o0));
        out[1 * stride + c] = PackPixel(Adds(e1, o1));
        out[6 * stride + c] = PackPixel(Subs(e1, o1));
        out[2 * stride + c] = PackPixel(Adds(e2, o2));
        out[5 * stride + c] = PackPixel(Subs(e2, o2));
        out[3 * stride + c] = PackPixel(Adds(e3, o3));
        out[4 * stride + c] = PackPixel(Subs(e3, o3));
    }
}

// rows: bit k set when row k of the block may hold a non-zero coefficient. A zero row's pass gives
// zeros and zero terms leave the column pass's sums unchanged, so skipping them keeps every byte.
void jpg_idct_ap922_sse2_rows(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                              unsigned rows)
{
    __m128i const round = _mm_set1_epi32(2048);
    __m128i r[8];
    for (int k = 0; k < 8; ++k) {
        if (!((rows >> k) & 1)) {
            r[k] = _mm_setzero_si128();
            continue;
        }
        const RowTable &T = kRows[kRowGroup[k]];
        // block and quant must be 16-byte aligned, because these loads fault otherwise. The output
        // is written with 8-byte stores that need no alignment.
        __m128i x = _mm_mullo_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(block + 8 * k)),
                                    _mm_load_si128(reinterpret_cast<const __m128i *>(quant + 8 * k)));
        x = _mm_shufflelo_epi16(x, 0xD8);
        x = _mm_shufflehi_epi16(x, 0xD8);
        x = _mm_shuffle_epi32(x, 0xD8); // x0 x2 | x4 x6 | x1 x3 | x5 x7
        // Each shuffle copies one coefficient pair into all four lanes, so one multiply-add yields
        // that pair's share of four outputs.
        __m128i const e = _mm_add_epi32(
            _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x, 0x00), _mm_load_si128((const __m128i *)T.t02)),
                          _mm_madd_epi16(_mm_shuffle_epi32(x, 0x55), _mm_load_si128((const __m128i *)T.t46))),
            round);
        __m128i const o =
            _mm_add_epi32(_mm_madd_epi16(_mm_shuffle_epi32(x, 0xAA), _mm_load_si128((const __m128i *)T.t13)),
                          _mm_madd_epi16(_mm_shuffle_epi32(x, 0xFF), _mm_load_si128((const __m128i *)T.t57)));
        __m128i const lo = _mm_srai_epi32(_mm_add_epi32(e, o), 12);
        // e - o produces outputs 7, 6, 5, 4 in that order, so the lanes are reversed before
        // packing.
        __m128i const hi = _mm_shuffle_epi32(_mm_srai_epi32(_mm_sub_epi32(e, o), 12), 0x1B);
        r[k] = _mm_packs_epi32(lo, hi);
    }
    __m128i const t1 = _mm_set1_epi16(kTan1), t2 = _mm_set1_epi16(kTan2), t3 = _mm_set1_epi16(kTan3m1),
                  c4 = _mm_set1_epi16(kCos4m1);
    __m128i const x0 = _mm_adds_epi16(r[0], _mm_set1_epi16(16));
    __m128i a, b, cc, d, tp, tm, ev, od;
    // Bits 4 to 7 stand for the lower half of the block. When all are clear, the terms with r[4]
    // to r[7] drop out.
    if (rows & 0xF0) {
        a = _mm_adds_epi16(r[1], _mm_mulhi_epi16(r[7], t1));
        b = _mm_subs_epi16(_mm_mulhi_epi16(r[1], t1), r[7]);
        cc = _mm_adds_epi16(r[3], _mm_adds_epi16(r[5], _mm_mulhi_epi16(r[5], t3)));
        d = _mm_subs_epi16(_mm_adds_epi16(r[3], _mm_mulhi_epi16(r[3], t3)), r[5]);
        tp = _mm_adds_epi16(x0, r[4]);
        tm = _mm_subs_epi16(x0, r[4]);
        ev = _mm_adds_epi16(r[2], _mm_mulhi_epi16(r[6], t2));
        od = _mm_subs_epi16(_mm_mulhi_epi16(r[2], t2), r[6]);
    } else {
        // Rows 4 to 7 are zero.
        a = r[1];
        b = _mm_mulhi_epi16(r[1], t1);
        cc = r[3];
        d = _mm_adds_epi16(r[3], _mm_mulhi_epi16(r[3], t3));
        tp = tm = x0;
        ev = r[2];
        od = _mm_mulhi_epi16(r[2], t2);
    }
    __m128i const o0 = _mm_adds_epi16(a, cc), o3 = _mm_subs_epi16(b, d);
    __m128i const s = _mm_subs_epi16(a, cc), t = _mm_adds_epi16(b, d);
    __m128i const sp = _mm_adds_epi16(s, t), sm = _mm_subs_epi16(s, t);
    __m128i const o1 = _mm_adds_epi16(sp, _mm_mulhi_epi16(sp, c4)), o2 = _mm_adds_epi16(sm, _mm_mulhi_epi16(sm, c4));
    __m128i const e0 = _mm_adds_epi16(tp, ev), e3 = _mm_subs_epi16(tp, ev), e1 = _mm_adds_epi16(tm, od),
                  e2 = _mm_subs_epi16(tm, od);
    __m128i const bias = _mm_set1_epi8(static_cast<char>(0x80));
    // Packs two finished rows into one register, then writes the low half to row ya and the high
    // half to row yb. Flipping the top bit of each signed byte adds 128. stride may be negative,
    // as in bottom-up images.
    auto store2 = [&](int ya, __m128i va, int yb, __m128i vb) {
        __m128i const p =
            _mm_xor_si128(_mm_packs_epi16(_mm_srai_epi16(va, 5), _mm_srai_epi16(vb, 5)), bias);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + ya * stride), p);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + yb * stride), _mm_unpackhi_epi64(p, p));
    };
    store2(0, _mm_adds_epi16(e0, o0), 7, _mm_subs_epi16(e0, o0));
    store2(1, _mm_adds_epi16(e1, o1), 6, _mm_subs_epi16(e1, o1));
    store2(2, _mm_adds_epi16(e2, o2), 5, _mm_subs_epi16(e2, o2));
    store2(3, _mm_adds_epi16(e3, o3), 4, _mm_subs_epi16(e3, o3));
}

void jpg_idct_ap922_sse2(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                         const unsigned char *)
{
    // With all row bits set, no row is skipped, so the caller need not know where the coefficients
    // are.
    jpg_idct_ap922_sse2_rows(block, quant, out, stride, 0xFF);
}

// Follows a lone DC term through both passes: 20 gives (20 * 16384 + 2048) >> 12 = 80, then (80 +
// 16) >> 5 = 3, or a pixel of 131. dcq is cut to 16 bits first, as in the full transform.
void jpg_idct_dc_ap922(int dcq, unsigned char *out, long stride)
{
    int16_t const x = static_cast<int16_t>(static_cast<uint16_t>(dcq));
    int16_t const v = Sat16((int32_t(x) * 16384 + 2048) >> 12);
    unsigned char const p = PackPixel(Adds(v, 16));
    __m128i const fill = _mm_set1_epi8(static_cast<char>(p));
    for (int y = 0; y < 8; ++y)
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + y * stride), fill);
}
