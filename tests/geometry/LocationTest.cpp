/*
 * Checks the text form, equality and setters of the location and attitude classes. A map location
 * is also a CLocation, yet holds a second latitude and longitude of its own, so the tests give the
 * two pairs different values to tell them apart.
 */
#include "geometry/Location.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace local;

namespace {
template <class T>
std::string Text(T const &v)
{
    std::ostringstream os;
    os << v;
    return os.str();
}
}  // namespace

TEST(Location, TextsAndTheSeparateMapPosition)
{
    CMapLocation m;
    EXPECT_EQ("{map id: 0, loc: {latitude: 0, longitude: 0, elevation: 0}, loc id: 0, loc desc: , site id: 0, "
              "site name: , latitude: 0, longitude: 0}",
              Text(m));
    // This changes the map position alone; the latitude inside loc stays 0 in the text below.
    m.SetLatitude(5);
    EXPECT_EQ(5, m.GetLatitude());
    EXPECT_EQ("{map id: 0, loc: {latitude: 0, longitude: 0, elevation: 0}, loc id: 0, loc desc: , site id: 0, "
              "site name: , latitude: 5, longitude: 0}",
              Text(m));
    CMapLocation n(CLocation(1.5, -2, 300), 7, 8, "desk", 9, "site A", 10.25, 11);
    EXPECT_EQ("{map id: 7, loc: {latitude: 1.5, longitude: -2, elevation: 300}, loc id: 8, loc desc: desk, "
              "site id: 9, site name: site A, latitude: 10.25, longitude: 11}",
              Text(n));
    EXPECT_EQ(300, n.GetEle());
    // The cast picks the base class's output operator, which leaves out the map fields.
    EXPECT_EQ("{latitude: 1.5, longitude: -2, elevation: 300}", Text(static_cast<CLocation const &>(n)));
}

TEST(Location, Equality)
{
    CMapLocation a(CLocation(1, 2, 3), 1, 2, "d", 3, "s", 4, 5);
    CMapLocation b(CLocation(1, 2, 3), 99, 2, "d", 3, "s", 4, 5);
    EXPECT_TRUE(a == b);  // the map id is not compared
    b.SetSiteName("t");
    EXPECT_TRUE(a != b);
    // Equality follows floating point rules, so a location holding a NaN differs even from itself.
    CLocation nan(std::nan(""), 0, 0);
    EXPECT_FALSE(nan == nan);
    EXPECT_TRUE(nan != nan);
    a.SetMapid(42);
    EXPECT_EQ(42u, a.GetMapId());
}

TEST(Location, Attitude)
{
    CAttitude a(CTimeCode(10, 5), CTimeCode(11, 0), 1.5, -2, 3, 4, CTimeCode(12, 0));
    CAttitude b(a);
    EXPECT_TRUE(a == b);
    b.SetBank(3.5);
    EXPECT_TRUE(a != b);
    b = a;
    // The last update time takes part in the comparison.
    b.SetDTLastUpdate(CTimeCode(13, 0));
    EXPECT_FALSE(a == b);
    std::ostringstream t1, t2, t3;
    t1 << CTimeCode(10, 5);
    t2 << CTimeCode(11, 0);
    t3 << CTimeCode(12, 0);
    // The time codes' own output is spliced in, so this pins the labels and their order, not the
    // time format.
    EXPECT_EQ("{begin DT: " + t1.str() + "end DT: " + t2.str() + "heading: 1.5, pitch: -2, bank: 3, elevation: 4" +
                  "last update DT: " + t3.str() + "}",
              Text(a));
}
