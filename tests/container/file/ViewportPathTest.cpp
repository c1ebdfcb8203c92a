/*
 * Checks that a viewport path carries two separate views, start and end, through default
 * construction, the eight-value constructor and assignment. The values are whole numbers that a
 * float holds exactly, so plain equality is enough.
 */
#include "container/file/ViewportPath.h"

#include <gtest/gtest.h>

using local::CInteractivity;
using local::CViewportPath;

namespace {
void ExpectView(CInteractivity::CCoord const &c, float azimuth, float elevation, float roll, float fov)
{
    EXPECT_EQ(azimuth, c.GetCenterX());
    EXPECT_EQ(elevation, c.GetCenterY());
    EXPECT_EQ(roll, c.GetRotation());
    // One field of view covers both sides: width and height must be equal.
    EXPECT_EQ(fov, c.GetWidth());
    EXPECT_EQ(fov, c.GetHeight());
}
}  // namespace

TEST(ViewportPath, DefaultsAndFields)
{
    CViewportPath d;
    ExpectView(d.GetStartCoord(), 0, 0, 0, 90);
    ExpectView(d.GetEndCoord(), 0, 0, 0, 90);

    CViewportPath p(10, 20, 5, 60, -170, -45, -5, 30);
    ExpectView(p.GetStartCoord(), 10, 20, 5, 60);
    ExpectView(p.GetEndCoord(), -170, -45, -5, 30);

    CViewportPath q;
    q = p;
    ExpectView(q.GetEndCoord(), -170, -45, -5, 30);
    CInteractivity::CCoord copy = q.GetStartCoord();
    copy.SetCenterX(99);  // a copy, not the path's own view
    ExpectView(q.GetStartCoord(), 10, 20, 5, 60);
}
