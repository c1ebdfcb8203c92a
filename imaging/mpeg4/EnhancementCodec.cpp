// The codec interface's spatial enhancement layer: a second encoder at the enhancement frame size
// whose VOP follows the base VOP in every coded frame. Its P-VOPs code the frame over the upsampled
// base VOP, its B-VOPs over the layer's last VOP and the upsampled base B-VOP. A decoding session of
// the codec interface shows the base layer, at the stream's size; the enhancement VOPs are for
// a decoder of both layers.
#include "imaging/mpeg4/ColourConversion.h"
#include "imaging/mpeg4/EnhancementLayer.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <cstring>

bool QeltaCodec::BeginEnhancementLayer()
{
    QeltaCodecParameters const &p = m_Session->Parameters();
    std::size_t const vo = 0;
    CVOLParameters const &vol = m_Session->VOLRecord(1, vo);
    auto refuse = [&](char const *why) {
        m_Error = why;
        return false;
    };
    if (m_Syntax != StreamSyntax::Qe10)
        return refuse("enhancement layers are coded in the system's syntax only");
    if (vol.word[293] != 0)
        return refuse("temporal enhancement layers are not encoded");
    // Sampling factors of 1:1 would leave the layer's kind to the frame step alone, which a
    // decoder cannot see: a spatial layer grows the picture.
    int const hm = vol.word[289], hn = vol.word[290], vm = vol.word[291], vn = vol.word[292];
    if (hm < 1 || hn < 1 || vm < 1 || vn < 1 || hm > 31 || hn > 31 || vm > 31 || vn > 31 || (hm == hn && vm == vn))
        return refuse("a spatial enhancement layer needs sampling factors of 1 to 31 other than 1:1");
    std::int64_t const w = (static_cast<std::int64_t>(p.frameWidth) * hn + hm - 1) / hm;
    std::int64_t const h = (static_cast<std::int64_t>(p.frameHeight) * vn + vm - 1) / vm;
    if (p.enhancementFrameWidth != w || p.enhancementFrameHeight != h)
        return refuse("the enhancement frame size is not the frame size scaled by the sampling factors");
    auto encoder = std::make_unique<CVideoObjectEncoder>(nullptr, m_Syntax, 1);
    encoder->m_VOL = vol;
    encoder->m_VOP = m_Session->VOPRecord(1, vo);
    CVideoObjectEncoder::LayerSetup setup;
    setup.videoObjectId = p.firstVideoObjectId;
    setup.width = static_cast<int>(w);
    setup.height = static_cast<int>(h);
    setup.packetBits = m_PacketBits;
    setup.bandWidth = p.searchBandWidth / 16;
    setup.firstFrame = static_cast<int>(p.firstFrame);
    setup.lastFrame = static_cast<int>(p.lastFrame);
    setup.vectorFileMode = p.motionVectorFileMode[1][vo];
    setup.vectorFilePath = p.motionVectorFilePath[1][vo];
    if (!encoder->BeginLayer(setup, &m_Error))
        return false;
    m_Header.insert(m_Header.end(), encoder->StreamHeader().begin(), encoder->StreamHeader().end());
    m_EnhancementEncoder = std::move(encoder);
    m_Upsampled = std::make_unique<CDecodedPicture>();
    m_Upsampled->Allocate(setup.width, setup.height);
    m_EnhancementLast = std::make_unique<CDecodedPicture>();
    m_EnhancementLast->Allocate(setup.width, setup.height);
    m_EnhancementLastTime = 0;
    return true;
}

bool QeltaCodec::LoadEnhancementSource(std::uint8_t const *packed)
{
    if (!packed) {
        m_Error = "no enhancement-layer source frame";
        return false;
    }
    QeltaCodecParameters const &p = m_Session->Parameters();
    CDecodedPicture &s = m_EnhancementEncoder->Source();
    std::uint32_t const bpp = p.sourceBitsPerPixel / 8;
    std::uint32_t const row =
        bpp == 3 ? (3 * static_cast<std::uint32_t>(s.width) + 3) & ~3u : static_cast<std::uint32_t>(s.width) * bpp;
    m_Colour->ConvertRGBToYUV420(packed, row, static_cast<int>(bpp), s.width, s.height, s.y.data(), s.lumaStride,
                                 s.u.data(), s.v.data(), s.chromaStride);
    // An odd last column or row repeats the one before, as for the base layer's source.
    int const w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto repeat = [](std::uint8_t *plane, int stride, int width, int height, bool column, bool last) {
        if (column && width > 1)
            for (int r = 0; r < height; ++r)
                plane[r * stride + width - 1] = plane[r * stride + width - 2];
        if (last && height > 1)
            std::memcpy(plane + (height - 1) * stride, plane + (height - 2) * stride, static_cast<std::size_t>(width));
    };
    repeat(s.y.data(), s.lumaStride, w, h, w & 1, h & 1);
    repeat(s.u.data(), s.chromaStride, cw, ch, w & 1, h & 1);
    repeat(s.v.data(), s.chromaStride, cw, ch, w & 1, h & 1);
    m_EnhancementEncoder->FillSourceEdges();
    return true;
}

bool QeltaCodec::EncodeEnhancementLayer(int baseType, std::int32_t frameTime, std::uint8_t *output,
                                        std::uint32_t capacity, std::uint32_t *length)
{
    CVideoObjectEncoder &e = *m_EnhancementEncoder;
    CVOLParameters const &vol = e.m_VOL;
    UpsampleDecodedPicture(m_Encoder->Reconstruction(), *m_Upsampled, vol.word[289], vol.word[290], vol.word[291],
                           vol.word[292]);
    std::uint32_t const used = m_Encoder->OutputLength();
    std::uint32_t const room = capacity > used ? capacity - used : 0;
    std::string why;
    bool const ok =
        baseType == 2
            ? e.EncodeEnhancementVOP(2, 0, frameTime, m_EnhancementLast.get(), m_EnhancementLastTime, m_Upsampled.get(),
                                     frameTime, nullptr, room, &why)
            : e.EncodeEnhancementVOP(1, 3, frameTime, m_Upsampled.get(), frameTime, nullptr, 0, nullptr, room, &why);
    if (!ok) {
        // The base layer has taken this frame as coded: coding it again would leave the layers
        // predicting from different pictures. The session ends here.
        m_Error = "enhancement layer: " + why + "; the session stops";
        m_Encoding = false;
        if (length)
            *length = 0;
        return false;
    }
    *m_EnhancementLast = e.Reconstruction();
    m_EnhancementLastTime = frameTime;
    std::memcpy(output + used, e.Output(), e.OutputLength());
    if (length)
        *length = used + e.OutputLength();
    return true;
}

CDecodedPicture const *QeltaCodec::LastEnhancementReconstruction() const
{
    return m_EnhancementEncoder && m_LastCoded != kNoFrame ? m_EnhancementLast.get() : nullptr;
}
