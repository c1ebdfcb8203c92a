// YUV 4:2:0 to RGB over whole rows: the blocks of sixteen pixels and the tails after them give
// what the tables give pixel by pixel, with any pitches, and write nothing outside the rows.
#include "imaging/mpeg4/ColourConversion.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(Colour, RowsEqualThePixelByPixelTables)
{
    CColourConverter const c;
    std::mt19937 rng(11);
    for (int height : {1, 2, 3, 5})
        for (int width : {1, 2, 15, 16, 17, 31, 33, 50, 512, 808}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height);
            int const yPitch = width + int(rng() % 5), cPitch = (width + 1) / 2 + int(rng() % 3);
            int const dPitch = 3 * width + int(rng() % 7);
            std::vector<std::uint8_t> y(size_t(yPitch) * height), cr(size_t(cPitch) * ((height + 1) / 2)), cb(cr.size());
            // Extremes first (the clamp at both ends), then noise.
            for (size_t i = 0; i < y.size(); ++i)
                y[i] = i < 2 ? std::uint8_t(255 * i) : std::uint8_t(rng());
            for (size_t i = 0; i < cr.size(); ++i) {
                cr[i] = i < 2 ? std::uint8_t(255 * i) : std::uint8_t(rng());
                cb[i] = i < 2 ? std::uint8_t(255 - 255 * i) : std::uint8_t(rng());
            }
            if (width == 512)  // every Cr and every Cb in one row
                for (size_t i = 0; i < 256; ++i) {
                    cr[i] = std::uint8_t(i);
                    cb[i] = std::uint8_t(i * 7);
                }
            std::vector<std::uint8_t> got(size_t(dPitch) * height + 16, 0x77), want(got);
            c.ConvertYUV420ToRGB(y.data(), yPitch, cr.data(), cb.data(), cPitch, got.data(), dPitch, width, height);
            for (int row = 0; row < height; ++row)
                for (int x = 0; x < width; ++x) {
                    int const Y = y[size_t(row) * yPitch + x];
                    int const Cr = cr[size_t(row / 2) * cPitch + x / 2], Cb = cb[size_t(row / 2) * cPitch + x / 2];
                    std::uint8_t *p = &want[size_t(row) * dPitch + 3 * x];
                    p[0] = c.Clamp(Y + ((91881 * Cr - 11728000) >> 16));
                    p[1] = c.Clamp(Y + ((5990656 - 46802 * Cr + 2919680 - 22554 * Cb) >> 16));
                    p[2] = c.Clamp(Y + ((116130 * Cb - 14831872) >> 16));
                }
            ASSERT_EQ(got, want);
        }
}

}  // namespace
