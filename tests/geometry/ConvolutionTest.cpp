/*
 * Checks convolving a grey raster with a small kernel and averaging a run of rasters over a fixed
 * depth. Constant rasters and the box kernel make expected pixels easy to work out by hand, and a
 * single bright pixel shows which neighbour a kernel element weighs. Refusals are checked by their
 * message text, taken from the first entry of the exception's stack trace.
 */
#include "geometry/Convolution.h"

#include <gtest/gtest.h>

#include <string>

using namespace local;

namespace {

template <class F>
std::string MessageOf(F f)
{
    // An exception that is not a SystemError passes through and fails the test. The fixed text
    // returned when nothing is thrown cannot equal an expected message, so a missing throw fails
    // too.
    try {
        f();
    } catch (SystemError const &e) {
        return e.getStackTrace().front().message;
    }
    return "<no exception>";
}

// Pixels are addressed in absolute coordinates, so the loops add the origin to each index.
GrayRaster Constant(int w, int h, unsigned value, RasterPoint at = RasterPoint(0, 0))
{
    GrayRaster g(at, RasterVector(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.setPixel(RasterPoint(at.x() + x, at.y() + y), value);
    return g;
}

ConvolutionKernel Box3()
{
    ConvolutionKernel k(RasterVector(3, 3));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            k.setKernelElement(RasterPoint(i, j), 1);
    // Nine ones become 1/9 each, so a uniform area keeps its value under the filter.
    k.normalize();
    return k;
}

}  // namespace

TEST(Convolution, KernelElementsAndBounds)
{
    ConvolutionKernel k = Box3();
    EXPECT_EQ(1.0f / 9.0f, k.getKernelElement(RasterPoint(2, 1)));
    EXPECT_EQ("ConvolutionKernel::getKernelElement: element location out of bounds",
              MessageOf([&] { k.getKernelElement(RasterPoint(3, 0)); }));
    EXPECT_EQ("ConvolutionKernel::setKernelElement: element location out of bounds",
              MessageOf([&] { k.setKernelElement(RasterPoint(0, -1), 1); }));
}

TEST(Convolution, BoxFilterInsideBesideEdgesAndInCorners)
{
    // Neighbours outside the raster add nothing and the weights are not rescaled: an edge pixel
    // has 6 of 9 neighbours, 90 * 6 / 9 = 60, and a corner has 4, giving 40.
    GrayRaster out = convolve(Constant(5, 4, 90), Box3());
    EXPECT_EQ(5, out.getLogicalExtent().x());
    EXPECT_EQ(4, out.getLogicalExtent().y());
    struct Case
    {
        int x, y;
        unsigned expected;
    } const cases[] = {{2, 2, 90}, {1, 1, 90}, {0, 2, 60}, {2, 0, 60}, {4, 1, 60}, {2, 3, 60},
                       {0, 0, 40}, {4, 3, 40}, {0, 3, 40}, {4, 0, 40}};
    for (Case const &c : cases)
        EXPECT_EQ(c.expected, out.getPixelGrayValue(RasterPoint(c.x, c.y))) << c.x << "," << c.y;
}

TEST(Convolution, CorrelationWithoutMirroringAndWrappingBytes)
{
    // One bright pixel at (2, 2); the kernel's (0, 0) weighs the pixel below and left of the centre.
    GrayRaster src(RasterPoint(0, 0), RasterVector(5, 5));
    src.setPixel(RasterPoint(2, 2), 10);
    ConvolutionKernel k(RasterVector(3, 3));
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            k.setKernelElement(RasterPoint(i, j), 0);
    k.setKernelElement(RasterPoint(0, 0), 2);
    GrayRaster out = convolve(src, k);
    EXPECT_EQ(20u, out.getPixelGrayValue(RasterPoint(3, 3)));
    // A mirrored kernel would put the 20 here instead of at (3, 3).
    EXPECT_EQ(0u, out.getPixelGrayValue(RasterPoint(1, 1)));

    k.setKernelElement(RasterPoint(0, 0), -0.1f);
    GrayRaster neg = convolve(src, k);
    EXPECT_EQ(255u, neg.getPixelGrayValue(RasterPoint(3, 3)));  // -1 keeps its low 8 bits
    k.setKernelElement(RasterPoint(0, 0), 30);
    // 30 * 10 = 300 is not clamped to 255 but wraps to 300 - 256 = 44.
    EXPECT_EQ(300u & 0xFF, convolve(src, k).getPixelGrayValue(RasterPoint(3, 3)));
}

TEST(Convolution, AveragingRasterOfDepthThree)
{
    ConvolutionRaster avg(RasterPoint(0, 0), RasterVector(4, 4), 3);
    // While the average fills up it is not sum / 3: the second value is 77, where 200 / 3 would
    // give 66. From the third raster on it is the plain mean of the last three.
    unsigned const expected[] = {33, 77, 100};
    for (unsigned e : expected) {
        avg.addRaster(Constant(4, 4, 100));
        EXPECT_EQ(e, avg.getPixelGrayValue(RasterPoint(1, 2)));
    }
    avg.addRaster(Constant(4, 4, 10));
    avg.addRaster(Constant(4, 4, 40));
    EXPECT_EQ(50u, avg.getPixelGrayValue(RasterPoint(3, 3)));  // (100 + 10 + 40) / 3
}

TEST(Convolution, AddRasterOfAnotherWindowIsRefused)
{
    ConvolutionRaster avg(RasterPoint(0, 0), RasterVector(4, 4), 2);
    // The extents agree, and the origin alone causes the refusal. The zero pixel read afterwards
    // shows that nothing was added before the throw.
    EXPECT_EQ("addRaster exception (0, 0) != (1, 0) or (4, 4) != (4, 4)",
              MessageOf([&] { avg.addRaster(Constant(4, 4, 9, RasterPoint(1, 0))); }));
    EXPECT_EQ(0u, avg.getPixelGrayValue(RasterPoint(0, 0)));
    ConvolutionRaster empty;
    EXPECT_THROW(empty.addRaster(Constant(2, 2, 1)), RasterGeometryException);
}
