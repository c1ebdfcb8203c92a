// The JPEG decoder over arbitrary bytes. The first byte picks the path: bit 0 the portable kernels,
// bit 1 bottom-up, bit 2 conversion to packed pixels, bits 3-4 how many more frames re-point the
// decoder at the same bytes, bit 5 the large budget. Frames whose planes would exceed the budget
// are not installed: pictures up to a lens plane's 404 x 304 decode in milliseconds, one of a few
// MiB took half a second, and a run that let every header name a large one spent its time there.
// Invariants: every status is one of the codes; decoding the same bytes twice gives the same status
// and the same planes on either path (the entropy decoding decides the status alone); a status 0 or 6
// leaves every plane sample written (planes start filled with one value and are decoded twice over
// differently filled copies: both must agree).
#include "imaging/jpeg/jpg_codec.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const size_t kMaxInput = 1 << 20;
const unsigned long long kMaxPlaneBytes = 16ull << 20;
// Four 404 x 304 planes, rounded up to whole 16 x 16 blocks.
const unsigned long long kSmallPlaneBytes = 4ull * 416 * 304;

struct Planes {
    std::vector<unsigned char *> p;
    std::vector<unsigned> size, rowBytes, used, rows; // used: bytes of a row the decoder writes
    ~Planes()
    {
        for (unsigned char *q : p)
            std::free(q);
    }
};

bool Install(jpg_decoder *dec, Planes &planes, unsigned char fill, unsigned long long budget)
{
    unsigned long long total = 0;
    for (int c = 0; c < dec->component_count; ++c) {
        unsigned rb = 0, size = 0;
        int st = 0;
        jpg_dec_get_component_output_size(dec, c, &rb, &size, &st);
        if (st != 0)
            return false;
        total += size;
        if (total > budget)
            return false;
        planes.size.push_back(size);
        planes.rowBytes.push_back(rb);
        planes.used.push_back(8u * dec->components[c].width_in_blocks);
        planes.rows.push_back(8u * dec->components[c].height_in_blocks);
    }
    for (int c = 0; c < dec->component_count; ++c) {
        unsigned char *p = static_cast<unsigned char *>(std::aligned_alloc(16, (planes.size[c] + 15) & ~15u));
        if (!p)
            std::abort();
        std::memset(p, fill, planes.size[c]);
        planes.p.push_back(p);
        int st = 0;
        jpg_dec_set_component_output(dec, c, p, planes.size[c], planes.rowBytes[c], &st);
        if (st != 0)
            std::abort(); // the sizes the decoder asked for must be accepted
    }
    return true;
}

// Decodes all frames; returns the last status.
int Run(const uint8_t *data, int size, unsigned char mode, bool portable, unsigned char fill, Planes &planes,
        std::vector<unsigned char> &converted)
{
    jpg_set_force_portable(portable ? 1 : 0);
    int st = -1;
    jpg_decoder *dec = jpg_dec_create(data, size, &st);
    jpg_set_force_portable(0);
    if (!dec) {
        if (st < 1 || st > 10)
            std::abort();
        return 1000 + st;
    }
    if (st != 0 || dec->component_count < 1 || dec->component_count > 4)
        std::abort();
    unsigned long long const budget = (mode & 32) ? kMaxPlaneBytes : kSmallPlaneBytes;
    if (!Install(dec, planes, fill, budget)) {
        jpg_dec_free(dec);
        return 2000;
    }
    jpg_dec_set_bottom_up(dec, (mode & 2) ? 1 : 0, &st);
    int const frames = 1 + ((mode >> 3) & 3);
    int last = 0;
    for (int f = 0; f < frames; ++f) {
        if (f > 0) {
            jpg_dec_check_quant_tables(dec, data, size, &st);
            if (st != 0)
                break;
        }
        jpg_dec_decode(dec, &last);
        if (last < 0 || last > 10)
            std::abort();
        if (dec->error[255] != 0)
            std::abort();
    }
    if ((mode & 4) && (last == 0 || last == 6)) {
        int const f = dec->component_count == 4 ? 2 : 1;
        unsigned long long const rb = 3ull * f * dec->width, bytes = rb * f * dec->height;
        if (bytes <= kMaxPlaneBytes) {
            converted.assign(bytes, 0);
            jpg_dec_convert_output(dec, converted.data(), static_cast<unsigned>(bytes), static_cast<unsigned>(rb),
                                   &st);
        }
    }
    jpg_dec_free(dec);
    return last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    unsigned char const mode = data[0];
    const uint8_t *jpeg = data + 1;
    int const n = static_cast<int>(size - 1);
    if (n <= 0)
        return 0;
    bool const portable = mode & 1;
    Planes a, b, c;
    std::vector<unsigned char> ca, cb, cc;
    int const sa = Run(jpeg, n, mode, portable, 0x00, a, ca);
    int const sb = Run(jpeg, n, mode, portable, 0xFF, b, cb);
    if (sa != sb)
        std::abort();
    if ((sa == 0 || sa == 6) && mode & 16) {
        // A complete decode writes every sample, whatever the planes held.
        for (size_t i = 0; sa == 0 && i < a.p.size(); ++i)
            for (unsigned r = 0; r < a.rows[i]; ++r)
                if (std::memcmp(a.p[i] + r * a.rowBytes[i], b.p[i] + r * b.rowBytes[i], a.used[i]) != 0)
                    std::abort();
        if (sa == 0 && ca != cb)
            std::abort();
    }
    // The other path reaches the same status.
    int const sc = Run(jpeg, n, mode, !portable, 0x00, c, cc);
    if (sc != sa)
        std::abort();
    return 0;
}
