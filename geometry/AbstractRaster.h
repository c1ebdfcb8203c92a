#pragma once
// The geometry of a raster: a window on a pixel array (rows bottom up) and a logical frame.
#include "geometry/FPoint.h"
#include "geometry/RasterPoint.h"

#include <cstddef>
#include <iosfwd>
#include <string>

namespace local {

class AbstractRaster
{
public:
    AbstractRaster();
    AbstractRaster(RasterPoint const &logicalLowerLeft, RasterVector const &logicalExtent);
    // A window on the parent's array; both corners must be pixels of the parent.
    AbstractRaster(AbstractRaster const &parent, RasterPoint const &from, RasterPoint const &logicalLowerLeft,
                   RasterVector const &extent);
    AbstractRaster(AbstractRaster const &) = default;
    AbstractRaster &operator=(AbstractRaster const &) = default;

    virtual Pixel getPixel(RasterPoint const &p) = 0;
    virtual unsigned getPixelGrayValue(RasterPoint const &p) const = 0;
    virtual unsigned getAntialiasedPixelValue(FPoint const &q) const = 0;
    virtual float getAntialiasedPixelGrayValue(FPoint const &q) const = 0;
    virtual void setPixel(Pixel const &p) = 0;
    virtual void printRaster(std::ostream &os, std::string const &title) const = 0;
    virtual void printRasterLimits(std::ostream &os, std::string const &title) const = 0;
    virtual ~AbstractRaster();

    RasterPoint getPixelArrayLowerLeftPoint() const { return m_pixelArrayLowerLeft; }
    RasterVector getPixelArrayExtent() const { return m_pixelArrayExtent; }
    RasterPoint getLogicalLowerLeftPoint() const { return m_logicalLowerLeft; }
    RasterVector getLogicalExtent() const { return m_logicalExtent; }

    // pixel-array lower-left <= q < pixel-array lower-left + pixel-array extent, in double.
    bool isContained(FPoint const &q) const;

    // The array location of a logical point; throws RasterGeometryException when the point is
    // outside this raster's window or the location outside the array.
    RasterPoint getPixelArrayLocation(RasterPoint const &p) const;

protected:
    FPoint getPixelArrayLocation(FPoint const &p) const;
    // Element number of a checked array location.
    std::size_t elementIndex(RasterPoint const &location) const
    {
        return std::size_t(location.x()) + std::size_t(location.y()) * std::size_t(m_pixelArrayExtent.x());
    }
    std::size_t arraySize() const
    {
        return m_pixelArrayExtent.x() > 0 && m_pixelArrayExtent.y() > 0
                   ? std::size_t(m_pixelArrayExtent.x()) * std::size_t(m_pixelArrayExtent.y())
                   : 0;
    }
    // Integer cell and weights of a bilinear read at a checked float array location.
    struct Bilinear
    {
        std::size_t a, b, c, d;   // (ix, iy), (ix, iy1), (ix1, iy), (ix1, iy1)
        float dx, dy;
    };
    Bilinear bilinearAt(FPoint const &q) const;

    RasterPoint m_pixelArrayLowerLeft;
    RasterVector m_pixelArrayExtent;
    RasterPoint m_logicalLowerLeft;
    RasterVector m_logicalExtent;
};

}  // namespace local
