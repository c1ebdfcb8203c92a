/*
 * Filters grey rasters in two ways: weighing each pixel's neighbourhood with a kernel, and
 * averaging the rasters most recently added. The kernel stores its weights row by row; the
 * correlation walks the source's pixel-array window and writes into a fresh byte array, leaving
 * the source alone. The averaging raster holds a fixed-length queue of shared arrays, newest in
 * front, with a parallel queue of their sizes that bounds its reads.
 */
#include "geometry/Convolution.h"

#include <algorithm>
#include <cstdio>
#include <new>

namespace local {

// Negative extents count as 0, giving a kernel without elements. Elements start at 0, and a failed
// allocation surfaces as the geometry exception.
ConvolutionKernel::ConvolutionKernel(RasterVector const &extent)
    : m_width(extent.x() > 0 ? extent.x() : 0), m_height(extent.y() > 0 ? extent.y() : 0)
{
    try {
        m_elements.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height));
    } catch (std::bad_alloc const &) {
        throw RasterGeometryException(__FILE__, __LINE__, "ConvolutionKernel: unable to allocate kernelElements");
    } catch (std::length_error const &) {
        throw RasterGeometryException(__FILE__, __LINE__, "ConvolutionKernel: unable to allocate kernelElements");
    }
}

void ConvolutionKernel::setKernelElement(RasterPoint const &p, float v)
{
    if (p.x() < 0 || p.x() >= m_width || p.y() < 0 || p.y() >= m_height)
        throw RasterGeometryException(__FILE__, __LINE__,
                                      "ConvolutionKernel::setKernelElement: element location out of bounds");
    // Row-major: in a kernel 3 wide, element (1, 2) is at 2 * 3 + 1 = 7.
    m_elements[static_cast<std::size_t>(p.y() * m_width + p.x())] = v;
}

float ConvolutionKernel::getKernelElement(RasterPoint const &p) const
{
    if (p.x() < 0 || p.x() >= m_width || p.y() < 0 || p.y() >= m_height)
        throw RasterGeometryException(__FILE__, __LINE__,
                                      "ConvolutionKernel::getKernelElement: element location out of bounds");
    return element(p.x(), p.y());
}

// The sum must be complete before the first division, since the elements are changed in place: 1,
// 2, 1 becomes 0.25, 0.5, 0.25.
void ConvolutionKernel::normalize()
{
    float sum = 0;
    for (float v : m_elements)
        sum += v;
    for (float &v : m_elements)
        v /= sum;
}

GrayRaster convolve(GrayRaster const &source, ConvolutionKernel const &kernel)
{
    RasterPoint const origin = source.getPixelArrayLowerLeftPoint();
    RasterVector const extent = source.getPixelArrayExtent();
    // Array positions are read through the source's logical frame: the same pixel, shifted.
    RasterVector const toLogical = source.getLogicalLowerLeftPoint().difference(origin);
    int const w = extent.x() > 0 ? extent.x() : 0, h = extent.y() > 0 ? extent.y() : 0;
    // An empty window still gets one byte, so the array pointer is never null.
    boost::shared_array<unsigned char> bytes(new unsigned char[w > 0 && h > 0 ? std::size_t(w) * std::size_t(h) : 1]());
    // Halves round down: a width of 3 covers x - 1 to x + 1, a width of 4 covers x - 2 to x + 1.
    int const kw = kernel.width(), kh = kernel.height(), hw = kw / 2, hh = kh / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int const sx = origin.x() + x, sy = origin.y() + y;
            float sum = 0;
            // Weights are added from last to first. Float addition depends on order, so reversing
            // the loops could alter a sum slightly and, after truncation, a byte.
            for (int j = kh - 1; j >= 0; --j) {
                for (int i = kw - 1; i >= 0; --i) {
                    RasterPoint const q(sx - hw + i, sy - hh + j);
                    // The window test takes the array position, while the pixel read takes the
                    // logical one, hence the shift on the read alone.
                    if (source.isContained(FPoint(float(q.x()), float(q.y()))))
                        sum += float(source.getPixelGrayValue(q.sum(toLogical))) * kernel.element(i, j);
                }
            }
            // Low 8 bits of the truncated sum: no clamping, so -1 becomes 255.
            bytes[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                static_cast<unsigned char>(static_cast<long long>(sum) & 0xFF);
        }
    }
    return GrayRaster(origin, extent, bytes);
}

namespace {
// The base class's arraySize is protected and out of reach here, so the size comes from the public
// extent. The sign is tested first because a negative int converted to size_t becomes huge.
std::size_t ArraySize(AbstractRaster const &r)
{
    RasterVector const e = r.getPixelArrayExtent();
    return e.x() > 0 && e.y() > 0 ? std::size_t(e.x()) * std::size_t(e.y()) : 0;
}
}  // namespace

ConvolutionRaster::ConvolutionRaster() : m_depth(0) {}

ConvolutionRaster::ConvolutionRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent, int depth)
    : GrayRaster(logicalLowerLeft, extent), m_depth(depth > 0 ? depth : 0)
{
    // Filling the history up front lets addRaster drop one entry and add one, so both queues keep
    // exactly m_depth entries.
    for (int i = 0; i < m_depth; ++i) {
        m_history.push_front(getPixelArrayPointer());
        m_historySizes.push_front(ArraySize(*this));
    }
}

ConvolutionRaster::~ConvolutionRaster()
{
    m_history.clear();
    m_historySizes.clear();
}

void ConvolutionRaster::addRaster(GrayRaster const &g)
{
    RasterPoint const a = getLogicalLowerLeftPoint(), b = g.getLogicalLowerLeftPoint();
    RasterVector const ea = getLogicalExtent(), eb = g.getLogicalExtent();
    // Checked before the history is touched, so a mismatched frame leaves this raster unchanged.
    if (!a.equals(b) || !ea.equals(eb)) {
        char text[200];
        std::snprintf(text, sizeof text, "addRaster exception (%d, %d) != (%d, %d) or (%d, %d) != (%d, %d)", a.x(),
                      a.y(), b.x(), b.y(), ea.x(), ea.y(), eb.x(), eb.y());
        throw RasterGeometryException(__FILE__, __LINE__, text);
    }
    if (m_depth == 0)
        return;  // a default raster keeps no history to average
    boost::shared_array<unsigned char> const oldest = m_history.back();
    m_history.pop_back();
    m_historySizes.pop_back();
    m_history.push_front(g.getPixelArrayPointer());
    // A null array is recorded as 0 bytes, so the index test below throws before it could be read.
    m_historySizes.push_front(g.getPixelArrayPointer() ? ArraySize(g) : 0);

    boost::shared_array<unsigned char> const mine = getPixelArrayPointer();
    std::size_t const width = std::size_t(getPixelArrayExtent().x());
    // Arrays of other rasters may be smaller than this one's: every read is checked against its own.
    std::size_t size = ArraySize(*this);
    // The smallest size bounds this array and the whole history with one test per pixel: for sizes
    // 100, 100 and 80, index 80 throws.
    for (std::size_t s : m_historySizes)
        size = std::min(size, s);
    for (int y = 0; y < eb.y(); ++y) {
        for (int x = 0; x < eb.x(); ++x) {
            RasterPoint const loc = g.getPixelArrayLocation(RasterPoint(b.x() + x, b.y() + y));
            std::size_t const index = std::size_t(loc.x()) + std::size_t(loc.y()) * width;
            if (index >= size)
                throw RasterGeometryException(__FILE__, __LINE__,
                                              "AbstractRaster::getPixelArrayLocation: raster point location out of "
                                              "bounds");
            // The sum is finished before the write below, which matters while the history still
            // holds this raster's own array. The mean is truncated: 10, 20 and 25 at depth 3 give
            // 55 / 3, stored as 18.
            float sum = 0;
            for (auto const &bytes : m_history)
                sum += bytes[index];
            mine[index] = static_cast<unsigned char>(static_cast<int>(sum / float(m_depth)));
        }
    }
}

}  // namespace local
