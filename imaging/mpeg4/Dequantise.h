#pragma once
// Inverse quantisation of one block's levels, shared by the decoder and by the encoder's
// reconstruction, so that both rebuild the same coefficients. Values saturate to the 12-bit range
// before the inverse DCT.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

inline std::int16_t SaturateCoefficient(int v) { return static_cast<std::int16_t>(std::clamp(v, -2048, 2047)); }

inline std::int16_t DequantiseH263Level(int l, int qp)
{
    if (l == 0)
        return 0;
    int const m = (2 * std::abs(l) + 1) * qp - ((qp & 1) == 0 ? 1 : 0);
    return SaturateCoefficient(l < 0 ? -m : m);
}

// H.263 quantisation, from `start` (1 for intra blocks, whose DC goes apart).
inline void DequantiseH263Levels(std::int16_t *coef, int start, int qp)
{
    for (int i = start; i < 64; ++i)
        coef[i] = DequantiseH263Level(coef[i], qp);
}

// The same at the listed positions only, where the others are known to be 0.
inline void DequantiseH263At(std::int16_t *coef, std::uint8_t const *positions, int count, int qp)
{
    for (int k = 0; k < count; ++k)
        coef[positions[k]] = DequantiseH263Level(coef[positions[k]], qp);
}

// Matrix quantisation, intra (the DC already scaled) or inter, with mismatch control in the last
// coefficient.
inline void DequantiseMatrixLevels(std::int16_t *coef, std::int32_t const *w, int qp, bool intra)
{
    int sum = intra ? coef[0] : 0;
    bool any = intra && coef[0] != 0;
    for (int i = intra ? 1 : 0; i < 64; ++i) {
        int const l = coef[i];
        if (l == 0)
            continue;
        coef[i] = SaturateCoefficient(intra ? l * w[i] * qp / 8 : (2 * l + (l > 0 ? 1 : -1)) * w[i] * qp / 16);
        sum += coef[i];
        any = true;
    }
    if (any && (sum & 1) == 0)
        coef[63] = static_cast<std::int16_t>(coef[63] ^ 1);
}
