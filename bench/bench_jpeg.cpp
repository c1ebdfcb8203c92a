// The own JPEG codec against libjpeg-turbo (its SIMD on) on the grey lens planes of playback:
// 404x304, 808x608 and 1216x1216 at qualities 50, 80 and 95, one thread. The peer decodes with one
// decompress object reused and rows straight into the plane, and encodes with one compress object
// reused through jpeg_write_scanlines. Both decode the peer's streams of the same planes.
// libjpeg-turbo is loaded at run time (libjpeg.so.62), so that only this program needs it.
#include "BenchRatio.h"
#include "imaging/jpeg/jpg_codec.h"

#include <cstdio>
#include <jpeglib.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Resolves the peer library's functions into a table of typed pointers and runs both codecs over
// the same generated planes. ThePlane() and Stream() cache the planes and their encoded streams,
// so the timed loops contain coding work only. DecodeOurs() and EncodeOurs() serve the normal and
// the portable variant, switched by a global flag. The peer benchmarks check Peer::ok before they
// call through the table. Args() and main() walk the same grid of sizes and qualities, which is
// how the results are found again by name.
struct Peer {
    decltype(&jpeg_std_error) std_error;
    decltype(&jpeg_CreateDecompress) create_decompress;
    decltype(&jpeg_CreateCompress) create_compress;
    decltype(&jpeg_mem_src) mem_src;
    decltype(&jpeg_mem_dest) mem_dest;
    decltype(&jpeg_read_header) read_header;
    decltype(&jpeg_start_decompress) start_decompress;
    decltype(&jpeg_read_scanlines) read_scanlines;
    decltype(&jpeg_finish_decompress) finish_decompress;
    decltype(&jpeg_destroy_decompress) destroy_decompress;
    decltype(&jpeg_set_defaults) set_defaults;
    decltype(&jpeg_set_quality) set_quality;
    decltype(&jpeg_start_compress) start_compress;
    decltype(&jpeg_write_scanlines) write_scanlines;
    decltype(&jpeg_finish_compress) finish_compress;
    decltype(&jpeg_destroy_compress) destroy_compress;
    bool ok = false;

    Peer()
    {
        // The handle stays open for the life of the program, because the pointers fetched below
        // lead into the library.
        void *h = dlopen("libjpeg.so.62", RTLD_NOW);
        if (!h)
            return;
        bool all = true;
        // The pointer type comes from the field, which takes it from the header's declaration, so
        // calls through the table are checked like direct ones. A single missing symbol turns all
        // false and leaves ok false.
        auto get = [&](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
            all = all && fn;
        };
        get(std_error, "jpeg_std_error");
        get(create_decompress, "jpeg_CreateDecompress");
        get(create_compress, "jpeg_CreateCompress");
        get(mem_src, "jpeg_mem_src");
        get(mem_dest, "jpeg_mem_dest");
        get(read_header, "jpeg_read_header");
        get(start_decompress, "jpeg_start_decompress");
        get(read_scanlines, "jpeg_read_scanlines");
        get(finish_decompress, "jpeg_finish_decompress");
        get(destroy_decompress, "jpeg_destroy_decompress");
        get(set_defaults, "jpeg_set_defaults");
        get(set_quality, "jpeg_set_quality");
        get(start_compress, "jpeg_start_compress");
        get(write_scanlines, "jpeg_write_scanlines");
        get(finish_compress, "jpeg_finish_compress");
        get(destroy_compress, "jpeg_destroy_compress");
        ok = all;
    }
};

Peer &ThePeer()
{
    static Peer p;
    return p;
}

// The first benchmark argument is an index into this table.
const int kSizes[3][2] = {{404, 304}, {808, 608}, {1216, 1216}};

// A lens-like grey plane: smooth shading, edges and sensor noise, rows padded to 16 bytes.
struct Plane {
    // width and height are the picture; rowBytes is the distance between rows, padding included.
    int width, height, rowBytes;
    unsigned char *p;
    // The width is rounded up to whole 8-pixel blocks and then to 16 bytes: 404 becomes 408 and
    // then 416, while 808 becomes 816.
    Plane(int w, int h) : width(w), height(h), rowBytes((8 * ((w + 7) / 8) + 15) / 16 * 16)
    {
        // Whole blocks in height as well. The padding is filled like the picture, so an encoder
        // that reads full blocks finds initialised bytes. aligned_alloc wants a size that is a
        // multiple of 16, which rowBytes guarantees.
        int const rows = 8 * ((h + 7) / 8);
        p = static_cast<unsigned char *>(std::aligned_alloc(16, static_cast<size_t>(rowBytes) * rows));
        // A fixed seed gives the same plane in each run of the program, so figures can be compared
        // between runs.
        unsigned s = 12345;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < rowBytes; ++x) {
                // Unsigned overflow wraps, which this generator relies on. The noise below uses
                // the upper bits and spans -4 to 4.
                s = s * 1103515245u + 12345u;
                double const dx = x - w / 2.0, dy = y - h / 2.0;
                double v = 128 + 100 * std::cos(std::sqrt(dx * dx + dy * dy) / 40.0) + ((s >> 16) % 9) - 4;
                // Inverts one in five of the 61 by 47 pixel tiles. Neither side is a multiple of
                // 8, so the hard edges fall at varying places within the coding blocks.
                if ((x / 61 + y / 47) % 5 == 0)
                    v = 255 - v;
                p[y * rowBytes + x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            }
    }
    ~Plane() { std::free(p); }
};

// Planes are held by pointer because the destructor frees p, and a copied Plane would free it
// twice. They live until the program ends, so the references handed out stay valid.
Plane &ThePlane(int size)
{
    static std::map<int, Plane *> planes;
    Plane *&p = planes[size];
    if (!p)
        p = new Plane(kSizes[size][0], kSizes[size][1]);
    return *p;
}

std::vector<unsigned char> PeerEncode(const Plane &plane, int quality)
{
    Peer &pe = ThePeer();
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The error manager must be in place before the create call, which may already report through
    // it. The standard one ends the program on a fatal error.
    c.err = pe.std_error(&err);
    // The library compares the version and the structure size with its own, so a header that does
    // not match is refused here.
    pe.create_compress(&c, JPEG_LIB_VERSION, sizeof c);
    // A null buffer of size zero makes the library allocate the output itself; the caller has to
    // release it with free().
    unsigned char *mem = nullptr;
    unsigned long size = 0;
    pe.mem_dest(&c, &mem, &size);
    c.image_width = plane.width;
    c.image_height = plane.height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the colour space, so that is set first. They also set a quality, so
    // set_quality must come after them; its TRUE keeps the tables within baseline limits.
    pe.set_defaults(&c);
    pe.set_quality(&c, quality, TRUE);
    pe.start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = plane.p + static_cast<size_t>(c.next_scanline) * plane.rowBytes;
        pe.write_scanlines(&c, &row, 1);
    }
    // Only after this call are mem and size final, so the copy must not be made earlier.
    pe.finish_compress(&c);
    std::vector<unsigned char> out(mem, mem + size);
    pe.destroy_compress(&c);
    std::free(mem);
    return out;
}

const std::vector<unsigned char> &Stream(int size, int quality)
{
    static std::map<int, std::vector<unsigned char>> streams;
    // Qualities stay below 1000, so the key is unique: size 2 at quality 95 gives 2095.
    auto &s = streams[size * 1000 + quality];
    if (s.empty())
        s = PeerEncode(ThePlane(size), quality);
    return s;
}

void DecodeOurs(benchmark::State &state, bool portable)
{
    int const size = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
    auto const &s = Stream(size, quality);
    // The flag is on only while the decoder is created; EncodeOurs() instead holds it over the
    // whole encoding loop. Both clear it again, so it does not leak into the next benchmark.
    jpg_set_force_portable(portable);
    int st = 0;
    jpg_decoder *dec = jpg_dec_create(s.data(), static_cast<int>(s.size()), &st);
    jpg_set_force_portable(0);
    unsigned rb = 0, bytes = 0;
    // The decoder reports the row distance and total size it wants, and the output buffer is made
    // to fit before it is attached.
    jpg_dec_get_component_output_size(dec, 0, &rb, &bytes, &st);
    unsigned char *out = static_cast<unsigned char *>(std::aligned_alloc(16, bytes));
    jpg_dec_set_component_output(dec, 0, out, bytes, rb, &st);
    for (auto _ : state) {
        // The stream is passed in again for each picture, so this table check is timed together
        // with the decoding.
        jpg_dec_check_quant_tables(dec, s.data(), static_cast<int>(s.size()), &st);
        jpg_dec_decode(dec, &st);
        benchmark::DoNotOptimize(out[0]);
    }
    if (st != 0)
        state.SkipWithError("decode failed");
    // Pixels are the items, which makes rates comparable across sizes. The dimensions are read
    // before the decoder is freed.
    state.SetItemsProcessed(state.iterations() * dec->width * dec->height);
    jpg_dec_free(dec);
    std::free(out);
}

void BM_DecodeOurs(benchmark::State &state)
{
    DecodeOurs(state, false);
}
void BM_DecodeOursPortable(benchmark::State &state)
{
    DecodeOurs(state, true);
}

void BM_DecodePeer(benchmark::State &state)
{
    Peer &pe = ThePeer();
    if (!pe.ok) {
        state.SkipWithError("libjpeg.so.62 not loadable");
        return;
    }
    int const size = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
    auto const &s = Stream(size, quality);
    Plane &plane = ThePlane(size);
    // Rows are as far apart as in the source plane, with 16 spare rows below the picture.
    std::vector<unsigned char> out(static_cast<size_t>(plane.rowBytes) * (plane.height + 16));
    std::vector<JSAMPROW> rows(plane.height + 16);
    for (size_t y = 0; y < rows.size(); ++y)
        rows[y] = out.data() + y * plane.rowBytes;
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = pe.std_error(&err);
    pe.create_decompress(&d, JPEG_LIB_VERSION, sizeof d);
    // finish_decompress leaves the object ready for the next source, so creation stays outside the
    // loop. Source, header, start, rows and finish must come in this order.
    for (auto _ : state) {
        pe.mem_src(&d, s.data(), s.size());
        pe.read_header(&d, TRUE);
        pe.start_decompress(&d);
        // read_scanlines may deliver fewer rows than asked for, so the loop continues from
        // output_scanline, which the library advances.
        while (d.output_scanline < d.output_height)
            pe.read_scanlines(&d, &rows[d.output_scanline], d.output_height - d.output_scanline);
        pe.finish_decompress(&d);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetItemsProcessed(state.iterations() * plane.width * plane.height);
    pe.destroy_decompress(&d);
}

void EncodeOurs(benchmark::State &state, bool portable)
{
    int const size = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
    Plane &plane = ThePlane(size);
    // The encoder is set up once, outside the timing. The plane size passed covers the
    // block-aligned height: 416 * 304 = 126464 bytes for the smallest plane.
    jpg_encoder *enc = jpg_enc_encode_plane_default(plane.width, plane.height, plane.p,
                                                    plane.rowBytes * 8 * ((plane.height + 7) / 8), plane.rowBytes,
                                                    quality, 0);
    unsigned char *buf = nullptr;
    unsigned cap = 0;
    int st = 0;
    jpg_set_force_portable(portable);
    for (auto _ : state) {
        // n goes in as the room available and comes back changed. cap keeps the largest value
        // seen, enc->output_capacity included, so a short result does not reduce the room offered
        // in the next pass.
        unsigned n = cap;
        jpg_enc_encode(enc, &buf, &n, &st);
        if (n > cap)
            cap = n;
        cap = cap > enc->output_capacity ? cap : enc->output_capacity;
        benchmark::DoNotOptimize(buf[0]);
    }
    jpg_set_force_portable(0);
    if (st != 0)
        state.SkipWithError("encode failed");
    state.SetItemsProcessed(state.iterations() * plane.width * plane.height);
    jpg_enc_free(enc);
    std::free(buf);
}

void BM_EncodeOurs(benchmark::State &state)
{
    EncodeOurs(state, false);
}
void BM_EncodeOursPortable(benchmark::State &state)
{
    EncodeOurs(state, true);
}

void BM_EncodePeer(benchmark::State &state)
{
    Peer &pe = ThePeer();
    if (!pe.ok) {
        state.SkipWithError("libjpeg.so.62 not loadable");
        return;
    }
    int const size = static_cast<int>(state.range(0)), quality = static_cast<int>(state.range(1));
    Plane &plane = ThePlane(size);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = pe.std_error(&err);
    pe.create_compress(&c, JPEG_LIB_VERSION, sizeof c);
    c.image_width = plane.width;
    c.image_height = plane.height;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // These settings survive finish_compress, so one setup serves all passes.
    pe.set_defaults(&c);
    pe.set_quality(&c, quality, TRUE);
    // Starts with as many bytes as the raw plane, row padding included, so that the library can
    // write into this buffer instead of allocating its own.
    unsigned long cap = static_cast<unsigned long>(plane.rowBytes) * plane.height;
    unsigned char *buf = static_cast<unsigned char *>(std::malloc(cap));
    std::vector<JSAMPROW> rows(plane.height);
    for (int y = 0; y < plane.height; ++y)
        rows[y] = plane.p + static_cast<size_t>(y) * plane.rowBytes;
    for (auto _ : state) {
        // finish_compress overwrites n with the stream's length, so the capacity is put back
        // before each pass.
        unsigned long n = cap;
        pe.mem_dest(&c, &buf, &n);
        pe.start_compress(&c, TRUE);
        while (c.next_scanline < c.image_height)
            pe.write_scanlines(&c, &rows[c.next_scanline], c.image_height - c.next_scanline);
        pe.finish_compress(&c);
        benchmark::DoNotOptimize(buf[0]);
    }
    state.SetItemsProcessed(state.iterations() * plane.width * plane.height);
    pe.destroy_compress(&c);
    std::free(buf);
}

// Nine runs for each benchmark: three sizes by three qualities. main() has to loop over the same
// values to find them.
void Args(benchmark::internal::Benchmark *b)
{
    for (int size = 0; size < 3; ++size)
        for (int q : {50, 80, 95})
            b->Args({size, q});
}

BENCHMARK(BM_DecodeOurs)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeOursPortable)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodePeer)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeOurs)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodeOursPortable)->Apply(Args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EncodePeer)->Apply(Args)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Items are pixels, so a factor of 1e-6 turns items per second into megapixels per second.
    bench::Unit const mpix{"Mpixel/s", 1e-6};
    for (int size = 0; size < 3; ++size)
        for (int q : {50, 80, 95}) {
            // Rebuilds the suffix the benchmark library gives a run with arguments: "/1/80" is
            // 808x608 at quality 80.
            std::string const args = "/" + std::to_string(size) + "/" + std::to_string(q);
            std::string const label =
                std::to_string(kSizes[size][0]) + "x" + std::to_string(kSizes[size][1]) + " q" + std::to_string(q);
            reporter.PrintRatio("decode " + label, "BM_DecodeOurs" + args, "BM_DecodePeer" + args,
                                bench::Figure::ItemsPerSecond, mpix);
            // The portable variant is set against the same peer run as the normal one, so the two
            // ratios can be compared directly.
            reporter.PrintRatio("decode portable " + label, "BM_DecodeOursPortable" + args, "BM_DecodePeer" + args,
                                bench::Figure::ItemsPerSecond, mpix);
            reporter.PrintRatio("encode " + label, "BM_EncodeOurs" + args, "BM_EncodePeer" + args,
                                bench::Figure::ItemsPerSecond, mpix);
            reporter.PrintRatio("encode portable " + label, "BM_EncodeOursPortable" + args, "BM_EncodePeer" + args,
                                bench::Figure::ItemsPerSecond, mpix);
        }
    benchmark::Shutdown();
    return 0;
}
