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

// The Taylor coefficients of atan at j / 32, j = 0 ... 32, to the 10th power: within 1 / 64
// of its point the series leaves less than 2^-60 of the value.
constexpr double kArcTangentSeries[33][11] = {
    {0x0.0p+0, 0x1.0000000000000p+0, 0x0.0p+0, -0x1.5555555555555p-2, 0x0.0p+0, 0x1.999999999999ap-3, 0x0.0p+0, -0x1.2492492492492p-3, 0x0.0p+0, 0x1.c71c71c71c71cp-4, 0x0.0p+0},
    {0x1.ffd55bba97625p-6, 0x1.ff801ff801ff8p-1, -0x1.ff005fe009fd0p-6, -0x1.535694c03bea0p-2, 0x1.fd81bf106dd29p-6, 0x1.93a0945cb009fp-3, -0x1.fb5a9137ef3f6p-6, -0x1.1ca138b1f15e5p-3, 0x1.f88c52a3243fcp-6, 0x1.b3531eb58605ap-4, -0x1.f518e2cc41b0ap-6},
    {0x1.ff55bb72cfdeap-5, 0x1.fe01fe01fe020p-1, -0x1.fc05f809f40dfp-5, -0x1.4d69303ba878bp-2, 0x1.f61bc46d4b167p-5, 0x1.82084cab634d0p-3, -0x1.eda84feb05beap-5, -0x1.057e3669247d6p-3, 0x1.e2c2b10d370ecp-5, 0x1.7a77ef4ff3f8fp-4, -0x1.d5879be0af0e6p-5},
    {0x1.7ee182602f10fp-4, 0x1.fb8a096acfaccp-1, -0x1.7956846635c89p-4, -0x1.43b8f2037b997p-2, 0x1.6f8857900c4eep-4, 0x1.65c1f4409ba0ep-3, -0x1.61b651d176e0cp-4, -0x1.c24738ad65152p-4, 0x1.5033f7bc246c1p-4, 0x1.239e96db30b46p-4, -0x1.3b66af01bca60p-4},
    {0x1.fd5ba9aac2f6ep-4, 0x1.f81f81f81f820p-1, -0x1.f05e09d0dc11bp-4, -0x1.368c3aa76e1d7p-2, 0x1.d9b16b391c2e3p-4, 0x1.4048994488c86p-3, -0x1.ba55da98401c8p-4, -0x1.652e4e5127e64p-4, 0x1.93943442e53aep-4, 0x1.7275386286f75p-5, -0x1.66ee6cd9fe96fp-4},
    {0x1.3d6eee8c6626cp-3, 0x1.f3cc435b0713cp-1, -0x1.30eddb7d169f0p-3, -0x1.264053fd62b3cp-2, 0x1.1b795e8e57ee3p-3, 0x1.1381bbe93b8e5p-3, -0x1.fd07f394e1bf7p-4, -0x1.f634c37bb5315p-5, 0x1.b7b30e501e57bp-4, 0x1.1dae120503792p-6, -0x1.6afc07ec85d9bp-4},
    {0x1.7b97b4bce5b02p-3, 0x1.ee9c7f8458e02p-1, -0x1.665c226d69eebp-3, -0x1.1344bb737e8f3p-2, 0x1.42aca8b929b0bp-3, 0x1.c32d8f683981cp-4, -0x1.13e9ad22d5eccp-3, -0x1.17f3ed35c8c33p-5, 0x1.bc2ee2a73307ep-4, -0x1.2ee042bddc834p-7, -0x1.4aef3c93c1534p-4},
    {0x1.b90d7529260a2p-3, 0x1.e89e6b5ccf172p-1, -0x1.980467f79bfd6p-3, -0x1.fc2b8650d32f4p-3, 0x1.61d22d625e475p-3, 0x1.599799e54f300p-4, -0x1.1d3b0365c2b85p-3, -0x1.f6cc90afb6b97p-8, 0x1.a3c9c28035c12p-4, -0x1.08f0d8331488ap-5, -0x1.0eb751c5fcd04p-4},
    {0x1.f5b75f92c80ddp-3, 0x1.e1e1e1e1e1e1ep-1, -0x1.c5894d10d4986p-3, -0x1.ce6de0253d27ep-3, 0x1.78a3a08d88b02p-3, 0x1.dd5f26a622b44p-5, -0x1.1b1faecd7c4e0p-3, 0x1.0fc3e1fc8b549p-6, 0x1.73ba725728acfp-4, -0x1.9a753eeba051fp-5, -0x1.81f0251c71d2ap-5},
    {0x1.18bf5a30bf178p-2, 0x1.da7801da7801ep-1, -0x1.eea659814cb11p-3, -0x1.9e5aef76f9fa1p-3, 0x1.872ffdf090624p-3, 0x1.0d08b83fe02bcp-5, -0x1.0ee4231b98637p-3, 0x1.320e65b309f28p-5, 0x1.32c0e755cbc43p-4, -0x1.f8dca5dea1ddbp-5, -0x1.b3f437b8c43d8p-6},
    {0x1.362773707ebccp-2, 0x1.d272ca3fc5b1ap-1, -0x1.0997e8aec9d8ep-2, -0x1.6cf6666d5c0ffp-3, 0x1.8dd1e8f2617b5p-3, 0x1.2483b33966883p-7, -0x1.f495d2b05b16bp-4, 0x1.b9096074fdeafp-5, 0x1.d05719c4605c9p-5, -0x1.11c35280318fdp-4, -0x1.ceb9120a724bep-8},
    {0x1.530ad9951cd4ap-2, 0x1.c9e4b91ff8d87p-1, -0x1.1988d432f5908p-2, -0x1.3b3493403e07cp-3, 0x1.8d22997d0e938p-3, -0x1.a3464c2fe9cdep-7, -0x1.beb3fefb6f244p-4, 0x1.0ce5a39e67c0bp-4, 0x1.35eab93b4fb73p-5, -0x1.0fbaef4d86f78p-4, 0x1.3bfddd37ba6b1p-7},
    {0x1.6f61941e4def1p-2, 0x1.c0e070381c0e0p-1, -0x1.2726dd135c174p-2, -0x1.09f37b38cc8cfp-3, 0x1.85eacd7da413cp-3, -0x1.04d6980fcc815p-5, -0x1.8054c1df326f9p-4, 0x1.2a47e082bda60p-4, 0x1.446397091d5a4p-6, -0x1.f5961e072e48cp-5, 0x1.6e2448b00bbfdp-6},
    {0x1.8b24d394a1b25p-2, 0x1.b77861d9cdc98p-1, -0x1.327cb9d57b8f5p-2, -0x1.b3ebc8761b154p-4, 0x1.7913279f68c54p-3, -0x1.888285872d73cp-5, -0x1.3d7cd567be750p-4, 0x1.361c00a24fc71p-4, 0x1.e4b7a46aa98b6p-9, -0x1.b0d643bad3a76p-5, 0x1.f5beada74e507p-6},
    {0x1.a64eec3cc23fdp-2, 0x1.adbe87f94905ep-1, -0x1.3b9d8eab54af9p-2, -0x1.57c09645a7f9ep-4, 0x1.67953180938f2p-3, -0x1.f2d8bff0ea012p-5, -0x1.f388166c7250cp-5, 0x1.32c44c95ff694p-4, -0x1.3f3f025d7ff49p-7, -0x1.5c6d1b848e1d1p-5, 0x1.1be53ebc410dcp-5},
    {0x1.c0db4c94ec9f0p-2, 0x1.a3c4268881898p-1, -0x1.42a378d38076dp-2, -0x1.006f45a36f1bdp-4, 0x1.526def7221a2ap-3, -0x1.220d267b0229ap-4, -0x1.7056dc74d0c66p-5, 0x1.2330d0ff472e2p-4, -0x1.4a5e99cb74216p-6, -0x1.02821992b9e1fp-5, 0x1.1f2a84fa0a7c8p-5},
    {0x1.dac670561bb4fp-2, 0x1.999999999999ap-1, -0x1.47ae147ae147bp-2, -0x1.5d867c3ece2a5p-5, 0x1.3a92a30553261p-3, -0x1.3ec460ed80a18p-4, -0x1.ec21b514d88d8p-6, 0x1.0a849f929a833p-4, -0x1.c2f8b88dfb80cp-6, -0x1.56a498245bf09p-6, 0x1.0ba9908c71945p-5},
    {0x1.f40dd0b541418p-2, 0x1.8f4e2f2efd135p-1, -0x1.4ae10df24b2d1p-2, -0x1.8d31fd7365f3fp-6, 0x1.20e80b7567664p-3, -0x1.5092724d80dddp-4, -0x1.100881b0516abp-6, 0x1.d797e4a356567p-5, -0x1.065f8e14758edp-5, -0x1.7338f73d2f6bbp-7, 0x1.d1d2295d62336p-6},
    {0x1.0657e94db30d0p-1, 0x1.84f00c2780614p-1, -0x1.4c62cb562c625p-2, -0x1.e6495b3a4bcb7p-8, 0x1.063c2f78c0dc4p-3, -0x1.58b78459eb443p-4, -0x1.41c831386e6b4p-8, 0x1.938d6944ff706p-5, -0x1.16d9966ad4037p-5, -0x1.a9b1a01fc736ap-9, 0x1.7bd993ed938c9p-6},
    {0x1.1255d9bfbd2a9p-1, 0x1.7a8c1b5b1ffa1p-1, -0x1.4c5b37fead5b8p-2, 0x1.fcb3101e4c970p-8, 0x1.d6850f983ecf1p-4, -0x1.5896c532f49b6p-4, 0x1.432e2eaefcf7fp-8, 0x1.4d8efe1db38f0p-5, -0x1.16a6a7c5c9defp-5, 0x1.9a7427b6fe5d0p-9, 0x1.21176c5fd4aeep-6},
    {0x1.1e00babdefeb4p-1, 0x1.702e05c0b8170p-1, -0x1.4af2b78215a76p-2, 0x1.5d0b7e9e4a9d0p-6, 0x1.a1247ca629942p-4, -0x1.519e1100385b4p-4, 0x1.a759232616ed8p-7, 0x1.09494cda1223ap-5, -0x1.09bb9a5a5c251p-5, 0x1.ff915f489d8bap-8, 0x1.948ec86fd3040p-7},
    {0x1.2958e59308e31p-1, 0x1.65e032538713cp-1, -0x1.485142f6d4575p-2, 0x1.104979386fd1dp-5, 0x1.6d4c43fc6c180p-4, -0x1.4532a7ca4cfd0p-4, 0x1.3991d90eb1d30p-6, 0x1.92de946163051p-6, -0x1.e7c762de874ffp-6, 0x1.65806fc0c1cb2p-7, 0x1.f4ac3b1bed19fp-8},
    {0x1.345f01cce37bbp-1, 0x1.5babcc647fa91p-1, -0x1.449db094286d0p-2, 0x1.655caac4cf102p-5, 0x1.3bbbd2933dd9cp-4, -0x1.34a2f9636afc9p-4, 0x1.84d71a2400f6fp-6, 0x1.1f9acfcc53cabp-6, -0x1.b0ff09ec31ef1p-6, 0x1.9eee3b1615b05p-7, 0x1.e70ef159fe3f0p-9},
    {0x1.3f13fb89e96f4p-1, 0x1.5198cf0ab6f99p-1, -0x1.3ffd23da059f4p-2, 0x1.ae63f4c5d36dcp-5, 0x1.0d00c1b178adap-4, -0x1.211d261093929p-4, 0x1.b874b30c5dd59p-6, 0x1.75a50b0b899edp-7, -0x1.74c2b9c404912p-6, 0x1.b4803d3249a4dp-7, 0x1.4e5e3e11efa33p-11},
    {0x1.4978fa3269ee1p-1, 0x1.47ae147ae147bp-1, -0x1.3a92a30553261p-2, 0x1.ec21b514d88d8p-5, 0x1.c2f8b88dfb80cp-5, -0x1.0ba9908c71945p-4, 0x1.d7b0c3d79f13fp-6, 0x1.95393357dfc67p-8, -0x1.378223aa97829p-6, 0x1.aec90a8b90db0p-7, -0x1.a9b62ef307e0dp-10},
    {0x1.538f57b89061fp-1, 0x1.3df1682b78014p-1, -0x1.347ecdb5be2e4p-2, 0x1.0fb5da3a11be4p-4, 0x1.72d3716778170p-5, -0x1.ea517d4cdbd49p-5, 0x1.e5e106bc61b6fp-6, 0x1.ee0afd0517524p-10, -0x1.f90384f2ec799p-7, 0x1.95bc2a9aaa5bbp-7, -0x1.9db547a33f95fp-9},
    {0x1.5d58987169b18p-1, 0x1.34679ace01346p-1, -0x1.2ddfb03913da2p-2, 0x1.2491307b46905p-4, 0x1.29c7e4b96b773p-5, -0x1.bca781f071f44p-5, 0x1.e63cec4b7b7c4p-6, -0x1.9529a125f35b0p-10, -0x1.8bf43ed369b2bp-7, 0x1.703bac97185cdp-7, -0x1.0b2d44f8f2b6ep-8},
    {0x1.66d663923e087p-1, 0x1.2b14974aea886p-1, -0x1.26d0aed65571ep-2, 0x1.3514c8be1339fp-4, 0x1.cfb0b300f8f9bp-6, -0x1.8f7ccf34b004fp-5, 0x1.dbbe51bd3bde0p-6, -0x1.126379bf7dcebp-8, -0x1.2a84ea146e5b2p-7, 0x1.43e5e05f2718ep-7, -0x1.27b2a6e3d62b3p-8},
    {0x1.700a7c5784634p-1, 0x1.21fb78121fb78p-1, -0x1.1f6a8499e4889p-2, 0x1.41b15e5decb17p-4, 0x1.59bc940a374b5p-6, -0x1.63b54400d3c9ap-5, 0x1.c90e857717232p-6, -0x1.91f786bfa704ep-8, -0x1.abfbc643da6ddp-8, 0x1.15112a418ed31p-7, -0x1.2c6398bf559bfp-8},
    {0x1.78f6bbd5d315ep-1, 0x1.191e9c35424cap-1, -0x1.17c35177d9a85p-2, 0x1.4ad44144fffaep-4, 0x1.e2516fb2b5523p-7, -0x1.39f90aa1cc641p-5, 0x1.b07d185304289p-6, -0x1.ea930756fd193p-8, -0x1.1d352e2a9a0dep-8, 0x1.cdcb1886fc912p-8, -0x1.2054c036bffbap-8},
    {0x1.819d0b7158a4dp-1, 0x1.107fbbe011080p-1, -0x1.0feeb40894fcdp-2, 0x1.50e5afb9125f7p-4, 0x1.2a7c2843ba55ap-7, -0x1.12bd24b4ae875p-5, 0x1.93fe0f3b1b1eep-6, -0x1.1156dd4c2083bp-7, -0x1.4f63b0c35aa9cp-9, 0x1.770d0e5d0462fp-8, -0x1.097172647f464p-8},
    {0x1.89ff5ff57f1f8p-1, 0x1.081ffbdf80108p-1, -0x1.07fdeba010928p-2, 0x1.5447b0136e69fp-4, 0x1.149fc55103947p-8, -0x1.dc97bfbe9a2eep-6, 0x1.752d4b08adda9p-6, -0x1.202e8b540d106p-7, -0x1.25de5859de3e9p-10, 0x1.2886c4afd9f21p-8, -0x1.d8d6f1ff313bcp-9},
    {0x1.921fb54442d18p-1, 0x1.0000000000000p-1, -0x1.0000000000000p-2, 0x1.5555555555555p-4, 0x0.0p+0, -0x1.999999999999ap-6, 0x1.5555555555555p-6, -0x1.2492492492492p-7, 0x0.0p+0, 0x1.c71c71c71c71cp-9, -0x1.999999999999ap-9},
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

// atan2(y, x): atan of the smaller of |x| and |y| over the larger, the octant from the signs and
// from which was larger. Zeros, infinities and NaN go to the C library.
namespace detail {

// atan t for 0 <= t <= 1: the series at the nearest j / 32, the value at the point added last
// to a sum of the rest, which is at most half as large.
inline double arcTangentToOne(double t)
{
    double const shifted = t * 32 + 0x1.8p52, nearest = shifted - 0x1.8p52;
    double const *a = kArcTangentSeries[static_cast<int>(nearest)];
    double const h = t - nearest * (1.0 / 32);
    double const h2 = h * h, h4 = h2 * h2, h8 = h4 * h4;
    double const p12 = a[1] + a[2] * h, p34 = a[3] + a[4] * h, p56 = a[5] + a[6] * h, p78 = a[7] + a[8] * h,
                 p90 = a[9] + a[10] * h;
    double const q = ((p12 + h2 * p34) + h4 * (p56 + h2 * p78)) + h8 * p90;
    return a[0] + h * q;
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

// acos c for c the value of a float: for |c| <= 1/2, pi / 2 - asin c; above it, with z = (1 - |c|) / 2
// exact, 2 asin sqrt z (or pi less that for a negative c). asin x = x + x^3 P(x^2), P the
// polynomial of degree 12 closest to it over [0, 1/4] (the fit leaves below 2^-55). Within an ulp
// of the C library's for every float in [-1, 1]; not a number and |c| > 1 go to the C library.
namespace detail {

constexpr double kArcSineSeries[13] = {
    0x1.5555555555556p-3, 0x1.3333333332e3fp-4, 0x1.6db6db6e3eeabp-5, 0x1.f1c71c16181bep-6,
    0x1.6e8bb2edf7584p-6, 0x1.1c4d1b9f065bcp-6, 0x1.c9d1fcc1ea216p-7, 0x1.780a2b8d415d3p-7,
    0x1.52f4ab6764491p-7, 0x1.5fd0be0e7dcc2p-8, 0x1.20faef7e56b6dp-6, -0x1.f28585239c182p-7,
    0x1.db20266e251afp-6,
};

inline double arcSineSeries(double z)
{
    double const *p = kArcSineSeries;
    double const z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
    double const q0 = (p[0] + p[1] * z) + z2 * (p[2] + p[3] * z), q1 = (p[4] + p[5] * z) + z2 * (p[6] + p[7] * z),
                 q2 = (p[8] + p[9] * z) + z2 * (p[10] + p[11] * z);
    return (q0 + z4 * q1) + z8 * (q2 + z4 * p[12]);
}

}  // namespace detail

inline double acos(double c)
{
    double const a = std::fabs(c);
    if (!(a <= 1))
        return std::acos(c);
    if (a <= 0.5) {
        double const z = c * c;
        // pi / 2 - c with what its rounding lost, then the rest of the series
        double const t = detail::kHalfPiHi - c, lost = (detail::kHalfPiHi - t) - c;
        return t + (lost + (detail::kHalfPiLo - c * z * detail::arcSineSeries(z)));
    }
    double const z = (1 - a) * 0.5, s = std::sqrt(z);
    double const arcSine = s + s * z * detail::arcSineSeries(z);
    return c > 0 ? 2 * arcSine : detail::kPiHi - (2 * arcSine - detail::kPiLo);
}

}  // namespace trig
}  // namespace local
