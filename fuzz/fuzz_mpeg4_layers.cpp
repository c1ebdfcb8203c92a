// The two-layer MPEG-4 decode session over arbitrary bytes. Byte 0 bit 0 sets how frames are made:
// 0, two VOPs a frame (a spatial layer's frames); 1, one VOP a frame, byte 1's bits marking those of
// the enhancement layer (a temporal layer's). The rest is an elementary stream whose header holds
// both layers. Invariants: every picture has its layer's size; a frame gives at most one picture
// a layer; at most 64 frames are decoded and the layers stay within 256x256 samples.
#include "imaging/mpeg4/EnhancementLayer.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const *data, size_t size)
{
    if (size < 3 || size > (1 << 18))
        return 0;
    bool const lone = (data[0] & 1) != 0;
    std::uint8_t const marks = data[1];
    data += 2;
    size -= 2;
    ElementaryStreamCut const cut = CutElementaryStream(data, size);
    CScalableDecodeSession session;
    session.SetPictureLimit(256 * 256);
    if (!session.Open(data, cut.headerLength))
        return 0;
    CVideoObjectDecoder const &enh = *session.Enhancement();
    int const sizes[2][2] = {{session.Base().Width(), session.Base().Height()}, {enh.Width(), enh.Height()}};
    if (sizes[1][0] * sizes[1][1] > 256 * 256)
        std::abort();
    std::vector<CScalableDecodeSession::Picture> out;
    std::size_t frames = 0;
    auto check = [&](std::size_t most) {
        std::size_t count[2] = {0, 0};
        for (auto const &p : out) {
            if (p.layer < 0 || p.layer > 1 || p.picture->width != sizes[p.layer][0] ||
                p.picture->height != sizes[p.layer][1])
                std::abort();
            ++count[p.layer];
        }
        if (count[0] > most || count[1] > most)
            std::abort();
        out.clear();
    };
    for (std::size_t k = 0; k < cut.frames.size() && frames < 64; ++frames) {
        std::size_t const begin = cut.frames[k].first;
        std::size_t end = begin + cut.frames[k].second;
        bool enhancementOnly = false;
        if (lone) {
            enhancementOnly = ((marks >> (frames % 8)) & 1) != 0;
            ++k;
        } else {
            if (k + 1 < cut.frames.size())
                end = cut.frames[k + 1].first + cut.frames[k + 1].second;
            k += 2;
        }
        session.DecodeFrame(data + begin, end - begin, out, enhancementOnly);
        check(1);
    }
    session.Flush(out);
    check(1);
    return 0;
}
