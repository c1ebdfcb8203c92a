#pragma once
// Views of an uncompressed lens image stored as a comment block: a 32-byte big-endian record, a
// camera frame header, then the raw image. The image side is answered here; every metadata
// operation goes to a JPEG frame view over the header inside the block. Views never own the block.
#include "imaging/JPEGWrapper.h"

// The block's leading record; its fields are big-endian u32 at offsets 0 to 24 (version, comment
// offset, image offset, width, height, planes, bits per pixel), then 4 unused bytes.
struct BMPComment_struct {
    unsigned char bytes[32];
};

// A new block with an empty current frame header and room for the image (not initialised); null,
// with a line on the standard error stream, for bogus parameters or when memory runs out. The
// caller frees it with free().
BMPComment_struct *BMPComment_alloc(int width, int height, int planes, int bpp);

namespace local {

class CBMPWrapper : public virtual CVideoWrapper
{
public:
    CBMPWrapper(void *block, unsigned int size);
    CBMPWrapper(CBMPWrapper const &other);
    CBMPWrapper &operator=(CBMPWrapper const &other);
    ~CBMPWrapper() override;

    using CVideoWrapper::SetData;
    void SetData(unsigned char *block, unsigned int size) override;
    void SetData(unsigned char const *block, unsigned int size) override;
    void SetData(void *block, unsigned int size) { SetData(static_cast<unsigned char *>(block), size); }

    CJPEGWrapper getJpegComments();

    unsigned long ToBitmap(BITMAPINFO *info, void *pixels, unsigned short bitCount, unsigned long flags,
                           char **errorText) override;
    bool isValid() const override;
    bool IsValid() const override;
    unsigned char const *getImage() override;
    int getWidth() const override;
    int getHeight() const override;
    int getNumPlanes() const override;
    int getBitsPerPixel() const override;

private:
    unsigned char *m_block;
    unsigned int m_size;
    CJPEGWrapper m_comments;
};

class CConstBMPWrapper : public virtual CVideoWrapper
{
public:
    CConstBMPWrapper(BMPComment_struct const *block, unsigned int size);
    CConstBMPWrapper(CConstBMPWrapper const &other);
    CConstBMPWrapper &operator=(CConstBMPWrapper const &other);
    ~CConstBMPWrapper() override;

    using CVideoWrapper::SetData;
    void SetData(unsigned char const *block, unsigned int size) override;
    void SetData(unsigned char *block, unsigned int size) override;
    void SetData(BMPComment_struct const *block, unsigned int size)
    {
        SetData(reinterpret_cast<unsigned char const *>(block), size);
    }

    CConstJPEGWrapper getJpegComments();

    // Converts nothing: the read-only view answers "Not Available in this class".
    unsigned long ToBitmap(BITMAPINFO *info, void *pixels, unsigned short bitCount, unsigned long flags,
                           char **errorText) override;
    bool isValid() const override;
    bool IsValid() const override;
    unsigned char const *getImage() override;
    int getWidth() const override;
    int getHeight() const override;
    int getNumPlanes() const override;
    int getBitsPerPixel() const override;

private:
    unsigned char const *m_block;
    unsigned int m_size;
    CConstJPEGWrapper m_comments;
};

// The block's record fields, and whether a block of that size is one the wrappers accept.
bool BMPCommentAccepted(unsigned char const *block, unsigned int size);
std::uint32_t BMPCommentField(unsigned char const *block, int offset);

}  // namespace local
