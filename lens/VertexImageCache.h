#pragma once
// The image point of each distinct tile vertex, mapped once: neighbouring tiles share their
// vertices, and a lens mapping is a pure function of the direction.
#include "geometry/SphericalVector.h"
#include "lens/ImagePoint.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

namespace local {

class VertexImageCache
{
public:
    explicit VertexImageCache(std::size_t expected) { points.reserve(expected); }

    template <class Map>
    ImagePoint get(SphericalVector const &v, Map const &map)
    {
        if (v.isNull())
            return map(v);
        float const phi = v.latitude().radians(), lambda = v.longitude().radians();
        std::uint32_t a, b;
        std::memcpy(&a, &phi, 4);
        std::memcpy(&b, &lambda, 4);
        std::uint64_t const key = (std::uint64_t(a) << 32) | b;
        auto const found = points.find(key);
        if (found != points.end())
            return found->second;
        ImagePoint const p = map(v);
        points.emplace(key, p);
        return p;
    }

private:
    std::unordered_map<std::uint64_t, ImagePoint> points;
};

}  // namespace local
