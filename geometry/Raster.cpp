/*
 * Stores and reads 32-bit pixels through an array that comes into being on first use. Logical
 * positions pass through getPixelArrayLocation and then elementIndex to reach an element, while
 * the antialiased getters take four elements and their offsets from bilinearAt. Each access to
 * m_pixels calls allocate() first, even from const methods, so no caller has to initialise the
 * raster.
 */
#include "geometry/Raster.h"

#include "geometry/FloatToInt.h"

#include <algorithm>
#include <cstdio>

namespace local {

Raster::Raster() {}

Raster::Raster(RasterPoint const &logicalLowerLeft, RasterVector const &extent, bool initialise)
    : AbstractRaster(logicalLowerLeft, extent)
{
    // The array holds exactly this raster, so its own corner is the origin whatever the logical
    // corner is.
    m_pixelArrayLowerLeft = RasterPoint(0, 0);
    m_pixelArrayExtent = extent;
    if (initialise)
        allocate();
}

Raster::~Raster() {}

// Does nothing once an array exists, so pixels already set survive later calls. A copy taken
// before the first allocation shares nothing, since each object then allocates its own array.
void Raster::allocate() const
{
    if (m_pixels)
        return;
    std::size_t const n = arraySize();
    // A raster without pixels still gets one element, set to empty like the rest.
    m_pixels.reset(new std::uint32_t[n ? n : 1]);
    std::fill(m_pixels.get(), m_pixels.get() + (n ? n : 1), Pixel::empty);
}

void Raster::initializeRaster() { allocate(); }

std::uint32_t *Raster::getPixelsPointer() const
{
    allocate();
    return m_pixels.get();
}

std::uint32_t Raster::valueAt(RasterPoint const &p) const
{
    RasterPoint const loc = getPixelArrayLocation(p);
    allocate();
    return m_pixels[elementIndex(loc)];
}

Pixel Raster::getPixel(RasterPoint const &p) { return Pixel(p, valueAt(p)); }

unsigned Raster::getPixelGrayValue(RasterPoint const &p) const { return Pixel::grayOf(valueAt(p)); }

void Raster::setPixel(Pixel const &p)
{
    RasterPoint const loc = getPixelArrayLocation(p.location());
    allocate();
    m_pixels[elementIndex(loc)] = p.value();
}

namespace {
struct Channels
{
    float r, g, b;
};
}  // namespace

static Channels interpolateChannels(std::uint32_t const *px, std::size_t a, std::size_t b, std::size_t c,
                                    std::size_t d, float dx, float dy)
{
    // The weights add up to 1: dx 0.25 and dy 0.5 give a and b 0.375 each, c and d 0.125 each.
    // Pixel states have zero colour bytes and so blend as black.
    float const wa = (1 - dx) * (1 - dy), wb = (1 - dx) * dy, wc = dx * (1 - dy), wd = dx * dy;
    auto channel = [&](int shift) {
        auto v = [&](std::size_t i) { return float((px[i] >> shift) & 0xFF); };
        return v(a) * wa + v(b) * wb + v(c) * wc + v(d) * wd;
    };
    return Channels{channel(16), channel(8), channel(0)};
}

unsigned Raster::getAntialiasedPixelValue(FPoint const &q) const
{
    Bilinear const w = bilinearAt(q);
    allocate();
    Channels const ch = interpolateChannels(m_pixels.get(), w.a, w.b, w.c, w.d, w.dx, w.dy);
    // Fractions are dropped, not rounded: 127.9 becomes 127.
    auto byte = [](float v) { return std::uint32_t(truncateToInt32(v)) & 0xFF; };
    return (byte(ch.r) << 16) | (byte(ch.g) << 8) | byte(ch.b);
}

float Raster::getAntialiasedPixelGrayValue(FPoint const &q) const
{
    Bilinear const w = bilinearAt(q);
    allocate();
    Channels const ch = interpolateChannels(m_pixels.get(), w.a, w.b, w.c, w.d, w.dx, w.dy);
    // The weights of Pixel::grayOf, with 0.03125 as 1/32, but the fraction is kept.
    return (ch.r * 11 + ch.g * 16 + ch.b * 5) * 0.03125f;
}

void Raster::printRaster(std::ostream &, std::string const &) const {}
void Raster::printRasterLimits(std::ostream &, std::string const &) const {}

void Raster::printRaster() const
{
    allocate();
    int32_t const w = m_pixelArrayExtent.x(), h = m_pixelArrayExtent.y();
    for (int32_t row = h - 1; row >= 0; --row) {
        for (int32_t col = 0; col < w; ++col) {
            char ch;
            // Only exact values match, so any other colour prints as '?'.
            switch (m_pixels[elementIndex(RasterPoint(col, row))]) {
            case Pixel::empty: ch = '.'; break;
            case Pixel::edge: ch = 'x'; break;
            case Pixel::interior: ch = 'o'; break;
            case Pixel::illegal: ch = '*'; break;
            case 0: ch = '0'; break;
            case 0x80: ch = '+'; break;
            default: ch = '?'; break;
            }
            std::printf("%c", ch);
        }
        std::printf("\n");
    }
    std::printf("\n\n\n");
}

}  // namespace local
