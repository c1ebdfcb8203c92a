#pragma once
// A colour raster of 32-bit pixels (0x00RRGGBB or a Pixel state), allocated on first use.
#include "geometry/AbstractRaster.h"

#include <boost/shared_array.hpp>

#include <cstdint>

namespace local {

class Raster : public AbstractRaster
{
public:
    Raster();
    Raster(RasterPoint const &logicalLowerLeft, RasterVector const &extent, bool initialise);
    // Copies share the pixel array; it goes with its last user.
    Raster(Raster const &) = default;
    Raster &operator=(Raster const &) = default;

    Pixel getPixel(RasterPoint const &p) override;
    unsigned getPixelGrayValue(RasterPoint const &p) const override;
    unsigned getAntialiasedPixelValue(FPoint const &q) const override;
    float getAntialiasedPixelGrayValue(FPoint const &q) const override;
    void setPixel(Pixel const &p) override;
    void printRaster(std::ostream &os, std::string const &title) const override;
    void printRasterLimits(std::ostream &os, std::string const &title) const override;
    ~Raster() override;

    std::uint32_t *getPixelsPointer() const;
    // A character picture of the pixel states on standard output, top row first.
    void printRaster() const;

protected:
    virtual void initializeRaster();

private:
    std::uint32_t valueAt(RasterPoint const &p) const;
    void allocate() const;

    mutable boost::shared_array<std::uint32_t> m_pixels;
};

}  // namespace local
