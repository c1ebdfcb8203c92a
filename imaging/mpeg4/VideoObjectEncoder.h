#pragma once
// The encoder of one video object layer, over the video object core: block quantisation and intra
// prediction, the texture coefficient writers (ordinary and reversible codes, with the escapes of the
// system's syntax in both of its escape modes or the standard's), the rate control and the bit
// statistics. Every writer returns the bits it produced; counting passes write nothing.
#include "imaging/mpeg4/MotionVectorFile.h"
#include "imaging/mpeg4/RateControl.h"
#include "imaging/mpeg4/VideoBitStream.h"
#include "imaging/mpeg4/VideoObject.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"
#include "imaging/mpeg4/VlcTables.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CReconstructionDecoder;

class CVideoObjectEncoder : public CVideoObject
{
public:
    enum : int { kNoACPrediction = -100000 };
    using PredictionRecord = CVideoObject::PredictionRecord;

    // A neighbour block's intra predictor (null record: not available) and its macroblock's QP.
    struct Neighbour {
        PredictionRecord const *record = nullptr;
        int qp = 1;
    };
    // The chosen prediction of one intra block.
    struct IntraPrediction {
        int direction = 1; // 1 from the left block, 2 from the block above
        PredictionRecord const *predictor = nullptr;
        int predictorQp = 1;
    };

    // escapeMode: the "Qe10" third-escape layout (0 sample-width level, 1 quantiser-width level); the
    // standard syntax ignores it. The writer is the current output and may be replaced.
    CVideoObjectEncoder(CVideoBitWriter *writer, StreamSyntax syntax, int escapeMode = 1);

    StreamSyntax Syntax() const { return m_Syntax; }
    int EscapeMode() const { return m_EscapeMode; }
    void AttachWriter(CVideoBitWriter *writer);
    CVideoBitWriter *Writer() const { return m_Writer; }

    int QuantType() const { return m_VOL.word[19]; }
    bool ReversibleVlc() const { return m_VOL.word[18] != 0; }
    int NBits() const { return BitsPerSample(); }
    // Largest level magnitude the reversible escape carries (127 for 8-bit video).
    int ReversibleLevelLimit() const { return (1 << (NBits() - 1)) - 1; }

    // Quantisation (read m_Coefficients, write 16-bit levels).
    void QuantizeIntraDC(std::int16_t *levels, int dcScaler) const;
    void QuantizeIntraH263(std::int16_t *levels, int qp) const;
    void QuantizeInterH263(std::int16_t *levels, int startIndex, int qp) const;
    void QuantizeIntraMatrix(std::int16_t *levels, int startIndex, int qp, bool alphaBlock) const;
    void QuantizeInterMatrix(std::int16_t *levels, int startIndex, int qp, bool alphaBlock) const;
    // The inverse quantisers of the reconstruction, equal to the decoder's (saturating, mismatch
    // control for the matrix method). Coefficient 0 of an intra block is already the DC value.
    void DequantizeH263(std::int16_t *coef, int startIndex, int qp) const;
    void DequantizeIntraMatrix(std::int16_t *coef, int qp, bool alphaBlock) const;
    void DequantizeInterMatrix(std::int16_t *coef, int qp, bool alphaBlock) const;

    // One intra block: transform, quantise (levels), predictor record, reconstruction into recon.
    // neighbours are the left, above-left and above blocks. Result: the AC prediction gain.
    int CodeIntraBlock(std::uint8_t const *pixels, int pixelStride, std::uint8_t *recon, int reconStride,
                       std::int16_t *levels, int qp, int dcScaler, bool alphaBlock, Neighbour const (&neighbours)[3],
                       PredictionRecord &own, IntraPrediction &prediction, bool dcOnly = false);
    // One inter block: the residual is replaced by its reconstruction.
    void CodeInterBlock(std::int16_t *residual, int residualStride, std::int16_t *levels, int qp, bool alphaBlock);
    // Field DCT for a 16x16 luma block (samples or residual, in rows of `stride`) whose even and odd
    // lines correlate at no more than one half; frame DCT otherwise.
    template <class Sample>
    static bool ChooseFieldDCT(Sample const *block, int stride);
    int EvaluateIntraPrediction(std::int16_t const *levels, Neighbour const (&neighbours)[3], int qp, bool dcOnly,
                                IntraPrediction &prediction) const;
    void SubtractIntraPrediction(std::int16_t *levels, IntraPrediction const &prediction, bool acPred, int qp,
                                 int dcScaler) const;

    // Texture writers (13.129).
    std::uint32_t SendIntraDC(int dcDifference, int blockNumber, int qp);
    std::uint32_t SendIntraBlockCoefficients(std::int16_t const *levels, int startIndex, std::uint8_t const *scan,
                                             int qp);
    std::uint32_t SendInterBlockCoefficients(std::int16_t const *levels, int startIndex, std::uint8_t const *scan,
                                             int qp);
    std::uint32_t SendIntraEvent(int run, int level, int last, int qp);
    std::uint32_t SendInterEvent(int run, int level, int last, int qp);
    std::uint32_t SendEscapedEvent(int run, int level, int last, bool intra, int qp);
    std::uint32_t SendFixedLengthEscape(int run, int level, int last, int qp);

    // Reversible writers.
    std::uint32_t SendIntraBlockCoefficientsRVLC(std::int16_t const *levels, int startIndex,
                                                 std::uint8_t const *scan, bool countOnly);
    std::uint32_t SendInterBlockCoefficientsRVLC(std::int16_t const *levels, int startIndex,
                                                 std::uint8_t const *scan, bool countOnly);
    std::uint32_t SendIntraEventRVLC(int run, int level, int last, bool countOnly);
    std::uint32_t SendInterEventRVLC(int run, int level, int last, bool countOnly);
    std::uint32_t SendEscapedEventRVLC(int run, int level, int last, bool countOnly);

    // Motion vector differences. Vectors are in half samples; m_MV holds ten a macroblock (0 the
    // macroblock's, 1 to 4 the blocks', 5 to 8 the fields'), zero for intra and skipped macroblocks.
    struct FCodeRecord {
        int range = 32, fCode = 1, f = 1;
        static FCodeRecord FromFCode(int fCode);
    };
    static void SplitMVDifference(int d, FCodeRecord const &record, int &code, int &residual);
    std::uint32_t EncodeMVDifference(CVideoPoint const &difference, FCodeRecord const &record);
    int MacroblockIndex(int column, int row) const { return row * m_MBPerRow + column; }
    bool LeftUnavailable(int index, int column) const { return column == 0 || index <= m_PacketFirstMB; }
    bool AboveUnavailable(int index) const { return index - m_MBPerRow < m_PacketFirstMB; }
    bool AboveRightUnavailable(int index, int column) const
    {
        return index - m_MBPerRow + 1 < m_PacketFirstMB || column == m_MBPerRow - 1;
    }
    // The predictor of block 0 (the macroblock) or 1 to 4 of the macroblock at (column, row).
    CVideoPoint PredictVector(int column, int row, int block, bool leftUnavailable, bool aboveUnavailable,
                              bool aboveRightUnavailable) const;
    // A P-VOP macroblock's vectors (one, four, or two field vectors chosen by the field selects).
    std::uint32_t EncodePMBVectors(int column, int row, bool fourVectors, bool fieldPrediction, int topSelect,
                                   int bottomSelect);
    // A B-VOP macroblock: type 0 direct (the delta), 1 interpolate, 2 backward, 3 forward, frame
    // prediction; the predictors are updated.
    std::uint32_t EncodeBMBVectors(int type, CVideoPoint const &forward, CVideoPoint const &backward,
                                   CVideoPoint const &directDelta);
    void ResetBPredictors();
    // A video packet of the standard syntax resets only the frame (top-field) predictors, as
    // libavcodec reads and writes them.
    void ResetBTopPredictors();
    // A B-VOP field macroblock of type 1 to 3: the field vectors chosen by the selects, each field
    // predicted from the same direction's predictor for that field.
    std::uint32_t EncodeBMBFieldVectors(int type, CVideoPoint const (&forward)[2], CVideoPoint const (&backward)[2]);

    FCodeRecord m_ForwardFCode, m_BackwardFCode;
    int m_PacketFirstMB = 0;
    CVideoPoint m_ForwardTopPredictor, m_ForwardBottomPredictor, m_BackwardTopPredictor, m_BackwardBottomPredictor;

    // Motion vector files. P-VOPs: ten records a macroblock in m_MV; B-VOPs: five forward records a
    // macroblock, the backward ones from 5 x the macroblock count. Reading keeps each vector's block
    // inside the reference rectangle (VOP coordinates) and within the radius; false, with the file's
    // message, ends the frame's encoding.
    void WriteVectorsP(int vop, int reference, int range);
    bool ReadVectorsP(int vop, int reference, int range, CVideoRect const &referenceRect);
    void WriteVectorsB(int vop, int forwardReference, int backwardReference, int forwardRange, int backwardRange);
    bool ReadVectorsB(int vop, int forwardReference, int backwardReference, int forwardRange, int backwardRange,
                      CVideoRect const &forwardRect, CVideoRect const &backwardRect);
    CMotionVectorFile m_VectorFile;

    // Block matching. The reference planes must extend at least 16 luma and 8 chroma samples beyond
    // the reference rectangle (the codec's planes have wider borders): luma costs stay inside the
    // rectangle, the chroma estimate may step one sample beyond it.
    void LoadMacroblock(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v,
                        std::uint8_t const *alpha, int lumaPitch, int chromaPitch);
    int ZeroVectorBias() const;
    int ZeroVectorCost(std::uint8_t const *reference) const;
    int IntraActivity() const;
    int BlockSAD8(std::uint8_t const *current, std::uint8_t const *reference) const;
    // Integer search around (x, y); vectors relative to (x0, y0). Both forms find the same vector
    // and cost on every processor: one coarse cost (even rows at full width, luma and chroma),
    // SSE2 or portable sums.
    using SearchKernel = int (CVideoObjectEncoder::*)(CVideoMV &, int, int, int, int, int, std::uint8_t const *,
                                                      std::uint8_t const *, std::uint8_t const *, int);
    int SearchMacroblock(CVideoMV &vector, int x, int y, int x0, int y0, int startCost, std::uint8_t const *refY,
                         std::uint8_t const *refU, std::uint8_t const *refV, int range);
    int SearchMacroblockSIMD(CVideoMV &vector, int x, int y, int x0, int y0, int startCost,
                             std::uint8_t const *refY, std::uint8_t const *refU, std::uint8_t const *refV, int range);
    int Search(CVideoMV &vector, int x, int y, int x0, int y0, int startCost, std::uint8_t const *refY,
               std::uint8_t const *refU, std::uint8_t const *refV, int range)
    {
        return (this->*m_SearchKernel)(vector, x, y, x0, y0, startCost, refY, refU, refV, range);
    }
    bool SearchesWithSSE2() const { return m_SearchKernel == &CVideoObjectEncoder::SearchMacroblockSIMD; }

    // P-VOP motion estimation of one macroblock of a progressive rectangular VOP at (x, y): mode
    // (intra, one or four vectors) and vectors (m_MV records 0 to 8). Needs the reference luma at
    // the rectangle's corner and its half-sample plane. Result: the macroblock's SAD contribution.
    struct PChoice {
        bool intra = false, fourVectors = false;
        bool field = false; // two field vectors: m_MV records 5 + select, 7 + select
        int topSelect = 0, bottomSelect = 0;
        int result = 0;
    };
    PChoice EstimateMacroblockP(int x, int y, CVideoMV *vectors, std::uint8_t const *refU, std::uint8_t const *refV,
                                int range, bool rateControl);
    // Block b (0..3) of the loaded macroblock at block position (bx, by), around the macroblock's
    // integer vector; half parts from the half-sample plane. Result: the best half-sample cost.
    int SearchBlock8(int b, CVideoMV &vector, int bx, int by, CVideoMV const &macroblockVector, int range);
    // The reference with half samples between (twice the width and height; VOP rounding control).
    static void BuildHalfSamplePlane(std::uint8_t const *plane, int pitch, int width, int height, int rounding,
                                     std::vector<std::uint8_t> &half);
    // Field search of the loaded macroblock's top (field 0) or bottom field against the top (0) or
    // bottom reference field, from the zero vector and then around the macroblock vector `centre`
    // (integer samples); half samples interpolated on the reference field with `rounding`. The
    // record holds half samples, vertically in frame lines (even). Result: the field's best cost.
    int SearchField(CVideoMV &vector, int x, int y, int field, int referenceField, std::uint8_t const *referenceLuma,
                    int rounding, CVideoMV const &centre, int range);
    template <class Sums>
    int SearchFieldWith(CVideoMV &vector, int x, int y, int field, int referenceField,
                        std::uint8_t const *referenceLuma, int rounding, CVideoMV const &centre, int range);
    // The luma of one field of the macroblock at (x, y) predicted from a reference field of the
    // search planes (vector in half samples, vertically in frame lines), into every other row of a
    // 16-wide block starting at row `field`.
    void PredictSearchField(std::uint8_t const *referenceLuma, int x, int y, int field, int referenceField,
                            CVideoPoint const &vector, int rounding, std::uint8_t *destination) const;
    // The P-VOP field candidate: the four field searches, the selects and the sum of the chosen two.
    int EstimateFieldsP(int x, int y, CVideoMV *vectors, int range, int &topSelect, int &bottomSelect);
    // The decoder's field direct vectors for the co-located field macroblock and a delta (half
    // samples, vertically in field lines as the delta is read), in frame lines.
    void FieldDirectVectors(std::size_t colocated, CVideoPoint const &delta, CVideoPoint (&forward)[2],
                            CVideoPoint (&backward)[2], int (&select)[2]) const;
    // The decoder's four-block direct vectors for a co-located macroblock that is not field predicted.
    void FrameDirectVectors(std::size_t colocated, CVideoPoint const &delta, CVideoPoint (&forward)[4],
                            CVideoPoint (&backward)[4]) const;
    // Field and frame distances of the direct mode as the decoder takes them.
    void FieldDistances(int &trd, int &trb) const;
    // The co-located anchor macroblock's field prediction: 0 none, else 4 | top select | bottom << 1.
    std::vector<std::uint8_t> m_AnchorField;

    // B-VOP motion estimation of one macroblock of a progressive VOP: mode 0 direct, 1 interpolate,
    // 2 backward, 3 forward, with both sets of five records and the direct delta. The forward
    // reference is m_ReferenceLuma / m_HalfSamplePlane, the backward one the m_Backward... pair.
    struct BChoice {
        int mode = 3, cost = 0;
        CVideoPoint delta;
        // Interlaced: field prediction with the reference fields chosen for the top and the bottom
        // field, forward and backward (vectors in half samples, vertically in frame lines).
        bool field = false;
        int fieldSelect[2] = {0, 0}, fieldSelectBack[2] = {0, 0};
        CVideoPoint fieldForward[2], fieldBackward[2];
    };
    struct BReferences {
        std::uint8_t const *forwardU, *forwardV, *backwardU, *backwardV; // chroma at the macroblock
    };
    BChoice EstimateMacroblockB(int x, int y, CVideoMV *forward, CVideoMV *backward, CVideoMV const *colocated,
                                bool colocatedFourVectors, BReferences const &refs, int trb, int trd,
                                int forwardRange, int backwardRange, int directRange);
    // B-VOP motion estimation of one macroblock of an interlaced VOP: frame and field candidates
    // in both directions, and the direct mode (field direct when the co-located macroblock used
    // field prediction). colocated is the anchor's macroblock index.
    BChoice EstimateMacroblockBInterlaced(int x, int y, CVideoMV *forward, CVideoMV *backward, std::size_t colocated,
                                          BReferences const &refs, int forwardRange, int backwardRange,
                                          int directRange);
    // SAD of the loaded luma against the rounded-up average of the two half-sample predictions.
    int AverageCost(int x, int y, CVideoPoint const &forward, CVideoPoint const &backward) const;
    static int DirectBackwardComponent(int forward, int colocated, int delta, int trb, int trd)
    {
        return delta == 0 ? (trb - trd) * colocated / trd : forward - colocated;
    }
    // Luma prediction of an N x N block at (x, y) with a half-sample vector (limited first so that
    // the block lies in the reference rectangle), from the forward reference and its half-sample
    // plane; of a macroblock with record 0 or, with four vectors, records 1 to 4.
    void FetchBlockFromReference(int n, CVideoPoint const &vector, int x, int y, std::uint8_t *destination,
                                 int destinationStride) const;
    void PredictMBFromVectors(int x, int y, CVideoMV const *vectors, bool fourVectors, std::uint8_t *prediction) const;
    // Loaded luma minus a 16x16 prediction.
    void FormResidual(std::uint8_t const *prediction, std::int16_t *residual) const;
    std::uint8_t const *m_BackwardReferenceLuma = nullptr;
    std::uint8_t const *m_BackwardHalfSamplePlane = nullptr;

    std::uint8_t const *m_ReferenceLuma = nullptr; // at the reference rectangle's top-left sample
    std::uint8_t const *m_HalfSamplePlane = nullptr;
    int m_HalfSamplePitch = 0;

    alignas(16) std::uint8_t m_CurrentY[256]{};
    alignas(16) std::uint8_t m_CurrentU[64]{};
    alignas(16) std::uint8_t m_CurrentV[64]{};
    alignas(16) std::uint8_t m_CurrentAlpha[256]{};
    CVideoRect m_ReferenceRect;
    int m_ReferenceLumaPitch = 0, m_ReferenceChromaPitch = 0;
    int m_BandWidth = 0; // macroblock columns, 0 off
    SearchKernel m_SearchKernel;

    // ------------------------------------------------------------------ whole layers and VOPs
    // A layer coded from the VOL and VOP records in m_VOL / m_VOP (set before BeginLayer).
    struct LayerSetup {
        std::uint32_t videoObjectId = 1;
        int width = 0, height = 0;
        int packetBits = -1; // video packet length threshold in bits; negative: no length rule
        int bandWidth = 0;   // macroblock columns of the search bands and of band packets; 0 off
        bool rateControl = false; // P-VOP quantisers from the rate control
        double bitRate = 0;       // its budget for the whole range of frames
        int firstFrame = 0, lastFrame = 0;
        int vectorFileMode = 0;       // motion vector file: 0 none, 1 read, otherwise write
        std::string vectorFilePath;   // named by the caller
        // A sprite layer ("Qe10" only) with 0 to 4 warping points; negative: none. Low latency sends
        // the sprite in pieces with the S-VOPs: 1 pieces then updates, 2 pieces only, 3 the whole
        // sprite as the first piece.
        int warpingPoints = -1;
        int warpingAccuracy = 0;
        int lowLatency = 0;
        CVideoRect spriteRect;
    };
    // Per macroblock of the VOP being coded.
    struct MacroblockCode {
        bool intra = false, notCoded = false, fourVectors = false, acPred = false, dcWithAc = false;
        bool fieldDct = false; // interlaced: luma coded as two fields, top in blocks 1-2
        int cbp = 0; // bit 5 block 0 ... bit 0 block 5
        int qp = 1;
        int packet = -1;
        int bMode = 3; // 0 direct, 1 interpolate, 2 backward, 3 forward
        bool bSkipped = false, bSilent = false;
        CVideoPoint forward, backward, delta;
        // Field prediction (P: vectors in m_MV records 5 to 8; B: below, in frame lines).
        bool fieldPred = false;
        int fieldSelect[2] = {0, 0}, fieldSelectBack[2] = {0, 0};
        CVideoPoint fieldForward[2], fieldBackward[2];
        int direction[6] = {1, 1, 1, 1, 1, 1}; // intra: 1 predicted from the left, 2 from above
        alignas(16) std::int16_t levels[6][64];
    };
    // Allocates the layer and writes the stream header. False, with why, when it cannot be coded.
    bool BeginLayer(LayerSetup const &setup, std::string *why = nullptr);
    std::vector<std::uint8_t> const &StreamHeader() const { return m_StreamHeader; }
    // The source picture over whole macroblocks; LoadSource fills it from I420 planes of the layer's
    // size and repeats the last column and row up to the macroblock boundary.
    CDecodedPicture &Source() { return m_Source; }
    void LoadSource(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v, int yPitch, int cPitch);
    void FillSourceEdges();
    // Codes the source as a VOP of type (0 I, 1 P, 2 B) at frame time t (frames from the first),
    // after a GOV header when asked. A VOP that does not fit capacity bytes is coded again with a
    // larger quantiser, up to 31; false when even that does not fit (or the reconstruction fails).
    bool EncodeVOP(int type, std::int32_t frameTime, bool gov, std::uint32_t capacity, std::string *why = nullptr);
    // The rate control's test before a frame: true when its buffer is too full for the frame, which
    // is then dropped and counted as dropped. Never with rate control off, nor at the first call.
    bool SkipFrameForRateControl();
    std::uint8_t const *Output() const { return m_OutputBuffer.data(); }
    std::uint32_t OutputLength() const { return m_OutputLength; }
    // The decoder's picture of the last VOP (what any decoder of the stream shows for it).
    CDecodedPicture const &Reconstruction() const;
    // The decoder that reads back every VOP written (its macroblock states are the co-located
    // ones of the pictures it holds).
    CVideoObjectDecoder &ReconstructionDecoder() const;
    // An enhancement-layer VOP (1 P, 2 B) at frame time t with its ref_select_code, predicted from
    // past (a P-VOP) or past and future (a B-VOP) at their frame times; colocated are future's
    // macroblock states. As EncodeVOP otherwise.
    bool EncodeEnhancementVOP(int type, int refSelect, std::int32_t frameTime, CDecodedPicture const *past,
                              std::int32_t pastFrame, CDecodedPicture const *future, std::int32_t futureFrame,
                              std::vector<CVideoObjectDecoder::MacroblockState> const *colocated,
                              std::uint32_t capacity, std::string *why = nullptr);
    // An enhancement B-VOP macroblock over the other layer's picture (ref_select_code 0): a search
    // towards the past reference, the zero vector towards the future one, or their average.
    BChoice EstimateMacroblockBEnhancement(int x, int y, CVideoMV *forward, CVideoMV *backward,
                                           BReferences const &refs, int forwardRange);
    int LastQuantiser() const { return m_LastQp; }
    ~CVideoObjectEncoder() override;

    // Sprite layers (SpriteCodingEncoding.cpp). InitVOPGeometry starts the sprite from its source
    // (I420 planes of the sprite's size): a static sprite is coded at once as an I-VOP, whose output
    // follows the stream header; a low-latency one is kept for the pieces and writes nothing. Each
    // frame is then an S-VOP for the warped points of its frame corners (x, y in samples, in the
    // order left top, right top, left bottom, right bottom; the first N are used); future holds the
    // points of the frames to come, for the low-latency pieces to go ahead of (may be empty).
    bool InitVOPGeometry(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v, int yPitch, int cPitch,
                         std::uint32_t capacity, std::string *why = nullptr);
    bool EncodeVOP(std::int32_t frameTime, std::vector<double> const &warped, std::uint32_t capacity,
                   std::string *why = nullptr, std::vector<std::vector<double>> const &future = {});
    void SetWarpingPoints(std::vector<double> const &warped, CVideoRect const &rect);
    std::uint32_t CodeSpriteTrajectory();
    std::uint32_t CodeSpritePieces(std::int32_t frameTime, std::vector<std::vector<double>> const &future);
    // The sprite as the decoder holds it after the last VOP (null before the sprite).
    CDecodedPicture const *ReconstructedSprite() const;
    // 1 piece, 2 update, 4 complete, 0 stopped (pieces and updates all sent).
    int SpriteTransmitState() const { return m_SpriteState; }
    static double RoundToHalfSample(double v);
    // Columns of the next piece: budget / (height x bits per macroblock), at least 2.
    static int SpritePieceWidth(std::int64_t budget, int heightMB, double bitsPerMB);

    // Header writers (count returned).
    std::uint32_t CodeVOLHead();
    std::uint32_t CodeGOVHead(std::int32_t frameTime);
    std::uint32_t CodeVOPHead(int qp);
    void InitVideoPackets();
    std::uint32_t WriteVideoPacketHeader(int qp);
    std::uint32_t StartVideoPacket(int column, int row, int qp);
    int MacroblockNumberWidth() const { return m_MBNumberBits; }
    int TimeIncrementWidth() const { return m_IncrementBits; }

    // Statistics and rate control of this object.
    CBitStatistics m_VOPStatistics, m_SequenceStatistics, m_MacroblockStatistics;
    CRateControl m_RateControl;

    alignas(16) std::int16_t m_Coefficients[64]{};

private:
    struct SearchReference;
    void PutRaw(std::uint32_t value, int n) { m_Writer->PutBits(value, n); }
    bool EncodeVOPAt(int qp, std::string *why);
    void EncodeVOPData(int qp);
    void EncodePartitionedVOP(int qp);
    void MotionEstimatePVOP();
    // The vectors of a vector file in read mode, read once per VOP and put back before each pass.
    std::vector<CVideoMV> m_FileMV;
    void MotionEstimateBVOP();
    // Enhancement layers: the scalability fields of the layer and VOP headers, and the estimation
    // of their VOPs (zero vectors over a co-located picture).
    void WriteScalabilityFields();
    void WriteEnhancementVOPFields();
    void ZeroVectorsP();
    void MotionEstimateBVOPEnhancement();
    void InvalidateSearchReferences();
    // The B-VOP search references built from the reconstruction's two pictures, and their chroma at
    // a macroblock.
    void PrepareBSearch();
    BReferences BSearchReferences(int x, int y) const;
    bool ZeroVectorVOP() const { return EnhancementLayer() && RefSelectCode() == 3; }
    bool ForwardSkipVOP() const { return EnhancementLayer() && RefSelectCode() == 0; }
    void CodeIntraMacroblock(int column, int row, MacroblockCode &mb);
    void CodeInterMacroblock(int column, int row, MacroblockCode &mb, std::uint8_t const *prediction);
    void PredictPMacroblock(int column, int row, MacroblockCode const &mb, std::uint8_t *prediction) const;
    void PrepareOverlappedPrediction();
    void PredictBMacroblock(int column, int row, MacroblockCode const &mb, std::uint8_t *prediction) const;
    // Field prediction of a macroblock from one reference with two field vectors (half samples,
    // vertically in frame lines), the decoder's: Y at 0 (stride 16), U at 256 and V at 320.
    void PredictFieldMacroblock(bool future, int column, int row, int const (&select)[2],
                                CVideoPoint const (&vectors)[2], int rounding, std::uint8_t *prediction) const;
    // A B-VOP macroblock with field vectors or in field direct mode; false when it has neither.
    bool PredictBFieldMacroblock(int column, int row, MacroblockCode const &mb, std::uint8_t *prediction) const;
    std::uint32_t WriteMacroblock(int column, int row, MacroblockCode &mb);
    std::uint32_t WriteIntraBlocks(MacroblockCode const &mb, bool dcs, bool texture);
    std::uint32_t WriteInterBlocks(MacroblockCode const &mb);
    bool NeighbourAvailable(int column, int row) const;
    // Each macroblock's bits join the VOP's statistics in every loop, so the rate control sees them
    // all: texture in counter 1, the rest of the macroblock in counter 19.
    void AddMacroblockStatistics(std::uint32_t bits, std::uint32_t texture);
    // A P-VOP macroblock not coded is not coded in the B-VOPs before it either, whose sources the
    // encoder has not seen yet: with B-VOPs in the layer P-VOP macroblocks are always coded.
    bool SkipAllowed() const { return m_VOL.word[285] == 0 || EnhancementLayer(); }
    std::int32_t DecoderTime(std::int32_t frameTime) const;
    void SplitTime(std::int32_t frameTime, std::int32_t &second, std::int32_t &increment) const;

    // Sprites.
    bool SetUpSprite(std::string *why);
    void CodeVOLSpriteFields();
    void SwapSpriteGeometry();
    bool ReconstructSprite(std::uint8_t const *data, std::uint32_t length, std::string *why);
    bool ReconstructOutput(std::string &error);
    std::vector<double> m_FrameWarped; // of the S-VOP being coded
    // The sprite macroblocks a frame with these warped points needs.
    CVideoRect SpriteAreaNeeded(std::vector<double> const &warped) const;
    CVideoRect m_LastArea;
    std::uint32_t CodeSpritePiece(int mode, CVideoRect const &rect, int qp);
    void WriteSpriteUpdateMacroblock(MacroblockCode &mb);
    int m_SpriteState = 0;
    int m_SpriteMBW = 0, m_SpriteMBH = 0;
    CDecodedPicture m_SpriteSource;
    std::vector<MacroblockCode> m_SpriteCode;
    std::vector<PredictionRecord> m_SpriteIntraStore;
    std::vector<std::uint8_t> m_SpriteUpdated; // per sprite macroblock column
    double m_PieceBitsPerMB = 0, m_UpdateBitsPerMB = 0;
    int m_SentLeft = 0, m_SentRight = 0; // sprite macroblock columns sent so far, [left, right)
    bool m_SpriteSVOPs = false;          // an S-VOP has been coded

    LayerSetup m_Layer;
    std::vector<std::uint8_t> m_StreamHeader;
    std::vector<std::uint8_t> m_OutputBuffer;
    std::unique_ptr<CVideoBitWriter> m_Output;
    std::uint32_t m_OutputLength = 0;
    CDecodedPicture m_Source;
    std::unique_ptr<CReconstructionDecoder> m_Recon;
    std::unique_ptr<SearchReference> m_PastSearch, m_FutureSearch, m_PSearch;
    std::vector<MacroblockCode> m_Code;
    std::vector<PredictionRecord> m_IntraStore; // six a macroblock, this VOP's intra blocks
    std::vector<CVideoMV> m_AnchorMV;           // the newer anchor's ten vectors a macroblock
    std::vector<std::uint8_t> m_AnchorNotCoded, m_AnchorFourVectors;
    int m_MBW = 0, m_MBH = 0;
    int m_IncrementBits = 1, m_MBNumberBits = 1, m_PacketCounter = 1;
    std::int32_t m_NewerSecond = 0, m_OlderSecond = 0, m_ModuloCount = 0, m_Increment = 0;
    std::int32_t m_FrameTime = 0, m_PastTime = 0, m_FutureTime = 0; // frame times of the anchors
    int m_Rounding = 0, m_VopRounding = 0, m_VopType = 0, m_VopQp = 1, m_IntraDcVlcThr = 0, m_LastQp = 1;
    int m_ForwardRange = 16, m_BackwardRange = 16;
    std::uint32_t m_LastPacketStart = 0;
    std::uint32_t m_TextureBits = 0; // of the last macroblock written
    std::int64_t m_EstimationCost = 0;
    bool m_RateControlReady = false;
    bool m_FirstSkipTest = true;
    int m_PacketIndex = 0;
    bool m_HaveAnchor = false, m_HaveTwoAnchors = false;

    template <class Sums>
    int SearchWith(CVideoMV &vector, int x, int y, int x0, int y0, int startCost, std::uint8_t const *refY,
                   std::uint8_t const *refU, std::uint8_t const *refV, int range);
    std::uint32_t Put(std::uint32_t value, int n);
    std::uint32_t PutIfWriting(std::uint32_t value, int n, bool countOnly);
    std::uint32_t SendBlock(std::int16_t const *levels, int startIndex, std::uint8_t const *scan,
                            std::uint32_t (CVideoObjectEncoder::*event)(int, int, int, int), int qp);
    std::uint32_t SendBlockRVLC(std::int16_t const *levels, int startIndex, std::uint8_t const *scan,
                                std::uint32_t (CVideoObjectEncoder::*event)(int, int, int, bool), bool countOnly);
    std::uint32_t SendCodedEvent(int slot, int index, int level);
    std::int32_t const *Matrix(bool intra, bool alphaBlock) const;
    void InverseIntra(std::int16_t *coef, std::uint8_t *recon, int reconStride);
    void InverseInter(std::int16_t *coef, std::int16_t *residual, int residualStride);

    CVideoBitWriter *m_Writer;
    StreamSyntax m_Syntax;
    int m_EscapeMode;
    std::unique_ptr<CEntropyEncoderSet> m_Vlc;
    std::unique_ptr<CInvBlockDCT> m_ChenWang;
};

// The samples a sprite piece covers: offsets and size (in macroblocks) from the sprite's left and top.
CVideoRect SpritePieceSamples(CVideoRect const &sprite, CVideoRect const &pieceMB);

// Codeword index of an event or -1 (level is the magnitude).
int InterEventIndexNotLast(int run, int level);
int InterEventIndexLast(int run, int level);
int IntraEventIndex(int last, int run, int level);
int RvlcEventIndex(bool intra, int last, int run, int level);
