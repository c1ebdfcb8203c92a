// Marker segments of the decoder: SOF0, DHT, DQT, DRI and SOS.
#include "imaging/jpeg/jpg_internal.h"

#include <cstdlib>
#include <cstring>

#define JPG_UNIT "jpg_dheader"

namespace {

inline int Be16(const unsigned char *p)
{
    return (p[0] << 8) | p[1];
}

// Checks the marker and that the whole segment lies in the remaining bytes.
int Segment(jpg_decoder *dec, const unsigned char *p, int remaining, unsigned char marker, int *status)
{
    if (!p) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Null data pointer.");
        return -1;
    }
    // Four bytes, marker and length, must be present before either is read.
    if (remaining < 4 || p[0] != 0xFF || p[1] != marker) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, marker == 0xC4 ? "Bad data pointer." : nullptr);
        return -1;
    }
    int const len = Be16(p + 2);
    // The length field counts its own two bytes but not the marker, hence len + 2 for the whole
    // segment: a DRI segment with length 4 occupies 6 bytes.
    if (len < 2 || len + 2 > remaining) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    return len + 2;
}

} // namespace

// Same length rule as Segment, but without a null check, a marker check or an error report, so p
// must be readable for remaining bytes. Returns -1 when the segment does not fit.
int jpg_segment_length(const unsigned char *p, int remaining)
{
    if (remaining < 4)
        return -1;
    int const len = Be16(p + 2);
    if (len < 2 || len + 2 > remaining)
        return -1;
    return len + 2;
}

// Reads the frame header and derives the MCU geometry. Returns the segment's size in bytes with
// its marker, or -1 after reporting an error.
int jpg_parse_sof0(jpg_decoder *dec, const unsigned char *p, int remaining, int *status)
{
    int const seg = Segment(dec, p, remaining, 0xC0, status);
    if (seg < 0)
        return -1;
    // The fixed part takes 10 bytes: marker, length, precision, height, width and component count.
    // The three-byte component entries follow it.
    if (seg < 10) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    if (p[4] != 8) {
        JPG_FAIL(dec->error, status, JPG_UNSUPPORTED, "Unsupported sample precision.");
        return -1;
    }
    int const height = Be16(p + 5), width = Be16(p + 7), n = p[9];
    // This bound must come before the loops below, which index comps[4] by n.
    if (n > 4) {
        JPG_FAIL(dec->error, status, JPG_TOO_MANY_COMPONENTS, "Too many components");
        return -1;
    }
    if (n < 1 || seg < 10 + 3 * n) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    // A height of 0 would need a DNL segment, which a baseline decoder of lens images never sees.
    if (width == 0 || height == 0) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, "Bad image size.");
        return -1;
    }
    // The components are edited in a local copy and written back after the last check, so a
    // rejected header leaves the decoder's size and components as they were. Starting from the old
    // contents also preserves the fields that are not set here.
    jpg_decoder_component comps[4];
    std::memcpy(comps, dec->components, sizeof comps);
    int hMax = 0, vMax = 0;
    for (int i = 0; i < n; ++i) {
        jpg_decoder_component &c = comps[i];
        const unsigned char *q = p + 10 + 3 * i;
        c.id = q[0];
        c.h_samp = q[1] >> 4;
        c.v_samp = q[1] & 15;
        c.quant_index = q[2];
        if (c.h_samp > hMax)
            hMax = c.h_samp;
        if (c.v_samp > vMax)
            vMax = c.v_samp;
    }
    // The maximum is 0 when every component has a horizontal factor of 0. Testing it first gives
    // that case its own error code instead of the general one below.
    if (hMax == 0) {
        JPG_FAIL(dec->error, status, JPG_NO_X_BLOCKS, "No X Blocks in MCU");
        return -1;
    }
    if (vMax == 0) {
        JPG_FAIL(dec->error, status, JPG_NO_Y_BLOCKS, "No Y Blocks in MCU");
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        jpg_decoder_component &c = comps[i];
        // Factors outside 1..4 or not dividing the maxima would place blocks outside the planes.
        if (c.h_samp < 1 || c.h_samp > 4 || c.v_samp < 1 || c.v_samp > 4 || hMax % c.h_samp || vMax % c.v_samp) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, "Bad sampling factors.");
            return -1;
        }
        if (c.quant_index > 3) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, "Bad quantizer table index.");
            return -1;
        }
    }
    // A lone component is a non-interleaved scan: one block per MCU, whatever factors it claims.
    if (n == 1) {
        comps[0].h_samp = comps[0].v_samp = 1;
        hMax = vMax = 1;
    }
    dec->width = width;
    dec->height = height;
    dec->component_count = n;
    dec->h_max = hMax;
    dec->v_max = vMax;
    // Rounds up so that a partly covered MCU at the edge still counts: width 500 with hMax 2 gives
    // (500 + 15) / 16 = 32 MCUs.
    dec->mcu_cols = (width + 8 * hMax - 1) / (8 * hMax);
    dec->mcu_rows = (height + 8 * vMax - 1) / (8 * vMax);
    dec->mcu_height = 8 * vMax;
    dec->blocks_per_mcu = 0;
    for (int i = 0; i < n; ++i) {
        jpg_decoder_component &c = comps[i];
        c.blocks_in_mcu = c.h_samp * c.v_samp;
        // Planes cover whole MCUs, so they can be larger than the image. With 32 MCU columns, a
        // component with h_samp 1 is 32 blocks or 256 samples wide, and one with h_samp 2 is 512.
        c.width_in_blocks = c.h_samp * dec->mcu_cols;
        c.height_in_blocks = c.v_samp * dec->mcu_rows;
        dec->blocks_per_mcu += c.blocks_in_mcu;
    }
    std::memcpy(dec->components, comps, sizeof comps);
    return seg;
}

int jpg_parse_dht(jpg_decoder *dec, const unsigned char *p, int remaining, int *status)
{
    int const seg = Segment(dec, p, remaining, 0xC4, status);
    if (seg < 0)
        return -1;
    int pos = 4;
    // One segment may define several tables, each made of a class and index byte, 16 code counts
    // and the symbols. Every part is checked against seg before it is read.
    while (pos < seg) {
        if (pos + 17 > seg) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return -1;
        }
        // DC tables use slots 0 to 15 and AC tables 16 to 31, so a byte of 0x11 means slot 17. The
        // test below rejects other classes before slot is used as an index, and jpg_parse_sos
        // builds its slots by the same rule.
        int const slot = (p[pos] >> 4) * 16 + (p[pos] & 15);
        if (p[pos] >= 32) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return -1;
        }
        int counts[17] = {0}, total = 0;
        for (int l = 1; l <= 16; ++l) {
            counts[l] = p[pos + l];
            total += counts[l];
        }
        // Sixteen byte-sized counts can add up to 4080, so the total is capped before the symbols
        // are copied.
        if (total > 256) {
            JPG_FAIL(dec->error, status, JPG_HUFFSIZE_TOO_LONG, "huffsize too long");
            return -1;
        }
        if (pos + 17 + total > seg) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return -1;
        }
        jpg_huff_dtable *t = dec->huff[slot];
        // A table is allocated the first time its slot is defined and is then kept in dec->huff,
        // so a later definition of the same slot reuses the memory.
        if (!t) {
            t = static_cast<jpg_huff_dtable *>(std::calloc(1, sizeof(jpg_huff_dtable)));
            if (!t) {
                JPG_FAIL(dec->error, status, JPG_OUT_OF_MEMORY, "Out of memory.");
                return -1;
            }
            dec->huff[slot] = t;
        }
        // Clearing is needed on reuse: a zero in look or fast means "no entry", and leftovers from
        // the previous table would decode as valid codes.
        std::memset(t, 0, sizeof *t);
        std::memcpy(t->symbols, p + pos + 17, total);
        t->count = total;
        // Canonical codes (Annex C): consecutive within a length, doubled when the length grows.
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            // Makes code + valoffset[l] the index of the symbol, as BitReader::Decode uses it.
            // With no code of length 1, one of length 2 and five of length 3, the 3-bit codes
            // start at 2 while k is 1, so the offset is -1 and code 2 finds symbols[1].
            t->valoffset[l] = k - code;
            if (counts[l]) {
                for (int i = 0; i < counts[l]; ++i, ++k, ++code) {
                    // The counts ask for more codes than l bits can hold. Stopping here also keeps
                    // the lookahead indices below inside their tables.
                    if (code >= (1 << l)) {
                        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
                        return -1;
                    }
                    // A short code owns every lookahead index that begins with it, so all 1 <<
                    // shift fillings of the remaining bits get the same entry: length in the high
                    // byte, symbol in the low byte. Since l is at least 1, a filled entry is never
                    // 0.
                    if (l <= JPG_LOOKAHEAD_BITS) {
                        int const shift = JPG_LOOKAHEAD_BITS - l;
                        int const run = t->symbols[k] >> 4, size = t->symbols[k] & 15;
                        for (int f = 0; f < (1 << shift); ++f) {
                            t->look[(code << shift) | f] = static_cast<uint16_t>((l << 8) | t->symbols[k]);
                            // When the value bits also fit in the lookahead, code and value can be
                            // decoded in one step. Symbols with size 0, such as end of block,
                            // leave fast at 0, which sends DecodeBlock to the slower path.
                            if (size && l + size <= JPG_LOOKAHEAD_BITS) {
                                int v = (f >> (shift - size)) & ((1 << size) - 1);
                                // Values with a leading 0 bit are negative: for size 3, the bits
                                // 010 read as 2, which is below 4, and become 2 - 7 = -5.
                                if (v < (1 << (size - 1)))
                                    v += 1 - (1 << size);
                                // Packed as DecodeBlock unpacks it: signed value from bit 16 up,
                                // zero run in bits 8 to 11, total bits consumed in the low byte.
                                t->fast[(code << shift) | f] = static_cast<int32_t>(
                                    (static_cast<uint32_t>(v) << 16) | static_cast<uint32_t>(run << 8) |
                                    static_cast<uint32_t>(l + size));
                            }
                        }
                    }
                }
                t->maxcode[l] = code - 1;
            } else {
                // No code is less than or equal to -1, so the search in Decode passes over a
                // length without codes.
                t->maxcode[l] = -1;
            }
            code <<= 1;
        }
        t->maxcode[17] = 0x7FFFFFFF; // stops the slow search
        // Counts definitions, not distinct slots, so a redefined table is counted again.
        ++dec->huff_count;
        pos += 17 + total;
    }
    return seg;
}

int jpg_parse_dqt(jpg_decoder *dec, const unsigned char *p, int remaining, int *status)
{
    int const seg = Segment(dec, p, remaining, 0xDB, status);
    if (seg < 0)
        return -1;
    int pos = 4;
    while (pos < seg) {
        int const pq = p[pos] >> 4, tq = p[pos] & 15;
        // Precision 0 stores 64 single bytes and precision 1 stores 64 big-endian pairs, so a
        // table takes 65 or 129 bytes with its header byte.
        if (tq > 3 || pq > 1 || pos + 1 + 64 * (pq + 1) > seg) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return -1;
        }
        unsigned short *q = dec->quant[tq];
        // The segment lists entries in zigzag order. Storing them in natural order lets the
        // transforms multiply block and table position by position.
        for (int k = 0; k < 64; ++k)
            q[jpg_zigzag[k]] = static_cast<unsigned short>(pq ? Be16(p + pos + 1 + 2 * k) : p[pos + 1 + k]);
        dec->quant_present[tq] = 1;
        ++dec->quant_count;
        pos += 1 + 64 * (pq + 1);
    }
    return seg;
}

int jpg_parse_dri(jpg_decoder *dec, const unsigned char *p, int remaining, int *status)
{
    int const seg = Segment(dec, p, remaining, 0xDD, status);
    if (seg < 0)
        return -1;
    if (seg < 6) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    // The interval is in MCUs, and 0 turns restart handling off in jpg_decode_scan.
    dec->restart_interval = Be16(p + 4);
    return seg;
}

int jpg_parse_sos(jpg_decoder *dec, const unsigned char *p, int remaining, int *status)
{
    int const seg = Segment(dec, p, remaining, 0xDA, status);
    if (seg < 0)
        return -1;
    if (seg < 5) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    int const n = p[4];
    // The scan must hold all components of the frame, which also means SOF0 has to be parsed
    // before SOS.
    if (n != dec->component_count) {
        JPG_FAIL(dec->error, status, JPG_UNSUPPORTED, "Different components in scan not supported.");
        return -1;
    }
    if (seg < 5 + 2 * n + 3) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return -1;
    }
    for (int i = 0; i < n; ++i) {
        int const id = p[5 + 2 * i], tables = p[6 + 2 * i];
        int c = 0;
        // Scan entries are matched by component id, so their order may differ from that of the
        // frame header.
        while (c < dec->component_count && dec->components[c].id != id)
            ++c;
        if (c == dec->component_count) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
            return -1;
        }
        dec->components[c].dc_slot = tables >> 4;
        // The offset of 16 selects the AC half of dec->huff: a table byte of 0x11 gives DC slot 1
        // and AC slot 17. Whether those slots hold a table is not checked here.
        dec->components[c].ac_slot = 16 + (tables & 15);
        dec->components[c].dc_pred = 0;
    }
    const unsigned char *s = p + 5 + 2 * n;
    // Accepts a scan that carries all 64 coefficients at full precision, which excludes the
    // partial scans of progressive files.
    if (s[0] != 0 || s[1] != 63 || s[2] != 0) {
        JPG_FAIL(dec->error, status, JPG_UNSUPPORTED, "Unsupported spectral selectors.");
        return -1;
    }
    return seg;
}

#undef JPG_UNIT
