// BMP comment blocks: a block is accepted exactly when its fields describe its size (checked here
// in 128 bits), an accepted block's image ends at the block's end, both views agree, and every
// metadata query stays inside the block (the input is copied to a buffer of its exact size).
#include "imaging/BMPWrapper.h"

#include "core/SystemError.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

bool Reference(unsigned char const *b, size_t size)
{
    if (size < 28)
        return false;
    __int128 const commentOffset = local::BMPCommentField(b, 4), imageOffset = local::BMPCommentField(b, 8);
    __int128 const product = __int128(static_cast<int>(local::BMPCommentField(b, 24)) / 8) *
                             local::BMPCommentField(b, 20) * local::BMPCommentField(b, 16) * local::BMPCommentField(b, 12);
    return commentOffset >= 29 && imageOffset > commentOffset && imageOffset <= __int128(size) &&
           __int128(size) - imageOffset == product;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size > 65536)
        return 0;
    std::vector<unsigned char> block(data, data + size);
    unsigned char *b = block.empty() ? nullptr : block.data();
    unsigned int const n = static_cast<unsigned int>(size);

    local::CConstBMPWrapper c(reinterpret_cast<BMPComment_struct const *>(b), n);
    local::CBMPWrapper w(b, n);
    bool const accepted = b && Reference(b, size);
    Check(c.IsValid() == accepted && w.IsValid() == accepted);
    Check(c.getWidth() == w.getWidth() && c.getBitsPerPixel() == w.getBitsPerPixel());
    if (accepted)
        Check(c.getImage() == b + local::BMPCommentField(b, 8));
    else
        Check(!c.getImage() && !w.getImage() && c.getWidth() == 0);

    // Metadata through the header view, and writes through the writable one: nothing outside the
    // block is touched (ASan watches the exact-size copy).
    try {
        (void)c.GetCamTypeId();
        (void)c.GetSeq();
        (void)c.GetTimeCode();
        unsigned short x, y, sw, sh;
        c.GetSliceInfo(&x, &y, &sw, &sh);
        unsigned char present;
        LensCalibrationDoubleType_t calibration;
        c.GetLensCalibration(&present, &calibration);
        w.SetSeq(7);
        w.SetSliceInfo(1, 2, 3, 4);
        (void)c.GetCameraId();
        (void)c.GetLensNo();
    } catch (local::SystemError const &) {
        // a header view too short for its header answers as no buffer
    }

    // ToBitmap copies at most the stored image.
    std::vector<unsigned char> pixels(size + 1);
    BITMAPINFO info;
    char *error;
    Check(w.ToBitmap(&info, pixels.data(), 8, 0, &error) == n);
    return 0;
}
