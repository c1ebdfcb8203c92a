#pragma once
// Integer positions, displacements and pixels of the raster grids.
#include <cstdint>

namespace local {

class RasterVector
{
public:
    RasterVector() : m_x(0), m_y(0) {}
    RasterVector(std::int32_t x, std::int32_t y) : m_x(x), m_y(y) {}

    std::int32_t x() const { return m_x; }
    std::int32_t y() const { return m_y; }
    bool equals(RasterVector const &o) const { return m_x == o.m_x && m_y == o.m_y; }
    RasterVector sum(RasterVector const &o) const;
    RasterVector difference(RasterVector const &o) const;
    // Each product formed in double and truncated toward zero.
    RasterVector scalarProduct(float f) const;

private:
    std::int32_t m_x;
    std::int32_t m_y;
};

class RasterPoint
{
public:
    // Zero rather than unset: callers assign before use, and a stray read stays defined.
    RasterPoint() : m_x(0), m_y(0) {}
    RasterPoint(std::int32_t x, std::int32_t y) : m_x(x), m_y(y) {}

    std::int32_t x() const { return m_x; }
    std::int32_t y() const { return m_y; }
    bool equals(RasterPoint const &o) const { return m_x == o.m_x && m_y == o.m_y; }
    RasterPoint sum(RasterVector const &v) const;
    RasterPoint difference(RasterVector const &v) const;
    RasterVector difference(RasterPoint const &o) const;

private:
    std::int32_t m_x;
    std::int32_t m_y;
};

class Pixel
{
public:
    // Pixel states of colour rasters (the top byte is never a colour).
    static constexpr std::uint32_t empty = 0xFF000000u;
    static constexpr std::uint32_t edge = 0xFE000000u;
    static constexpr std::uint32_t interior = 0xFD000000u;
    static constexpr std::uint32_t illegal = 0xFC000000u;

    Pixel(RasterPoint const &location, std::uint32_t value) : m_location(location), m_value(value) {}
    RasterPoint location() const { return m_location; }
    std::uint32_t value() const { return m_value; }

    // (R*11 + G*16 + B*5) >> 5 of a 0x00RRGGBB value.
    static std::uint32_t grayOf(std::uint32_t colour)
    {
        return (((colour >> 16) & 0xFF) * 11 + ((colour >> 8) & 0xFF) * 16 + (colour & 0xFF) * 5) >> 5;
    }
    // The same byte in all three channels.
    static std::uint32_t colourOf(std::uint32_t gray) { return gray * 65793u; }

private:
    RasterPoint m_location;
    std::uint32_t m_value;
};

}  // namespace local
