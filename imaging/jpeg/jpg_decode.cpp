// Decoder interface: creation from the first frame, re-pointing at the next ones, output planes.
#include "imaging/jpeg/jpg_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define JPG_UNIT "jpg_decode"

namespace {

inline int Be16(const unsigned char *p)
{
    return (p[0] << 8) | p[1];
}

// Advance over a segment by its length field; 2 when the field is missing.
inline int SkipSegment(const unsigned char *data, int i, int size)
{
    // The length field counts itself but not the two marker bytes, hence the extra 2. The result
    // may lie beyond the data, which ends the callers' loops.
    if (i + 3 < size)
        return 2 + Be16(data + i + 2);
    return 2;
}

bool IsOtherSof(unsigned char m)
{
    // C4, C8 and CC are left out because they are not frame headers, although they lie in the same
    // range; C4 defines Huffman tables. C0, the baseline frame, is handled by the caller.
    return (m >= 0xC1 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Every component names tables that exist; a scan naming an undefined one cannot be decoded.
bool TablesDefined(jpg_decoder *dec, int *status)
{
    for (int i = 0; i < dec->component_count; ++i) {
        const jpg_decoder_component &c = dec->components[i];
        // Slots are class * 16 + id, so 0 to 31 covers the table array; the range tests must come
        // before the lookups.
        if (c.dc_slot < 0 || c.dc_slot > 31 || c.ac_slot < 0 || c.ac_slot > 31 || !dec->huff[c.dc_slot] ||
            !dec->huff[c.ac_slot]) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, "Undefined Huffman table.");
            return false;
        }
        if (!dec->quant_present[c.quant_index]) {
            JPG_FAIL(dec->error, status, JPG_BAD_DATA, "Undefined quantizer table.");
            return false;
        }
    }
    return true;
}

// The transform byte of an Adobe segment (0 = no colour transform, the planes are R, G, B);
// -1 when the segment is another application's.
int AdobeTransform(const unsigned char *data, int i, int size)
{
    static unsigned char const kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
    // The transform byte is the last of 16: marker 2, length 2, name 5, version 2, two flag words
    // 4, transform 1. Without the marker that makes the minimum length of 14.
    if (i + 16 > size || Be16(data + i + 2) < 14 || std::memcmp(data + i + 4, kAdobe, 5) != 0)
        return -1;
    return data[i + 15];
}

// Colour planes we would otherwise take for Y, Cb, Cr. An Adobe segment decides; without one the
// component ids do, as other decoders read them.
bool IsRgb(const jpg_decoder *dec, int adobeTransform)
{
    if (dec->component_count != 3)
        return false;
    // A non-zero transform means the planes are not RGB, even if the component ids spell R, G, B.
    if (adobeTransform >= 0)
        return adobeTransform == 0;
    return dec->components[0].id == 'R' && dec->components[1].id == 'G' && dec->components[2].id == 'B';
}

void Release(jpg_decoder *dec)
{
    // Works on a half-built record too, because unset pointers are null and free ignores them.
    // Planes installed through jpg_dec_set_component_output belong to the caller and are not
    // freed.
    for (int i = 0; i < 32; ++i)
        std::free(dec->huff[i]);
    for (int i = 0; i < 4; ++i)
        std::free(dec->components[i].user_plane);
    std::free(dec);
}

} // namespace

extern "C" {

jpg_decoder *jpg_dec_create(const unsigned char *data, int size, int *status)
{
    // Walks the markers up to the first scan, collecting frame and tables, then checks that the
    // set is complete. On failure the record is released and null returned, so only the status
    // tells the caller why. The data is not copied: it must outlive the decoder or be replaced
    // through jpg_dec_check_quant_tables.
    if (status)
        *status = 0;
    if (!data || size <= 0) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return nullptr;
    }
    // Zeroed memory is required: Release and TablesDefined rely on absent tables being null or 0.
    jpg_decoder *dec = static_cast<jpg_decoder *>(std::calloc(1, sizeof(jpg_decoder)));
    if (!dec) {
        JPG_FAIL(nullptr, status, JPG_OUT_OF_MEMORY, nullptr);
        return nullptr;
    }
    // Rounds up to a 16-byte boundary; the 8 spare entries of quant_storage provide the room. As
    // the pointers lead into the record itself, a byte copy of it would still point at the
    // original.
    uintptr_t const base = (reinterpret_cast<uintptr_t>(dec->quant_storage) + 15) & ~uintptr_t(15);
    for (int i = 0; i < 4; ++i)
        dec->quant[i] = reinterpret_cast<unsigned short *>(base) + 64 * i;
    dec->data = data;
    dec->size = size;
    dec->restart_interval = 0;

    bool sof0 = false, otherSof = false, sos = false, dqt = false, dht = false;
    int adobeTransform = -1;
    int i = 0;
    int st = 0;
    while (i < size - 1) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        unsigned char const m = data[i + 1];
        int n = 2;
        if (m == 0xC0) {
            n = jpg_parse_sof0(dec, data + i, size - i, &st);
            sof0 = true;
        } else if (IsOtherSof(m)) {
            // Only remembered here, so that the image is refused as unsupported once a scan has
            // been found.
            otherSof = true;
        } else if (m == 0xC4) {
            n = jpg_parse_dht(dec, data + i, size - i, &st);
            dht = true;
        } else if (m == 0xDB) {
            n = jpg_parse_dqt(dec, data + i, size - i, &st);
            dqt = true;
        } else if (m == 0xDD) {
            n = jpg_parse_dri(dec, data + i, size - i, &st);
        } else if (m == 0xDA) {
            dec->scan_offset = i;
            sos = true;
            if (!sof0) {
                // Without a frame the scan's components cannot be matched; reported below.
                break;
            }
            n = jpg_parse_sos(dec, data + i, size - i, &st);
            // The walk ends at the first scan header, so entropy-coded data is not searched for
            // markers and later tables are not read.
            if (n >= 0)
                break;
        } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
            // The first segment recognised as Adobe decides; later ones are ignored.
            if (m == 0xEE && adobeTransform < 0)
                adobeTransform = AdobeTransform(data, i, size);
            n = SkipSegment(data, i, size);
        }
        // A parser failed: its status is passed on, while any text in the record is lost with it.
        if (n < 0) {
            if (status)
                *status = st;
            Release(dec);
            return nullptr;
        }
        i += n;
    }
    // The first matching reason wins, so the order matters: a progressive file has no baseline
    // header either, but is reported as unsupported rather than as damaged.
    const char *detail = nullptr;
    int code = 0;
    if (!sos)
        code = JPG_BAD_DATA, detail = "No scan header found.";
    else if (otherSof)
        code = JPG_UNSUPPORTED, detail = "Only Huffman Baseline DCT supported";
    else if (!sof0)
        code = JPG_BAD_DATA, detail = "Baseline header not found";
    else if (!dqt)
        code = JPG_BAD_DATA, detail = "No quantizer tables found.";
    else if (!dht)
        code = JPG_BAD_DATA, detail = "No Huffman tables found.";
    else if (IsRgb(dec, adobeTransform))
        code = JPG_UNSUPPORTED, detail = "Only YCbCr and greyscale images supported";
    // TablesDefined makes its own report and puts the status in code, so below only the number is
    // handed on.
    if (code == 0 && !TablesDefined(dec, &code))
        detail = nullptr;
    if (code != 0) {
        if (detail)
            JPG_FAIL(dec->error, status, code, detail);
        else if (status)
            *status = code;
        Release(dec);
        return nullptr;
    }
    // The transform is chosen once per decoder: SSE2 at level 3 exactly, the portable one
    // otherwise.
    dec->simd = jpg_cpu_simd_level() == 3;
    dec->idct = dec->simd ? jpg_idct_ap922_sse2 : jpg_idct_islow;
    jpg_build_range_limit(dec);
    return dec;
}

void jpg_dec_check_quant_tables(jpg_decoder *dec, const unsigned char *data, int size, int *status)
{
    // Points an existing decoder at the next frame of a sequence and reads only its quantizer
    // tables. Size, sampling, Huffman tables and output planes stay those of the first frame, so
    // the new frame must match them.
    if (status)
        *status = 0;
    if (!dec) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!data || size <= 0) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Null data pointer.");
        return;
    }
    dec->data = data;
    dec->size = size;
    // The previous table count tells how many to look for, or 4 if there was none. The count is
    // reset because the loop compares it with this target as tables are parsed.
    int const expected = dec->quant_count ? dec->quant_count : 4;
    dec->quant_count = 0;
    bool dqt = false;
    int i = 0;
    // Once enough tables are found the loop may end before the scan header, leaving scan_offset
    // from the earlier frame; jpg_dec_decode checks it and searches again if it does not fit.
    while (i < size - 1 && dec->quant_count < expected) {
        if (data[i] != 0xFF) {
            ++i;
            continue;
        }
        unsigned char const m = data[i + 1];
        if (m == 0xDB) {
            int st = 0;
            int const n = jpg_parse_dqt(dec, data + i, size - i, &st);
            if (n < 0) {
                if (status)
                    *status = st;
                return;
            }
            dqt = true;
            i += n;
        } else if (m == 0xDA) {
            dec->scan_offset = i;
            break;
        } else if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xC4 || m == 0xC0 || m == 0xDD) {
            i += SkipSegment(data, i, size);
        } else {
            ++i;
        }
    }
    if (!dqt)
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, "No Quant tables found.");
}

void jpg_dec_get_component_output_size(jpg_decoder *dec, int component, unsigned int *row_bytes, unsigned int *size,
                                       int *status)
{
    if (status)
        *status = 0;
    if (!dec || !row_bytes || !size) {
        JPG_FAIL(dec ? dec->error : nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (component < 0 || component >= dec->component_count) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Bad component index.");
        return;
    }
    const jpg_decoder_component &c = dec->components[component];
    // A block is 8 samples wide, and rows are rounded up to 16 bytes as
    // jpg_dec_set_component_output demands. 5 blocks make 40 bytes, rounded to 48; with 4 block
    // rows the plane takes 32 * 48 = 1536 bytes.
    unsigned long long const rb = (8ULL * c.width_in_blocks + 15) & ~15ULL;
    unsigned long long const total = 8ULL * c.height_in_blocks * rb;
    // Planes are addressed with 32-bit sizes; a larger one is refused rather than wrapped.
    if (total > 0xFFFFFFFFULL) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Image too large.");
        return;
    }
    *row_bytes = static_cast<unsigned int>(rb);
    *size = static_cast<unsigned int>(total);
}

void jpg_dec_set_component_output(jpg_decoder *dec, int component, unsigned char *plane, unsigned int size,
                                  unsigned int row_bytes, int *status)
{
    if (status)
        *status = 0;
    if (!dec || !plane) {
        JPG_FAIL(dec ? dec->error : nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (component < 0 || component >= dec->component_count) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Bad component ID.");
        return;
    }
    // Both the start and the row length must be multiples of 16, so that every row starts aligned.
    if ((reinterpret_cast<uintptr_t>(plane) & 15) || (row_bytes & 15)) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Data not aligned.");
        return;
    }
    jpg_decoder_component &c = dec->components[component];
    // Computed in 64 bits so that a large row length cannot wrap and pass the test. Whole blocks
    // are required, even where the image ends inside one.
    if (static_cast<unsigned long long>(size) < 8ULL * c.height_in_blocks * row_bytes) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Destination data size too small.");
        return;
    }
    if (static_cast<unsigned long long>(row_bytes) < 8ULL * c.width_in_blocks) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Rowbytes too small.");
        return;
    }
    // The row length is stored as a signed int, which cannot hold more.
    if (row_bytes > 0x7FFFFFFFu) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "Rowbytes too small.");
        return;
    }
    // Reached only when every test has passed, so a refused call leaves the earlier plane
    // installed. The plane is borrowed: the caller keeps it alive while decoding and frees it.
    c.plane = plane;
    c.row_bytes = static_cast<int>(row_bytes);
}

void jpg_dec_set_bottom_up(jpg_decoder *dec, int on, int *status)
{
    if (status)
        *status = 0;
    if (!dec) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    // Stays in force for later frames until set again.
    dec->bottom_up = on;
}

void jpg_dec_decode(jpg_decoder *dec, int *status)
{
    if (status)
        *status = 0;
    if (!dec) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!dec->data || dec->size <= 0) {
        JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "No input data pointer.");
        return;
    }
    // Every component needs a plane, even if the caller wants only one of them.
    for (int i = 0; i < dec->component_count; ++i)
        if (!dec->components[i].plane) {
            JPG_FAIL(dec->error, status, JPG_BAD_PARAMETER, "No output installed.");
            return;
        }
    const unsigned char *data = dec->data;
    int const size = dec->size;
    int off = dec->scan_offset;
    // The offset may come from an earlier frame, so it is used only if a scan marker really stands
    // there in the current data.
    if (off < 0 || off + 1 >= size || data[off] != 0xFF || data[off + 1] != 0xDA) {
        // Reported in advance: the failure stands if the search below finds no scan, and the
        // status is cleared if it does.
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, "No scan header");
        int i = 0;
        off = -1;
        while (i < size - 1) {
            if (data[i] != 0xFF) {
                ++i;
                continue;
            }
            unsigned char const m = data[i + 1];
            if (m == 0xDA) {
                off = i;
                break;
            }
            // Known segments are skipped whole, so that an FF DA inside one, such as in an
            // embedded thumbnail, is not taken for the scan.
            if ((m >= 0xE0 && m <= 0xEF) || m == 0xFE || m == 0xDB || m == 0xC0 || m == 0xDD || m == 0xC4)
                i += SkipSegment(data, i, size);
            else
                ++i;
        }
        if (off < 0)
            return;
        dec->scan_offset = off;
        if (status)
            *status = 0;
    }
    int const seg = jpg_segment_length(data + off, size - off);
    if (seg < 0) {
        JPG_FAIL(dec->error, status, JPG_BAD_DATA, nullptr);
        return;
    }
    // Checked again at each decode, since the quantizer tables may have been read anew after
    // creation.
    if (!TablesDefined(dec, status))
        return;
    // DC values are coded as differences from the previous block, starting at 0. Without the reset
    // a second frame would begin from the last DC of the one before.
    for (int i = 0; i < dec->component_count; ++i)
        dec->components[i].dc_pred = 0;
    // Entropy-coded data starts right after the scan header, at off + seg.
    jpg_decode_scan(dec, off + seg, status);
}

void jpg_dec_free(jpg_decoder *dec)
{
    // Null is accepted. The compressed data and installed planes remain the caller's to free.
    if (dec)
        Release(dec);
}

} // extern "C"

#undef JPG_UNIT
