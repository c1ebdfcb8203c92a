#include "core/BitmapFile.h"

#include <gtest/gtest.h>

#include <vector>

using namespace local;

// The headers of an 8-bit 3 x 2 image with its grey palette, byte by byte from the format's
// tables: rows of 4 bytes, pixels after 14 + 40 + 1024 bytes.
TEST(BitmapFile, HeadersOfAPalettedImage)
{
    BITMAPINFOHEADER const info = {40, 3, -2, 1, 8, BI_RGB, 8, 2835, 2835, 256, 0};
    unsigned char out[kBitmapFileHeaderSize + kBitmapInfoHeaderSize];
    EncodeBitmapHeaders(info, kBitmapGreyPaletteSize, 8, out);
    std::vector<unsigned char> const expected = {
        'B', 'M', 0x3E, 0x04, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0,  // file size 1086, pixels at 1078
        40, 0, 0, 0, 3, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF,           // size, width, height -2 (top-down)
        1, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0,                        // planes, bits, BI_RGB, image bytes
        0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(out, out + sizeof out), expected);

    BITMAPINFOHEADER const back = DecodeBitmapInfoHeader(out + kBitmapFileHeaderSize);
    EXPECT_EQ(back.biHeight, -2);
    EXPECT_EQ(back.biClrUsed, 256u);
    EXPECT_EQ(back.biXPelsPerMeter, 2835);

    unsigned char palette[kBitmapGreyPaletteSize];
    FillBitmapGreyPalette(palette);
    EXPECT_EQ(std::vector<unsigned char>(palette + 4 * 200, palette + 4 * 201),
              (std::vector<unsigned char>{200, 200, 200, 0}));
}
