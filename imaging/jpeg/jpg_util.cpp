// Processor probe, the portable switch, output conversion, the Annex K Huffman specs and the default
// single-plane encoder.
#include "imaging/jpeg/jpg_internal.h"

#include <cpuid.h>
#include <emmintrin.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#define JPG_UNIT "jpg_util"

const unsigned char jpg_zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {

// -1: not yet read from the environment.
std::atomic<int> g_forcePortable{-1};

template <unsigned N>
struct Pairs {
    unsigned int v[2 * N];
};

template <unsigned N>
constexpr Pairs<N> MakePairs(const unsigned char (&symbols)[N])
{
    Pairs<N> p{};
    for (unsigned i = 0; i < N; ++i) {
        p.v[2 * i] = symbols[i] >> 4;
        p.v[2 * i + 1] = symbols[i] & 15;
    }
    return p;
}

constexpr unsigned char kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr unsigned char kAcLuminance[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr unsigned char kAcChrominance[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr Pairs<12> kDcPairs = MakePairs(kDcSymbols);
constexpr Pairs<162> kAcLuminancePairs = MakePairs(kAcLuminance);
constexpr Pairs<162> kAcChrominancePairs = MakePairs(kAcChrominance);

inline unsigned char Clamp255(int v)
{
    return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Row r of a plane as the image shows it, whichever way the decoder wrote it. A bottom-up decode is
// converted from the rows that hold the image (the last ones of its plane), last image row first.
inline const unsigned char *PlaneRow(const jpg_decoder *dec, const jpg_decoder_component &c, int r)
{
    long const row = dec->bottom_up ? 8L * c.height_in_blocks - 1 - r : r;
    return c.plane + row * c.row_bytes;
}

void ConvertBayer(const jpg_decoder *dec, const jpg_decoder_component *site[8], unsigned char *dest,
                  unsigned int dest_row_bytes)
{
    int const W = dec->width, H = dec->height;
    const jpg_decoder_component &b = *site[4], &g5 = *site[5], &g6 = *site[6], &r7 = *site[7];
    auto out = [&](int y) {
        long const row = dec->bottom_up ? 2L * H - 1 - y : y;
        return dest + row * static_cast<long>(dest_row_bytes);
    };
    // Blue on odd rows, then the even rows between them.
    for (int r = 0; r < H; ++r) {
        const unsigned char *p = PlaneRow(dec, b, r);
        unsigned char *o = out(2 * r + 1);
        for (int c = 0; c < W; ++c) {
            int const n = c + 1 < W ? p[c + 1] : p[c];
            o[6 * c] = p[c];
            o[6 * c + 3] = static_cast<unsigned char>((p[c] + n + 1) >> 1);
        }
    }
    for (int r = 0; r < H; ++r) {
        unsigned char *o = out(2 * r);
        const unsigned char *below = out(2 * r + 1);
        const unsigned char *above = r > 0 ? out(2 * r - 1) : below;
        for (int x = 0; x < 2 * W; ++x)
            o[3 * x] = r > 0 ? static_cast<unsigned char>((above[3 * x] + below[3 * x] + 1) >> 1) : below[3 * x];
    }
    // Red on even rows, then the odd rows between them.
    for (int r = 0; r < H; ++r) {
        const unsigned char *p = PlaneRow(dec, r7, r);
        unsigned char *o = out(2 * r);
        for (int c = 0; c < W; ++c) {
            int const prev = c > 0 ? p[c - 1] : p[0];
            o[6 * c + 2] = c > 0 ? static_cast<unsigned char>((prev + p[c] + 1) >> 1) : p[0];
            o[6 * c + 5] = p[c];
        }
    }
    for (int r = 0; r < H; ++r) {
        unsigned char *o = out(2 * r + 1);
        const unsigned char *above = out(2 * r);
        const unsigned char *below = r + 1 < H ? out(2 * r + 2) : above;
        for (int x = 0; x < 2 * W; ++x) {
            int const a = above[3 * x + 2], b2 = below[3 * x + 2];
            o[3 * x + 2] = r + 1 < H ? static_cast<unsigned char>((a + b2 + 1) >> 1) : static_cast<unsigned char>(a);
        }
    }
    // Green: the samples at green sites, the mean of four neighbours elsewhere.
    for (int r = 0; r < H; ++r) {
        const unsigned char *p5 = PlaneRow(dec, g5, r);
        const unsigned char *p6 = PlaneRow(dec, g6, r);
        const unsigned char *p6up = r > 0 ? PlaneRow(dec, g6, r - 1) : p6;
        const unsigned char *p5down = r + 1 < H ? PlaneRow(dec, g5, r + 1) : p5;
        unsigned char *even = out(2 * r);
        unsigned char *odd = out(2 * r + 1);
        for (int c = 0; c < W; ++c) {
            even[6 * c + 1] = p5[c];
            int const right5 = c + 1 < W ? p5[c + 1] : p5[c];
            even[6 * c + 4] = static_cast<unsigned char>((p5[c] + right5 + p6up[c] + p6[c] + 1) / 4);
            odd[6 * c + 4] = p6[c];
            int const left6 = c > 0 ? p6[c - 1] : p6[c];
            odd[6 * c + 1] = static_cast<unsigned char>((left6 + p6[c] + p5[c] + p5down[c] + 1) / 4);
        }
    }
}

} // namespace

// The colour conversion with the constants' single-precision values in double arithmetic, each
// result truncated toward zero and clamped.
namespace {
const double kCr = 1.402f, kCbG = 0.34414f, kCrG = 0.71414f, kCb = 1.772f;
}

void jpg_ycc_row_portable(const unsigned char *py, const unsigned char *pb, const unsigned char *pr,
                          unsigned char *bgr, int n)
{
    for (int x = 0; x < n; ++x) {
        double const Y = py[x], Cb = pb[x] - 128.0, Cr = pr[x] - 128.0;
        bgr[3 * x + 2] = Clamp255(static_cast<int>(Y + kCr * Cr));
        bgr[3 * x + 1] = Clamp255(static_cast<int>(Y - kCbG * Cb - kCrG * Cr));
        bgr[3 * x] = Clamp255(static_cast<int>(Y + kCb * Cb));
    }
}

// The same sums two pixels at a time: IEEE double operations in the same order give the same values.
void jpg_ycc_row_sse2(const unsigned char *py, const unsigned char *pb, const unsigned char *pr, unsigned char *bgr,
                      int n)
{
    __m128d const cr = _mm_set1_pd(kCr), cbg = _mm_set1_pd(kCbG), crg = _mm_set1_pd(kCrG), cb = _mm_set1_pd(kCb),
                  c128 = _mm_set1_pd(128.0);
    int x = 0;
    for (; x + 4 <= n; x += 4) {
        alignas(16) int32_t r[4], g[4], b[4];
        for (int h = 0; h < 4; h += 2) {
            __m128d const Y = _mm_set_pd(py[x + h + 1], py[x + h]);
            __m128d const Cb = _mm_sub_pd(_mm_set_pd(pb[x + h + 1], pb[x + h]), c128);
            __m128d const Cr = _mm_sub_pd(_mm_set_pd(pr[x + h + 1], pr[x + h]), c128);
            __m128i const R = _mm_cvttpd_epi32(_mm_add_pd(Y, _mm_mul_pd(cr, Cr)));
            __m128i const G = _mm_cvttpd_epi32(_mm_sub_pd(_mm_sub_pd(Y, _mm_mul_pd(cbg, Cb)), _mm_mul_pd(crg, Cr)));
            __m128i const B = _mm_cvttpd_epi32(_mm_add_pd(Y, _mm_mul_pd(cb, Cb)));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(r + h), R);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(g + h), G);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(b + h), B);
        }
        // Clamp to 0..255 with saturating packs, then interleave.
        __m128i const zero = _mm_setzero_si128();
        auto pack = [&](const int32_t *v, unsigned char *out) {
            __m128i const w = _mm_packs_epi32(_mm_load_si128(reinterpret_cast<const __m128i *>(v)), zero);
            _mm_store_si128(reinterpret_cast<__m128i *>(out), _mm_packus_epi16(w, zero));
        };
        alignas(16) unsigned char R8[16], G8[16], B8[16];
        pack(r, R8);
        pack(g, G8);
        pack(b, B8);
        for (int i = 0; i < 4; ++i) {
            bgr[3 * (x + i)] = B8[i];
            bgr[3 * (x + i) + 1] = G8[i];
            bgr[3 * (x + i) + 2] = R8[i];
        }
    }
    jpg_ycc_row_portable(py + x, pb + x, pr + x, bgr + 3 * x, n - x);
}

extern "C" {

const jpg_huff_spec jpg_std_dc_luminance = {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 12, kDcPairs.v};
const jpg_huff_spec jpg_std_dc_chrominance = {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, 12, kDcPairs.v};
const jpg_huff_spec jpg_std_ac_luminance = {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, 162,
                                            kAcLuminancePairs.v};
const jpg_huff_spec jpg_std_ac_chrominance = {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, 162,
                                              kAcChrominancePairs.v};

void jpg_set_force_portable(int on)
{
    g_forcePortable.store(on ? 1 : 0);
}

int jpg_cpu_simd_level(void)
{
    if (jpg_portable_forced())
        return 0;
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return 0;
    return jpg_simd_level_from_edx(edx);
}

void jpg_dec_convert_output(jpg_decoder *dec, unsigned char *dest, unsigned int dest_size,
                            unsigned int dest_row_bytes, int *status)
{
    if (status)
        *status = 0;
    if (!dec || !dest) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    unsigned long long const W = static_cast<unsigned int>(dec->width), H = static_cast<unsigned int>(dec->height);
    if (dest_size < H * dest_row_bytes || dest_row_bytes < 3 * W) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    for (int i = 0; i < dec->component_count; ++i)
        if (!dec->components[i].plane) {
            JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
            return;
        }
    int const w = dec->width, h = dec->height;
    if (dec->component_count == 1) {
        const jpg_decoder_component &c = dec->components[0];
        for (int y = 0; y < h; ++y) {
            const unsigned char *p = PlaneRow(dec, c, y);
            unsigned char *o = dest + static_cast<long>(dec->bottom_up ? h - 1 - y : y) * dest_row_bytes;
            for (int x = 0; x < w; ++x)
                o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = p[x];
        }
        return;
    }
    if (dec->component_count == 3) {
        int const hMax = dec->h_max, vMax = dec->v_max;
        const jpg_decoder_component *cy = &dec->components[0], *cb = &dec->components[1], *cr = &dec->components[2];
        int const hy = hMax / cy->h_samp, vy = vMax / cy->v_samp, hb = hMax / cb->h_samp, vb = vMax / cb->v_samp,
                  hr = hMax / cr->h_samp, vr = vMax / cr->v_samp;
        auto const row = jpg_portable_forced() ? jpg_ycc_row_portable : jpg_ycc_row_sse2;
        // Upsampled rows of each component, 16 spare bytes for the kernel's whole steps.
        std::vector<unsigned char> tmp(3 * (static_cast<size_t>(w) + 16));
        unsigned char *ty = tmp.data(), *tb = ty + w + 16, *tr = tb + w + 16;
        for (int y = 0; y < h; ++y) {
            const unsigned char *py = PlaneRow(dec, *cy, y / vy);
            const unsigned char *pb = PlaneRow(dec, *cb, y / vb);
            const unsigned char *pr = PlaneRow(dec, *cr, y / vr);
            unsigned char *o = dest + static_cast<long>(dec->bottom_up ? h - 1 - y : y) * dest_row_bytes;
            const unsigned char *ry = py, *rb = pb, *rr = pr;
            if (hy != 1) {
                for (int x = 0; x < w; ++x)
                    ty[x] = py[x / hy];
                ry = ty;
            }
            if (hb != 1) {
                for (int x = 0; x < w; ++x)
                    tb[x] = pb[x / hb];
                rb = tb;
            }
            if (hr != 1) {
                for (int x = 0; x < w; ++x)
                    tr[x] = pr[x / hr];
                rr = tr;
            }
            row(ry, rb, rr, o, w);
        }
        return;
    }
    if (dec->component_count == 4) {
        const jpg_decoder_component *site[8] = {};
        for (int i = 0; i < 4; ++i) {
            int const id = dec->components[i].id;
            if (id < 4 || id > 7) {
                JPG_FAIL(nullptr, status, JPG_UNSUPPORTED, nullptr);
                return;
            }
            site[id] = &dec->components[i];
        }
        if (!site[4] || !site[5] || !site[6] || !site[7])
            return; // an id twice: nothing is written
        // Each Bayer plane must be a full-size plane, or the demosaic would read past it.
        for (int id = 4; id < 8; ++id)
            if (site[id]->h_samp != dec->h_max || site[id]->v_samp != dec->v_max) {
                JPG_FAIL(nullptr, status, JPG_UNSUPPORTED, nullptr);
                return;
            }
        if (dest_size < 2 * H * dest_row_bytes || dest_row_bytes < 6 * W) {
            JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
            return;
        }
        ConvertBayer(dec, site, dest, dest_row_bytes);
        return;
    }
    JPG_FAIL(nullptr, status, JPG_UNSUPPORTED, nullptr);
}

jpg_encoder *jpg_enc_encode_plane_default(int width, int height, const unsigned char *data, int size, int row_bytes,
                                          int quality, int reserved_app0_bytes)
{
    if (!data || (reinterpret_cast<uintptr_t>(data) & 15) || (row_bytes & 15))
        return nullptr;
    int status = 0;
    jpg_encoder *enc = jpg_enc_create(width, height, &status);
    if (!enc)
        return nullptr;
    short luma[64], chroma[64];
    enc->quality = jpg_default_quant_tables(luma, chroma, quality);
    jpg_enc_add_component(enc, 1, 1, 1, 0, 0, 0, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 0, 0, &jpg_std_dc_luminance, &status);
    if (status == 0)
        jpg_enc_set_huffman_table(enc, 0, 1, &jpg_std_ac_luminance, &status);
    if (status == 0)
        jpg_enc_set_quant_table(enc, 0, luma, &status);
    if (status == 0)
        jpg_enc_set_component_data(enc, 1, data, size, row_bytes, reserved_app0_bytes, &status);
    if (status != 0) {
        jpg_enc_free(enc);
        return nullptr;
    }
    return enc;
}

} // extern "C"

bool jpg_portable_forced()
{
    int v = g_forcePortable.load(std::memory_order_relaxed);
    if (v < 0) {
        const char *env = std::getenv("QELTA_FORCE_PORTABLE");
        int const fromEnv = env && std::strcmp(env, "1") == 0 ? 1 : 0;
        int expected = -1;
        g_forcePortable.compare_exchange_strong(expected, fromEnv);
        v = g_forcePortable.load();
    }
    return v != 0;
}

int jpg_simd_level_from_edx(unsigned int edx)
{
    return ((edx >> 23) & 1) + ((edx >> 25) & 1) + ((edx >> 26) & 1);
}

#undef JPG_UNIT
