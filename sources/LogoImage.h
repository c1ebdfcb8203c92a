#pragma once
// The built-in logo: a run-length encoded picture (scripts/make-logo.py writes LogoImage.cpp).
#include <cstddef>
#include <cstdint>

namespace local {

struct LogoImage
{
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t bytesPerPixel;
    char const *comment;
    unsigned char const *pixels;
    std::size_t size;
};

extern const LogoImage kLogoImage;

// Decodes run-length records into out until capacity bytes are written: c >= 0x80 repeats the
// next pixel c - 0x80 times, c < 0x80 copies the next c pixels. Only whole pixels are written;
// a record that would run past either end is cut there. Answers the number of bytes written.
std::size_t DecodeLogo(unsigned char const *data, std::size_t size, std::uint32_t bytesPerPixel,
                       unsigned char *out, std::size_t capacity);

}  // namespace local
