#pragma once
// The image point of each distinct tile vertex, mapped once: neighbouring tiles share their
// vertices, and a lens mapping is a pure function of the direction. One open-addressing table
// (no allocation per vertex), keyed by the bits of latitude and longitude.
#include "geometry/SphericalVector.h"
#include "lens/ImagePoint.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace local {

class VertexImageCache
{
public:
    explicit VertexImageCache(std::size_t expected)
    {
        std::size_t size = 64;
        while (size < 2 * expected)
            size *= 2;
        slots.resize(size);
    }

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
        std::size_t const mask = slots.size() - 1;
        for (std::size_t i = slotOf(key);; i = (i + 1) & mask) {
            Slot &s = slots[i];
            if (!s.used) {
                ImagePoint const p = map(v);
                s = Slot{key, p, true};
                if (++count * 2 > slots.size())
                    grow();
                return p;
            }
            if (s.key == key)
                return s.point;
        }
    }

private:
    struct Slot
    {
        std::uint64_t key = 0;
        ImagePoint point;
        bool used = false;
    };

    std::size_t slotOf(std::uint64_t key) const
    {
        return std::size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots.size() - 1);
    }

    void grow()
    {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        std::size_t const mask = slots.size() - 1;
        for (Slot const &s : old)
            if (s.used) {
                std::size_t i = slotOf(s.key);
                while (slots[i].used)
                    i = (i + 1) & mask;
                slots[i] = s;
            }
    }

    std::vector<Slot> slots;
    std::size_t count = 0;
};

}  // namespace local
