#pragma once
// libjpeg-turbo as the peer of the codec tests: streams made and decoded through the jpeglib API.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace peer {

struct Options {
    int quality = 80;
    int components = 1;     // 1 grey, 3 YCbCr, 4 CMYK (ids below)
    bool subsample = false; // 4:2:0 for colour
    int restart = 0;        // MCUs per interval
    bool progressive = false;
    bool arithmetic = false;
    int ids[4] = {1, 2, 3, 4};
    bool rgb = false;   // colour stored as R, G, B without the transform (ids 'R','G','B')
    bool adobe = true;  // with rgb: the Adobe segment saying so
};

// pixels: width x height x components interleaved (grey, RGB or four planes' samples).
std::vector<uint8_t> Encode(const uint8_t *pixels, int width, int height, const Options &options);
// Decodes with the accurate integer transform and no fancy upsampling; channels 1 (grey) or 3 (RGB).
bool Decode(const std::vector<uint8_t> &stream, int channels, std::vector<uint8_t> &out, int &width, int &height);

// A deterministic test picture with gradients, edges and noise.
std::vector<uint8_t> Picture(int width, int height, int channels, unsigned seed);
double Psnr(const uint8_t *a, const uint8_t *b, size_t n);

} // namespace peer
