// The inline sine, cosine, arc tangent and arc cosine against the C library: within an ulp or two of a
// double everywhere, the C library's own answers for the special values, and the same float
// once rounded, which is all the mappings keep.
#include "geometry/DoubleTrig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace local;

namespace {

std::int64_t ulpsApart(double a, double b)
{
    if (std::isnan(a) && std::isnan(b))
        return 0;
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    if (ia < 0)
        ia = std::numeric_limits<std::int64_t>::min() - ia;
    if (ib < 0)
        ib = std::numeric_limits<std::int64_t>::min() - ib;
    return ia > ib ? ia - ib : ib - ia;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Floats of every exponent from 2^-30 to 2^7 and dense ones over [-2 pi, 2 pi].
template <class F>
void forEachArgument(F const &f)
{
    for (float x = 1e-9f; x < 200.0f; x *= 1.0009f) {
        f(double(x));
        f(-double(x));
    }
    for (float x = -6.3f; x < 6.3f; x += 1.3e-5f)
        f(double(x));
}

}  // namespace

TEST(DoubleTrig, SineAndCosineWithinAnUlp)
{
    std::int64_t worst = 0;
    long floatChanges = 0, checked = 0;
    forEachArgument([&](double x) {
        double s, c;
        trig::sinCos(x, s, c);
        worst = std::max({worst, ulpsApart(s, std::sin(x)), ulpsApart(c, std::cos(x))});
        floatChanges += float(s) != float(std::sin(x)) || float(c) != float(std::cos(x));
        // As the unit vector takes them: products of two rounded to float.
        floatChanges += float(s * c) != float(std::sin(x) * std::cos(x));
        // Two at once give the bits of one at a time.
        double s0, c0, s1, c1, s2, c2;
        trig::sinCos(x, 0.37 - x, s0, c0, s1, c1);
        trig::sinCos(0.37 - x, s2, c2);
        EXPECT_TRUE(sameBits(s0, s) && sameBits(c0, c) && sameBits(s1, s2) && sameBits(c1, c2)) << x;
        ++checked;
    });
    EXPECT_LE(worst, 1);
    EXPECT_EQ(0, floatChanges) << "of " << checked;
    EXPECT_GT(checked, 1000000);
}

TEST(DoubleTrig, ArcTangentWithinTwoUlps)
{
    std::int64_t worst = 0;
    long floatChanges = 0, checked = 0;
    // Every octant, ratios near each k / 16 and far from 1.
    for (float y = -3.0f; y <= 3.0f; y += 0.0123f)
        for (float x = -3.0f; x <= 3.0f; x += 0.0117f)
            for (double scale : {1.0, 1e-6, 1e6}) {
                double const a = trig::atan2(y * scale, x), b = std::atan2(y * scale, double(x));
                worst = std::max(worst, ulpsApart(a, b));
                floatChanges += float(a) != float(b);
                ++checked;
            }
    for (int k = 0; k <= 16; ++k)
        for (int d = -40; d <= 40; ++d) {
            double const t = k / 16.0 + d * (1.0 / 1280) + 1e-9;
            worst = std::max(worst, ulpsApart(trig::atan2(t, 1.0), std::atan2(t, 1.0)));
            worst = std::max(worst, ulpsApart(trig::atan2(1.0, t), std::atan2(1.0, t)));
        }
    // Either side of every switch between two points of the series, j / 256 + 1 / 512.
    for (int j = 0; j < 256; ++j) {
        double const mid = (j + 0.5) / 256;
        for (double t : {std::nextafter(mid, 0.0), mid, std::nextafter(mid, 1.0)}) {
            double const a = trig::atan2(t, 1.0), b = std::atan2(t, 1.0);
            worst = std::max(worst, ulpsApart(a, b));
            floatChanges += float(a) != float(b);
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(0, floatChanges) << "of " << checked;
}

TEST(DoubleTrig, SpecialValuesAsTheCLibraryGivesThem)
{
    double const inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    for (double x : {0.0, -0.0, inf, -inf, nan, 1e300, -70.0, 64.0, -64.0, 1e-310}) {
        double s, c;
        trig::sinCos(x, s, c);
        EXPECT_TRUE(sameBits(s, std::sin(x)) || ulpsApart(s, std::sin(x)) <= 1) << x;
        EXPECT_TRUE(sameBits(c, std::cos(x)) || ulpsApart(c, std::cos(x)) <= 1) << x;
    }
    double s, c;
    trig::sinCos(-0.0, s, c);
    EXPECT_TRUE(std::signbit(s));
    EXPECT_EQ(1.0, c);
    struct Pair
    {
        double y, x;
    } const pairs[] = {{0.0, 0.0},  {-0.0, 0.0},  {0.0, -0.0},   {-0.0, -0.0}, {0.0, 1.0},   {-0.0, 1.0},
                       {0.0, -1.0}, {-0.0, -1.0}, {1.0, 0.0},    {1.0, -0.0},  {-1.0, 0.0},  {inf, 1.0},
                       {1.0, inf},  {1.0, -inf},  {inf, -inf},   {nan, 1.0},   {1.0, nan},   {1e-320, 1.0},
                       {1.0, 1e-320}, {1e300, 1.0}, {1e-200, 1e-201}, {3.0, 3.0}, {-3.0, -3.0}};
    for (Pair const &p : pairs) {
        double const a = trig::atan2(p.y, p.x), b = std::atan2(p.y, p.x);
        EXPECT_TRUE(sameBits(a, b) || ulpsApart(a, b) <= 2) << p.y << ", " << p.x;
        EXPECT_EQ(std::signbit(a), std::signbit(b)) << p.y << ", " << p.x;
    }
}

TEST(DoubleTrig, ArcCosineWithinAnUlp)
{
    double const inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The ends, the switch at 1/2 and the floats next to it, tiny and out-of-range arguments.
    float const half = 0.5f, below = std::nextafter(half, 0.0f), above = std::nextafter(half, 1.0f);
    float const one = std::nextafter(1.0f, 0.0f);
    for (double c : {0.0, -0.0, 1.0, -1.0, 0.5, -0.5, double(below), -double(below), double(above), -double(above),
                     double(one), -double(one), 1e-30, -1e-30, 1e-45, 0.25, -0.75, 0.999, -0.999}) {
        double const a = trig::acos(c), b = std::acos(c);
        EXPECT_LE(ulpsApart(a, b), 1) << c;
        EXPECT_EQ(float(a), float(b)) << c;
    }
    EXPECT_EQ(0.0, trig::acos(1.0));
    EXPECT_EQ(std::acos(-1.0), trig::acos(-1.0));
    for (double c : {nan, inf, -inf, 1.0000001, -1.0000001, 2.0, -1e300})
        EXPECT_TRUE(sameBits(trig::acos(c), std::acos(c))) << c;
    // Every 61st float of [-1, 1].
    std::int64_t worst = 0;
    long floatChanges = 0, checked = 0;
    for (std::uint32_t bits = 0; bits <= 0x3f800000u; bits += 61)
        for (std::uint32_t sign : {0u, 0x80000000u}) {
            std::uint32_t const b = bits | sign;
            float c;
            std::memcpy(&c, &b, sizeof c);
            double const x = trig::acos(c), y = std::acos(double(c));
            worst = std::max(worst, ulpsApart(x, y));
            floatChanges += float(x) != float(y);
            ++checked;
        }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(0, floatChanges) << "of " << checked;
    EXPECT_GT(checked, 30000000);
}
