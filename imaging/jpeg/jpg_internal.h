#pragma once
// Shared between the codec's source units only.
#include "imaging/jpeg/jpg_codec.h"

#include <cstdint>

// Fills status and, when text is given, the record's error text "<code text>: in file <unit>, line N (detail)".
void jpg_report(char *text, int *status, int code, const char *unit, int line, const char *detail);
#define JPG_FAIL(text, status, code, detail) jpg_report((text), (status), (code), JPG_UNIT, __LINE__, (detail))

extern const unsigned char jpg_zigzag[64];       // zigzag index -> natural position
const short *jpg_default_table(int pair, int chroma); // pair = quality / 10

// True when the portable kernels are forced (switch or environment).
bool jpg_portable_forced();
int jpg_simd_level_from_edx(unsigned int edx);

// Decoder Huffman table: a 9-bit lookahead for short codes, canonical limits for the rest.
enum { JPG_LOOKAHEAD_BITS = 10 };
struct jpg_huff_dtable {
    uint16_t look[1 << JPG_LOOKAHEAD_BITS]; // length << 8 | symbol; 0 = longer code
    // For AC symbols whose code and value bits both fit the lookahead: value << 16 | run << 8 | bits used.
    int32_t fast[1 << JPG_LOOKAHEAD_BITS];
    int32_t maxcode[18];                     // largest code of each length, -1 when none
    int32_t valoffset[18];                   // symbol index = code + valoffset[length]
    uint8_t symbols[256];
    int count;
};

// Marker segment parsers (jpg_dheader); each returns the segment's length or -1 on failure.
int jpg_parse_sof0(jpg_decoder *dec, const unsigned char *p, int remaining, int *status);
int jpg_parse_dht(jpg_decoder *dec, const unsigned char *p, int remaining, int *status);
int jpg_parse_dqt(jpg_decoder *dec, const unsigned char *p, int remaining, int *status);
int jpg_parse_dri(jpg_decoder *dec, const unsigned char *p, int remaining, int *status);
int jpg_parse_sos(jpg_decoder *dec, const unsigned char *p, int remaining, int *status);
int jpg_segment_length(const unsigned char *p, int remaining); // 2 + length field, or -1

// Entropy decoding of the scan into the installed planes (jpg_dscan).
void jpg_decode_scan(jpg_decoder *dec, int entropy_offset, int *status);

// Inverse transforms (jpg_dq_idct). The SSE2 one and its portable twin compute the same bytes.
void jpg_idct_islow(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                    const unsigned char *range_limit);
void jpg_idct_ap922_sse2(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                         const unsigned char *range_limit);
// rows: bit k set when row k may hold a non-zero coefficient; the others must be zero.
void jpg_idct_ap922_sse2_rows(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                              unsigned rows);
void jpg_idct_ap922_portable(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                             const unsigned char *range_limit);
void jpg_build_range_limit(jpg_decoder *dec);
// A block with only its DC term, dcq = coefficient x quantisation entry; same bytes as the full routines.
void jpg_idct_dc_islow(int dcq, unsigned char *out, long stride, const unsigned char *range_limit);
void jpg_idct_dc_ap922(int dcq, unsigned char *out, long stride);

// One row of YCbCr samples (already upsampled) to packed blue, green, red (jpg_util).
void jpg_ycc_row_portable(const unsigned char *y, const unsigned char *cb, const unsigned char *cr,
                          unsigned char *bgr, int n);
void jpg_ycc_row_sse2(const unsigned char *y, const unsigned char *cb, const unsigned char *cr, unsigned char *bgr,
                      int n);

// Forward transform and quantisation of one block into zigzag order (jpg_scan).
void jpg_fdct_quant_portable(const unsigned char *src, int row_bytes, const unsigned short *reciprocal,
                             short out[64]);
void jpg_fdct_quant_sse2(const unsigned char *src, int row_bytes, const unsigned short *reciprocal, short out[64]);
// Reciprocal table in the transform's layout for a natural-order quantisation table.
void jpg_build_reciprocals(const short *quant, unsigned short *reciprocal);
// Entropy-codes the components' blocks after the headers; false on an output growth failure.
bool jpg_encode_scan(jpg_encoder *enc, int *status);

// Marker writers (jpg_header).
void jpg_write_headers(jpg_encoder *enc);
unsigned int jpg_header_room(const jpg_encoder *enc);
