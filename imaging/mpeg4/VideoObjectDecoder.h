#pragma once
// The decoder of one video object layer. It reads the stream header and the GOV/VOP headers in one of
// two syntaxes, chosen by its creator and never guessed: the system's own ("Qe10") or the standard one
// of MPEG-4 Visual for rectangular 8-bit video (the streams other encoders write). A header it cannot
// take is refused with a reason; nothing it reads ends the process.
#include "imaging/mpeg4/RvlcDecoding.h"
#include "imaging/mpeg4/VideoBitStream.h"
#include "imaging/mpeg4/VideoObject.h"
#include "imaging/mpeg4/VlcTables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class StreamSyntax { Qe10, Standard };

// "qe10" or "standard"; false for any other word.
bool ParseStreamSyntax(std::string const &word, StreamSyntax &syntax);

// A decoded picture: planes over whole macroblocks, of which width x height samples are the VOP's.
struct CDecodedPicture {
    int width = 0, height = 0;     // of the VOP
    int lumaStride = 0, chromaStride = 0, lumaRows = 0, chromaRows = 0;
    std::vector<std::uint8_t> y, u, v;
    int codingType = 0;            // 0 I, 1 P, 2 B, 3 S
    std::int32_t time = 0;

    void Allocate(int w, int h);
    std::uint8_t *Plane(int k) { return k == 0 ? y.data() : k == 1 ? u.data() : v.data(); }
    std::uint8_t const *Plane(int k) const { return k == 0 ? y.data() : k == 1 ? u.data() : v.data(); }
    int Stride(int k) const { return k == 0 ? lumaStride : chromaStride; }
};

enum : std::uint8_t {
    kStartVisualObjectSequence = 0xB0,
    kStartVisualObjectSequenceEnd = 0xB1,
    kStartUserData = 0xB2,
    kStartGroupOfVop = 0xB3,
    kStartVisualObject = 0xB5,
    kStartVop = 0xB6,
};

class CVideoObjectDecoder : public CVideoObject
{
public:
    // Results of ParseVOPHeader.
    enum : int { kVopRefused = -1, kVopNotCoded = 0, kVopCoded = 1 };

    CVideoObjectDecoder(CVideoBitReader *reader, StreamSyntax syntax);

    StreamSyntax Syntax() const { return m_Syntax; }
    CVideoBitReader &Reader() { return *m_Reader; }
    // Why the last header was refused (empty when it was not).
    std::string const &Error() const { return m_Error; }

    // The whole stream header: video object start code, VOL header, and (in the system's syntax) the
    // user data that chooses the escape mode. False, with Error(), when it is refused.
    bool ReadStreamHeader();

    // 0 with the reader on the code byte of the next start code (user data is passed over), -1 at the
    // end of the data.
    int FindNextStartCode();
    // False when no video object start code could be found.
    bool ReadVideoObjectStartCode();
    bool ParseVOLHeader();
    // Reads a GOV header if one is there and the VOP header; the reader stands on the code byte.
    int ParseVOPHeader();

    // The layer as read.
    std::uint32_t VideoObjectId() const { return m_VideoObjectId; }
    int TimeIncrementBits() const { return m_TimeIncrementBits; }
    std::int32_t Width() const { return m_Width; }
    std::int32_t Height() const { return m_Height; }
    int EscapeMode() const { return m_EscapeMode; }
    int TimeResolution() const { return m_VOL.word[4]; }
    bool BinaryOnly() const { return m_VOL.word[9] == 1; }
    bool ObmcDisabled() const { return m_VOL.word[15] != 0; }
    int QuantPrecision() const { return m_VOL.word[2]; }
    int QuantType() const { return m_VOL.word[19]; }
    bool DataPartitioned() const { return m_VOL.word[17] != 0; }
    bool ReversibleVlc() const { return m_VOL.word[18] != 0; }
    // The standard syntax carries the interlace switch in the VOL; the system's in every VOP.
    bool VolInterlaced() const { return m_VolInterlaced; }
    bool ResyncMarkerDisabled() const { return m_ResyncMarkerDisable; }

    // The VOP as read.
    int VopQuantiser() const { return m_VOP.word[1]; }
    int IntraDcVlcThr() const { return m_VOP.word[8]; }
    int RoundingType() const { return m_VOP.word[9]; }
    bool VopInterlaced() const { return m_VOP.word[20] != 0; }
    bool TopFieldFirst() const { return m_VOP.word[21] != 0; }
    bool AlternateVerticalScan() const { return m_VOP.word[22] != 0; }
    int FCodeForward() const { return m_VOP.word[13]; }
    int FCodeBackward() const { return m_VOP.word[16]; }
    // The VOP's second and increment, and its time (resolution units in the standard syntax and for
    // interlaced "Qe10" VOPs, sixtieths of a second for the other "Qe10" VOPs).
    std::int32_t VopSecond() const { return m_VopSecond; }
    std::int32_t VopIncrement() const { return m_VopIncrement; }
    std::int32_t NewerAnchorSecond() const { return m_NewerSecond; }
    std::int32_t OlderAnchorSecond() const { return m_OlderSecond; }
    bool GovSeen() const { return m_GovSeen; }
    bool BrokenLink() const { return m_BrokenLink; }

    // Decodes the macroblocks of the VOP whose header was just parsed into the current picture,
    // predicting from the anchors. False, with Error(), on a stream fault; the picture is then unusable.
    bool DecodeVOPData();
    // Set up the pictures and per-macroblock state for the layer (after the stream header).
    bool PrepareLayer();
    CDecodedPicture &Current() { return *m_Pictures[m_CurrentSlot]; }
    // Exchanges the anchors after an I- or P-VOP: the current picture becomes the newer anchor.
    void CommitAnchor();
    // The part of the picture the caller needs (samples, right and bottom inclusive): I-VOPs then
    // decode only the video packets that hold it. The whole picture unless set.
    void SetDecodeRect(int left, int top, int right, int bottom);
    CVideoRect const &DecodeRect() const { return m_DecodeRect; }
    // Decodes again what the decode rectangle needs of the two anchors and was not decoded yet, from
    // the coded data of the I-VOPs they were decoded from (an anchor predicted by a P-VOP is left
    // as it is). The VOP being decoded and the anchors' times stay as they were. False, with
    // Error(), when that data no longer decodes.
    bool CoverAnchors();
    // Decodes the B-VOP of the given coded frame again into the current picture (after CoverAnchors
    // for a new rectangle), leaving the decoder's state as it was.
    bool RedecodeBVOP(std::uint8_t const *data, std::size_t length);
    // Macroblocks decoded again by CoverAnchors since the layer was prepared.
    int CoveredMacroblocks() const { return m_CoveredMacroblocks; }
    // Macroblocks read by the last DecodeVOPData (partitioned VOPs not counted).
    int DecodedMacroblocks() const { return m_DecodedMacroblocks; }
    // Reversible-coded texture partitions of the last VOP: their macroblocks and bits (end exclusive;
    // UINT64_MAX when it could not be found), and the macroblocks whose damaged texture was dropped
    // (none: -1).
    struct TexturePartition {
        int firstMacroblock = 0, macroblocks = 0;
        std::uint64_t begin = 0, end = 0;
        int droppedFirst = -1, droppedLast = -1;
    };
    std::vector<TexturePartition> const &TexturePartitions() const { return m_TextureSpans; }
    // Macroblocks of the last VOP whose damaged reversible texture was dropped: neither the forward
    // nor the backward reading reached them intact.
    int ConcealedMacroblocks() const { return m_ConcealedMacroblocks; }
    CDecodedPicture const *NewerAnchor() const { return m_HaveNewer ? m_Pictures[m_NewerSlot].get() : nullptr; }
    CDecodedPicture const *OlderAnchor() const { return m_HaveOlder ? m_Pictures[m_OlderSlot].get() : nullptr; }
    int MBPerRow() const { return m_MBW; }
    int MBRows() const { return m_MBH; }

    // Sprite layers (SpriteCodingDecoding.cpp). The initial sprite: a static sprite is the I-VOP
    // whose start code the reader finds next (false, with Error(), when there is none or it does not
    // decode); a low-latency sprite starts empty and arrives in pieces with the S-VOPs.
    bool DecodeSprite();
    bool SpriteReady() const { return m_SpriteReady; }
    bool SpriteLayer() const { return m_SpriteUsage; }
    bool LowLatencySprite() const { return m_LowLatencySprite; }
    std::int64_t SpriteSamples() const { return std::int64_t{m_SpriteRect.width} * m_SpriteRect.Height(); }
    // The sprite over its macroblock grid, with its border repeated 48 samples outward.
    CVOPPicture const *Sprite() const { return m_Sprite.get(); }
    // 0 stop, 1 piece, 2 update, 3 pause: the last transmit mode read.
    int SpriteTransmitMode() const { return m_SpriteTransmit; }
    // The warped points of the last S-VOP, in samples (x, y a point).
    std::vector<double> const &WarpedPoints() const { return m_SpriteWarpedPoints; }

    // Per macroblock.
    struct MacroblockState {
        int type = 0;        // 0 intra, 1 intra with dquant, 2 inter, 3 inter with dquant
        bool notCoded = false, fourVectors = false, acPred = false, dcWithAc = false, fieldDct = false;
        bool fieldPred = false;
        bool dcPreset = false;                  // the DCs came from a first partition
        std::array<int, 6> dc{};
        std::array<int, 2> fieldSelect{};       // reference field of the top and the bottom field
        std::array<std::array<int, 2>, 2> fieldMv{}; // half samples, vertically in field lines
        std::array<int, 2> fieldSelectBack{};   // B-VOPs: the backward ones
        std::array<std::array<int, 2>, 2> fieldMvBack{};
        int qp = 1;
        int packet = -1;     // video packet; -1 not decoded in this VOP
        int cbp = 0;         // bit 5 block 1 ... bit 0 block 6
        std::array<std::array<int, 2>, 4> mv{}; // half samples, per luma block
        int bType = 3;       // B: 0 direct, 1 interpolate, 2 backward, 3 forward
        std::array<std::array<int, 2>, 4> mvBack{};
        bool Intra() const { return type < 2; }
    };
    using PredictionStore = std::array<std::int32_t, 15>;

    // Enhancement layers: the references of the VOP whose header was just parsed come from the other
    // layer or from the layer's stores, copied in before its data is decoded. A P-VOP predicts from
    // past, a B-VOP from past and future, whose macroblock states are the co-located ones (null: none
    // not coded, no vectors). False, with Error(), when a picture is missing or of another size.
    bool InstallReferences(int type, CDecodedPicture const *past, CDecodedPicture const *future,
                           std::vector<MacroblockState> const *colocated);
    // The states of the last anchor (or P-VOP) and of the last B-VOP decoded.
    std::vector<MacroblockState> const &AnchorStates() const { return m_MB; }
    std::vector<MacroblockState> const &BStates() const { return m_BMB; }
    // Sampling factors of a spatial enhancement layer (n / m the size against the base layer's).
    int HorizontalFactorN() const { return m_VOL.word[290]; }
    int HorizontalFactorM() const { return m_VOL.word[289]; }
    int VerticalFactorN() const { return m_VOL.word[292]; }
    int VerticalFactorM() const { return m_VOL.word[291]; }

protected:
    // Texture.
    bool DecodeCoefficients(std::int16_t *block, int start, std::uint8_t const *scan, int qp, bool intra);
    bool DecodeEscape(bool intra, int qp, int &last, int &run, int &level);
    bool DecodeIntraDCDifferential(bool luma, int &value);
    bool DecodeIntraBlock(int mbx, int mby, int block, MacroblockState &mb, std::uint8_t *dst, int stride);
    bool DecodeInterBlock(int block, MacroblockState &mb, std::int16_t *residual, int pitch);
    void DequantiseH263(std::int16_t *coef, int start, int qp) const;
    void DequantiseMPEGIntra(std::int16_t *coef, int qp) const;
    void DequantiseMPEGInter(std::int16_t *coef, int qp) const;
    void InverseTransformIntra(std::int16_t *coef, std::uint8_t *dst, int stride);
    void InverseTransformInter(std::int16_t *coef, std::int16_t *dst, int pitch);

    // Macroblock headers and vectors.
    bool DecodeIMacroblockHeader(MacroblockState &mb, int &qp);
    bool DecodePMacroblockHeader(MacroblockState &mb, int &qp);
    bool DecodeVectorDifference(int fcode, int &dx, int &dy);
    bool DecodePVectors(int mbx, int mby, MacroblockState &mb);
    std::array<int, 2> PredictVector(int mbx, int mby, int block) const;
    bool Available(int mbx, int mby) const;

    // Prediction and reconstruction.
    void PredictBlock(CDecodedPicture const &ref, int plane, int x, int y, int size, int mvx, int mvy, int rounding,
                      std::uint8_t *dst, int dstStride) const;
    void ReconstructInter(int mbx, int mby, MacroblockState const &mb);
    void PredictLumaOBMC(CDecodedPicture const &ref, int mbx, int mby, MacroblockState const &mb, int rounding,
                         std::uint8_t *dst, int stride) const;
    void ReconstructDeferred();
    void PredictFields(CDecodedPicture const &ref, int mbx, int mby, std::array<int, 2> const &select,
                       std::array<std::array<int, 2>, 2> const &mv, int rounding, std::uint8_t *y, int yStride,
                       std::uint8_t *u, std::uint8_t *v, int cStride) const;
    // The 16x16 luma and 8x8 chroma prediction of a macroblock from one reference into pred
    // (Y at 0, stride 16; U at 256 and V at 320, stride 8).
    void PredictMacroblock(CDecodedPicture const &ref, int mbx, int mby, std::array<std::array<int, 2>, 4> const &mv,
                           bool fourVectors, int rounding, std::uint8_t *pred) const;
    // The same into any three planes.
    void PredictMacroblockTo(CDecodedPicture const &ref, int mbx, int mby,
                             std::array<std::array<int, 2>, 4> const &mv, bool fourVectors, int rounding,
                             std::uint8_t *y, int yStride, std::uint8_t *u, std::uint8_t *v, int cStride) const;
    void StoreMacroblock(int mbx, int mby, std::uint8_t const *pred, int cbp);
    // The average of m_Pred[0] and m_Pred[1] plus the coded blocks' residuals, into the picture.
    void StoreAverageMacroblock(int mbx, int mby, int cbp);
    bool DecodeBMacroblockHeader(MacroblockState &mb, MacroblockState const &colocated, int &qp);
    bool DecodeMacroblockB(int mbx, int mby, MacroblockState &mb, int &qp);
    void FieldResidual(MacroblockState &mb);
    bool DecodeIntraTexture(int mbx, int mby, MacroblockState &mb);
    // One data-partitioned packet from macroblock i on; i ends after its last macroblock.
    bool DecodePartitionedPacket(int &i, int &qp);
    // Reads the reversible texture of macroblocks first..end-1 ahead of their reconstruction; a
    // damaged partition is read again from its end, and what neither reading holds is dropped.
    bool PrereadReversibleTexture(int first, int end);
    // Where the texture partition from bit `begin` ends: at the stuffing before the header of the
    // packet that starts at macroblock `next` (marker set), or at the VOP's closing stuffing.
    std::uint64_t TexturePartitionEnd(std::uint64_t begin, int next, bool &marker) const;
    bool DecodeMacroblockI(int mbx, int mby, MacroblockState &mb, int &qp);
    bool DecodeMacroblockP(int mbx, int mby, MacroblockState &mb, int &qp);

    // Video packets.
    int ResyncMarkerLength() const;
    bool IsResyncMarkerNext() const;
    bool DecodeVideoPacketHeader(int mbIndex, int &qp, bool aligned = false);
    // The byte offset and macroblock number of every packet header after the reader's position.
    std::vector<std::pair<std::size_t, int>> FindResyncMarkers() const;
    bool DecodeIVOPInRect(int qp);
    int MacroblockNumberBits() const;
    int PeekPacketNumber() const; // the macroblock_number of the packet header that stands next

    std::uint32_t Bits(int n) { return m_Reader->GetBits(n); }
    bool Fail(std::string why);

    // A field of n bits; a field that runs past the data marks the header truncated.
    std::uint32_t Field(int n);
    bool Refuse(std::string why);
    bool ReadMatrix(std::int32_t *matrix, QuantMatrix const &defaults, char const *name);
    bool ParseVOLQe10();
    bool ParseVOLStandard();
    bool ParseGOV();
    int ParseVOPFields();
    void ReadUserDataEscapeMode();

    CVideoBitReader *m_Reader;
    StreamSyntax m_Syntax;
    std::string m_Error;
    bool m_Truncated = false;

    std::uint32_t m_VideoObjectId = 0;
    int m_VisualObjectVerId = 1;
    int m_TimeIncrementBits = 1;
    std::int32_t m_Width = 0, m_Height = 0;
    int m_EscapeMode = 0;
    bool m_VolInterlaced = false;
    bool m_ResyncMarkerDisable = false;
    bool m_FixedVopRate = false;
    int m_FramePeriod = 0; // time units of a frame: the fixed increment, else the first B-VOP's distance

    bool m_GovSeen = false;
    bool m_BrokenLink = false;
    std::int32_t m_NewerSecond = 0, m_OlderSecond = 0;
    std::int32_t m_PrevNewerSecond = 0, m_PrevOlderSecond = 0;
    std::int32_t m_VopSecond = 0, m_VopIncrement = 0;
    bool m_BackgroundComposition = false; // per decoder, not per process

    // Decoding state.
    std::unique_ptr<CEntropyDecoderSet> m_Vlc;
    // The set's coders as what they are, so that the inner loops call them directly.
    std::array<CHuffmanDecoder *, kVlcSlotCount> m_Codes{};
    // The coefficient positions the last block's events set, in order; -1 when not kept.
    std::uint8_t m_Set[64] = {};
    int m_SetCount = 0;
    CHuffmanDecoder &Code(int slot) const { return *m_Codes[static_cast<std::size_t>(slot)]; }
    // The coefficient events by the next m_EventBits bits of the stream, [0] inter, [1] intra: last
    // << 15 | run << 9 | level << 4 | code length (sign bit not counted); 0 where the word is the
    // escape, no code word or an event that does not fit, which the coder reads as before.
    std::array<std::vector<std::uint16_t>, 2> m_EventTable;
    int m_EventBits = 0;
    void BuildEventTables();
    std::unique_ptr<CInvBlockDCT> m_ChenWang;
    std::array<std::unique_ptr<CDecodedPicture>, 3> m_Pictures;
    int m_CurrentSlot = 0, m_NewerSlot = 1, m_OlderSlot = 2;
    bool m_HaveNewer = false, m_HaveOlder = false;
    int m_MBW = 0, m_MBH = 0;
    std::vector<MacroblockState> m_MB;
    std::vector<PredictionStore> m_Store; // six per macroblock
    int m_Packet = 0, m_PacketFirstMB = 0;
    CVideoRect m_DecodeRect;
    bool m_DecodeRectSet = false;
    int m_DecodedMacroblocks = 0;
    std::vector<std::array<std::int16_t, 6 * 64>> m_DeferredResidual; // P-VOPs with OBMC
    std::vector<MacroblockState> m_BMB; // a B-VOP's, so the anchor's stay for the next B-VOP
    std::array<std::array<std::array<int, 2>, 2>, 2> m_BPredictor{}; // [forward, backward][top, bottom]
    alignas(16) std::uint8_t m_Pred[2][384]{};
    alignas(16) std::int16_t m_Block[64]{};
    alignas(16) std::int16_t m_Residual[6][64]{};
    // Per picture slot: the coded I-VOP it was decoded from (none when decoded whole, or from a P-
    // or B-VOP) and the rectangles of it decoded so far (exclusive right and bottom).
    struct Coverage {
        std::shared_ptr<std::vector<std::uint8_t> const> coded;
        std::vector<CVideoRect> decoded;
    };
    std::array<Coverage, 3> m_Coverage;
    bool m_Covering = false;
    int m_CoveredMacroblocks = 0;
    int m_AsideMacroblocks = 0;
    bool CoverSlot(int slot);
    // Decodes the VOP of coded (which must be of the given type) into picture slot, in rect when
    // given, and then puts back the state of the VOP at hand.
    bool DecodeAside(std::vector<std::uint8_t> const &coded, int slot, CVideoRect const *rect, int type);
    std::vector<RvlcBlockEvents> m_Preread; // per coded block of the packet, in order
    std::size_t m_PrereadNext = 0;
    bool m_PrereadActive = false;
    std::vector<TexturePartition> m_TextureSpans;
    int m_ConcealedMacroblocks = 0;
    bool m_LoadBackwardShape = false, m_LoadForwardShape = false;

    // Sprites.
    bool PrepareSpriteLayer();
    bool DecodeSVOP();
    bool DecodeSpriteTrajectory();
    bool DecodeSpritePieces();
    bool DecodeSpritePiece();
    bool DecodePieceHeader(CVideoRect &rect);
    bool DecodeSpriteUpdateMacroblock(int mbx, int mby, MacroblockState &mb, int &qp);
    // Exchanges the frame's geometry and working picture with the sprite's (and back).
    void SwapSpriteGeometry();
    // The sprite's warping picture from its decoded samples, borders repeated.
    void BuildSpritePicture();
    void WarpSprite();
    bool m_SpriteReady = false;
    bool m_InSpriteGeometry = false;
    int m_SpriteTransmit = 0;
    int m_SpritePieceQp = 1;
    std::unique_ptr<CDecodedPicture> m_SpriteSamples;
    std::unique_ptr<CVOPPicture> m_Sprite;
    std::vector<MacroblockState> m_SpriteMB;
    std::vector<PredictionStore> m_SpriteStore;
    std::int32_t m_SpriteWidth = 0, m_SpriteHeight = 0;
    int m_SpriteMBW = 0, m_SpriteMBH = 0;
    CVideoRect m_PieceRect; // in sprite macroblocks
};

// The zigzag scan: raster position of each scan position.
extern const std::uint8_t kZigzagScan[64];
