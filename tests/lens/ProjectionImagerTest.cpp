/*
 * Checks how ProjectionImager carries pixels to directions and back, using a fisheye projection
 * whose results can be worked out by hand. A pixel's distance from the centre is divided by half
 * the scale, with y counted upwards, turned by the up angle and handed to the projection; the way
 * back ends in whole pixels. Further tests follow the border walk that builds an outline, the
 * results without a projection, and the pixel density.
 */
#include "LensFixtures.h"

#include "geometry/FisheyeSphericalProjection.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace local;
using namespace lenstest;

namespace {

boost::shared_ptr<SphericalProjection> fisheye(SphericalVector const &axis, float scale)
{
    return boost::shared_ptr<SphericalProjection>(new FisheyeSphericalProjection(axis, scale, RadianAngle()));
}

}  // namespace

TEST(ProjectionImager, CentreIsTheAxisAndPixelsComeBack)
{
    SphericalVector const axis = dir(0.3f, -0.7f);
    ProjectionImager const imager(RasterVector(1200, 1000), RasterPoint(610, 490), 1.0f, fisheye(axis, 0.6f),
                                  RadianAngle());
    EXPECT_LT(angleBetween(imager.rasterToSpherical(RasterPoint(610, 490)), axis), 1e-6);
    // The factor 1.0 times the longer side, 1200. Half of that, 600 pixels, is one unit in the
    // projection plane.
    EXPECT_FLOAT_EQ(imager.getScale(), 1200);
    for (int x = 50; x < 1200; x += 137)
        for (int y = 40; y < 1000; y += 111) {
            RasterPoint const back = imager.sphericalToRaster(imager.rasterToSpherical(RasterPoint(x, y)));
            // The way back ends in whole pixels, so a small float error near a pixel's edge may
            // shift the result by one.
            EXPECT_LE(std::abs(back.x() - x), 1) << x << "," << y;
            EXPECT_LE(std::abs(back.y() - y), 1) << x << "," << y;
        }
}

TEST(ProjectionImager, NormalisedCoordinatesAndUpAngle)
{
    // With scale 1 on the fisheye the normalised radius is the angle from the axis.
    SphericalVector const axis = dir(0, 0);
    ProjectionImager const imager(RasterVector(1200, 1000), RasterPoint(600, 500), 1.0f, fisheye(axis, 1.0f),
                                  RadianAngle());
    SphericalVector const right = imager.rasterToSpherical(RasterPoint(1200, 500));   // (1, 0)
    EXPECT_NEAR(right.latitude().radians(), 0, 1e-6);
    EXPECT_NEAR(right.longitude().radians(), 1, 1e-6);
    // This point lies 600 pixels above the centre and outside the raster: the mapping to the
    // sphere does not clip to the image.
    SphericalVector const up = imager.rasterToSpherical(RasterPoint(600, -100));       // (0, 1)
    EXPECT_NEAR(up.latitude().radians(), 1, 1e-6);
    EXPECT_NEAR(up.longitude().radians(), 0, 1e-6);

    // A quarter turn of the up angle carries the image's right onto the projection's up or down.
    ProjectionImager const turned(RasterVector(1200, 1000), RasterPoint(600, 500), 1.0f, fisheye(axis, 1.0f),
                                  RadianAngle(float(M_PI / 2)));
    SphericalVector const t = turned.rasterToSpherical(RasterPoint(1200, 500));
    EXPECT_NEAR(std::abs(t.latitude().radians()), 1, 1e-5);
    EXPECT_NEAR(t.longitude().radians(), 0, 1e-5);
}

// The steps are a tenth of each side, 10 and 5 pixels, so the four sides give 40 vertices. Each
// side starts on its corner and stops before the next one, so no corner appears twice.
TEST(ProjectionImager, BorderWalkOfA100By50Raster)
{
    // A fisheye of scale 1 over a 100-pixel scale: the pixel (x, y) maps to a known direction.
    ProjectionImager const imager(RasterVector(100, 50), RasterPoint(50, 25), 1.0f, fisheye(dir(0, 0), 1.0f),
                                  RadianAngle());
    std::vector<RasterPoint> expected;
    for (int x = 0; x <= 90; x += 10)
        expected.push_back(RasterPoint(x, 49));
    for (int y = 49; y >= 4; y -= 5)
        expected.push_back(RasterPoint(99, y));
    for (int x = 99; x >= 9; x -= 10)
        expected.push_back(RasterPoint(x, 0));
    for (int y = 0; y <= 45; y += 5)
        expected.push_back(RasterPoint(0, y));
    SphericalPolygon const outline = imager.getBorderOutline();
    ASSERT_EQ(outline.GetNumberOfVertices(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(outline.getVertex(i), imager.rasterToSpherical(expected[i])) << i;
}

// A tenth of 5 or 3 pixels is less than one, and a walk by that amount cut to a whole number would
// never advance. The 5 x 3 raster has 15 - 3 = 12 border pixels.
TEST(ProjectionImager, NarrowRastersStillEndTheirWalk)
{
    ProjectionImager const imager(RasterVector(5, 3), RasterPoint(2, 1), 1.0f, fisheye(dir(0, 0), 1.0f),
                                  RadianAngle());
    SphericalPolygon const outline = imager.getBorderOutline();
    EXPECT_GT(outline.GetNumberOfVertices(), 3u);
    EXPECT_LE(outline.GetNumberOfVertices(), 12u);   // one vertex per border pixel at most
    ProjectionImager const line(RasterVector(1, 1), RasterPoint(0, 0), 1.0f, fisheye(dir(0, 0), 1.0f), RadianAngle());
    EXPECT_EQ(line.getBorderOutline().GetNumberOfVertices(), 0u);
}

TEST(ProjectionImager, WithoutAProjectionNothingIsMapped)
{
    ProjectionImager const none(RasterVector(100, 100), RasterPoint(50, 50), 1.0f,
                                boost::shared_ptr<SphericalProjection>(), RadianAngle());
    // Without a projection the direction comes back null, but the pixel below comes back as (0,
    // 0), which is also a valid position, so a caller cannot tell the two apart.
    EXPECT_TRUE(none.rasterToSpherical(RasterPoint(3, 4)).isNull());
    RasterPoint const p = none.sphericalToRaster(dir(0.1f, 0.2f));
    EXPECT_EQ(p.x(), 0);
    EXPECT_EQ(p.y(), 0);
    ProjectionImager const empty;
    EXPECT_TRUE(empty.rasterToSpherical(RasterPoint(0, 0)).isNull());
    EXPECT_EQ(empty.getBorderOutline().GetNumberOfVertices(), 0u);
}

TEST(ProjectionImager, PixelDensityAtAPoint)
{
    ProjectionImager const imager(RasterVector(1000, 1000), RasterPoint(500, 500), 1.0f, fisheye(dir(0, 0), 1.0f),
                                  RadianAngle());
    // Near the centre a pixel spans 2 / 1000 radians on a side.
    EXPECT_NEAR(imager.getPixelDensityAt(RasterPoint(495, 495)), 1.0 / (0.002 * 0.002), 2000);
}
