// Each SSE2 kernel against its portable twin, bit for bit, on random input with the extremes.
#include "imaging/jpeg/jpg_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace {

TEST(JpegKernels, InverseTransformTwinsAgree)
{
    std::mt19937 rng(42);
    alignas(16) short block[64];
    alignas(16) unsigned short quant[64];
    alignas(16) unsigned char a[8 * 16], b[8 * 16];
    jpg_decoder dec{};
    jpg_build_range_limit(&dec);
    for (int iter = 0; iter < 20000; ++iter) {
        int const kind = iter % 5;
        for (int i = 0; i < 64; ++i) {
            switch (kind) {
            case 0: // typical: few small coefficients
                block[i] = (rng() % 4 == 0) ? static_cast<short>(int(rng() % 201) - 100) : 0;
                quant[i] = static_cast<unsigned short>(1 + rng() % 40);
                break;
            case 1: // the full range of both
                block[i] = static_cast<short>(rng());
                quant[i] = static_cast<unsigned short>(rng());
                break;
            case 2: // extremes
                block[i] = (rng() & 1) ? 32767 : -32768;
                quant[i] = (rng() & 1) ? 65535 : 1;
                break;
            default: // plausible baseline blocks
                block[i] = static_cast<short>(int(rng() % 2047) - 1023);
                quant[i] = static_cast<unsigned short>(1 + rng() % 255);
            }
        }
        std::memset(a, 0, sizeof a);
        std::memset(b, 0, sizeof b);
        jpg_idct_ap922_sse2(block, quant, a, 16, dec.range_limit);
        jpg_idct_ap922_portable(block, quant, b, 16, dec.range_limit);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "iteration " << iter;
    }
}

TEST(JpegKernels, DcOnlyShortcutsEqualTheFullTransforms)
{
    alignas(16) short block[64];
    alignas(16) unsigned short quant[64];
    alignas(16) unsigned char a[8 * 8], b[8 * 8];
    jpg_decoder dec{};
    jpg_build_range_limit(&dec);
    for (int q : {1, 2, 16, 255, 4000, 65535})
        for (int dc = -2048; dc <= 2048; dc += 7) {
            std::memset(block, 0, sizeof block);
            for (auto &v : quant)
                v = static_cast<unsigned short>(q);
            block[0] = static_cast<short>(dc);
            jpg_idct_ap922_portable(block, quant, a, 8, dec.range_limit);
            jpg_idct_dc_ap922(dc * q, b, 8);
            ASSERT_EQ(std::memcmp(a, b, 64), 0) << dc << " " << q;
            jpg_idct_islow(block, quant, a, 8, dec.range_limit);
            jpg_idct_dc_islow(dc * q, b, 8, dec.range_limit);
            ASSERT_EQ(std::memcmp(a, b, 64), 0) << dc << " " << q;
        }
}

TEST(JpegKernels, ForwardTransformTwinsAgree)
{
    std::mt19937 rng(7);
    alignas(16) unsigned char src[8 * 24];
    alignas(16) unsigned short rec[64];
    short a[64], b[64];
    short quant[64];
    for (int iter = 0; iter < 20000; ++iter) {
        int const kind = iter % 4;
        for (auto &v : src)
            v = kind == 0 ? static_cast<unsigned char>(rng()) : kind == 1 ? ((rng() & 1) ? 255 : 0)
                          : kind == 2 ? 0 : static_cast<unsigned char>(100 + rng() % 30);
        for (auto &q : quant)
            q = static_cast<short>(iter % 3 == 0 ? 1 : 1 + rng() % 255);
        jpg_build_reciprocals(quant, rec);
        jpg_fdct_quant_sse2(src + (iter % 3), 24, rec, a);
        jpg_fdct_quant_portable(src + (iter % 3), 24, rec, b);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "iteration " << iter;
    }
}

TEST(JpegKernels, ProbeNeedsAllThreeForSse2)
{
    unsigned const mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
    EXPECT_EQ(jpg_simd_level_from_edx(mmx | sse), 2);
    EXPECT_EQ(jpg_simd_level_from_edx(mmx | sse | sse2), 3);
    EXPECT_EQ(jpg_simd_level_from_edx(0), 0);
}

} // namespace
