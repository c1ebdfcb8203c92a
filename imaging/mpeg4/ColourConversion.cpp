#include "imaging/mpeg4/ColourConversion.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CColourConverter::CColourConverter() : m_clamp(m_clampTable + 256)
{
    BuildRGBToYUVTable();
    BuildYUVToRGBTables();
    BuildClampTable();
}

void CColourConverter::BuildRGBToYUVTable()
{
    m_rgbToYuv.reset(new std::int32_t[8 * 256]);
    std::int32_t *t = m_rgbToYuv.get();
    for (std::int32_t i = 0; i < 256; ++i) {
        t[0 * 256 + i] = 19595 * i;
        t[1 * 256 + i] = 38470 * i;
        t[2 * 256 + i] = 7471 * i + 32768;
        t[3 * 256 + i] = -11059 * i;
        t[4 * 256 + i] = -21709 * i;
        t[5 * 256 + i] = 32768 * i + 8421375;   // 128 * 65536 + 32767
        t[6 * 256 + i] = -27439 * i;
        t[7 * 256 + i] = -5329 * i;
    }
}

void CColourConverter::BuildYUVToRGBTables()
{
    for (std::int32_t i = 0; i < 256; ++i) {
        m_crR[i] = (91881 * i - 11728000) >> 16;
        m_cbB[i] = (116130 * i - 14831872) >> 16;
        m_crG[i] = 5990656 - 46802 * i;
        m_cbG[i] = 2919680 - 22554 * i;
    }
}

void CColourConverter::BuildClampTable()
{
    for (int i = -256; i < 1152; ++i) {
        int v;
        if (i < 0)
            v = 0;
        else if (i < 256)
            v = i;
        else if (i < 640)
            v = 255;
        else if (i < 1024)
            v = 0;
        else
            v = i - 1024;
        m_clamp[i] = static_cast<std::uint8_t>(v);
    }
}

void CColourConverter::ConvertRGBToYUV420(const std::uint8_t *source, std::ptrdiff_t sourcePitch, int bytesPerPixel,
                                          int width, int height, std::uint8_t *y, std::ptrdiff_t yPitch,
                                          std::uint8_t *u, std::uint8_t *v, std::ptrdiff_t chromaPitch) const
{
    if (height < 2 || width < 2 || !m_rgbToYuv)
        return;
    std::int32_t const *T0 = m_rgbToYuv.get(), *T1 = T0 + 256, *T2 = T0 + 512, *T3 = T0 + 768, *T4 = T0 + 1024,
                       *T5 = T0 + 1280, *T6 = T0 + 1536, *T7 = T0 + 1792;
    auto const luma = [&](const std::uint8_t *p) {
        return static_cast<std::uint8_t>((T0[p[0]] + T1[p[1]] + T2[p[2]]) >> 16);
    };
    for (int j = 0; j < height / 2; ++j) {
        const std::uint8_t *s0 = source + 2 * j * sourcePitch, *s1 = s0 + sourcePitch;
        std::uint8_t *y0 = y + 2 * j * yPitch, *y1 = y0 + yPitch;
        std::uint8_t *uRow = u + j * chromaPitch, *vRow = v + j * chromaPitch;
        for (int i = 0; i < width / 2; ++i) {
            const std::uint8_t *a = s0 + 2 * i * bytesPerPixel;
            const std::uint8_t *b = s1 + 2 * i * bytesPerPixel;
            y0[2 * i] = luma(a);
            y0[2 * i + 1] = luma(a + bytesPerPixel);
            y1[2 * i] = luma(b);
            y1[2 * i + 1] = luma(b + bytesPerPixel);
            uRow[i] = static_cast<std::uint8_t>((T3[a[0]] + T4[a[1]] + T5[a[2]]) >> 16);
            vRow[i] = static_cast<std::uint8_t>((T5[a[0]] + T6[a[1]] + T7[a[2]]) >> 16);
        }
    }
}

namespace {

#if defined(__SSE2__)
// Sixteen pixels of 8-bit R, G and B planes as 48 packed bytes.
inline void StoreRGB16(__m128i r, __m128i g, __m128i b, std::uint8_t *out)
{
    __m128i const zero = _mm_setzero_si128();
    __m128i const rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
    __m128i const bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
    __m128i q[4] = {_mm_unpacklo_epi16(rgLo, bLo), _mm_unpackhi_epi16(rgLo, bLo), _mm_unpacklo_epi16(rgHi, bHi),
                    _mm_unpackhi_epi16(rgHi, bHi)};
    // Four 0BGR words to twelve bytes: first within each 64-bit half, then the halves together.
    __m128i const low3 = _mm_set1_epi64x(0x0000000000FFFFFFLL), high3 = _mm_set1_epi64x(0x0000FFFFFF000000LL);
    __m128i const first6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1), next6 = _mm_set_epi32(0, -1, 0xFFFF0000, 0);
    for (__m128i &v : q) {
        v = _mm_or_si128(_mm_and_si128(v, low3), _mm_and_si128(_mm_srli_epi64(v, 8), high3));
        v = _mm_or_si128(_mm_and_si128(v, first6), _mm_and_si128(_mm_srli_si128(v, 2), next6));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_or_si128(q[0], _mm_slli_si128(q[1], 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_or_si128(_mm_srli_si128(q[1], 4), _mm_slli_si128(q[2], 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), _mm_or_si128(_mm_srli_si128(q[2], 8), _mm_slli_si128(q[3], 4)));
}

// The table entries of eight chroma pairs, computed as BuildYUVToRGBTables does (the same integer
// products, split so that each factor fits a 16-bit multiply-add), as 16-bit offsets.
inline void ChromaOffsets8(std::uint8_t const *cr, std::uint8_t const *cb, __m128i &r, __m128i &g, __m128i &b)
{
    __m128i const zero = _mm_setzero_si128();
    __m128i const cr16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const *>(cr)), zero);
    __m128i const cb16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<__m128i const *>(cb)), zero);
    // 91881 = 65536 + 26345, 116130 = 131072 - 14942, -46802 = -65536 + 18734.
    __m128i const wr = _mm_set_epi16(0, 26345, 0, 26345, 0, 26345, 0, 26345);
    __m128i const wb = _mm_set_epi16(-14942, 0, -14942, 0, -14942, 0, -14942, 0);
    __m128i const wg = _mm_set_epi16(-22554, 18734, -22554, 18734, -22554, 18734, -22554, 18734);
    __m128i const kr = _mm_set1_epi32(-11728000), kb = _mm_set1_epi32(-14831872), kg = _mm_set1_epi32(8910336);
    __m128i rh[2], gh[2], bh[2];
    for (int half = 0; half < 2; ++half) {
        __m128i const pairs = half ? _mm_unpackhi_epi16(cr16, cb16) : _mm_unpacklo_epi16(cr16, cb16);
        __m128i const cr32 = half ? _mm_unpackhi_epi16(cr16, zero) : _mm_unpacklo_epi16(cr16, zero);
        __m128i const cb32 = half ? _mm_unpackhi_epi16(cb16, zero) : _mm_unpacklo_epi16(cb16, zero);
        rh[half] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, wr), _mm_slli_epi32(cr32, 16)), kr), 16);
        bh[half] = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, wb), _mm_slli_epi32(cb32, 17)), kb), 16);
        gh[half] = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_madd_epi16(pairs, wg), _mm_slli_epi32(cr32, 16)), kg), 16);
    }
    r = _mm_packs_epi32(rh[0], rh[1]);
    g = _mm_packs_epi32(gh[0], gh[1]);
    b = _mm_packs_epi32(bh[0], bh[1]);
}

// One row of sixteen pixels: Y plus each pixel's chroma offset, saturated as the clamp table does
// for every sum the tables can give (-227 to 480).
inline void ConvertRow16(std::uint8_t const *y, __m128i rLo, __m128i rHi, __m128i gLo, __m128i gHi, __m128i bLo,
                         __m128i bHi, std::uint8_t *out)
{
    __m128i const zero = _mm_setzero_si128();
    __m128i const luma = _mm_loadu_si128(reinterpret_cast<__m128i const *>(y));
    __m128i const lo = _mm_unpacklo_epi8(luma, zero), hi = _mm_unpackhi_epi8(luma, zero);
    StoreRGB16(_mm_packus_epi16(_mm_add_epi16(lo, rLo), _mm_add_epi16(hi, rHi)),
               _mm_packus_epi16(_mm_add_epi16(lo, gLo), _mm_add_epi16(hi, gHi)),
               _mm_packus_epi16(_mm_add_epi16(lo, bLo), _mm_add_epi16(hi, bHi)), out);
}
#endif

}  // namespace

void CColourConverter::ConvertYUV420ToRGB(const std::uint8_t *y, std::ptrdiff_t yPitch, const std::uint8_t *cr,
                                          const std::uint8_t *cb, std::ptrdiff_t chromaPitch,
                                          std::uint8_t *destination, std::ptrdiff_t destinationPitch, int width,
                                          int height) const
{
    // Two rows at a time: each chroma pair is looked up once for the four pixels of its block.
    std::uint8_t const *const clamp = m_clamp;
    for (int row = 0; row < height; row += 2) {
        bool const pair = row + 1 < height;
        const std::uint8_t *y0 = y + row * yPitch, *y1 = pair ? y0 + yPitch : y0;
        const std::uint8_t *crRow = cr + (row / 2) * chromaPitch, *cbRow = cb + (row / 2) * chromaPitch;
        std::uint8_t *d0 = destination + row * destinationPitch;
        std::uint8_t *d1 = pair ? d0 + destinationPitch : d0;
        int x = 0;
#if defined(__SSE2__)
        for (; x + 16 <= width; x += 16) {
            __m128i rv, gv, bv;
            ChromaOffsets8(crRow + x / 2, cbRow + x / 2, rv, gv, bv);
            __m128i const rLo = _mm_unpacklo_epi16(rv, rv), rHi = _mm_unpackhi_epi16(rv, rv);
            __m128i const gLo = _mm_unpacklo_epi16(gv, gv), gHi = _mm_unpackhi_epi16(gv, gv);
            __m128i const bLo = _mm_unpacklo_epi16(bv, bv), bHi = _mm_unpackhi_epi16(bv, bv);
            // The second row first: a single last row writes the same bytes twice.
            ConvertRow16(y1 + x, rLo, rHi, gLo, gHi, bLo, bHi, d1 + 3 * x);
            ConvertRow16(y0 + x, rLo, rHi, gLo, gHi, bLo, bHi, d0 + 3 * x);
        }
#endif
        for (; x < width; x += 2) {
            int const Cr = crRow[x / 2], Cb = cbRow[x / 2];
            int const r = m_crR[Cr], g = (m_crG[Cr] + m_cbG[Cb]) >> 16, b = m_cbB[Cb];
            int const n = x + 1 < width ? 2 : 1;
            for (int k = 0; k < n; ++k) {
                int const a = y0[x + k], c = y1[x + k];
                std::uint8_t *p0 = d0 + 3 * (x + k), *p1 = d1 + 3 * (x + k);
                p1[0] = clamp[c + r];
                p1[1] = clamp[c + g];
                p1[2] = clamp[c + b];
                p0[0] = clamp[a + r];
                p0[1] = clamp[a + g];
                p0[2] = clamp[a + b];
            }
        }
    }
}
