// Interactive figures: coordinate arithmetic, defaults and copies.
#include "container/file/Interactivity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

typedef local::CInteractivity::CCoord CCoord;

void ExpectCoord(CCoord const &c, float x, float y, float w, float h, float r)
{
    EXPECT_FLOAT_EQ(c.GetCenterX(), x);
    EXPECT_FLOAT_EQ(c.GetCenterY(), y);
    EXPECT_FLOAT_EQ(c.GetWidth(), w);
    EXPECT_FLOAT_EQ(c.GetHeight(), h);
    EXPECT_FLOAT_EQ(c.GetRotation(), r);
}

TEST(FigureCoord, AngleArithmetic)
{
    ExpectCoord(CCoord(350, 10, 20, 30, 0).AngleDiff(CCoord(10, 20, 10, 10, 90)), -20, -10, 10, 20, -90);
    ExpectCoord(CCoord(10, 0, 0, 0, 0).AngleDiff(CCoord(190, 0, 0, 0, 0)), -180, 0, 0, 0, 0);
    ExpectCoord(CCoord(190, 0, 0, 0, 0).AngleDiff(CCoord(10, 0, 0, 0, 0)), 180, 0, 0, 0, 0);

    const CCoord a(350, 0, 60, 60, 0), b(10, 0, 80, 80, 0);
    ExpectCoord(a.AngleOffset(b.AngleDiff(a), 0.5f), 360, 0, 70, 70, 0);
    ExpectCoord(a.AngleOffsetNorm(b.AngleDiff(a), 0.5f), 0, 0, 70, 70, 0);
    ExpectCoord(CCoord(0, 0, 0, 0, 10).AngleDiffNorm(CCoord(0, 0, 0, 0, 350)), 0, 0, 0, 0, 20);
    ExpectCoord(CCoord(0, 0, 0, 0, 350).AngleDiffNorm(CCoord(0, 0, 0, 0, 10)), 0, 0, 0, 0, 340);
    ExpectCoord(CCoord(-350, 0, 0, 0, 0).AngleDiffNorm(CCoord(720, 0, 0, 0, 0)), 10, 0, 0, 0, 0);
    ExpectCoord(CCoord(1, 2, 3, 4, 5).LinearAdd(CCoord(1, 1, 1, 1, 1), 2), 3, 4, 5, 6, 7);
    ExpectCoord(CCoord(1, 2, 3, 4, 5).LinearSub(CCoord(1, 1, 1, 1, 1), 2), -1, 0, 1, 2, 3);
}

TEST(FigureCoord, HugeAndNonFiniteAnglesEnd)
{
    // A value far beyond one turn is brought into range at once, not turn by turn.
    const float huge = 3.0e38f;
    CCoord c = CCoord(huge, 0, 0, 0, huge).AngleDiffNorm(CCoord(0, 0, 0, 0, 0));
    EXPECT_GE(c.GetCenterX(), -180.0f);
    EXPECT_LE(c.GetCenterX(), 180.0f);
    EXPECT_GE(c.GetRotation(), 0.0f);
    EXPECT_LT(c.GetRotation(), 360.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    ExpectCoord(CCoord(nan, inf, 0, 0, -inf).AngleOffsetNorm(CCoord(), 1), 0, 0, 0, 0, 0);
}

class Watched : public CCoord
{
public:
    void SetCenter(float x, float y) override
    {
        calls += "C";
        CCoord::SetCenter(x, y);
    }
    void SetSize(float w, float h) override
    {
        calls += "S";
        CCoord::SetSize(w, h);
    }
    void SetRotation(float r) override
    {
        calls += "R";
        CCoord::SetRotation(r);
    }
    std::string calls;
};

TEST(FigureCoord, SetCoordGoesThroughTheSetters)
{
    Watched w;
    w.SetCoord(CCoord(1, 2, 3, 4, 5));
    EXPECT_EQ(w.calls, "CSR");
    ExpectCoord(w, 1, 2, 3, 4, 5);
    EXPECT_TRUE(w.GetCoord() == CCoord(1, 2, 3, 4, 5));
    EXPECT_TRUE(w.GetCoord() != CCoord(1, 2, 3, 4, 6));
}

TEST(Figure, DefaultsAndCopies)
{
    local::CInteractivity a, b;
    EXPECT_EQ(a.GetType(), 0);
    EXPECT_EQ(a.GetCoordinateSpace(), 3);
    EXPECT_EQ(a.GetFigureType(), 3);
    EXPECT_EQ(a.GetColor().GetARGB(), 0xFFFF0000ul);
    EXPECT_EQ(a.GetLineWidth(), 1);
    EXPECT_EQ(a.GetTextSize(), 1);
    EXPECT_EQ(a.GetDrawOrder(), 0xFFFFFFFFul);
    EXPECT_TRUE(static_cast<bool>(a.GetID()));
    EXPECT_FALSE(static_cast<bool>(a.GetActionLinkID()));
    EXPECT_FALSE(static_cast<bool>(a.GetPictureID()));
    EXPECT_TRUE(a.GetStartCoord() == CCoord());
    EXPECT_NE(a.GetID(), b.GetID());
    local::CInteractivity c(a);
    EXPECT_EQ(c.GetID(), a.GetID()) << "a copy stands for the same figure";

    Watched w;
    w.SetCoord(CCoord(7, 8, 9, 10, 11));
    a.SetStartCoord(w);
    ExpectCoord(a.GetStartCoord(), 7, 8, 9, 10, 11);

    local::CInteractivity::CVisibility v;
    EXPECT_TRUE(v.GetSphericalVisibility());
    EXPECT_TRUE(v.GetViewportTrayVisibility());
    EXPECT_TRUE(v.GetViewportVisibility());
    EXPECT_FALSE(v.GetControlPointsVisibility());
}

} // namespace
