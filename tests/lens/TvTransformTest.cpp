/*
 * Tests three transforms between picture coordinates and heading and pitch in degrees:
 * equidistant, equirectangular and rectilinear. The checks use small tables with results that can
 * be worked out by hand, and round trips with the view turned. The equidistant transform can also
 * work through a lens, and is then compared with the answers of that lens. The return value tells
 * whether a point is usable, but some refused points are still written, so the tests reset their
 * outputs before checking for untouched ones.
 */
#include "lens/TvTransforms.h"

#include "lens/CurvoSensor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace local;

namespace {

struct HP
{
    double heading, pitch;
};

// The outputs begin at -999, outside the range of real angles, so a value that was never written
// stands out in the later checks.
HP ToHP(cTvEquidistant &t, double x, double y)
{
    HP r{-999, -999};
    EXPECT_TRUE(t.XYtoHP(x, y, &r.heading, &r.pitch));
    return r;
}

}  // namespace

TEST(TvEquidistant, PlainPathTable)
{
    cTvEquidistant t(1000, 1000);
    EXPECT_EQ(90.0, t.angle);
    HP c = ToHP(t, 500, 500);
    EXPECT_NEAR(0, c.heading, 1e-9);
    EXPECT_NEAR(0, c.pitch, 1e-9);
    // The half width of 500 pixels stands for the default 90 degrees. The right edge is therefore
    // heading 90, and 250 pixels from the centre is 45.
    HP r = ToHP(t, 1000, 500);
    EXPECT_NEAR(90, r.heading, 1e-6);
    EXPECT_NEAR(0, r.pitch, 1e-9);
    HP up = ToHP(t, 500, 750);  // y grows towards positive pitch
    EXPECT_NEAR(45, up.pitch, 1e-6);

    double x = -1, y = -1;
    EXPECT_FALSE(t.HPtoXY(90, 0, &x, &y));  // vz about 3e-13 is not above 1e-12
    EXPECT_EQ(-1, x);                        // nothing written
    EXPECT_TRUE(t.HPtoXY(30, 0, &x, &y));
    // 30 of 90 degrees is a third of the half width: 500 + 166.67 = 666.67.
    EXPECT_NEAR(500 + 500 * 30.0 / 90, x, 1e-6);
    EXPECT_NEAR(500, y, 1e-6);

    // Round trips through the public fields the capture engine sets.
    t.angle = 100;
    t.offsetX = 12;
    t.offsetY = -7;
    // Angle, offsets and orientation are changed together, so the inverse has to undo them in the
    // reverse order to return to the same pixel.
    t.SetOrientation(20, -10, 5);
    for (double px : {300.0, 480.0, 650.0})  // within 90 degrees of the axis
        for (double py : {350.0, 500.0, 640.0}) {
            HP hp = ToHP(t, px, py);
            double bx, by;
            ASSERT_TRUE(t.HPtoXY(hp.heading, hp.pitch, &bx, &by));
            EXPECT_NEAR(px, bx, 1e-6);
            EXPECT_NEAR(py, by, 1e-6);
        }
}

TEST(TvEquidistant, PinAdjustment)
{
    cTvEquidistant plain(800, 800), pinned(800, 800);
    pinned.SetPinAdjust(0.3);
    double ax, ay, bx, by;
    ASSERT_TRUE(plain.HPtoXY(20, 10, &ax, &ay));
    ASSERT_TRUE(pinned.HPtoXY(20, 10, &bx, &by));
    // The direction lies between the centre and the edge, where the adjustment does move the
    // point.
    EXPECT_NE(ax, bx);
    plain.SetPinAdjust(0);
    double cx, cy;
    plain.HPtoXY(20, 10, &cx, &cy);
    // Setting 0 must equal never having set it, to the last bit.
    EXPECT_EQ(ax, cx);
    // On the normalised radius 1 (the picture's edge) the adjustment changes nothing.
    cTvEquidistant edge(800, 800), edgePinned(800, 800);
    edgePinned.SetPinAdjust(0.7);
    // Just short of 90 degrees, because HPtoXY refuses 90 itself.
    edge.HPtoXY(0, 89.9999, &ax, &ay);
    edgePinned.HPtoXY(0, 89.9999, &bx, &by);
    EXPECT_NEAR(ay, by, 1e-3);
    EXPECT_NEAR(ax, bx, 1e-6);
}

TEST(TvEquidistant, LensPathMatchesTheLensModel)
{
    RCPtr<CurvoSensor> cube = CurvoSensor::idealCubic(1216, 2.5f);
    Lens const *front = cube->getLens(1);
    cTvEquidistant t(front, 1.0f, 0, 0, 0);
    HP c = ToHP(t, 608, 608);
    SphericalVector const v = front->getSphericalVector(CCDPoint(608, 608));
    EXPECT_NEAR(v.longitude().degrees(), c.heading, 1e-4);
    // Longitude corresponds to heading and latitude to pitch, with the same signs.
    EXPECT_NEAR(v.latitude().degrees(), c.pitch, 1e-4);
    double x, y;
    EXPECT_TRUE(t.HPtoXY(c.heading, c.pitch, &x, &y));
    // Half a pixel is allowed on the way back through the lens, far more than on the plain path.
    EXPECT_NEAR(608, x, 0.5);
    EXPECT_NEAR(608, y, 0.5);
    EXPECT_FALSE(t.HPtoXY(180, 0, &x, &y));  // behind the front lens

    double rx, ry;
    EXPECT_TRUE(t.correctedToRaw(300, 400, &rx, &ry));
    FPoint const raw = front->correctedToRaw(FPoint(300, 400));
    EXPECT_FLOAT_EQ(raw.x(), static_cast<float>(rx));
    EXPECT_FLOAT_EQ(raw.y(), static_cast<float>(ry));
    cTvEquidistant none(100, 100);
    // The correction belongs to the lens, so a transform without one reports failure.
    EXPECT_FALSE(none.correctedToRaw(1, 2, &rx, &ry));

    // The lens constructor also sets the plain defaults: without a lens it is a usable transform.
    cTvEquidistant bare(nullptr, 10000, 0, 0, 0);
    // With no lens to give a size, width and height are set by hand; straight ahead then falls on
    // the middle, 5000.
    bare.width = bare.height = 10000;
    EXPECT_TRUE(bare.HPtoXY(0, 0, &x, &y));
    EXPECT_NEAR(5000, x, 1e-9);
}

TEST(TvEquiRectangular, Table)
{
    // 360 by 180 pixels makes one pixel per degree, so heading 0 and pitch 0 lie at (180, 90).
    cTvEquiRectangular t(360, 180);
    double h, p;
    ASSERT_TRUE(t.XYtoHP(180, 90, &h, &p));
    EXPECT_NEAR(0, h, 1e-6);
    EXPECT_NEAR(0, p, 1e-6);
    double x = -1, y = -1;
    // Going over the pole turns pitch 100 into 80 and swings the heading by 180. The point is 180
    // + 180 = 360 and 90 + 80 = 170; x is just past the picture, so the result is false although
    // both values are written.
    EXPECT_FALSE(t.HPtoXY(0, 100, &x, &y));  // folds to heading 180, pitch 80
    EXPECT_NEAR(360, x, 1e-6);
    EXPECT_NEAR(170, y, 1e-6);
    EXPECT_TRUE(t.HPtoXY(-90, -45, &x, nullptr));  // a null output is skipped
    EXPECT_NEAR(90, x, 1e-6);
    // Heading 270 is brought back to -90, which lies inside the picture.
    EXPECT_TRUE(t.HPtoXY(270, 0, nullptr, &y));
    EXPECT_TRUE(t.XYtoHP(0, 0, nullptr, &p));
    EXPECT_NEAR(-90, p, 1e-6);
    EXPECT_FALSE(t.HPtoXY(std::nan(""), 0, &x, &y));  // never loops on a value that is not a number

    // Very small angles do not count as a rotation: 1e-7 leaves the flag off and 1e-5 sets it.
    t.SetOrientation(0.0000001, 0, 0);
    EXPECT_FALSE(t.rotated);
    t.SetOrientation(0.00001, 0, 0);
    EXPECT_TRUE(t.rotated);
    t.SetOrientation(30, 10, 0);
    for (double hh : {-100.0, 0.0, 45.0})
        for (double pp : {-30.0, 0.0, 60.0}) {
            ASSERT_TRUE(t.HPtoXY(hh, pp, &x, &y));
            ASSERT_TRUE(t.XYtoHP(x, y, &h, &p));
            EXPECT_NEAR(hh, h, 1e-6);
            EXPECT_NEAR(pp, p, 1e-6);
        }

    // The borders are stored in radians. Heading spans 10 - 30 to 10 + 30, and the vertical half
    // is scaled by 200 / 400 to 15 degrees, so pitch spans 5 to 35.
    cTvEquiRectangular view(400, 200, 10, 20, 0, 30);  // centred on (10, 20), 30 degrees half width
    EXPECT_NEAR(-20 * 0.01745329251994, view.left, 1e-12);
    EXPECT_NEAR(40 * 0.01745329251994, view.right, 1e-12);
    EXPECT_NEAR(5 * 0.01745329251994, view.bottom, 1e-12);
    EXPECT_NEAR(35 * 0.01745329251994, view.top, 1e-12);
    // A half width of 10 gives headings 0 to 20 and pitches 15 to 25 about the same centre.
    view.SetAngle(10);  // keeps the centre
    EXPECT_NEAR(0, view.left, 1e-12);
    EXPECT_NEAR(15 * 0.01745329251994, view.bottom, 1e-12);
}

TEST(TvRectilinear, Table)
{
    cTvRectilinear t(800, 600);
    EXPECT_EQ(256.0, t.focal);
    t.SetAngle(45);
    // The focal length is half the width over the tangent of the half angle: 400 / tan 45 = 400
    // pixels.
    EXPECT_NEAR(400, t.focal, 1e-6);
    double x = -1, y = -1;
    EXPECT_FALSE(t.HPtoXY(45, 0, &x, &y));  // x + 0.5 > 800, still written
    EXPECT_NEAR(800, x, 1e-6);
    EXPECT_NEAR(300, y, 1e-6);
    double h, p;
    // Half a pixel is added on the way in, so 399.5 and 299.5 are the exact middle of 800 by 600.
    ASSERT_TRUE(t.XYtoHP(399.5, 299.5, &h, &p));
    EXPECT_NEAR(0, h, 1e-9);
    EXPECT_NEAR(0, p, 1e-9);
    // The earlier call wrote real values, so the outputs are reset to show that this one leaves
    // them alone.
    x = y = -1;
    EXPECT_FALSE(t.HPtoXY(180, 0, &x, &y));  // behind the view: nothing written
    EXPECT_EQ(-1, x);
    EXPECT_TRUE(t.HPtoXY(10, 5, nullptr, nullptr));

    // The last column is the image of the view axis (0, 0, 1), here (1, 0, 0), and that direction
    // has heading 90.
    double m[3][3] = {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}};  // looks along +x
    t.SetMatrix(m);
    ASSERT_TRUE(t.XYtoHP(399.5, 299.5, &h, &p));
    EXPECT_NEAR(90, h, 1e-9);

    double cx, cy, cz;
    cTvRectilinear::HPtoXYZ(0, 0, &cx, &cy, &cz);
    EXPECT_NEAR(0, cx, 1e-9);
    EXPECT_NEAR(1, cz, 1e-9);
    cTvRectilinear::HPtoXYZ(-90, 30, &cx, &cy, &cz);
    // In this function heading -90 gives a positive x: cos 30 is about 0.866, while y is sin 30 =
    // 0.5.
    EXPECT_NEAR(std::cos(30 * 0.01745329251994), cx, 1e-9);
    EXPECT_NEAR(0.5, cy, 1e-9);
}
