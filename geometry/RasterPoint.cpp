/*
 * Does the integer arithmetic of raster points and displacements. Sums and differences go through
 * two helpers that work in unsigned, while scaling goes through double and a truncating
 * conversion; each result is a new value.
 */
#include "geometry/RasterPoint.h"

#include "geometry/FloatToInt.h"

namespace local {

// Wrapping sums: coordinates from outside must not make the arithmetic undefined.
static std::int32_t add(std::int32_t a, std::int32_t b)
{
    // 2147483647 plus 1 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
static std::int32_t sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

RasterVector RasterVector::sum(RasterVector const &o) const { return RasterVector(add(m_x, o.m_x), add(m_y, o.m_y)); }
RasterVector RasterVector::difference(RasterVector const &o) const
{
    return RasterVector(sub(m_x, o.m_x), sub(m_y, o.m_y));
}
RasterVector RasterVector::scalarProduct(float f) const
{
    // A double holds every 32-bit coordinate exactly, which a float does not. For example, -3
    // scaled by 0.5 gives -1.5 and then -1.
    return RasterVector(truncateToInt32(double(m_x) * f), truncateToInt32(double(m_y) * f));
}

RasterPoint RasterPoint::sum(RasterVector const &v) const { return RasterPoint(add(m_x, v.x()), add(m_y, v.y())); }
RasterPoint RasterPoint::difference(RasterVector const &v) const
{
    return RasterPoint(sub(m_x, v.x()), sub(m_y, v.y()));
}
RasterVector RasterPoint::difference(RasterPoint const &o) const
{
    return RasterVector(sub(m_x, o.m_x), sub(m_y, o.m_y));
}

}  // namespace local
