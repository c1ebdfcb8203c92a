/*
 * Checks the block that holds a bitmap behind a small record and a camera frame header, and the
 * writable and read-only wrappers that view it. Blocks come from BMPComment_alloc or are laid out
 * by hand, then go to a wrapper together with a byte count, which must match exactly the size that
 * the record implies. The wrappers do not own the block, so it has to outlive them; metadata set
 * through one is read back through another.
 */
#include "imaging/BMPWrapper.h"

#include "core/SystemError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using local::CBMPWrapper;
using local::CConstBMPWrapper;

// Blocks from BMPComment_alloc are released with free, not delete, so the smart pointer needs its
// own deleter.
struct FreeBlock {
    void operator()(BMPComment_struct *p) const { std::free(p); }
};
using BlockPtr = std::unique_ptr<BMPComment_struct, FreeBlock>;

void Put32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

// A block written from the record table by hand: seven big-endian fields, a zeroed header area.
std::vector<unsigned char> HandBlock(uint32_t commentOffset, uint32_t imageOffset, uint32_t width, uint32_t height,
                                     uint32_t planes, uint32_t bpp, size_t size)
{
    // At least 32 bytes are kept even when the tested size is smaller, so the case of size 27
    // still points at a whole record.
    std::vector<unsigned char> b(size < 32 ? 32 : size, 0);
    uint32_t const fields[7] = {1, commentOffset, imageOffset, width, height, planes, bpp};
    for (int i = 0; i < 7; ++i)
        Put32(b.data() + 4 * i, fields[i]);
    return b;
}

TEST(BMPWrapper, AllocatesBlocksBothViewsAccept)
{
    BlockPtr block(BMPComment_alloc(808, 608, 1, 24));
    ASSERT_TRUE(block);
    unsigned char const *b = block->bytes;
    // 0x0150 is the image offset 336, 0x0328 the width 808 and 0x0260 the height 608.
    unsigned char const expected[28] = {0, 0, 0, 1, 0, 0, 0, 32, 0, 0, 1, 0x50, 0, 0, 3, 0x28,
                                        0, 0, 2, 0x60, 0, 0, 0, 1, 0, 0, 0, 24};
    EXPECT_EQ(std::memcmp(b, expected, 28), 0);
    EXPECT_EQ(b[36] * 256 + b[37], 299);  // an empty current frame header
    // 808 * 608 pixels of 3 bytes are 1473792 bytes, after the 336 bytes that precede the image.
    unsigned int const size = 336 + 1473792;

    CBMPWrapper w(block.get(), size);
    CConstBMPWrapper c(block.get(), size);
    for (local::CVideoWrapper *v : {static_cast<local::CVideoWrapper *>(&w), static_cast<local::CVideoWrapper *>(&c)}) {
        EXPECT_TRUE(v->isValid());
        EXPECT_TRUE(v->IsValid());
        EXPECT_EQ(v->getImage(), b + 336);
        EXPECT_EQ(v->getWidth(), 808);
        EXPECT_EQ(v->getHeight(), 608);
        EXPECT_EQ(v->getNumPlanes(), 1);
        EXPECT_EQ(v->getBitsPerPixel(), 24);
        EXPECT_EQ(v->GetVideoType(), local::CVideoWrapper::eBmpVideo);
    }
    EXPECT_TRUE(w.getJpegComments().IsWritable());

    // One byte more than the fields imply is not accepted.
    CConstBMPWrapper longer(block.get(), size + 1);
    EXPECT_FALSE(longer.IsValid());
    EXPECT_EQ(longer.getImage(), nullptr);
    EXPECT_EQ(longer.getWidth(), 0);

    BlockPtr empty(BMPComment_alloc(0, 0, 0, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(CConstBMPWrapper(empty.get(), 336).IsValid());
}

TEST(BMPWrapper, AllocRefusesBogusParameters)
{
    // Refused are a depth of 12 bits, a single zero among non-zero values, and a negative width;
    // four zeros together were accepted above.
    for (auto const &p : std::vector<std::vector<int>>{{808, 608, 1, 12}, {0, 1, 1, 8}, {1, 1, 1, 0}, {-1, 1, 1, 8}}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(BMPComment_alloc(p[0], p[1], p[2], p[3]), nullptr);
        std::string const err = testing::internal::GetCapturedStderr();
        char line[160];
        std::snprintf(line, sizeof line, "Error: Bogus parameter in BMPComment_alloc(\n  width=%d, height=%d, planes=%d, bpp=%d)\n",
                      p[0], p[1], p[2], p[3]);
        EXPECT_EQ(err, line);
    }
    // Larger than a 32-bit size can describe: refused as out of memory, never wrapped.
    testing::internal::CaptureStderr();
    // 65536 * 65536 * 2 bytes plus 336 is 8589934928; cut to 32 bits it would be just 336.
    EXPECT_EQ(BMPComment_alloc(65536, 65536, 2, 8), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot allocate memory for 8589934928 byte BMP"),
              std::string::npos);
}

TEST(BMPWrapper, AcceptsOnlyConsistentBlocks)
{
    // The image offset plus width * height * planes * bits / 8 must equal the size: 336 + 4 * 2 *
    // 1 * 8 / 8 = 344. The comment must also start past the 28 bytes of fields, and the image past
    // the comment's start. With -8 bits the sum is 400 - 64 = 336, which matches the size although
    // the image would start behind the block.
    struct {
        const char *what;
        std::vector<unsigned char> block;
        unsigned int size;
        bool accepted;
    } const cases[] = {
        {"plain 8-bit", HandBlock(32, 336, 4, 2, 1, 8, 344), 344, true},
        {"two planes of 16 bits", HandBlock(32, 336, 2, 2, 2, 16, 352), 352, true},
        {"smallest comment offset", HandBlock(29, 48, 1, 1, 1, 8, 49), 49, true},
        {"comment offset 28", HandBlock(28, 48, 1, 1, 1, 8, 49), 49, false},
        {"image offset at the comment", HandBlock(32, 32, 0, 0, 0, 0, 32), 32, false},
        {"image short by one", HandBlock(32, 336, 4, 2, 1, 8, 343), 343, false},
        // 65536 x 65536 bytes is 0 in 32 bits: only a 64-bit test refuses it.
        {"product wraps in 32 bits", HandBlock(32, 336, 65536, 65536, 1, 8, 336), 336, false},
        {"product overflows 64 bits", HandBlock(32, 336, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 8, 336), 336, false},
        {"a zero width beside factors past 64 bits", HandBlock(32, 336, 0, 16777216, 536870912, 65536, 336), 336, true},
        // Negative bits per pixel must not let the image offset run past the block.
        {"image past the block", HandBlock(32, 400, 8, 8, 1, 0xFFFFFFF8u, 336), 336, false},
        {"shorter than the record", HandBlock(32, 336, 0, 0, 0, 0, 27), 27, false},
    };
    for (auto const &c : cases) {
        CConstBMPWrapper w(reinterpret_cast<BMPComment_struct const *>(c.block.data()), c.size);
        EXPECT_EQ(w.IsValid(), c.accepted) << c.what;
        EXPECT_EQ(w.getImage() != nullptr, c.accepted) << c.what;
    }
    EXPECT_FALSE(CConstBMPWrapper(nullptr, 400).IsValid());
}

TEST(BMPWrapper, MetadataGoesToTheFrameHeaderInTheBlock)
{
    BlockPtr block(BMPComment_alloc(4, 4, 1, 8));
    unsigned int const size = 336 + 16;
    CBMPWrapper w(block.get(), size);
    w.SetCamTypeId(local::eCurvoCam);
    w.SetCameraId(4711);
    EXPECT_EQ(GetJpegCamTypeId(block->bytes + 32), local::eCurvoCam);

    // Held by pointer so that it can be destroyed before the copies are read; they must refer to
    // the block and not to the object they were copied from.
    std::unique_ptr<CConstBMPWrapper> original(new CConstBMPWrapper(block.get(), size));
    EXPECT_EQ(original->GetCamTypeId(), local::eCurvoCam);
    EXPECT_TRUE(original->getJpegComments().IsValid());
    CConstBMPWrapper copy(*original);
    CConstBMPWrapper assigned(nullptr, 0);
    assigned = *original;
    original.reset();
    EXPECT_EQ(copy.GetCameraId(), 4711u);
    EXPECT_EQ(assigned.GetCamTypeId(), local::eCurvoCam);
    EXPECT_EQ(CBMPWrapper(w).GetCameraId(), 4711u);

    // A block that is not accepted leaves the header view without a buffer.
    w.SetData(block.get(), size + 1);
    EXPECT_FALSE(w.IsValid());
    EXPECT_EQ(w.GetSeq(), 0u);
    EXPECT_THROW(w.GetCameraId(), local::SystemError);
    EXPECT_THROW(w.GetLensNo(), local::SystemError);
    EXPECT_FALSE(w.getJpegComments().IsWritable());
    // Rejection does not erase the block: the camera id reads 4711 again once the right size is
    // given.
    w.SetData(block.get(), size);
    EXPECT_EQ(w.GetCameraId(), 4711u);
}

TEST(BMPWrapper, ToBitmap)
{
    BlockPtr block(BMPComment_alloc(4, 3, 1, 8));
    unsigned int const size = 336 + 12;
    // The image lies past the 32-byte record, in the rest of the allocation.
    unsigned char *const image = reinterpret_cast<unsigned char *>(block.get()) + 336;
    for (int i = 0; i < 12; ++i)
        image[i] = static_cast<unsigned char>(i + 1);
    CBMPWrapper w(block.get(), size);

    // A stale non-null pointer shows that a successful call resets it to null.
    char *error = const_cast<char *>("stale");
    BITMAPINFO info;
    // The size is returned even when the call reports an error, so the caller has to look at
    // error.
    EXPECT_EQ(w.ToBitmap(&info, nullptr, 8, 0, &error), size);
    EXPECT_STREQ(error, "Out put buffer is null");

    unsigned char pixels[16] = {};
    for (unsigned short bits : {8, 15, 16}) {
        // With this pattern in place, a checked header field that ToBitmap left unset would fail
        // below.
        std::memset(&info, 0xAB, sizeof info);
        EXPECT_EQ(w.ToBitmap(&info, pixels, bits, 0, &error), size);
        EXPECT_EQ(error, nullptr);
        EXPECT_EQ(info.bmiHeader.biSize, 40u);
        EXPECT_EQ(info.bmiHeader.biWidth, 4);
        EXPECT_EQ(info.bmiHeader.biHeight, 3);
        EXPECT_EQ(info.bmiHeader.biPlanes, 1);
        // 15 and 16 bits both give a bit count of 16; the compression value, 0 or 3, tells them
        // apart.
        EXPECT_EQ(info.bmiHeader.biBitCount, bits == 15 ? 16 : bits);
        EXPECT_EQ(info.bmiHeader.biCompression, bits == 16 ? 3u : 0u);
        EXPECT_EQ(info.bmiHeader.biSizeImage, 0u);
    }
    // The twelve pixel bytes go out unchanged, and the thirteenth staying 0 shows that the copy
    // stops at the image's end.
    EXPECT_EQ(std::memcmp(pixels, image, 12), 0);
    EXPECT_EQ(pixels[12], 0);

    CConstBMPWrapper c(block.get(), size);
    EXPECT_EQ(c.ToBitmap(&info, pixels, 8, 0, &error), size);
    EXPECT_STREQ(error, "Not Available in this class");
}

}  // namespace
