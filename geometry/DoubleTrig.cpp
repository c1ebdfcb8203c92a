#include "geometry/DoubleTrig.h"

namespace local {
namespace trig {
namespace detail {

#if defined(__GNUC__) && defined(__SSE2__)
namespace {

constexpr SinCosTerms<Double2> pairsOf(SinCosTerms<double> const &t)
{
    SinCosTerms<Double2> p{};
    p.twoOverPi = Double2{t.twoOverPi, t.twoOverPi};
    p.shifter = Double2{t.shifter, t.shifter};
    p.halfPiHi = Double2{t.halfPiHi, t.halfPiHi};
    p.halfPiLo = Double2{t.halfPiLo, t.halfPiLo};
    for (int i = 0; i < 7; ++i) {
        p.sine[i] = Double2{t.sine[i], t.sine[i]};
        p.cosine[i] = Double2{t.cosine[i], t.cosine[i]};
    }
    p.half = Double2{t.half, t.half};
    p.minusSixth = Double2{t.minusSixth, t.minusSixth};
    p.one = Double2{t.one, t.one};
    return p;
}

}  // namespace

// constexpr: set before any code runs, also for mappings made while other statics are.
constexpr SinCosTerms<Double2> kSinCosTermPairs = pairsOf(kSinCosTerms);
#endif

}  // namespace detail
}  // namespace trig
}  // namespace local
