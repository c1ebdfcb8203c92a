#pragma once
// Double sine, cosine and arc tangent for the mappings that run for every pixel: short inline
// kernels within about an ulp of the C library's (whose calls, branches and tables cost more
// than the rest of a mapping). Every caller rounds the result to float, where a difference of an
// ulp of a double shows only when the value lies within that ulp of a float's rounding boundary.
// Arguments outside the kernels' range (large, infinite, not a number) go to the C library.
#include <cmath>

namespace local {
namespace trig {

namespace detail {

// atan(k / 16) for k = 0 ... 16, each as a pair whose sum carries 106 bits.
struct Pair
{
    double hi, lo;
};

constexpr Pair kArcTangents[17] = {
    {0x0.0p+0, 0x0.0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

constexpr double kHalfPiHi = 0x1.921fb54442d18p+0, kHalfPiLo = 0x1.1a62633145c07p-54;
constexpr double kPiHi = 0x1.921fb54442d18p+1, kPiLo = 0x1.1a62633145c07p-53;

}  // namespace detail

// sin x and cos x. Up to |x| = 64 the argument is reduced by pi / 2 in two parts (the first of
// 33 bits, so that k times it is exact and the first subtraction too), keeping the low part of
// the reduced argument, and the Taylor series to the 17th and 16th power cover |r| <= pi / 4
// with a truncation far below an ulp.
namespace detail {

// The reduction and both series for one argument or, as GCC's vectors, for two at once: the same
// operations lane by lane, so that either gives the same bits.
template <class D>
inline void sinCosKernel(D x, D &sr, D &cr, D &k)
{
    k = (x * 0x1.45f306dc9c883p-1 + 0x1.8p52) - 0x1.8p52;   // x 2 / pi to the nearest integer
    D const r1 = x - k * 0x1.921fb54400000p+0;
    D const w = k * 0x1.0b4611a626331p-34;
    D const r = r1 - w;
    D const y = (r1 - r) - w;   // what r lost of x - k pi / 2
    D const z = r * r, z2 = z * z;
    // sin r = r + r^3 (-1/6 + z P(z)), cos r = 1 - z/2 + z^2 Q(z)
    D const p = (1.0 / 120 - z * (1.0 / 5040)) + z2 * ((1.0 / 362880 - z * (1.0 / 39916800)) +
                                                      z2 * (1.0 / 6227020800.0 - z * (1.0 / 1307674368000.0) +
                                                            z2 * (1.0 / 355687428096000.0)));
    D const q = (1.0 / 24 - z * (1.0 / 720)) + z2 * ((1.0 / 40320 - z * (1.0 / 3628800)) +
                                                    z2 * (1.0 / 479001600.0 - z * (1.0 / 87178291200.0) +
                                                          z2 * (1.0 / 20922789888000.0)));
    D const v = z * r;
    sr = r - ((z * (0.5 * y - v * p) - y) - v * (-1.0 / 6));
    cr = 1.0 - (0.5 * z - (z * z * q - r * y));
}

inline void byQuadrant(double k, double sr, double cr, double &s, double &c)
{
    int const quadrant = static_cast<int>(k) & 3;
    double const a = (quadrant & 1) ? cr : sr, b = (quadrant & 1) ? sr : cr;
    s = (quadrant & 2) ? -a : a;
    c = ((quadrant + 1) & 2) ? -b : b;
}

#if defined(__GNUC__) && defined(__SSE2__)
typedef double Double2 __attribute__((vector_size(16)));
#endif

}  // namespace detail

// sin x and cos x. Up to |x| = 64 the argument is reduced by pi / 2 in two parts (the first of
// 33 bits, so that k times it is exact and the first subtraction too), keeping the low part of
// the reduced argument, and the Taylor series to the 17th and 16th power cover |r| <= pi / 4
// with a truncation far below an ulp.
inline void sinCos(double x, double &s, double &c)
{
    if (!(std::fabs(x) <= 64.0)) {
        s = std::sin(x);
        c = std::cos(x);
        return;
    }
    double sr, cr, k;
    detail::sinCosKernel(x, sr, cr, k);
    detail::byQuadrant(k, sr, cr, s, c);
}

// The same for two arguments, bit for bit as two calls.
inline void sinCos(double x0, double x1, double &s0, double &c0, double &s1, double &c1)
{
#if defined(__GNUC__) && defined(__SSE2__)
    if (std::fabs(x0) <= 64.0 && std::fabs(x1) <= 64.0) {
        detail::Double2 sr, cr, k;
        detail::sinCosKernel(detail::Double2{x0, x1}, sr, cr, k);
        detail::byQuadrant(k[0], sr[0], cr[0], s0, c0);
        detail::byQuadrant(k[1], sr[1], cr[1], s1, c1);
        return;
    }
#endif
    sinCos(x0, s0, c0);
    sinCos(x1, s1, c1);
}

// atan2(y, x). The smaller of |x| and |y| over the larger is reduced by the nearest k / 16,
// atan t = atan(k / 16) + atan((t - k / 16) / (1 + t k / 16)), the rest (at most 1 / 32) by the
// series to the 11th power; the octant follows from the signs and from which was larger. Zeros,
// infinities and NaN go to the C library.
namespace detail {

// atan t for 0 <= t <= 1.
inline double arcTangentToOne(double t)
{
    int const k = static_cast<int>(t * 16 + 0.5);
    double const ck = k * 0.0625;
    double const u = (t - ck) / (1.0 + t * ck);
    double const u2 = u * u, u4 = u2 * u2;
    double const series =
        u * u2 * ((-1.0 / 3 + u2 * (1.0 / 5)) + u4 * ((-1.0 / 7 + u2 * (1.0 / 9)) + u4 * (-1.0 / 11)));
    Pair const &base = kArcTangents[k];
    return base.hi + (u + (series + base.lo));
}

}  // namespace detail

inline double atan2(double y, double x)
{
    double const ax = std::fabs(x), ay = std::fabs(y);
    if (!(ax > 0 || ay > 0) || !(ax < 0x1p1000 && ay < 0x1p1000) || !(ax > 0x1p-1000 || ay > 0x1p-1000))
        return std::atan2(y, x);
    bool const steep = ay > ax;
    double a = detail::arcTangentToOne(steep ? ax / ay : ay / ax);
    if (steep)
        a = detail::kHalfPiHi - (a - detail::kHalfPiLo);
    if (x < 0)
        a = detail::kPiHi - (a - detail::kPiLo);
    return std::signbit(y) ? -a : a;
}

// atan2(y, x) for 0 <= y <= x (a positive x of a lens, whose inverse is kept): y / x as y times
// the inverse, within an ulp of the quotient, which the kernel's own error already covers.
// Other arguments go to atan2.
inline double atan2Below(double y, double x, double inverseX)
{
    if (y >= 0 && y <= x && x < 0x1p1000 && x > 0x1p-1000)
        return detail::arcTangentToOne(y * inverseX);
    return atan2(y, x);
}

}  // namespace trig
}  // namespace local
