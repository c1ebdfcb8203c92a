#include "imaging/mpeg4/QeltaCodec.h"

#include "imaging/mpeg4/ColourConversion.h"
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cstring>

namespace {
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bytesPerPixel)
{
    return bytesPerPixel == 3 ? (3 * width + 3) & ~3u : width * bytesPerPixel;
}
} // namespace

QeltaCodec::QeltaCodec() : m_Session(std::make_unique<QeltaCodecSession>()) {}

QeltaCodec::~QeltaCodec() = default;

QeltaCodecParameters *QeltaCodec::GetParameterBlock()
{
    return &m_Session->Parameters();
}

// --------------------------------------------------------------------------------------- encoding

bool QeltaCodec::EncodeBegin(QeltaCodecParameters const *block, std::uint8_t const **header,
                             std::uint32_t *length)
{
    m_Error.clear();
    m_Encoding = false;
    m_Encoder.reset();
    if (block && block != &m_Session->Parameters())
        m_Session->Parameters() = *block;
    QeltaCodecParameters const &p = m_Session->Parameters();
    if (!m_Session->BuildParameterRecords(&m_Error))
        return false;
    std::size_t const vo = 0;
    m_EnhancementEncoder.reset();
    if (p.highestLayer[vo] != 0 && p.spriteWarpingPoints[vo] >= 0) {
        m_Error = "sprites with enhancement layers are not encoded";
        return false;
    }
    if (p.alphaUsage[vo] != 0 || p.binaryOnlyShape[vo] != 0) {
        m_Error = "shapes are not encoded";
        return false;
    }
    auto encoder = std::make_unique<CVideoObjectEncoder>(nullptr, m_Syntax, 1);
    encoder->m_VOL = m_Session->VOLRecord(0, vo);
    encoder->m_VOP = m_Session->VOPRecord(0, vo);
    CVideoObjectEncoder::LayerSetup setup;
    setup.videoObjectId = p.firstVideoObjectId;
    setup.width = static_cast<int>(p.frameWidth);
    setup.height = static_cast<int>(p.frameHeight);
    setup.packetBits = m_PacketBits;
    setup.bandWidth = p.searchBandWidth / 16;
    setup.rateControl = p.rateControl[0][vo] != 0;
    setup.bitRate = p.rateBudget[0][vo];
    setup.firstFrame = static_cast<int>(p.firstFrame);
    setup.lastFrame = static_cast<int>(p.lastFrame);
    setup.vectorFileMode = p.motionVectorFileMode[0][vo];
    setup.vectorFilePath = p.motionVectorFilePath[0][vo];
    if (p.spriteWarpingPoints[vo] >= 0) {
        // The sprite covers the frame; it is coded from the first frame.
        setup.warpingPoints = p.spriteWarpingPoints[vo];
        setup.warpingAccuracy = p.spriteWarpingAccuracy[vo];
        setup.lowLatency = p.lowLatencySpriteMode;
        setup.spriteRect = CVideoRect(0, 0, setup.width, setup.height);
    }
    if (!encoder->BeginLayer(setup, &m_Error))
        return false;
    m_Encoder = std::move(encoder);
    m_Header = m_Encoder->StreamHeader();
    if (p.highestLayer[vo] != 0 && !BeginEnhancementLayer())
        return false;
    m_Session->AppendStreamHeader(m_Header.data(), m_Header.size());
    m_Colour = std::make_unique<CColourConverter>();
    m_Colour->BuildRGBToYUVTable();
    if (header)
        *header = m_Header.data();
    if (length)
        *length = static_cast<std::uint32_t>(m_Header.size());
    m_Encoding = true;
    return SelectVideoObject(p.firstVideoObjectId);
}

bool QeltaCodec::SelectVideoObject(std::uint32_t id)
{
    if (!m_Session->SelectVideoObject(id))
        return false;
    CVOLParameters const &vol = m_Session->SelectedVOL(0);
    QeltaCodecParameters const &p = m_Session->Parameters();
    m_First = p.firstFrame;
    m_Last = p.lastFrame;
    m_Step = static_cast<std::uint32_t>(std::max(vol.word[283], 1));
    m_BCount = static_cast<std::uint32_t>(std::max(vol.word[285], 0));
    m_PCount = static_cast<std::uint32_t>(std::max(vol.word[284], 0));
    // Interlaced layers are scheduled without GOV headers.
    m_GovPeriod = m_Session->VOPRecord(0, m_Session->SelectedIndex()).word[20] ? 0 : vol.word[286];
    m_Frame = m_First;
    m_State = 4;
    m_Coded = 0;
    m_Total = (m_Last - m_First) / m_Step + 1;
    m_PSinceI = 0;
    m_LastCoded = kNoFrame;
    return true;
}

bool QeltaCodec::EncodeFrame(std::uint8_t const *source, std::uint8_t const *alpha, std::uint8_t const *enhancement,
                             std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                             std::uint32_t *nextFrame)
{
    (void)alpha;
    if (!m_Encoding || !source) {
        m_Error = m_Encoding ? "no source frame" : "the session is not encoding";
        return false;
    }
    QeltaCodecParameters const &p = m_Session->Parameters();
    CDecodedPicture &s = m_Encoder->Source();
    std::uint32_t const bpp = p.sourceBitsPerPixel / 8;
    m_Colour->ConvertRGBToYUV420(source, RowBytes(p.frameWidth, bpp), static_cast<int>(bpp),
                                 static_cast<int>(p.frameWidth), static_cast<int>(p.frameHeight), s.y.data(),
                                 s.lumaStride, s.u.data(), s.v.data(), s.chromaStride);
    // The conversion leaves an odd last column and row alone: they repeat the ones before.
    int const w = s.width, h = s.height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto repeat = [](std::uint8_t *plane, int stride, int width, int height, bool column, bool row) {
        if (column && width > 1)
            for (int r = 0; r < height; ++r)
                plane[r * stride + width - 1] = plane[r * stride + width - 2];
        if (row && height > 1)
            std::memcpy(plane + (height - 1) * stride, plane + (height - 2) * stride, static_cast<std::size_t>(width));
    };
    repeat(s.y.data(), s.lumaStride, w, h, w & 1, h & 1);
    repeat(s.u.data(), s.chromaStride, cw, ch, w & 1, h & 1);
    repeat(s.v.data(), s.chromaStride, cw, ch, w & 1, h & 1);
    m_Encoder->FillSourceEdges();
    if (m_EnhancementEncoder && !LoadEnhancementSource(enhancement))
        return false;
    return EncodeScheduled(output, capacity, length, nextFrame);
}

bool QeltaCodec::EncodeFrameI420(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v, int yPitch,
                                 int cPitch, std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                                 std::uint32_t *nextFrame)
{
    if (!m_Encoding || !y || !u || !v || m_EnhancementEncoder) {
        m_Error = !m_Encoding            ? "the session is not encoding"
                  : m_EnhancementEncoder ? "an enhancement layer needs its own source frame"
                                         : "no source frame";
        return false;
    }
    m_Encoder->LoadSource(y, u, v, yPitch, cPitch);
    return EncodeScheduled(output, capacity, length, nextFrame);
}

bool QeltaCodec::EncodeScheduled(std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                                 std::uint32_t *nextFrame)
{
    m_Error.clear();
    if (length)
        *length = 0;
    if (m_Frame == kNoFrame) {
        m_Error = "every frame of the range is coded";
        return false;
    }
    if (m_Encoder->m_SpriteUsage)
        return EncodeSpriteFrame(output, capacity, length, nextFrame);
    int type = 2;
    if (m_State == 4 || m_State == 5) {
        type = 0;
    } else if (m_State == 6) {
        type = m_PSinceI < m_PCount ? 1 : 0;
    }
    // The rate control may drop a frame its buffer cannot take: only P-VOPs without B-VOPs between
    // the anchors, since a dropped anchor would leave B-VOPs without their future reference. Such a
    // frame codes nothing; the next P-VOP predicts over the gap.
    bool const skipTest = m_State == 4 || (type == 1 && m_BCount == 0);
    if (skipTest && m_Encoder->SkipFrameForRateControl()) {
        ++m_Coded;
        Advance();
        if (nextFrame)
            *nextFrame = m_Frame;
        return true;
    }
    std::int32_t const t = static_cast<std::int32_t>(m_Frame - m_First);
    bool gov = false;
    if (type != 2 && m_GovPeriod > 0) {
        CVOLParameters const &vol = m_Session->SelectedVOL(0);
        std::int64_t const units = static_cast<std::int64_t>(vol.word[4] * static_cast<double>(t) / vol.FrameRate());
        gov = units % m_GovPeriod == 0;
    }
    std::string why;
    if (!m_Encoder->EncodeVOP(type, t, gov, capacity, &why) || !output) {
        m_Error = output ? why : "no output buffer";
        return false;
    }
    std::memcpy(output, m_Encoder->Output(), m_Encoder->OutputLength());
    if (length)
        *length = m_Encoder->OutputLength();
    if (m_EnhancementEncoder && !EncodeEnhancementLayer(type, t, output, capacity, length))
        return false;
    m_LastCoded = m_Frame;
    if (type == 0)
        m_PSinceI = 0;
    else if (type == 1)
        ++m_PSinceI;
    ++m_Coded;
    Advance();
    if (nextFrame)
        *nextFrame = m_Frame;
    return true;
}

void QeltaCodec::Advance()
{
    if (m_Coded >= m_Total) {
        m_Frame = kNoFrame;
        return;
    }
    std::uint32_t const s = m_Step, b = m_BCount * s;
    auto clip = [&](std::uint32_t f) { return std::min(f, m_Last); };
    switch (m_State) {
    case 4:
        m_LastAnchor = m_Frame;
        m_Frame = clip(m_Frame + b + s);
        m_State = 6;
        break;
    case 5:
    case 6:
        m_OlderAnchor = m_LastAnchor;
        m_LastAnchor = m_Frame;
        if (b > 0 && m_OlderAnchor + s < m_LastAnchor) {
            m_Frame = m_Frame >= b && m_Frame - b > m_OlderAnchor ? m_Frame - b : m_OlderAnchor + s;
            m_State = 7;
        } else if (b > 0) {
            // A clipped anchor right after the one before: no B-VOPs between them.
            m_Frame = clip(m_Frame + b + s);
            m_State = 6;
        } else {
            m_Frame = clip(m_Frame + s);
            m_State = 6;
        }
        break;
    default: // B-VOPs, then the next anchor
        m_Frame += s;
        if (m_Frame >= m_LastAnchor) {
            m_Frame = clip(m_LastAnchor + b + s);
            m_State = 6;
        }
        break;
    }
}

CDecodedPicture const *QeltaCodec::LastReconstruction() const
{
    return m_Encoder && m_LastCoded != kNoFrame ? &m_Encoder->Reconstruction() : nullptr;
}

void QeltaCodec::EncodeEnd()
{
    m_Colour.reset();
    m_Encoding = false;
}

// --------------------------------------------------------------------------------------- decoding

void QeltaCodec::SetStreamHeader(std::uint8_t const *bytes, std::uint32_t length)
{
    m_Session->SetStreamHeader(bytes, length);
}

bool QeltaCodec::DecodeBegin(std::uint32_t *flag, std::uint32_t bytesPerPixel, void *callback)
{
    if (flag)
        *flag = 0;
    m_Decoder.reset();
    m_HaveShown = false;
    m_RectSet = false;
    std::uint8_t const *header = m_Session->StreamHeader();
    std::uint32_t const length = m_Session->StreamHeaderLength();
    // The header is taken once: a second session needs it again.
    m_Session->SetStreamHeader(nullptr, 0);
    if (!header || length == 0 || callback || (bytesPerPixel != 3 && bytesPerPixel != 4)) {
        m_Error = "no stream header, or a picture format the decoder does not write";
        return false;
    }
    auto decoder = std::make_unique<CVideoDecodeSession>(m_Syntax);
    decoder->SetPictureLimit(m_PictureLimit);
    if (!decoder->Open(header, length)) {
        m_Error = decoder->Error();
        return false;
    }
    m_Decoder = std::move(decoder);
    m_BytesPerPixel = bytesPerPixel;
    if (!m_Colour) {
        m_Colour = std::make_unique<CColourConverter>();
        m_Colour->BuildYUVToRGBTables();
        m_Colour->BuildClampTable();
    }
    m_Rect = CVideoRect(0, 0, m_Decoder->Width(), m_Decoder->Height());
    return true;
}

int QeltaCodec::DecodedWidth() const
{
    return m_Decoder ? m_Decoder->Width() : 0;
}

int QeltaCodec::DecodedHeight() const
{
    return m_Decoder ? m_Decoder->Height() : 0;
}

std::uint32_t QeltaCodec::SetDecodeRect(int left, int top, int right, int bottom)
{
    if (!m_Decoder)
        return 0;
    int const w = m_Decoder->Width(), h = m_Decoder->Height();
    left = std::clamp(left, 0, w - 1);
    top = std::clamp(top, 0, h - 1);
    right = std::clamp(right, left, w - 1);
    bottom = std::clamp(bottom, top, h - 1);
    m_Rect = CVideoRect(left, top, right + 1, bottom + 1);
    m_Decoder->SetDecodeRect(left, top, right, bottom);
    return static_cast<std::uint32_t>(right - left + 1);
}

bool QeltaCodec::DecodeHeader(std::uint8_t const *data, std::uint32_t length) const
{
    for (std::uint32_t i = 0; data && i + 4 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == kStartVop)
            return (data[i + 4] >> 6) == 0;
    return false;
}

void QeltaCodec::WritePicture(CDecodedPicture const &p, std::uint8_t *destination) const
{
    int const w = m_Rect.right - m_Rect.left, h = m_Rect.bottom - m_Rect.top;
    if (w <= 0 || h <= 0)
        return;
    std::uint32_t const row = RowBytes(static_cast<std::uint32_t>(w), m_BytesPerPixel);
    // Colour conversion works on 2x2 blocks: an even-aligned origin.
    int const x0 = m_Rect.left & ~1, y0 = m_Rect.top & ~1;
    std::uint8_t const *const y = p.y.data() + y0 * p.lumaStride + x0;
    std::uint8_t const *const v = p.v.data() + (y0 / 2) * p.chromaStride + x0 / 2;
    std::uint8_t const *const u = p.u.data() + (y0 / 2) * p.chromaStride + x0 / 2;
    // The usual case, packed 24-bit rows from an even corner: straight into the caller's rows.
    if (m_BytesPerPixel == 3 && x0 == m_Rect.left && y0 == m_Rect.top) {
        m_Colour->ConvertYUV420ToRGB(y, p.lumaStride, v, u, p.chromaStride, destination,
                                     static_cast<std::ptrdiff_t>(row), w, h);
        return;
    }
    int const cw = m_Rect.right - x0, ch = m_Rect.bottom - y0;
    std::size_t const rgbRow = static_cast<std::size_t>((3 * cw + 3) & ~3);
    m_Rgb.resize(rgbRow * static_cast<std::size_t>(ch));
    m_Colour->ConvertYUV420ToRGB(y, p.lumaStride, v, u, p.chromaStride, m_Rgb.data(),
                                 static_cast<std::ptrdiff_t>(rgbRow), cw, ch);
    for (int r = 0; r < h; ++r) {
        std::uint8_t const *src = m_Rgb.data() + static_cast<std::size_t>(r + m_Rect.top - y0) * rgbRow +
                                  3 * static_cast<std::size_t>(m_Rect.left - x0);
        std::uint8_t *dst = destination + static_cast<std::size_t>(r) * row;
        if (m_BytesPerPixel == 3) {
            std::memcpy(dst, src, 3 * static_cast<std::size_t>(w));
            continue;
        }
        for (int c = 0; c < w; ++c) {
            dst[4 * c] = src[3 * c];
            dst[4 * c + 1] = src[3 * c + 1];
            dst[4 * c + 2] = src[3 * c + 2];
            dst[4 * c + 3] = 0;
        }
    }
}

bool QeltaCodec::DecodeFrame(std::uint8_t const *data, std::uint32_t length, std::uint8_t *destination,
                             std::uint32_t, std::uint32_t)
{
    if (!m_Decoder || !destination) {
        m_Error = "the session is not decoding";
        return false;
    }
    if (!data || length == 0) {
        // The anchor held back for the B-VOPs before it is due now; without one, the last picture
        // again. Either is completed for the decode rectangle as it is now.
        std::vector<CDecodedPicture const *> held;
        m_Decoder->Flush(held);
        held.clear();
        if (!m_Decoder->Redecode(held)) {
            m_Error = m_Decoder->Error();
            return false;
        }
        if (!held.empty()) {
            m_Shown = *held.back();
            m_HaveShown = true;
        }
        if (m_HaveShown)
            WritePicture(m_Shown, destination);
        return true;
    }
    std::vector<CDecodedPicture const *> pictures;
    if (!m_Decoder->DecodeFrame(data, length, pictures)) {
        // The destination keeps what it held; the caller learns that the frame did not decode.
        m_Error = m_Decoder->Error();
        return false;
    }
    if (!pictures.empty()) {
        m_Shown = *pictures.back();
        m_HaveShown = true;
        WritePicture(m_Shown, destination);
    }
    return true;
}

void QeltaCodec::DecodeEnd()
{
    m_Decoder.reset();
    m_Colour.reset();
    m_HaveShown = false;
}
