#pragma once
// Private to the layer: the image file writers behind the D3DX save calls.
#include <cstdint>
#include <string>
#include <vector>

namespace d3d9gl {

// Top-down rows of red, green, blue, alpha bytes.
struct RgbaImage {
    std::uint32_t width = 0, height = 0;
    bool alpha = false;  // whether the alpha is the picture's (else it is 255)
    std::vector<std::uint8_t> rgba;
};

// Each true when the whole file was written.
bool WriteBmp(std::string const &path, RgbaImage const &image);
bool WritePng(std::string const &path, RgbaImage const &image);
bool WriteDds(std::string const &path, RgbaImage const &image);
bool WriteHdr(std::string const &path, RgbaImage const &image);
bool WritePfm(std::string const &path, RgbaImage const &image);
bool WriteJpeg(std::string const &path, RgbaImage const &image, std::uint32_t quality);

}  // namespace d3d9gl
