#pragma once
// The codec's one outward face (FOURCC "Qe10"): an encoding or a decoding session. Encoding takes a
// parameter block, gives the stream header once and then codes one source frame per call, asking for
// the frames in coding order (an anchor before the B-VOPs that precede it in time); decoding takes the
// stream header once and then one coded frame per call, giving pictures in display order one call
// late.
#include "imaging/mpeg4/CodecSession.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CVideoObjectEncoder;
class CVideoDecodeSession;
class CColourConverter;

class QeltaCodec
{
public:
    // The next frame of a schedule that has coded every frame of its range.
    enum : std::uint32_t { kNoFrame = 0xFFFFFFFFu };

    QeltaCodec();
    ~QeltaCodec();
    QeltaCodec(QeltaCodec const &) = delete;
    QeltaCodec &operator=(QeltaCodec const &) = delete;

    QeltaCodecParameters *GetParameterBlock();
    // Session settings: the stream syntax (the system's by default) and the video packet length in
    // bits (negative: packets only by search band).
    void SetStreamSyntax(StreamSyntax syntax) { m_Syntax = syntax; }
    // The sprite point file of sprite layers (empty: none; the sprite then lies still).
    void SetSpritePointFile(std::string path) { m_Session->SetSpritePointFile(std::move(path)); }
    StreamSyntax Syntax() const { return m_Syntax; }
    void SetVideoPacketBits(int bits) { m_PacketBits = bits; }

    // ------------------------------------------------------------------------------ encoding
    // False, with Error(), when the parameters cannot be coded.
    bool EncodeBegin(QeltaCodecParameters const *block, std::uint8_t const **header, std::uint32_t *length);
    bool SelectVideoObject(std::uint32_t id);
    // Codes the frame the session asked for (packed 24- or 32-bit pixels as the parameter block
    // says) into output; nothing is written past capacity. nextFrame is the frame wanted next, or
    // kNoFrame once every frame is coded. False, with Error(), when the VOP does not fit even at
    // quantiser 31 or the session is not encoding.
    bool EncodeFrame(std::uint8_t const *source, std::uint8_t const *alpha, std::uint8_t const *enhancement,
                     std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length, std::uint32_t *nextFrame);
    // The same from I420 planes of the frame's size, loaded as they are.
    bool EncodeFrameI420(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v, int yPitch, int cPitch,
                         std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length, std::uint32_t *nextFrame);
    // The frame the next EncodeFrame codes (kNoFrame at the end).
    std::uint32_t CurrentFrame() const { return m_Frame; }
    // The picture every decoder shows for the VOP of the last EncodeFrame, and its frame number.
    CDecodedPicture const *LastReconstruction() const;
    std::uint32_t LastCodedFrame() const { return m_LastCoded; }
    // The enhancement layer's picture of the last EncodeFrame (null without a spatial layer).
    CDecodedPicture const *LastEnhancementReconstruction() const;
    void EncodeEnd();

    // ------------------------------------------------------------------------------ decoding
    // Remembers the bytes (not a copy) for DecodeBegin.
    void SetStreamHeader(std::uint8_t const *bytes, std::uint32_t length);
    // Layers of more samples are refused at DecodeBegin (default: any the syntax can carry).
    void SetDecodePictureLimit(std::int64_t samples) { m_PictureLimit = samples; }
    // bytesPerPixel 3 or 4; callback must be null (packed pixels only).
    bool DecodeBegin(std::uint32_t *flag, std::uint32_t bytesPerPixel, void *callback);
    std::uint32_t SetDecodeRect(int left, int top, int right, int bottom);
    // True when the frame's first VOP is an I-VOP.
    bool DecodeHeader(std::uint8_t const *data, std::uint32_t length) const;
    // Decodes the frame and writes the picture due for display over the decode rectangle (rows of
    // (3 x width + 3) rounded down to 4 bytes for 3 bytes a pixel). Null data shows the anchor
    // held back, or else the last picture again. False before DecodeBegin and when the frame does not
    // decode.
    bool DecodeFrame(std::uint8_t const *data, std::uint32_t length, std::uint8_t *destination, std::uint32_t,
                     std::uint32_t);
    void DecodeEnd();
    // Size of the decoded layer (after DecodeBegin).
    int DecodedWidth() const;
    int DecodedHeight() const;

    std::string const &Error() const { return m_Error; }

private:
    // Sprite layers (SpriteCodingSession.cpp): the sprite from the first frame, then an S-VOP a frame.
    bool EncodeSpriteFrame(std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                           std::uint32_t *nextFrame);
    bool EncodeScheduled(std::uint8_t *output, std::uint32_t capacity, std::uint32_t *length,
                         std::uint32_t *nextFrame);
    void Advance();
    void WritePicture(CDecodedPicture const &p, std::uint8_t *destination) const;
    // A spatial enhancement layer: set up after the base layer, its source loaded from packed
    // pixels of its own size, and its VOP coded after each base VOP into the rest of the output.
    bool BeginEnhancementLayer();
    bool LoadEnhancementSource(std::uint8_t const *packed);
    bool EncodeEnhancementLayer(int baseType, std::int32_t frameTime, std::uint8_t *output, std::uint32_t capacity,
                                std::uint32_t *length);

    std::unique_ptr<QeltaCodecSession> m_Session;
    StreamSyntax m_Syntax = StreamSyntax::Qe10;
    int m_PacketBits = -1;
    std::string m_Error;

    // Encoding.
    std::unique_ptr<CVideoObjectEncoder> m_Encoder;
    std::unique_ptr<CColourConverter> m_Colour;
    std::vector<std::uint8_t> m_Header;
    bool m_Encoding = false;
    int m_State = 0;
    std::uint32_t m_Frame = 0, m_LastAnchor = 0, m_OlderAnchor = 0, m_LastCoded = kNoFrame;
    std::uint32_t m_First = 0, m_Last = 0, m_Step = 1, m_BCount = 0, m_PCount = 0, m_PSinceI = 0;
    std::uint32_t m_Coded = 0, m_Total = 0;
    std::int32_t m_GovPeriod = 0;
    std::unique_ptr<CVideoObjectEncoder> m_EnhancementEncoder;
    std::unique_ptr<CDecodedPicture> m_EnhancementLast, m_Upsampled;
    std::int32_t m_EnhancementLastTime = 0;

    // Decoding.
    std::unique_ptr<CVideoDecodeSession> m_Decoder;
    std::uint32_t m_BytesPerPixel = 3;
    std::int64_t m_PictureLimit = std::int64_t{8192} * 8192;
    CVideoRect m_Rect;
    bool m_RectSet = false;
    CDecodedPicture m_Shown;
    mutable std::vector<std::uint8_t> m_Rgb;  // conversion rows for a decode rectangle at an odd corner
    bool m_HaveShown = false;
};
