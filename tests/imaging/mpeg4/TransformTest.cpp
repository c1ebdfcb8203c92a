// The inverse and forward DCT kernels. Run twice by ctest: as built, and with
// QELTA_FORCE_PORTABLE=1 (prefix "Portable."), where the SIMD entry points take the portable twin.
#include "imaging/mpeg4/BlockDCT.h"
#include "imaging/mpeg4/InverseDCT.h"

extern "C" {
#include <libavcodec/avdct.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

using Block = std::int16_t[64];

bool PortableForced()
{
    char const *e = std::getenv("QELTA_FORCE_PORTABLE");
    return e && std::strcmp(e, "1") == 0;
}

// libavcodec's "xvid" IDCT through avdct, input placed by its permutation; output in place.
class XvidIdct
{
public:
    XvidIdct()
    {
        m_dct = avcodec_dct_alloc();
        if (m_dct && av_opt_set(m_dct, "idct", "xvid", 0) >= 0 && avcodec_dct_init(m_dct) >= 0 && m_dct->idct)
            m_ok = true;
    }
    ~XvidIdct() { av_free(m_dct); }
    bool Ok() const { return m_ok; }
    void Run(const std::int16_t *coef, std::int16_t out[64]) const
    {
        alignas(16) std::int16_t block[64];
        for (int i = 0; i < 64; ++i)
            block[m_dct->idct_permutation[i]] = coef[i];
        m_dct->idct(block);
        std::memcpy(out, block, sizeof block);
    }

private:
    AVDCT *m_dct = nullptr;
    bool m_ok = false;
};

TEST(TransformDispatch, ProcessorLevelFollowsTheSwitch)
{
    EXPECT_EQ(CpuFeatureLevel(), PortableForced() ? 0 : 3);
}

// Random blocks of several kinds: full 16-bit range (saturation and wrap-around paths), a few
// large coefficients, and sparse blocks with DC-only rows (the row shortcut).
void RandomBlock(std::mt19937 &rng, int kind, std::int16_t *b)
{
    std::uniform_int_distribution<int> full(-32768, 32767), mid(-2048, 2047), pos(0, 63);
    std::fill(b, b + 64, 0);
    switch (kind % 3) {
    case 0:
        for (int i = 0; i < 64; ++i)
            b[i] = static_cast<std::int16_t>(full(rng));
        break;
    case 1:
        for (int i = 0; i < 64; ++i)
            b[i] = static_cast<std::int16_t>(mid(rng));
        break;
    default:
        for (int n = rng() % 6; n >= 0; --n)
            b[pos(rng)] = static_cast<std::int16_t>(mid(rng));
        for (int r = 0; r < 8; ++r)
            if (rng() % 2)
                b[8 * r] = static_cast<std::int16_t>(mid(rng));
        break;
    }
}

TEST(TransformIdct, SSE2FormAndPortableTwinAgree)
{
    std::mt19937 rng(1234);
    alignas(16) Block coef, copy;
    alignas(16) std::int16_t r1[64], r2[64], rd[64];
    std::uint8_t p1[8 * 12], p2[8 * 12], pd[8 * 12];
    for (int n = 0; n < 100000; ++n) {
        RandomBlock(rng, n, coef);
        std::memcpy(copy, coef, sizeof coef);
        mpeg4_kernels::InvDCTToResidualAP922SSE2(coef, r1, 8);
        mpeg4_kernels::InvDCTToResidualAP922Portable(coef, r2, 8);
        InvDCTToResidualSIMD(coef, 8, rd, 8);
        mpeg4_kernels::InvDCTToPixelsAP922SSE2(coef, p1, 12);
        mpeg4_kernels::InvDCTToPixelsAP922Portable(coef, p2, 12);
        InvDCTToPixelsSIMD(coef, 8, pd, 12);
        ASSERT_EQ(std::memcmp(coef, copy, sizeof coef), 0) << "coefficients changed, block " << n;
        ASSERT_EQ(std::memcmp(r1, r2, sizeof r1), 0) << "residual, block " << n;
        ASSERT_EQ(std::memcmp(r1, rd, sizeof r1), 0) << "residual dispatch, block " << n;
        for (int y = 0; y < 8; ++y) {
            ASSERT_EQ(std::memcmp(p1 + 12 * y, p2 + 12 * y, 8), 0) << "pixels, block " << n;
            ASSERT_EQ(std::memcmp(p1 + 12 * y, pd + 12 * y, 8), 0) << "pixel dispatch, block " << n;
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(p1[12 * y + x], std::clamp<int>(r1[8 * y + x], 0, 255));
        }
    }
}

TEST(TransformIdct, EqualsLibavcodecXvidWhenEveryRowHasAnAcTerm)
{
    XvidIdct xvid;
    if (!xvid.Ok())
        GTEST_SKIP() << "libavcodec offers no xvid IDCT";
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> val(-256, 256), col(1, 7), count(0, 3), any(0, 63);
    alignas(16) Block coef;
    alignas(16) std::int16_t ours[64], theirs[64];
    int differ = 0;
    for (int n = 0; n < 300000; ++n) {
        std::fill(coef, coef + 64, 0);
        auto const nonZero = [&] {
            int const v = val(rng);
            return static_cast<std::int16_t>(v == 0 ? 1 : v);
        };
        for (int r = 0; r < 8; ++r)
            coef[8 * r + col(rng)] = nonZero();
        for (int k = count(rng); k > 0; --k)
            coef[any(rng)] = nonZero();
        if (n % 4 == 0)   // some dense blocks too
            for (int i = 0; i < 64; ++i)
                if (coef[i] == 0)
                    coef[i] = static_cast<std::int16_t>(val(rng) / 4);
        InvDCTToResidualSIMD(coef, 8, ours, 8);
        xvid.Run(coef, theirs);
        if (std::memcmp(ours, theirs, sizeof ours) != 0 && ++differ <= 3) {
            ::testing::Message m;
            for (int i = 0; i < 64; ++i)
                m << coef[i] << (i % 8 == 7 ? "\n" : " ");
            m << "ours-theirs:\n";
            for (int i = 0; i < 64; ++i)
                m << ours[i] - theirs[i] << "/" << theirs[i] << (i % 8 == 7 ? "\n" : " ");
            ADD_FAILURE() << "block " << n << " differs from libavcodec\n" << m;
        }
    }
    EXPECT_EQ(differ, 0);
}

TEST(TransformIdct, RowShortcut)
{
    struct Case
    {
        int index, value;
        int column[8];
    } const cases[] = {
        {8, 100, {12, 10, 7, 2, -3, -8, -11, -13}},   // row 1, column 0: 8 * 100 in the row pass
        {0, 20, {2, 2, 2, 2, 2, 2, 2, 2}},
        {0, -20, {-3, -3, -3, -3, -3, -3, -3, -3}},
    };
    for (Case const &c : cases) {
        alignas(16) Block coef = {};
        coef[c.index] = static_cast<std::int16_t>(c.value);
        alignas(16) std::int16_t out[64];
        std::uint8_t pix[64];
        InvDCTToResidualSIMD(coef, 8, out, 8);
        InvDCTToPixelsSIMD(coef, 8, pix, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_EQ(out[8 * y + x], c.column[y]) << c.index << "=" << c.value << " at " << x << "," << y;
                EXPECT_EQ(pix[8 * y + x], std::max(0, c.column[y]));
            }
    }
    // libavcodec scales that row by its own factor instead.
    XvidIdct xvid;
    if (xvid.Ok()) {
        alignas(16) Block coef = {};
        coef[8] = 100;
        alignas(16) std::int16_t theirs[64];
        xvid.Run(coef, theirs);
        EXPECT_EQ(theirs[0], 17);
    }
}

// ---- Chen-Wang ----

// IEEE Std 1180-1990's generator and reference: double-precision DCT, rounded and clipped.
class Ieee1180Random
{
public:
    explicit Ieee1180Random(long seed) : m_x(seed) {}
    long Next(long L, long H)
    {
        m_x = (m_x * 1103515245L + 12345L) & 0xFFFFFFFFL;
        long const i = m_x & 0x7FFFFFFEL;
        double x = static_cast<double>(i) / static_cast<double>(0x7FFFFFFF);
        x *= static_cast<double>(L + H + 1);
        return static_cast<long>(x) - L;
    }

private:
    long m_x;
};

// basis[u][x] of the orthonormal 8-point DCT.
struct BasisTable
{
    double b[8][8];
    BasisTable()
    {
        double const pi = std::acos(-1.0);
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                b[u][x] = (u == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * x + 1) * u * pi / 16);
    }
};
BasisTable const kBasis;

// Separable, in double precision; forward maps (y, x) to (v, u), inverse the other way.
void DoubleTransform(double const in[64], double out[64], bool forward)
{
    double mid[64];
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int i = 0; i < 8; ++i)
                s += in[8 * r + i] * (forward ? kBasis.b[k][i] : kBasis.b[i][k]);
            mid[8 * r + k] = s;
        }
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 8; ++k) {
            double s = 0;
            for (int i = 0; i < 8; ++i)
                s += mid[8 * i + c] * (forward ? kBasis.b[k][i] : kBasis.b[i][k]);
            out[8 * k + c] = s;
        }
}
void DoubleFdct(double const in[64], double out[64]) { DoubleTransform(in, out, true); }
void DoubleIdct(double const in[64], double out[64]) { DoubleTransform(in, out, false); }

TEST(TransformChenWang, MeetsIeee1180)
{
    struct Range
    {
        long L, H;
        int sign;
    } const ranges[] = {{256, 255, 1}, {5, 5, 1}, {300, 300, 1}, {256, 255, -1}, {5, 5, -1}, {300, 300, -1}};
    for (Range const &rg : ranges) {
        Ieee1180Random rnd(1);
        double sumErr[64] = {}, sumSq[64] = {};
        int peak = 0;
        int const blocks = 10000;
        for (int n = 0; n < blocks; ++n) {
            double pixels[64], coefD[64], ref[64];
            for (int i = 0; i < 64; ++i)
                pixels[i] = static_cast<double>(rg.sign * rnd.Next(rg.L, rg.H));
            DoubleFdct(pixels, coefD);
            alignas(16) Block coef;
            double coefR[64];
            for (int i = 0; i < 64; ++i) {
                double const c = std::clamp(std::round(coefD[i]), -2048.0, 2047.0);
                coef[i] = static_cast<std::int16_t>(c);
                coefR[i] = c;
            }
            DoubleIdct(coefR, ref);
            std::int16_t out[64];
            InvDCTToResidual(coef, 8, out, 8);
            for (int i = 0; i < 64; ++i) {
                int const r = static_cast<int>(std::clamp(std::round(ref[i]), -256.0, 255.0));
                int const o = std::clamp<int>(out[i], -256, 255);
                int const e = o - r;
                peak = std::max(peak, std::abs(e));
                sumErr[i] += e;
                sumSq[i] += e * e;
            }
        }
        double worstMse = 0, worstMean = 0, totalSq = 0, totalErr = 0;
        for (int i = 0; i < 64; ++i) {
            worstMse = std::max(worstMse, sumSq[i] / blocks);
            worstMean = std::max(worstMean, std::abs(sumErr[i]) / blocks);
            totalSq += sumSq[i];
            totalErr += sumErr[i];
        }
        SCOPED_TRACE(::testing::Message() << "range -" << rg.L << ".." << rg.H << " sign " << rg.sign << ": peak "
                                          << peak << ", pixel MSE " << worstMse << ", pixel mean " << worstMean);
        EXPECT_LE(peak, 1);
        EXPECT_LE(worstMse, 0.06);
        EXPECT_LE(totalSq / (64.0 * blocks), 0.02);
        EXPECT_LE(worstMean, 0.015);
        EXPECT_LE(std::abs(totalErr) / (64.0 * blocks), 0.0015);
        std::printf("Chen-Wang, range -%ld..%ld, sign %d: peak %d, pixel MSE %.4f, overall MSE %.4f, pixel mean %.4f, "
                    "overall mean %.5f\n",
                    rg.L, rg.H, rg.sign, peak, worstMse, totalSq / (64.0 * blocks), worstMean,
                    std::abs(totalErr) / (64.0 * blocks));
    }
}

TEST(TransformChenWang, ShortcutsClampingAndRowResults)
{
    CInvBlockDCT idct(8);
    for (int d : {0, 5, 100, -40, 2040, -2048}) {
        Block coef = {};
        coef[0] = static_cast<std::int16_t>(d);
        Block copy;
        std::memcpy(copy, coef, sizeof coef);
        std::int16_t res[64];
        std::uint8_t pix[64];
        InvDCTToResidual(coef, 8, res, 8);
        idct.InvDCTToPixels(copy, 8, pix, 8);
        int const expect = ((d * 8) + 32) >> 6;
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(res[i], expect) << d;
            EXPECT_EQ(pix[i], std::clamp(expect, 0, 255)) << d;
        }
        // The row pass stays in the block: row 0 holds 8 * DC.
        EXPECT_EQ(coef[7], static_cast<std::int16_t>(d * 8));
    }
    // Outputs beyond 0..255: the pixel kernel clamps, the residual kernel keeps them.
    struct Case
    {
        int dc, out;
    } const cases[] = {{-24, -3}, {2400, 300}};
    for (Case const &c : cases) {
        Block a = {}, b = {};
        a[0] = b[0] = static_cast<std::int16_t>(c.dc);
        std::int16_t res[64];
        std::uint8_t pix[64];
        InvDCTToResidual(a, 8, res, 8);
        idct.InvDCTToPixels(b, 8, pix, 8);
        EXPECT_EQ(res[9], c.out);
        EXPECT_EQ(pix[9], std::clamp(c.out, 0, 255));
    }
}

// ---- Forward transforms and the float transform ----

TEST(TransformFdct, AgreeWithDoublePrecision)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pix(0, 255), res(-255, 255);
    CFwdBlockDCT fwd(8);
    int worstFixed = 0, worstAP922 = 0;
    for (int n = 0; n < 20000; ++n) {
        bool const pixels = n % 2 == 0;
        std::uint8_t p[64];
        alignas(16) std::int16_t r[64];
        double in[64], ref[64];
        for (int i = 0; i < 64; ++i) {
            if (pixels)
                p[i] = static_cast<std::uint8_t>(pix(rng));
            else
                r[i] = static_cast<std::int16_t>(res(rng));
            in[i] = pixels ? p[i] : r[i];
        }
        DoubleFdct(in, ref);
        std::int16_t fixed[64], ap[64], sse2[64], portable[64];
        if (pixels) {
            fwd.TransformPixels(p, 8, fixed, 8);
            FdctPixelsMMX(p, 8, ap, 8);
            for (int i = 0; i < 64; ++i)
                r[i] = p[i];
        } else {
            fwd.TransformResidual(r, 8, fixed, 8);
            FdctResidualMMX(r, 8, ap, 8);
        }
        mpeg4_kernels::FdctResidualAP922SSE2(r, 8, sse2, 8);
        mpeg4_kernels::FdctResidualAP922Portable(r, 8, portable, 8);
        ASSERT_EQ(std::memcmp(sse2, portable, sizeof sse2), 0) << "block " << n;
        ASSERT_EQ(std::memcmp(sse2, ap, sizeof sse2), 0) << "block " << n;
        for (int i = 0; i < 64; ++i) {
            worstFixed = std::max(worstFixed, static_cast<int>(std::abs(fixed[i] - std::lround(ref[i]))));
            worstAP922 = std::max(worstAP922, static_cast<int>(std::abs(ap[i] - std::lround(ref[i]))));
        }
    }
    std::printf("forward DCT against double precision: fixed point off by at most %d, AP-922 by at most %d\n",
                worstFixed, worstAP922);
    EXPECT_LE(worstFixed, 2);
    EXPECT_LE(worstAP922, 2);
}

TEST(TransformFdct, TwinsAgreeWhereTheyWrapAndSaturate)
{
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> full(-32768, 32767);
    for (int n = 0; n < 20000; ++n) {
        alignas(16) std::int16_t r[64];
        for (std::int16_t &v : r)
            v = static_cast<std::int16_t>(full(rng) >> (n % 8));
        std::int16_t sse2[64], portable[64];
        mpeg4_kernels::FdctResidualAP922SSE2(r, 8, sse2, 8);
        mpeg4_kernels::FdctResidualAP922Portable(r, 8, portable, 8);
        ASSERT_EQ(std::memcmp(sse2, portable, sizeof sse2), 0) << "block " << n;
    }
}

TEST(TransformFdct, FlatBlocksGiveOnlyDC)
{
    CFwdBlockDCT fwd(8);
    for (int v : {0, 1, 100, 128, 255}) {
        std::uint8_t p[64];
        std::fill(p, p + 64, static_cast<std::uint8_t>(v));
        std::int16_t fixed[64], ap[64];
        fwd.TransformPixels(p, 8, fixed, 8);
        FdctPixelsMMX(p, 8, ap, 8);
        for (std::int16_t const *c : {fixed, ap}) {
            EXPECT_NEAR(c[0], 8 * v, 1) << v;
            for (int i = 1; i < 64; ++i)
                EXPECT_NEAR(c[i], 0, 1) << v << " at " << i;
        }
    }
}

TEST(TransformFloat, ApplyInvertsAndClips)
{
    CInvBlockDCT inv(8);
    EXPECT_EQ(inv.PixelClip(-512), 0);
    EXPECT_EQ(inv.PixelClip(511), 255);
    EXPECT_EQ(inv.PixelClip(200), 200);
    EXPECT_EQ(inv.PixelClip(-1), 0);
    for (int v : {0, 7, 128, 255, -5, 300}) {
        std::int16_t coef[64] = {};
        coef[0] = static_cast<std::int16_t>(8 * v);
        std::uint8_t out[64];
        inv.Apply(coef, 8, out, 8);
        for (int i = 0; i < 64; ++i)
            EXPECT_EQ(out[i], std::clamp(v, 0, 255)) << v;
    }
    // The float inverse of a rounded double-precision forward DCT gives the block back.
    std::mt19937 rng(3);
    for (int n = 0; n < 200; ++n) {
        std::uint8_t p[64], back[64];
        double in[64], ref[64];
        for (int i = 0; i < 64; ++i)
            in[i] = p[i] = static_cast<std::uint8_t>(rng() % 256);
        DoubleFdct(in, ref);
        std::int16_t coef[64];
        for (int i = 0; i < 64; ++i)
            coef[i] = static_cast<std::int16_t>(std::lround(ref[i]));
        inv.Apply(coef, 8, back, 8);
        for (int i = 0; i < 64; ++i)
            EXPECT_NEAR(back[i], p[i], 1);
    }
}

} // namespace

namespace {

// The forward DCT's widened rows and the inverse kernels' scratch belong to the call: several
// encoders and decoders may transform at once.
TEST(TransformThreads, KernelsRunConcurrently)
{
    constexpr int kCount = 2000;
    std::mt19937 rng(11);
    std::vector<std::array<std::uint8_t, 64>> pixels(kCount);
    std::vector<std::array<std::int16_t, 64>> coef(kCount);
    for (int n = 0; n < kCount; ++n)
        for (int i = 0; i < 64; ++i) {
            pixels[n][i] = static_cast<std::uint8_t>(rng() % 256);
            coef[n][i] = static_cast<std::int16_t>(static_cast<int>(rng() % 512) - 256);
        }
    auto run = [&](std::vector<std::array<std::int16_t, 64>> &fwd, std::vector<std::array<std::int16_t, 64>> &inv) {
        for (int n = 0; n < kCount; ++n) {
            FdctPixelsMMX(pixels[n].data(), 8, fwd[n].data(), 8);
            InvDCTToResidualSIMD(coef[n].data(), 8, inv[n].data(), 8);
        }
    };
    std::vector<std::array<std::int16_t, 64>> fwdRef(kCount), invRef(kCount);
    run(fwdRef, invRef);
    std::vector<std::vector<std::array<std::int16_t, 64>>> fwd(4, std::vector<std::array<std::int16_t, 64>>(kCount)),
        inv(4, std::vector<std::array<std::int16_t, 64>>(kCount));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] { run(fwd[t], inv[t]); });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(fwd[t], fwdRef) << t;
        EXPECT_EQ(inv[t], invRef) << t;
    }
}

} // namespace

namespace {
// The Chen-Wang factorisation written out in 64-bit arithmetic, as the kernels must compute it.
void ChenWangReference(std::int16_t coef[64], std::int64_t out[64])
{
    std::int64_t const W1 = 2841, W2 = 2676, W3 = 2408, W5 = 1609, W6 = 1108, W7 = 565;
    auto pass = [&](std::int64_t const in[8], std::int64_t scale, std::int64_t bias, int inner, int shift,
                    std::int64_t o[8]) {
        std::int64_t const r = inner ? 4 : 0;
        std::int64_t x0 = in[0] * scale + bias, x1 = in[4] * scale;
        std::int64_t x4 = (W1 * in[1] + W7 * in[7] + r) >> inner, x5 = (W7 * in[1] - W1 * in[7] + r) >> inner;
        std::int64_t x6 = (W5 * in[5] + W3 * in[3] + r) >> inner, x7 = (W3 * in[5] - W5 * in[3] + r) >> inner;
        std::int64_t x3 = (W2 * in[2] + W6 * in[6] + r) >> inner, x2 = (W6 * in[2] - W2 * in[6] + r) >> inner;
        std::int64_t x8 = x0 + x1;
        x0 -= x1;
        x1 = x4 + x6;
        x4 -= x6;
        x6 = x5 + x7;
        x5 -= x7;
        x7 = x8 + x3;
        x8 -= x3;
        x3 = x0 + x2;
        x0 -= x2;
        x2 = (181 * (x4 + x5) + 128) >> 8;
        x4 = (181 * (x4 - x5) + 128) >> 8;
        std::int64_t const v[8] = {x7 + x1, x3 + x2, x0 + x4, x8 + x6, x8 - x6, x0 - x4, x3 - x2, x7 - x1};
        for (int k = 0; k < 8; ++k)
            o[k] = v[k] >> shift;
    };
    for (int r = 0; r < 8; ++r) {
        std::int64_t in[8], o[8];
        for (int i = 0; i < 8; ++i)
            in[i] = coef[r * 8 + i];
        pass(in, 2048, 128, 0, 8, o);
        for (int i = 0; i < 8; ++i)
            coef[r * 8 + i] = static_cast<std::int16_t>(o[i]);
    }
    for (int c = 0; c < 8; ++c) {
        std::int64_t in[8], o[8];
        for (int k = 0; k < 8; ++k)
            in[k] = coef[k * 8 + c];
        pass(in, 256, 8192, 3, 14, o);
        for (int k = 0; k < 8; ++k)
            out[k * 8 + c] = o[k];
    }
}
} // namespace

// Blocks of every reach: small levels, levels about the bounds where the fast form hands over, and
// the extremes a block can hold (wrapping row results included), against the 64-bit form.
TEST(TransformChenWang, KernelsEqualThe64BitFactorisation)
{
    std::mt19937 rng(7);
    CInvBlockDCT idct(8);
    int const peaks[] = {3, 40, 200, 999, 1000, 1001, 1200, 2047, 32767};
    for (int peak : peaks)
        for (int n = 0; n < 3000; ++n) {
            alignas(16) Block coef = {};
            int const count = 1 + static_cast<int>(rng() % (n % 3 == 0 ? 64 : 6));
            for (int k = 0; k < count; ++k)
                coef[rng() % 64] = static_cast<std::int16_t>(static_cast<int>(rng() % (2 * peak + 1)) - peak);
            if (n % 5 == 0)
                coef[0] = static_cast<std::int16_t>(static_cast<int>(rng() % 65536) - 32768);
            if (n % 7 == 0)
                for (int k = 0; k < 64; ++k)
                    coef[k] = static_cast<std::int16_t>(((k * 37 + n) & 1) ? peak : -peak);
            alignas(16) Block a, b, ref;
            std::memcpy(a, coef, sizeof coef);
            std::memcpy(b, coef, sizeof coef);
            std::memcpy(ref, coef, sizeof coef);
            std::int64_t expect[64];
            ChenWangReference(ref, expect);
            std::int16_t res[64];
            std::uint8_t pix[64];
            InvDCTToResidual(a, 8, res, 8);
            idct.InvDCTToPixels(b, 8, pix, 8);
            for (int i = 0; i < 64; ++i) {
                ASSERT_EQ(res[i], static_cast<std::int16_t>(expect[i])) << "peak " << peak << " block " << n << " at " << i;
                ASSERT_EQ(pix[i], std::clamp<std::int64_t>(expect[i], 0, 255)) << "peak " << peak << " block " << n;
                ASSERT_EQ(a[i], ref[i]) << "row results, peak " << peak << " block " << n;
                ASSERT_EQ(b[i], ref[i]);
            }
        }
}

// A block that holds only its DC skips both passes: every DC a block can hold, against the 64-bit
// form, both kernels, with the row results left in the block.
TEST(TransformChenWang, EveryDcAloneEqualsTheFactorisation)
{
    CInvBlockDCT idct(8);
    for (int d = -32768; d <= 32767; ++d) {
        alignas(16) Block a = {}, b = {}, ref = {};
        a[0] = b[0] = ref[0] = static_cast<std::int16_t>(d);
        std::int64_t expect[64];
        ChenWangReference(ref, expect);
        std::int16_t res[64];
        std::uint8_t pix[64];
        InvDCTToResidual(a, 8, res, 8);
        idct.InvDCTToPixels(b, 8, pix, 8);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(res[i], static_cast<std::int16_t>(expect[i])) << "DC " << d;
            ASSERT_EQ(pix[i], std::clamp<std::int64_t>(expect[i], 0, 255)) << "DC " << d;
            ASSERT_EQ(a[i], ref[i]) << "row results, DC " << d;
            ASSERT_EQ(b[i], ref[i]) << "row results, DC " << d;
        }
    }
}
