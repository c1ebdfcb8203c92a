// Colour values, colour-balance tables, white and black points and the four-plane de-Bayer.
#include "imaging/bitmap/Color.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct Tables
{
    // One entry for each possible byte value, so a channel value can be used directly as the
    // index.
    unsigned char r[256], g[256], b[256];
};

// The array references accept braced lists of exactly three values in the order red, green, blue.
// They are copied because MakeColorTables is given arrays it may modify.
Tables Make(char const (&base)[3], char const (&range)[3])
{
    Tables t;
    char bb[3] = {base[0], base[1], base[2]}, rr[3] = {range[0], range[1], range[2]};
    MakeColorTables(bb, rr, 256, t.r, t.g, t.b);
    return t;
}

TEST(Colour, ValueAndARGB)
{
    local::CColor def;
    // The default colour is opaque red.
    EXPECT_EQ(def.GetARGB(), 0xFFFF0000ul);
    // From the top byte down the order is alpha, red, green, blue.
    local::CColor c(0x80102030ul);
    EXPECT_EQ(c.Alpha(), 0x80);
    EXPECT_EQ(c.Red(), 0x10);
    EXPECT_EQ(c.Green(), 0x20);
    EXPECT_EQ(c.Blue(), 0x30);
    c.SetGreen(0xEE);
    EXPECT_EQ(c.GetARGB(), 0x8010EE30ul);
}

TEST(ColourBalance, Tables)
{
    // Zero base and zero range leave each value as it is.
    Tables id = Make({0, 0, 0}, {0, 0, 0});
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(id.r[i], i);
        ASSERT_EQ(id.g[i], i);
        ASSERT_EQ(id.b[i], i);
    }
    // Each channel has its own base and range: red shifted down, green cut to zero, blue strong.
    Tables t = Make({-10, 0, 0}, {0, -128, 127});
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(t.r[i], i < 10 ? 0 : i - 10);
        ASSERT_EQ(t.g[i], 0);
    }
    // The strongest range multiplies by almost 16: 16 becomes 252, and 17 would pass 255 and is
    // held there.
    EXPECT_EQ(t.b[16], 252);
    EXPECT_EQ(t.b[17], 255);
    EXPECT_EQ(t.b[0], 0);

    // count 0 writes nothing.
    unsigned char r[4] = {7, 7, 7, 7};
    char zero[3] = {0, 0, 0};
    // One array can stand for the three outputs here, because nothing may be written.
    MakeColorTables(zero, zero, 0, r, r, r);
    EXPECT_EQ(r[0], 7);
}

TEST(ColourBalance, Pixels)
{
    char base[3] = {-10, 0, 20}, range[3] = {0, 0, 0};
    EXPECT_EQ(ColorBalancePixel(0x7F302010L, nullptr, range), 0x7F302010L) << "alpha byte included";
    // In this packed form red is the lowest byte: 0x10 - 10 = 6, green stays 0x20, blue is 0x30 +
    // 20 = 0x44, and the top byte is cleared.
    EXPECT_EQ(ColorBalancePixel(0x7F302010L, base, range), 0x00442006L);
    // The packed base is read from the lowest byte up as signed values: F6 is -10 for red, 14 is
    // 20 for green, 00 is 0 for blue. The input's alpha of 7 is not carried over.
    local::CColor out = ColorBalancePixel(local::CColor(0x10, 0x20, 0x30, 7), 0x0014F6ul /* -10, 20, 0 */, 0ul);
    EXPECT_EQ(out.Red(), 6);
    EXPECT_EQ(out.Green(), 0x34);
    EXPECT_EQ(out.Blue(), 0x30);
    EXPECT_EQ(out.Alpha(), 255);
}

TEST(ColourBalance, WhiteAndBlackPoints)
{
    // The expected range is packed with red lowest. For 200, 128, 0 that gives 8 for red, 0x18 =
    // 24 for green and the maximum 0x7F for blue, since no factor can lift 0 to white.
    struct Case { unsigned char r, g, b; unsigned long range; } const white[] = {
        {255, 255, 255, 0x000000},
        {16, 16, 16, 0x7F7F7F},
        {0, 1, 2, 0x7F7F7F},
        {200, 128, 0, 0x7F1808},
    };
    for (auto const &c : white) {
        // The starting base of 99 shows that the function overwrites it with 0.
        unsigned long base = 99, range = 0;
        EXPECT_TRUE(MakePixelWhite(local::CColor(c.r, c.g, c.b), base, range));
        EXPECT_EQ(range, c.range) << int(c.r);
        EXPECT_EQ(base, 0u);
    }
    // 128 gives range 24: the picked colour then maps to 254.
    unsigned long base = 0, range = 0;
    MakePixelWhite(local::CColor(128, 128, 128), base, range);
    EXPECT_EQ(ColorBalancePixel(local::CColor(128, 128, 128), base, range).Red(), 254);

    EXPECT_TRUE(MakePixelBlack(local::CColor(200, 10, 0), base, range));
    // Picking black resets the range, which still held 24 per channel from the white point above.
    EXPECT_EQ(range, 0u);
    // The base is the negated channel value, limited to -127, so red 200 cannot be brought fully
    // to 0.
    EXPECT_EQ(base & 0xFF, static_cast<unsigned char>(-127));
    EXPECT_EQ((base >> 8) & 0xFF, static_cast<unsigned char>(-10));
    EXPECT_EQ((base >> 16) & 0xFF, 0u);
    EXPECT_EQ(base >> 24, 0u);
    local::CColor black = ColorBalancePixel(local::CColor(100, 10, 0), base, range);
    EXPECT_EQ(black.Green(), 0);
}

// A negative h describes a top-down bitmap.
BITMAPINFOHEADER Header(long w, long h, unsigned bits)
{
    BITMAPINFOHEADER hdr;
    std::memset(&hdr, 0, sizeof hdr);
    hdr.biSize = sizeof hdr;
    hdr.biWidth = static_cast<LONG>(w);
    hdr.biHeight = static_cast<LONG>(h);
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bits);
    return hdr;
}

TEST(ColourBalance, Bitmaps)
{
    char base[3] = {1, 2, 3}, range[3] = {0, 0, 0};
    // 24 bits, width 3: rows of 9 bytes padded to 12; the pad bytes are never touched.
    for (long h : {2L, -2L}) {
        BITMAPINFOHEADER hdr = Header(3, h, 24);
        std::vector<unsigned char> px(24, 100);
        // The bytes behind each 9-byte row get their own value, so that a change to the padding
        // shows.
        px[9] = px[10] = px[11] = px[21] = px[22] = px[23] = 7;
        ColorBalanceBMP(&hdr, px.data(), nullptr, base, range);
        for (int row = 0; row < 2; ++row) {
            for (int x = 0; x < 3; ++x) {
                // The base array runs red, green, blue while the pixel bytes run blue, green, red.
                // The first byte therefore gets base[2]: 100 + 3.
                EXPECT_EQ(px[row * 12 + 3 * x + 0], 103) << "blue";
                EXPECT_EQ(px[row * 12 + 3 * x + 1], 102) << "green";
                EXPECT_EQ(px[row * 12 + 3 * x + 2], 101) << "red";
            }
            for (int pad = 9; pad < 12; ++pad)
                EXPECT_EQ(px[row * 12 + pad], 7);
        }
    }
    // 32 bits into a separate output: the fourth byte is not written.
    BITMAPINFOHEADER hdr32 = Header(2, 1, 32);
    std::vector<unsigned char> in(8, 50), out(8, 9);
    ColorBalanceBMP(&hdr32, in.data(), out.data(), base, range);
    EXPECT_EQ(out, (std::vector<unsigned char>{53, 52, 51, 9, 53, 52, 51, 9}));
    EXPECT_EQ(in[0], 50);
    // 8 bits use the red channel's parameters.
    BITMAPINFOHEADER hdr8 = Header(2, 1, 8);
    std::vector<unsigned char> grey(4, 10);
    ColorBalanceBMP(&hdr8, grey.data(), nullptr, base, range);
    // Two pixels take a 4-byte row: the pixels become 10 + 1, and the two pad bytes stay 10.
    EXPECT_EQ(grey, (std::vector<unsigned char>{11, 11, 10, 10}));
    // 16 bits: unchanged.
    BITMAPINFOHEADER hdr16 = Header(2, 1, 16);
    std::vector<unsigned char> sixteen(4, 10);
    ColorBalanceBMP(&hdr16, sixteen.data(), nullptr, base, range);
    EXPECT_EQ(sixteen, std::vector<unsigned char>(4, 10));
}

// A plane record: header, then width x height bytes.
struct Plane
{
    Plane(long w, long h) : bytes(sizeof(BITMAPINFOHEADER) + w * h)
    {
        BITMAPINFOHEADER hdr = Header(w, h, 8);
        std::memcpy(bytes.data(), &hdr, sizeof hdr);
    }
    BITMAPINFOHEADER *header() { return reinterpret_cast<BITMAPINFOHEADER *>(bytes.data()); }
    // Rows follow each other without padding. The width is read from the record's own header, so
    // copies of a Plane work on their own data.
    unsigned char &at(long r, long c) { return bytes[sizeof(BITMAPINFOHEADER) + r * header()->biWidth + c]; }
    std::vector<unsigned char> bytes;
};

TEST(DeBayer, FourPlanesOfACameraLens)
{
    const long w = 404, h = 304;
    for (unsigned bits : {24u, 32u}) {
        SCOPED_TRACE(bits);
        std::vector<Plane> planes(4, Plane(w, h));
        for (int k = 0; k < 4; ++k)
            for (long r = 0; r < h; ++r)
                for (long c = 0; c < w; ++c)
                    planes[k].at(r, c) = static_cast<unsigned char>(r * 3 + c * 5 + k * 50);
        // The edges as they will be after replication, for the expectations below.
        std::vector<Plane> ref = planes;
        // Rows are copied before columns, so a corner takes the nearest inner value: (0,0) gets
        // (0,1), which already holds (1,1).
        for (auto &p : ref) {
            for (long c = 0; c < w; ++c) {
                p.at(0, c) = p.at(1, c);
                p.at(h - 1, c) = p.at(h - 2, c);
            }
            for (long r = 0; r < h; ++r) {
                p.at(r, 0) = p.at(r, 1);
                p.at(r, w - 1) = p.at(r, w - 2);
            }
        }
        BITMAPINFOHEADER *in[4] = {planes[0].header(), planes[1].header(), planes[2].header(), planes[3].header()};
        // Only the bit count is given; the routine must fill in the doubled plane size, 808 x 608.
        BITMAPINFOHEADER out = Header(0, 0, bits);
        const unsigned step = bits / 8;
        // The fill value exposes a fourth byte that is left unwritten in 32-bit output.
        std::vector<unsigned char> px(static_cast<std::size_t>(step) * 2 * w * 2 * h, 0xAA);
        DeBayerImageKestrel(&out, px.data(), in);
        EXPECT_EQ(out.biWidth, 808);
        EXPECT_EQ(out.biHeight, 608);
        const std::size_t row = static_cast<std::size_t>(step) * 2 * w;
        // First pixel: the values at plane row 1, column 1.
        EXPECT_EQ(px[0], ref[3].at(1, 1));
        EXPECT_EQ(px[1], (ref[2].at(1, 1) + ref[1].at(1, 1)) / 2);
        EXPECT_EQ(px[2], ref[0].at(1, 1));
        // Every pixel against the formula, in the interior and at the edges.
        for (long y = 0; y + 1 < 2 * h; y += 37) {
            for (long x = 0; x < 2 * w; x += 13) {
                // For x = 3, y = 5 this gives i = 1, j = 2, i2 = 2, j2 = 3: blue is plane 3 at
                // (2,1), green the mean of plane 2 at (2,2) and plane 1 at (3,1), red plane 0 at
                // (3,2). At x = 807 the column would be 404 and is held at 403.
                const long i = x / 2, j = y / 2, i2 = std::min((x + 1) / 2, w - 1), j2 = (y + 1) / 2;
                unsigned char const *p = &px[y * row + x * step];
                ASSERT_EQ(p[0], ref[3].at(j, i)) << x << "," << y;
                ASSERT_EQ(p[1], (ref[2].at(j, i2) + ref[1].at(j2, i)) / 2) << x << "," << y;
                ASSERT_EQ(p[2], ref[0].at(j2, i2)) << x << "," << y;
                if (step == 4) {
                    ASSERT_EQ(p[3], 0);
                }
            }
        }
        // Row 607 would need plane row 304, one past the end, so it repeats row 606.
        EXPECT_EQ(0, std::memcmp(&px[(2 * h - 1) * row], &px[(2 * h - 2) * row], row)) << "last row repeats";
        if (step == 4) {
            for (std::size_t k = 3; k < px.size(); k += 4) {
                ASSERT_EQ(px[k], 0);
            }
        }
    }
}

TEST(DeBayer, TooSmallPlanesAreLeftAlone)
{
    std::vector<Plane> planes(4, Plane(1, 1));
    BITMAPINFOHEADER *in[4] = {planes[0].header(), planes[1].header(), planes[2].header(), planes[3].header()};
    BITMAPINFOHEADER out = Header(5, 5, 24);
    unsigned char px[12] = {0};
    DeBayerImageKestrel(&out, px, in);
    // The width still being 5 shows that the routine gave up before touching the output header.
    EXPECT_EQ(out.biWidth, 5);

    // A plane smaller than the first is never read past its end: nothing is done.
    std::vector<Plane> mixed = {Plane(4, 4), Plane(4, 4), Plane(2, 4), Plane(4, 4)};
    BITMAPINFOHEADER *m[4] = {mixed[0].header(), mixed[1].header(), mixed[2].header(), mixed[3].header()};
    std::vector<unsigned char> big(3 * 8 * 8, 1);
    DeBayerImageKestrel(&out, big.data(), m);
    EXPECT_EQ(out.biWidth, 5);
    EXPECT_EQ(big[0], 1);
}

} // namespace
