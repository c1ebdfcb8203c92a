#include "imaging/mpeg4/ReconstructionKernels.h"

#include "imaging/mpeg4/Dequantise.h"
#include "imaging/mpeg4/InverseDCT.h"
#include "imaging/mpeg4/ReconstructionRows.h"

#include <emmintrin.h>

#include <algorithm>

namespace {
inline bool UseSSE2()
{
    static bool const sse2 = CpuFeatureLevel() >= 3;
    return sse2;
}
} // namespace

namespace mpeg4_kernels {

void InterpolateBlockSSE2(std::uint8_t const *base, int baseStride, int bw, int bh, int fx, int fy, int rounding,
                          std::uint8_t *dst, int dstStride)
{
    if (bw == 16)
        InterpolateRowsSSE2<16>(base, baseStride, bh, fx, fy, rounding, dst, dstStride);
    else
        InterpolateRowsSSE2<8>(base, baseStride, bh, fx, fy, rounding, dst, dstStride);
}

void InterpolateBlockPortable(std::uint8_t const *base, int baseStride, int bw, int bh, int fx, int fy, int rounding,
                              std::uint8_t *dst, int dstStride)
{
    for (int j = 0; j < bh; ++j)
        for (int i = 0; i < bw; ++i) {
            std::uint8_t const *p = base + j * baseStride + i;
            int v;
            if (fx && fy)
                v = (p[0] + p[1] + p[baseStride] + p[baseStride + 1] + 2 - rounding) >> 2;
            else if (fx)
                v = (p[0] + p[1] + 1 - rounding) >> 1;
            else if (fy)
                v = (p[0] + p[baseStride] + 1 - rounding) >> 1;
            else
                v = p[0];
            dst[j * dstStride + i] = static_cast<std::uint8_t>(v);
        }
}

void AddResidual8x8SSE2(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o, int oStride)
{
    AddResidual8x8Rows(p, pStride, r, o, oStride);
}

void AddResidual8x8Portable(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o, int oStride)
{
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            o[j * oStride + i] = static_cast<std::uint8_t>(std::clamp(p[j * pStride + i] + r[j * 8 + i], 0, 255));
}

void AveragePredictionsSSE2(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width, std::uint8_t *o,
                            int oStride)
{
    AveragePredictionsRows(a, b, abStride, width, o, oStride);
}

void AveragePredictionsPortable(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width, std::uint8_t *o,
                                int oStride)
{
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < width; ++i)
            o[j * oStride + i] = static_cast<std::uint8_t>((a[j * abStride + i] + b[j * abStride + i] + 1) >> 1);
}

void AverageAddResidual8x8SSE2(std::uint8_t const *a, std::uint8_t const *b, int abStride, std::int16_t const *r,
                               std::uint8_t *o, int oStride)
{
    AverageAddResidual8x8Rows(a, b, abStride, r, o, oStride);
}

void AverageAddResidual8x8Portable(std::uint8_t const *a, std::uint8_t const *b, int abStride, std::int16_t const *r,
                                   std::uint8_t *o, int oStride)
{
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            int const p = (a[j * abStride + i] + b[j * abStride + i] + 1) >> 1;
            o[j * oStride + i] = static_cast<std::uint8_t>(std::clamp(p + r[j * 8 + i], 0, 255));
        }
}

void DequantiseH263BlockSSE2(std::int16_t *coef, int start, int qp)
{
    // 16-bit lanes hold every product once the magnitude is capped at ceil(1024 / qp): from there on
    // (2|l| + 1) qp - e is at least 2048 and saturates whatever |l| is, and below it the product stays
    // under 2048 + 3 qp. Other quantisers take the portable way.
    if (qp < 1 || qp > 4095) {
        DequantiseH263BlockPortable(coef, start, qp);
        return;
    }
    std::int16_t const dc = coef[0];
    __m128i const cap = _mm_set1_epi16(static_cast<short>((1024 + qp - 1) / qp));
    __m128i const q = _mm_set1_epi16(static_cast<short>(qp));
    __m128i const even = _mm_set1_epi16(static_cast<short>((qp & 1) == 0 ? 1 : 0));
    __m128i const one = _mm_set1_epi16(1);
    __m128i const top = _mm_set1_epi16(2047);
    __m128i const zero = _mm_setzero_si128();
    for (int k = 0; k < 64; k += 8) {
        __m128i const l = ReconLoad16(coef + k);
        __m128i const sign = _mm_srai_epi16(l, 15);
        // |l|, with -32768 saturated to 32767.
        __m128i const magnitude = _mm_min_epi16(_mm_subs_epi16(_mm_xor_si128(l, sign), sign), cap);
        __m128i m = _mm_sub_epi16(_mm_mullo_epi16(_mm_add_epi16(_mm_add_epi16(magnitude, magnitude), one), q), even);
        // 2047 up, 2048 down; a level of 0 stays 0.
        m = _mm_min_epi16(m, _mm_sub_epi16(top, sign));
        m = _mm_andnot_si128(_mm_cmpeq_epi16(l, zero), m);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(coef + k), _mm_sub_epi16(_mm_xor_si128(m, sign), sign));
    }
    if (start > 0)
        coef[0] = dc;
}

void DequantiseH263BlockPortable(std::int16_t *coef, int start, int qp)
{
    DequantiseH263Levels(coef, start, qp);
}

} // namespace mpeg4_kernels

void InterpolateBlock(std::uint8_t const *base, int baseStride, int bw, int bh, int fx, int fy, int rounding,
                      std::uint8_t *dst, int dstStride)
{
    if (UseSSE2())
        mpeg4_kernels::InterpolateBlockSSE2(base, baseStride, bw, bh, fx, fy, rounding, dst, dstStride);
    else
        mpeg4_kernels::InterpolateBlockPortable(base, baseStride, bw, bh, fx, fy, rounding, dst, dstStride);
}

void AddResidual8x8(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o, int oStride)
{
    if (UseSSE2())
        mpeg4_kernels::AddResidual8x8SSE2(p, pStride, r, o, oStride);
    else
        mpeg4_kernels::AddResidual8x8Portable(p, pStride, r, o, oStride);
}

void AveragePredictions(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width, std::uint8_t *o,
                        int oStride)
{
    if (UseSSE2())
        mpeg4_kernels::AveragePredictionsSSE2(a, b, abStride, width, o, oStride);
    else
        mpeg4_kernels::AveragePredictionsPortable(a, b, abStride, width, o, oStride);
}

void AverageAddResidual8x8(std::uint8_t const *a, std::uint8_t const *b, int abStride, std::int16_t const *r,
                           std::uint8_t *o, int oStride)
{
    if (UseSSE2())
        mpeg4_kernels::AverageAddResidual8x8SSE2(a, b, abStride, r, o, oStride);
    else
        mpeg4_kernels::AverageAddResidual8x8Portable(a, b, abStride, r, o, oStride);
}

void DequantiseH263Block(std::int16_t *coef, int start, int qp)
{
    if (UseSSE2())
        mpeg4_kernels::DequantiseH263BlockSSE2(coef, start, qp);
    else
        mpeg4_kernels::DequantiseH263BlockPortable(coef, start, qp);
}
