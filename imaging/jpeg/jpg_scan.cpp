// Forward transform, quantisation and entropy coding of the encoder. The SSE2 transform and its
// portable twin compute the same coefficients; the block leaves the transform transposed.
#include "imaging/jpeg/jpg_internal.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#define JPG_UNIT "jpg_scan"

namespace {

constexpr int16_t kT1 = 6518, kT2 = 13573, kT3 = 21895, kC4 = 23170;

// S(u, v): the largest integer below 32768 s(u) s(v); symmetric, so one table serves either layout.
struct ScaleTable {
    alignas(16) int16_t s[64];
};
ScaleTable MakeScale()
{
    double const pi = 3.14159265358979323846;
    double f[8];
    for (int u = 0; u < 8; ++u)
        f[u] = (u == 0 || u == 4) ? 1.0 / (2.0 * std::sqrt(2.0)) : std::cos((u < 4 ? u : 8 - u) * pi / 16) / 2;
    ScaleTable t{};
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            t.s[v * 8 + u] = static_cast<int16_t>(std::ceil(32768.0 * f[u] * f[v]) - 1);
    return t;
}
const ScaleTable kScale = MakeScale();

// Zigzag index -> position in the transposed block.
struct ZigzagT {
    unsigned char z[64];
};
constexpr ZigzagT MakeZigzagT()
{
    constexpr unsigned char zz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    ZigzagT t{};
    for (int k = 0; k < 64; ++k)
        t.z[k] = static_cast<unsigned char>((zz[k] % 8) * 8 + zz[k] / 8);
    return t;
}
constexpr ZigzagT kZigzagT = MakeZigzagT();

// The reordering unrolled with constant offsets.
template <int... K>
inline void Zigzag(const int16_t *q, short *out, std::integer_sequence<int, K...>)
{
    ((out[K] = q[kZigzagT.z[K]]), ...);
}

inline int16_t Sat(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t Add(int16_t a, int16_t b)
{
    return Sat(int32_t(a) + b);
}
inline int16_t Sub(int16_t a, int16_t b)
{
    return Sat(int32_t(a) - b);
}
// floor(v K / 32768) as the high half of (2v) K.
inline int16_t Mul(int16_t v, int16_t k)
{
    return static_cast<int16_t>((int32_t(Add(v, v)) * k) >> 16);
}

// One 1-D pass over eight vectors of eight lanes; lane by lane in the portable form.
void Pass(int16_t x[8][8])
{
    for (int l = 0; l < 8; ++l) {
        int16_t const t0 = Add(x[0][l], x[7][l]), t7 = Sub(x[0][l], x[7][l]);
        int16_t const t1 = Add(x[1][l], x[6][l]), t6 = Sub(x[1][l], x[6][l]);
        int16_t const t2 = Add(x[2][l], x[5][l]), t5 = Sub(x[2][l], x[5][l]);
        int16_t const t3 = Add(x[3][l], x[4][l]), t4 = Sub(x[3][l], x[4][l]);
        int16_t const s03 = Add(t0, t3), d03 = Sub(t0, t3), s12 = Add(t1, t2), d12 = Sub(t1, t2);
        int16_t const m = Mul(Sub(t6, t5), kC4), n = Mul(Add(t6, t5), kC4);
        int16_t const a = Add(t4, m), b = Sub(t4, m), e = Add(t7, n), d = Sub(t7, n);
        x[0][l] = Add(s03, s12);
        x[4][l] = Sub(s03, s12);
        x[2][l] = Add(d03, Mul(d12, kT2));
        x[6][l] = Sub(Mul(d03, kT2), d12);
        x[1][l] = Add(e, Mul(a, kT1));
        x[7][l] = Sub(Mul(e, kT1), a);
        x[5][l] = Add(b, Mul(d, kT3));
        x[3][l] = Sub(d, Mul(b, kT3));
    }
}

inline int16_t Quantise(int16_t f, uint16_t r)
{
    int32_t const m = f < 0 ? (f == -32768 ? 32767 : -f) : f;
    uint32_t const p = (uint32_t(uint16_t(m << 2)) * r) >> 16;
    int32_t const q = int32_t(p + 1) >> 1;
    return static_cast<int16_t>(f < 0 ? -q : q);
}

inline __m128i PassMul(__m128i v, __m128i k)
{
    return _mm_mulhi_epi16(_mm_adds_epi16(v, v), k);
}

void PassSse2(__m128i x[8])
{
    __m128i const c4 = _mm_set1_epi16(kC4), t1c = _mm_set1_epi16(kT1), t2c = _mm_set1_epi16(kT2),
                  t3c = _mm_set1_epi16(kT3);
    __m128i const t0 = _mm_adds_epi16(x[0], x[7]), t7 = _mm_subs_epi16(x[0], x[7]);
    __m128i const t1 = _mm_adds_epi16(x[1], x[6]), t6 = _mm_subs_epi16(x[1], x[6]);
    __m128i const t2 = _mm_adds_epi16(x[2], x[5]), t5 = _mm_subs_epi16(x[2], x[5]);
    __m128i const t3 = _mm_adds_epi16(x[3], x[4]), t4 = _mm_subs_epi16(x[3], x[4]);
    __m128i const s03 = _mm_adds_epi16(t0, t3), d03 = _mm_subs_epi16(t0, t3), s12 = _mm_adds_epi16(t1, t2),
                  d12 = _mm_subs_epi16(t1, t2);
    __m128i const m = PassMul(_mm_subs_epi16(t6, t5), c4), n = PassMul(_mm_adds_epi16(t6, t5), c4);
    __m128i const a = _mm_adds_epi16(t4, m), b = _mm_subs_epi16(t4, m), e = _mm_adds_epi16(t7, n),
                  d = _mm_subs_epi16(t7, n);
    x[0] = _mm_adds_epi16(s03, s12);
    x[4] = _mm_subs_epi16(s03, s12);
    x[2] = _mm_adds_epi16(d03, PassMul(d12, t2c));
    x[6] = _mm_subs_epi16(PassMul(d03, t2c), d12);
    x[1] = _mm_adds_epi16(e, PassMul(a, t1c));
    x[7] = _mm_subs_epi16(PassMul(e, t1c), a);
    x[5] = _mm_adds_epi16(b, PassMul(d, t3c));
    x[3] = _mm_subs_epi16(d, PassMul(b, t3c));
}

void Transpose(__m128i r[8])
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

// Bits go most significant first; 32 at a time leave the accumulator, each FF byte followed by 00.
struct BitWriter {
    uint64_t acc;
    int n;
    unsigned char *p;

    void Emit32(uint32_t w)
    {
        uint32_t const x = ~w;
        if (((x - 0x01010101u) & ~x & 0x80808080u) == 0) {
            uint32_t const be = __builtin_bswap32(w);
            std::memcpy(p, &be, 4);
            p += 4;
            return;
        }
        for (int s = 24; s >= 0; s -= 8) {
            unsigned char const b = static_cast<unsigned char>(w >> s);
            *p++ = b;
            if (b == 0xFF)
                *p++ = 0;
        }
    }
    void Put(uint32_t bits, int len)
    {
        acc = (acc << len) | bits;
        n += len;
        if (n >= 32) {
            n -= 32;
            Emit32(static_cast<uint32_t>(acc >> n));
        }
    }
    void Flush()
    {
        while (n >= 8) {
            n -= 8;
            unsigned char const b = static_cast<unsigned char>(acc >> n);
            *p++ = b;
            if (b == 0xFF)
                *p++ = 0;
        }
        if (n > 0) {
            unsigned char const b = static_cast<unsigned char>(((acc << (8 - n)) | ((1u << (8 - n)) - 1)) & 0xFF);
            *p++ = b;
            if (b == 0xFF)
                *p++ = 0;
            n = 0;
        }
    }
};

// Bits of the non-zero coefficients of a zigzag block: bit k set when zz[k] != 0.
uint64_t NonZeroPortable(const short zz[64])
{
    uint64_t m = 0;
    for (int k = 0; k < 64; ++k)
        m |= uint64_t(zz[k] != 0) << k;
    return m;
}

uint64_t NonZeroSse2(const short zz[64])
{
    __m128i const zero = _mm_setzero_si128();
    uint64_t m = 0;
    for (int i = 0; i < 4; ++i) {
        __m128i const a = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(zz + 16 * i)), zero);
        __m128i const b = _mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(zz + 16 * i + 8)), zero);
        unsigned const zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        m |= uint64_t(~zeros & 0xFFFF) << (16 * i);
    }
    return m;
}

// The code of symbol run x 16 + size followed by the value's size bits, in one write.
inline void PutValue(BitWriter &w, const unsigned int *table, int run, int v)
{
    unsigned const a = static_cast<unsigned>(v < 0 ? -v : v);
    int const s = a ? 32 - __builtin_clz(a) : 0;
    unsigned const e = table[(run << 4) | s];
    unsigned const bits = static_cast<unsigned>(v < 0 ? v - 1 : v) & ((1u << s) - 1);
    w.Put(((e >> 16) << s) | bits, static_cast<int>(e & 0xFFFF) + s);
}

// Visits the non-zero AC coefficients by their bit in nz, so that zero runs cost nothing.
void CodeBlock(BitWriter &w, const short zz[64], uint64_t nz, int &pred, const unsigned int *dc,
               const unsigned int *ac)
{
    int const diff = zz[0] - pred;
    pred = zz[0];
    PutValue(w, dc, 0, diff);
    nz &= ~1ULL;
    int last = 0;
    while (nz) {
        int const k = __builtin_ctzll(nz);
        nz &= nz - 1;
        int run = k - last - 1;
        while (run >= 16) {
            unsigned const e = ac[0xF0];
            w.Put(e >> 16, e & 0xFFFF);
            run -= 16;
        }
        PutValue(w, ac, run, zz[k]);
        last = k;
    }
    if (last != 63) {
        unsigned const e = ac[0x00];
        w.Put(e >> 16, e & 0xFFFF);
    }
}

// Room for the coded form of one block even when every byte is stuffed, with slack for the writer.
constexpr unsigned kBlockRoom = 512;

} // namespace

void jpg_build_reciprocals(const short *quant, unsigned short *reciprocal)
{
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            int const q = quant[v * 8 + u] > 0 ? quant[v * 8 + u] : 1;
            double const r = std::trunc(32768.0 / q + 0.5);
            reciprocal[u * 8 + v] = static_cast<unsigned short>(r > 65535 ? 65535 : r);
        }
}

void jpg_fdct_quant_portable(const unsigned char *src, int row_bytes, const unsigned short *reciprocal,
                             short out[64])
{
    int16_t x[8][8];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            x[r][c] = static_cast<int16_t>(src[r * row_bytes + c] - 128);
    Pass(x);
    int16_t t[8][8];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            t[c][r] = x[r][c];
    Pass(t);
    int16_t q[64];
    for (int i = 0; i < 64; ++i) {
        int16_t const f = Mul(t[i / 8][i % 8], kScale.s[i]);
        q[i] = Quantise(f, reciprocal[i]);
    }
    for (int k = 0; k < 64; ++k)
        out[k] = q[kZigzagT.z[k]];
}

void jpg_fdct_quant_sse2(const unsigned char *src, int row_bytes, const unsigned short *reciprocal, short out[64])
{
    __m128i const zero = _mm_setzero_si128(), bias = _mm_set1_epi16(128);
    __m128i x[8];
    for (int r = 0; r < 8; ++r)
        x[r] = _mm_sub_epi16(
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + r * row_bytes)), zero), bias);
    PassSse2(x);
    Transpose(x);
    PassSse2(x);
    alignas(16) int16_t q[64];
    __m128i const one = _mm_set1_epi16(1);
    for (int r = 0; r < 8; ++r) {
        __m128i const f = PassMul(x[r], _mm_load_si128(reinterpret_cast<const __m128i *>(kScale.s + 8 * r)));
        __m128i const sign = _mm_srai_epi16(f, 15);
        __m128i const m = _mm_max_epi16(f, _mm_subs_epi16(zero, f));
        __m128i const p = _mm_mulhi_epu16(_mm_slli_epi16(m, 2),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i *>(reciprocal + 8 * r)));
        __m128i const h = _mm_srli_epi16(_mm_add_epi16(p, one), 1);
        _mm_store_si128(reinterpret_cast<__m128i *>(q + 8 * r), _mm_sub_epi16(_mm_xor_si128(h, sign), sign));
    }
    Zigzag(q, out, std::make_integer_sequence<int, 64>());
}

bool jpg_encode_scan(jpg_encoder *enc, int *status)
{
    bool const simd = !jpg_portable_forced();
    auto fdct = simd ? jpg_fdct_quant_sse2 : jpg_fdct_quant_portable;
    auto nonZero = simd ? NonZeroSse2 : NonZeroPortable;
    for (int i = 0; i < 4; ++i)
        if (enc->quant_present[i])
            jpg_build_reciprocals(enc->quant[i], enc->reciprocal[i]);

    BitWriter w{0, 0, enc->output + enc->write_pos};
    // Grows the caller's block when fewer than need bytes remain; false when the heap refuses.
    auto room = [&](unsigned blocks) -> bool {
        unsigned long long const need = static_cast<unsigned long long>(blocks) * kBlockRoom + 16;
        unsigned const pos = static_cast<unsigned>(w.p - enc->output);
        if (enc->output_capacity - pos >= need)
            return true;
        unsigned long long grow = need > enc->output_capacity / 2 ? need : enc->output_capacity / 2;
        unsigned long long const cap = enc->output_capacity + grow;
        if (cap > 0xFFFFFFFFULL) {
            JPG_FAIL(enc->error, status, JPG_OUT_OF_MEMORY, "out of memory");
            return false;
        }
        unsigned char *b = static_cast<unsigned char *>(std::realloc(enc->output, cap));
        if (!b) {
            JPG_FAIL(enc->error, status, JPG_OUT_OF_MEMORY, "out of memory");
            return false;
        }
        enc->output = b;
        enc->output_capacity = static_cast<unsigned>(cap);
        w.p = b + pos;
        return true;
    };

    alignas(16) short zz[64];
    int pred[4] = {0, 0, 0, 0};
    if (enc->component_count == 1) {
        jpg_encoder_component &c = enc->components[0];
        const unsigned *dc = enc->code_tables[c.dc_slot], *ac = enc->code_tables[c.ac_slot];
        const unsigned short *rec = enc->reciprocal[c.quant_index];
        for (int by = 0; by < c.height_in_blocks; ++by) {
            const unsigned char *row = c.data + static_cast<long>(8) * by * c.row_bytes;
            for (int bx = 0; bx < c.width_in_blocks;) {
                int const step = c.width_in_blocks - bx >= 2 ? 2 : 1;
                if (!room(step))
                    return false;
                for (int i = 0; i < step; ++i, ++bx) {
                    fdct(row + 8 * bx, c.row_bytes, rec, zz);
                    CodeBlock(w, zz, nonZero(zz), pred[0], dc, ac);
                }
            }
        }
    } else {
        for (int my = 0; my < enc->mcu_rows; ++my)
            for (int mx = 0; mx < enc->mcu_cols; ++mx) {
                if (!room(enc->blocks_per_mcu))
                    return false;
                for (int ci = 0; ci < enc->component_count; ++ci) {
                    jpg_encoder_component &c = enc->components[ci];
                    const unsigned *dc = enc->code_tables[c.dc_slot], *ac = enc->code_tables[c.ac_slot];
                    const unsigned short *rec = enc->reciprocal[c.quant_index];
                    for (int v = 0; v < c.v_samp; ++v)
                        for (int h = 0; h < c.h_samp; ++h) {
                            long const bx = static_cast<long>(c.h_samp) * mx + h,
                                       by = static_cast<long>(c.v_samp) * my + v;
                            fdct(c.data + 8 * by * c.row_bytes + 8 * bx, c.row_bytes, rec, zz);
                            CodeBlock(w, zz, nonZero(zz), pred[ci], dc, ac);
                        }
                }
            }
    }
    if (!room(0))
        return false;
    w.Flush();
    *w.p++ = 0xFF;
    *w.p++ = 0xD9;
    enc->write_pos = static_cast<unsigned>(w.p - enc->output);
    enc->remaining = enc->output_capacity - enc->write_pos;
    return true;
}

#undef JPG_UNIT
