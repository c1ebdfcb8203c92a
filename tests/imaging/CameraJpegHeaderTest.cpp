// The camera frame header against bytes written by hand from its tables.
#include "imaging/CameraJpegHeader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace local;

namespace {

typedef std::vector<unsigned char> Bytes;

void be16(Bytes &b, size_t at, unsigned v)
{
    b[at] = (unsigned char)(v >> 8);
    b[at + 1] = (unsigned char)v;
}
void be32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = (unsigned char)(v >> (24 - 8 * i));
}
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// A double as the header keeps it: the little-endian image's bytes 3 2 1 0 7 6 5 4.
void dbl(Bytes &b, size_t at, double d)
{
    unsigned char le[8];
    std::memcpy(le, &d, 8);  // the test host is little-endian
    const int order[8] = {3, 2, 1, 0, 7, 6, 5, 4};
    for (int i = 0; i < 8; ++i)
        b[at + i] = le[order[i]];
}

// A zeroed 299-byte buffer with the lead-in, a segment length and the given version.
Bytes blank(int version, unsigned length = 295, size_t size = 299)
{
    Bytes b(size, 0);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF, b[3] = 0xE0;
    // The length field starts at offset 4 and counts itself, so 295 stands for a header of 4 + 295
    // = 299 bytes.
    be16(b, 4, length);
    b[14] = (unsigned char)version;
    return b;
}

}  // namespace

// Fills the header by hand and reads it through the getters alone, so that a mistake shared by a
// setter and its getter cannot hide. The setters are compared with hand-made bytes in the next
// test.
TEST(CameraJpegHeader, CurrentLayoutReadsHandMadeBytes)
{
    Bytes b = blank(9);
    b[6] = 3, b[7] = eGreen2;
    be16(b, 8, eCurvoIICamCode);
    be16(b, 10, 0x1234);
    b[12] = 7, b[13] = 8, b[15] = 85;
    be32(b, 16, 1000);
    // The gains are stored as second, third, first: GetJpegGain returns 11, 22 and 33 although 11
    // lies last, at offset 28.
    be32(b, 20, 22), be32(b, 24, 33), be32(b, 28, 11);
    be32(b, 32, 0xCAFEBABE);
    be32(b, 36, 4242);
    be32(b, 40, 1700000000), be32(b, 44, 123456);
    be32(b, 48, 133333);
    dbl(b, 52, 47.25), dbl(b, 60, -122.5), dbl(b, 68, 310.75);
    be32(b, 76, floatBits(10.5f)), be32(b, 80, floatBits(-3.25f)), be32(b, 84, floatBits(1.5f));
    be32(b, 88, floatBits(123.4f)), be32(b, 92, floatBits(-5.5f));
    be16(b, 96, 10), be16(b, 98, 20), be16(b, 100, 808), be16(b, 102, 608);
    be32(b, 104, floatBits(60.0f));
    be32(b, 108, 77), be32(b, 112, 99), be32(b, 116, 5);
    // Bytes 120 to 124 are the valid marks of the PTZ values. The 2 in byte 121 does not count as
    // set, so the elevation is invalid, though the number itself is still returned.
    b[120] = 1, b[121] = 2, b[122] = 1, b[123] = 1, b[124] = 0;
    // Byte 126 holds the lens bits, 1 for PTZ and 4 for mirrored, with 2 for rotating left clear;
    // bytes 127 and 128 say that location and attitude are set.
    b[126] = 1 | 4, b[127] = 1, b[128] = 1;
    dbl(b, 275, 12.5), dbl(b, 283, 270.0), dbl(b, 291, -15.0);
    const unsigned char *d = b.data();

    EXPECT_TRUE(IsValidTrellisJpeg(d, 299));
    EXPECT_EQ(GetJpegCamTypeId(d), eCurvoIICam);
    EXPECT_EQ(GetJpegLensNo(d, eCurvoIICam), 3u);
    EXPECT_EQ(GetJpegColorPlaneId(d, eCurvoIICam), eGreen2);
    EXPECT_EQ(GetBrambleConfigurationId(d), 0x1234);
    EXPECT_EQ(GetBrambleHardwareVersion(d), 7);
    EXPECT_EQ(GetBrambleFirmwareVersion(d), 8);
    EXPECT_EQ(GetJpegQuality(d), 85);
    EXPECT_EQ(GetJpegShutterSpeed(d), 1000u);
    uint32_t g1, g2, g3;
    GetJpegGain(d, &g1, &g2, &g3);
    EXPECT_EQ(g1, 11u); EXPECT_EQ(g2, 22u); EXPECT_EQ(g3, 33u);
    EXPECT_EQ(GetJpegCameraId(d), 0xCAFEBABEu);
    EXPECT_EQ(GetJpegSeqNumber(d), 4242u);
    uint32_t tc[2];
    GetJpegTimeCode(d, tc);
    EXPECT_EQ(tc[0], 1700000000u); EXPECT_EQ(tc[1], 123456u);
    EXPECT_EQ(GetJpegFrameRate(d), 133333u);
    double la, lo, el, sp, co, mv;
    GetJpegLocationCommentSection(d, &la, &lo, &el);
    EXPECT_EQ(la, 47.25); EXPECT_EQ(lo, -122.5); EXPECT_EQ(el, 310.75);
    ASSERT_TRUE(GetJpegGPSInfo(d, &la, &lo, &el, &sp, &co, &mv));
    EXPECT_EQ(sp, 12.5); EXPECT_EQ(co, 270.0); EXPECT_EQ(mv, -15.0);
    double h, p, bk;
    GetJpegAttitudeCommentSection(d, &h, &p, &bk);
    EXPECT_EQ(h, 10.5); EXPECT_EQ(p, -3.25); EXPECT_EQ(bk, 1.5);
    double v;
    int valid;
    GetJpegPTZAzimuth(d, &v, &valid);
    EXPECT_FLOAT_EQ(v, 123.4f); EXPECT_EQ(valid, 1);
    GetJpegPTZElevation(d, &v, &valid);
    EXPECT_EQ(v, -5.5); EXPECT_EQ(valid, 0) << "a valid byte of 2 is not valid";
    float fov;
    GetJpegPTZAFoV(d, &fov, &valid);
    EXPECT_EQ(fov, 60.0f); EXPECT_EQ(valid, 1);
    uint32_t u;
    GetJpegPTZIris(d, &u, &valid);
    EXPECT_EQ(u, 77u); EXPECT_EQ(valid, 0);
    GetJpegPTZFocus(d, &u, &valid);
    EXPECT_EQ(u, 99u); EXPECT_EQ(valid, 1);
    EXPECT_EQ(GetJpegFilter(d), 5u);
    uint16_t x, y, w, hh;
    GetJpegSliceInfo(d, &x, &y, &w, &hh);
    EXPECT_EQ(x, 10); EXPECT_EQ(y, 20); EXPECT_EQ(w, 808); EXPECT_EQ(hh, 608);
    EXPECT_EQ(IsJpegPTZLens(d), 1);
    EXPECT_EQ(IsJpegMirroredLens(d), 1);
    EXPECT_EQ(IsJpegRotatingLens(d), 0);
    EXPECT_EQ(IsJpegLocationSet(d), 1);
    EXPECT_EQ(IsJpegAttitudeSet(d), 1);
}

// Runs the setters over one buffer and compares it as a whole with bytes written by hand, so a
// byte written in the wrong place or left out shows up too.
TEST(CameraJpegHeader, SettersWriteTheTableBytes)
{
    Bytes mine(299, 0xEE);
    // Has to come first: it replaces the 0xEE filling with zeros and sets the length and version
    // bytes.
    InitializeJpegHeader(mine.data(), 9);
    unsigned char *d = mine.data();
    uint32_t tc[2] = {1700000000, 123456};
    // Has to come before the location, attitude and PTZ setters: it clears the marks in bytes 127
    // and 128 and the PTZ bit in byte 126, which the calls after it turn on again.
    SetJpegCommentSection(d, eTrellisMaxBayer, 0xCAFEBABE, 3, eBlue, 4242, tc, 10, 20, 808, 608, 133333, 85,
                          1000, 11, 22, 33, 5);
    SetJpegGPSInfo(d, 47.25, -122.5, 310.75, 12.5, 270.0, -15.0);
    SetJpegAttitudeCommentSection(d, 10.5, -3.25, 1.5);
    SetJpegPTZCommentSection(d, 123.4, 7, -5.5, 0, 60.0f, 1, 77, 0, 99, 1);
    SetJpegMirroredLens(d, 1);
    SetJpegRotatingLens(d, 1);
    SetJpegRotatingLens(d, 0);

    Bytes b = blank(9);
    b[6] = 3, b[7] = eBlue;
    be16(b, 8, eTrellisMaxBayerCode);
    b[15] = 85;
    be32(b, 16, 1000);
    be32(b, 20, 22), be32(b, 24, 33), be32(b, 28, 11);
    be32(b, 32, 0xCAFEBABE);
    be32(b, 36, 4242);
    be32(b, 40, 1700000000), be32(b, 44, 123456);
    be32(b, 48, 133333);
    dbl(b, 52, 47.25), dbl(b, 60, -122.5), dbl(b, 68, 310.75);
    be32(b, 76, floatBits(10.5f)), be32(b, 80, floatBits(-3.25f)), be32(b, 84, floatBits(1.5f));
    be32(b, 88, floatBits(123.4f)), be32(b, 92, floatBits(-5.5f));
    be16(b, 96, 10), be16(b, 98, 20), be16(b, 100, 808), be16(b, 102, 608);
    be32(b, 104, floatBits(60.0f));
    be32(b, 108, 77), be32(b, 112, 99), be32(b, 116, 5);
    b[120] = 1, b[121] = 0, b[122] = 1, b[123] = 1, b[124] = 0;
    b[126] = 1 | 4, b[127] = 1, b[128] = 1;
    dbl(b, 275, 12.5), dbl(b, 283, 270.0), dbl(b, 291, -15.0);
    EXPECT_EQ(mine, b);

    // The double of 1.0 is 3FF0000000000000: the low word (zero) comes first.
    Bytes one(299, 0);
    InitializeJpegHeader(one.data(), 9);
    SetJpegLocationCommentSection(one.data(), 1.0, 0, 0);
    const unsigned char expect[8] = {0, 0, 0, 0, 0x3F, 0xF0, 0, 0};
    EXPECT_EQ(0, std::memcmp(one.data() + 52, expect, 8));
}

TEST(CameraJpegHeader, SizesAndInitialisationPerVersion)
{
    // The length field is the size less 4 and the comment area the size less 6: for version 9 that
    // is 299, 295 and 293. Versions 0, 10 and 200 get the same 299 bytes as 9.
    struct Row {
        int version;
        unsigned size;
    } rows[] = {{0, 299}, {1, 68}, {'H', 60}, {'N', 60}, {2, 178}, {3, 179}, {4, 259}, {5, 259},
                {6, 259}, {7, 299}, {8, 299}, {9, 299}, {10, 299}, {200, 299}};
    for (Row const &r : rows) {
        SCOPED_TRACE(r.version);
        EXPECT_EQ(GetSizeofJpegHeader(r.version), r.size);
        Bytes b(320, 0xAA);
        InitializeJpegHeader(b.data(), r.version);
        EXPECT_EQ(b[0], 0xFF); EXPECT_EQ(b[1], 0xD8); EXPECT_EQ(b[2], 0xFF); EXPECT_EQ(b[3], 0xE0);
        EXPECT_EQ(GetJpegDataOffset(b.data()), int(r.size));
        EXPECT_EQ(GetJpegCommentSize(b.data()), int(r.size) - 6);
        EXPECT_EQ(GetJpegEncodingVersion(b.data()), r.version);
        for (unsigned i = 6; i < r.size; ++i) {
            unsigned char want = i == 14 ? (unsigned char)r.version : 0;
            // These two versions are filled with rising values instead of zeros. The pattern still
            // puts the right version at offset 14: 64 + 8 is 72, 'H', and 70 + 8 is 78, 'N'.
            if (r.version == 'H' || r.version == 'N')
                want = (unsigned char)((r.version == 'H' ? 64 : 70) + (i - 6));
            ASSERT_EQ(b[i], want) << "offset " << i;
        }
        EXPECT_EQ(b[r.size], 0xAA) << "nothing written past the header";
    }
    EXPECT_EQ(GetSizeofJpegHeaderSOI(), 2u);
    EXPECT_EQ(GetJpegHeaderSizeMin(), 299u);
    EXPECT_EQ(GetJpegCommentSizeMin(), 293u);
    EXPECT_EQ(IsValidJpegCommentImplementation(), 1);

    // One byte too few is refused with -1 and leaves the buffer alone. With 300 bytes the whole
    // given size is cleared, including byte 299 behind the header.
    Bytes t(300, 0xAA);
    EXPECT_EQ(InitializeTrellisJpeg(t.data(), 298), -1);
    EXPECT_EQ(t[0], 0xAA);
    EXPECT_EQ(InitializeTrellisJpeg(t.data(), 300), 0);
    EXPECT_EQ(GetJpegCommentSize(t.data()), 297) << "the length field holds 299 itself";
    EXPECT_EQ(GetJpegEncodingVersion(t.data()), 0);
    EXPECT_EQ(GetJpegCamTypeId(t.data()), eUnknownCamType);
    EXPECT_EQ(t[299], 0);
    // The setter takes the value of the length field, not the offset itself; the getter adds the 4
    // marker bytes, 295 + 4 = 299.
    SetJpegDataOffset(t.data(), 295);
    EXPECT_EQ(GetJpegDataOffset(t.data()), 299);
    uint32_t fourcc = 0;
    Set_JPEG_FOURCC(&fourcc);
    EXPECT_EQ(0, std::memcmp(&fourcc, "\xFF\xD8\xFF\xE0", 4));
}

TEST(CameraJpegHeader, CameraTypeCodesRoundTripAndUnknownIsZero)
{
    Bytes b = blank(9);
    for (int t = 0; t < 6; ++t) {
        SetJpegCamTypeId(b.data(), tagCamTypeId(t));
        EXPECT_NE(b[8] << 8 | b[9], 0);
        EXPECT_EQ(GetJpegCamTypeId(b.data()), t);
    }
    SetJpegCamTypeId(b.data(), eUnknownCamType);
    EXPECT_EQ(b[8] | b[9], 0);
    EXPECT_EQ(GetJpegCamTypeId(b.data()), eUnknownCamType);
    // A type outside the known ones is stored as code 0, and a code that matches no type is read
    // as unknown, so neither direction fails on strange input.
    SetJpegCamTypeId(b.data(), tagCamTypeId(77));
    EXPECT_EQ(b[8] | b[9], 0);
    be16(b, 8, 0x1111);
    EXPECT_EQ(GetJpegCamTypeId(b.data()), eUnknownCamType);
}

TEST(CameraJpegHeader, ValidityRules)
{
    const unsigned char four[4] = {0xFF, 0xD8, 0xFF, 0xE0};
    EXPECT_FALSE(IsValidJpeg(four, 4));
    const unsigned char five[5] = {0xFF, 0xD8, 0xFF, 0xE0, 0};
    EXPECT_TRUE(IsValidJpeg(five, 5));
    EXPECT_FALSE(IsValidJpeg(nullptr, 100));
    EXPECT_FALSE(IsValidTrellisJpeg(five, 5)) << "too short for the type and version bytes";

    // The camera type decides which versions pass: version 9 is valid for eHX9Cam but not for
    // eSprigCam or eBrambleCam. The two eTrellisMaxBayer rows mark the smallest accepted length
    // field, 52.
    struct Row {
        tagCamTypeId type;
        int version;
        unsigned length;
        bool valid;
    } rows[] = {
        {eSprigCam, 'N', 56, true},       {eSprigCam, 9, 295, false},      {eBrambleCam, 'H', 56, true},
        {eBrambleCam, 3, 175, true},      {eBrambleCam, 9, 295, false},    {eHX9Cam, 0, 295, true},
        {eHX9Cam, 9, 295, true},          {eCurvoCam, 10, 295, false},     {eCurvoIICam, 'H', 56, false},
        {eTrellisMaxBayer, 5, 51, false}, {eTrellisMaxBayer, 5, 52, true}, {eUnknownCamType, 9, 295, false},
    };
    for (Row const &r : rows) {
        SCOPED_TRACE(testing::Message() << r.type << " v" << r.version << " L" << r.length);
        Bytes b = blank(r.version, r.length);
        SetJpegCamTypeId(b.data(), r.type);
        EXPECT_EQ(IsValidTrellisJpeg(b.data(), 299) != 0, r.valid);
        // Sixteen bytes are the minimum. The size passed is not compared with the length field: 16
        // is enough even when that field says 295.
        EXPECT_FALSE(IsValidTrellisJpeg(b.data(), 15));
        EXPECT_EQ(IsValidTrellisJpeg(b.data(), 16) != 0, r.valid);
    }

    Bytes w = blank(9);
    EXPECT_TRUE(IsJpegValidForWritting(w.data(), 299));
    EXPECT_FALSE(IsJpegValidForWritting(w.data(), 298)) << "the setters reach offset 298";
    be16(w, 4, 294);
    EXPECT_FALSE(IsJpegValidForWritting(w.data(), 299));
    // Sequence number and time code can be written for versions 2 to 9, which excludes 0 although
    // its header has the full size. The time code ends at 44 + 4 = 48, hence the smallest size.
    for (int v : {0, 1, 2, 5, 9, 10, int('H')}) {
        Bytes s = blank(v);
        bool writable = v >= 2 && v <= 9;
        EXPECT_EQ(IsSeqNumWritable(s.data(), 48) != 0, writable) << v;
        EXPECT_EQ(IsTimeWritable(s.data(), 48) != 0, writable) << v;
        EXPECT_FALSE(IsSeqNumWritable(s.data(), 47));
        EXPECT_FALSE(IsTimeWritable(s.data(), 47));
    }
}

TEST(CameraJpegHeader, OldLayouts)
{
    // Version 1 is a header of 68 bytes that keeps many values as 16 bits, the high half of a
    // 32-bit number: 0x0102 at offset 16 reads as 0x01020000.
    Bytes b = blank(1, 64);
    be16(b, 16, 0x0102);               // shutter: high half
    be16(b, 18, 2), be16(b, 20, 3), be16(b, 22, 1);
    be32(b, 24, 555);
    be32(b, 28, 100), be32(b, 32, 200);
    be32(b, 36, 66666);
    be16(b, 40, 0x0001);               // pitch and bank
    be16(b, 44, 0x0002), be16(b, 46, 0x0003);
    be16(b, 48, 1), be16(b, 50, 2), be16(b, 52, 640), be16(b, 54, 480);
    // 5.25f is 0x40A80000, so the 16 bits 0x40A8 keep it exactly.
    be16(b, 56, floatBits(5.25f) >> 16);  // a float whose low half is zero
    be16(b, 58, 9), be16(b, 60, 10);
    b[62] = 1, b[63] = 1, b[64] = 1, b[65] = 0, b[66] = 1, b[67] = 1;
    b[127] = b[128] = b[129] = 1;     // beyond an old header: never read as flags
    const unsigned char *d = b.data();
    EXPECT_EQ(GetJpegShutterSpeed(d), 0x01020000u);
    uint32_t g[3];
    GetJpegGain(d, &g[0], &g[1], &g[2]);
    EXPECT_EQ(g[0], 0x10000u); EXPECT_EQ(g[1], 0x20000u); EXPECT_EQ(g[2], 0x30000u);
    EXPECT_EQ(GetJpegCameraId(d), 555u);
    uint32_t tc[2];
    GetJpegTimeCode(d, tc);
    EXPECT_EQ(tc[0], 100u); EXPECT_EQ(tc[1], 200u);
    EXPECT_EQ(GetJpegFrameRate(d), 66666u);
    EXPECT_EQ(GetJpegSeqNumber(d), 0u);
    EXPECT_EQ(GetJpegFilter(d), 0u);
    double h, p, bk;
    GetJpegAttitudeCommentSection(d, &h, &p, &bk);
    EXPECT_EQ(h, 0.0); EXPECT_EQ(p, 65536.0); EXPECT_EQ(bk, 65536.0);
    double v;
    int valid;
    GetJpegPTZAzimuth(d, &v, &valid);
    // Azimuth and elevation are read as whole numbers in this layout, not as float bits: 2 << 16
    // is 131072.
    EXPECT_EQ(v, 131072.0); EXPECT_EQ(valid, 1);
    GetJpegPTZElevation(d, &v, &valid);
    EXPECT_EQ(v, 196608.0);
    float fov;
    GetJpegPTZAFoV(d, &fov, &valid);
    // The stored field is a focal length here and is converted to degrees: 5.3504 / 5.25 radians
    // is about 58.39.
    EXPECT_FLOAT_EQ(fov, float(5.3504 * (180 / M_PI) / 5.25)); EXPECT_EQ(valid, 1);
    uint32_t u;
    GetJpegPTZIris(d, &u, &valid);
    EXPECT_EQ(u, 9u << 16); EXPECT_EQ(valid, 1);
    GetJpegPTZFocus(d, &u, &valid);
    EXPECT_EQ(u, 10u << 16); EXPECT_EQ(valid, 0);
    uint16_t s[4];
    GetJpegSliceInfo(d, &s[0], &s[1], &s[2], &s[3]);
    EXPECT_EQ(s[0], 1); EXPECT_EQ(s[1], 2); EXPECT_EQ(s[2], 640); EXPECT_EQ(s[3], 480);
    EXPECT_EQ(IsJpegPTZLens(d), 1);
    EXPECT_EQ(IsJpegMirroredLens(d), 1);
    GetJpegLocationCommentSection(d, &h, &p, &bk);
    EXPECT_EQ(h, 0.0); EXPECT_EQ(p, 0.0); EXPECT_EQ(bk, 0.0);
    EXPECT_EQ(IsJpegLocationSet(d), 0); EXPECT_EQ(IsJpegAttitudeSet(d), 0);
    EXPECT_EQ(IsJpegCalibrationKnown(d), 0); EXPECT_EQ(GetJpegCalibrationStyle(d), 0);

    // 'H' and 'N': fixed slices, no time code, and the fields from offset 60 on are absent.
    for (int version : {'H', 'N'}) {
        Bytes o(60);
        InitializeJpegHeader(o.data(), version);
        uint16_t x, y, w, hh;
        GetJpegSliceInfo(o.data(), &x, &y, &w, &hh);
        uint16_t side = version == 'H' ? 384 : 480;
        EXPECT_EQ(x, 0); EXPECT_EQ(y, 0); EXPECT_EQ(w, side); EXPECT_EQ(hh, side);
        uint32_t t2[2] = {9, 9};
        GetJpegTimeCode(o.data(), t2);
        EXPECT_EQ(t2[0], 0u); EXPECT_EQ(t2[1], 0u);
        EXPECT_EQ(GetJpegSeqNumber(o.data()), 0u);
        GetJpegPTZFocus(o.data(), &u, &valid);
        EXPECT_EQ(u, 0u); EXPECT_EQ(valid, 0);
        GetJpegPTZAzimuth(o.data(), &v, &valid);
        EXPECT_EQ(valid, 0);
        EXPECT_EQ(IsJpegPTZLens(o.data()), 0);
    }
    Bytes hdr(60);
    InitializeJpegHeader(hdr.data(), 'H');
    // The rising fill puts 66 and 67 at offsets 8 and 9, where the camera type code is kept.
    EXPECT_EQ(GetJpegCamTypeId(hdr.data()), eBrambleCam) << "the fill pattern holds the Bramble code";
    EXPECT_TRUE(IsValidTrellisJpeg(hdr.data(), 60));
    Bytes n(60);
    InitializeJpegHeader(n.data(), 'N');
    EXPECT_TRUE(IsValidTrellisJpeg(n.data(), 60));

    // From an 'H' header the eight bytes 6 to 13 are copied but the version byte is not, so
    // dest[14] stays 0. From the version 1 header nothing is copied.
    Bytes dest(299, 0);
    CopyOldJpegHeaderToNew(dest.data(), hdr.data());
    EXPECT_EQ(0, std::memcmp(dest.data() + 6, hdr.data() + 6, 8));
    EXPECT_EQ(dest[14], 0);
    Bytes dest2(299, 0);
    CopyOldJpegHeaderToNew(dest2.data(), b.data());
    EXPECT_EQ(dest2, Bytes(299, 0));
}

TEST(CameraJpegHeader, LensNumbersPlanesAndFlagsByVersion)
{
    Bytes b = blank(9);
    // For the Sprig camera the lens number is stored as a digit character one higher: 3 becomes
    // 52, '4', and is turned back when read.
    SetJpegLensNo(b.data(), eSprigCam, 3);
    EXPECT_EQ(b[6], 52);
    EXPECT_EQ(GetJpegLensNo(b.data(), eSprigCam), 3u);
    // Byte 7 of a Sprig header is the compression board's id and not a colour plane, so the plane
    // setter must leave the 9 there and the getter answers eRGB.
    b[7] = 9;
    SetJpegColorPlaneId(b.data(), eSprigCam, 1);
    EXPECT_EQ(b[7], 9);
    EXPECT_EQ(GetJpegColorPlaneId(b.data(), eSprigCam), eRGB);
    EXPECT_EQ(GetSprigJpegCompressionBoardId(b.data()), 9);

    // Lens numbers 2 and 4 change places when read from the version 0, 3 and 4 headers of eHX9Cam,
    // eCurvoCam and eTrellisMaxBayer here; 3 stays as it is. Version 5 no longer swaps, and
    // eCurvoIICam and eBrambleCam are read unchanged.
    struct Row {
        int version;
        tagCamTypeId type;
        unsigned stored, read;
    } rows[] = {{4, eHX9Cam, 2, 4},  {4, eHX9Cam, 4, 2},          {5, eHX9Cam, 2, 2},
                {0, eCurvoCam, 2, 4}, {3, eTrellisMaxBayer, 4, 2}, {4, eCurvoIICam, 2, 2},
                {4, eHX9Cam, 3, 3},  {4, eBrambleCam, 2, 2}};
    for (Row const &r : rows) {
        Bytes h = blank(r.version);
        SetJpegLensNo(h.data(), r.type, (uint8_t)r.stored);
        EXPECT_EQ(GetJpegLensNo(h.data(), r.type), r.read) << r.version << " " << r.type << " " << r.stored;
    }

    // Mirrored and rotating bits exist from version 6; earlier headers answer with the PTZ bit.
    for (int v : {1, 5, 6, 9, 0}) {
        Bytes h = blank(v, 295);
        // Both places of the PTZ mark are filled, byte 126 of the current layout and byte 67 of
        // version 1, so that IsJpegPTZLens answers 1 whichever it reads. Version 0 counts as new
        // here.
        h[126] = 1;
        h[67] = 1;
        bool old = v <= 5 && v != 0;
        EXPECT_EQ(IsJpegPTZLens(h.data()), 1);
        EXPECT_EQ(IsJpegMirroredLens(h.data()), old ? 1 : 0) << v;
        EXPECT_EQ(IsJpegRotatingLens(h.data()), old ? 1 : 0) << v;
    }
    Bytes f = blank(9);
    SetJpegRotatingLens(f.data(), 1);
    EXPECT_EQ(f[126], 2);
    // A non-zero argument sets just the lens's own bit: 5 adds 4 and not 5, giving 2 | 4, and the
    // PTZ bit then makes 7.
    SetJpegMirroredLens(f.data(), 5);
    SetJpegPTZLens(f.data(), 1);
    EXPECT_EQ(f[126], 7);
    SetJpegPTZLens(f.data(), 0);
    EXPECT_EQ(f[126], 6);
}

TEST(CameraJpegHeader, FieldOfViewAndAttitudeByVersion)
{
    float fov = 1;
    // A focal length of 0 gives a field of view of 0 instead of a division by zero, and a null
    // output pointer is accepted.
    WendorFocalLenToFoV(0.0f, &fov);
    EXPECT_EQ(fov, 0.0f);
    WendorFocalLenToFoV(5.3504f, nullptr);
    // Versions 2 to 7 store a focal length: 5.3504 / 5.3504 is 1 radian, 57.2958 degrees. Versions
    // 8, 9 and 0 store the angle itself and return it unchanged.
    for (int v : {2, 7, 8, 9, 0}) {
        Bytes h = blank(v);
        be32(h, 104, floatBits(5.3504f));
        h[122] = 1;
        int valid = 0;
        GetJpegPTZAFoV(h.data(), &fov, &valid);
        if (v >= 2 && v <= 7) {
            EXPECT_NEAR(fov, 57.2958, 1e-3) << v;
        } else {
            EXPECT_EQ(fov, 5.3504f) << v;
        }
        EXPECT_EQ(valid, 1);
        SetJpegPTZAFoV(h.data(), 0.0f, 1);
        GetJpegPTZAFoV(h.data(), &fov, &valid);
        EXPECT_EQ(fov, 0.0f);
    }

    // Version 4 turns the attitude by 45 degrees between what is set and what is read: heading 90
    // becomes 45, and the pitch of 10 splits into 10 * cos 45 = 7.071 for pitch and -7.071 for
    // bank. Version 5 returns the values as given.
    Bytes a4 = blank(4);
    SetJpegAttitudeCommentSection(a4.data(), 90, 10, 0);
    double h, p, b;
    GetJpegAttitudeCommentSection(a4.data(), &h, &p, &b);
    EXPECT_NEAR(h, 45, 1e-9); EXPECT_NEAR(p, 7.0710678, 1e-6); EXPECT_NEAR(b, -7.0710678, 1e-6);
    Bytes a5 = blank(5);
    SetJpegAttitudeCommentSection(a5.data(), 90, 10, 0);
    GetJpegAttitudeCommentSection(a5.data(), &h, &p, &b);
    EXPECT_EQ(h, 90); EXPECT_EQ(p, 10); EXPECT_EQ(b, 0);
    EXPECT_EQ(a5[128], 1);
}

TEST(CameraJpegHeader, GpsNeedsVersionSevenOrLater)
{
    for (int v : {6, 7, 9, 0, 10}) {
        Bytes h = blank(v);
        Bytes before = h;
        // The extra GPS doubles lie at offsets 275 to 298, beyond the 259 bytes of a version 6
        // header, so that version has to refuse them and stay unchanged.
        bool later = v >= 7 || v == 0;
        EXPECT_EQ(SetJpegGPSInfo(h.data(), 1, 2, 3, 4, 5, 6), later) << v;
        if (!later) {
            EXPECT_EQ(h, before);
            SetJpegLocationCommentSection(h.data(), 1, 2, 3);
            double x = 9, y = 9, z = 9, s = 9;
            // The outputs keep their old values when the call returns false, which is why x is
            // still 9; the plain location works in this version all the same.
            EXPECT_FALSE(GetJpegGPSInfo(h.data(), &x, &y, &z, &s, &s, &s));
            EXPECT_EQ(x, 9);
            GetJpegLocationCommentSection(h.data(), &x, &y, &z);
            EXPECT_EQ(x, 1); EXPECT_EQ(y, 2); EXPECT_EQ(z, 3);
        } else {
            double x, y, z, s, c, m;
            EXPECT_TRUE(GetJpegGPSInfo(h.data(), &x, &y, &z, &s, &c, &m));
            EXPECT_EQ(x, 1); EXPECT_EQ(z, 3); EXPECT_EQ(s, 4); EXPECT_EQ(m, 6);
            EXPECT_EQ(IsJpegLocationSet(h.data()), 1);
        }
    }
}

namespace {

// All twelve values are exact in float, so they survive the trip through the header and can be
// compared for equality.
LensCalibrationDoubleType_t twelve()
{
    LensCalibrationDoubleType_t c = {1216, 1216, 0.5, 10, 20, 30, 1.5, -2.5, 1200, 10, 16, 1190};
    return c;
}

// What each calibration operation leaves, per version: -1 nothing touched, 0 not known, 1 known.
struct CalRow {
    int version;
    int twelveSet;  // 0 nothing, 1 known + values at 130, 2 known + values at 131 with style 1
    int twelveGet;  // 0 not known, 1 known
    int oldSet;     // 0 nothing, 1 known + values + style 0
    int firstSet;   // 0 known only, 1 record + style 2, 2 style 2 without the record
    int firstGet;   // 0 not known, 1 known, -1 outputs untouched
    int secondSet;
    int secondGet;
};

// Version 2 ends at 130 + 48 = 178 and has no room for a style byte; version 3 puts the style at
// 130 and the values at 131. In this table the first-model record is kept from 4 to 9 and the
// second by 9 alone. For 0 and 10 the record setters write the style without the record, and the
// record getters leave their outputs alone.
const CalRow kCalRows[] = {
    {1, 0, 0, 0, 0, 0, 0, 0},   {'H', 0, 0, 0, 0, 0, 0, 0}, {2, 1, 1, 0, 0, 0, 0, 0},
    {3, 2, 1, 1, 0, 0, 0, 0},   {4, 2, 1, 1, 1, 1, 0, 0},   {5, 2, 1, 1, 1, 1, 0, 0},
    {6, 2, 1, 1, 1, 1, 0, 0},   {8, 2, 1, 1, 1, 1, 0, 0},   {9, 2, 1, 1, 1, 1, 1, 1},
    {0, 2, 0, 1, 2, -1, 2, -1}, {10, 2, 1, 1, 2, -1, 2, -1},
};

}  // namespace

TEST(CameraJpegHeader, CalibrationRulesByVersion)
{
    CurvoLensCalibrationUint32Type_v1 first;
    std::memset(&first, 0x11, sizeof first);
    // Byte 78 of the record is the lens count; it is 2 here so that the 6 reported for versions 4
    // and 5 can come from the getter alone.
    reinterpret_cast<unsigned char *>(&first)[78] = 2;
    CurvoLensIICalibrationUint32Type_v1 second;
    std::memset(&second, 0x22, sizeof second);

    for (CalRow const &r : kCalRows) {
        SCOPED_TRACE(r.version);
        LensCalibrationDoubleType_t in = twelve();
        {
            Bytes h = blank(r.version);
            SetJpegLensCalibrationFromDouble(h.data(), 1, &in);
            if (r.twelveSet == 0) {
                EXPECT_EQ(h, blank(r.version));
            } else {
                EXPECT_EQ(h[129], 1);
                size_t at = r.twelveSet == 1 ? 130 : 131;
                EXPECT_EQ(h[at], floatBits(1216.0f) >> 24);
                EXPECT_EQ(h[at + 47], floatBits(1190.0f) & 0xFF);
                if (r.twelveSet == 2) {
                    EXPECT_EQ(h[130], 1);
                }
            }
            // Starts at 9 so that a getter that writes 0 can be told from one that leaves the flag
            // alone.
            uint8_t known = 9;
            LensCalibrationDoubleType_t out = {};
            GetJpegLensCalibrationAsDouble(h.data(), &known, &out);
            EXPECT_EQ(known != 0, r.twelveGet == 1);
            if (r.twelveGet) {
                EXPECT_EQ(out.LensImageWidth, 1216); EXPECT_EQ(out.FisheyeCorrection, 0.5);
                EXPECT_EQ(out.LensOpticalAxisYoffset, -2.5); EXPECT_EQ(out.LensBottomImageLimit, 1190);
                EXPECT_EQ(GetJpegCalibrationStyle(h.data()), 1);
            } else {
                EXPECT_EQ(out.LensImageWidth, 0);
            }
            if (r.twelveGet) {
                // 173 means a header of 4 + 173 = 177 bytes, one short of the 178 that version 2
                // needs, so the getter reports not known although byte 129 still says 1.
                be16(h, 4, 173);  // a comment area shorter than the twelve values
                GetJpegLensCalibrationAsDouble(h.data(), &known, &out);
                EXPECT_EQ(known, 0);
            }
        }
        {
            Bytes h = blank(r.version);
            OldstyleLensCalibrationDoubleType_t old = {10, 20, 30, 180, 1.5, 2.5};
            SetJpegOldstyleLensCalibrationFromDouble(h.data(), 1, &old);
            EXPECT_EQ(h[129], r.oldSet ? 1 : 0);
            uint8_t known = 9;
            OldstyleLensCalibrationDoubleType_t out = {};
            GetJpegOldstyleLensCalibrationAsDouble(h.data(), &known, &out);
            EXPECT_EQ(known, r.oldSet ? 1 : 0);
            EXPECT_EQ(out.LensFOV, r.oldSet ? 180 : 0);
        }
        {
            Bytes h = blank(r.version);
            SetJpegCurvoCalibration(h.data(), 1, &first);
            // The known byte is written even for versions that cannot hold the record, unlike the
            // twelve-value setter, which leaves those headers untouched.
            EXPECT_EQ(h[129], 1);
            EXPECT_EQ(h[130], r.firstSet ? 2 : 0);
            EXPECT_EQ(h[131], r.firstSet == 1 ? 0x11 : 0);
            uint8_t known = 9;
            CurvoLensCalibrationUint32Type_v1 out;
            std::memset(&out, 0, sizeof out);
            GetJpegCurvoCalibration(h.data(), &known, &out);
            EXPECT_EQ(known, r.firstGet == -1 ? 9 : r.firstGet);
            if (r.firstGet == 1) {
                unsigned char *o = reinterpret_cast<unsigned char *>(&out);
                EXPECT_EQ(o[0], 0x11);
                EXPECT_EQ(o[78], r.version <= 5 ? 6 : 2) << "versions 4 and 5 report six lenses";
            }
        }
        {
            Bytes h = blank(r.version);
            SetJpegCurvoIICalibration(h.data(), 1, &second);
            EXPECT_EQ(h[129], 1);
            EXPECT_EQ(h[130], r.secondSet ? 3 : 0);
            uint8_t known = 9;
            CurvoLensIICalibrationUint32Type_v1 out;
            std::memset(&out, 0, sizeof out);
            GetJpegCurvoIICalibration(h.data(), &known, &out);
            EXPECT_EQ(known, r.secondGet == -1 ? 9 : r.secondGet);
            if (r.secondGet == 1) {
                EXPECT_EQ(0, std::memcmp(&out, &second, sizeof out));
                EXPECT_EQ(GetJpegCalibrationStyle(h.data()), 3);
            }
        }
    }

    // Version 4 headers of 262 bytes with byte 213 = 4 hold the first-model record three bytes later.
    Bytes h = blank(4, 258);
    h[129] = 1, h[130] = 2;
    // The length field of 258 makes the header 4 + 258 = 262 bytes, and the record goes to 134
    // instead of 131. Byte 213 is set after this copy so that the copy cannot replace it.
    std::memcpy(h.data() + 134, &first, sizeof first);
    h[213] = 4;
    uint8_t known = 0;
    CurvoLensCalibrationUint32Type_v1 out;
    GetJpegCurvoCalibration(h.data(), &known, &out);
    EXPECT_EQ(known, 1);
    EXPECT_EQ(reinterpret_cast<unsigned char *>(&out)[0], 0x11);

    // Clearing: known 0 writes only the known byte.
    Bytes c = blank(9);
    LensCalibrationDoubleType_t in = twelve();
    SetJpegLensCalibrationFromDouble(c.data(), 1, &in);
    // A null pointer is accepted here because no values are stored when known is 0.
    SetJpegLensCalibrationFromUint32(c.data(), 0, nullptr);
    EXPECT_EQ(IsJpegCalibrationKnown(c.data()), 0);

    // The 32-bit form is copied byte for byte and converts back to the same values.
    LensCalibrationUint32Type_t words;
    // These are still the values set above: clearing left them at offset 131, and this copy
    // depends on that.
    std::memcpy(&words, c.data() + 131, 48);
    LensCalibrationDoubleType_t back;
    LensCalibrationUint32ToDouble(&words, &back);
    EXPECT_EQ(back.LensImageHeight, 1216); EXPECT_EQ(back.LensHeading, 10); EXPECT_EQ(back.LensLeftImageLimit, 16);
    Bytes c2 = blank(9);
    SetJpegLensCalibrationFromUint32(c2.data(), 1, &words);
    EXPECT_EQ(0, std::memcmp(c2.data() + 131, c.data() + 131, 48));
    uint32_t six[6] = {1, 2, 3, 4, 5, 6};
    SetJpegOldstyleLensCalibrationFromUint32(c2.data(), 1, six);
    EXPECT_EQ(0, std::memcmp(c2.data() + 131, six, 24));
    // Twelve-value and old-style forms both start at offset 131, so the style byte has to change
    // from 1 to 0 to say which one is there.
    EXPECT_EQ(GetJpegCalibrationStyle(c2.data()), 0);
}

TEST(CameraJpegHeader, CommentSectionKeepsWhatItDoesNotOwn)
{
    Bytes h = blank(5);
    // Bytes 40 to 47 are the time code. A null time code must leave them as they are, so each gets
    // its own offset as a recognisable value.
    for (int i = 40; i < 48; ++i)
        h[i] = (unsigned char)i;
    h[126] = 7, h[127] = 1, h[128] = 1, h[129] = 1;
    SetJpegPTZAzimuth(h.data(), 5, 1);
    SetJpegCommentSection(h.data(), eSprigCam, 1, 2, eBlue, 3, nullptr, 0, 0, 480, 480, 1, 2, 3, 4, 5, 6, 7);
    EXPECT_EQ(h[14], 9);
    for (int i = 40; i < 48; ++i)
        EXPECT_EQ(h[i], i);
    EXPECT_EQ(h[6], '3');
    EXPECT_EQ(h[7], 0) << "no plane for the Sprig camera";
    // Of the lens bits just PTZ is cleared, 7 to 6. The location and attitude marks go as well,
    // while the calibration's known byte and the azimuth's valid mark stay.
    EXPECT_EQ(h[126], 6); EXPECT_EQ(h[127], 0); EXPECT_EQ(h[128], 0); EXPECT_EQ(h[129], 1);
    EXPECT_EQ(h[120], 1);
    EXPECT_EQ(GetJpegDataOffset(h.data()), 299);
}
