#pragma once
// The four-byte colour of figures and the per-channel colour balance of lens images.
#include "platform/win32/Bitmap.h"

namespace local {

class CColor
{
public:
    CColor(unsigned char red = 255, unsigned char green = 0, unsigned char blue = 0, unsigned char alpha = 255)
        : m_red(red), m_green(green), m_blue(blue), m_alpha(alpha)
    {
    }
    explicit CColor(unsigned long argb)
        : m_red(static_cast<unsigned char>(argb >> 16)), m_green(static_cast<unsigned char>(argb >> 8)),
          m_blue(static_cast<unsigned char>(argb)), m_alpha(static_cast<unsigned char>(argb >> 24))
    {
    }

    unsigned long GetARGB() const
    {
        return static_cast<unsigned long>(m_alpha) << 24 | static_cast<unsigned long>(m_red) << 16 |
               static_cast<unsigned long>(m_green) << 8 | m_blue;
    }

    unsigned char Red() const { return m_red; }
    unsigned char Green() const { return m_green; }
    unsigned char Blue() const { return m_blue; }
    unsigned char Alpha() const { return m_alpha; }
    void SetRed(unsigned char v) { m_red = v; }
    void SetGreen(unsigned char v) { m_green = v; }
    void SetBlue(unsigned char v) { m_blue = v; }
    void SetAlpha(unsigned char v) { m_alpha = v; }

    bool operator==(CColor const &o) const { return GetARGB() == o.GetARGB(); }
    bool operator!=(CColor const &o) const { return !(*this == o); }

private:
    unsigned char m_red;
    unsigned char m_green;
    unsigned char m_blue;
    unsigned char m_alpha;
};

} // namespace local

// Base and range hold three signed bytes (red, green, blue); byte 3 is not read.
void MakeColorTables(char *base, char *range, unsigned int count, unsigned char *red, unsigned char *green,
                     unsigned char *blue);
// Colour laid out red in bits 0-7, green 8-15, blue 16-23; unchanged when base or range is null.
long ColorBalancePixel(long colour, char *base, char *range);
local::CColor ColorBalancePixel(local::CColor colour, unsigned long base, unsigned long range);
// Parameters that map the picked colour to white (about 255), respectively black (0 up to 127).
bool MakePixelWhite(local::CColor colour, unsigned long &base, unsigned long &range);
bool MakePixelBlack(local::CColor colour, unsigned long &base, unsigned long &range);
// 8, 24 or 32 bits per pixel, rows padded to 4 bytes, either row order; in place when output is null.
void ColorBalanceBMP(BITMAPINFOHEADER *header, unsigned char *pixels, unsigned char *output, char *base,
                     char *range);
// Four half-size 8-bit planes (red, green 1, green 2, blue; pixels biSize bytes after each header, rows
// of exactly width bytes) into one 24- or 32-bit image of twice the size. The planes' edges are
// overwritten.
void DeBayerImageKestrel(BITMAPINFOHEADER *outHeader, unsigned char *outPixels, BITMAPINFOHEADER **planes);
