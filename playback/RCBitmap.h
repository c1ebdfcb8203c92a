#pragma once
// A decoded, uncompressed picture that can composite other pictures into itself (scaled,
// alpha-blended or at a constant opacity), fill regions and set the alpha of a region.
// A 32-bit pixel is alpha, blue, green, red; a 24-bit one blue, green, red; rows are padded
// to a multiple of 4 bytes and kept in the order the producer wrote them.
#include "playback/RCSample.h"

#include <cstdint>

class RCBitmap;

namespace ZEB {

template <class Owner>
class IBitmapSampleImplementationProxy : public IBitmapSample
{
public:
    explicit IBitmapSampleImplementationProxy(Owner *owner) : m_owner(owner) {}
    ErrorPtr QueryInterface(ZEB_GUID const &iid, IPtr<IUnknown> *out) override
    {
        return m_owner->QueryInterface(iid, out);
    }
    std::uint32_t AddRef() const override { return m_owner->AddRef(); }
    std::uint32_t Release() const override { return m_owner->Release(); }
    void ResizeSample(std::uint32_t n) override { m_owner->ResizeSample(n); }
    void ResetEndTime(std::uint32_t time) override { m_owner->ResetEndTime(time); }
    std::uint32_t GetEndTime() const override { return m_owner->GetEndTime(); }
    std::uint32_t GetStartTime() const override { return m_owner->GetStartTime(); }
    void SetStartTime(std::uint32_t time) override { m_owner->SetStartTime(time); }
    unsigned char *GetSampleBuffer() override { return m_owner->GetSampleBuffer(); }
    std::uint32_t GetSampleSize() const override { return m_owner->GetSampleSize(); }
    void *GetRCSample() override { return m_owner; }
    bool AddMetadataObject(SampleMetadata &object) override { return m_owner->AddMetadataObject(object); }
    bool AddMetadataObjectInstances(MapOfMetadata &objects) override
    {
        return m_owner->AddMetadataObjectInstances(objects);
    }
    bool GetMetadataObject(char const *const typeName, SampleMetadata const **out) override
    {
        return m_owner->GetMetadataObject(typeName, out);
    }
    void CopyMetadataMap(MapOfMetadata &target) override { m_owner->CopyMetadataMap(target); }
    void DumpMetadata(FILE *file) override { m_owner->DumpMetadata(file); }

    unsigned char *GetBitmapPixelBytes() override { return m_owner->GetSampleBuffer(); }
    ErrorPtr SetPixelsBlack() override
    {
        m_owner->SetPixelsBlack();
        return ErrorPtr();
    }
    std::uint32_t GetWidth() const override { return m_owner->GetWidth(); }
    ImageRect GetValidRect() const override { return m_owner->GetValidRect(); }
    std::uint32_t GetUseableWidth() const override { return m_owner->GetUseableWidth(); }
    std::uint32_t GetHeight() const override { return m_owner->GetHeight(); }
    std::uint16_t GetBitsPerPixel() const override { return m_owner->GetBitsPerPixel(); }
    std::uint32_t GetPixelBufferSize() const override { return m_owner->GetSampleSize(); }
    std::uint16_t GetScanlinePadding() const override { return m_owner->GetScanlinePadding(); }
    ErrorPtr SetTransparency(unsigned char const &alpha) override
    {
        m_owner->SetTransparency(alpha);
        return ErrorPtr();
    }
    ErrorPtr SetTransparency(unsigned char const &alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                             std::uint32_t h) override
    {
        m_owner->SetTransparency(alpha, x, y, w, h);
        return ErrorPtr();
    }
    ErrorPtr SetRegionToColorAndTransparency(unsigned char red, unsigned char green, unsigned char blue,
                                             unsigned char const &alpha, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t w, std::uint32_t h) override;
    ErrorPtr SetRegionToGrayscale(unsigned char grey, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                  std::uint32_t h) override;
    operator IBitmapSample *() override { return this; }
    operator ISample *() override { return this; }
    operator IUnknown *() override { return this; }

private:
    Owner *m_owner;
};

}  // namespace ZEB

class RCBitmap : public RCSample
{
public:
    // Throws std::bad_alloc when the pixels cannot be allocated (or do not fit 32 bits).
    RCBitmap(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel, std::uint32_t time,
             std::uint32_t extraBytes);
    // What the video compositor draws into: no extra bytes.
    static RCBitmap *CreateRCBitmap(std::uint32_t height, std::uint32_t width, std::uint16_t bitsPerPixel,
                                    std::uint32_t time);

    // Rows of width pixels, each padded to a multiple of 4 bytes; 0xFFFFFFFF when the size
    // does not fit 32 bits.
    static std::uint32_t ComputeBitmapSizeInMemory(std::uint32_t height, std::uint32_t width,
                                                   std::uint16_t bitsPerPixel);

    ZEB::ErrorPtr QueryInterface(ZEB::ZEB_GUID const &iid, ZEB::IPtr<ZEB::IUnknown> *out) override;

    std::uint32_t GetWidth() const { return m_width; }
    std::uint32_t GetHeight() const { return m_height; }
    std::uint16_t GetBitsPerPixel() const { return m_bitsPerPixel; }
    std::uint16_t GetScanlinePadding() const { return m_scanlinePadding; }
    std::uint32_t GetUseableWidth() const { return m_useableWidth; }
    void SetUseableWidth(std::uint32_t width) { m_useableWidth = width; }
    ZEB::ImageRect GetValidRect() const { return m_validRect; }
    // Keeps the part of the rectangle that lies on the bitmap.
    void SetValidRect(ZEB::ImageRect &rect);
    std::uint32_t GetRowBytes() const;

    void SetPixelsBlack();
    // Alpha of 32-bit bitmaps only; others, and regions off the bitmap, are left alone.
    void SetTransparency(unsigned char alpha);
    void SetTransparency(unsigned char alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);
    // Both throw QeltaException (code 3) for a region past the 32767 limit or a depth that
    // cannot be filled.
    void SetRegionToColorAndTransparency(unsigned char red, unsigned char green, unsigned char blue,
                                         unsigned char alpha, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                                         std::uint32_t h);
    void SetRegionToGrayscale(unsigned char grey, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

    // Scales the source rectangle onto the destination rectangle: 32-bit sources blend by
    // their alpha, 24- and 8-bit sources copy. Throws QeltaException (code 3) for a
    // placement past the 32767 limit or depths that do not fit together; nothing drawn then.
    void Composite(RCBitmap *source, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw, std::uint32_t sh,
                   std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh);
    // The same at a constant opacity (24- and 32-bit sources only).
    void Composite(RCBitmap *source, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw, std::uint32_t sh,
                   std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh, unsigned char opacity);

    ZEB::IBitmapSample *GetIBitmapSample() { return &m_bitmapProxy; }

    // The composite of a raw pixel block; public for those who draw from their own buffers.
    void CompositeGrunt(std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp, std::uint16_t srcPad,
                        unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw,
                        std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh);
    void CompositeGrunt_tc(std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp, std::uint16_t srcPad,
                           unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy, std::uint32_t sw,
                           std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw, std::uint32_t dh,
                           unsigned char opacity);

protected:
    ~RCBitmap() override;

private:
    void Blit(bool constantOpacity, std::uint32_t srcW, std::uint32_t srcH, std::uint16_t srcBpp,
              std::uint16_t srcPad, unsigned char const *srcBits, std::uint32_t sx, std::uint32_t sy,
              std::uint32_t sw, std::uint32_t sh, std::uint32_t dx, std::uint32_t dy, std::uint32_t dw,
              std::uint32_t dh, unsigned char opacity);

    std::uint32_t m_height;
    std::uint32_t m_width;
    ZEB::ImageRect m_validRect;
    std::uint32_t m_useableWidth;
    std::uint16_t m_bitsPerPixel;
    std::uint16_t m_scanlinePadding;
    ZEB::IBitmapSampleImplementationProxy<RCBitmap> m_bitmapProxy;
};

namespace ZEB {
extern template class IBitmapSampleImplementationProxy<RCBitmap>;
}  // namespace ZEB

// The test picture for a time (24- and 8-bit; other depths write nothing).
void GenerateUncompressedBitmapData(unsigned char *const pixels, std::uint32_t time, std::uint32_t height,
                                    std::uint32_t width, std::uint16_t bitsPerPixel);
// A new bitmap holding the test picture, or null.
RCSample *GenerateUncompressedSample(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                     std::uint16_t bitsPerPixel);
RCBitmap *GenerateUncompressedBitmap(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                     std::uint16_t bitsPerPixel);
// The test picture compressed by the "IV50" video compressor. state is the caller's compressor
// record (at least sizeof(COMPVARS) bytes, platform/vfw/Vfw.h), set to its defaults when
// initialise is true and kept between calls (the caller frees it with ICCompressorFree). A new
// sample holding the compressor's output header and data, or null (with a debug line).
RCSample *GenerateCompressedSample(std::uint32_t time, std::uint32_t height, std::uint32_t width,
                                   std::uint16_t bitsPerPixel, unsigned char *state, bool initialise);
