// Marker segments written by the encoder, big-endian lengths counting themselves.
#include "imaging/jpeg/jpg_internal.h"

#define JPG_UNIT "jpg_header"

namespace {

struct Out {
    unsigned char *p;
    void B(int v) { *p++ = static_cast<unsigned char>(v); }
    void W(int v)
    {
        B(v >> 8);
        B(v & 0xFF);
    }
};

} // namespace

unsigned int jpg_header_room(const jpg_encoder *enc)
{
    unsigned int room = 52 + static_cast<unsigned int>(enc->app0_reserve) + 5u * enc->component_count;
    for (int i = 0; i < 4; ++i)
        if (enc->quant_present[i])
            room += 69;
    for (int s = 0; s < 32; ++s)
        if (enc->specs[s])
            room += 21 + enc->specs[s]->value_count;
    return room;
}

void jpg_write_headers(jpg_encoder *enc)
{
    Out o{enc->output + enc->write_pos};
    o.W(0xFFD8);
    o.W(0xFFE0);
    o.W(enc->app0_reserve + 2);
    for (int i = 0; i < enc->app0_reserve; ++i)
        o.B(0);
    for (int t = 0; t < 4; ++t) {
        if (!enc->quant_present[t])
            continue;
        o.W(0xFFDB);
        o.W(67);
        o.B(t);
        for (int k = 0; k < 64; ++k)
            o.B(enc->quant[t][jpg_zigzag[k]]);
    }
    int width = enc->width, height = enc->height;
    if (enc->component_count == 1) {
        // A lone downsampled plane is an image of the plane's own size.
        const jpg_encoder_component &c = enc->components[0];
        width = (width + c.h_down - 1) / c.h_down;
        height = (height + c.v_down - 1) / c.v_down;
    }
    o.W(0xFFC0);
    o.W(8 + 3 * enc->component_count);
    o.B(8);
    o.W(height);
    o.W(width);
    o.B(enc->component_count);
    for (int i = 0; i < enc->component_count; ++i) {
        const jpg_encoder_component &c = enc->components[i];
        o.B(c.id);
        o.B(c.h_samp * 16 + c.v_samp);
        o.B(c.quant_index);
    }
    for (int s = 0; s < 32; ++s) {
        const jpg_huff_spec *h = enc->specs[s];
        if (!h)
            continue;
        o.W(0xFFC4);
        o.W(static_cast<int>(19 + h->value_count));
        o.B((s / 16) * 16 + s % 16);
        for (int l = 0; l < 16; ++l)
            o.B(static_cast<int>(h->counts[l]));
        for (unsigned v = 0; v < h->value_count; ++v)
            o.B(static_cast<int>(h->values[2 * v] * 16 + h->values[2 * v + 1]));
    }
    o.W(0xFFDA);
    o.W(6 + 2 * enc->component_count);
    o.B(enc->component_count);
    for (int i = 0; i < enc->component_count; ++i) {
        const jpg_encoder_component &c = enc->components[i];
        o.B(c.id);
        o.B(c.dc_slot * 16 + (c.ac_slot - 16));
    }
    o.B(0);
    o.B(63);
    o.B(0);
    enc->write_pos = static_cast<unsigned int>(o.p - enc->output);
}

#undef JPG_UNIT
