#pragma once
// The headers of a .bmp file, byte by byte: the 14-byte file header ("BM", file size, pixel
// offset), the 40-byte info header, and the grey palette of an 8-bit image. Every writer of a
// .bmp file lays its headers down here.
#include "platform/win32/Bitmap.h"

#include <cstdint>

namespace local {

constexpr std::uint32_t kBitmapFileHeaderSize = 14;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
constexpr std::uint32_t kBitmapGreyPaletteSize = 256 * 4;

void EncodeBitmapFileHeader(unsigned char out[kBitmapFileHeaderSize], std::uint32_t fileSize,
                            std::uint32_t pixelOffset);
// Every field as the record holds it, biSize too.
void EncodeBitmapInfoHeader(BITMAPINFOHEADER const &info, unsigned char out[kBitmapInfoHeaderSize]);
BITMAPINFOHEADER DecodeBitmapInfoHeader(unsigned char const in[kBitmapInfoHeaderSize]);

// Both headers of a file whose palette and pixels follow them: the pixels start after the
// palette, and the file ends after imageBytes of them.
void EncodeBitmapHeaders(BITMAPINFOHEADER const &info, std::uint32_t paletteBytes, std::uint32_t imageBytes,
                         unsigned char out[kBitmapFileHeaderSize + kBitmapInfoHeaderSize]);

// Entry k is grey k (blue, green, red k, reserved 0).
void FillBitmapGreyPalette(unsigned char out[kBitmapGreyPaletteSize]);

}  // namespace local
