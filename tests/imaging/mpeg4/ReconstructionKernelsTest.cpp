// The decoder's reconstruction kernels: the SSE2 forms give the bytes of their portable twins, and
// the block inverse quantisation gives the values of the per-coefficient rule.
#include "imaging/mpeg4/Dequantise.h"
#include "imaging/mpeg4/ReconstructionKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using namespace mpeg4_kernels;

// Samples with the extremes over-represented, so that rounding and clamping at 0 and 255 show.
std::vector<std::uint8_t> RkSamples(std::mt19937 &rng, std::size_t n)
{
    std::vector<std::uint8_t> v(n);
    for (auto &s : v) {
        int const pick = static_cast<int>(rng() % 8);
        s = static_cast<std::uint8_t>(pick == 0 ? 0 : pick == 1 ? 255 : pick == 2 ? 254 : rng() & 255);
    }
    return v;
}

// Residuals small, large and at the 16-bit ends.
std::array<std::int16_t, 64> RkResidual(std::mt19937 &rng)
{
    static const std::int16_t kEnds[] = {-32768, 32767, -256, 255, -255, 256, 0, -1, 1};
    std::array<std::int16_t, 64> r{};
    for (auto &x : r) {
        int const pick = static_cast<int>(rng() % 4);
        x = pick == 0 ? kEnds[rng() % 9] : pick == 1 ? static_cast<std::int16_t>(rng()) : static_cast<std::int16_t>(static_cast<int>(rng() % 601) - 300);
    }
    return r;
}

TEST(ReconstructionKernels, PredictionKernelsMatchTheirPortableForms)
{
    std::mt19937 rng(7);
    int const stride = 40; // wider than any block, and not a multiple of 16
    for (int round = 0; round < 400; ++round) {
        auto const a = RkSamples(rng, 8 * stride);
        auto const b = RkSamples(rng, 8 * stride);
        auto const r = RkResidual(rng);
        int const offset = static_cast<int>(rng() % 8); // unaligned blocks
        for (int width : {8, 16}) {
            std::vector<std::uint8_t> fast(8 * stride, 0x5A), slow(8 * stride, 0x5A);
            AveragePredictionsSSE2(a.data(), b.data(), stride, width, fast.data() + offset, stride);
            AveragePredictionsPortable(a.data(), b.data(), stride, width, slow.data() + offset, stride);
            ASSERT_EQ(fast, slow) << "average, width " << width << ", round " << round;
        }
        std::vector<std::uint8_t> fast(8 * stride, 0x5A), slow(8 * stride, 0x5A);
        AverageAddResidual8x8SSE2(a.data(), b.data(), stride, r.data(), fast.data() + offset, stride);
        AverageAddResidual8x8Portable(a.data(), b.data(), stride, r.data(), slow.data() + offset, stride);
        ASSERT_EQ(fast, slow) << "average plus residual, round " << round;
        AddResidual8x8SSE2(a.data(), stride, r.data(), fast.data() + offset, stride);
        AddResidual8x8Portable(a.data(), stride, r.data(), slow.data() + offset, stride);
        ASSERT_EQ(fast, slow) << "residual, round " << round;
        // In place, as the decoder adds residuals to what it predicted into the picture.
        std::vector<std::uint8_t> inFast = a, inSlow = a;
        AddResidual8x8SSE2(inFast.data(), stride, r.data(), inFast.data(), stride);
        AddResidual8x8Portable(inSlow.data(), stride, r.data(), inSlow.data(), stride);
        ASSERT_EQ(inFast, inSlow) << "residual in place, round " << round;
    }
}

TEST(ReconstructionKernels, InterpolationMatchesItsPortableForm)
{
    // Every half-sample case, both rounding types, the block sizes of frame and field prediction.
    std::mt19937 rng(3);
    int const stride = 37;
    for (int round = 0; round < 100; ++round) {
        auto const ref = RkSamples(rng, 18 * stride);
        for (int bw : {8, 16})
            for (int bh : {4, 8, 16})
                for (int f = 0; f < 4; ++f)
                    for (int rounding = 0; rounding < 2; ++rounding) {
                        std::vector<std::uint8_t> fast(16 * 24, 0xA5), slow(16 * 24, 0xA5);
                        InterpolateBlockSSE2(ref.data() + 1, stride, bw, bh, f & 1, f >> 1, rounding, fast.data() + 3,
                                             24);
                        InterpolateBlockPortable(ref.data() + 1, stride, bw, bh, f & 1, f >> 1, rounding,
                                                 slow.data() + 3, 24);
                        ASSERT_EQ(fast, slow) << bw << "x" << bh << ", fx " << (f & 1) << ", fy " << (f >> 1)
                                              << ", rounding " << rounding;
                    }
    }
}

TEST(ReconstructionKernels, FourSampleAverageWithoutWidening)
{
    // The 16-wide, rounding 0 case takes pair averages instead of 16-bit sums: many random blocks.
    std::mt19937 rng(17);
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::uint8_t> ref(17 * 17);
        for (auto &v : ref)
            v = static_cast<std::uint8_t>(rng());
        std::array<std::uint8_t, 256> fast{}, slow{};
        InterpolateBlockSSE2(ref.data(), 17, 16, 16, 1, 1, 0, fast.data(), 16);
        InterpolateBlockPortable(ref.data(), 17, 16, 16, 1, 1, 0, slow.data(), 16);
        ASSERT_EQ(fast, slow) << "round " << round;
    }
}

TEST(ReconstructionKernels, InterpolationByHand)
{
    // Samples 10 11 / 13 15: the four-sample mean 12.25 rounds to 12 either way; 10 and 11 give 11,
    // or 10 with rounding type 1.
    std::array<std::uint8_t, 17 * 17> ref{};
    ref.fill(0);
    ref[0] = 10, ref[1] = 11, ref[17] = 13, ref[18] = 15;
    for (bool sse2 : {true, false}) {
        auto run = [&](int fx, int fy, int rounding) {
            std::array<std::uint8_t, 64> o{};
            (sse2 ? InterpolateBlockSSE2 : InterpolateBlockPortable)(ref.data(), 17, 8, 8, fx, fy, rounding, o.data(), 8);
            return o[0];
        };
        EXPECT_EQ(run(1, 1, 0), 12);
        EXPECT_EQ(run(1, 1, 1), 12);
        EXPECT_EQ(run(1, 0, 0), 11);
        EXPECT_EQ(run(1, 0, 1), 10);
        EXPECT_EQ(run(0, 1, 0), 12);
        EXPECT_EQ(run(0, 1, 1), 11);
        EXPECT_EQ(run(0, 0, 1), 10);
    }
}

TEST(ReconstructionKernels, HandComputedAverageAndClamp)
{
    // (a + b + 1) >> 1 rounds up; the residual then clamps at both ends.
    std::array<std::uint8_t, 64> a{}, b{};
    std::array<std::int16_t, 64> r{};
    a[0] = 1, b[0] = 2;                 // 2
    a[1] = 255, b[1] = 254, r[1] = 10;  // 255 + 10 -> 255
    a[2] = 0, b[2] = 1, r[2] = -5;      // 1 - 5 -> 0
    a[3] = 100, b[3] = 101, r[3] = -32768;
    a[4] = 100, b[4] = 101, r[4] = 32767;
    for (bool sse2 : {true, false}) {
        std::array<std::uint8_t, 64> o{};
        (sse2 ? AverageAddResidual8x8SSE2 : AverageAddResidual8x8Portable)(a.data(), b.data(), 8, r.data(), o.data(),
                                                                           8);
        EXPECT_EQ(o[0], 2);
        EXPECT_EQ(o[1], 255);
        EXPECT_EQ(o[2], 0);
        EXPECT_EQ(o[3], 0);
        EXPECT_EQ(o[4], 255);
    }
}

TEST(ReconstructionKernels, BlockDequantisationEqualsTheLevelRule)
{
    std::mt19937 rng(11);
    std::vector<int> quantisers;
    for (int q = 1; q <= 31; ++q)
        quantisers.push_back(q);
    for (int q : {0, 32, 63, 255, 1023, 4095, 4096}) // beyond the stream's range: the same rule
        quantisers.push_back(q);
    static const std::int16_t kEnds[] = {-32768, 32767, -2048, 2047, -1024, 1024, -1023, 1023, -34, 34, -33,
                                         33, -1, 1, 0};
    for (int q : quantisers) {
        for (int round = 0; round < 60; ++round) {
            std::array<std::int16_t, 64> in{};
            for (auto &x : in) {
                int const pick = static_cast<int>(rng() % 5);
                x = pick == 0   ? kEnds[rng() % 15]
                    : pick == 1 ? static_cast<std::int16_t>(rng())
                    : pick == 2 ? 0
                                : static_cast<std::int16_t>(static_cast<int>(rng() % 81) - 40);
            }
            // Every magnitude around the cap of this quantiser, where the 16-bit form stops counting.
            if (q >= 1 && q <= 4095) {
                int const cap = (1024 + q - 1) / q;
                for (int k = 0; k < 6; ++k)
                    in[static_cast<std::size_t>(1 + k)] = static_cast<std::int16_t>((k & 1 ? -1 : 1) * (cap - 1 + k / 2));
            }
            for (int start : {0, 1}) {
                std::array<std::int16_t, 64> want = in, fast = in, slow = in;
                for (int i = start; i < 64; ++i)
                    want[static_cast<std::size_t>(i)] = DequantiseH263Level(in[static_cast<std::size_t>(i)], q);
                DequantiseH263BlockSSE2(fast.data(), start, q);
                DequantiseH263BlockPortable(slow.data(), start, q);
                ASSERT_EQ(fast, want) << "qp " << q << ", start " << start << ", round " << round;
                ASSERT_EQ(slow, want) << "qp " << q << ", start " << start << ", round " << round;
            }
        }
    }
}

TEST(ReconstructionKernels, DequantisationSaturatesAsymmetrically)
{
    // Beyond the 12-bit range a positive value stops at 2047 and a negative one at -2048.
    std::array<std::int16_t, 64> c{};
    c[1] = 2000, c[2] = -2000, c[3] = 3, c[4] = -3, c[5] = 1, c[6] = -1;
    DequantiseH263BlockSSE2(c.data(), 1, 4);
    EXPECT_EQ(c[1], 2047);
    EXPECT_EQ(c[2], -2048);
    EXPECT_EQ(c[3], (2 * 3 + 1) * 4 - 1);
    EXPECT_EQ(c[4], -((2 * 3 + 1) * 4 - 1));
    EXPECT_EQ(c[5], 11);
    EXPECT_EQ(c[6], -11);
    std::array<std::int16_t, 64> d{};
    d[0] = 77, d[7] = 2, d[8] = -1;
    DequantiseH263BlockSSE2(d.data(), 1, 5); // odd quantiser: no minus one; the DC stays
    EXPECT_EQ(d[0], 77);
    EXPECT_EQ(d[7], 25);
    EXPECT_EQ(d[8], -15);
}

} // namespace
