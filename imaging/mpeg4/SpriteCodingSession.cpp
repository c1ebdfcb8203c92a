// The codec interface's sprite layers: the sprite is the first frame, coded ahead of that frame's
// S-VOP; every frame of the range is then an S-VOP for the warped points of the sprite point file.
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <cstring>

bool QeltaCodec::EncodeSpriteFrame(std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                                   std::uint32_t *nextFrame)
{
    if (!output) {
        m_Error = "no output buffer";
        return false;
    }
    CVideoObjectEncoder &e = *m_Encoder;
    std::uint32_t used = 0;
    std::string why;
    if (!e.ReconstructedSprite()) {
        CDecodedPicture const &s = e.Source();
        // The planes are copied first: the sprite's source is loaded from them.
        std::vector<std::uint8_t> const y = s.y, u = s.u, v = s.v;
        if (!e.InitVOPGeometry(y.data(), u.data(), v.data(), s.lumaStride, s.chromaStride, capacity, &why)) {
            m_Error = why;
            return false;
        }
        std::memcpy(output, e.Output(), e.OutputLength());
        used = e.OutputLength();
    }
    std::uint32_t const offset = m_Frame - m_First;
    std::size_t const index = m_Session->SelectedIndex();
    // The points of this frame, or of the last frame before it that the file gives; without any,
    // the frame's own corners (the sprite as it lies).
    auto pointsAt = [&](std::uint32_t at) {
        int const w = static_cast<int>(m_Session->Parameters().frameWidth);
        int const h = static_cast<int>(m_Session->Parameters().frameHeight);
        std::vector<double> p = {0, 0, double(w), 0, 0, double(h), double(w), double(h)};
        QeltaCodecSession::FramePointTable const &table = m_Session->FramePoints(index);
        auto it = table.upper_bound(at);
        if (it == table.begin())
            return p;
        --it;
        for (std::size_t k = 0; k < it->second.size() && 2 * k + 1 < p.size(); ++k) {
            p[2 * k] = it->second[k].x;
            p[2 * k + 1] = it->second[k].y;
        }
        return p;
    };
    std::vector<std::vector<double>> future;
    if (m_Frame + m_Step <= m_Last)
        future.push_back(pointsAt(offset + m_Step));
    if (!e.EncodeVOP(static_cast<std::int32_t>(offset), pointsAt(offset), capacity - used, &why, future)) {
        m_Error = why;
        return false;
    }
    std::memcpy(output + used, e.Output(), e.OutputLength());
    used += e.OutputLength();
    if (length)
        *length = used;
    m_LastCoded = m_Frame;
    ++m_Coded;
    m_Frame = m_Coded >= m_Total ? kNoFrame : m_Frame + m_Step;
    if (nextFrame)
        *nextFrame = m_Frame;
    return true;
}
