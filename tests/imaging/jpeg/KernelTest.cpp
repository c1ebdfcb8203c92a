// Each SSE2 kernel against its portable twin, bit for bit, on random input with the extremes.
#include "imaging/jpeg/jpg_internal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <random>
#include <vector>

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
        // The row-skipping form over the same block with some rows cleared.
        unsigned rows = 1 | (rng() & 0xFE);
        if (iter % 2)
            rows &= 0x0F;
        for (int r = 0; r < 8; ++r)
            if (!((rows >> r) & 1))
                std::memset(block + 8 * r, 0, 16);
        jpg_idct_ap922_sse2_rows(block, quant, a, 16, rows);
        jpg_idct_ap922_portable(block, quant, b, 16, dec.range_limit);
        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "rows " << rows << " iteration " << iter;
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

TEST(JpegKernels, ColourConversionTwinsAgree)
{
    // Every Y, Cb, Cr combination: 256 rows of 65536 pixels would be slow; all Cb x Cr for a spread of Y.
    std::vector<unsigned char> y(65536 + 3), cb(65536 + 3), cr(65536 + 3), a(3 * y.size()), b(3 * y.size());
    for (int lum : {0, 1, 16, 77, 128, 200, 235, 254, 255}) {
        for (int i = 0; i < 65536; ++i) {
            y[i] = static_cast<unsigned char>(lum);
            cb[i] = static_cast<unsigned char>(i & 0xFF);
            cr[i] = static_cast<unsigned char>(i >> 8);
        }
        for (int n : {65536, 65539, 3}) {
            jpg_ycc_row_sse2(y.data(), cb.data(), cr.data(), a.data(), n);
            jpg_ycc_row_portable(y.data(), cb.data(), cr.data(), b.data(), n);
            ASSERT_EQ(std::memcmp(a.data(), b.data(), 3 * static_cast<size_t>(n)), 0) << lum << " " << n;
        }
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

namespace {

// QELTA_FORCE_PORTABLE=1 is read once, at the codec's first use: checked in a fresh copy of this
// program started with the variable set.
TEST(JpegKernels, EnvironmentForcesThePortablePath)
{
    if (std::getenv("QELTA_JPEG_SWITCH_CHILD")) {
        EXPECT_EQ(jpg_cpu_simd_level(), 0);
        return;
    }
    std::string const self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string const cmd = "QELTA_JPEG_SWITCH_CHILD=1 QELTA_FORCE_PORTABLE=1 '" + self +
                            "' --gtest_filter=JpegKernels.EnvironmentForcesThePortablePath >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

} // namespace
