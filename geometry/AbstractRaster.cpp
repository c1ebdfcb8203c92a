/*
 * Translates logical raster points into positions in a pixel array. A raster is a logical window,
 * given by a lower left corner and an extent, laid over the array at m_pixelArrayLowerLeft; both
 * lookups subtract the first corner, add the second, and throw unless the result lies in window
 * and array alike. A sub-raster finds its place through its parent's lookup, and bilinearAt builds
 * on the float lookup to pick four neighbouring elements.
 */
#include "geometry/AbstractRaster.h"

#include "geometry/FloatToInt.h"
#include "geometry/RasterGeometryException.h"

namespace local {

namespace {
char const kOutOfBounds[] = "AbstractRaster::getPixelArrayLocation: raster point location out of bounds";
char const kBadSubraster[] = "AbstractRaster::AbstractRaster: subraster size not compatible with primary raster";
}  // namespace

AbstractRaster::AbstractRaster() {}

AbstractRaster::AbstractRaster(RasterPoint const &logicalLowerLeft, RasterVector const &logicalExtent)
    : m_logicalLowerLeft(logicalLowerLeft), m_logicalExtent(logicalExtent)
{
}

// The corner `from` is in the parent's logical coordinates, while the new window gets its own
// numbering. If `from` maps to array (15, 15) and logicalLowerLeft is (100, 100), point (101, 102)
// of the sub-raster is array (16, 17).
AbstractRaster::AbstractRaster(AbstractRaster const &parent, RasterPoint const &from,
                               RasterPoint const &logicalLowerLeft, RasterVector const &extent)
    : m_pixelArrayExtent(parent.m_pixelArrayExtent), m_logicalLowerLeft(logicalLowerLeft), m_logicalExtent(extent)
{
    // Both corners must be pixels of the parent: its window and its array.
    if (extent.x() < 1 || extent.y() < 1)
        throw RasterGeometryException(__FILE__, __LINE__, kBadSubraster);
    // The last pixel is inclusive, hence the -1. The sum is made in 64 bits because `from` plus
    // extent can pass INT32_MAX, and it must be tested before the narrowing below.
    int64_t const lastX = int64_t(from.x()) + extent.x() - 1, lastY = int64_t(from.y()) + extent.y() - 1;
    if (lastX > INT32_MAX || lastY > INT32_MAX)
        throw RasterGeometryException(__FILE__, __LINE__, kBadSubraster);
    RasterPoint const last{int32_t(lastX), int32_t(lastY)};
    try {
        m_pixelArrayLowerLeft = parent.getPixelArrayLocation(from);
        // Called only for its throw; window and array are upright rectangles, so two opposite
        // corners inside mean that all of the sub-raster is.
        parent.getPixelArrayLocation(last);
    } catch (RasterGeometryException const &) {
        throw RasterGeometryException(__FILE__, __LINE__, kBadSubraster);
    }
}

AbstractRaster::~AbstractRaster() {}

// Takes array coordinates, not logical ones. The upper bounds are exclusive, and NaN gives false.
bool AbstractRaster::isContained(FPoint const &q) const
{
    double const x = q.x(), y = q.y();
    return double(m_pixelArrayLowerLeft.x()) <= x &&
           x < double(m_pixelArrayLowerLeft.x()) + double(m_pixelArrayExtent.x()) &&
           double(m_pixelArrayLowerLeft.y()) <= y &&
           y < double(m_pixelArrayLowerLeft.y()) + double(m_pixelArrayExtent.y());
}

RasterPoint AbstractRaster::getPixelArrayLocation(RasterPoint const &p) const
{
    // In 64 bits, so that no coordinate can overflow on the way.
    int64_t const rx = int64_t(p.x()) - m_logicalLowerLeft.x(), ry = int64_t(p.y()) - m_logicalLowerLeft.y();
    int64_t const ax = rx + m_pixelArrayLowerLeft.x(), ay = ry + m_pixelArrayLowerLeft.y();
    if (rx < 0 || ry < 0 || rx >= m_logicalExtent.x() || ry >= m_logicalExtent.y() || ax < 0 || ay < 0 ||
        ax >= m_pixelArrayExtent.x() || ay >= m_pixelArrayExtent.y())
        throw RasterGeometryException(__FILE__, __LINE__, kOutOfBounds);
    return RasterPoint(int32_t(ax), int32_t(ay));
}

FPoint AbstractRaster::getPixelArrayLocation(FPoint const &p) const
{
    double const rx = double(p.x()) - m_logicalLowerLeft.x(), ry = double(p.y()) - m_logicalLowerLeft.y();
    // The bounds are tested on the rounded floats that are returned: 0.99999994 + 99 rounds to 100
    // and is refused when the array is 100 wide.
    float const ax = float(rx + m_pixelArrayLowerLeft.x()), ay = float(ry + m_pixelArrayLowerLeft.y());
    // The window and the array; NaN fails every comparison and is refused.
    if (!(rx >= 0 && ry >= 0 && rx < m_logicalExtent.x() && ry < m_logicalExtent.y() && ax >= 0 && ay >= 0 &&
          ax < m_pixelArrayExtent.x() && ay < m_pixelArrayExtent.y()))
        throw RasterGeometryException(__FILE__, __LINE__, kOutOfBounds);
    return FPoint(ax, ay);
}

AbstractRaster::Bilinear AbstractRaster::bilinearAt(FPoint const &q) const
{
    FPoint const loc = getPixelArrayLocation(q);
    // The lookup has refused negatives, so truncation rounds down: (2.25, 3.5) gives pixel (2, 3)
    // with dx 0.25 and dy 0.5.
    int32_t ix = truncateToInt32(loc.x()), iy = truncateToInt32(loc.y());
    Bilinear r;
    r.dx = loc.x() - float(ix);
    r.dy = loc.y() - float(iy);
    if (ix < 0)
        ix = 0;
    if (iy < 0)
        iy = 0;
    // Neighbours stop at the array's edge, not the window's. In an array 10 wide, x = 9.6 gives ix
    // 9 and ix1 9, so c repeats a and d repeats b.
    int32_t ix1 = ix + 1, iy1 = iy + 1;
    if (ix1 >= m_pixelArrayExtent.x())
        ix1 = m_pixelArrayExtent.x() - 1;
    if (iy1 >= m_pixelArrayExtent.y())
        iy1 = m_pixelArrayExtent.y() - 1;
    r.a = elementIndex(RasterPoint(ix, iy));
    r.b = elementIndex(RasterPoint(ix, iy1));
    r.c = elementIndex(RasterPoint(ix1, iy));
    r.d = elementIndex(RasterPoint(ix1, iy1));
    return r;
}

}  // namespace local
