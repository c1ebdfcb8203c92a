// RGBA PNG files through libpng.
#include "shellext/host/Thumbnail.h"

#include <png.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool WriteRows(std::FILE *f, unsigned size, std::vector<std::uint32_t> const &pixels)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> row(std::size_t(size) * 4);
    // libpng reports an error by jumping back to this point, so a failure in the png calls below
    // ends in this cleanup. row is built before the jump point and is therefore destroyed by the
    // normal return.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, size, size, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (unsigned y = 0; y < size; ++y) {
        for (unsigned x = 0; x < size; ++x) {
            std::uint32_t p = pixels[std::size_t(y) * size + x];
            // PNG wants the bytes as R, G, B, A while a pixel holds alpha at the top: 0x80FF2010
            // is stored as FF 20 10 80.
            row[x * 4 + 0] = static_cast<png_byte>(p >> 16);
            row[x * 4 + 1] = static_cast<png_byte>(p >> 8);
            row[x * 4 + 2] = static_cast<png_byte>(p);
            row[x * 4 + 3] = static_cast<png_byte>(p >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(std::string const &path, unsigned size, std::vector<std::uint32_t> const &pixels)
{
    // WriteRows does not check its index, so the count must match exactly.
    if (size == 0 || pixels.size() != std::size_t(size) * size)
        return false;
    std::string temporary = path + ".part";
    std::FILE *f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = WriteRows(f, size, pixels);
    // fclose comes first so that the file is closed even when the rows failed. Its result counts
    // too, because buffered data may be written only then.
    ok = std::fclose(f) == 0 && ok;
    if (ok && std::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temporary.c_str());
    return false;
}
