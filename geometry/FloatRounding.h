#pragma once
// A double rounded to float that stays rounded. GCC 12 (-O2 and above) pairs x and y steps into
// one vector operation and there drops a float rounding that is followed by a widening back to
// double, so that the vector code differs from the scalar code in the last bits; the empty asm
// keeps the float as computed. Use it where a rounded coordinate is widened again.
namespace local {

inline float roundToFloat(double v)
{
    float f = static_cast<float>(v);
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm("" : "+x"(f));
#endif
    return f;
}

}  // namespace local
