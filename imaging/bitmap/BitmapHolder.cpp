/*
 * Builds, adopts and saves uncompressed bitmaps in two layouts: an info header followed by pixels,
 * and a complete file image with file header, info header and an optional color table. Sizes are
 * computed in 64 bits and checked before allocation, with rows padded to multiples of four bytes.
 * A file image made here can be filled with tightly packed RGB rows and then converted in place,
 * colors first and padding second. Buffers are reference-counted, so copies of a holder share the
 * same pixels. Saving reports failure through its bool result.
 */
#include "imaging/bitmap/BitmapHolder.h"

#include "core/BitmapFile.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Bytes that fill a row up to a multiple of four. For 5 pixels of 24 bits, 15 bytes need 1; for 4
// pixels, 12 bytes need none, and the outer remainder turns the 4 into 0.
unsigned long long RowPad(unsigned long long width, unsigned int bitCount)
{
    unsigned long long const bytes = bitCount * width / 8;
    return (4 - bytes % 4) % 4;
}

// Throws instead of truncating, since a wrapped size would allocate a block smaller than the
// pixels written to it.
unsigned int Checked(unsigned long long v)
{
    if (v > 0xFFFFFFFFULL)
        throw std::length_error("bitmap too large");
    return static_cast<unsigned int>(v);
}

void WriteInfoHeader(unsigned char *at, long width, long height, unsigned short planes, unsigned short bitCount)
{
    BITMAPINFOHEADER h;
    std::memset(&h, 0, sizeof h);
    h.biSize = 40;
    h.biWidth = static_cast<LONG>(width);
    h.biHeight = static_cast<LONG>(height);
    h.biPlanes = planes;
    h.biBitCount = bitCount;
    h.biCompression = BI_RGB;
    // Copying from a local record lets the target have any alignment.
    std::memcpy(at, &h, sizeof h);
}

bool WriteAll(std::FILE *f, const void *p, size_t n)
{
    return n == 0 || std::fwrite(p, 1, n, f) == n;
}

} // namespace

// For 2 rows of 5 pixels at 24 bits: 1 x 2 padding bytes plus 24 x 2 x 5 / 8 = 30 pixel bytes
// gives 32.
unsigned int BitmapSizeInMemory(unsigned int rows, unsigned int pixelsPerRow, unsigned int bitCount)
{
    unsigned long long const pad = RowPad(pixelsPerRow, bitCount);
    return Checked(pad * rows + static_cast<unsigned long long>(bitCount) * rows * pixelsPerRow / 8);
}

BitmapHolder::BitmapHolder() : m_size(0) {}

BitmapHolder::BitmapHolder(unsigned int width, unsigned int height, unsigned short bitCount, unsigned int extraBytes,
                           unsigned short planes)
    : m_size(0)
{
    unsigned int const size =
        Checked(40ULL + BitmapSizeInMemory(height, width, bitCount) + static_cast<unsigned long long>(extraBytes));
    // The pixel bytes are left uninitialized; the caller fills them. No room is set aside for a
    // color table, even at 8 bits.
    m_buffer.reset(new unsigned char[size]);
    m_size = size;
    WriteInfoHeader(m_buffer.get(), width, height, planes, bitCount);
}

// Shares ownership of the caller's block and takes the size on trust, so size must not exceed the
// real allocation.
BitmapHolder::BitmapHolder(boost::shared_array<unsigned char> buffer, unsigned int size)
    : m_buffer(buffer), m_size(size)
{
}

BITMAPINFOHEADER *BitmapHolder::GetInfoHeader() const
{
    return Valid() ? reinterpret_cast<BITMAPINFOHEADER *>(m_buffer.get()) : nullptr;
}

unsigned char *BitmapHolder::GetPixels() const
{
    return Valid() ? m_buffer.get() + 40 : nullptr;
}

unsigned int BitmapHolder::GetPixelSize() const
{
    // The size test keeps the unsigned subtraction from wrapping to a huge count when an adopted
    // block is shorter than its header.
    return Valid() && m_size >= 40 ? m_size - 40 : 0;
}

CBitmapFileHolder::CBitmapFileHolder()
    : m_palette(false), m_padded(false), m_colorTableSize(0), m_rowPad(0), m_width(0), m_height(0),
      m_bytesPerPixel(0), m_size(0)
{
}

// For 5 x 2 pixels at 8 bits, rows take 5 + 3 bytes, so the pixels start at 54 + 1024 = 1078 and
// the block is 1094 bytes plus extraBytes.
CBitmapFileHolder::CBitmapFileHolder(unsigned int width, unsigned int height, unsigned short bitCount,
                                     unsigned int extraBytes, unsigned short planes, bool topDown)
    : CBitmapFileHolder()
{
    m_palette = bitCount == 8;
    m_colorTableSize = m_palette ? 1024 : 0;
    unsigned int const pixels = BitmapSizeInMemory(height, width, bitCount);
    unsigned int const size = Checked(54ULL + m_colorTableSize + pixels + static_cast<unsigned long long>(extraBytes));
    // The file image starts 2 bytes into a new[] block, so that its info header (offset 14) and
    // pixels (offset 54) are aligned for the accessors that hand them out as records.
    unsigned char *raw = new unsigned char[size + 2ULL];
    // The deleter captures raw because delete[] needs the address new[] returned, not the shifted
    // one the holder keeps.
    m_buffer.reset(raw + 2, [raw](unsigned char *) { delete[] raw; });
    m_size = size;
    // The file size declared in the header leaves out extraBytes, which lie after the pixels.
    local::EncodeBitmapFileHeader(m_buffer.get(), Checked(54ULL + m_colorTableSize + pixels), 54 + m_colorTableSize);
    // A negative height marks top-down rows. The conversion to signed comes first because negating
    // an unsigned value would wrap; m_height keeps the positive count.
    long const h = topDown ? -static_cast<long>(height) : static_cast<long>(height);
    WriteInfoHeader(m_buffer.get() + 14, width, h, planes, bitCount);
    m_rowPad = static_cast<unsigned int>(RowPad(width, bitCount));
    m_width = width;
    m_height = height;
    m_bytesPerPixel = bitCount / 8u;
}

// The row geometry stays 0 and the palette flag false, so PadData does nothing for an adopted
// buffer and its pixels are taken to start at offset 54.
CBitmapFileHolder::CBitmapFileHolder(boost::shared_array<unsigned char> buffer, unsigned int size)
    : CBitmapFileHolder()
{
    m_buffer = buffer;
    m_size = size;
}

unsigned char *CBitmapFileHolder::GetBuffer() const
{
    return Valid() ? m_buffer.get() : nullptr;
}

BITMAPFILEHEADER *CBitmapFileHolder::GetFileHeader() const
{
    return reinterpret_cast<BITMAPFILEHEADER *>(GetBuffer());
}

unsigned int CBitmapFileHolder::GetBufferSize() const
{
    return Valid() ? m_size : 0;
}

BITMAPINFOHEADER *CBitmapFileHolder::GetInfoHeader() const
{
    return Valid() && m_size >= 54 ? reinterpret_cast<BITMAPINFOHEADER *>(m_buffer.get() + 14) : nullptr;
}

unsigned char *CBitmapFileHolder::GetPixels() const
{
    return Valid() ? m_buffer.get() + 54 + (m_palette ? m_colorTableSize : 0) : nullptr;
}

unsigned int CBitmapFileHolder::GetPixelSize() const
{
    unsigned int const head = 54 + (m_palette ? m_colorTableSize : 0);
    return Valid() && m_size >= head ? m_size - head : 0;
}

// The swap must come first: it steps through pixels as if rows were packed, and padding would
// shift every row after the first. Call this once, since a second call swaps the colors back.
void CBitmapFileHolder::MakeWindowsBitmap()
{
    RGBtoBGR();
    PadData();
}

void CBitmapFileHolder::RGBtoBGR()
{
    BITMAPINFOHEADER *h = GetInfoHeader();
    if (!h || (h->biBitCount != 32 && h->biBitCount != 24))
        return;
    unsigned const step = h->biBitCount == 32 ? 4 : 3;
    // Widened before negation, so that the most negative 32-bit value does not overflow.
    unsigned long long const w = h->biWidth < 0 ? -static_cast<long long>(h->biWidth) : h->biWidth;
    unsigned long long const rows = h->biHeight < 0 ? -static_cast<long long>(h->biHeight) : h->biHeight;
    unsigned long long n = w * rows;
    // An adopted buffer may claim more pixels than it holds: stop at its end.
    unsigned long long const room = GetPixelSize() / step;
    if (n > room)
        n = room;
    unsigned char *p = GetPixels();
    for (unsigned long long i = 0; i < n; ++i, p += step) {
        // Exchanges the first and third bytes; in 32-bit pixels the fourth stays as it is.
        unsigned char const t = p[0];
        p[0] = p[2];
        p[2] = t;
    }
}

void CBitmapFileHolder::PadData()
{
    // m_padded stops a second pass, which would read already spread rows as packed ones and
    // scramble them.
    if (!Valid() || m_rowPad == 0 || m_padded)
        return;
    unsigned long long const L = static_cast<unsigned long long>(m_bytesPerPixel) * m_width, P = m_rowPad;
    unsigned char *px = GetPixels();
    // If the padded rows would not fit, the pixels stay packed and m_padded stays false.
    if ((L + P) * m_height > GetPixelSize())
        return;
    // Works from the last row down so that no row is overwritten before it moves. With L = 15, P =
    // 1 and 2 rows, row 1 goes from byte 15 to byte 16, an overlap that needs memmove, and then
    // row 0 stays in place and gets its zero at byte 15.
    for (unsigned long long r = m_height; r-- > 0;) {
        std::memset(px + (L + P) * r + L, 0, P);
        std::memmove(px + (L + P) * r, px + L * r, L);
    }
    m_padded = true;
}

bool WriteToFile(const char *path, BitmapHolder const &bitmap)
{
    if (!path || !bitmap.Valid() || bitmap.GetSize() < 40)
        return false;
    unsigned char table[1024];
    unsigned int tableSize = 0;
    // The in-memory layout has no color table, so an 8-bit image gets a grey one here. At other
    // depths tableSize stays 0 and the unfilled table is never read.
    if (bitmap.GetInfoHeader()->biBitCount == 8) {
        local::FillBitmapGreyPalette(table);
        tableSize = 1024;
    }
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    unsigned int const pixels = bitmap.GetSize() - 40;
    unsigned char head[14];
    local::EncodeBitmapFileHeader(head, static_cast<unsigned int>(pixels + tableSize + 54ULL), tableSize + 54);
    bool ok = WriteAll(f, head, sizeof head) && WriteAll(f, bitmap.GetBlock().get(), 40) &&
              WriteAll(f, table, tableSize) && WriteAll(f, bitmap.GetBlock().get() + 40, pixels);
    // fclose comes first in the expression so that the file is closed even after a failed write,
    // and an error while flushing also counts as failure. A partly written file is left on disk.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// Writes the block as it stands, extra bytes included; packed RGB pixels need MakeWindowsBitmap
// beforehand.
bool WriteToFile(const char *path, CBitmapFileHolder const &bitmap)
{
    if (!path || !bitmap.Valid())
        return false;
    std::FILE *f = std::fopen(path, "wb");
    if (!f)
        return false;
    bool ok = WriteAll(f, bitmap.GetBuffer(), bitmap.GetBufferSize());
    ok = std::fclose(f) == 0 && ok;
    return ok;
}
