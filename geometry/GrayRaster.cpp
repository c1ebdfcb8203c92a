/*
 * Keeps 8-bit gray pixels in a shared byte array, samples them between cells, resamples them
 * through a transformation and correlates two rasters. Copies and sub-rasters point at the same
 * bytes, so a write through one shows in the others. Single-pixel access passes through
 * checkedIndex, while interpolation tests its four indices itself. The first crossCorrelate calls
 * initialize, which keeps the pixel values, mean and variance for later calls, so pixels must be
 * filled in before it.
 */
#include "geometry/GrayRaster.h"

#include "geometry/FloatToInt.h"
#include "geometry/RasterGeometryException.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace local {

GrayRaster::GrayRaster() {}

GrayRaster::GrayRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent)
    : AbstractRaster(logicalLowerLeft, extent)
{
    m_pixelArrayLowerLeft = RasterPoint(0, 0);
    m_pixelArrayExtent = extent;
    m_pixelsSize = arraySize();
    // At least one byte is allocated, so an empty raster still has a non-null array and differs
    // from one without pixels; the trailing parentheses set the bytes to 0.
    m_pixels.reset(new unsigned char[m_pixelsSize ? m_pixelsSize : 1]());
}

GrayRaster::GrayRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent,
                       boost::shared_array<unsigned char> const &pixels)
    : AbstractRaster(logicalLowerLeft, extent), m_pixels(pixels)
{
    m_pixelArrayLowerLeft = RasterPoint(0, 0);
    m_pixelArrayExtent = extent;
    // The array carries no length of its own, so the caller must supply at least arraySize()
    // bytes. A null array gets size 0, and pixel access then throws.
    m_pixelsSize = pixels ? arraySize() : 0;
}

GrayRaster::GrayRaster(GrayRaster const &other)
    : AbstractRaster(other), m_pixels(other.m_pixels), m_pixelsSize(other.m_pixelsSize)
{
}

// The limit stays the parent's byte count, not one worked out from extent, because the view
// indexes the parent's whole array.
GrayRaster::GrayRaster(GrayRaster const &parent, RasterPoint const &from, RasterPoint const &logicalLowerLeft,
                       RasterVector const &extent)
    : AbstractRaster(parent, from, logicalLowerLeft, extent), m_pixels(parent.m_pixels),
      m_pixelsSize(parent.m_pixelsSize)
{
}

GrayRaster::GrayRaster(GrayRaster const &source, RasterPoint const &logicalLowerLeft, RasterVector const &extent,
                       FTransformation const &t)
    : AbstractRaster(logicalLowerLeft, extent)
{
    m_pixelArrayLowerLeft = RasterPoint(0, 0);
    m_pixelArrayExtent = extent;
    m_pixelsSize = arraySize();
    m_pixels.reset(new unsigned char[m_pixelsSize ? m_pixelsSize : 1]());
    for (int32_t c = 0; c < extent.x(); ++c)
        for (int32_t r = 0; r < extent.y(); ++r) {
            FPoint const q = t.transform(FPoint(float(double(logicalLowerLeft.x()) + c),
                                                float(double(logicalLowerLeft.y()) + r)));
            float const g = source.getAntialiasedPixelGrayValue(q);
            // Cells are stored row by row: with a width of 4, cell (1, 2) goes to 1 + 2 * 4 = 9.
            m_pixels[std::size_t(c) + std::size_t(r) * std::size_t(extent.x())] =
                static_cast<unsigned char>(truncateToInt32(double(g) + 0.5));
        }
}

// Unlike the copy constructor this also takes over the statistics, so a target whose source was
// initialised does not compute them again. The pixels themselves stay shared.
GrayRaster &GrayRaster::operator=(GrayRaster const &other)
{
    AbstractRaster::operator=(other);
    m_pixels = other.m_pixels;
    m_pixelsSize = other.m_pixelsSize;
    m_count = other.m_count;
    m_variance = other.m_variance;
    m_mean = other.m_mean;
    m_initialised = other.m_initialised;
    m_values = other.m_values;
    m_samples = other.m_samples;
    return *this;
}

GrayRaster::~GrayRaster() {}

std::size_t GrayRaster::checkedIndex(RasterPoint const &location) const
{
    std::size_t const i = elementIndex(location);
    if (!m_pixels || i >= m_pixelsSize)
        throw RasterGeometryException(__FILE__, __LINE__,
                                      "AbstractRaster::getPixelArrayLocation: raster point location out of bounds");
    return i;
}

Pixel GrayRaster::getPixel(RasterPoint const &p) { return Pixel(p, Pixel::colourOf(getPixelGrayValue(p))); }

unsigned GrayRaster::getPixelGrayValue(RasterPoint const &p) const
{
    return m_pixels[checkedIndex(getPixelArrayLocation(p))];
}

void GrayRaster::setPixel(Pixel const &p)
{
    std::size_t const i = checkedIndex(getPixelArrayLocation(p.location()));
    m_pixels[i] = static_cast<unsigned char>(Pixel::grayOf(p.value()));
}

void GrayRaster::setPixel(RasterPoint const &p, unsigned int value)
{
    std::size_t const i = checkedIndex(getPixelArrayLocation(p));
    // Only the low byte is kept: 300 is stored as 44.
    m_pixels[i] = static_cast<unsigned char>(value & 0xFF);
}

float GrayRaster::getAntialiasedPixelGrayValue(FPoint const &q) const
{
    Bilinear const w = bilinearAt(q);
    std::size_t const top = std::max(std::max(w.a, w.b), std::max(w.c, w.d));
    if (!m_pixels || top >= m_pixelsSize)
        throw RasterGeometryException(__FILE__, __LINE__,
                                      "AbstractRaster::getPixelArrayLocation: raster point location out of bounds");
    auto v = [&](std::size_t i) { return float(m_pixels[i]); };
    // The weights sum to 1: b gains with dy, c with dx and d with both. With dx = 0.25 and dy =
    // 0.5 they are 0.375, 0.375, 0.125 and 0.125, so the values 100, 100, 200, 200 give 125.
    float const value = v(w.a) * (1 - w.dx) * (1 - w.dy) + v(w.b) * (1 - w.dx) * w.dy +
                        v(w.c) * w.dx * (1 - w.dy) + v(w.d) * w.dx * w.dy;
    return float(truncateToInt32(double(value) + 0.5));
}

unsigned GrayRaster::getAntialiasedPixelValue(FPoint const &q) const
{
    unsigned const g = unsigned(truncateToInt32(getAntialiasedPixelGrayValue(q))) & 0xFF;
    return Pixel::colourOf(g);
}

void GrayRaster::initialize()
{
    int32_t const w = m_logicalExtent.x(), h = m_logicalExtent.y();
    // A zero or negative extent gives n = 0; a negative one cast to size_t would ask for a huge
    // buffer.
    std::size_t const n = w > 0 && h > 0 ? std::size_t(w) * std::size_t(h) : 0;
    m_count = float(w) * float(h);
    m_values.assign(n, 0.f);
    m_samples.assign(n, 0.f);
    float sum = 0, squares = 0;
    int32_t const x0 = m_logicalLowerLeft.x(), y0 = m_logicalLowerLeft.y();
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            float const g = float(getPixelGrayValue(RasterPoint(x0 + x, y0 + y)));
            m_values[std::size_t(y) * std::size_t(w) + std::size_t(x)] = g;
            sum += g;
            squares += g * g;
        }
    m_mean = sum / m_count;
    // Mean of the squares minus square of the mean: pixels 10 and 20 give 250 - 225 = 25.
    m_variance = squares / m_count - m_mean * m_mean;
    m_initialised = true;
}

// A pixel that t maps outside other's array makes the sampling throw, so t must keep this whole
// raster inside other. log may be null.
float GrayRaster::crossCorrelate(GrayRaster const &other, FTransformation const &t, std::ostream *log)
{
    if (!m_initialised)
        initialize();
    if (log)
        *log << "initialize completed" << std::endl;
    int32_t const w = m_logicalExtent.x(), h = m_logicalExtent.y();
    int32_t const x0 = m_logicalLowerLeft.x(), y0 = m_logicalLowerLeft.y();
    float sum = 0, squares = 0;
    for (int32_t x = 0; x < w; ++x)
        for (int32_t y = 0; y < h; ++y) {
            float const s = other.getAntialiasedPixelGrayValue(t.transform(FPoint(float(x0 + x), float(y0 + y))));
            m_samples[std::size_t(y) * std::size_t(w) + std::size_t(x)] = s;
            sum += s;
            squares += s * s;
        }
    float const mean2 = sum / m_count;
    float const variance2 = squares / m_count - mean2 * mean2;
    if (log)
        *log << "mean and variance  completed" << std::endl;
    float covariance = 0;
    for (std::size_t i = 0; i < m_values.size(); ++i)
        covariance += (m_values[i] - m_mean) * (m_samples[i] - mean2);
    // Dividing by both standard deviations removes differences of brightness and contrast: values
    // 10, 20 against samples 30, 50 give 100 / (sqrt(25 * 100) * 2) = 1. Both rasters need some
    // contrast, since a variance of 0 makes the divisor 0.
    return float(covariance / (std::sqrt(double(m_variance) * variance2) * m_count));
}

void GrayRaster::printRasterLimits(std::ostream &os, std::string const &title) const
{
    if (!m_pixels) {
        os << "gray values array is stale" << std::endl;
        return;
    }
    os << std::endl << "GrayRaster contents, " << title << std::endl;
    os << "PixelArrayLowerLeftPoint, " << m_pixelArrayLowerLeft.x() << ", " << m_pixelArrayLowerLeft.y() << std::endl;
    os << "PixelArrayExtent, " << m_pixelArrayExtent.x() << ", " << m_pixelArrayExtent.y() << std::endl;
    os << "LogicalLowerLeftPoint, " << m_logicalLowerLeft.x() << ", " << m_logicalLowerLeft.y() << std::endl;
    os << "LogicalExtent, " << m_logicalExtent.x() << ", " << m_logicalExtent.y() << std::endl;
}

void GrayRaster::printRaster(std::ostream &os, std::string const &title) const
{
    printRasterLimits(os, title);
    // printRasterLimits returns only from itself after its message, so the null array is tested
    // again before pixels are read.
    if (!m_pixels)
        return;
    for (int32_t y = 0; y < m_logicalExtent.y(); ++y) {
        for (int32_t x = 0; x < m_logicalExtent.x(); ++x)
            os << getPixelGrayValue(RasterPoint(m_logicalLowerLeft.x() + x, m_logicalLowerLeft.y() + y)) << ", ";
        os << std::endl;
    }
    os << std::endl;
}

}  // namespace local
