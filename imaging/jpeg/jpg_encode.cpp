// Encoder interface: components, tables, planes and the encode call.
#include "imaging/jpeg/jpg_internal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#define JPG_UNIT "jpg_encode"

namespace {

jpg_encoder_component *FindComponent(jpg_encoder *enc, int id)
{
    for (int i = 0; i < enc->component_count; ++i)
        if (enc->components[i].id == id)
            return &enc->components[i];
    return nullptr;
}

void Geometry(jpg_encoder *enc)
{
    int dh = 1, dv = 1;
    for (int i = 0; i < enc->component_count; ++i) {
        if (enc->components[i].h_down > dh)
            dh = enc->components[i].h_down;
        if (enc->components[i].v_down > dv)
            dv = enc->components[i].v_down;
    }
    enc->mcu_cols = enc->width > 0 ? (enc->width + 8 * dh - 1) / (8 * dh) : 0;
    enc->mcu_rows = enc->height > 0 ? (enc->height + 8 * dv - 1) / (8 * dv) : 0;
    enc->blocks_per_mcu = 0;
    for (int i = 0; i < enc->component_count; ++i) {
        jpg_encoder_component &c = enc->components[i];
        c.h_samp = dh / c.h_down;
        c.v_samp = dv / c.v_down;
        c.width_in_blocks = c.h_samp * enc->mcu_cols;
        c.height_in_blocks = c.v_samp * enc->mcu_rows;
        enc->blocks_per_mcu += c.h_samp * c.v_samp;
    }
}

void ReleaseSlot(jpg_encoder *enc, int slot)
{
    std::free(enc->code_tables[slot]);
    enc->code_tables[slot] = nullptr;
    if (enc->specs[slot]) {
        std::free(const_cast<unsigned int *>(enc->specs[slot]->values));
        std::free(enc->specs[slot]);
        enc->specs[slot] = nullptr;
    }
}

void ReleaseData(jpg_encoder_component &c)
{
    if (c.owns_data)
        std::free(c.data);
    c.data = nullptr;
    c.owns_data = 0;
    c.capacity = 0;
}

} // namespace

extern "C" {

jpg_encoder *jpg_enc_create(int width, int height, int *status)
{
    if (status)
        *status = 0;
    jpg_encoder *enc = static_cast<jpg_encoder *>(std::calloc(1, sizeof(jpg_encoder)));
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_OUT_OF_MEMORY, nullptr);
        return nullptr;
    }
    enc->width = width;
    enc->height = height;
    for (int i = 0; i < 4; ++i)
        enc->components[i].id = -1;
    enc->precision = 8;
    uintptr_t const q = (reinterpret_cast<uintptr_t>(enc->quant_storage) + 15) & ~uintptr_t(15);
    uintptr_t const r = (reinterpret_cast<uintptr_t>(enc->reciprocal_storage) + 15) & ~uintptr_t(15);
    for (int i = 0; i < 4; ++i) {
        enc->quant[i] = reinterpret_cast<short *>(q) + 64 * i;
        enc->reciprocal[i] = reinterpret_cast<unsigned short *>(r) + 64 * i;
    }
    return enc;
}

void jpg_enc_add_component(jpg_encoder *enc, int id, int h_down, int v_down, int quant_index, int dc_id, int ac_id,
                           int *status)
{
    if (status)
        *status = 0;
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (enc->component_count >= 4) {
        JPG_FAIL(enc->error, status, JPG_UNSUPPORTED, "Too many components");
        return;
    }
    if (FindComponent(enc, id)) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Duplicate component ID");
        return;
    }
    auto good = [](int f) { return f == 1 || f == 2 || f == 4; };
    if (!good(h_down) || !good(v_down)) {
        JPG_FAIL(enc->error, status, JPG_UNSUPPORTED, "Unsupported downsample size");
        return;
    }
    jpg_encoder_component &c = enc->components[enc->component_count++];
    std::memset(&c, 0, sizeof c);
    c.id = id;
    c.quant_index = quant_index;
    c.dc_slot = dc_id;
    c.ac_slot = 16 + ac_id;
    c.h_down = h_down;
    c.v_down = v_down;
    Geometry(enc);
}

void jpg_enc_set_huffman_table(jpg_encoder *enc, int id, int table_class, const jpg_huff_spec *given, int *status)
{
    if (status)
        *status = 0;
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!given) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Null huffman table pointer");
        return;
    }
    if (id < 0 || id > 15) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Bad huffman table ID");
        return;
    }
    if (table_class != 0 && table_class != 1) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Bad huffman table class");
        return;
    }
    unsigned long long sum = 0;
    for (int l = 0; l < 16; ++l)
        sum += given->counts[l];
    // Beyond the sum check: symbols outside one byte, more than 256 of them, or codes that do not
    // fit their lengths would index past the code table or write a stream no decoder reads.
    bool bad = sum != given->value_count || sum > 256 || (sum && !given->values);
    for (unsigned v = 0; !bad && v < given->value_count; ++v)
        bad = given->values[2 * v] > 15 || given->values[2 * v + 1] > 15;
    unsigned code = 0;
    for (int l = 0; !bad && l < 16; ++l) {
        code += given->counts[l];
        bad = code > (1u << (l + 1));
        code <<= 1;
    }
    if (bad) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Bad huffman table");
        return;
    }
    int const slot = table_class * 16 + id;
    ReleaseSlot(enc, slot);
    jpg_huff_spec *copy = static_cast<jpg_huff_spec *>(std::calloc(1, sizeof(jpg_huff_spec)));
    unsigned int *values = static_cast<unsigned int *>(std::malloc(2 * sizeof(unsigned int) * (sum ? sum : 1)));
    unsigned int *table = static_cast<unsigned int *>(std::calloc(256, sizeof(unsigned int)));
    if (!copy || !values || !table) {
        std::free(copy);
        std::free(values);
        std::free(table);
        JPG_FAIL(enc->error, status, JPG_OUT_OF_MEMORY, "malloc failed");
        return;
    }
    std::memcpy(copy->counts, given->counts, sizeof copy->counts);
    copy->value_count = given->value_count;
    if (sum)
        std::memcpy(values, given->values, 2 * sizeof(unsigned int) * sum);
    copy->values = values;
    code = 0;
    unsigned k = 0;
    for (int l = 1; l <= 16; ++l) {
        for (unsigned i = 0; i < given->counts[l - 1]; ++i, ++k, ++code)
            table[values[2 * k] * 16 + values[2 * k + 1]] = (code << 16) | static_cast<unsigned>(l);
        code <<= 1;
    }
    enc->specs[slot] = copy;
    enc->code_tables[slot] = table;
}

void jpg_enc_set_quant_table(jpg_encoder *enc, int index, const short table[64], int *status)
{
    if (status)
        *status = 0;
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!table) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Null quantizer table pointer");
        return;
    }
    if (index < 0 || index > 3) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Quantizer table index out of range");
        return;
    }
    // DQT carries 8-bit entries; keep each where the segment can hold it.
    for (int k = 0; k < 64; ++k)
        enc->quant[index][k] = static_cast<short>(table[k] < 1 ? 1 : table[k] > 255 ? 255 : table[k]);
    enc->quant_present[index] = 1;
}

void jpg_enc_set_component_data(jpg_encoder *enc, int id, const unsigned char *data, int size, int row_bytes,
                                int reserved_app0_bytes, int *status)
{
    if (status)
        *status = 0;
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!data) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Null data pointer");
        return;
    }
    jpg_encoder_component *c = FindComponent(enc, id);
    if (!c) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Invalid component id");
        return;
    }
    // No row to repeat, or an APP0 length that does not fit its 16 bits.
    if (row_bytes <= 0 || size < row_bytes || reserved_app0_bytes < 0 || reserved_app0_bytes > 65533) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    unsigned long long const w8 = 8ULL * c->width_in_blocks, h8 = 8ULL * c->height_in_blocks;
    if (static_cast<unsigned long long>(row_bytes) >= w8 && static_cast<unsigned long long>(size) >= h8 * row_bytes &&
        !(reinterpret_cast<uintptr_t>(data) & 15) && !(row_bytes & 15)) {
        ReleaseData(*c);
        c->data = const_cast<unsigned char *>(data);
        c->row_bytes = row_bytes;
        c->capacity = static_cast<unsigned>(size);
        enc->app0_reserve = reserved_app0_bytes;
        return;
    }
    unsigned long long const padded = (w8 + 15) & ~15ULL;
    unsigned long long const need = padded * h8;
    if (need == 0 || need > 0x7FFFFFFFULL) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!c->owns_data || c->capacity < need) {
        ReleaseData(*c);
        void *p = std::aligned_alloc(16, (need + 15) & ~15ULL);
        if (!p) {
            JPG_FAIL(enc->error, status, JPG_OUT_OF_MEMORY, "out of memory");
            return;
        }
        c->data = static_cast<unsigned char *>(p);
        c->owns_data = 1;
    }
    c->capacity = static_cast<unsigned>(need);
    c->row_bytes = static_cast<int>(padded);
    unsigned long long const avail = static_cast<unsigned long long>(size) / row_bytes;
    unsigned long long const rows = avail < h8 ? avail : h8;
    unsigned long long const copy = static_cast<unsigned long long>(row_bytes) < padded ? row_bytes : padded;
    for (unsigned long long r = 0; r < rows; ++r) {
        unsigned char *dst = c->data + r * padded;
        std::memcpy(dst, data + r * row_bytes, copy);
        if (copy < padded)
            std::memset(dst + copy, dst[copy - 1], padded - copy);
    }
    for (unsigned long long r = rows; r < h8; ++r)
        std::memcpy(c->data + r * padded, c->data + (rows - 1) * padded, padded);
    enc->app0_reserve = reserved_app0_bytes;
}

void jpg_enc_encode(jpg_encoder *enc, unsigned char **buffer, unsigned int *size, int *status)
{
    if (status)
        *status = 0;
    if (!enc) {
        JPG_FAIL(nullptr, status, JPG_BAD_PARAMETER, nullptr);
        return;
    }
    if (!buffer || !size) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Null data pointer");
        return;
    }
    if (enc->component_count == 0) {
        JPG_FAIL(enc->error, status, JPG_BAD_SETUP, "No components installed");
        return;
    }
    // The frame header holds 16-bit sizes; nothing else can be coded.
    if (enc->width <= 0 || enc->height <= 0 || enc->width > 65535 || enc->height > 65535) {
        JPG_FAIL(enc->error, status, JPG_BAD_PARAMETER, "Bad image size");
        return;
    }
    bool failed = false;
    for (int i = 0; i < enc->component_count; ++i) {
        const jpg_encoder_component &c = enc->components[i];
        const char *why = nullptr;
        if (c.id < 0)
            why = "Bad component";
        else if (!c.data || c.capacity == 0)
            why = "Component contains no data";
        // A component added after its plane was installed may now need more of it.
        else if (static_cast<unsigned long long>(c.row_bytes) < 8ULL * c.width_in_blocks ||
                 c.capacity < 8ULL * c.height_in_blocks * static_cast<unsigned long long>(c.row_bytes))
            why = "Component contains no data";
        else if (c.dc_slot < 0 || c.dc_slot > 15 || !enc->code_tables[c.dc_slot])
            why = "Bad DC table ID";
        else if (c.ac_slot < 16 || c.ac_slot > 31 || !enc->code_tables[c.ac_slot])
            why = "Bad AC table ID";
        else if (c.quant_index < 0 || c.quant_index > 3 || !enc->quant_present[c.quant_index])
            why = "Bad Quant table ID";
        if (why) {
            JPG_FAIL(enc->error, status, JPG_BAD_SETUP, why);
            failed = true;
        }
    }
    if (failed)
        return;
    enc->output = *buffer;
    enc->output_capacity = enc->output ? *size : 0;
    enc->write_pos = 0;
    enc->bit_acc = 0;
    enc->bit_count = 0;
    unsigned int const room = jpg_header_room(enc);
    if (enc->output_capacity < room) {
        unsigned char *b = static_cast<unsigned char *>(std::realloc(enc->output, room));
        if (!b) {
            JPG_FAIL(enc->error, status, JPG_OUT_OF_MEMORY, "Out of memory");
            return;
        }
        enc->output = b;
        enc->output_capacity = room;
    }
    jpg_write_headers(enc);
    bool const ok = jpg_encode_scan(enc, status);
    *buffer = enc->output;
    if (!ok)
        return;
    *size = enc->write_pos;
}

void jpg_enc_free(jpg_encoder *enc)
{
    if (!enc)
        return;
    for (int i = 0; i < 4; ++i)
        ReleaseData(enc->components[i]);
    for (int s = 0; s < 32; ++s)
        ReleaseSlot(enc, s);
    std::free(enc);
}

} // extern "C"

#undef JPG_UNIT
