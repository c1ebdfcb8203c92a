#include "platform/d3d9/ImageFiles.h"

#include "core/BitmapFile.h"
#include "imaging/VideoCompressors.h"

#include <boost/tuple/tuple.hpp>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace d3d9gl {

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
typedef std::unique_ptr<std::FILE, FileCloser> File;

bool WriteAll(std::string const &path, std::vector<std::uint8_t> const &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

void Put32(std::vector<std::uint8_t> &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutFloat(std::vector<std::uint8_t> &b, float v)
{
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    Put32(b, u);
}

std::uint8_t const *Pixel(RgbaImage const &image, std::uint32_t x, std::uint32_t y)
{
    return image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
}

}  // namespace

bool WriteBmp(std::string const &path, RgbaImage const &image)
{
    std::uint32_t const rowBytes = (image.width * 3 + 3) & ~3u;
    std::uint32_t const imageBytes = rowBytes * image.height;
    BITMAPINFOHEADER info{};
    info.biSize = local::kBitmapInfoHeaderSize;
    info.biWidth = static_cast<LONG>(image.width);
    info.biHeight = static_cast<LONG>(image.height);
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = imageBytes;
    std::vector<std::uint8_t> bytes(local::kBitmapFileHeaderSize + local::kBitmapInfoHeaderSize + imageBytes, 0);
    local::EncodeBitmapHeaders(info, 0, imageBytes, bytes.data());
    std::uint8_t *out = bytes.data() + local::kBitmapFileHeaderSize + local::kBitmapInfoHeaderSize;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        std::uint8_t *row = out + static_cast<size_t>(image.height - 1 - y) * rowBytes;  // bottom-up
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t const *p = Pixel(image, x, y);
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
    }
    return WriteAll(path, bytes);
}

bool WritePng(std::string const &path, RgbaImage const &image)
{
    File f(std::fopen(path.c_str(), "wb"));
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    std::vector<std::uint8_t> row(static_cast<size_t>(image.width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f.get());
    png_set_IHDR(png, info, image.width, image.height, 8, image.alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    int const channels = image.alpha ? 4 : 3;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x)
            std::memcpy(&row[static_cast<size_t>(x) * channels], Pixel(image, x, y), channels);
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::FILE *raw = f.release();
    return std::fclose(raw) == 0;
}

bool WriteDds(std::string const &path, RgbaImage const &image)
{
    std::vector<std::uint8_t> b = {'D', 'D', 'S', ' '};
    Put32(b, 124);
    Put32(b, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);  // caps, height, width, pitch, pixel format
    Put32(b, image.height);
    Put32(b, image.width);
    Put32(b, image.width * 4);
    Put32(b, 0);  // depth
    Put32(b, 0);  // mipmap count
    for (int i = 0; i < 11; ++i)
        Put32(b, 0);
    Put32(b, 32);
    Put32(b, image.alpha ? 0x41u : 0x40u);  // RGB, with alpha pixels
    Put32(b, 0);
    Put32(b, 32);
    Put32(b, 0x00FF0000);
    Put32(b, 0x0000FF00);
    Put32(b, 0x000000FF);
    Put32(b, image.alpha ? 0xFF000000u : 0u);
    Put32(b, 0x1000);  // a texture
    for (int i = 0; i < 4; ++i)
        Put32(b, 0);
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t const *p = Pixel(image, x, y);
            b.insert(b.end(), {p[2], p[1], p[0], image.alpha ? p[3] : std::uint8_t(255)});
        }
    return WriteAll(path, b);
}

bool WriteHdr(std::string const &path, RgbaImage const &image)
{
    // Flat (not run-length coded) scanlines: a reader takes a line for coded only when it starts
    // with 2, 2 and a byte below 128, which no RGBE pixel does (its largest mantissa is 128 or more).
    std::string head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(image.height) + " +X " +
                       std::to_string(image.width) + "\n";
    std::vector<std::uint8_t> b(head.begin(), head.end());
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t const *p = Pixel(image, x, y);
            double r = p[0] / 255.0, g = p[1] / 255.0, bl = p[2] / 255.0;
            double v = std::max(r, std::max(g, bl));
            if (v < 1e-32) {
                b.insert(b.end(), {0, 0, 0, 0});
                continue;
            }
            int e;
            double scale = std::frexp(v, &e) * 256.0 / v;
            b.insert(b.end(), {static_cast<std::uint8_t>(r * scale), static_cast<std::uint8_t>(g * scale),
                               static_cast<std::uint8_t>(bl * scale), static_cast<std::uint8_t>(e + 128)});
        }
    return WriteAll(path, b);
}

bool WritePfm(std::string const &path, RgbaImage const &image)
{
    // Colour, little-endian (negative scale), rows from the bottom up.
    std::string head = "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n-1.0\n";
    std::vector<std::uint8_t> b(head.begin(), head.end());
    for (std::uint32_t y = image.height; y-- > 0;)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            std::uint8_t const *p = Pixel(image, x, y);
            for (int c = 0; c < 3; ++c)
                PutFloat(b, p[c] / 255.0f);
        }
    return WriteAll(path, b);
}

bool WriteJpeg(std::string const &path, RgbaImage const &image, std::uint32_t quality)
{
    // The suite's Motion JPEG compressor codes one frame: a top-down 24-bit picture after its header.
    std::vector<std::uint8_t> frame(40 + static_cast<size_t>(image.width) * image.height * 3);
    BITMAPINFOHEADER info{};
    info.biSize = 40;
    info.biWidth = static_cast<LONG>(image.width);
    info.biHeight = -static_cast<LONG>(image.height);
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    info.biSizeImage = static_cast<DWORD>(frame.size() - 40);
    std::memcpy(frame.data(), &info, 40);
    std::uint8_t *out = frame.data() + 40;
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x, out += 3) {
            std::uint8_t const *p = Pixel(image, x, y);
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
        }
    auto *header = reinterpret_cast<BITMAPINFOHEADER *>(frame.data());
    MJPGCompressor compressor(quality);
    compressor.initialize(header);
    if (!compressor.isInitialized())
        return false;
    ManagedBufferPtrType coded = boost::tuples::get<0>(compressor(header));
    if (coded.empty())
        coded = boost::tuples::get<0>(compressor(nullptr));
    if (coded.empty())
        return false;
    return WriteAll(path, std::vector<std::uint8_t>(coded.get(), coded.get() + coded.size()));
}

}  // namespace d3d9gl
