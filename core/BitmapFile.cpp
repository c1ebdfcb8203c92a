/*
 * Turns .bmp headers into bytes and back, field by field in little-endian order, so that neither
 * struct padding nor the machine's byte order reaches the file. EncodeBitmapHeaders works out the
 * offsets and passes each header to its own encoder. The buffers belong to the caller and must
 * have the full size, since nothing here checks them.
 */
#include "core/BitmapFile.h"

#include "core/LittleEndian.h"

namespace local {

void EncodeBitmapFileHeader(unsigned char out[kBitmapFileHeaderSize], std::uint32_t fileSize,
                            std::uint32_t pixelOffset)
{
    out[0] = 'B';
    out[1] = 'M';
    PutLE32(out + 2, fileSize);
    // One 32-bit zero covers the two reserved 16-bit fields.
    PutLE32(out + 6, 0);
    PutLE32(out + 10, pixelOffset);
}

void EncodeBitmapInfoHeader(BITMAPINFOHEADER const &h, unsigned char out[kBitmapInfoHeaderSize])
{
    PutLE32(out, h.biSize);
    PutLE32(out + 4, static_cast<std::uint32_t>(h.biWidth));
    // The cast keeps the sign bits: a top-down image of height -480 is stored as 0xFFFFFE20, and
    // the decoder's cast back to LONG gives -480 again.
    PutLE32(out + 8, static_cast<std::uint32_t>(h.biHeight));
    PutLE16(out + 12, h.biPlanes);
    PutLE16(out + 14, h.biBitCount);
    PutLE32(out + 16, h.biCompression);
    PutLE32(out + 20, h.biSizeImage);
    PutLE32(out + 24, static_cast<std::uint32_t>(h.biXPelsPerMeter));
    PutLE32(out + 28, static_cast<std::uint32_t>(h.biYPelsPerMeter));
    PutLE32(out + 32, h.biClrUsed);
    PutLE32(out + 36, h.biClrImportant);
}

BITMAPINFOHEADER DecodeBitmapInfoHeader(unsigned char const in[kBitmapInfoHeaderSize])
{
    BITMAPINFOHEADER h;
    h.biSize = GetLE32(in);
    h.biWidth = static_cast<LONG>(GetLE32(in + 4));
    h.biHeight = static_cast<LONG>(GetLE32(in + 8));
    h.biPlanes = GetLE16(in + 12);
    h.biBitCount = GetLE16(in + 14);
    h.biCompression = GetLE32(in + 16);
    h.biSizeImage = GetLE32(in + 20);
    h.biXPelsPerMeter = static_cast<LONG>(GetLE32(in + 24));
    h.biYPelsPerMeter = static_cast<LONG>(GetLE32(in + 28));
    h.biClrUsed = GetLE32(in + 32);
    h.biClrImportant = GetLE32(in + 36);
    return h;
}

void EncodeBitmapHeaders(BITMAPINFOHEADER const &info, std::uint32_t paletteBytes, std::uint32_t imageBytes,
                         unsigned char out[kBitmapFileHeaderSize + kBitmapInfoHeaderSize])
{
    // For a 640 x 480 image of 8 bits with a grey palette: 14 + 40 + 1024 = 1078, and with 307200
    // bytes of pixels the file size is 308278.
    std::uint32_t const offset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize + paletteBytes;
    EncodeBitmapFileHeader(out, offset + imageBytes, offset);
    EncodeBitmapInfoHeader(info, out + kBitmapFileHeaderSize);
}

void FillBitmapGreyPalette(unsigned char out[kBitmapGreyPaletteSize])
{
    for (unsigned k = 0; k < 256; ++k) {
        out[4 * k] = out[4 * k + 1] = out[4 * k + 2] = static_cast<unsigned char>(k);
        out[4 * k + 3] = 0;
    }
}

}  // namespace local
