/*
 * Exercises the second lens model in its three forms: the LensInfo structure, the 144-byte record,
 * and the mapping between raster points and directions. Lenses come from LensInfo fixtures or from
 * records written by hand, and results are compared as bytes, as round trips within a pixel or as
 * tile counts. The extent is generated on first use inside a const lens, so the order of calls
 * matters: isContained answers differently until something has asked for the extent or the
 * density. The last test lets several threads trigger that generation at once.
 */
#include "LensFixtures.h"

#include "geometry/CubicSphericalProjection.h"
#include "geometry/FisheyeSphericalProjection.h"
#include "geometry/PerspectiveSphericalProjection.h"
#include "geometry/WideAngleSphericalProjection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

using namespace local;
using namespace lenstest;

namespace {

std::vector<unsigned char> bytesOf(void const *p, std::size_t n)
{
    auto const *b = static_cast<unsigned char const *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Writes the record at fixed offsets without using the packing code, so the reader is tested
// against the layout and not against its own counterpart. Offset 8 holds the projection type and
// 12, 16 and 20 its parameters.
CurvoLensIICalibrationUint32Type_v1 recordWith(int type, float p0, float p1, float p2)
{
    unsigned char b[144] = {};
    // Puts the most significant byte first, whatever the host uses: 1200 is 0x04b0 and becomes 00
    // 00 04 b0.
    auto word = [&](int at, std::uint32_t v) {
        b[at] = static_cast<unsigned char>(v >> 24);
        b[at + 1] = static_cast<unsigned char>(v >> 16);
        b[at + 2] = static_cast<unsigned char>(v >> 8);
        b[at + 3] = static_cast<unsigned char>(v);
    };
    // Moves the bits of the float into an integer first, so reals get the same byte order as whole
    // numbers.
    auto real = [&](int at, float f) {
        std::uint32_t v;
        std::memcpy(&v, &f, 4);
        word(at, v);
    };
    word(0, 1200);
    word(4, 1000);
    word(8, std::uint32_t(type));
    real(12, p0);
    real(16, p1);
    real(20, p2);
    word(36, 600);
    word(40, 500);
    // Flags 0x05 is 1 + 4, pan-tilt-zoom and rotating without mirrored. Draw order 7 and lens
    // count 6 follow.
    b[92] = 0x05;
    b[93] = 7;
    b[94] = 6;
    CurvoLensIICalibrationUint32Type_v1 r;
    // Reads sizeof r bytes from the array, so the record type must not be larger than 144 bytes.
    std::memcpy(&r, b, sizeof r);
    return r;
}

}  // namespace

TEST(CurvoLensII, RecordBytesAndRoundTrip)
{
    CurvoLensII::LensInfo info = insetCorners(lensInfo(0, 1200, 1000));
    info.effectiveImageRadius = 480;
    info.isPTZFlag = 2;
    info.a[1][2] = 0.5f;
    std::strcpy(info.cameraID, "head-7");
    CurvoLensII lens(info);
    lens.setLensCount(6);
    CurvoLensIICalibrationUint32Type_v1 r;
    // Filling with 0xCD first exposes bytes that PackInto leaves alone. The check on the last 16
    // then proves that they are set to zero, not just found that way.
    std::memset(&r, 0xCD, sizeof r);
    lens.PackInto(r);
    std::vector<unsigned char> const b = bytesOf(&r, sizeof r);
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 12),
              (std::vector<unsigned char>{0, 0, 0x04, 0xb0, 0, 0, 0x03, 0xe8, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 52, b.begin() + 56), (std::vector<unsigned char>{0, 0, 0x01, 0xe0}));
    EXPECT_EQ(b[92], 0x02);
    EXPECT_EQ(b[93], 2);
    EXPECT_EQ(b[94], 6);
    EXPECT_EQ(b[95], 4);
    for (int i = 128; i < 144; ++i)
        EXPECT_EQ(b[i], 0) << i;

    CurvoLensII const back(info.lensID, r, true);
    // Equal although the camera name was lost on the way, so equality leaves the name out.
    EXPECT_TRUE(back == lens);
    EXPECT_EQ(back.getLensCount(), 6u);
    EXPECT_STREQ(back.getLensInformation().cameraID, "");   // not in the record
    CurvoLensIICalibrationUint32Type_v1 again;
    back.PackInto(&again);
    EXPECT_EQ(bytesOf(&again, sizeof again), b);
}

TEST(CurvoLensII, ProjectionByRecordType)
{
    struct Case
    {
        int type;
        bool (*is)(SphericalProjection const *);
    } const cases[] = {
        {0, [](SphericalProjection const *p) { return dynamic_cast<FisheyeSphericalProjection const *>(p) != nullptr; }},
        {1, [](SphericalProjection const *p) { return dynamic_cast<PerspectiveSphericalProjection const *>(p) != nullptr; }},
        {2, [](SphericalProjection const *p) { return dynamic_cast<WideAngleSphericalProjection const *>(p) != nullptr; }},
        {3, [](SphericalProjection const *p) { return dynamic_cast<CubicSphericalProjection const *>(p) != nullptr; }},
    };
    for (Case const &c : cases) {
        CurvoLensII const lens(1, recordWith(c.type, 0.1f, 300, 0), false);
        boost::shared_ptr<SphericalProjection> const p = lens.getImager()->getProjection();
        ASSERT_TRUE(p) << c.type;
        EXPECT_TRUE(c.is(p.get())) << c.type;
        Vector const k = p->getCoefficients();
        EXPECT_EQ(k.getElement(1), 300.0f) << c.type;
        // Types 2 and 3 take all three parameters. For 0 and 1 the first coefficient is 0, not the
        // 0.1 from the record.
        if (c.type >= 2) {
            EXPECT_EQ(k.getDimension(), 3);
            EXPECT_EQ(k.getElement(0), 0.1f);
            EXPECT_EQ(k.getElement(2), 0.0f);
        } else {
            EXPECT_EQ(k.getElement(0), 0.0f);
        }
    }
    CurvoLensII const lens(1, recordWith(2, 0.1f, 300, 0), false);
    EXPECT_TRUE(lens.isPTZ());
    EXPECT_FALSE(lens.isMirrored());
    EXPECT_TRUE(lens.isRotating());
    EXPECT_EQ(lens.getDrawOrder(), 7);
    EXPECT_EQ(lens.getLensImageWidth(), 1200.0f);
}

// An unknown type does not make the constructor fail. The lens exists without a projection and
// answers with a null direction, the point (0, 0) and no tiles.
TEST(CurvoLensII, UnknownProjectionTypeMapsNothing)
{
    for (int type : {4, 99, -1}) {
        CurvoLensII const lens(1, recordWith(type, 0.1f, 300, 0), false);
        EXPECT_FALSE(lens.getImager()->getProjection());
        EXPECT_TRUE(lens.getSphericalVector(ImagePoint(0.5f, 0.5f)).isNull());
        EXPECT_EQ(lens.getImagePoint(dir(0, 0)), ImagePoint(0, 0));
        std::vector<DisplayPolygon> tiles;
        EXPECT_FALSE(lens.generateTiles(tiles));
        EXPECT_TRUE(tiles.empty());
    }
    CurvoLensII const bare;
    EXPECT_TRUE(bare.getSphericalVector(CCDPoint(1, 1)).isNull());
    EXPECT_EQ(bare.getCCDImagePoint(dir(0, 0)), CCDPoint(0, 0));
}

TEST(CurvoLensII, FlagsChangeThePackedByteNotTheEquality)
{
    CurvoLensII::LensInfo info = insetCorners(lensInfo(0, 1200, 1000));
    info.isPTZFlag = 0x01;
    CurvoLensII const before(info);
    CurvoLensII lens(before);
    lens.setMirroredFlag(true);
    EXPECT_EQ(lens.getFlags(), 0x03u);
    CurvoLensIICalibrationUint32Type_v1 r;
    lens.PackInto(r);
    EXPECT_EQ(bytesOf(&r, sizeof r)[92], 0x03);
    // Code that compares lenses to detect a change will not notice a changed flag.
    EXPECT_TRUE(lens == before);
    lens.setPTZFlag(false);
    EXPECT_EQ(lens.getFlags(), 0x02u);
}

TEST(CurvoLensII, ImagePointsAreRasterPointsOverTheShorterSide)
{
    CurvoLensII const lens(insetCorners(lensInfo(0, 1200, 1000)));
    SphericalVector const v = lens.rasterToSpherical(RasterPoint(300, 700));
    ImagePoint const p = lens.getImagePoint(v);
    // The shorter side is 1000, so 300 and 700 become 0.3 and 0.7; x can reach about 1.2 on this
    // lens.
    EXPECT_FLOAT_EQ(p.x(), 0.3f);
    EXPECT_FLOAT_EQ(p.y(), 0.7f);
    // 0.7f lies a little below 0.7, yet the point has to land on raster row 700 again, because the
    // directions are compared exactly.
    EXPECT_EQ(lens.getSphericalVector(ImagePoint(0.3f, 0.7f)), v);
    EXPECT_EQ(lens.getSphericalVector(CCDPoint(300.9f, 700.2f)), v);
    EXPECT_EQ(lens.getCCDImagePoint(v), CCDPoint(300, 700));
}

TEST(CurvoLensII, RasterToDirectionAndBackOnAGridPerProjectionType)
{
    for (int type = 0; type < 4; ++type) {
        CurvoLensII const lens(insetCorners(lensInfo(type, 1200, 1000)));
        SphericalPolygon const extent = lens.getImageExtent();
        int checked = 0;
        for (int x = 0; x < 1200; x += 37)
            for (int y = 0; y < 1000; y += 41) {
                SphericalVector const v = lens.rasterToSpherical(RasterPoint(x, y));
                if (!extent.isContained(v))
                    continue;
                RasterPoint const back = lens.sphericalToRaster(v);
                EXPECT_LE(std::abs(back.x() - x), 1) << type << " " << x << "," << y;
                EXPECT_LE(std::abs(back.y() - y), 1) << type << " " << x << "," << y;
                ++checked;
            }
        // Of 825 grid points more than 200 must have been compared, so a lens whose extent
        // contains almost nothing cannot pass by default.
        EXPECT_GT(checked, 200) << type;
    }
}

TEST(CurvoLensII, CubicLawsFarFromLinearMapBackWithinAPixel)
{
    // Five Newton steps from 0.5 stop short of the root for many directions of such laws.
    struct Law
    {
        // The angle off the axis is c0 times r cubed plus c1 times r, with r the distance from the
        // centre in units of 608 pixels.
        float c0, c1;
    } const laws[] = {{0.2f, 0.7f}, {1.5f, 0.01f}, {3.0f, 0.0f}, {0.05f, 0.95f}};
    for (Law const &law : laws) {
        CurvoLensII::LensInfo info = lensInfo(3, 1216, 1216);
        info.projectionParameter0 = law.c0;
        info.projectionParameter1 = law.c1;
        CurvoLensII const lens(info);
        int checked = 0, off = 0;
        for (int x = 0; x < 1216; x += 19)
            for (int y = 0; y < 1216; y += 23) {
                // The inverse law holds below 90 degrees off the axis only; near the axis of a
                // nearly pure cube the float angle cannot resolve a pixel.
                double const r = std::hypot(x - 608.0, y - 608.0) / 608;
                double const theta = law.c0 * r * r * r + law.c1 * r;
                // Under the first law pixel (0, 0) has r = 1.414 and theta = 0.566 + 0.990 =
                // 1.556, so it is left out.
                if (!(theta < 1.5 && r > 0.1))
                    continue;
                SphericalVector const v = lens.rasterToSpherical(RasterPoint(x, y));
                RasterPoint const back = lens.sphericalToRaster(v);
                off += std::abs(back.x() - x) > 1 || std::abs(back.y() - y) > 1;
                ++checked;
            }
        EXPECT_EQ(0, off) << "c0 " << law.c0 << ", c1 " << law.c1 << ": of " << checked;
        EXPECT_GT(checked, 1000) << law.c0 << " " << law.c1;
    }
}

TEST(CurvoLensII, ExtentAndDensityAreGeneratedOnFirstUse)
{
    CurvoLensII const lens(insetCorners(lensInfo(0, 1200, 1000)));
    // Before the extent is generated it is empty, and an empty polygon contains every direction.
    EXPECT_TRUE(lens.isContained(dir(-1.0f, 3.0f)));
    // Asking for the density generates the extent, whose area it needs. The check above has to
    // come first for that reason.
    float const density = lens.getPixelDensity();
    SphericalPolygon const extent = lens.getImageExtent();
    EXPECT_EQ(extent.GetNumberOfVertices(), 4u);
    EXPECT_TRUE(extent.isCounterclockwise());
    EXPECT_FLOAT_EQ(density, float(1200.0 * 1000 / extent.sphericalArea().steradians()));
    EXPECT_TRUE(lens.isContained(lens.getLensAxis()));
    EXPECT_FALSE(lens.isContained(dir(-1.0f, 3.0f)));

    // Corners the wrong way round are warned about on the debug output, not on the standard output.
    int const w = 1200, h = 1000;
    RasterPoint const clockwise[4] = {RasterPoint(w / 6, h / 6), RasterPoint(w * 5 / 6, h / 6),
                                      RasterPoint(w * 5 / 6, h * 5 / 6), RasterPoint(w / 6, h * 5 / 6)};
    CurvoLensII const reversed(withCorners(lensInfo(0, w, h), clockwise));
    // Pushes out text buffered earlier, so the capture holds just what generating the extent
    // prints.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reversed.getImageExtent().isCounterclockwise());
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
}

TEST(CurvoLensII, TileCountsFollowTheClippedExtent)
{
    // A perspective lens: raster lines are great circles, so the clipping is exact.
    CurvoLensII::LensInfo const base = lensInfo(1, 1200, 1000);
    // All four corners lie inside the sensor, so clipping leaves four vertices, which give 1024
    // tiles.
    RasterPoint const inside[4] = {RasterPoint(200, 800), RasterPoint(1000, 800), RasterPoint(1000, 200),
                                   RasterPoint(200, 200)};
    std::vector<DisplayPolygon> tiles(2);
    EXPECT_TRUE(CurvoLensII(withCorners(base, inside)).generateTiles(tiles));
    EXPECT_EQ(tiles.size(), 2 + 1024u);   // appended

    // One corner beyond the right border, between two of its walk vertices: a pentagon.
    RasterPoint const poking[4] = {RasterPoint(300, 700), RasterPoint(1150, 520), RasterPoint(1250, 450),
                                   RasterPoint(1150, 380)};
    std::vector<DisplayPolygon> five;
    CurvoLensII const pentagon(withCorners(base, poking));
    EXPECT_TRUE(pentagon.generateTiles(five));
    EXPECT_EQ(five.size(), 320u);
    // Image points are divided by the shorter side, so the border at 1200 becomes 1.2; half a
    // pixel is allowed for rounding.
    for (DisplayPolygon const &t : five)
        for (ImagePoint const &p : t.imagePoints)
            EXPECT_LE(p.x(), 1200.5f / 1000) << "tiles stay inside the sensor";

    // The image circle clips too: a radius inside the extent leaves a polygon of many vertices.
    CurvoLensII::LensInfo round = insetCorners(lensInfo(0, 1200, 1000));
    round.effectiveImageRadius = 250;
    std::vector<DisplayPolygon> circle;
    CurvoLensII(round).generateTiles(circle);
    EXPECT_EQ(circle.size(), 10 * 64u);
    for (DisplayPolygon const &t : circle)
        EXPECT_TRUE(t.polygon.isCounterclockwise());   // the circle turns the way the extent does

    std::vector<DisplayPolygon> one;
    // This tile is built from the unclipped extent, hence 4 vertices where clipping gives 5.
    EXPECT_TRUE(pentagon.generateImageExtentTile(one));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].polygon.GetNumberOfVertices(), 4u);
}

TEST(CurvoLensII, DumpText)
{
    CurvoLensII::LensInfo info = insetCorners(lensInfo(2, 1200, 1000));
    std::strcpy(info.cameraID, "cam");
    info.a[0][0] = 1;
    info.a[2][2] = 3;
    std::ostringstream os;
    os << CurvoLensII(info);
    std::string const text = os.str();
    // Each entry is searched for by itself, so the text within an entry is fixed but the order of
    // the entries is not checked.
    for (char const *line : {"CurvoLensII\n", "lensAxis:              (phi: ", "imageExtent:           {(phi: ",
                             "isPTZ:                 0\n", "lensID:               1\n", "projectionType:       2\n",
                             "cameraID:             cam\n", "imageWidth:           1200\n",
                             "a[3][3]:              1 0 0\n                      0 0 0\n                      0 0 3\n",
                             "drawOrder:            2\nisPTZFlag:            0\n\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// A sensor is shared by every thread; the lens's caches fill under its own lock.
TEST(CurvoLensIIThreads, TilesExtentAndDensityAtOnce)
{
    CurvoLensII::LensInfo info = insetCorners(lensInfo(0, 1216, 1216));
    info.effectiveImageRadius = 560;
    CurvoLensII const lens(info);
    // A second lens with equal data supplies the expected values, which leaves the caches of the
    // shared lens empty until the threads start.
    CurvoLensII const reference(info);
    std::vector<DisplayPolygon> expected;
    reference.generateTiles(expected);
    float const density = reference.getPixelDensity();
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write to the same element and no lock is needed.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3; ++i) {
                std::vector<DisplayPolygon> tiles;
                lens.generateTiles(tiles);
                if (tiles.size() != expected.size())
                    ++failures[t];
                if (lens.getImageExtent().GetNumberOfVertices() != 4 || lens.getPixelDensity() != density)
                    ++failures[t];
                if (!lens.isContained(lens.getLensAxis()))
                    ++failures[t];
            }
        });
    // The counters may be read only after all threads have ended; reading them earlier would be a
    // data race.
    for (std::thread &t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
