/*
 * Checks the binary records of directions, transformations and polygons, both as exact bytes and
 * by reading them back. encode() writes a value into a pre-filled buffer and decode() reads bytes
 * through an aligned copy, both in the host's byte order. Each record starts with a version, and a
 * polygon holds whole direction records with versions of their own. A refused record must leave
 * the target as it was.
 */
#include "TestGeometry.h"

#include "geometry/GeometryCDR.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

#include <vector>

using namespace local;
using namespace geomtest;

namespace {

using Bytes = std::vector<unsigned char>;

// Writes into a buffer full of 0xAA, so that padding the writer left alone would show.
template <class T>
Bytes encode(T const &value)
{
    alignas(8) static char buffer[4096];
    std::memset(buffer, 0xAA, sizeof buffer);
    ACE_OutputCDR out(buffer, sizeof buffer, ACE_CDR_BYTE_ORDER);
    EXPECT_TRUE(out << value);
    Bytes b;
    // The stream may spread over a chain of blocks, so the bytes of each are joined.
    for (ACE_Message_Block const *m = out.begin(); m; m = m->cont())
        b.insert(b.end(), m->rd_ptr(), m->wr_ptr());
    return b;
}

// The reader gets an aligned copy, as a stream over a received buffer would be.
template <class T>
bool decode(Bytes const &b, T &target)
{
    // Doubles give the storage their own alignment. The extra element makes up for the division
    // rounding down, as 12 / 8 + 1 = 2 doubles hold 12 bytes, and keeps the storage non-empty for
    // an empty record.
    std::vector<double> aligned(b.size() / sizeof(double) + 1);
    if (!b.empty())
        std::memcpy(aligned.data(), b.data(), b.size());
    ACE_InputCDR in(reinterpret_cast<char const *>(aligned.data()), b.size(), ACE_CDR_BYTE_ORDER);
    return in >> target;
}

// A null direction ends after its flag at offset 2 and one padding byte; a non-null one goes on
// with two floats at offsets 4 and 8.
Bytes const NULL_VECTOR = {0x01, 0x00, 0x01, 0x00};
Bytes const ONE_TWO = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x00, 0x40};

}  // namespace

TEST(GeometryCDR, DirectionRecords)
{
    EXPECT_EQ(encode(SphericalVector()), NULL_VECTOR);
    EXPECT_EQ(encode(dir(1, 2)), ONE_TWO);
    SphericalVector v = dir(5, 5);
    ASSERT_TRUE(decode(NULL_VECTOR, v));
    EXPECT_TRUE(v.isNull());
    ASSERT_TRUE(decode(ONE_TWO, v));
    EXPECT_EQ(v, dir(1, 2));
    // A null flag of 2 counts as non-null.
    Bytes flagTwo = ONE_TWO;
    flagTwo[2] = 2;
    ASSERT_TRUE(decode(flagTwo, v));
    EXPECT_EQ(v, dir(1, 2));
}

TEST(GeometryCDR, PaddingAfterOtherFieldsIsZero)
{
    alignas(8) static char buffer[64];
    std::memset(buffer, 0xAA, sizeof buffer);
    ACE_OutputCDR out(buffer, sizeof buffer, ACE_CDR_BYTE_ORDER);
    // The single octet pushes the record to offset 2, so there is padding before the version and
    // again before the floats. Each of those bytes must be zero and not the 0xAA of the fill.
    out.write_octet(0x7f);
    ASSERT_TRUE(out << dir(1, 2));
    Bytes const b(out.begin()->rd_ptr(), out.begin()->wr_ptr());
    Bytes const expected = {0x7f, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x80, 0x3f, 0x00, 0x00, 0x00, 0x40};
    EXPECT_EQ(b, expected);
}

TEST(GeometryCDR, RefusedRecordsLeaveTheTarget)
{
    Bytes versionTwo = ONE_TWO;
    versionTwo[0] = 2;
    // In order: another version, a last float one byte short, a header without floats, no bytes at
    // all, and a latitude without its longitude.
    std::vector<Bytes> const bad = {versionTwo, Bytes(ONE_TWO.begin(), ONE_TWO.end() - 1), Bytes{0x01, 0x00, 0x00},
                                    Bytes{}, Bytes(ONE_TWO.begin(), ONE_TWO.begin() + 8)};
    for (Bytes const &b : bad) {
        SphericalVector v = dir(0.25, 0.5);
        EXPECT_FALSE(decode(b, v)) << b.size();
        EXPECT_EQ(v, dir(0.25, 0.5));
    }
}

TEST(GeometryCDR, TransformationRecord)
{
    float const m[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9.5f}};
    Transformation const t(m);
    Bytes const b = encode(t);
    // A header of four bytes and nine floats make 4 + 9 * 4 = 40.
    ASSERT_EQ(b.size(), 40u);
    Bytes expected = {0x01, 0x00, 0x00, 0x00};
    for (auto const &row : m)
        for (float f : row) {
            unsigned char raw[4];
            std::memcpy(raw, &f, 4);
            expected.insert(expected.end(), raw, raw + 4);
        }
    EXPECT_EQ(b, expected);
    EXPECT_EQ(b[4], 0x00);   // 1.0f = 00 00 80 3f
    EXPECT_EQ(b[7], 0x3f);
    Transformation back;
    ASSERT_TRUE(decode(b, back));
    EXPECT_EQ(back, t);
    Transformation untouched;
    EXPECT_FALSE(decode(Bytes(b.begin(), b.end() - 1), untouched));
    EXPECT_EQ(untouched, Transformation());
    Bytes v2 = b;
    v2[0] = 2;
    EXPECT_FALSE(decode(v2, untouched));
    EXPECT_EQ(untouched, Transformation());
}

TEST(GeometryCDR, PolygonRecord)
{
    SphericalPolygon p;
    p.addVertex(dir(1, 2));
    p.addVertex(SphericalVector());
    // The eight bytes of version and count come before vertex records of 12 and 4 bytes, as the
    // null vertex stays short.
    Bytes expected = {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};
    expected.insert(expected.end(), ONE_TWO.begin(), ONE_TWO.end());
    expected.insert(expected.end(), NULL_VECTOR.begin(), NULL_VECTOR.end());
    Bytes const b = encode(p);
    EXPECT_EQ(b, expected);
    SphericalPolygon back;
    ASSERT_TRUE(decode(b, back));
    EXPECT_EQ(back, p);
    // The record holds directions only, so the cartesian points have to be rebuilt on reading.
    EXPECT_EQ(back.GetCartesianPoint(0), CartesianPoint(dir(1, 2)));

    SphericalPolygon const empty;
    EXPECT_EQ(encode(empty), (Bytes{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));

    // Short, a count beyond the bytes left, a damaged vertex, version 2: refused, target unchanged.
    Bytes huge = {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff};
    huge.insert(huge.end(), ONE_TWO.begin(), ONE_TWO.end());
    Bytes damagedVertex = expected;
    // Offset 8 is the version of the first vertex; one bad vertex refuses the whole polygon.
    damagedVertex[8] = 7;
    Bytes v2 = expected;
    v2[0] = 2;
    for (Bytes const &bad : {Bytes(expected.begin(), expected.end() - 1), huge, damagedVertex, v2}) {
        SphericalPolygon target = p;
        EXPECT_FALSE(decode(bad, target));
        EXPECT_EQ(target, p);
    }
}
