#pragma once
// The perspective projection's sphere-to-plane step inline, for the mappings that run for every
// pixel (the virtual operation gives the same).
#include "geometry/PointSteps.h"
#include "geometry/Projection.h"

#include <cstdint>
#include <cstring>

namespace local {

// Always inline: with the sine and cosine inline in it, GCC would call it out of the mapping.
__attribute__((always_inline)) inline FPoint PerspectiveProjection::toPlane(SphericalVector const &v,
                                                                          bool &valid) const
{
    using namespace steps;
    Triple const u = unitVectorOf(v);
    float const side = static_cast<float>(double(u.x) * centreVector.xComponent() +
                                          double(u.y) * centreVector.yComponent() +
                                          double(u.z) * centreVector.zComponent());
    if (side < 0) {
        valid = false;
        std::uint32_t const bits = 0xFFFFFFFFu;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return FPoint(f, f);
    }
    valid = true;
    Triple const w = forwardTurns ? product(forwardElements, u) : u;
    FPoint const p = similarity(roll, w.x / w.z, w.y / w.z);
    return scale == 1.0f ? p : p.scale(scale);
}

}  // namespace local
