#pragma once
// Comparison of floats in units in the last place.

namespace local {

// The two floats' patterns, ordered like the floats (both zeros 0), differ by at most maxUlps.
bool almostEqual(float a, float b, int maxUlps);

}  // namespace local
