/*
 * Exercises the behaviour of the Sensor base through a small model built from a plain list of
 * lenses. The tests cover slice names and sizes, the choice of lens for a direction, intersections
 * with lens extents, translation limits and copying. Lenses come from one helper that varies
 * number, axis, draw order, size and the PTZ flag, so a difference in a result can be traced to
 * one of these. LensSphericalVector keeps its first successful lens choice, which is why the tests
 * take a new one for each fresh question.
 */
#include "LensFixtures.h"

#include "lens/Sensor.h"
#include "tests/support/LensListSensor.h"

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>

#include <sstream>

using namespace local;
using namespace lenstest;

namespace {

// The smallest model: a list of first-model lenses.
class ListSensor : public testsupport::LensListSensor
{
public:
    // Rows become the vertical slicing count and columns the horizontal one; their product is the
    // total, as with 3 and 2 giving 6 slices.
    explicit ListSensor(std::vector<boost::shared_ptr<Lens>> l = {}, std::uint16_t rows = 1, std::uint16_t columns = 1)
        : LensListSensor(std::move(l))
    {
        m_VerticalSlicingCount = rows;
        m_HorizontalSlicingCount = columns;
    }
};

// The extent is centred on the lens axis, so two lenses with close axes overlap and compete for
// the directions between them.
boost::shared_ptr<Lens> lensAt(unsigned number, SphericalVector const &axis, unsigned char drawOrder, float w = 1216,
                               float h = 1216, bool ptz = false)
{
    return boost::shared_ptr<Lens>(new CurvoLens(number, 6, w, h, 0.885f, 0, 0, 0, 0, 0, axis,
                                                 SphericalPolygon(axis, RadianAngle(1.0f), 1.0f), drawOrder, ptz,
                                                 false, false));
}

}  // namespace

TEST(Sensor, DefaultsSliceNamesAndSizes)
{
    RCPtr<Sensor> const s = RCPtr<Sensor>::share(new ListSensor({lensAt(1, dir(0, 0), 0, 1216.9f, 1000)}));
    EXPECT_EQ(s->GetVerticalSlicingCount(), 1);
    EXPECT_EQ(s->GetHorizontalSlicingCount(), 1);
    EXPECT_EQ(s->GetTotalSlices(), 1);
    EXPECT_EQ(s->GetBitsPerPixel(), 8);
    EXPECT_EQ(s->GetSliceNames(eFrontLens), std::vector<std::string>{"0x0"});
    // The lens is 1216.9 wide; the fraction is cut off, not rounded up to 1217.
    EXPECT_EQ(s->GetImageWidth(), 1216u);
    EXPECT_EQ(s->GetSliceWidth(), 1216u);
    EXPECT_EQ(s->GetImageHeight(), 1000u);
    // A lens the sensor lacks has no size and no names.
    EXPECT_EQ(s->GetImageWidth(eTopLens), 0u);
    EXPECT_EQ(s->GetSliceHeight(eTopLens), 0u);
    EXPECT_TRUE(s->GetSliceNames(eTopLens).empty());

    RCPtr<Sensor> const cut = RCPtr<Sensor>::share(new ListSensor({lensAt(1, dir(0, 0), 0)}, 2, 2));
    // A 1216 by 1216 image cut 2 by 2 gives slices of 608. Names are the x and y offsets of a
    // slice, with x running fastest.
    EXPECT_EQ(cut->GetSliceNames(eFrontLens), (std::vector<std::string>{"0x0", "608x0", "0x608", "608x608"}));
    EXPECT_EQ(cut->GetSliceWidth(eFrontLens), 608u);
    char name[32];
    EXPECT_STREQ(cut->GetSliceName(name, sizeof name, 608, 0), "608x0");
    // Four characters hold three of the name and the terminator, so "608x0" is cut to "608"
    // without writing past the buffer.
    char small[4];
    EXPECT_STREQ(cut->GetSliceName(small, sizeof small, 608, 0), "608");

    std::ostringstream os;
    os << *s;
    EXPECT_EQ(os.str(), "Sensor\nNumberOfVerticalSlicings:   1\nNumberOfHorizontalSlicings: 1\n"
                        "BitsPerPixel:               8\n");
}

TEST(Sensor, LensChoiceByDrawOrder)
{
    SphericalVector const seen = dir(0.05f, 0.05f);
    struct Case
    {
        // The higher draw order wins, as 5 over 3 in either position. On a tie the lens that comes
        // first in the list is kept, so {4, 4} gives 0.
        unsigned char first, second;
        int expected;
    } const cases[] = {{3, 5, 1}, {5, 3, 0}, {4, 4, 0}, {0, 0, 0}};
    for (Case const &c : cases) {
        RCPtr<Sensor> const s =
            RCPtr<Sensor>::share(new ListSensor({lensAt(0, dir(0, 0), c.first), lensAt(1, dir(0, 0.1f), c.second)}));
        LensSphericalVector const v(seen);
        EXPECT_EQ(v.getLensID(s), c.expected) << int(c.first) << "," << int(c.second);
        EXPECT_TRUE(v.isContained(s));
        ImagePoint const p = v.getImagePoint(s);
        EXPECT_EQ(p, s->getLens(c.expected)->getImagePoint(seen));
    }

    RCPtr<Sensor> const one = RCPtr<Sensor>::share(new ListSensor({lensAt(4, dir(0, 0), 1)}));
    RCPtr<Sensor> const other = RCPtr<Sensor>::share(new ListSensor({lensAt(2, dir(0, 0), 1)}));
    LensSphericalVector const v(dir(0, 0));
    EXPECT_EQ(v.getLensID(one), 4);
    // Lens 4 does not exist in this second sensor, yet it is still the answer: once found, the
    // number is not searched for again, whichever sensor is passed.
    EXPECT_EQ(v.getLensID(other), 4);   // the first answer stays
    LensSphericalVector const nowhere(dir(0, 3.0f));
    EXPECT_EQ(nowhere.getLensID(one), -1);
    EXPECT_FALSE(nowhere.isContained(one));
    EXPECT_EQ(nowhere.getImagePoint(one), ImagePoint(0, 0));
    RCPtr<Sensor> const behind = RCPtr<Sensor>::share(new ListSensor({lensAt(9, dir(0, 3.0f), 0)}));
    // A failed search is not kept: -1 from the first sensor leaves the vector free to find lens 9
    // here.
    EXPECT_EQ(nowhere.getLensID(behind), 9);   // searched again, found this time
}

TEST(Sensor, IntersectionsWithTheLensExtents)
{
    // Three lenses make the searched numbers 0 to 2. Lens 1 is the PTZ one, so passing true below
    // drops it and leaves lens 0 alone.
    RCPtr<Sensor> const s = RCPtr<Sensor>::share(new ListSensor(
        {lensAt(0, dir(0, 0), 0), lensAt(1, dir(0, 0.6f), 0, 1216, 1216, true), lensAt(7, dir(0, 0.3f), 0)}));
    SphericalPolygon const view(dir(0, 0.3f), RadianAngle(0.4f));
    std::vector<LensSphericalPolygon> const all = s->getIntersection(view, false);
    std::vector<LensSphericalPolygon> const fixed = s->getIntersection(view, true);
    ASSERT_EQ(all.size(), 2u);   // lens 7 lies outside 0 .. count - 1
    EXPECT_EQ(all[0].getLensID(), eTopLens);
    EXPECT_EQ(all[1].getLensID(), eFrontLens);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].getLensID(), eTopLens);

    // No lens has number 5, and the result is an empty list, not an error.
    EXPECT_TRUE(s->getIntersectionWithViewportForLens(5, 0, 0, 0, 40, 30, 0, 0).empty());
    SphericalPolygonList const seen = s->getIntersectionWithViewportForLens(0, 0, 0, 0, 40, 30, 0, 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isContained(dir(0, 0)));
}

TEST(Sensor, TranslationLimitsAndAdjustments)
{
    struct Case
    {
        // Both limits share the term (w - 384) * (-1 / 11200) + 0.07, driven by the width. At 664
        // that is -0.025 + 0.07, so 0.5 becomes 0.545. The wide case scales only x by w / h: 0.664
        // - 0.11 + 0.07 is about 0.624 for x, against 0.46 for y.
        float w, h, xMax, yMax;
    } const cases[] = {
        {384, 384, 0.57f, 0.57f},
        {664, 664, 0.545f, 0.545f},
        {1616, 1216, float(1616.0 / 1216 * 0.5 + (1616 - 384) * (-1.0 / 11200) + 0.07), 0.5f + float((1616 - 384) * (-1.0 / 11200) + 0.07)},
    };
    for (Case const &c : cases) {
        RCPtr<Sensor> const s = RCPtr<Sensor>::share(new ListSensor({lensAt(0, dir(0, 0), 0, c.w, c.h)}));
        float xMax, xMin, yMax, yMin;
        s->getXYTranslationLimits(90, 60, xMax, xMin, yMax, yMin);
        EXPECT_NEAR(xMax, c.xMax, 1e-6);
        EXPECT_EQ(xMin, -xMax);
        EXPECT_NEAR(yMax, c.yMax, 1e-6);
        EXPECT_EQ(yMin, -yMax);
    }
    RCPtr<Sensor> const none = RCPtr<Sensor>::share(new ListSensor());
    float xMax, xMin, yMax, yMin;
    // Without a lens there is no size to work from, and the limits are plain halves.
    none->getXYTranslationLimits(0, 0, xMax, xMin, yMax, yMin);
    EXPECT_EQ(xMax, 0.5f);
    EXPECT_EQ(xMin, -0.5f);
    EXPECT_EQ(yMax, 0.5f);
    EXPECT_EQ(yMin, -0.5f);

    SphericalVector pan = dir(0.1f, 0.2f);
    float fov = 60, x = 3, y = 4, a = 1, b = 2;
    none->AdjustPanAngleFOVTranslation(pan, fov, x, y);
    EXPECT_EQ(pan, dir(0.1f, 0.2f));
    EXPECT_EQ(fov, 60);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The call above zeroed both translations, so they need new values before the second method
    // can be seen to clear them.
    x = 3;
    y = 4;
    none->AdjustPanVectorTranslationVector(a, b, x, y);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST(Sensor, CopiesStartUncounted)
{
    ListSensor a({}, 3, 2);
    // The count belongs to the object and is not copied, while the slicing is: the copy has one
    // reference and 3 * 2 slices.
    RCPtr<Sensor> held = RCPtr<Sensor>::share(new ListSensor(a));
    EXPECT_EQ(held->ReferenceCount(), 1);
    EXPECT_EQ(held->GetTotalSlices(), 6);
}
