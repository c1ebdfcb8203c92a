/*
 * Builds, checks and reads image blocks made of a 32-byte record of big-endian fields, a JPEG
 * comment area and the pixels. BMPComment_alloc creates a block; the two wrappers, one writable
 * and one read-only, view a block they do not free. SetData runs the acceptance check and keeps
 * the pointer only when it passes, so a non-null m_block is what the other methods take as proof
 * that the offsets are usable. It also points m_comments at the comment area and registers that
 * member with the base class.
 */
#include "imaging/BMPWrapper.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Byte offsets of 32-bit fields. The last one ends at byte 28, which is the smallest size
// BMPCommentAccepted will read.
const int kVersion = 0, kCommentOffset = 4, kImageOffset = 8, kWidth = 12, kHeight = 16, kPlanes = 20,
          kBitsPerPixel = 24;
const std::uint32_t kRecordSize = 32;
const std::uint32_t kCommentArea = 304;  // the current 299-byte frame header raised to 16

// Shifting fixes the byte order whatever the host's: 336 is stored as 0, 0, 1, 80. BMPCommentField
// is the counterpart.
void Put32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

int AsInt(std::uint32_t v)
{
    return static_cast<int>(v);
}

}  // namespace

namespace local {

std::uint32_t BMPCommentField(unsigned char const *block, int offset)
{
    unsigned char const *p = block + offset;
    // Each byte is widened before its shift; as a plain int, a top byte of 128 or more would be
    // shifted into the sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool BMPCommentAccepted(unsigned char const *block, unsigned int size)
{
    if (!block || size < 28)
        return false;
    std::uint32_t const commentOffset = BMPCommentField(block, kCommentOffset);
    std::uint32_t const imageOffset = BMPCommentField(block, kImageOffset);
    // The comment area must start past the fields and end before the image, so its length, the
    // difference of the offsets, is at least 1 and cannot wrap. The image may start right at the
    // end of the block, which an empty image needs.
    if (commentOffset < 29 || imageOffset <= commentOffset || imageOffset > size)
        return false;
    // In 64 bits with overflow checks: a product that wraps in 32 bits must not pass as the size.
    // A zero factor makes it 0 whatever the others; past 64 bits it exceeds any 32-bit size.
    long long product = AsInt(BMPCommentField(block, kBitsPerPixel)) / 8;
    // Zeros are looked for before multiplying, because large factors could overflow and refuse the
    // block before a later zero was reached.
    for (int field : {kPlanes, kHeight, kWidth})
        if (BMPCommentField(block, field) == 0)
            product = 0;
    for (int field : {kPlanes, kHeight, kWidth})
        if (__builtin_mul_overflow(product, static_cast<long long>(BMPCommentField(block, field)), &product))
            return false;
    // The image must fill the rest of the block exactly. A 4 x 2 image with one plane of 24 bits
    // needs 3 * 1 * 2 * 4 = 24 bytes, so with the image at 336 only a size of 360 passes. A
    // negative bit count gives a negative product and never matches.
    return static_cast<long long>(size) - static_cast<long long>(imageOffset) == product;
}

namespace {

// The view of the frame header inside an accepted block, else of no buffer.
template <typename Byte>
void CommentArea(Byte *block, bool accepted, Byte *&start, unsigned int &length)
{
    // Callers pass both variables uninitialised, so a refused block must still set them.
    start = nullptr;
    length = 0;
    if (accepted) {
        std::uint32_t const commentOffset = BMPCommentField(block, kCommentOffset);
        start = block + commentOffset;
        length = BMPCommentField(block, kImageOffset) - commentOffset;
    }
}

template <typename Byte>
int FieldOr0(Byte *block, int offset)
{
    return block ? AsInt(BMPCommentField(block, offset)) : 0;
}

}  // namespace

// ---- writable view

CBMPWrapper::CBMPWrapper(void *block, unsigned int size)
    : CVideoWrapper(eBmpVideo), m_block(nullptr), m_size(0), m_comments(nullptr, 0)
{
    SetData(static_cast<unsigned char *>(block), size);
}

CBMPWrapper::CBMPWrapper(CBMPWrapper const &other)
    : CVideoWrapper(other), m_block(other.m_block), m_size(other.m_size), m_comments(other.m_comments)
{
    // The base must refer to this object's own m_comments; the member of the other wrapper may be
    // gone sooner. The block itself is shared, not copied.
    SetVideoWrapper(&m_comments);
}

CBMPWrapper &CBMPWrapper::operator=(CBMPWrapper const &other)
{
    CVideoWrapper::operator=(other);
    m_block = other.m_block;
    m_size = other.m_size;
    m_comments = other.m_comments;
    SetVideoWrapper(&m_comments);
    return *this;
}

CBMPWrapper::~CBMPWrapper() = default;

void CBMPWrapper::SetData(unsigned char *block, unsigned int size)
{
    // The size is kept even if the block is refused, and ToBitmap then still returns it.
    m_size = size;
    bool const accepted = BMPCommentAccepted(block, size);
    m_block = accepted ? block : nullptr;
    unsigned char *start;
    unsigned int length;
    CommentArea(block, accepted, start, length);
    m_comments.SetData(start, length);
    SetVideoWrapper(&m_comments);
}

void CBMPWrapper::SetData(unsigned char const *block, unsigned int size)
{
    // The cast selects the writable overload. The memory must really be modifiable if anything is
    // written through this view.
    SetData(const_cast<unsigned char *>(block), size);
}

CJPEGWrapper CBMPWrapper::getJpegComments()
{
    unsigned char *start;
    unsigned int length;
    // The stored pointer has passed the check already, so its offsets are used without testing
    // them again.
    CommentArea(m_block, m_block != nullptr, start, length);
    return CJPEGWrapper(start, length);
}

unsigned long CBMPWrapper::ToBitmap(BITMAPINFO *info, void *pixels, unsigned short bitCount, unsigned long,
                                    char **errorText)
{
    // Cleared first, so that a null text afterwards means no error was reported. The return value
    // cannot tell: it is the block size on every path.
    if (errorText)
        *errorText = nullptr;
    if (!pixels) {
        // The text is a string literal, which the caller must neither change nor free.
        if (errorText)
            *errorText = const_cast<char *>("Out put buffer is null");
        return m_size;
    }
    if (!m_block)
        return m_size;
    if (info) {
        BITMAPINFOHEADER &h = info->bmiHeader;
        std::memset(&h, 0, sizeof h);
        h.biSize = 40;
        h.biWidth = getWidth();
        h.biHeight = getHeight();
        h.biPlanes = 1;
        // A depth of 15 is declared as 16 bits with compression 0, the 5-5-5 layout, while 16 is
        // declared with compression 3, bit fields. Only the header is filled in; the colour masks
        // that bit fields call for are left to the caller.
        h.biBitCount = bitCount == 15 ? 16 : bitCount;
        h.biCompression = bitCount == 16 ? 3 : 0;
    }
    // Width x height bytes, the whole image of an 8-bit one-plane block; never more than is stored.
    unsigned long long const stored = m_size - BMPCommentField(m_block, kImageOffset);
    // Widened before multiplying, so large dimensions do not wrap. The caller's buffer needs room
    // for the smaller of this and the stored size.
    unsigned long long const wanted =
        static_cast<unsigned long long>(BMPCommentField(m_block, kWidth)) * BMPCommentField(m_block, kHeight);
    std::memcpy(pixels, getImage(), wanted < stored ? wanted : stored);
    return m_size;
}

bool CBMPWrapper::isValid() const { return m_block != nullptr; }
bool CBMPWrapper::IsValid() const { return m_block != nullptr; }
unsigned char const *CBMPWrapper::getImage() { return m_block ? m_block + BMPCommentField(m_block, kImageOffset) : nullptr; }
// The getters read the block at every call, so later changes to its fields show up without a new
// acceptance check.
int CBMPWrapper::getWidth() const { return FieldOr0(m_block, kWidth); }
int CBMPWrapper::getHeight() const { return FieldOr0(m_block, kHeight); }
int CBMPWrapper::getNumPlanes() const { return FieldOr0(m_block, kPlanes); }
int CBMPWrapper::getBitsPerPixel() const { return FieldOr0(m_block, kBitsPerPixel); }

// ---- read-only view

CConstBMPWrapper::CConstBMPWrapper(BMPComment_struct const *block, unsigned int size)
    : CVideoWrapper(eBmpVideo), m_block(nullptr), m_size(0), m_comments(nullptr, 0)
{
    SetData(reinterpret_cast<unsigned char const *>(block), size);
}

CConstBMPWrapper::CConstBMPWrapper(CConstBMPWrapper const &other)
    : CVideoWrapper(other), m_block(other.m_block), m_size(other.m_size), m_comments(other.m_comments)
{
    SetVideoWrapper(&m_comments);
}

CConstBMPWrapper &CConstBMPWrapper::operator=(CConstBMPWrapper const &other)
{
    CVideoWrapper::operator=(other);
    m_block = other.m_block;
    m_size = other.m_size;
    m_comments = other.m_comments;
    SetVideoWrapper(&m_comments);
    return *this;
}

CConstBMPWrapper::~CConstBMPWrapper() = default;

void CConstBMPWrapper::SetData(unsigned char const *block, unsigned int size)
{
    m_size = size;
    bool const accepted = BMPCommentAccepted(block, size);
    m_block = accepted ? block : nullptr;
    unsigned char const *start;
    unsigned int length;
    // The template takes the const byte type here, so the read-only view needs no cast.
    CommentArea(block, accepted, start, length);
    m_comments.SetData(start, length);
    SetVideoWrapper(&m_comments);
}

void CConstBMPWrapper::SetData(unsigned char *block, unsigned int size)
{
    // Without the cast this overload would call itself without end.
    SetData(static_cast<unsigned char const *>(block), size);
}

CConstJPEGWrapper CConstBMPWrapper::getJpegComments()
{
    unsigned char const *start;
    unsigned int length;
    CommentArea(m_block, m_block != nullptr, start, length);
    return CConstJPEGWrapper(start, length);
}

// Reports the size but leaves the header and the pixels untouched.
unsigned long CConstBMPWrapper::ToBitmap(BITMAPINFO *, void *, unsigned short, unsigned long, char **errorText)
{
    if (errorText)
        *errorText = const_cast<char *>("Not Available in this class");
    return m_size;
}

bool CConstBMPWrapper::isValid() const { return m_block != nullptr; }
bool CConstBMPWrapper::IsValid() const { return m_block != nullptr; }
unsigned char const *CConstBMPWrapper::getImage() { return m_block ? m_block + BMPCommentField(m_block, kImageOffset) : nullptr; }
int CConstBMPWrapper::getWidth() const { return FieldOr0(m_block, kWidth); }
int CConstBMPWrapper::getHeight() const { return FieldOr0(m_block, kHeight); }
int CConstBMPWrapper::getNumPlanes() const { return FieldOr0(m_block, kPlanes); }
int CConstBMPWrapper::getBitsPerPixel() const { return FieldOr0(m_block, kBitsPerPixel); }

}  // namespace local

BMPComment_struct *BMPComment_alloc(int width, int height, int planes, int bpp)
{
    // Four zeros are allowed and give a block of 336 bytes without pixels, which the acceptance
    // check passes. Otherwise the depth must be whole bytes, since the image size is computed from
    // bpp / 8.
    bool const empty = width == 0 && height == 0 && planes == 0 && bpp == 0;
    bool const sized = width >= 1 && height >= 1 && planes >= 1 && bpp >= 1 && bpp % 8 == 0;
    if (!empty && !sized) {
        std::fprintf(stderr, "Error: Bogus parameter in BMPComment_alloc(\n  width=%d, height=%d, planes=%d, bpp=%d)\n",
                     width, height, planes, bpp);
        return nullptr;
    }
    // Widened so that a large image is seen as such: 50000 x 50000 with one plane of 24 bits comes
    // to 7,500,000,000 bytes, and malloc is not called.
    unsigned long long const image = static_cast<unsigned long long>(bpp / 8) * static_cast<unsigned long long>(width) *
                                     static_cast<unsigned long long>(height) * static_cast<unsigned long long>(planes);
    unsigned long long const total = kRecordSize + kCommentArea + image;
    // The wrappers take a 32-bit size: a larger block could never be wrapped.
    void *block = total <= 0xFFFFFFFFull ? std::malloc(total) : nullptr;
    if (!block) {
        // errno is saved before printing can change it. If malloc was not called, errno says
        // nothing about this request, so ENOMEM stands in.
        int const error = total <= 0xFFFFFFFFull ? errno : ENOMEM;
        std::fprintf(stderr, "Cannot allocate memory for %lld byte BMP, error %s (%d)\n",
                     static_cast<long long>(total), std::strerror(error), error);
        return nullptr;
    }
    unsigned char *p = static_cast<unsigned char *>(block);
    Put32(p + kVersion, 1);
    Put32(p + kCommentOffset, kRecordSize);
    Put32(p + kImageOffset, kRecordSize + kCommentArea);
    Put32(p + kWidth, static_cast<std::uint32_t>(width));
    Put32(p + kHeight, static_cast<std::uint32_t>(height));
    Put32(p + kPlanes, static_cast<std::uint32_t>(planes));
    Put32(p + kBitsPerPixel, static_cast<std::uint32_t>(bpp));
    // Clears the last four bytes of the record, after the fields. The pixels stay uninitialised
    // and are the caller's to fill.
    std::memset(p + 28, 0, 4);
    InitializeTrellisJpeg(p + kRecordSize, kCommentArea);
    // The memory comes from malloc, so the caller releases it with free.
    return static_cast<BMPComment_struct *>(block);
}
