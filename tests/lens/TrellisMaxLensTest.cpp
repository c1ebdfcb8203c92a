/*
 * Tests a lens that serves as one face of a six-sided cube, with its face chosen by the lens
 * number. A neutral lens gives the reference results: image centre, pixel density, extent, tiles
 * and text dump. A second set-up turns on corrections, offsets and limits together and sends a
 * direction on each face to the image and back. Lens numbers outside 0 to 5 stand for no face and
 * yield empty results.
 */
#include "lens/TrellisMaxLens.h"

#include "geometry/CartesianVector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace local;

namespace {

SphericalVector Deg(double latitude, double longitude)
{
    return SphericalVector(RadianAngle(DegreeAngle(latitude)), RadianAngle(DegreeAngle(longitude)));
}

// sigma 1, no corrections, offset 0, limits (R, T, L, B) = (1216, 0, 0, 1216).
TrellisMaxLens Neutral(unsigned number)
{
    // The default correction is 0, so it has to be set to 1 here; the top and left limits are not
    // set and remain 0.
    TrellisMaxLens lens;
    lens.setLensNumber(number);
    lens.setFisheyeCorrection(1);
    lens.setLensRightImageLimit(1216);
    lens.setLensBottomImageLimit(1216);
    return lens;
}

}  // namespace

TEST(TrellisMaxLens, DefaultsAndFlags)
{
    TrellisMaxLens d;
    // The default number equals the lens count, one past the last face, so a new lens has no face
    // until a number is set.
    EXPECT_EQ(6u, d.getLensNumber());
    EXPECT_EQ(6u, d.getLensCount());
    EXPECT_EQ(1216, d.getLensImageWidth());
    EXPECT_EQ(1216, d.getLensImageHeight());
    EXPECT_EQ(0, d.getSigma());
    EXPECT_EQ(0, d.getRightImageLimit());
    // Without a face: a null axis, an empty extent, (0, 0) and no tiles.
    EXPECT_TRUE(d.getLensAxis().isNull());
    EXPECT_EQ(0u, d.getImageExtent().GetNumberOfVertices());
    EXPECT_EQ(0, d.getImagePoint(Deg(0, 0)).x());
    std::vector<DisplayPolygon> tiles;
    EXPECT_FALSE(d.generateTiles(tiles));
    EXPECT_TRUE(tiles.empty());

    for (unsigned n = 0; n < 6; ++n) {
        TrellisMaxLens l = Neutral(n);
        // Only face 4 is PTZ, mirrored and rotating.
        EXPECT_EQ(n == 4, l.isPTZ()) << n;
        EXPECT_EQ(n == 4, l.isMirrored()) << n;
        EXPECT_EQ(n == 4, l.isRotating()) << n;
        EXPECT_EQ(0, l.getCCDImagePoint(Deg(10, 20)).x());
        // The axis is null even for a lens with a valid face, so code that needs the direction of
        // a face cannot take it from here.
        EXPECT_TRUE(l.getLensAxis().isNull());
    }
    TrellisMaxLens a = Neutral(1), b = Neutral(1);
    EXPECT_TRUE(a == b);
    // Moving a single limit by one must be enough to make two lenses unequal.
    b.setLensTopImageLimit(1);
    EXPECT_FALSE(a == b);
}

TEST(TrellisMaxLens, NeutralCorrectionsAndTheFrontFace)
{
    TrellisMaxLens front = Neutral(1);
    // With limits 0 and 1216 the centre is 608, and with no corrections the raw and corrected
    // points agree there.
    FPoint const c = front.correctedToRaw(FPoint(608, 608));
    EXPECT_NEAR(608, c.x(), 1e-3);
    EXPECT_NEAR(608, c.y(), 1e-3);
    FPoint const back = front.rawToCorrected(c);
    EXPECT_NEAR(608, back.x(), 1e-3);
    EXPECT_NEAR(608, back.y(), 1e-3);
    ImagePoint const i = front.getImagePoint(Deg(0, 0));
    EXPECT_NEAR(608, i.x(), 1e-3);
    EXPECT_NEAR(608, i.y(), 1e-3);
}

TEST(TrellisMaxLens, EveryFaceMapsBackToItsDirections)
{
    // One direction well inside each face: latitude 70 for the upper face 0, -65 for the lower
    // face 2, and longitudes near -20, 160, -80 and 75 for the four around the horizon.
    struct Case
    {
        unsigned lens;
        double latitude, longitude;  // a direction on that face
    } const cases[] = {{0, 70, 30}, {1, 10, -20}, {2, -65, 100}, {3, -5, 160}, {4, 12, -80}, {5, -20, 75}};
    for (Case const &c : cases) {
        TrellisMaxLens lens = Neutral(c.lens);
        // The values differ in size and sign so that a swapped axis or a missed inverse step
        // cannot cancel out. The limits make the area 1190 by 1193, not quite square.
        lens.setFisheyeCorrection(1.1f);
        lens.setLensHeading(0.01f);
        lens.setLensPitch(-0.015f);
        lens.setLensBank(0.02f);
        lens.setOpticalAxisXOffset(3);
        lens.setOpticalAxisYOffset(-2);
        lens.setLensLeftImageLimit(10);
        lens.setLensTopImageLimit(12);
        lens.setLensRightImageLimit(1200);
        lens.setLensBottomImageLimit(1205);
        SphericalVector const v = Deg(c.latitude, c.longitude);
        EXPECT_TRUE(lens.isContained(v)) << c.lens;
        ImagePoint const p = lens.getImagePoint(v);
        SphericalVector const back = lens.getSphericalVector(CCDPoint(p.x(), p.y()));
        EXPECT_TRUE(back.roughlyEquals(v, 1e-4f)) << c.lens << ": " << back.latitude().degrees() << ", "
                                                  << back.longitude().degrees();
        // The same pixel is taken back a second way, through CCDToImage, and both overloads must
        // agree on the direction.
        EXPECT_TRUE(lens.getSphericalVector(lens.CCDToImage(CCDPoint(p.x(), p.y()))).roughlyEquals(v, 1e-4f));
    }
}

TEST(TrellisMaxLens, DensityTilesAndDump)
{
    TrellisMaxLens top = Neutral(0);
    // Pixels per steradian: 1216 * 1216 = 1478656 pixels over a sixth of the sphere, 4 * pi / 6 =
    // 2.0944, is about 706006.
    EXPECT_NEAR(706006, top.getPixelDensity(), 10);
    EXPECT_NEAR(4 * 3.14159265 / 6, top.getImageExtent().sphericalArea().steradians(), 1e-4);
    EXPECT_EQ(4u, top.getImageExtent().GetNumberOfVertices());

    for (unsigned n = 0; n < 6; ++n) {
        // The list starts with one entry to show that generateTiles appends: 1024 tiles are added
        // and the old entry stays at index 0, which the loop below skips.
        std::vector<DisplayPolygon> tiles(1);
        ASSERT_TRUE(Neutral(n).generateTiles(tiles));
        ASSERT_EQ(1u + 1024u, tiles.size()) << n;
        // Both start outside the expected range of 0 to 1, on the wrong side, so the first point
        // replaces them.
        float lo = 2, hi = -1;
        for (std::size_t k = 1; k < tiles.size(); ++k)
            for (ImagePoint const &p : tiles[k].imagePoints) {
                lo = std::min({lo, p.x(), p.y()});
                hi = std::max({hi, p.x(), p.y()});
            }
        EXPECT_NEAR(0, lo, 1e-3) << n;  // the face's texture runs from 0 to 1
        EXPECT_NEAR(1, hi, 1e-3) << n;
    }

    std::ostringstream os;
    os << Neutral(2);
    std::string const text = os.str();
    // Position 0 means that the text begins with this heading; the searches below start with a
    // line break, so they match whole lines.
    EXPECT_EQ(0u, text.find("Lens\n"));
    EXPECT_NE(std::string::npos, text.find("\nid: 2\nlensImageWidth: 1216\n"));
    EXPECT_NE(std::string::npos, text.find("\ndrawOrder: 0\nrightImageLimit: 1216\ntopImageLimit: 0\n"
                                           "leftImageLimit: 0\nbottomImageLimit: 1216\n"));
}
