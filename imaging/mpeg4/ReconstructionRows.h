#pragma once
// The SSE2 forms of ReconstructionKernels.h as inline functions, so that the decoder's macroblock
// loops take them without a call; the entry points there also have the portable forms.
#include <emmintrin.h>

#include <cstdint>

namespace mpeg4_kernels {
template <int BW>
inline __m128i InterpLoad(std::uint8_t const *p)
{
    if constexpr (BW == 16)
        return _mm_loadu_si128(reinterpret_cast<__m128i const *>(p));
    else
        return _mm_loadl_epi64(reinterpret_cast<__m128i const *>(p));
}

template <int BW>
inline void InterpStore(std::uint8_t *p, __m128i v)
{
    if constexpr (BW == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

// pavgb rounds up; rounding type 1 takes back the half where the two samples' sum is odd.
inline __m128i InterpAverage2(__m128i a, __m128i b, int rounding)
{
    __m128i const up = _mm_avg_epu8(a, b);
    if (!rounding)
        return up;
    return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// A BW x bh block (BW 8 or 16) from base, as InterpolateBlock.
template <int BW>
inline void InterpolateRowsSSE2(std::uint8_t const *base, int baseStride, int bh, int fx, int fy, int rounding,
                                std::uint8_t *dst, int dstStride)
{
    if (!fx && !fy) {
        for (int j = 0; j < bh; ++j)
            InterpStore<BW>(dst + j * dstStride, InterpLoad<BW>(base + j * baseStride));
    } else if (fx && !fy) {
        for (int j = 0; j < bh; ++j) {
            std::uint8_t const *a = base + j * baseStride;
            InterpStore<BW>(dst + j * dstStride, InterpAverage2(InterpLoad<BW>(a), InterpLoad<BW>(a + 1), rounding));
        }
    } else if (!fx) {
        __m128i above = InterpLoad<BW>(base);
        for (int j = 0; j < bh; ++j) {
            __m128i const below = InterpLoad<BW>(base + (j + 1) * baseStride);
            InterpStore<BW>(dst + j * dstStride, InterpAverage2(above, below, rounding));
            above = below;
        }
    } else if (BW == 16 && rounding == 0) {
        // Of two rows' pair averages t (rounded up) the average, less one where both roundings went
        // up: where a pair's sum was odd (e) and the averages' sum is odd. Equal to
        // (a + b + c + d + 2) >> 2 for every four samples.
        __m128i const one = _mm_set1_epi8(1);
        __m128i a0 = InterpLoad<BW>(base), a1 = InterpLoad<BW>(base + 1);
        __m128i t = _mm_avg_epu8(a0, a1), e = _mm_xor_si128(a0, a1);
        for (int j = 0; j < bh; ++j) {
            std::uint8_t const *b = base + (j + 1) * baseStride;
            __m128i const b0 = InterpLoad<BW>(b), b1 = InterpLoad<BW>(b + 1);
            __m128i const tn = _mm_avg_epu8(b0, b1), en = _mm_xor_si128(b0, b1);
            __m128i const fix = _mm_and_si128(_mm_and_si128(_mm_or_si128(e, en), _mm_xor_si128(t, tn)), one);
            InterpStore<BW>(dst + j * dstStride, _mm_sub_epi8(_mm_avg_epu8(t, tn), fix));
            t = tn;
            e = en;
        }
    } else {
        // Each row's horizontal pair sums in 16-bit lanes serve the output rows above and below it.
        __m128i const z = _mm_setzero_si128();
        __m128i const bias = _mm_set1_epi16(static_cast<short>(2 - rounding));
        auto pairLo = [&](std::uint8_t const *p) {
            return _mm_add_epi16(_mm_unpacklo_epi8(InterpLoad<BW>(p), z), _mm_unpacklo_epi8(InterpLoad<BW>(p + 1), z));
        };
        auto pairHi = [&](std::uint8_t const *p) {
            return _mm_add_epi16(_mm_unpackhi_epi8(InterpLoad<BW>(p), z), _mm_unpackhi_epi8(InterpLoad<BW>(p + 1), z));
        };
        __m128i lo = _mm_add_epi16(pairLo(base), bias);
        __m128i hi = BW == 16 ? _mm_add_epi16(pairHi(base), bias) : z;
        for (int j = 0; j < bh; ++j) {
            std::uint8_t const *b = base + (j + 1) * baseStride;
            __m128i const nextLo = pairLo(b);
            __m128i const outLo = _mm_srli_epi16(_mm_add_epi16(lo, nextLo), 2);
            lo = _mm_add_epi16(nextLo, bias);
            if constexpr (BW == 16) {
                __m128i const nextHi = pairHi(b);
                __m128i const outHi = _mm_srli_epi16(_mm_add_epi16(hi, nextHi), 2);
                hi = _mm_add_epi16(nextHi, bias);
                InterpStore<BW>(dst + j * dstStride, _mm_packus_epi16(outLo, outHi));
            } else {
                InterpStore<BW>(dst + j * dstStride, _mm_packus_epi16(outLo, outLo));
            }
        }
    }
}

inline __m128i ReconLoad8(std::uint8_t const *p)
{
    return _mm_loadl_epi64(reinterpret_cast<__m128i const *>(p));
}
inline void ReconStore8(std::uint8_t *p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}
inline __m128i ReconLoad16(void const *p)
{
    return _mm_loadu_si128(static_cast<__m128i const *>(p));
}
inline void ReconStore16(std::uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}
// A prediction row of 8 samples plus a residual row, clamped to 0..255. The saturating add cannot
// change the result: a prediction is 0..255 and a residual fits 16 bits, so the exact sum is within
// -32768 + 0 .. 32767 + 255 and saturation only moves values that packus clamps anyway.
inline __m128i ReconAddRow(__m128i pred8, std::int16_t const *r)
{
    __m128i const sum = _mm_adds_epi16(_mm_unpacklo_epi8(pred8, _mm_setzero_si128()), ReconLoad16(r));
    return _mm_packus_epi16(sum, sum);
}

inline void AddResidual8x8Rows(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o,
                               int oStride)
{
    for (int j = 0; j < 8; ++j)
        ReconStore8(o + j * oStride, ReconAddRow(ReconLoad8(p + j * pStride), r + j * 8));
}

inline void AveragePredictionsRows(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width,
                                   std::uint8_t *o, int oStride)
{
    // pavgb is (a + b + 1) >> 1.
    if (width == 16) {
        for (int j = 0; j < 8; ++j)
            ReconStore16(o + j * oStride, _mm_avg_epu8(ReconLoad16(a + j * abStride), ReconLoad16(b + j * abStride)));
    } else {
        for (int j = 0; j < 8; ++j)
            ReconStore8(o + j * oStride, _mm_avg_epu8(ReconLoad8(a + j * abStride), ReconLoad8(b + j * abStride)));
    }
}

inline void AverageAddResidual8x8Rows(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                      std::int16_t const *r, std::uint8_t *o, int oStride)
{
    for (int j = 0; j < 8; ++j)
        ReconStore8(o + j * oStride, ReconAddRow(_mm_avg_epu8(ReconLoad8(a + j * abStride), ReconLoad8(b + j * abStride)), r + j * 8));
}
} // namespace mpeg4_kernels
