#pragma once
// An 8-bit grey raster over a shared byte array, with statistics, bilinear sampling, resampling
// and normalised cross-correlation.
#include "geometry/AbstractRaster.h"
#include "geometry/FTransformation.h"

#include <boost/shared_array.hpp>

#include <iosfwd>
#include <vector>

namespace local {

class GrayRaster : public AbstractRaster
{
public:
    GrayRaster();
    GrayRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent);
    GrayRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent,
               boost::shared_array<unsigned char> const &pixels);
    // Shares the array; the statistics start afresh.
    GrayRaster(GrayRaster const &other);
    GrayRaster(GrayRaster const &parent, RasterPoint const &from, RasterPoint const &logicalLowerLeft,
               RasterVector const &extent);
    // Cell (c, r) samples source at t(L + (c, r)), L read in the source's logical frame.
    GrayRaster(GrayRaster const &source, RasterPoint const &logicalLowerLeft, RasterVector const &extent,
               FTransformation const &t);
    GrayRaster &operator=(GrayRaster const &other);
    ~GrayRaster() override;

    Pixel getPixel(RasterPoint const &p) override;
    unsigned getPixelGrayValue(RasterPoint const &p) const override;
    unsigned getAntialiasedPixelValue(FPoint const &q) const override;
    float getAntialiasedPixelGrayValue(FPoint const &q) const override;
    void setPixel(Pixel const &p) override;
    void printRaster(std::ostream &os, std::string const &title) const override;
    void printRasterLimits(std::ostream &os, std::string const &title) const override;
    virtual void setPixel(RasterPoint const &p, unsigned int value);

    boost::shared_array<unsigned char> getPixelArrayPointer() const { return m_pixels; }

    // The normalised cross-correlation of this raster with other seen through t (1 for equal content).
    float crossCorrelate(GrayRaster const &other, FTransformation const &t, std::ostream *log);

private:
    void initialize();
    // The array may come from a caller: reads and writes past its end are refused.
    std::size_t checkedIndex(RasterPoint const &location) const;

    boost::shared_array<unsigned char> m_pixels;
    std::size_t m_pixelsSize = 0;   // bytes known to be in m_pixels
    float m_count = 0;
    float m_variance = 0;
    float m_mean = 0;
    bool m_initialised = false;
    std::vector<float> m_values;
    std::vector<float> m_samples;
};

}  // namespace local
