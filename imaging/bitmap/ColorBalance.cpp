/*
 * Adjusts colours with one signed base (an offset) and one signed range (a gain) per channel. Base
 * and range become a 256-entry lookup table for each channel, and the pixels of a single colour or
 * a whole bitmap are mapped through those tables. MakePixelWhite and MakePixelBlack work the other
 * way and derive the two packed parameters from a picked colour. Packed values hold red in bits
 * 0-7, green in 8-15 and blue in 16-23.
 */
#include "imaging/bitmap/Color.h"

#include <cmath>
#include <cstdlib>

namespace {

double Gain(signed char range)
{
    // Linear below 1 and a fourth power above it: range -128 gives 0, 0 gives exactly 1, and 127
    // gives (255/128)^4, about 15.75.
    double g = (range + 128) / 128.0;
    if (g > 1.0)
        g = g * g * g * g;
    return g;
}

void MakeTable(signed char base, signed char range, unsigned int count, unsigned char *table)
{
    // The offset is added before the gain, so the gain scales it too. With base -20 and range 0,
    // entry 100 becomes 80 and entry 10 is clamped to 0.
    const double g = Gain(range);
    for (unsigned int i = 0; i < count; ++i) {
        double v = (static_cast<double>(i) + base) * g;
        // Both clamps must come before the cast, since converting an out-of-range double to
        // unsigned char is undefined. The cast then drops the fraction.
        if (!(v < 255.0))
            v = 255.0;
        if (!(v > 0.0))
            v = 0.0;
        table[i] = static_cast<unsigned char>(v);
    }
}

void ParamBytes(unsigned long value, char out[3])
{
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<char>(static_cast<unsigned char>(value >> (8 * c)));
}

unsigned long PackBytes(unsigned char r, unsigned char g, unsigned char b)
{
    return static_cast<unsigned long>(r) | static_cast<unsigned long>(g) << 8 | static_cast<unsigned long>(b) << 16;
}

} // namespace

void MakeColorTables(char *base, char *range, unsigned int count, unsigned char *red, unsigned char *green,
                     unsigned char *blue)
{
    if (!base || !range || count < 1)
        return;
    unsigned char *tables[3] = {red, green, blue};
    // A null table skips that channel. The signed char casts keep negative parameters negative
    // where plain char is unsigned.
    for (int c = 0; c < 3; ++c)
        if (tables[c])
            MakeTable(static_cast<signed char>(base[c]), static_cast<signed char>(range[c]), count, tables[c]);
}

long ColorBalancePixel(long colour, char *base, char *range)
{
    if (!base || !range)
        return colour;
    // Three full tables are built for this one colour; for many pixels ColorBalanceBMP builds them
    // once.
    unsigned char r[256], g[256], b[256];
    MakeColorTables(base, range, 256, r, g, b);
    const unsigned long c = static_cast<unsigned long>(colour);
    return static_cast<long>(PackBytes(r[c & 0xFF], g[(c >> 8) & 0xFF], b[(c >> 16) & 0xFF]));
}

local::CColor ColorBalancePixel(local::CColor colour, unsigned long base, unsigned long range)
{
    char b[3], rg[3];
    ParamBytes(base, b);
    ParamBytes(range, rg);
    unsigned char tr[256], tg[256], tb[256];
    MakeColorTables(b, rg, 256, tr, tg, tb);
    // The result is opaque whatever alpha came in.
    return local::CColor(tr[colour.Red()], tg[colour.Green()], tb[colour.Blue()], 255);
}

bool MakePixelWhite(local::CColor colour, unsigned long &base, unsigned long &range)
{
    unsigned char bytes[3];
    const unsigned char values[3] = {colour.Red(), colour.Green(), colour.Blue()};
    for (int c = 0; c < 3; ++c) {
        const double d = values[c] > 1.0 ? values[c] : 1.0;
        // Inverts Gain: solves value * ((x + 128) / 128)^4 = 255 and rounds. Value 128 gives x =
        // 24, which maps it back to 254. Values of 16 or less hit the cap of 127 and stay below
        // white: 10 only reaches 157.
        double x = 128.0 * std::sqrt(std::sqrt(255.0 / d)) - 128.0 + 0.5;
        if (!(x < 127.0))
            x = 127.0;
        bytes[c] = static_cast<unsigned char>(static_cast<int>(x));
    }
    range = PackBytes(bytes[0], bytes[1], bytes[2]);
    base = 0;
    return true;
}

bool MakePixelBlack(local::CColor colour, unsigned long &base, unsigned long &range)
{
    unsigned char bytes[3];
    const unsigned char values[3] = {colour.Red(), colour.Green(), colour.Blue()};
    for (int c = 0; c < 3; ++c) {
        // The cap keeps -v within a signed byte. Value 100 gets base -100 and maps to 0, while 200
        // gets -127 and maps to 73.
        const int v = values[c] < 127 ? values[c] : 127;
        bytes[c] = static_cast<unsigned char>(static_cast<signed char>(-v));
    }
    base = PackBytes(bytes[0], bytes[1], bytes[2]);
    range = 0;
    return true;
}

void ColorBalanceBMP(BITMAPINFOHEADER *header, unsigned char *pixels, unsigned char *output, char *base,
                     char *range)
{
    if (!header || !pixels || !base || !range)
        return;
    const unsigned bits = header->biBitCount;
    if (bits != 24 && bits != 32 && bits != 8)
        return;
    if (header->biWidth <= 0 || header->biHeight == 0)
        return;
    unsigned char red[256], green[256], blue[256];
    MakeColorTables(base, range, 256, red, green, blue);
    if (!output)
        output = pixels;

    const unsigned long width = static_cast<unsigned long>(header->biWidth);
    // A negative height marks top-down order; rows are mapped independently, so only the magnitude
    // matters.
    const unsigned long rows = static_cast<unsigned long>(std::labs(static_cast<long>(header->biHeight)));
    // Rows of a bitmap are padded to whole 32-bit words.
    const unsigned long stride = (width * bits + 31) / 32 * 4;
    const unsigned step = bits / 8;
    for (unsigned long y = 0; y < rows; ++y) {
        unsigned char const *in = pixels + y * stride;
        unsigned char *out = output + y * stride;
        if (bits == 8) {
            // Single-byte samples all go through the red table; green and blue parameters have no
            // effect here.
            for (unsigned long x = 0; x < width; ++x)
                out[x] = red[in[x]];
            continue;
        }
        // Bitmap pixels are stored blue, green, red. The fourth byte of a 32-bit pixel is not
        // written, so a separate output keeps its own.
        for (unsigned long x = 0; x < width; ++x, in += step, out += step) {
            out[0] = blue[in[0]];
            out[1] = green[in[1]];
            out[2] = red[in[2]];
        }
    }
}
