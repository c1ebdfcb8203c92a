#include "platform/win32/Bitmap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

// The records are written to .bmp files as they lie in memory: offsets must be the file's.
TEST(Win32Bitmap, FieldOffsetsAreTheFileLayout)
{
    EXPECT_EQ(2u, offsetof(BITMAPFILEHEADER, bfSize));
    EXPECT_EQ(10u, offsetof(BITMAPFILEHEADER, bfOffBits));
    EXPECT_EQ(14u, offsetof(BITMAPINFOHEADER, biBitCount));
    EXPECT_EQ(20u, offsetof(BITMAPINFOHEADER, biSizeImage));
    EXPECT_EQ(36u, offsetof(BITMAPINFOHEADER, biClrImportant));
    EXPECT_EQ(40u, offsetof(BITMAPINFO, bmiColors));

    BITMAPFILEHEADER f{};
    f.bfType = 0x4D42;
    f.bfSize = 0x01020304;
    f.bfOffBits = 54;
    unsigned char b[14];
    std::memcpy(b, &f, sizeof b);
    const unsigned char want[14] = {'B', 'M', 4, 3, 2, 1, 0, 0, 0, 0, 54, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(want, b, sizeof b));
}
