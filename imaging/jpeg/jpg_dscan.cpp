// Entropy decoding of the scan: Huffman symbols through a lookahead table, a 64-bit bit buffer,
// restart markers and resynchronisation after damaged data.
#include "imaging/jpeg/jpg_internal.h"

#include <cstring>

#define JPG_UNIT "jpg_dscan"

namespace {

// Zigzag index -> the bit of the block row it falls in.
struct RowBits {
    unsigned char b[64];
};
constexpr RowBits MakeRowBits()
{
    constexpr unsigned char zz[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                      12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                      35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                      58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    RowBits r{};
    for (int k = 0; k < 64; ++k)
        r.b[k] = static_cast<unsigned char>(1u << (zz[k] >> 3));
    return r;
}
constexpr RowBits kRowBit = MakeRowBits();

// Bits are taken from the top of buf. At a marker or the end of the input the reader stops and
// pads with zero bits it counts as fake, so that a block which used them is known to be damaged.
// Past the end-of-image marker it gives 1-bits, as the stream would after FF D9 read as data.
struct BitReader {
    uint64_t buf;
    int bits;
    int fake;
    const uint8_t *p;
    const uint8_t *end;
    bool stopped;
    bool eoi;

    void Reset(const uint8_t *at)
    {
        buf = 0;
        bits = 0;
        fake = 0;
        p = at;
        stopped = false;
        eoi = false;
    }

    void Refill()
    {
        while (bits <= 56) {
            if (!stopped) {
                // Fast path: eight plain bytes ahead.
                if (end - p >= 8) {
                    int const n = (64 - bits) >> 3;
                    uint64_t w;
                    std::memcpy(&w, p, 8);
                    // Any 0xFF among the n bytes takes the careful path.
                    uint64_t const x = ~w;
                    uint64_t const hasZero = (x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL;
                    uint64_t const mask = n >= 8 ? ~0ULL : ((1ULL << (8 * n)) - 1);
                    if (!(hasZero & mask)) {
                        w = __builtin_bswap64(w);
                        buf |= (w >> (64 - 8 * n)) << (64 - bits - 8 * n);
                        bits += 8 * n;
                        p += n;
                        continue;
                    }
                }
                if (p >= end) {
                    stopped = true;
                    continue;
                }
                unsigned const c = *p;
                if (c != 0xFF) {
                    ++p;
                    buf |= uint64_t(c) << (56 - bits);
                    bits += 8;
                    continue;
                }
                if (end - p < 2) {
                    stopped = true;
                    continue;
                }
                if (p[1] == 0x00) {
                    p += 2;
                    buf |= uint64_t(0xFF) << (56 - bits);
                    bits += 8;
                    continue;
                }
                stopped = true;
                eoi = p[1] == 0xD9;
                continue;
            }
            if (eoi)
                buf |= uint64_t(0xFF) << (56 - bits);
            else
                fake += 8;
            bits += 8;
        }
    }

    bool Damaged() const { return bits < fake; }

    // Needs at least 16 buffered bits. Returns -1 for a code that is not in the table.
    int Decode(const jpg_huff_dtable *t)
    {
        unsigned const e = t->look[buf >> (64 - JPG_LOOKAHEAD_BITS)];
        if (e) {
            int const l = e >> 8;
            buf <<= l;
            bits -= l;
            return e & 0xFF;
        }
        for (int l = JPG_LOOKAHEAD_BITS + 1; l <= 16; ++l) {
            int32_t const code = static_cast<int32_t>(buf >> (64 - l));
            if (code <= t->maxcode[l]) {
                buf <<= l;
                bits -= l;
                return t->symbols[code + t->valoffset[l]];
            }
        }
        return -1;
    }

    // s from 1 to 15, with s bits buffered: the value extended as in F.2.2.1.
    int Value(int s)
    {
        int v = static_cast<int>(buf >> (64 - s));
        buf <<= s;
        bits -= s;
        return v < (1 << (s - 1)) ? v + 1 - (1 << s) : v;
    }
};

// Coefficients of one block in natural order; false on undecodable data. *rows: bit k for each row
// holding a non-zero AC coefficient (0: the block has its DC term only).
inline bool DecodeBlock(BitReader &br, const jpg_huff_dtable *dc, const jpg_huff_dtable *ac, int &pred,
                        short *block, unsigned *rows)
{
    if (br.bits < 32)
        br.Refill();
    int const s = br.Decode(dc);
    if (s < 0 || s > 15)
        return false;
    int diff = 0;
    if (s)
        diff = br.Value(s);
    pred = static_cast<short>(pred + diff);
    block[0] = static_cast<short>(pred);
    unsigned any = 0;
    for (int k = 1; k < 64;) {
        if (br.bits < 32)
            br.Refill();
        int32_t const f = ac->fast[br.buf >> (64 - JPG_LOOKAHEAD_BITS)];
        if (f) {
            // Code and value in one look: most coefficients of a typical block.
            k += (f >> 8) & 15;
            int const used = f & 0xFF;
            br.buf <<= used;
            br.bits -= used;
            if (k >= 64)
                return false;
            block[jpg_zigzag[k]] = static_cast<short>(f >> 16);
            any |= kRowBit.b[k];
            ++k;
            continue;
        }
        int const sym = br.Decode(ac);
        if (sym < 0)
            return false;
        int const r = sym >> 4, sz = sym & 15;
        if (sz == 0 && r == 0)
            break; // end of block
        k += r;
        if (k >= 64)
            return false;
        if (sz) {
            block[jpg_zigzag[k]] = static_cast<short>(br.Value(sz));
            any |= kRowBit.b[k];
        }
        ++k;
    }
    *rows = any;
    return !br.Damaged();
}

// Next restart marker at or after p; null when there is none.
const uint8_t *FindRestart(const uint8_t *p, const uint8_t *end)
{
    for (; end - p >= 2; ++p)
        if (p[0] == 0xFF && p[1] >= 0xD0 && p[1] <= 0xD7)
            return p;
    return nullptr;
}

} // namespace

void jpg_decode_scan(jpg_decoder *dec, int entropy_offset, int *status)
{
    BitReader br;
    br.end = dec->data + dec->size;
    br.Reset(dec->data + entropy_offset);

    int const ncomp = dec->component_count;
    int const cols = dec->mcu_cols;
    long const total = static_cast<long>(dec->mcu_cols) * dec->mcu_rows;
    int const interval = dec->restart_interval;
    bool const simd = dec->simd;
    jpg_idct_routine const idct = dec->idct;
    const unsigned char *const range = dec->range_limit;

    struct Comp {
        const jpg_huff_dtable *dc, *ac;
        const unsigned short *q;
        unsigned char *plane;
        long stride;
        int h, v;
        long rowBase; // byte offset of plane row 0 of block row 0
    } comps[4];
    for (int i = 0; i < ncomp; ++i) {
        const jpg_decoder_component &c = dec->components[i];
        comps[i].dc = dec->huff[c.dc_slot];
        comps[i].ac = dec->huff[c.ac_slot];
        comps[i].q = dec->quant[c.quant_index];
        comps[i].plane = c.plane;
        comps[i].h = c.h_samp;
        comps[i].v = c.v_samp;
        if (dec->bottom_up) {
            comps[i].stride = -static_cast<long>(c.row_bytes);
            comps[i].rowBase = (8L * c.height_in_blocks - 1) * c.row_bytes;
        } else {
            comps[i].stride = c.row_bytes;
            comps[i].rowBase = 0;
        }
    }
    int pred[4] = {0, 0, 0, 0};
    alignas(16) short block[64];
    std::memset(block, 0, sizeof block);

    bool damaged = false;
    int lastRestartNumber = -1;
    long lastRestartMcu = 0;

    // Resumes after the restart marker at m: the MCU its number implies; false past the image.
    auto resume = [&](const uint8_t *m, long &mcu) -> bool {
        int const n = m[1] - 0xD0;
        int const steps = (n > lastRestartNumber ? n : n + 8) - lastRestartNumber;
        long const target = lastRestartMcu + static_cast<long>(steps) * interval;
        lastRestartNumber = n;
        lastRestartMcu = target;
        br.Reset(m + 2);
        for (int i = 0; i < ncomp; ++i)
            pred[i] = 0;
        mcu = target;
        return target < total;
    };

    long mcu = 0;
    while (mcu < total) {
        if (interval && mcu == lastRestartMcu + interval) {
            // The buffered bits are the interval's fill; the marker must follow them.
            const uint8_t *m = br.p;
            if (!(br.stopped && !br.eoi && br.end - m >= 2 && m[0] == 0xFF && m[1] >= 0xD0 && m[1] <= 0xD7)) {
                m = FindRestart(br.p, br.end);
                damaged = true;
                if (!m) {
                    JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
                    return;
                }
            }
            long const expected = mcu;
            bool const inside = resume(m, mcu);
            if (mcu != expected)
                damaged = true; // a restart number out of sequence skips whole intervals
            if (!inside)
                break;
        }
        long const row = mcu / cols, col = mcu % cols;
        bool ok = true;
        for (int ci = 0; ci < ncomp && ok; ++ci) {
            Comp &c = comps[ci];
            for (int v = 0; v < c.v && ok; ++v) {
                long const by = static_cast<long>(c.v) * row + v;
                unsigned char *rowPtr = c.plane + c.rowBase + 8 * by * c.stride;
                for (int h = 0; h < c.h; ++h) {
                    unsigned rows;
                    if (!DecodeBlock(br, c.dc, c.ac, pred[ci], block, &rows)) {
                        ok = false;
                        std::memset(block, 0, sizeof block);
                        break;
                    }
                    long const bx = static_cast<long>(c.h) * col + h;
                    unsigned char *out = rowPtr + 8 * bx;
                    if (!rows) {
                        int const dcq = block[0] * c.q[0];
                        if (simd)
                            jpg_idct_dc_ap922(dcq, out, c.stride);
                        else
                            jpg_idct_dc_islow(dcq, out, c.stride, range);
                        block[0] = 0;
                    } else {
                        if (simd)
                            jpg_idct_ap922_sse2_rows(block, c.q, out, c.stride, rows | 1u);
                        else
                            idct(block, c.q, out, c.stride, range);
                        // Only the rows that received coefficients need clearing.
                        rows |= 1u;
                        for (int r = 0; r < 8; ++r)
                            if ((rows >> r) & 1)
                                std::memset(block + 8 * r, 0, 16);
                    }
                }
            }
        }
        if (ok) {
            ++mcu;
            continue;
        }
        if (!interval) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return;
        }
        const uint8_t *m = FindRestart(br.p, br.end);
        if (!m) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return;
        }
        damaged = true;
        if (!resume(m, mcu))
            break;
    }
    if (damaged && status && *status == 0)
        JPG_FAIL(dec->error, status, JPG_DAMAGED, nullptr);
}

#undef JPG_UNIT
