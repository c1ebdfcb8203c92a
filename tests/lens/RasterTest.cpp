/*
 * Checks the pixel storage and the gray and colour operations built on it. Coordinates are
 * logical: the origin is subtracted to find the place in a row-by-row array, which copies and
 * sub-rasters share, so a write through one is seen through the other. A point outside a raster's
 * own window throws RasterGeometryException, and correlation lets that error through. Further
 * tests cover bilinear reads, resampling through a transformation and the exact text of the dumps.
 */
#include "geometry/FTransformation.h"
#include "geometry/GrayRaster.h"
#include "geometry/Raster.h"
#include "geometry/RasterGeometryException.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

using namespace local;

TEST(Raster, AllocatesOnFirstUseAndStartsEmpty)
{
    Raster r(RasterPoint(0, 0), RasterVector(3, 2), false);
    EXPECT_EQ(r.getPixel(RasterPoint(2, 1)).value(), Pixel::empty);
    Raster viaSet(RasterPoint(0, 0), RasterVector(3, 2), false);
    viaSet.setPixel(Pixel(RasterPoint(1, 1), 7));
    EXPECT_EQ(viaSet.getPixel(RasterPoint(0, 0)).value(), Pixel::empty);
    // The index is x + y * width, here 1 + 1 * 3.
    EXPECT_EQ(viaSet.getPixelsPointer()[1 + 3], 7u);
}

TEST(Raster, LogicalOriginAddressesElementZeroAndRefusesOutside)
{
    Raster r(RasterPoint(10, 20), RasterVector(4, 3), true);
    r.setPixel(Pixel(RasterPoint(10, 20), 0x123456));
    EXPECT_EQ(r.getPixelsPointer()[0], 0x123456u);
    EXPECT_EQ(r.getPixel(RasterPoint(10, 20)).value(), 0x123456u);
    // One point just past each edge: valid x runs from 10 to 13 and valid y from 20 to 22.
    for (RasterPoint p : {RasterPoint(9, 20), RasterPoint(10, 19), RasterPoint(14, 20), RasterPoint(10, 23)}) {
        EXPECT_THROW(r.getPixel(p), RasterGeometryException) << p.x() << "," << p.y();
        EXPECT_THROW(r.setPixel(Pixel(p, 1)), RasterGeometryException);
    }
    // Only the message is checked here; the loop above already requires the throw for this same
    // point.
    try {
        r.getPixel(RasterPoint(9, 20));
    } catch (RasterGeometryException const &e) {
        EXPECT_EQ(e.getStackTrace().back().message,
                  "AbstractRaster::getPixelArrayLocation: raster point location out of bounds");
    }
}

TEST(Raster, CopiesShareOneArray)
{
    Raster a(RasterPoint(0, 0), RasterVector(2, 2), true);
    Raster b(a);
    b.setPixel(Pixel(RasterPoint(1, 1), 5));
    EXPECT_EQ(a.getPixel(RasterPoint(1, 1)).value(), 5u);
    Raster c;
    c = a;
    EXPECT_EQ(c.getPixelsPointer(), a.getPixelsPointer());
}

TEST(Raster, GrayConversionsAndBilinearReads)
{
    GrayRaster g(RasterPoint(0, 0), RasterVector(2, 1));
    g.setPixel(Pixel(RasterPoint(0, 0), 0xFF0000));
    EXPECT_EQ(g.getPixelGrayValue(RasterPoint(0, 0)), 87u);
    g.setPixel(Pixel(RasterPoint(0, 0), 0xFFFFFF));
    EXPECT_EQ(g.getPixelGrayValue(RasterPoint(0, 0)), 255u);
    EXPECT_EQ(g.getPixel(RasterPoint(0, 0)).value(), 0xFFFFFFu);

    g.setPixel(RasterPoint(0, 0), 10);
    g.setPixel(RasterPoint(1, 0), 0x10B);   // low 8 bits: 11
    // The mean of 10 and 11 is 10.5, which the gray raster returns as the whole number 11. The
    // colour raster further down cuts each channel to 0x0A instead, and keeps 10.5 for its gray
    // read.
    EXPECT_FLOAT_EQ(g.getAntialiasedPixelGrayValue(FPoint(0.5f, 0)), 11.0f);
    // 65793 is 0x010101, so the product repeats the gray value in all three channels: 0x0B0B0B.
    EXPECT_EQ(g.getAntialiasedPixelValue(FPoint(0.5f, 0)), 11u * 65793u);
    // The last column clamps its right neighbour to itself.
    EXPECT_FLOAT_EQ(g.getAntialiasedPixelGrayValue(FPoint(1, 0)), 11.0f);

    Raster c(RasterPoint(0, 0), RasterVector(2, 1), true);
    c.setPixel(Pixel(RasterPoint(0, 0), 0x0A0A0A));
    c.setPixel(Pixel(RasterPoint(1, 0), 0x0B0B0B));
    EXPECT_EQ(c.getAntialiasedPixelValue(FPoint(0.5f, 0)), 0x0A0A0Au);
    EXPECT_FLOAT_EQ(c.getAntialiasedPixelGrayValue(FPoint(0.5f, 0)), 10.5f);
    EXPECT_THROW(c.getAntialiasedPixelValue(FPoint(2, 0)), RasterGeometryException);
    EXPECT_THROW(c.getAntialiasedPixelValue(FPoint(-0.5f, 0)), RasterGeometryException);
}

TEST(Raster, VectorScalarProductTruncatesTowardZero)
{
    RasterVector const v = RasterVector(3, -3).scalarProduct(0.5f);
    EXPECT_EQ(v.x(), 1);
    EXPECT_EQ(v.y(), -1);
    RasterVector const huge = RasterVector(2000000000, 1).scalarProduct(2.0f);
    EXPECT_EQ(huge.x(), INT32_MIN);   // out of range: the x86 indefinite value, not undefined
}

TEST(Raster, SubRasterChecksItsWindowAndTheParent)
{
    GrayRaster parent(RasterPoint(0, 0), RasterVector(4, 4));
    parent.setPixel(RasterPoint(3, 3), 99);
    // The window starts at (2, 2) of the parent, so (1, 1) here is the parent's (3, 3), and writes
    // go through to the parent.
    GrayRaster sub(parent, RasterPoint(2, 2), RasterPoint(0, 0), RasterVector(2, 2));
    EXPECT_EQ(sub.getPixelGrayValue(RasterPoint(1, 1)), 99u);
    sub.setPixel(RasterPoint(0, 0), 5);
    EXPECT_EQ(parent.getPixelGrayValue(RasterPoint(2, 2)), 5u);
    // Past its own window, although still inside the shared array's extent.
    EXPECT_THROW(sub.getPixelGrayValue(RasterPoint(2, 0)), RasterGeometryException);
    EXPECT_THROW(sub.getPixelGrayValue(RasterPoint(0, 2)), RasterGeometryException);
    // Starting at 3 with an extent of 2 would need 5 columns and rows where the parent has 4.
    EXPECT_THROW(GrayRaster(parent, RasterPoint(3, 3), RasterPoint(0, 0), RasterVector(2, 2)),
                 RasterGeometryException);
}

// The values stay within 0 to 199, so the negative lies within 56 to 255 and both fit in eight
// bits. The negative is an exact straight-line function of the ramp with slope -1, which is why
// their correlation is -1.
static GrayRaster ramp(bool negative)
{
    GrayRaster g(RasterPoint(0, 0), RasterVector(8, 6));
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 6; ++y) {
            unsigned const v = unsigned((x * 31 + y * 17) % 200);
            g.setPixel(RasterPoint(x, y), negative ? 255 - v : v);
        }
    return g;
}

TEST(Raster, CrossCorrelationOfItselfAndItsNegative)
{
    GrayRaster a = ramp(false);
    GrayRaster const b = ramp(false), n = ramp(true);
    std::ostringstream log;
    EXPECT_NEAR(a.crossCorrelate(b, FTransformation(), &log), 1.0f, 1e-5f);
    EXPECT_EQ(log.str(), "initialize completed\nmean and variance  completed\n");
    EXPECT_NEAR(a.crossCorrelate(n, FTransformation(), nullptr), -1.0f, 1e-5f);
    // A transformation reaching outside the other raster lets the bounds error through.
    EXPECT_THROW(a.crossCorrelate(b, FTransformation(RadianAngle(0.0f), FVector(5, 0), 1.0f), nullptr),
                 RasterGeometryException);
}

TEST(Raster, ResamplingThroughAShift)
{
    GrayRaster const src = ramp(false);
    // A shift by whole pixels needs no blending, so the values must match exactly. The source
    // points reach only (5, 3), inside the 8 x 6 raster.
    GrayRaster const moved(src, RasterPoint(0, 0), RasterVector(4, 3), FTransformation(RadianAngle(0.0f), FVector(2, 1), 1.0f));
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(moved.getPixelGrayValue(RasterPoint(x, y)), src.getPixelGrayValue(RasterPoint(x + 2, y + 1)));
}

TEST(Raster, GrayDumpTexts)
{
    GrayRaster g(RasterPoint(0, 0), RasterVector(2, 2));
    g.setPixel(RasterPoint(1, 0), 3);
    std::ostringstream os;
    g.printRaster(os, "t");
    EXPECT_EQ(os.str(), "\nGrayRaster contents, t\nPixelArrayLowerLeftPoint, 0, 0\nPixelArrayExtent, 2, 2\n"
                        "LogicalLowerLeftPoint, 0, 0\nLogicalExtent, 2, 2\n0, 3, \n0, 0, \n\n");
    std::ostringstream stale;
    GrayRaster().printRaster(stale, "t");
    EXPECT_EQ(stale.str(), "gray values array is stale\n");
}

TEST(Raster, CharacterPicture)
{
    Raster r(RasterPoint(0, 0), RasterVector(2, 1), true);
    r.setPixel(Pixel(RasterPoint(0, 0), Pixel::edge));
    // Text still waiting in the buffer would otherwise be written after the capture starts and end
    // up in the compared string.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    r.printRaster();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "x.\n\n\n\n");
}
