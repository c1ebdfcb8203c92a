#pragma once
// The suite's own baseline JPEG codec (T.81 sequential DCT, Huffman, 8-bit samples): decoding into
// one plane per component and encoding from one plane per component. Plain C interface; every call
// that can fail reports through its last argument, and with a record also through its error text.

#ifdef __cplusplus
extern "C" {
#endif

#define JPG_EXPORT __attribute__((visibility("default")))

/* Every status in one table: name, number, text, and whether a report leads with that text. The
   report's lead is one of the five first texts; every later status is reported as "General error"
   (what callers have always matched on), with its own text kept for logs and tests. */
#define JPG_STATUS_TABLE(X)                                                        \
    X(JPG_OK, 0, "No error", 1)                                                    \
    X(JPG_BAD_PARAMETER, 1, "Bad parameter", 1)                                    \
    X(JPG_UNSUPPORTED, 2, "Unsupported data type", 1)                              \
    X(JPG_OUT_OF_MEMORY, 3, "Out of memory", 1)                                    \
    X(JPG_BAD_DATA, 4, "Bad JPEG data", 1)                                         \
    X(JPG_BAD_SETUP, 5, "Bad encoder set-up", 0)                                   \
    X(JPG_DAMAGED, 6, "Damaged entropy data skipped", 0)                           \
    X(JPG_TOO_MANY_COMPONENTS, 7, "More than four components", 0)                  \
    X(JPG_HUFFSIZE_TOO_LONG, 8, "Huffman table of more than 256 codes", 0)         \
    X(JPG_NO_X_BLOCKS, 9, "Every horizontal sampling factor is 0", 0)              \
    X(JPG_NO_Y_BLOCKS, 10, "Every vertical sampling factor is 0", 0)

#define JPG_STATUS_ENUMERATOR(name, number, text, leads) name = number,
enum { JPG_STATUS_TABLE(JPG_STATUS_ENUMERATOR) };
#undef JPG_STATUS_ENUMERATOR

/* The status's own text from the table; null for a number that is no status. */
JPG_EXPORT const char *jpg_status_text(int status);

/* One 8x8 inverse transform with dequantisation: writes 8 rows of 8 bytes, stride bytes apart. */
typedef void (*jpg_idct_routine)(const short *block, const unsigned short *quant, unsigned char *out, long stride,
                                 const unsigned char *range_limit);

struct jpg_huff_dtable; /* decoder-private */

typedef struct jpg_decoder_component {
    int id;
    int h_samp;
    int v_samp;
    int blocks_in_mcu;
    int quant_index;
    int dc_slot;
    int ac_slot;
    int dc_pred;
    int width_in_blocks;
    int height_in_blocks;
    int row_bytes;
    unsigned char *plane;
    void *user_plane; /* never filled by the codec; released with free() by jpg_dec_free */
} jpg_decoder_component;

typedef struct jpg_decoder {
    int width;
    int height;
    int mcu_cols;
    int mcu_rows;
    int blocks_per_mcu;
    int mcu_height;
    int component_count;
    jpg_decoder_component components[4];
    int quant_present[4];
    unsigned short *quant[4]; /* natural order, inside this record */
    int quant_count;
    struct jpg_huff_dtable *huff[32]; /* class * 16 + id */
    int huff_count;
    int restart_interval;
    const unsigned char *data;
    int size;
    int scan_offset;
    int bottom_up;
    jpg_idct_routine idct;
    unsigned char *range_limit; /* addresses value 0 inside range_storage */
    unsigned char range_storage[2048];
    char error[256];
    /* private from here on */
    int h_max;
    int v_max;
    int simd;
    unsigned short quant_storage[4 * 64 + 8];
} jpg_decoder;

typedef struct jpg_huff_spec {
    unsigned int counts[16];
    unsigned int value_count;
    const unsigned int *values; /* value_count pairs (run, size) */
} jpg_huff_spec;

typedef struct jpg_encoder_component {
    int id;
    int h_samp;
    int v_samp;
    int quant_index;
    int dc_slot;
    int ac_slot;
    int dc_pred;
    int width_in_blocks;
    int height_in_blocks;
    int h_down;
    int v_down;
    int owns_data;
    unsigned char *data;
    unsigned int capacity;
    int row_bytes;
} jpg_encoder_component;

typedef struct jpg_encoder {
    int width;
    int height;
    int mcu_cols;
    int mcu_rows;
    int blocks_per_mcu;
    int component_count;
    jpg_encoder_component components[4];
    int quality;
    int quant_present[4];
    short *quant[4];                /* natural order, inside this record */
    unsigned short *reciprocal[4];  /* in the transform's (transposed) layout, inside this record */
    int precision;
    unsigned int *code_tables[32];  /* 256 words: code << 16 | length */
    jpg_huff_spec *specs[32];
    unsigned char *output;
    unsigned int output_capacity;
    int app0_reserve;
    unsigned int write_pos;
    unsigned int remaining;
    unsigned long long bit_acc;
    int bit_count;
    char error[256];
    /* private from here on */
    short quant_storage[4 * 64 + 8];
    unsigned short reciprocal_storage[4 * 64 + 8];
} jpg_encoder;

/* Decoder */
JPG_EXPORT jpg_decoder *jpg_dec_create(const unsigned char *data, int size, int *status);
JPG_EXPORT void jpg_dec_check_quant_tables(jpg_decoder *dec, const unsigned char *data, int size, int *status);
JPG_EXPORT void jpg_dec_get_component_output_size(jpg_decoder *dec, int component, unsigned int *row_bytes,
                                                  unsigned int *size, int *status);
JPG_EXPORT void jpg_dec_set_component_output(jpg_decoder *dec, int component, unsigned char *plane, unsigned int size,
                                             unsigned int row_bytes, int *status);
JPG_EXPORT void jpg_dec_set_bottom_up(jpg_decoder *dec, int on, int *status);
JPG_EXPORT void jpg_dec_decode(jpg_decoder *dec, int *status);
JPG_EXPORT void jpg_dec_convert_output(jpg_decoder *dec, unsigned char *dest, unsigned int dest_size,
                                       unsigned int dest_row_bytes, int *status);
JPG_EXPORT void jpg_dec_free(jpg_decoder *dec);

/* Encoder */
JPG_EXPORT jpg_encoder *jpg_enc_create(int width, int height, int *status);
JPG_EXPORT void jpg_enc_add_component(jpg_encoder *enc, int id, int h_down, int v_down, int quant_index, int dc_id,
                                      int ac_id, int *status);
JPG_EXPORT void jpg_enc_set_huffman_table(jpg_encoder *enc, int id, int table_class, const jpg_huff_spec *given,
                                          int *status);
JPG_EXPORT void jpg_enc_set_quant_table(jpg_encoder *enc, int index, const short table[64], int *status);
JPG_EXPORT void jpg_enc_set_component_data(jpg_encoder *enc, int id, const unsigned char *data, int size,
                                           int row_bytes, int reserved_app0_bytes, int *status);
JPG_EXPORT void jpg_enc_encode(jpg_encoder *enc, unsigned char **buffer, unsigned int *size, int *status);
JPG_EXPORT void jpg_enc_free(jpg_encoder *enc);
JPG_EXPORT jpg_encoder *jpg_enc_encode_plane_default(int width, int height, const unsigned char *data, int size,
                                                     int row_bytes, int quality, int reserved_app0_bytes);

/* Shared */
JPG_EXPORT int jpg_default_quant_tables(short luma[64], short chroma[64], int quality);
JPG_EXPORT int jpg_cpu_simd_level(void);
/* Non-zero forces the portable kernels from now on (also QELTA_FORCE_PORTABLE=1 at start). */
JPG_EXPORT void jpg_set_force_portable(int on);

/* Annex K tables: K.3 and K.5 (luminance DC, AC), K.4 and K.6 (chrominance DC, AC). */
JPG_EXPORT extern const jpg_huff_spec jpg_std_dc_luminance;
JPG_EXPORT extern const jpg_huff_spec jpg_std_ac_luminance;
JPG_EXPORT extern const jpg_huff_spec jpg_std_dc_chrominance;
JPG_EXPORT extern const jpg_huff_spec jpg_std_ac_chrominance;

#ifdef __cplusplus
}
#endif
