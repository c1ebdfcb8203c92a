/*
 * Turns lens frames into bitmaps that the compressors of the re-compression stages can take. A
 * packet is first decoded as JPEG; for the MPEG-4 compressor the bitmap then passes a format check
 * that widens 8-bit grey to 24 bits. An empty bitmap tells the caller that a step failed, and the
 * caller picks the log line that fits what it does with the frame.
 */
#include "container/tools/RecompressStages.h"

#include "container/file/CodecFourCC.h"
#include "core/DebugOutput.h"

#include <cstring>

namespace Vrix {

BitmapHolder DecodeLensFrameForCompression(VrixPacketPtr const &packet)
{
    if (!packet)
        return BitmapHolder();
    LensFrameHolder frame(kCodecJPEG, ManagedBufferPtrType(), 0, packet);
    FrameDecoder decoder;
    BitmapHolder bitmap = decoder(frame);
    // Callers hand the header straight to a compressor, so a bitmap without one counts as not
    // decoded.
    if (!bitmap.Valid() || !bitmap.GetInfoHeader())
        return BitmapHolder();
    return bitmap;
}

void LogUndecodableFrame(VrixPacketPtr const &packet)
{
    displayDebugString("re-compression: the frame of stream %u at %u ms does not decode; it is left out\n",
                       packet->GetStreamID(), packet->GetPresentationTime());
}

void LogUndecodableFrameCodedAsLast(VrixPacketPtr const &packet)
{
    displayDebugString("re-compression: the frame of stream %u at %u ms does not decode; the picture before "
                       "it takes its place\n",
                       packet->GetStreamID(), packet->GetPresentationTime());
}

BitmapHolder BitmapForMPEG4Compressor(BitmapHolder const &bitmap)
{
    BITMAPINFOHEADER const *header = bitmap.GetInfoHeader();
    if (!header || header->biCompression != 0 || header->biWidth <= 0 || header->biHeight == 0)
        return BitmapHolder();
    if (header->biBitCount == 24 || header->biBitCount == 32)
        return bitmap;
    if (header->biBitCount != 8)
        return BitmapHolder();
    unsigned int const width = static_cast<unsigned int>(header->biWidth);
    unsigned int const height = static_cast<unsigned int>(header->biHeight < 0 ? -header->biHeight : header->biHeight);
    // Rows are padded to 4 bytes: at width 5 a grey row takes 8 bytes and a 24-bit row takes 16.
    unsigned int const greyRow = (width + 3u) & ~3u;
    if (bitmap.GetPixelSize() < static_cast<unsigned long long>(greyRow) * height)
        return BitmapHolder();
    BitmapHolder out(width, height, 24, 0, 1);
    std::memset(out.GetPixels(), 0, out.GetPixelSize());
    // A negative height marks a top-down bitmap; keeping the sign lets the rows be copied in
    // stored order.
    if (header->biHeight < 0)
        out.GetInfoHeader()->biHeight = header->biHeight;
    unsigned int const rgbRow = (3u * width + 3u) & ~3u;
    unsigned char const *src = bitmap.GetPixels();
    unsigned char *dst = out.GetPixels();
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned char const v = src[static_cast<std::size_t>(y) * greyRow + x];
            unsigned char *p = dst + static_cast<std::size_t>(y) * rgbRow + 3u * x;
            p[0] = p[1] = p[2] = v;
        }
    return out;
}

} // namespace Vrix
