#pragma once
// MPEG-4 Visual streams made and decoded by libavcodec, the independent peer of the decoder's tests.
#include <cstdint>
#include <string>
#include <vector>

namespace mpeg4test {

// One I420 picture, tightly packed.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> y, u, v;
};

struct EncodeOptions {
    int width = 176, height = 144, frames = 12;
    int gop = 12, bFrames = 0, quantiser = 4;
    std::string flags;      // e.g. "+mv4", "+aic", "+ildct+ilme", "+qpel"
    int mpegQuant = 0;
    int packetSize = 0;     // video packets of about this many bytes (0: none)
    int dataPartitioning = 0;
    bool fieldScene = false; // the bottom field's square moves apart from the top field's
};

// A moving test scene: picture n of a clip; with `fields`, the square of the bottom field moves three
// samples a picture further right and one line further down than the top field's.
Picture Scene(int width, int height, int n, bool fields = false);

// The elementary stream of the scene's first frames (stream header before the first VOP) and the
// coding type of each packet in decode order ('I', 'P', 'B').
struct EncodedStream {
    std::vector<std::uint8_t> bytes;
    std::vector<char> types;
    bool ok = false;
};
EncodedStream EncodeScene(EncodeOptions const &o);

// libavcodec's decode of a whole elementary stream, in display order.
std::vector<Picture> DecodeWithLibav(std::vector<std::uint8_t> const &stream, std::string *error = nullptr);

double PsnrY(Picture const &a, Picture const &b);

} // namespace mpeg4test
