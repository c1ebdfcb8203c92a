// The codec's frame interface, decoding, over arbitrary bytes. Byte 0: bit 0 the syntax (1 standard),
// bit 1 four bytes a pixel, bit 2 the rectangle widened to the whole picture before the fourth frame
// is shown again; bytes 1-4 a decode rectangle (in 16-sample steps); the rest an elementary stream,
// cut into its header and frames. Each frame is asked whether it is a key frame, decoded into a
// picture of exactly the rectangle's size, and every fourth one shown again from no data.
// Invariants: a session without a header decodes nothing; nothing is written outside the picture
// (the sanitizers watch the exact buffer); layers stay within 256x256 samples.
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoDecodeSession.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 6 || size > (1 << 18))
        return 0;
    StreamSyntax const syntax = (data[0] & 1) ? StreamSyntax::Standard : StreamSyntax::Qe10;
    std::uint32_t const bpp = (data[0] & 2) ? 4 : 3;
    int const rect[4] = {data[1] * 16, data[2] * 16, data[3] * 16, data[4] * 16};
    data += 5;
    size -= 5;
    ElementaryStreamCut const cut = CutElementaryStream(data, size);
    QeltaCodec codec;
    codec.SetStreamSyntax(syntax);
    codec.SetDecodePictureLimit(256 * 256);
    std::vector<std::uint8_t> probe(64);
    if (codec.DecodeFrame(data, static_cast<std::uint32_t>(size), probe.data(), 0, 0))
        std::abort(); // no session yet
    codec.SetStreamHeader(data, static_cast<std::uint32_t>(cut.headerLength));
    std::uint32_t flag = 1;
    if (!codec.DecodeBegin(&flag, bpp, nullptr))
        return 0;
    int const w = codec.DecodedWidth(), h = codec.DecodedHeight();
    if (flag != 0 || w <= 0 || h <= 0 || w * h > 256 * 256)
        std::abort();
    std::uint32_t const width = codec.SetDecodeRect(rect[0], rect[1], rect[2], rect[3]);
    int const left = std::min(rect[0], w - 1), top = std::min(rect[1], h - 1);
    int const bottom = std::max(std::min(rect[3], h - 1), top);
    if (width == 0 || width > static_cast<std::uint32_t>(w - left))
        std::abort();
    std::uint32_t const row = bpp == 3 ? (3 * width + 3) & ~3u : 4 * width;
    std::vector<std::uint8_t> picture(static_cast<std::size_t>(row) * static_cast<std::size_t>(bottom - top + 1));
    bool const widen = (data[-5] & 4) != 0;
    int frames = 0;
    for (auto const &f : cut.frames) {
        if (++frames > 64)
            break;
        codec.DecodeHeader(data + f.first, static_cast<std::uint32_t>(f.second));
        codec.DecodeFrame(data + f.first, static_cast<std::uint32_t>(f.second), picture.data(), 0, 0);
        if (frames == 4 && widen) {
            // The anchors decoded in part are completed for the larger rectangle.
            if (codec.SetDecodeRect(0, 0, w - 1, h - 1) != static_cast<std::uint32_t>(w))
                std::abort();
            std::uint32_t const whole = bpp == 3 ? (3 * w + 3) & ~3u : 4 * w;
            picture.assign(static_cast<std::size_t>(whole) * static_cast<std::size_t>(h), 0);
        }
        if (frames % 4 == 0)
            codec.DecodeFrame(nullptr, 0, picture.data(), 0, 0);
    }
    codec.DecodeEnd();
    return 0;
}
