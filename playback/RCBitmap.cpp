/*
 * Sizes, fills and composites uncompressed bitmaps, and draws moving test pictures. The region
 * fills and both Composite overloads end in Blit, which clips the rectangles, checks depths and
 * placement, and only then writes into this bitmap's sample buffer. A fill reaches it as a
 * one-pixel source stretched over the region. Blit refuses a request by throwing QeltaException:
 * callers of RCBitmap see the exception, while callers of the interface proxy's fill methods get
 * an error result. Drawing finds its rows through the scanline padding that the constructor fixes.
 */
#include "playback/RCBitmap.h"

#include "core/NoTime.h"
#include "playback/QeltaException.h"

#include <cstring>
#include <new>

namespace ZEB {

// Guarded because the fill can throw from Blit, and no exception may cross the interface. ZEBGuard
// runs the lambda before this method returns, so capturing the arguments by reference is sound.
template <class Owner>
ErrorPtr IBitmapSampleImplementationProxy<Owner>::SetRegionToColorAndTransparency(
    unsigned char red, unsigned char green, unsigned char blue, unsigned char const &alpha, std::uint32_t x,
    std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    return ZEBGuard([&] { m_owner->SetRegionToColorAndTransparency(red, green, blue, alpha, x, y, w, h); });
}

template <class Owner>
ErrorPtr IBitmapSampleImplementationProxy<Owner>::SetRegionToGrayscale(unsigned char grey, std::uint32_t x,
                                                                       std::uint32_t y, std::uint32_t w,
                                                                       std::uint32_t h)
{
    return ZEBGuard([&] { m_owner->SetRegionToGrayscale(grey, x, y, w, h); });
}

// Pairs with the extern template declaration in the header, which stops other files from
// instantiating the proxy themselves. Without this line they would fail to link.
template class IBitmapSampleImplementationProxy<RCBitmap>;

}  // namespace ZEB

namespace {

// Bytes that bring a row up to a multiple of 4. A 24-bit row of 5 pixels has 15 bytes and gets 1;
// a row of 4 pixels has 12, where the outer % 4 turns the 4 into 0.
std::uint32_t paddingOf(std::uint32_t width, std::uint16_t bitsPerPixel)
{
    std::uint64_t const rowBytes = static_cast<std::uint64_t>(width) * bitsPerPixel / 8;
    return static_cast<std::uint32_t>((4 - rowBytes % 4) % 4);
}

// Pixel bytes plus padding for each row: 5 by 2 pixels at 24 bits give 30 + 2 = 32. The result
// stays in 64 bits so that callers can see when it exceeds 32.
std::uint64_t sizeInMemory(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel)
{
    return static_cast<std::uint64_t>(bitsPerPixel) * height * width / 8 +
           static_cast<std::uint64_t>(paddingOf(width, bitsPerPixel)) * height;
}

// Runs while the constructor prepares the argument for its base class, so an oversized bitmap
// throws before any part of the object exists. The extra bytes count towards the limit too.
std::uint32_t checkedSize(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel, std::uint32_t extra)
{
    std::uint64_t const total = sizeInMemory(height, width, bitsPerPixel) + extra;
    if (total > 0xFFFFFFFFull)
        throw std::bad_alloc();
    return static_cast<std::uint32_t>(total);
}

// The one place that raises this error. Being noreturn, it lets the switch in SetRegionToGrayscale
// end without a pixel value for other depths.
[[noreturn]] void notCompositable()
{
    throw QeltaException(IS_BitmapNotCompositable, ZEB::IZEBError::ZEB_E_BITMAPNOTCOMPOSITABLE);
}

// (s * a + d * (255 - a)) / 255, rounding down; exact for every byte value, and free of a
// division so that the compiler can vectorise the loops.
inline unsigned char blend(unsigned s, unsigned d, unsigned a)
{
    // With s = 200, d = 100 and a = 128, x is 38300 and the shifts give 38450 >> 8 = 150, as 38300
    // / 255 does. Alpha 255 yields exactly s and alpha 0 exactly d, which the opaque fills rely
    // on.
    unsigned const x = s * a + d * (255u - a);
    return static_cast<unsigned char>((x + 1u + (x >> 8)) >> 8);
}

// Unscaled 32-bit onto 32-bit: both rows walked pixel by pixel (the rows never overlap).
void blendRow32(unsigned char const *__restrict s, unsigned char *__restrict d, std::uint32_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        // Byte 0 is the source's alpha. The destination's own byte 0 is not written, so
        // compositing leaves its alpha as it was.
        unsigned const a = s[4 * i];
        d[4 * i + 1] = blend(s[4 * i + 1], d[4 * i + 1], a);
        d[4 * i + 2] = blend(s[4 * i + 2], d[4 * i + 2], a);
        d[4 * i + 3] = blend(s[4 * i + 3], d[4 * i + 3], a);
    }
}

}  // namespace

// The valid rectangle starts as the whole bitmap. The padding is at most 3, so narrowing it to 16
// bits loses nothing.
RCBitmap::RCBitmap(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel, std::uint32_t time,
                   std::uint32_t extraBytes)
    : RCSample(checkedSize(height, width, bitsPerPixel, extraBytes), time), m_height(height), m_width(width),
      m_validRect{0, 0, width, height}, m_useableWidth(width), m_bitsPerPixel(bitsPerPixel),
      m_scanlinePadding(static_cast<std::uint16_t>(paddingOf(width, bitsPerPixel))), m_bitmapProxy(this)
{
}

RCBitmap::~RCBitmap() = default;

// The destructor is protected, so outside code cannot delete the result; it has to give up its
// reference instead.
RCBitmap *RCBitmap::CreateRCBitmap(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel,
                                   std::uint32_t time)
{
    return new RCBitmap(height, width, bitsPerPixel, time, 0);
}

// Unlike the constructor, which throws for the same sizes, this saturates, so a caller must test
// for the maximum value before using the result as a length.
std::uint32_t RCBitmap::ComputeBitmapSizeInMemory(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel)
{
    std::uint64_t const size = sizeInMemory(height, width, bitsPerPixel);
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
}

// Distance between the starts of two rows: 5 pixels at 24 bits give 15 + 1 = 16. It has to agree
// with sizeInMemory, or the last rows would be addressed outside the allocation.
std::uint32_t RCBitmap::GetRowBytes() const
{
    return m_width * (m_bitsPerPixel / 8u) + m_scanlinePadding;
}

// Only the bitmap interface is answered here; other identifiers go to the base class. The proxy
// forwards AddRef and Release to this object, so references taken through it share the bitmap's
// count.
ZEB::ErrorPtr RCBitmap::QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out)
{
    if (iid == ZEB::IID_IBitmapSample)
        return Answer(&m_bitmapProxy, out);
    return RCSample::QueryInterface(iid, out);
}

void RCBitmap::SetValidRect(ZEB::ImageRect &a)
{
    // In 64 bits, so that a rectangle reaching past 2^32 cannot wrap onto the bitmap.
    std::uint64_t const aTop = a.top, aLeft = a.left;
    std::uint64_t const aBottom = aTop + a.height, aRight = aLeft + a.width;
    std::uint64_t const bBottom = m_height, bRight = m_width;
    // Only a start beyond the far edge is rejected here. A start exactly on the edge passes and
    // ends with a width or height of 0.
    if (bBottom < aTop || bRight < aLeft) {  // the bitmap's own ends are never below its origins 0
        m_validRect = ZEB::ImageRect{0, 0, 0, 0};
        return;
    }
    std::uint64_t const top = aTop;   // the bitmap's origins are 0
    std::uint64_t const left = aLeft;
    std::uint64_t const right = aRight < bRight ? aRight : bRight;
    std::uint64_t const bottom = aBottom < bBottom ? aBottom : bBottom;
    // The fields are top, left, width, height. On a bitmap 100 wide and 50 high, {10, 80, 40, 20}
    // becomes {10, 80, 20, 20}. The subtractions cannot go below zero, because the test above
    // keeps each start at or before its end.
    m_validRect = ZEB::ImageRect{static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(left),
                                 static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
}

// Clears the whole sample buffer, padding and 32-bit alpha included. A 32-bit bitmap is therefore
// fully transparent as a source afterwards, until its alpha is set again.
void RCBitmap::SetPixelsBlack()
{
    if (GetSampleBuffer() && GetSampleSize())
        std::memset(GetSampleBuffer(), 0, GetSampleSize());
}

void RCBitmap::SetTransparency(unsigned char alpha) { SetTransparency(alpha, 0, 0, m_width, m_height); }

void RCBitmap::SetTransparency(unsigned char alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    // Besides skipping regions off the bitmap, this keeps m_width - x and m_height - y below from
    // wrapping. With w and h then cut to those remainders, y + h cannot wrap either.
    if (m_bitsPerPixel != 32 || x > m_width || y > m_height)
        return;
    if (w > m_width - x)
        w = m_width - x;
    if (h > m_height - y)
        h = m_height - y;
    std::uint32_t const stride = GetRowBytes();
    unsigned char *pixels = GetSampleBuffer();
    for (std::uint32_t r = y; r < y + h; ++r) {
        unsigned char *p = pixels + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x) * 4;
        for (std::uint32_t c = 0; c < w; ++c, p += 4)
            *p = alpha;
    }
}

// The colour goes first, through an opaque 32-bit pixel, so the blend yields it exactly. A 32-bit
// source does not write the destination's alpha, hence the separate second step. If the fill
// throws, the alpha is left unchanged.
void RCBitmap::SetRegionToColorAndTransparency(unsigned char red, unsigned char green, unsigned char blue,
                                               unsigned char alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                               std::uint32_t h)
{
    unsigned char const pixel[4] = {255, blue, green, red};
    CompositeGrunt(1, 1, 32, 0, pixel, 0, 0, 1, 1, x, y, w, h);
    SetTransparency(alpha, x, y, w, h);
}

// The one-pixel source is built in the bitmap's own depth, so no conversion takes place and 8-bit
// bitmaps can be filled too. In the 32-bit case 255 is the source's opacity; the region's stored
// alpha stays as it was.
void RCBitmap::SetRegionToGrayscale(unsigned char grey, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                    std::uint32_t h)
{
    unsigned char pixel[4];
    switch (m_bitsPerPixel) {
    case 32: pixel[0] = 255; pixel[1] = pixel[2] = pixel[3] = grey; break;
    case 24: pixel[0] = pixel[1] = pixel[2] = grey; break;
    case 8: pixel[0] = grey; break;
    default: notCompositable();
    }
    CompositeGrunt(1, 1, m_bitsPerPixel, 0, pixel, 0, 0, 1, 1, x, y, w, h);
}

// A null source draws nothing and is no error. Source and destination may differ in depth, since
// the source's own depth and padding are passed along.
void RCBitmap::Composite(RCBitmap *source, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw, std::uint32_t sh,
                         std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh)
{
    if (!source)
        return;
    CompositeGrunt(source->m_width, source->m_height, source->m_bitsPerPixel, source->m_scanlinePadding,
                   source->GetSampleBuffer(), sx, sy, sw, sh, dx, dy, dw, dh);
}

void RCBitmap::Composite(RCBitmap *source, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw, std::uint32_t sh,
                         std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh, unsigned char opacity)
{
    if (!source)
        return;
    CompositeGrunt_tc(source->m_width, source->m_height, source->m_bitsPerPixel, source->m_scanlinePadding,
                      source->GetSampleBuffer(), sx, sy, sw, sh, dx, dy, dw, dh, opacity);
}

void RCBitmap::CompositeGrunt(std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp, std::uint16_t srcPad,
                              unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw,
                              std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh)
{
    // The final 255 only fills the parameter; Blit does not use the opacity when its first
    // argument is false.
    Blit(false, srcW, srcH, srcBpp, srcPad, srcBits, sx, sy, sw, sh, dx, dy, dw, dh, 255);
}

// Passing true changes four things in Blit: the right limit is the bitmap's full width instead of
// the valid rectangle's, 24-bit sources blend instead of copying, 8-bit sources are refused, and a
// 32-bit source's alpha is scaled by the opacity.
void RCBitmap::CompositeGrunt_tc(std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp, std::uint16_t srcPad,
                                 unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw,
                                 std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw,
                                 std::uint32_t dh, unsigned char opacity)
{
    Blit(true, srcW, srcH, srcBpp, srcPad, srcBits, sx, sy, sw, sh, dx, dy, dw, dh, opacity);
}

// Works in a fixed order: clip the source, clip the destination, leave if nothing remains, check
// limits and depths, then draw. A request that is clipped away entirely thus returns quietly even
// if its depths do not fit. Scaling picks the nearest source pixel at or before each position,
// without filtering.
void RCBitmap::Blit(bool constantOpacity, std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp,
                    std::uint16_t srcPad, unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy,
                    std::uint32_t sw, std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw,
                    std::uint32_t dh, unsigned char opacity)
{
    // Clip the source.
    if (sw > srcW)
        sw = srcW;
    if (sh > srcH)
        sh = srcH;
    if (sx > srcW || sy > srcH)
        return;
    // Clipping the source leaves the destination alone, so what remains is stretched over the full
    // target: with srcW = 100, sx = 80 and sw = 40, the last 20 columns fill all of dw.
    if (sx + sw > srcW)
        sw = srcW - sx;
    if (sy + sh > srcH)
        sh = srcH - sy;

    // Clip the destination; ends in 64 bits so that a huge rectangle cannot wrap around
    // past the check and be drawn out of the bitmap.
    std::uint32_t const limitW = constantOpacity ? m_width : m_validRect.width;
    // Also guarantees that limitW - dx and m_height - dy below do not wrap.
    if (dx > limitW || dy > m_height)
        return;
    // Shrinks the source in proportion so that the scale is kept: with limitW = 100, dx = 80, dw =
    // 40 and sw = 20, sw becomes 20 * 20 / 40 = 10 and dw becomes 20. The source must be adjusted
    // first, as it needs the old dw. That dw cannot be 0 here, since dx alone does not exceed the
    // limit.
    if (static_cast<std::uint64_t>(dx) + dw > limitW) {
        sw = static_cast<std::uint32_t>(static_cast<std::uint64_t>(limitW - dx) * sw / dw);
        dw = limitW - dx;
    }
    if (static_cast<std::uint64_t>(dy) + dh > m_height) {
        sh = static_cast<std::uint32_t>(static_cast<std::uint64_t>(m_height - dy) * sh / dh);
        dh = m_height - dy;
    }
    // The step computations below divide by dw and dh, so empty rectangles have to leave here.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0)
        return;

    std::uint32_t const sb = srcBpp / 8u;
    std::uint32_t const db = m_bitsPerPixel / 8u;
    // Positions are measured in source-sized pixels on both axes, after clipping. For a 32-bit
    // source the far edge may be at 8191 (32764 bytes) but not at 8192 (32768).
    if (static_cast<std::uint64_t>(sb) * dx > 32767 || static_cast<std::uint64_t>(sb) * dy > 32767 ||
        static_cast<std::uint64_t>(sb) * (dx + dw) > 32767 || static_cast<std::uint64_t>(sb) * (dy + dh) > 32767)
        notCompositable();
    // The source pixel's colour bytes must fit into a destination pixel.
    bool const depthOk = constantOpacity ? ((srcBpp == 24 || srcBpp == 32) && db >= 3)
                                         : ((srcBpp == 8 && db >= 1) || ((srcBpp == 24 || srcBpp == 32) && db >= 3));
    // Last exit before the first write, so a refused request leaves the bitmap untouched. Null
    // source bits are reported with the same error as unsuitable depths.
    if (!depthOk || !srcBits)
        notCompositable();

    // Source steps per destination pixel in 16.16 fixed point. Doubling 20 columns to 40 gives
    // 32768, which reads columns 0, 0, 1, 1 and so on. Because the quotient is rounded down, the
    // last position stays below sx + sw and no pixel past the clipped source is read.
    std::uint64_t const xs = (static_cast<std::uint64_t>(sw) << 16) / dw;
    std::uint64_t const ys = (static_cast<std::uint64_t>(sh) << 16) / dh;
    std::size_t const srcStride = static_cast<std::size_t>(sb) * srcW + srcPad;
    std::size_t const dstStride = GetRowBytes();
    unsigned char *const dstBits = GetSampleBuffer();
    unsigned const t = opacity;

    std::uint64_t rowAcc = static_cast<std::uint64_t>(sy) << 16;
    for (std::uint32_t j = 0; j < dh; ++j, rowAcc += ys) {
        unsigned char const *srcRow = srcBits + static_cast<std::size_t>(rowAcc >> 16) * srcStride;
        unsigned char *d = dstBits + static_cast<std::size_t>(dy + j) * dstStride + static_cast<std::size_t>(dx) * db;
        std::uint64_t colAcc = static_cast<std::uint64_t>(sx) << 16;
        switch (srcBpp) {
        case 8:
            for (std::uint32_t i = 0; i < dw; ++i, colAcc += xs, d += db)
                d[0] = srcRow[colAcc >> 16];
            break;
        case 24:
            if (!constantOpacity) {
                for (std::uint32_t i = 0; i < dw; ++i, colAcc += xs, d += db) {
                    unsigned char const *s = srcRow + (colAcc >> 16) * 3;
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            } else {
                for (std::uint32_t i = 0; i < dw; ++i, colAcc += xs, d += db) {
                    unsigned char const *s = srcRow + (colAcc >> 16) * 3;
                    d[0] = blend(s[0], d[0], t);
                    d[1] = blend(s[1], d[1], t);
                    d[2] = blend(s[2], d[2], t);
                }
            }
            break;
        // The depth check has let only 8, 24 and 32 through, so this case is exactly 32.
        default: {  // 32
            // Skips the leading alpha byte of a 32-bit destination (offset 1) and nothing in a
            // 24-bit one (offset 0). The depth check ensures db is at least 3, so the unsigned
            // subtraction cannot wrap.
            unsigned char *const colour = d + (db - 3);
            // A step of exactly 1.0 means the columns map one to one; rows may still be scaled,
            // since rowAcc has already chosen srcRow. The break leaves the switch, not the loop
            // over rows.
            if (xs == 0x10000u && db == 4 && !constantOpacity) {
                blendRow32(srcRow + static_cast<std::size_t>(sx) * 4, d, dw);
                break;
            }
            for (std::uint32_t i = 0; i < dw; ++i, colAcc += xs) {
                unsigned char const *s = srcRow + (colAcc >> 16) * 4;
                // The pixel's alpha and the constant opacity multiply: 200 at opacity 128 gives
                // 25600 / 255 = 100. Opacity 255 keeps the pixel's alpha unchanged.
                unsigned const a = constantOpacity ? (s[0] * t) / 255u : s[0];
                unsigned char *c = colour + static_cast<std::size_t>(i) * db;
                c[0] = blend(s[1], c[0], a);
                c[1] = blend(s[2], c[1], a);
                c[2] = blend(s[3], c[2], a);
            }
            break;
        }
        }
    }
}

// ---- test pictures

void GenerateUncompressedBitmapData(unsigned char *const pixels, std::uint32_t time, std::uint32_t height,
                                    std::uint32_t width, std::uint16_t bitsPerPixel)
{
    if (!pixels || (bitsPerPixel != 24 && bitsPerPixel != 8))
        return;
    // The picture moves one step per 100 units of time, so times 0 to 99 look the same. At time
    // 250, m is 2.
    std::uint32_t const m = time / 100;
    for (std::uint32_t r = 0; r < height; ++r) {
        std::uint64_t start = static_cast<std::uint64_t>(r) * width * bitsPerPixel / 8;
        start = (start + 3) / 4 * 4;
        unsigned char *row = pixels + start;
        if (bitsPerPixel == 24) {
            for (std::uint32_t c = 0; c < width; ++c) {
                // Blue is constant, green follows the row and drifts with time, and red follows
                // the column, repeating after 256. Row 3 at time 250 has green 5.
                row[3 * c] = 128;
                row[3 * c + 1] = static_cast<unsigned char>((m + r) % 256);
                row[3 * c + 2] = static_cast<unsigned char>(c % 256);
            }
        } else {
            // Two ramps of 0 to 127 are added, giving diagonal bands that move with time: row 3,
            // column 10 at time 250 holds 5 + 12 = 17. The sum is at most 254, so the outer modulo
            // never changes it.
            for (std::uint32_t c = 0; c < width; ++c)
                row[c] = static_cast<unsigned char>(((m + r) % 128 + (m + c) % 128) % 256);
        }
    }
}

// The time only selects the picture; the bitmap itself is stamped kNoTime. A size that is too
// large or a failed allocation throws in the constructor and comes back as null.
RCBitmap *GenerateUncompressedBitmap(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                     std::uint16_t bitsPerPixel)
{
    try {
        auto *bitmap = new RCBitmap(height, width, bitsPerPixel, local::kNoTime, 0);
        GenerateUncompressedBitmapData(bitmap->GetSampleBuffer(), time, height, width, bitsPerPixel);
        return bitmap;
    } catch (...) {
        return nullptr;
    }
}

// Hands on the same object as its base type; a null result stays null in the conversion.
RCSample *GenerateUncompressedSample(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                     std::uint16_t bitsPerPixel)
{
    return GenerateUncompressedBitmap(time, height, width, bitsPerPixel);
}
