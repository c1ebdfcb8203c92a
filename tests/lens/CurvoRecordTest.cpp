/*
 * Pins the 128-byte calibration record byte by byte: big-endian words and floats, a flags byte and
 * room for six extent vertices. Records are either built by hand at fixed offsets and read by a
 * CurvoLens constructor, or written by PackInto and inspected as raw bytes, so reading and writing
 * are each checked apart from the round trip that joins them. Further tests cover extents the
 * record cannot hold, the conversion of old-style calibrations given in degrees, and the
 * constructor that takes a buffer.
 */
#include "LensFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ios>
#include <vector>

using namespace local;
using namespace lenstest;

namespace {

std::vector<unsigned char> bytesOf(void const *p, std::size_t n)
{
    auto const *b = static_cast<unsigned char const *>(p);
    return std::vector<unsigned char>(b, b + n);
}

// Shifting instead of copying memory gives big-endian order on every host: 1616 is 0x650 and
// becomes 00 00 06 50.
void putWord(unsigned char *at, std::uint32_t v)
{
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

void putFloat(unsigned char *at, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    putWord(at, v);
}

// Unlike ==, this tells 0.0f from -0.0f and finds a NaN equal to an identical NaN.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string messageOf(SystemError const &e) { return e.getStackTrace().back().message; }

// A record written from the table by hand: 1616 x 1216, sigma 0.885, a triangle of extent.
CurvoLensCalibrationUint32Type_v1 handMadeRecord(unsigned char flags, unsigned char vertices)
{
    // Zeroed first, so offsets not written below read as 0. The matrix fills bytes 40 to 75, four
    // single bytes follow, and vertices start at 80 with 8 bytes each, which leaves (128 - 80) / 8
    // = 6 slots.
    unsigned char b[128] = {};
    putWord(b + 0, 1616);
    putWord(b + 4, 1216);
    putFloat(b + 8, 0.885f);
    putFloat(b + 12, 0.01f);
    putFloat(b + 24, 4.0f);
    putFloat(b + 32, 0.2f);   // axis latitude
    putFloat(b + 36, 0.5f);
    float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        putFloat(b + 40 + 4 * i, identity[i]);
    b[76] = flags;
    b[77] = 3;
    b[78] = 6;
    b[79] = vertices;
    // Three latitude and longitude pairs are written whatever the vertices argument says, so a
    // test can claim a count that differs from the data.
    float const tri[6] = {0, 0, 0, 0.6f, 0.5f, 0.3f};
    for (int i = 0; i < 6; ++i)
        putFloat(b + 80 + 4 * i, tri[i]);
    CurvoLensCalibrationUint32Type_v1 r;
    std::memcpy(&r, b, sizeof r);
    return r;
}

}  // namespace

TEST(CurvoRecord, PacksTheTableByteForByte)
{
    CurvoLens lens = firstModelLens();
    lens.setMirroredFlag(true);
    CurvoLensCalibrationUint32Type_v1 r;
    lens.PackInto(r);
    std::vector<unsigned char> const b = bytesOf(&r, sizeof r);
    std::vector<unsigned char> const head = {0x00, 0x00, 0x06, 0x50, 0x00, 0x00, 0x04, 0xc0, 0x3f, 0x62, 0x8f, 0x5c};
    EXPECT_EQ(std::vector<unsigned char>(b.begin(), b.begin() + 12), head);
    EXPECT_EQ(b[76], 0x02);
    EXPECT_EQ(b[77], 3);
    EXPECT_EQ(b[78], 6);
    EXPECT_EQ(b[79], 4);
    for (int i = 80 + 4 * 8; i < 128; ++i)
        EXPECT_EQ(b[i], 0) << i;   // unused vertex slots
    // The matrix row by row: m01 = 0.01 is 3c 23 d7 0a.
    EXPECT_EQ(std::vector<unsigned char>(b.begin() + 44, b.begin() + 48),
              (std::vector<unsigned char>{0x3c, 0x23, 0xd7, 0x0a}));

    lens.setSphericalPositionValidFlag(false);
    lens.PackInto(&r);
    // Bit 0x40 is inverted: it is set when the spherical position is not valid. Together with the
    // mirrored bit 0x02 that makes 0x42.
    EXPECT_EQ(bytesOf(&r, sizeof r)[76], 0x42);
}

TEST(CurvoRecord, ReadsHandMadeBytes)
{
    // Flags 0x06 combine the mirrored bit 0x02 and the rotating bit 0x04. The PTZ state is taken
    // from the last constructor argument, not from the record; a record with flags 0 below gives a
    // PTZ lens when true is passed.
    CurvoLens const lens(4, handMadeRecord(0x06, 3), false);
    EXPECT_EQ(lens.getLensNumber(), 4u);
    EXPECT_EQ(lens.getLensCount(), 6u);
    EXPECT_EQ(lens.getLensImageWidth(), 1616.0f);
    EXPECT_EQ(lens.getLensImageHeight(), 1216.0f);
    EXPECT_EQ(lens.getSigma(), 0.885f);
    EXPECT_EQ(lens.getLambda(), 0.01f);
    EXPECT_EQ(lens.getOpticalAxisXOffset(), 4.0f);
    EXPECT_EQ(lens.getDrawOrder(), 3);
    EXPECT_EQ(lens.getLensAxis(), dir(0.2f, 0.5f));
    EXPECT_FALSE(lens.isPTZ());
    EXPECT_TRUE(lens.isMirrored());
    EXPECT_TRUE(lens.isRotating());
    EXPECT_TRUE(lens.getSphericalPositionValidFlag());
    ASSERT_EQ(lens.getImageExtent().GetNumberOfVertices(), 3u);
    EXPECT_EQ(lens.getImageExtent().getVertex(2u), dir(0.5f, 0.3f));

    EXPECT_TRUE(CurvoLens(0, handMadeRecord(0x00, 3), true).isPTZ());
    EXPECT_FALSE(CurvoLens(0, handMadeRecord(0x40, 3), false).getSphericalPositionValidFlag());
    // Short extents are accepted on reading.
    EXPECT_EQ(CurvoLens(0, handMadeRecord(0, 2), false).getImageExtent().GetNumberOfVertices(), 2u);
    // Unsigned sizes above 2^31 keep their value.
    CurvoLensCalibrationUint32Type_v1 big = handMadeRecord(0, 3);
    // Overwrites the first word, the width. Read as a signed integer, 0x80000000 would turn
    // negative; as unsigned it is 2^31, which a float holds exactly.
    putWord(reinterpret_cast<unsigned char *>(&big), 0x80000000u);
    EXPECT_EQ(CurvoLens(0, big, false).getLensImageWidth(), 2147483648.0f);
}

TEST(CurvoRecord, RoundTripKeepsTheLens)
{
    CurvoLens const lens = firstModelLens();
    CurvoLensCalibrationUint32Type_v1 r;
    lens.PackInto(r);
    CurvoLens const back(lens.getLensNumber(), r, false);
    EXPECT_TRUE(back == lens);
    CurvoLensCalibrationUint32Type_v1 again;
    // Packing again compares the whole record, including anything operator== might not look at.
    back.PackInto(again);
    EXPECT_EQ(bytesOf(&again, sizeof again), bytesOf(&r, sizeof r));

    CurvoLens fractional(lens);
    // The record stores whole pixels and the fraction is cut off, not rounded: 1616.7 comes back
    // as 1616, not 1617.
    fractional.setLensImageWidth(1616.7f);
    fractional.PackInto(r);
    EXPECT_EQ(CurvoLens(0, r, false).getLensImageWidth(), 1616.0f);

    // A null axis goes out as (0, 0) and comes back as that direction.
    CurvoLens nullAxis(lens);
    nullAxis.setLensAxis(SphericalVector());
    nullAxis.PackInto(r);
    EXPECT_EQ(CurvoLens(0, r, false).getLensAxis(), dir(0, 0));
}

TEST(CurvoRecord, RefusesExtentsItCannotCarry)
{
    try {
        // Seven vertices would need 80 + 7 * 8 = 136 bytes, more than the record has, so the
        // constructor must throw before it reads them.
        CurvoLens(0, handMadeRecord(0, 7), false);
        FAIL();
    } catch (SystemError const &e) {
        EXPECT_EQ(messageOf(e), "Curvo calibration image extent is longer than supported, can't unpack");
    }

    CurvoLens seven = firstModelLens();
    SphericalPolygon extent;
    // Seven points on a small ring. The last angle is 6 * 0.9 = 5.4, short of a full turn of 6.28,
    // so no vertex repeats.
    for (int i = 0; i < 7; ++i)
        extent.addVertex(dir(0.1f * std::sin(i * 0.9f), 0.1f * std::cos(i * 0.9f)));
    seven.setImageExtent(extent);
    CurvoLensCalibrationUint32Type_v1 r;
    // The 0xAB fill shows what a failed PackInto touched. Size and vertex count are already
    // written when it throws, and the matrix bytes are 0 instead of 0xAB, so the record was
    // cleared first. After an exception the record is only partly filled and must not be used.
    std::memset(&r, 0xAB, sizeof r);
    try {
        seven.PackInto(r);
        FAIL();
    } catch (SystemError const &e) {
        EXPECT_EQ(messageOf(e), "Curvo calibration image extent is longer than supported, can't pack");
    }
    std::vector<unsigned char> const b = bytesOf(&r, sizeof r);
    EXPECT_EQ(b[0], 0x00);
    EXPECT_EQ(b[3], 0x50);
    EXPECT_EQ(b[79], 7);
    for (int i = 40; i < 76; ++i)
        EXPECT_EQ(b[i], 0) << i;   // the matrix comes after the test

    CurvoLens empty = firstModelLens();
    // Writing is stricter than reading: a record with two vertices can be read, but by the message
    // below an extent of two points or fewer is refused when packing.
    empty.setImageExtent(SphericalPolygon());
    try {
        empty.PackInto(r);
        FAIL();
    } catch (SystemError const &e) {
        EXPECT_EQ(messageOf(e), "Curvo calibration image extent is not a valid polygon <= 2 points");
    }
}

TEST(CurvoRecord, OldStyleCalibration)
{
    OldstyleLensCalibrationDoubleType_t const cal{30, 10, 0, 90, 2, -1};
    CurvoLens const lens(3, cal, 1216, 1216, true);
    Transformation const m = lens.getMapImageExtentTranform();
    // With a bank of 0 and true as the last argument, the expected matrix only negates y, taking
    // (x, y) to (x, -y).
    float const expected[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(m.GetElement(r, c), expected[r][c], 1e-6) << r << c;
    EXPECT_EQ(lens.getLensNumber(), 3u);
    EXPECT_EQ(lens.getLensCount(), 6u);
    EXPECT_EQ(lens.getDrawOrder(), 3);
    EXPECT_EQ(lens.getSigma(), 1.0f);
    EXPECT_EQ(lens.getOpticalAxisXOffset(), 2.0f);
    SphericalVector const axis(RadianAngle(DegreeAngle(10.0f)), RadianAngle(DegreeAngle(30.0f)));
    EXPECT_EQ(lens.getLensAxis(), axis);
    SphericalPolygon const cap(axis, RadianAngle(DegreeAngle(90.0f)), 1.0f);
    SphericalPolygon const extent = lens.getImageExtent();
    ASSERT_EQ(extent.GetNumberOfVertices(), cap.GetNumberOfVertices());
    for (unsigned i = 0; i < cap.GetNumberOfVertices(); ++i)
        EXPECT_LT(angleBetween(extent.getVertex(i), cap.getVertex(i)), 1e-4);

    // A bank turns the extent with it, about the axis.
    OldstyleLensCalibrationDoubleType_t banked = cal;
    // The first vertex must move by more than 0.1 radians yet keep its distance from the axis,
    // which singles out a rotation about that axis.
    banked.LensBank = 20;
    SphericalPolygon const turned = CurvoLens(3, banked, 1216, 1216, true).getImageExtent();
    ASSERT_EQ(turned.GetNumberOfVertices(), 4u);
    EXPECT_GT(angleBetween(turned.getVertex(0u), cap.getVertex(0u)), 0.1);
    EXPECT_NEAR(angleBetween(turned.getVertex(0u), axis), angleBetween(cap.getVertex(0u), axis), 1e-4);
}

// The axis angles are narrowed to float before they become radians. Each value below gives another
// float when the double is converted unnarrowed, so a compiler that folds the narrowing away
// (GCC 12's vectoriser did at -O2 and above) is caught bit for bit.
TEST(CurvoRecord, OldStyleAxisIsNarrowedBeforeConversion)
{
    // The volatile float forces the narrowing to happen here too. Without it the compiler could
    // fold it away in the expected value as well, and the test would agree with a wrong result.
    auto radiansOf = [](double degrees) {
        volatile float narrowed = static_cast<float>(degrees);
        return static_cast<float>(double(narrowed) * RADIANS_PER_DEGREE);
    };
    auto unnarrowed = [](double degrees) {
        volatile double kept = degrees;
        return static_cast<float>(kept * RADIANS_PER_DEGREE);
    };
    struct Case
    {
        double heading, pitch;
    } const cases[] = {{-39.3367, -38.4523}, {-37.052, -36.8309}, {-36.6098, -39.1156}};
    for (Case const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.heading << " " << c.pitch);
        // Makes sure the case can tell the two conversions apart; if both gave the same bits, the
        // comparison below would pass either way.
        ASSERT_FALSE(sameBits(radiansOf(c.heading), unnarrowed(c.heading))) << "the case shows nothing";
        ASSERT_FALSE(sameBits(radiansOf(c.pitch), unnarrowed(c.pitch))) << "the case shows nothing";
        for (bool flip : {false, true}) {
            OldstyleLensCalibrationDoubleType_t const cal{c.heading, c.pitch, 5, 90, 0, 0};
            SphericalVector const axis = CurvoLens(1, cal, 1216, 1216, flip).getLensAxis();
            EXPECT_TRUE(sameBits(axis.latitude().radians(), radiansOf(c.pitch)))
                << std::hexfloat << axis.latitude().radians() << " " << radiansOf(c.pitch);
            EXPECT_TRUE(sameBits(axis.longitude().radians(), radiansOf(c.heading)))
                << std::hexfloat << axis.longitude().radians() << " " << radiansOf(c.heading);
        }
    }
}

TEST(CurvoRecord, BufferConstructorIgnoresTheBuffer)
{
    char junk[16] = "not a record";
    // Passing nullptr as well as a 16-byte buffer, far shorter than a record, shows that the
    // contents are not read. The number comes from the second argument and the rest keeps its
    // defaults.
    CurvoLens const a(junk, 5), b(nullptr, 5);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.getLensNumber(), 5u);
    EXPECT_EQ(a.getLensCount(), 6u);
    EXPECT_EQ(a.getLensImageWidth(), 1616.0f);
}
