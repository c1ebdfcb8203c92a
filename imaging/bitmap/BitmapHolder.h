#pragma once
// Decoded images as device-independent bitmaps in one shared block: BitmapHolder (info header and
// pixels) and CBitmapFileHolder (a whole bitmap file image), and WriteToFile for both.
#include "platform/win32/Bitmap.h"

#include <boost/shared_array.hpp>

// Bytes of rows pixels-per-row wide at bitCount bits, each row padded to a multiple of 4 bytes.
// Throws std::length_error when the bitmap would not fit 32-bit sizes.
unsigned int BitmapSizeInMemory(unsigned int rows, unsigned int pixelsPerRow, unsigned int bitCount);

class BitmapHolder
{
public:
    BitmapHolder();
    BitmapHolder(unsigned int width, unsigned int height, unsigned short bitCount, unsigned int extraBytes,
                 unsigned short planes);
    BitmapHolder(boost::shared_array<unsigned char> buffer, unsigned int size);
    BitmapHolder(BitmapHolder const &other) = default;
    BitmapHolder &operator=(BitmapHolder const &other) = default;

    bool Valid() const { return m_buffer && m_size != 0; }
    BITMAPINFOHEADER *GetInfoHeader() const;
    unsigned char *GetPixels() const;
    unsigned int GetPixelSize() const;

    boost::shared_array<unsigned char> const &GetBlock() const { return m_buffer; }
    unsigned int GetSize() const { return m_size; }

private:
    boost::shared_array<unsigned char> m_buffer;
    unsigned int m_size;
};

class CBitmapFileHolder
{
public:
    CBitmapFileHolder();
    CBitmapFileHolder(unsigned int width, unsigned int height, unsigned short bitCount, unsigned int extraBytes,
                      unsigned short planes, bool topDown);
    CBitmapFileHolder(boost::shared_array<unsigned char> buffer, unsigned int size);
    CBitmapFileHolder(CBitmapFileHolder const &other) = default;
    CBitmapFileHolder &operator=(CBitmapFileHolder const &other) = default;

    bool Valid() const { return m_buffer && m_size != 0; }
    unsigned char *GetBuffer() const;
    BITMAPFILEHEADER *GetFileHeader() const;
    unsigned int GetBufferSize() const;
    BITMAPINFOHEADER *GetInfoHeader() const;
    unsigned char *GetPixels() const;
    unsigned int GetPixelSize() const;

    // RGBtoBGR, then PadData: turns packed R G B rows into bitmap rows.
    void MakeWindowsBitmap();

private:
    void RGBtoBGR();
    void PadData();

    bool m_palette;
    bool m_padded;
    unsigned int m_colorTableSize;
    unsigned int m_rowPad;
    unsigned int m_width;
    unsigned int m_height;
    unsigned int m_bytesPerPixel;
    boost::shared_array<unsigned char> m_buffer;
    unsigned int m_size;
};

// Write a complete .bmp file; false when there is no image or the file cannot be written.
bool WriteToFile(const char *path, BitmapHolder const &bitmap);
bool WriteToFile(const char *path, CBitmapFileHolder const &bitmap);
