// Default quantisation tables: Annex K.1 and K.2 scaled for the qualities 0, 10, ..., 100.
#include "imaging/jpeg/jpg_internal.h"

namespace {

// Both base tables run row by row in natural order, not zigzag, so the first eight numbers are the
// top row of the block.
constexpr short kLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr short kChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

struct Tables {
    short t[11][2][64];
};

constexpr Tables MakeTables()
{
    Tables r{};
    for (int i = 0; i <= 10; ++i) {
        // Quality 0 is computed as 1, since the scale below divides by q.
        int q = i * 10;
        if (q == 0)
            q = 1;
        // The scale is a percentage: q = 10 gives 500, q = 50 gives 100 (base table unchanged) and
        // q = 100 gives 0, where the clamp below lifts each entry to 1.
        int const s = q < 50 ? 5000 / q : 200 - 2 * q;
        for (int k = 0; k < 64; ++k) {
            int l = (kLuminance[k] * s + 50) / 100;
            int c = (kChrominance[k] * s + 50) / 100;
            // The clamp to 1..255 keeps every divisor non-zero and small enough for an 8-bit table
            // entry.
            r.t[i][0][k] = static_cast<short>(l < 1 ? 1 : l > 255 ? 255 : l);
            r.t[i][1][k] = static_cast<short>(c < 1 ? 1 : c > 255 ? 255 : c);
        }
    }
    return r;
}

constexpr Tables kTables = MakeTables();

} // namespace

// pair is the table index 0 to 10, not a quality, and is not checked here. The result points into
// static storage, so it stays valid and must not be freed.
const short *jpg_default_table(int pair, int chroma)
{
    return kTables.t[pair][chroma ? 1 : 0];
}

// Either output may be null to skip it. The return value is the quality after clamping to 0..100.
int jpg_default_quant_tables(short luma[64], short chroma[64], int quality)
{
    if (quality < 0)
        quality = 0;
    if (quality > 100)
        quality = 100;
    // Between two stored tables the entries are interpolated: for quality 75 the first luma entry
    // lies between 10 (quality 70) and 6 (quality 80), giving (10 * 5 + 6 * 5 + 5) / 10 = 8.
    // Quality 100 has r = 0 and takes the copy branch, so i + 1 never passes the last table.
    int const i = quality / 10, r = quality % 10;
    for (int k = 0; k < 64; ++k) {
        if (r == 0) {
            if (luma)
                luma[k] = kTables.t[i][0][k];
            if (chroma)
                chroma[k] = kTables.t[i][1][k];
        } else {
            if (luma)
                luma[k] = static_cast<short>((kTables.t[i][0][k] * (10 - r) + kTables.t[i + 1][0][k] * r + 5) / 10);
            if (chroma)
                chroma[k] = static_cast<short>((kTables.t[i][1][k] * (10 - r) + kTables.t[i + 1][1][k] * r + 5) / 10);
        }
    }
    return quality;
}
