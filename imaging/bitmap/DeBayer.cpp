/*
 * Builds a colour image of twice the width and height from four half-size sample planes. The outer
 * rows and columns of each plane are first replaced by their inner neighbours. Each output pixel
 * then takes blue from plane 3, red from plane 0 and the mean of planes 1 and 2 as green, with the
 * planes read at staggered positions.
 */
#include "imaging/bitmap/Color.h"

#include <algorithm>
#include <cstring>

void DeBayerImageKestrel(BITMAPINFOHEADER *outHeader, unsigned char *outPixels, BITMAPINFOHEADER **planes)
{
    if (!outHeader || !outPixels || !planes)
        return;
    for (int k = 0; k < 4; ++k)
        if (!planes[k])
            return;
    const long w = planes[0]->biWidth;
    const long h = planes[0]->biHeight;
    const unsigned bits = outHeader->biBitCount;
    // The edge replication below needs two rows and two columns.
    if (w < 2 || h < 2 || (bits != 24 && bits != 32))
        return;
    // Every plane is read with the first one's size: a smaller one would be read past its end.
    for (int k = 1; k < 4; ++k)
        if (planes[k]->biWidth < w || planes[k]->biHeight < h || planes[k]->biBitCount != planes[0]->biBitCount)
            return;

    unsigned char *p[4];
    for (int k = 0; k < 4; ++k) {
        p[k] = reinterpret_cast<unsigned char *>(planes[k]) + planes[k]->biSize;
        unsigned char *px = p[k];
        // Rows are copied before columns, so each corner ends up with the sample diagonally inside
        // it.
        std::memcpy(px, px + w, w);
        std::memcpy(px + (h - 1) * w, px + (h - 2) * w, w);
        for (long r = 0; r < h; ++r) {
            px[r * w] = px[r * w + 1];
            px[r * w + w - 1] = px[r * w + w - 2];
        }
    }

    outHeader->biWidth = static_cast<LONG>(2 * w);
    outHeader->biHeight = static_cast<LONG>(2 * h);
    const unsigned step = bits / 8;
    const unsigned long rowBytes = static_cast<unsigned long>(step) * 2 * w;
    // Stops one row short: at y = 2h - 1, j2 would be h, a row past the plane. The copy after the
    // loop fills that last row.
    for (long y = 0; y + 1 < 2 * h; ++y) {
        const long j = y / 2, j2 = (y + 1) / 2;
        unsigned char const *p0 = p[0] + j2 * w;
        unsigned char const *p1 = p[1] + j2 * w;
        unsigned char const *p2 = p[2] + j * w;
        unsigned char const *p3 = p[3] + j * w;
        unsigned char *out = outPixels + y * rowBytes;
        for (long x = 0; x < 2 * w; ++x, out += step) {
            // i2 runs half a sample ahead of i and is clamped at the right edge: with w = 4, x = 7
            // gives i = 3 and i2 = 3 instead of 4.
            const long i = x / 2, i2 = std::min((x + 1) / 2, w - 1);
            out[0] = p3[i];
            out[1] = static_cast<unsigned char>((p2[i2] + p1[i]) / 2);
            out[2] = p0[i2];
            if (step == 4)
                out[3] = 0;
        }
    }
    std::memcpy(outPixels + (2 * h - 1) * rowBytes, outPixels + (2 * h - 2) * rowBytes, rowBytes);
}
