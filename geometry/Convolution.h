#pragma once
// Filtering of grey rasters: kernels of float weights, their correlation with a raster, and a
// raster that averages the last few rasters added to it.
#include "geometry/GrayRaster.h"
#include "geometry/RasterGeometryException.h"

#include <boost/shared_array.hpp>

#include <deque>
#include <vector>

namespace local {

// Reserved for edge detection; nothing raises it yet.
class EdgeDetectionException : public RasterGeometryException
{
public:
    EdgeDetectionException(char const *file, int line, char const *text) : RasterGeometryException(file, line, text)
    {
    }
};

class ConvolutionKernel
{
public:
    explicit ConvolutionKernel(RasterVector const &extent);

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setKernelElement(RasterPoint const &p, float v);
    float getKernelElement(RasterPoint const &p) const;
    // Divides by the sum of the elements (a zero sum leaves elements that are not numbers).
    void normalize();

private:
    float element(int i, int j) const { return m_elements[static_cast<std::size_t>(j * m_width + i)]; }

    int m_width;
    int m_height;
    std::vector<float> m_elements;

    friend GrayRaster convolve(GrayRaster const &source, ConvolutionKernel const &kernel);
};

// The source correlated with the kernel (element (0, 0) weighs the pixel at (x - w/2, y - h/2));
// positions outside the source add nothing and each byte keeps the low 8 bits of its sum.
// The result covers the source's pixel-array window, its logical lower-left at that window's corner.
GrayRaster convolve(GrayRaster const &source, ConvolutionKernel const &kernel);

class ConvolutionRaster : public GrayRaster
{
public:
    ConvolutionRaster();
    // A zero raster whose history starts as depth shares of its own array.
    ConvolutionRaster(RasterPoint const &logicalLowerLeft, RasterVector const &extent, int depth);
    ConvolutionRaster(ConvolutionRaster const &) = default;
    ConvolutionRaster &operator=(ConvolutionRaster const &) = default;
    ~ConvolutionRaster() override;

    // Keeps g's array (not a copy) and sets every pixel to the mean of the last depth arrays.
    void addRaster(GrayRaster const &g);
    int depth() const { return m_depth; }

private:
    int m_depth;
    std::deque<boost::shared_array<unsigned char>> m_history;
    // The bytes each history array is known to hold, front to back with m_history.
    std::deque<std::size_t> m_historySizes;
};

}  // namespace local
