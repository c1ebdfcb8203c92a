#pragma once
// The decoder's per-block reconstruction kernels: prediction plus residual, the average of two
// predictions (with and without a residual) and H.263 inverse quantisation of a whole block. Each
// has an SSE2 form and a portable twin that gives the same bytes; the plain entry points pick the
// SSE2 one unless the processor level (CpuFeatureLevel) is below 3.
#include <cstdint>

#define QELTA_MPEG4_EXPORT __attribute__((visibility("default")))

// Half-sample interpolation of a bw x bh block (bw 8 or 16) whose top-left sample is base[0]:
// (fx, fy) the half-sample offsets (0 or 1), rounding the VOP's rounding type. Reads bw + fx columns
// and bh + fy rows of base; o = (a + b + 1 - rounding) >> 1 between two samples, (a + b + c + d + 2 -
// rounding) >> 2 between four.
QELTA_MPEG4_EXPORT void InterpolateBlock(std::uint8_t const *base, int baseStride, int bw, int bh, int fx, int fy,
                                         int rounding, std::uint8_t *dst, int dstStride);
// o = clamp(p + r, 0, 255) over an 8x8 block, r with stride 8. o may be p.
QELTA_MPEG4_EXPORT void AddResidual8x8(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o,
                                       int oStride);
// o = (a + b + 1) >> 1 over a width x 8 block (width 8 or 16).
QELTA_MPEG4_EXPORT void AveragePredictions(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width,
                                           std::uint8_t *o, int oStride);
// o = clamp(((a + b + 1) >> 1) + r, 0, 255) over an 8x8 block, r with stride 8.
QELTA_MPEG4_EXPORT void AverageAddResidual8x8(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                              std::int16_t const *r, std::uint8_t *o, int oStride);
// The H.263 inverse quantisation of coefficients start..63 (start 0 or 1), saturated to -2048..2047:
// the same values as DequantiseH263Levels.
QELTA_MPEG4_EXPORT void DequantiseH263Block(std::int16_t *coef, int start, int qp);

namespace mpeg4_kernels {
QELTA_MPEG4_EXPORT void InterpolateBlockSSE2(std::uint8_t const *base, int baseStride, int bw, int bh, int fx, int fy,
                                             int rounding, std::uint8_t *dst, int dstStride);
QELTA_MPEG4_EXPORT void InterpolateBlockPortable(std::uint8_t const *base, int baseStride, int bw, int bh, int fx,
                                                 int fy, int rounding, std::uint8_t *dst, int dstStride);
QELTA_MPEG4_EXPORT void AddResidual8x8SSE2(std::uint8_t const *p, int pStride, std::int16_t const *r, std::uint8_t *o,
                                           int oStride);
QELTA_MPEG4_EXPORT void AddResidual8x8Portable(std::uint8_t const *p, int pStride, std::int16_t const *r,
                                               std::uint8_t *o, int oStride);
QELTA_MPEG4_EXPORT void AveragePredictionsSSE2(std::uint8_t const *a, std::uint8_t const *b, int abStride, int width,
                                               std::uint8_t *o, int oStride);
QELTA_MPEG4_EXPORT void AveragePredictionsPortable(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                                   int width, std::uint8_t *o, int oStride);
QELTA_MPEG4_EXPORT void AverageAddResidual8x8SSE2(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                                  std::int16_t const *r, std::uint8_t *o, int oStride);
QELTA_MPEG4_EXPORT void AverageAddResidual8x8Portable(std::uint8_t const *a, std::uint8_t const *b, int abStride,
                                                      std::int16_t const *r, std::uint8_t *o, int oStride);
QELTA_MPEG4_EXPORT void DequantiseH263BlockSSE2(std::int16_t *coef, int start, int qp);
QELTA_MPEG4_EXPORT void DequantiseH263BlockPortable(std::int16_t *coef, int start, int qp);
} // namespace mpeg4_kernels
