/*
 * Checks the memory layout of two bitmap holders, one with only an info header before the pixels
 * and one that is a complete BMP file image, and then the files written from them. Sizes and
 * offsets are compared with numbers worked out by hand, and written files are also read by
 * ImageMagick where it is installed. File names carry the process id, so that runs at the same
 * time do not overwrite each other's files.
 */
#include "imaging/bitmap/BitmapHolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string TempPath(const char *name)
{
    const char *dir = std::getenv("TMPDIR");
    // A TMPDIR that is set but empty counts as not set.
    return std::string(dir && *dir ? dir : "/tmp") + "/qelta_bmp_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<unsigned char> ReadFile(const std::string &path)
{
    // A file that cannot be opened gives an empty vector, which then fails the size check in the
    // caller.
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

unsigned Le32(const unsigned char *p)
{
    // The top byte is converted first: as a plain int, a value of 0x80 or more shifted by 24 would
    // run into the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | unsigned(p[3]) << 24;
}

// What ImageMagick reads from the file: "width height depth", empty when it cannot.
std::string Identify(const std::string &path)
{
    std::string const cmd = "/usr/bin/identify -format '%w %h %z' '" + path + "' 2>/dev/null";
    // The shell starts even when identify is missing, so that case shows up as empty output and
    // not as a null pipe.
    std::FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return "";
    char buf[128] = {0};
    size_t const n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    return std::string(buf, n);
}

TEST(BitmapHolder, RowAndBlockSizes)
{
    struct Row {
        unsigned width, height;
        unsigned short bits;
        unsigned pixelSize;
    } const rows[] = {{5, 1, 24, 16}, {4, 1, 24, 12}, {3, 1, 8, 4}, {5, 3, 24, 48}, {808, 608, 24, 1473792}};
    // Rows are rounded up to 4 bytes: 5 pixels at 24 bits need 15 and take 16, and 808 need 2424,
    // times 608 rows is 1473792.
    for (const Row &r : rows) {
        BitmapHolder b(r.width, r.height, r.bits, 0, 1);
        ASSERT_TRUE(b.Valid());
        EXPECT_EQ(b.GetPixelSize(), r.pixelSize) << r.width;
        EXPECT_EQ(b.GetInfoHeader()->biSize, 40u);
        EXPECT_EQ(b.GetInfoHeader()->biWidth, static_cast<LONG>(r.width));
        EXPECT_EQ(b.GetInfoHeader()->biHeight, static_cast<LONG>(r.height));
        EXPECT_EQ(b.GetInfoHeader()->biBitCount, r.bits);
        EXPECT_EQ(b.GetPixels(), b.GetBlock().get() + 40);
    }
    EXPECT_EQ(BitmapHolder(808, 608, 24, 0, 1).GetSize(), 1473832u);
    // The fourth argument adds bytes behind the pixels: 16 + 7 = 23.
    EXPECT_EQ(BitmapHolder(5, 1, 24, 7, 1).GetPixelSize(), 23u);
    BitmapHolder none;
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.GetPixels(), nullptr);
    EXPECT_EQ(none.GetInfoHeader(), nullptr);
    EXPECT_EQ(none.GetPixelSize(), 0u);
    BitmapHolder copy = BitmapHolder(2, 2, 24, 0, 1);
    BitmapHolder other(copy);
    // Copies share one block, so writing through one holder changes what the other shows.
    EXPECT_EQ(copy.GetPixels(), other.GetPixels());
    // Sizes are computed in 64 bits: a bitmap beyond 32-bit sizes is refused, not wrapped.
    EXPECT_THROW(BitmapHolder(65536, 65536, 32, 0, 1), std::length_error);
    EXPECT_THROW(CBitmapFileHolder(65536, 32768, 24, 0, 1, false), std::length_error);
}

TEST(BitmapHolder, FileHolderHeaders)
{
    CBitmapFileHolder h(32, 31, 32, 0, 1, true);
    ASSERT_TRUE(h.Valid());
    const unsigned char *b = h.GetBuffer();
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    // 54 is the 14-byte file header plus the 40-byte info header, and 3968 is 31 rows of 128
    // bytes. The last constructor argument, true, gives the negative height of a top-down bitmap.
    EXPECT_EQ(Le32(b + 2), 54u + 3968u);
    EXPECT_EQ(Le32(b + 10), 54u);
    EXPECT_EQ(h.GetInfoHeader()->biHeight, -31);
    EXPECT_EQ(h.GetBufferSize(), 54u + 3968u);
    std::memset(h.GetPixels(), 7, h.GetPixelSize());
    h.MakeWindowsBitmap(); // pad 0: nothing moves
    EXPECT_EQ(h.GetPixels()[3967], 7);
    CBitmapFileHolder grey(3, 2, 8, 5, 1, false);
    // An 8-bit file has 256 palette entries of 4 bytes between headers and pixels, so the pixels
    // start at 54 + 1024 = 1078.
    EXPECT_EQ(grey.GetPixels(), grey.GetBuffer() + 54 + 1024);
    EXPECT_EQ(grey.GetPixelSize(), 8u + 5u);
    EXPECT_EQ(Le32(grey.GetBuffer() + 10), 1078u);
    EXPECT_EQ(grey.GetInfoHeader()->biHeight, 2);
    CBitmapFileHolder none;
    EXPECT_FALSE(none.Valid());
    EXPECT_EQ(none.GetBuffer(), nullptr);
    EXPECT_EQ(none.GetPixels(), nullptr);
    EXPECT_EQ(none.GetBufferSize(), 0u);
}

TEST(BitmapHolder, MakeWindowsBitmapSwapsAndPads)
{
    CBitmapFileHolder h(3, 2, 24, 0, 1, true);
    unsigned char *p = h.GetPixels();
    // The rows go in tightly packed, 9 bytes each. MakeWindowsBitmap spreads them in place to 12
    // bytes, so the second row moves from offset 9 to 12, and it exchanges the first and third
    // byte of each pixel.
    for (int i = 0; i < 18; ++i)
        p[i] = static_cast<unsigned char>(i + 1);
    h.MakeWindowsBitmap();
    std::vector<unsigned char> const expect = {3,  2,  1,  6,  5,  4,  9,  8,  7,  0, 0, 0,
                                               12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(p, p + 24), expect);
    h.MakeWindowsBitmap(); // a second pad does nothing; the swap goes back
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[9], 0);
}

TEST(BitmapHolder, WrittenFilesAreReadByImageMagick)
{
    std::string const grey = TempPath("grey.bmp"), colour = TempPath("colour.bmp"), file = TempPath("file.bmp");
    BitmapHolder g(5, 3, 8, 0, 1);
    for (unsigned i = 0; i < g.GetPixelSize(); ++i)
        g.GetPixels()[i] = static_cast<unsigned char>(i * 10);
    ASSERT_TRUE(WriteToFile(grey.c_str(), g));
    auto const bytes = ReadFile(grey);
    ASSERT_EQ(bytes.size(), 54u + 1024u + 24u); // rows of 5 + 3 pad bytes
    EXPECT_EQ(Le32(&bytes[2]), 54u + 1024u + 24u);
    EXPECT_EQ(Le32(&bytes[10]), 1078u);
    // Palette entry 200 is the grey 200 with a zero fourth byte; without such a ramp the pixel
    // values would not show as grey levels.
    EXPECT_EQ(bytes[54 + 4 * 200], 200);
    EXPECT_EQ(bytes[54 + 4 * 200 + 3], 0);
    BitmapHolder c(7, 4, 24, 0, 1);
    std::memset(c.GetPixels(), 90, c.GetPixelSize());
    ASSERT_TRUE(WriteToFile(colour.c_str(), c));
    CBitmapFileHolder f(6, 5, 24, 0, 1, true);
    std::memset(f.GetPixels(), 200, f.GetPixelSize());
    f.MakeWindowsBitmap();
    ASSERT_TRUE(WriteToFile(file.c_str(), f));
    // The byte checks above need no outside program, so they have already run when the test is
    // skipped here.
    if (::access("/usr/bin/identify", X_OK) != 0)
        GTEST_SKIP() << "ImageMagick's identify is not installed";
    // The last number is the depth per channel, hence 8 for the 24-bit files as well.
    EXPECT_EQ(Identify(grey), "5 3 8");
    EXPECT_EQ(Identify(colour), "7 4 8");
    EXPECT_EQ(Identify(file), "6 5 8");
    std::remove(grey.c_str());
    std::remove(colour.c_str());
    std::remove(file.c_str());
}

TEST(BitmapHolder, WriteToFileReportsWhatItCannotWrite)
{
    BitmapHolder b(4, 4, 24, 0, 1);
    EXPECT_FALSE(WriteToFile("/nonexistent-folder/x.bmp", b));
    EXPECT_FALSE(WriteToFile(TempPath("none.bmp").c_str(), BitmapHolder()));
    EXPECT_FALSE(WriteToFile(TempPath("none2.bmp").c_str(), CBitmapFileHolder()));
    // On Linux this device opens normally but refuses the data with a full-disk error. So few
    // bytes may sit in a buffer at first, and the error may only appear on flushing or closing.
    if (::access("/dev/full", W_OK) == 0) {
        EXPECT_FALSE(WriteToFile("/dev/full", b));
        EXPECT_FALSE(WriteToFile("/dev/full", CBitmapFileHolder(4, 4, 24, 0, 1, false)));
    }
}

} // namespace
