#include "PeerJpeg.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace peer {

namespace {

struct ErrorJump {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void OnError(j_common_ptr cinfo)
{
    longjmp(reinterpret_cast<ErrorJump *>(cinfo->err)->jump, 1);
}

} // namespace

std::vector<uint8_t> Encode(const uint8_t *pixels, int width, int height, const Options &o)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = width;
    c.image_height = height;
    c.input_components = o.components;
    c.in_color_space = o.components == 1 ? JCS_GRAYSCALE : o.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    c.dct_method = JDCT_ISLOW;
    jpeg_set_quality(&c, o.quality, TRUE);
    if (o.components == 3) {
        int const f = o.subsample ? 2 : 1;
        c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = f;
        c.comp_info[1].h_samp_factor = c.comp_info[1].v_samp_factor = 1;
        c.comp_info[2].h_samp_factor = c.comp_info[2].v_samp_factor = 1;
    }
    if (o.components == 3 && o.rgb) {
        jpeg_set_colorspace(&c, JCS_RGB);
        c.write_Adobe_marker = o.adobe ? TRUE : FALSE;
    }
    if (o.components == 4) {
        for (int i = 0; i < 4; ++i) {
            c.comp_info[i].component_id = o.ids[i];
            c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            c.comp_info[i].quant_tbl_no = 0;
            c.comp_info[i].dc_tbl_no = c.comp_info[i].ac_tbl_no = 0;
        }
        c.write_Adobe_marker = FALSE;
    }
    c.restart_interval = o.restart;
    if (o.progressive)
        jpeg_simple_progression(&c);
    c.arith_code = o.arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    int const stride = width * o.components;
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(mem, mem + size);
    jpeg_destroy_compress(&c);
    std::free(mem);
    return out;
}

bool Decode(const std::vector<uint8_t> &stream, int channels, std::vector<uint8_t> &out, int &width, int &height)
{
    jpeg_decompress_struct d;
    ErrorJump err;
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, stream.data(), stream.size());
    jpeg_read_header(&d, TRUE);
    d.dct_method = JDCT_ISLOW;
    d.do_fancy_upsampling = FALSE;
    d.out_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&d);
    width = d.output_width;
    height = d.output_height;
    out.assign(static_cast<size_t>(width) * height * channels, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(d.output_scanline) * width * channels;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

std::vector<uint8_t> Picture(int width, int height, int channels, unsigned seed)
{
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * channels);
    unsigned s = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                s = s * 1103515245u + 12345u;
                double v = 128 + 90 * std::sin((x * (c + 1)) / 23.0) * std::cos(y / 17.0 + c);
                if (((x / 37) + (y / 29)) % 3 == 0)
                    v = 255 - v;
                v += static_cast<int>((s >> 16) % 21) - 10;
                p[(static_cast<size_t>(y) * width + x) * channels + c] =
                    static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    return p;
}

double Psnr(const uint8_t *a, const uint8_t *b, size_t n)
{
    double se = 0;
    for (size_t i = 0; i < n; ++i) {
        double const d = double(a[i]) - b[i];
        se += d * d;
    }
    if (se == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 * n / se);
}

} // namespace peer
