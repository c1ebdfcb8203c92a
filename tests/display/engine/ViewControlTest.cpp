#include "display/engine/DisplayControl.h"

#include <gtest/gtest.h>

#include <cmath>

using local::CDisplayControl;

namespace {

local::SphericalVector Deg(float latitude, float longitude)
{
    return local::SphericalVector(local::RadianAngle(local::DegreeAngle(latitude)),
                                  local::RadianAngle(local::DegreeAngle(longitude)));
}

struct View {
    float az, el, bank, fov, x, y;
    bool changed;
};

View Pass(CDisplayControl &c)
{
    View v;
    v.changed = c.UpdateAndGetViewingAxis(v.az, v.el, v.bank, v.fov, v.x, v.y);
    return v;
}

// One step from a start state: the step, then the limits.
TEST(DisplayControl, StepsAndLimits)
{
    struct Case {
        char const *name;
        void (CDisplayControl::*step)();
        float az, el, fov;
        float wantAz, wantEl, wantFov, wantBank;
    } const cases[] = {
        {"right across 180", &CDisplayControl::ViewRight, 179, 0, 90, -176.5f, 0, 90, 0},
        {"left across -180", &CDisplayControl::ViewLeft, -179, 0, 90, 176.5f, 0, 90, 0},
        {"up to the pole", &CDisplayControl::ViewUp, 0, 89, 90, 0, 90, 90, 0},
        {"down to the pole", &CDisplayControl::ViewDown, 0, -89, 90, 0, -90, 90, 0},
        {"zoom in at 5", &CDisplayControl::ZoomIn, 0, 0, 5, 0, 0, 5, 0},
        {"zoom out at 120", &CDisplayControl::ZoomOut, 0, 0, 120, 0, 0, 120, 0},
        {"zoom in at 100", &CDisplayControl::ZoomIn, 0, 0, 100, 0, 0, 95, 0},
        {"zoom out at 100", &CDisplayControl::ZoomOut, 0, 0, 100, 0, 0, 105, 0},
        {"roll right", &CDisplayControl::ViewRollRight, 0, 0, 90, 0, 0, 90, 1},
        {"roll left", &CDisplayControl::ViewRollLeft, 0, 0, 90, 0, 0, 90, -1},
    };
    for (auto const &c : cases) {
        CDisplayControl control;
        control.PanView(Deg(c.el, c.az), c.fov, 0);
        Pass(control);
        (control.*c.step)();
        EXPECT_TRUE(control.GetViewChanged()) << c.name;
        View v = Pass(control);
        EXPECT_TRUE(v.changed) << c.name;
        EXPECT_NEAR(c.wantAz, v.az, 1e-3) << c.name;
        EXPECT_NEAR(c.wantEl, v.el, 1e-3) << c.name;
        EXPECT_NEAR(c.wantFov, v.fov, 1e-3) << c.name;
        EXPECT_NEAR(c.wantBank, v.bank, 1e-3) << c.name;
        EXPECT_FALSE(Pass(control).changed) << c.name;
    }
}

TEST(DisplayControl, TranslationStaysWithinItsLimits)
{
    CDisplayControl control;
    control.ViewShiftLeft(); // +4.5, limited to the default 0.1
    EXPECT_FLOAT_EQ(0.1f, control.GetXTranslation());
    control.ViewShiftDown();
    EXPECT_FLOAT_EQ(-0.1f, control.GetYTranslation());
    control.SetTranslationLimits(10, -10, 10, -10);
    control.ViewShiftRight();
    EXPECT_FLOAT_EQ(0.1f - 4.5f, control.GetXTranslation());
    control.SetTranslationLimits(0.5f, -0.5f, 0.5f, -0.5f);
    View v = Pass(control);
    EXPECT_FLOAT_EQ(-0.5f, v.x);
}

// How long an animation runs and where it goes.
TEST(DisplayControl, PanViewGoals)
{
    struct Case {
        char const *name;
        float fromAz;
        float toAz;
        unsigned long ms;
        unsigned passes;     // passes until the goal; 0 = a jump
        float midAz;         // azimuth after half of the passes
    } const cases[] = {
        {"shorter than a cycle", 0, 40, 20, 0, 40},
        {"no time", 0, 40, 0, 0, 40},
        {"500 ms", 0, 80, 500, 16, 40},
        {"170 to -170 through 0", 170, -170, 480, 16, 0},
    };
    for (auto const &c : cases) {
        CDisplayControl control;
        control.PanView(Deg(0, c.fromAz), 90, 0);
        Pass(control);
        control.PanView(Deg(10, c.toAz), 60, c.ms);
        if (c.passes == 0) {
            View v = Pass(control);
            EXPECT_TRUE(v.changed) << c.name;
            EXPECT_NEAR(c.toAz, v.az, 1e-3) << c.name;
            EXPECT_NEAR(60, v.fov, 1e-3) << c.name;
            EXPECT_EQ(0u, control.GetPassesRemaining()) << c.name;
            continue;
        }
        EXPECT_FALSE(control.GetViewChanged()) << c.name; // an animation does not flag at once
        EXPECT_EQ(c.passes, control.GetPassesRemaining()) << c.name;
        View v{};
        for (unsigned i = 0; i < c.passes / 2; ++i)
            v = Pass(control);
        EXPECT_NEAR(c.midAz, v.az, 1e-3) << c.name;
        for (unsigned i = c.passes / 2; i < c.passes; ++i) {
            v = Pass(control);
            EXPECT_TRUE(v.changed) << c.name << " pass " << i;
        }
        EXPECT_NEAR(c.toAz, v.az, 1e-3) << c.name;
        EXPECT_NEAR(10, v.el, 1e-3) << c.name;
        EXPECT_NEAR(60, v.fov, 1e-3) << c.name;
        EXPECT_EQ(0u, control.GetPassesRemaining());
        EXPECT_FALSE(Pass(control).changed) << c.name;
    }
}

TEST(DisplayControl, TranslateViewAloneLeavesTheDirectionStill)
{
    CDisplayControl control;
    control.SetTranslationLimits(1, -1, 1, -1);
    control.PanView(Deg(0, 90), 90, 300); // 10 passes
    for (int i = 0; i < 10; ++i)
        Pass(control);
    control.TranslateView(0.5f, -0.5f, 300);
    View v{};
    for (int i = 0; i < 10; ++i)
        v = Pass(control);
    EXPECT_NEAR(90, v.az, 1e-3);
    EXPECT_NEAR(0.5f, v.x, 1e-5);
    EXPECT_NEAR(-0.5f, v.y, 1e-5);

    // The display's own pan sets both kinds with one time.
    control.PanView(Deg(0, 0), 90, 300);
    control.TranslateView(0, 0, 300);
    for (int i = 0; i < 10; ++i)
        v = Pass(control);
    EXPECT_NEAR(0, v.az, 1e-3);
    EXPECT_NEAR(0, v.x, 1e-5);
}

TEST(DisplayControl, RatesKeepTheViewChangingUntilStopped)
{
    CDisplayControl control;
    control.PanningVector(10, -5);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(Pass(control).changed) << i;
    EXPECT_NEAR(5, control.GetAzimuth(), 1e-4);
    EXPECT_NEAR(-2.5, control.GetElevation(), 1e-4);
    control.PanningVector(0, 0);
    EXPECT_TRUE(Pass(control).changed); // the setter's own flag
    EXPECT_FALSE(Pass(control).changed);
    control.TranslatingRate(0.1f, 0);
    EXPECT_TRUE(Pass(control).changed);
    EXPECT_TRUE(Pass(control).changed);
    control.TranslatingRate(0, 0);
    Pass(control);
    EXPECT_FALSE(Pass(control).changed);
}

TEST(DisplayControl, ResetViewGoesHomeInHalfASecond)
{
    CDisplayControl control;
    control.PanView(Deg(30, 60), 40, 0);
    control.UpdateBankGoal(12);
    control.ResetView();
    EXPECT_FLOAT_EQ(0, control.GetBank());
    EXPECT_EQ(16u, control.GetPassesRemaining());
    View v{};
    for (int i = 0; i < 16; ++i)
        v = Pass(control);
    EXPECT_NEAR(0, v.az, 1e-3);
    EXPECT_NEAR(0, v.el, 1e-3);
    EXPECT_NEAR(90, v.fov, 1e-3);
}

TEST(DisplayControl, WindowPixelsAndDirections)
{
    CDisplayControl unsized;
    EXPECT_FLOAT_EQ(0, unsized.GetViewPortCenter().x());
    EXPECT_FLOAT_EQ(0, unsized.GetViewPortCenter().y());
    EXPECT_FLOAT_EQ(0, unsized.GetDistance(0));

    CDisplayControl control;
    control.ResizeScene(640, 480);
    EXPECT_NEAR(320, control.GetDistance(640), 1e-3); // 90 degrees: w / 2
    control.PanView(Deg(20, 30), 60, 0);
    control.UpdateBankGoal(15);

    // The window centre is the view axis.
    local::SphericalVector centre = control.XYtoHP(control.GetViewPortCenter());
    EXPECT_NEAR(20, centre.latitude().degrees(), 1e-2);
    EXPECT_NEAR(30, centre.longitude().degrees(), 1e-2);
    local::SphericalVector delta = control.GetDeltaVector(control.GetViewPortCenter());
    EXPECT_NEAR(0, delta.latitude().degrees(), 1e-2);
    EXPECT_NEAR(0, delta.longitude().degrees(), 1e-2);

    // Pixels go to directions and back.
    local::FPoint const points[] = {{320, 240}, {10, 10}, {600, 400}, {320, 50}, {100, 470}};
    for (auto const &p : points) {
        local::FPoint back = control.HPtoXY(control.XYtoHP(p));
        EXPECT_NEAR(p.x(), back.x(), 0.05) << p.x() << "," << p.y();
        EXPECT_NEAR(p.y(), back.y(), 0.05) << p.x() << "," << p.y();
    }

    // Without bank, a pixel above the centre looks higher and one to the right looks right.
    control.UpdateBankGoal(0);
    EXPECT_GT(control.XYtoHP(local::FPoint(320, 100)).latitude().degrees(), 20.0f);
    EXPECT_GT(control.GetDeltaVector(local::FPoint(500, 240)).longitude().degrees(), 0.0f);
}

}  // namespace
