// Whole VOPs: the layer's set-up and stream header, the source picture, motion estimation over a
// VOP, the macroblock coders of I-, P- and B-VOPs, the macroblock loops with video packets and data
// partitioning, and the reconstruction. The reconstruction is the decoder's own reading of the bytes
// just written, so the pictures the encoder predicts from are the ones every decoder of the stream
// holds, with one reconstruction kernel for both.
#include "imaging/mpeg4/Dequantise.h"
#include "imaging/mpeg4/InverseDCT.h"
#include "imaging/mpeg4/TextureTables.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// One predictor position: the offset in macroblocks from the current one, and the block number
// inside that macroblock. An offset of 0, 0 means a block of the current macroblock, which must
// already have been coded. Block 3, for instance, takes all three of its predictors from blocks 2,
// 0 and 1 of its own macroblock.
struct NeighbourBlock {
    int dx, dy, block;
};
// [block][0 left, 1 above-left, 2 above], as the decoder finds its DC/AC predictors.
const NeighbourBlock kPredictionNeighbour[6][3] = {
    {{-1, 0, 1}, {-1, -1, 3}, {0, -1, 2}}, {{0, 0, 0}, {0, -1, 2}, {0, -1, 3}},
    {{-1, 0, 3}, {-1, 0, 1}, {0, 0, 0}},   {{0, 0, 2}, {0, 0, 0}, {0, 0, 1}},
    {{-1, 0, 4}, {-1, -1, 4}, {0, -1, 4}}, {{-1, 0, 5}, {-1, -1, 5}, {0, -1, 5}},
};

// Rounds to the nearest integer with halves away from zero, for a positive d: 7 / 2 gives 4 and -7
// / 2 gives -4. CodeIntraMacroblock uses it to rescale a predictor from its neighbour's quantiser
// to the current one.
int RoundedDivide(int n, int d)
{
    return n >= 0 ? (n + d / 2) / d : (n - d / 2) / d;
}

// The smallest f_code whose window holds every vector of a search of range samples (with its half
// sample).
int FCodeForRange(int range)
{
    // Vectors count in half samples, so a range of r samples reaches 2r + 1. Range 15 gives 31 and
    // stays at f_code 1, range 16 gives 33 and needs 2, range 128 gives 257 and needs 5. The loop
    // stops at 7 even when the range is larger still.
    int f = 1;
    while (f < 7 && 2 * range + 1 > (32 << (f - 1)) - 1)
        ++f;
    return f;
}

// The two markers close the first partition of a packet, this one in I-VOPs and the next in
// P-VOPs. Each must be written with exactly the width noted beside it, as the flush step of
// EncodePartitionedVOP does.
constexpr std::uint32_t kDcMarker = 0x6B001;     // 19 bits
constexpr std::uint32_t kMotionMarker = 0x1F001; // 17 bits

} // namespace

// The decoder that reads back every VOP the encoder writes.
class CReconstructionDecoder : public CVideoObjectDecoder
{
public:
    // The base class receives the address of m_Bits before that member is constructed, so the base
    // constructor may keep the pointer but must not read through it.
    explicit CReconstructionDecoder(StreamSyntax syntax) : CVideoObjectDecoder(&m_Bits, syntax) {}
    // Reads the layer header just as it will stand in the stream. It has to succeed before the
    // first Decode, because the pictures and the macroblock state are set up here from what the
    // header says.
    bool Open(std::vector<std::uint8_t> const &header)
    {
        m_Bits.Attach(header.data(), static_cast<std::uint32_t>(header.size()));
        return ReadStreamHeader() && PrepareLayer();
    }
    // Reads one VOP from its start code on. Each step depends on the one before, and a VOP whose
    // header reads as anything but coded counts as a failure, since the encoder needs a picture
    // from each VOP it writes.
    bool Decode(std::uint8_t const *data, std::uint32_t length)
    {
        m_Bits.Attach(data, length);
        if (FindNextStartCode() != 0)
            return Fail("no VOP start code");
        if (ParseVOPHeader() != kVopCoded || !DecodeVOPData())
            return false;
        m_Last = VOPCodingType();
        // A B-VOP is never an anchor, so it stays in the working picture and both anchors survive
        // it. I- and P-VOPs are committed and become the newer anchor.
        if (m_Last != 2)
            CommitAnchor();
        return true;
    }
    // The picture of the latest successful Decode, wherever it lives: the working picture after a
    // B-VOP, the newer anchor slot after an I- or P-VOP.
    CDecodedPicture const &Last() { return m_Last == 2 ? Current() : *m_Pictures[static_cast<std::size_t>(m_NewerSlot)]; }
    // The sprite VOP (or a low-latency sprite's empty start), and the sprite as read.
    bool DecodeSpriteVOP(std::uint8_t const *data, std::uint32_t length)
    {
        m_Bits.Attach(data, length);
        return DecodeSprite();
    }
    // Null until a sprite has been read completely, so callers have to test the result.
    CDecodedPicture const *SpriteSamples() const { return SpriteReady() ? m_SpriteSamples.get() : nullptr; }
    // Past() is the older anchor and Future() the newer. While a P-VOP is being coded it has not
    // been committed yet, so its reference is Future(), and Past() serves only B-VOPs.
    CDecodedPicture const &Past() const { return *m_Pictures[static_cast<std::size_t>(m_OlderSlot)]; }
    CDecodedPicture const &Future() const { return *m_Pictures[static_cast<std::size_t>(m_NewerSlot)]; }
    // Runs the decoder's own kernel. The 384 bytes at pred hold 16 by 16 luma samples, then 8 by 8
    // of U at offset 256 and 8 by 8 of V at offset 320, the layout CodeInterMacroblock subtracts
    // from the source.
    void Predict(CDecodedPicture const &ref, int mbx, int mby, std::array<std::array<int, 2>, 4> const &mv,
                 bool fourVectors, int rounding, std::uint8_t *pred) const
    {
        PredictMacroblock(ref, mbx, mby, mv, fourVectors, rounding, pred);
    }

    // The vectors of a P-VOP's macroblocks for the overlapped prediction, which needs those of the
    // macroblocks to the right and below.
    void SetMotion(std::size_t i, bool intra, bool fourVectors, std::array<std::array<int, 2>, 4> const &mv)
    {
        MacroblockState &m = m_MB[i];
        // The state is cleared first, so nothing from the last decoded VOP remains in fields not
        // set below.
        m = MacroblockState{};
        // The decoder's macroblock types: 0 stands for intra and 2 for inter here.
        m.type = intra ? 0 : 2;
        m.fourVectors = fourVectors;
        m.mv = mv;
        m.packet = 0;
    }
    // Replaces only the luma part of a prediction, so Predict must have filled the chroma part.
    // SetMotion has to have run for the whole VOP beforehand, not just for this macroblock.
    void PredictOverlapped(CDecodedPicture const &ref, int mbx, int mby, int rounding, std::uint8_t *pred) const
    {
        PredictLumaOBMC(ref, mbx, mby, m_MB[static_cast<std::size_t>(mby * m_MBW + mbx)], rounding, pred, 16);
    }
    // Two field vectors in the decoder's units (vertically in field lines).
    void PredictField(CDecodedPicture const &ref, int mbx, int mby, std::array<int, 2> const &select,
                      std::array<std::array<int, 2>, 2> const &mv, int rounding, std::uint8_t *pred) const
    {
        // The field kernel takes its three planes separately; these offsets and pitches give the
        // same 384-byte layout as Predict.
        PredictFields(ref, mbx, mby, select, mv, rounding, pred, 16, pred + 256, pred + 320, 8);
    }
    // The time units of a frame the standard syntax's field direct mode counts in (0: not known yet).
    int FramePeriod() const { return m_FramePeriod; }

private:
    CVideoBitReader m_Bits;
    // Coding type of the last VOP that decoded fully. It is set only after the data has been read,
    // so a failed Decode leaves the old value.
    int m_Last = 0;
};

// A reference picture for block matching: luma and chroma repeated beyond the picture as the
// decoder's prediction repeats them, with the borders the search kernels need, and the luma at half
// samples.
struct CVideoObjectEncoder::SearchReference {
    // Samples added on each side of the picture. The chroma border is half the luma border because
    // the chroma planes have half the resolution, so both cover the same distance.
    enum : int { kLuma = 32, kChroma = 16 };
    std::vector<std::uint8_t> y, u, v, half;
    int lumaPitch = 0, chromaPitch = 0, width = 0, height = 0;
    // The rounding type the half-sample plane was built with, or -1 when the planes are stale. The
    // B-VOP search asks for 0 and rebuilds on any other value.
    int rounding = -1;

    // Takes the size from the stride and row count, which cover whole macroblocks, but the samples
    // from the visible picture only. With a picture 100 wide on a stride of 112, the pitch becomes
    // 112 + 64 = 176, and columns 100 to 111 repeat sample 99 just as the border does.
    void Build(CDecodedPicture const &p, int roundingType)
    {
        width = p.lumaStride;
        height = p.lumaRows;
        lumaPitch = width + 2 * kLuma;
        chromaPitch = width / 2 + 2 * kChroma;
        y.resize(static_cast<std::size_t>(lumaPitch) * static_cast<std::size_t>(height + 2 * kLuma));
        u.resize(static_cast<std::size_t>(chromaPitch) * static_cast<std::size_t>(height / 2 + 2 * kChroma));
        v.resize(u.size());
        Extend(p.y.data(), p.lumaStride, p.width, p.height, y.data(), lumaPitch, width + 2 * kLuma,
               height + 2 * kLuma, kLuma);
        Extend(p.u.data(), p.chromaStride, p.width >> 1, p.height >> 1, u.data(), chromaPitch,
               width / 2 + 2 * kChroma, height / 2 + 2 * kChroma, kChroma);
        Extend(p.v.data(), p.chromaStride, p.width >> 1, p.height >> 1, v.data(), chromaPitch,
               width / 2 + 2 * kChroma, height / 2 + 2 * kChroma, kChroma);
        // Recorded together with the plane built on the next line: this value is what tells later
        // callers whether the half samples can be reused.
        rounding = roundingType;
        CVideoObjectEncoder::BuildHalfSamplePlane(Luma(), lumaPitch, width, height, roundingType, half);
    }
    // Copies w by h samples into a dw by dh area with the picture's corner at (border, border),
    // and repeats the nearest edge sample everywhere else. Rows above and below come from clamping
    // the source row, so the corners are filled without a separate step.
    static void Extend(std::uint8_t const *src, int stride, int w, int h, std::uint8_t *dst, int pitch, int dw,
                       int dh, int border)
    {
        // A picture one sample wide or high has a halved chroma size of 0. Raising it to 1 keeps
        // the clamp range valid and row[w - 1] inside the row.
        w = std::max(w, 1);
        h = std::max(h, 1);
        for (int j = 0; j < dh; ++j) {
            std::uint8_t const *row = src + std::clamp(j - border, 0, h - 1) * stride;
            std::uint8_t *o = dst + j * pitch;
            // Each row is written in three runs. With w = 100, dw = 176 and border = 32 they are
            // 32 samples on the left, 100 copied and 44 on the right, of which 12 reach the
            // macroblock boundary and 32 are the border.
            int const left = std::min(border, dw);
            std::memset(o, row[0], static_cast<std::size_t>(left));
            int const inside = std::min(w, dw - border);
            std::memcpy(o + border, row, static_cast<std::size_t>(inside));
            if (border + inside < dw)
                std::memset(o + border + inside, row[w - 1], static_cast<std::size_t>(dw - border - inside));
        }
    }
    // Points at picture sample (0, 0), inside the border. Offsets down to -32 in either direction
    // still lie in the allocated plane.
    std::uint8_t const *Luma() const { return y.data() + kLuma * lumaPitch + kLuma; }
    // Address of chroma sample (cx, cy) counted from the picture's corner; as with Luma(), small
    // negative positions fall in the border.
    std::uint8_t const *U(int cx, int cy) const { return u.data() + (kChroma + cy) * chromaPitch + kChroma + cx; }
    std::uint8_t const *V(int cx, int cy) const { return v.data() + (kChroma + cy) * chromaPitch + kChroma + cx; }
};

// Here, where the reconstruction and search references are complete types.
CVideoObjectEncoder::CVideoObjectEncoder(CVideoBitWriter *writer, StreamSyntax syntax, int escapeMode)
    : m_SearchKernel(CpuFeatureLevel() >= 3 ? &CVideoObjectEncoder::SearchMacroblockSIMD
                                            : &CVideoObjectEncoder::SearchMacroblock),
      m_Writer(writer), m_Syntax(syntax), m_EscapeMode(escapeMode)
{
    m_Vlc = BuildEncoderSet(writer);
    m_ChenWang = std::make_unique<CInvBlockDCT>(8);
    // The default matrices are only starting values. A caller with others has to put them in
    // before BeginLayer, which writes the layer header once.
    std::copy(kDefaultIntraMatrix.begin(), kDefaultIntraMatrix.end(), m_VOL.IntraMatrix());
    std::copy(kDefaultNonIntraMatrix.begin(), kDefaultNonIntraMatrix.end(), m_VOL.NonIntraMatrix());
    std::copy(kDefaultIntraMatrix.begin(), kDefaultIntraMatrix.end(), m_VOL.GreyIntraMatrix());
    std::copy(kDefaultNonIntraMatrix.begin(), kDefaultNonIntraMatrix.end(), m_VOL.GreyNonIntraMatrix());
}

CVideoObjectEncoder::~CVideoObjectEncoder() = default;

// Prepares everything whose size depends on the layer, writes the stream header and opens the
// reconstruction decoder on it. The words of m_VOL and m_VOP must be filled in before the call,
// since the checks and the header read them. On success no anchor exists, so the first VOP has to
// be an I-VOP.
bool CVideoObjectEncoder::BeginLayer(LayerSetup const &setup, std::string *why)
{
    // Returns false so that a check can refuse and leave in a single statement; why may be null
    // when the caller does not want the text.
    auto refuse = [&](char const *text) {
        if (why)
            *why = text;
        return false;
    };
    // 8191 is the largest value of the 13-bit width and height fields.
    if (setup.width < 1 || setup.height < 1 || setup.width > 8191 || setup.height > 8191)
        return refuse("a layer is 1 to 8191 samples wide and high");
    // The field holds 15 bits in the system's syntax and 16 bits in the standard one, hence the
    // two limits.
    if (m_VOL.word[4] < 1 || m_VOL.word[4] > (m_Syntax == StreamSyntax::Qe10 ? 32767 : 65535))
        return refuse("the time resolution does not fit its field");
    // Written as a negated comparison so that a rate that is not a number would be refused as
    // well.
    if (!(m_VOL.FrameRate() > 0))
        return refuse("the frame rate is not positive");
    if (m_VOL.word[17] && m_VOP.word[20])
        return refuse("interlaced VOPs are not coded with data partitioning");
    if (EnhancementLayer()) {
        if (m_Syntax != StreamSyntax::Qe10)
            return refuse("enhancement layers are coded in the system's syntax only");
        if (m_VOL.word[17] || m_VOP.word[20])
            return refuse("enhancement layers are coded without data partitioning and interlace");
        for (int k = 289; k <= 292; ++k)
            if (m_VOL.word[k] < 1 || m_VOL.word[k] > 31)
                return refuse("a sampling factor is 1 to 31");
    }
    // Mode 0 uses no vector file, 1 reads one, and any other value writes one. The file is opened
    // before the layer's sizes and arrays change, so a failure to open it leaves those as they
    // were.
    if (setup.vectorFileMode != 0) {
        int const mode = setup.vectorFileMode == 1 ? CMotionVectorFile::kRead : CMotionVectorFile::kWrite;
        if (!m_VectorFile.Open(setup.vectorFilePath, mode)) {
            if (why)
                *why = m_VectorFile.Error();
            return false;
        }
    }
    m_Layer = setup;
    // Rounded up to whole macroblocks: a width of 176 gives 11 columns, 177 gives 12.
    m_MBW = (setup.width + 15) / 16;
    m_MBH = (setup.height + 15) / 16;
    m_MBPerRow = m_MBW;
    m_MBRows = m_MBH;
    m_MBCount = m_MBW * m_MBH;
    m_BandWidth = setup.bandWidth;
    std::size_t const n = static_cast<std::size_t>(m_MBCount);
    // Ten vectors for each macroblock: slot 0 for the whole macroblock, 1 to 4 for its luma
    // blocks, 5 and 6 for the top field and 7 and 8 for the bottom field, each pair indexed by the
    // reference field chosen. The anchor arrays keep the same layout for the next B-VOPs.
    m_MV.assign(n * 10, CVideoMV());
    m_AnchorMV.assign(n * 10, CVideoMV());
    m_AnchorNotCoded.assign(n, 0);
    m_AnchorFourVectors.assign(n, 0);
    m_AnchorField.assign(n, 0);
    m_Code.assign(n, MacroblockCode());
    // Six prediction records for each macroblock, found at index * 6 + block.
    m_IntraStore.assign(n * 6, PredictionRecord{});
    m_Source.Allocate(setup.width, setup.height);
    // Reversible codes cannot carry every intra DC: the DC goes apart.
    m_IntraDcVlcThr = ReversibleVlc() ? 0 : std::clamp(m_VOP.word[8], 0, 7);
    // The width of the time increment differs by syntax. The system's counts the bits of the
    // resolution itself, the standard the bits needed for values from 0 to resolution - 1. A
    // resolution of 32 thus gives 6 bits here and 5 in the other branch.
    if (m_Syntax == StreamSyntax::Qe10) {
        int bits = 0;
        for (std::uint32_t r = static_cast<std::uint32_t>(m_VOL.word[4]); r; r >>= 1)
            ++bits;
        m_IncrementBits = std::clamp(bits, 1, 16);
    } else {
        int bits = 0;
        // A resolution of 1 leaves the loop with 0 bits; the maximum below keeps a field of one
        // bit.
        while ((1 << bits) < m_VOL.word[4])
            ++bits;
        m_IncrementBits = std::max(bits, 1);
        m_VOL.word[15] = 1; // the standard syntax codes without OBMC
    }
    // A negative count of warping points means a layer without a sprite. The set-up has to come
    // before the output buffer is allocated, because the size below also uses the sprite's
    // macroblock grid.
    if (setup.warpingPoints >= 0 && !SetUpSprite(why))
        return false;
    // The output of one VOP: two bytes a sample of the macroblock grid (the sprite's when larger).
    std::size_t const samples = std::max(static_cast<std::size_t>(m_MBW) * 16 * static_cast<std::size_t>(m_MBH) * 16,
                                         static_cast<std::size_t>(m_SpriteMBW) * 16 * static_cast<std::size_t>(m_SpriteMBH) * 16);
    // For a 176 by 144 layer, 25344 samples give 50688 bytes plus 4096 of headroom. A VOP that
    // still runs over is caught in EncodeVOP by the writer's overflow flag.
    std::size_t const capacity = samples * 2 + 4096;
    m_OutputBuffer.assign(capacity, 0);
    // The writer works directly in m_OutputBuffer, so the vector must not be resized or reassigned
    // while this writer is in use.
    m_Output = std::make_unique<CVideoBitWriter>(m_OutputBuffer.data(), static_cast<std::uint32_t>(capacity));
    // From here on the coders write to the layer's own buffer instead of the writer given to the
    // constructor.
    AttachWriter(m_Output.get());
    m_Output->Reset();
    CodeVOLHead();
    // The header is built in the VOP buffer, copied out and the writer reset, so the first VOP
    // starts at byte 0 again.
    m_StreamHeader.assign(m_OutputBuffer.begin(), m_OutputBuffer.begin() + m_Output->ByteCount());
    m_Output->Reset();
    m_Recon = std::make_unique<CReconstructionDecoder>(m_Syntax);
    if (!m_Recon->Open(m_StreamHeader)) {
        if (why)
            *why = m_Recon->Error();
        // Without a decoder EncodeVOP refuses to run, so a layer whose header does not read back
        // cannot be used by mistake.
        m_Recon.reset();
        return false;
    }
    // New references start with rounding -1 and are therefore built on first use; nothing is
    // computed from pictures that do not exist yet.
    m_PastSearch = std::make_unique<SearchReference>();
    m_FutureSearch = std::make_unique<SearchReference>();
    m_PSearch = std::make_unique<SearchReference>();
    m_NewerSecond = m_OlderSecond = 0;
    m_HaveAnchor = m_HaveTwoAnchors = false;
    m_Rounding = 0;
    return true;
}

CDecodedPicture const &CVideoObjectEncoder::Reconstruction() const
{
    // Requires a BeginLayer that succeeded: the decoder is dereferenced without a test, here and
    // in ReconstructionDecoder.
    return m_Recon->Last();
}

CVideoObjectDecoder &CVideoObjectEncoder::ReconstructionDecoder() const
{
    return *m_Recon;
}

// Copies the visible picture only, row by row, so the caller's pitches may be larger than the
// width. It has to run before EncodeVOP, whose estimation and macroblock coders read m_Source.
void CVideoObjectEncoder::LoadSource(std::uint8_t const *y, std::uint8_t const *u, std::uint8_t const *v, int yPitch,
                                     int cPitch)
{
    CDecodedPicture &s = m_Source;
    for (int r = 0; r < s.height; ++r)
        std::memcpy(s.y.data() + r * s.lumaStride, y + static_cast<std::ptrdiff_t>(r) * yPitch,
                    static_cast<std::size_t>(s.width));
    // Odd sizes round up for chroma: 5 luma samples have 3 chroma samples, and the caller's planes
    // must hold that many.
    int const cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
    for (int r = 0; r < ch; ++r) {
        std::memcpy(s.u.data() + r * s.chromaStride, u + static_cast<std::ptrdiff_t>(r) * cPitch,
                    static_cast<std::size_t>(cw));
        std::memcpy(s.v.data() + r * s.chromaStride, v + static_cast<std::ptrdiff_t>(r) * cPitch,
                    static_cast<std::size_t>(cw));
    }
    FillSourceEdges();
}

void CVideoObjectEncoder::FillSourceEdges()
{
    // Every sample up to the macroblock boundary repeats the picture's edge, so the last macroblock
    // column and row code what the picture shows and nothing else.
    CDecodedPicture &s = m_Source;
    // Right margin first, bottom rows second. The bottom rows copy the whole stride of the last
    // visible row, so that row must already have its margin, or the lower right corner would hold
    // old samples.
    auto fill = [](std::uint8_t *plane, int stride, int rows, int w, int h) {
        for (int r = 0; r < h; ++r)
            std::memset(plane + r * stride + w, plane[r * stride + w - 1], static_cast<std::size_t>(stride - w));
        for (int r = h; r < rows; ++r)
            std::memcpy(plane + r * stride, plane + (h - 1) * stride, static_cast<std::size_t>(stride));
    };
    fill(s.y.data(), s.lumaStride, s.lumaRows, s.width, s.height);
    int const cw = (s.width + 1) / 2, ch = (s.height + 1) / 2;
    fill(s.u.data(), s.chromaStride, s.chromaRows, cw, ch);
    fill(s.v.data(), s.chromaStride, s.chromaRows, cw, ch);
}

// A neighbour can serve as a predictor only inside the picture and in the same video packet, since
// a decoder must be able to start at any packet. The loops set the packet number to -1 for the
// whole VOP first and fill it in as macroblocks are coded, so those still to come are refused too.
bool CVideoObjectEncoder::NeighbourAvailable(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_MBW || row >= m_MBH)
        return false;
    return m_Code[static_cast<std::size_t>(row * m_MBW + column)].packet == m_PacketIndex;
}

// ------------------------------------------------------------------------------ motion estimation

void CVideoObjectEncoder::MotionEstimatePVOP()
{
    // Chooses each macroblock's mode and vectors for a P-VOP and leaves them in m_Code and m_MV.
    // It also sums the matching cost, from which EncodeVOP derives the mean absolute difference
    // for the rate model.
    SearchReference &ref = *m_PSearch;
    // Rebuilt on each call: the reference is the newest anchor, and its half samples depend on
    // this VOP's rounding type.
    ref.Build(m_Recon->Future(), m_VopRounding);
    m_EstimationCost = 0;
    // The search kernels take their reference from these members rather than from arguments, so
    // all of them must be set before the first EstimateMacroblockP.
    m_ReferenceRect = CVideoRect(0, 0, ref.width, ref.height);
    m_ReferenceLuma = ref.Luma();
    m_ReferenceLumaPitch = ref.lumaPitch;
    m_ReferenceChromaPitch = ref.chromaPitch;
    m_HalfSamplePlane = ref.half.data();
    // The half-sample plane has two samples for each picture sample and no side borders in its
    // pitch, unlike the luma plane above.
    m_HalfSamplePitch = 2 * ref.width;
    CDecodedPicture const &s = m_Source;
    // The file's vectors are copied in anew on each call, because the search overwrites m_MV and
    // EncodeVOP may come through here once for each quantiser it tries.
    if (m_VectorFile.Mode() == CMotionVectorFile::kRead) {
        if (m_MV.size() < m_FileMV.size())
            m_MV.resize(m_FileMV.size());
        std::copy(m_FileMV.begin(), m_FileMV.end(), m_MV.begin());
    }
    for (int row = 0; row < m_MBH; ++row)
        for (int column = 0; column < m_MBW; ++column) {
            int const x = 16 * column, y = 16 * row;
            LoadMacroblock(s.y.data() + y * s.lumaStride + x, s.u.data() + (y / 2) * s.chromaStride + x / 2,
                           s.v.data() + (y / 2) * s.chromaStride + x / 2, nullptr, s.lumaStride, s.chromaStride);
            std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
            PChoice const c = EstimateMacroblockP(x, y, &m_MV[i * 10], ref.U(x / 2, y / 2), ref.V(x / 2, y / 2),
                                                  m_ForwardRange, m_Layer.rateControl);
            m_EstimationCost += c.result;
            MacroblockCode &mb = m_Code[i];
            mb.intra = c.intra;
            mb.fourVectors = c.fourVectors;
            mb.fieldPred = c.field;
            mb.fieldSelect[0] = c.topSelect;
            mb.fieldSelect[1] = c.bottomSelect;
            // All ten slots are kept meaningful for those who read them later. An intra macroblock
            // gets zero vectors, and a macroblock with a single vector repeats it in slots 1 to 9,
            // so a reader can take a block's slot without asking for the mode.
            if (c.intra)
                for (int k = 0; k < 10; ++k)
                    m_MV[i * 10 + static_cast<std::size_t>(k)] = CVideoMV();
            else if (!c.fourVectors && !c.field)
                for (int k = 1; k < 10; ++k)
                    m_MV[i * 10 + static_cast<std::size_t>(k)] = m_MV[i * 10];
        }
}

// Searches both anchors for each macroblock of a B-VOP and records mode, vectors, field choices
// and direct delta in m_Code. Nothing goes to m_MV, since B-VOPs are not references.
void CVideoObjectEncoder::MotionEstimateBVOP()
{
    SearchReference &past = *m_PastSearch, &future = *m_FutureSearch;
    // Built only when stale. EncodeVOP swaps the two references when a new anchor arrives, so
    // planes built for the future anchor are reused when it becomes the past one.
    if (past.rounding != 0)
        past.Build(m_Recon->Past(), 0);
    if (future.rounding != 0)
        future.Build(m_Recon->Future(), 0);
    m_ReferenceRect = CVideoRect(0, 0, past.width, past.height);
    m_ReferenceLuma = past.Luma();
    m_ReferenceLumaPitch = past.lumaPitch;
    m_ReferenceChromaPitch = past.chromaPitch;
    m_HalfSamplePlane = past.half.data();
    m_HalfSamplePitch = 2 * past.width;
    // Only the pointers are set for the backward side: both references belong to the same layer,
    // so pitches and rectangle are shared.
    m_BackwardReferenceLuma = future.Luma();
    m_BackwardHalfSamplePlane = future.half.data();
    // Distances on the decoder's time scale: trb from the past anchor to this VOP, trd from the
    // past anchor to the future one. Direct mode divides by trd, so the anchors must lie at
    // different times.
    int const trb = DecoderTime(m_FrameTime) - DecoderTime(m_PastTime);
    int const trd = DecoderTime(m_FutureTime) - DecoderTime(m_PastTime);
    CDecodedPicture const &s = m_Source;
    for (int row = 0; row < m_MBH; ++row)
        for (int column = 0; column < m_MBW; ++column) {
            std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
            MacroblockCode &mb = m_Code[i];
            mb.intra = false;
            mb.fourVectors = false;
            // Where the newer anchor skipped the co-located macroblock, a B-VOP carries no bits at
            // all for it. Such a macroblock needs no search, and WriteMacroblock passes over it.
            mb.bSilent = m_AnchorNotCoded[i] != 0;
            if (mb.bSilent)
                continue;
            int const x = 16 * column, y = 16 * row;
            LoadMacroblock(s.y.data() + y * s.lumaStride + x, s.u.data() + (y / 2) * s.chromaStride + x / 2,
                           s.v.data() + (y / 2) * s.chromaStride + x / 2, nullptr, s.lumaStride, s.chromaStride);
            BReferences const refs{past.U(x / 2, y / 2), past.V(x / 2, y / 2), future.U(x / 2, y / 2),
                                   future.V(x / 2, y / 2)};
            CVideoMV forward[5], backward[5];
            // The file array holds five forward vectors for each macroblock, then five backward
            // ones for each. With 99 macroblocks, number 10 has its forward vectors from 50 on and
            // its backward ones from 495 + 50 = 545 on.
            if (m_VectorFile.Mode() == CMotionVectorFile::kRead) {
                std::size_t const count = static_cast<std::size_t>(m_MBW * m_MBH);
                std::copy_n(&m_FileMV[i * 5], 5, forward);
                std::copy_n(&m_FileMV[5 * count + i * 5], 5, backward);
            }
            BChoice const c = m_VOP.word[20]
                                  ? EstimateMacroblockBInterlaced(x, y, forward, backward, i, refs, m_ForwardRange,
                                                                  m_BackwardRange, 2)
                                  : EstimateMacroblockB(x, y, forward, backward, &m_AnchorMV[i * 10],
                                                        m_AnchorFourVectors[i] != 0, refs, trb, trd, m_ForwardRange,
                                                        m_BackwardRange, 2);
            mb.bMode = c.mode;
            mb.fieldPred = c.field;
            for (int f = 0; f < 2; ++f) {
                mb.fieldSelect[f] = c.fieldSelect[f];
                mb.fieldSelectBack[f] = c.fieldSelectBack[f];
                mb.fieldForward[f] = c.fieldForward[f];
                mb.fieldBackward[f] = c.fieldBackward[f];
            }
            mb.forward = forward[0].TruePoint();
            mb.backward = backward[0].TruePoint();
            // Kept in the same layout as in read mode; EncodeVOP hands the array to the file once
            // the VOP has been accepted. A retry at another quantiser simply overwrites it.
            if (m_VectorFile.Mode() == CMotionVectorFile::kWrite) {
                std::size_t const count = static_cast<std::size_t>(m_MBW * m_MBH);
                std::copy_n(forward, 5, &m_FileMV[i * 5]);
                std::copy_n(backward, 5, &m_FileMV[5 * count + i * 5]);
            }
            // The delta has a meaning in direct mode only, so it is zeroed for the other modes.
            mb.delta = c.mode == 0 ? c.delta : CVideoPoint{0, 0};
        }
}

void CVideoObjectEncoder::InvalidateSearchReferences()
{
    // -1 matches no rounding type, so the next B-VOP search builds both references again from the
    // decoder's anchor pictures.
    m_PastSearch->rounding = -1;
    m_FutureSearch->rounding = -1;
}

// Sets up the same shared search state as MotionEstimateBVOP, but leaves the loop over macroblocks
// to the caller. It has to run before BSearchReferences, which reads the planes built here.
void CVideoObjectEncoder::PrepareBSearch()
{
    SearchReference &past = *m_PastSearch, &future = *m_FutureSearch;
    if (past.rounding != 0)
        past.Build(m_Recon->Past(), 0);
    if (future.rounding != 0)
        future.Build(m_Recon->Future(), 0);
    m_ReferenceRect = CVideoRect(0, 0, past.width, past.height);
    m_ReferenceLuma = past.Luma();
    m_ReferenceLumaPitch = past.lumaPitch;
    m_ReferenceChromaPitch = past.chromaPitch;
    m_HalfSamplePlane = past.half.data();
    m_HalfSamplePitch = 2 * past.width;
    m_BackwardReferenceLuma = future.Luma();
    m_BackwardHalfSamplePlane = future.half.data();
}

CVideoObjectEncoder::BReferences CVideoObjectEncoder::BSearchReferences(int x, int y) const
{
    // x and y are luma positions and are halved for the chroma planes. The pointers lead into the
    // references' buffers and hold only until those are built again.
    SearchReference const &past = *m_PastSearch, &future = *m_FutureSearch;
    return BReferences{past.U(x / 2, y / 2), past.V(x / 2, y / 2), future.U(x / 2, y / 2), future.V(x / 2, y / 2)};
}

// ----------------------------------------------------------------------------- macroblock coders

template <class Sample>
bool CVideoObjectEncoder::ChooseFieldDCT(Sample const *block, int stride)
{
    // Measures how the even lines correlate with the odd ones over 128 sample pairs. Frame DCT is
    // kept only for a coefficient above 0.5: identical line pairs give 1 and stay in frame order,
    // while fields that differ through motion fall below and are separated.
    std::int64_t sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (int k = 0; k < 8; ++k)
        for (int i = 0; i < 16; ++i) {
            std::int64_t const x = block[2 * k * stride + i], y = block[(2 * k + 1) * stride + i];
            sx += x, sy += y, sxx += x * x, syy += y * y, sxy += x * y;
        }
    // Product of the two variance sums, each being the sum of squares less the squared sum over
    // 128. It is 0 when either field is flat; the coefficient is then undefined, the division is
    // not reached, and field DCT is chosen.
    double const p = (double(syy) - double(sy) * double(sy) / 128.0) * (double(sxx) - double(sx) * double(sx) / 128.0);
    return !(p > 0 && (double(sxy) - double(sx) * double(sy) / 128.0) / std::sqrt(p) > 0.5);
}

// Works in two passes over the six blocks. AC prediction is one flag for the whole macroblock, so
// the first pass quantises all blocks and adds up what prediction would gain, and the second
// subtracts it, finds the coded blocks and stores the records. mb must be the entry of m_Code at
// this position with its qp set.
void CVideoObjectEncoder::CodeIntraMacroblock(int column, int row, MacroblockCode &mb)
{
    CDecodedPicture const &s = m_Source;
    // Field DCT codes the top field in the upper blocks and the bottom field in the lower ones.
    alignas(16) std::uint8_t fields[256];
    std::uint8_t const *luma = s.y.data() + row * 16 * s.lumaStride + column * 16;
    mb.fieldDct = m_VOP.word[20] != 0 && ChooseFieldDCT(luma, s.lumaStride);
    if (mb.fieldDct)
        for (int j = 0; j < 16; ++j)
            std::memcpy(fields + j * 16, luma + (j < 8 ? 2 * j : 2 * (j - 8) + 1) * s.lumaStride, 16);
    int const qp = mb.qp;
    std::size_t const index = static_cast<std::size_t>(row * m_MBW + column);
    mb.intra = true;
    mb.notCoded = false;
    mb.fourVectors = false;
    // From the threshold on, the DC travels as the first coefficient of the texture; below it, it
    // has a code of its own. The choice affects the coded block pattern here and the start
    // position in WriteIntraBlocks.
    mb.dcWithAc = qp >= kIntraDcVlcThreshold[m_IntraDcVlcThr & 7];
    PredictionRecord own[6];
    IntraPrediction prediction[6];
    int gain = 0;
    bool refused = false;
    alignas(16) std::uint8_t scratch[64];
    for (int b = 0; b < 6; ++b) {
        std::uint8_t const *pixels;
        int stride;
        if (b < 4 && mb.fieldDct) {
            stride = 16;
            // Blocks lie 8 columns and 8 lines apart in a 16-wide copy, so block 3 starts at 128 +
            // 8 = 136.
            pixels = fields + (b >> 1) * 128 + (b & 1) * 8;
        } else if (b < 4) {
            stride = s.lumaStride;
            pixels = s.y.data() + (row * 16 + (b >> 1) * 8) * stride + column * 16 + (b & 1) * 8;
        } else {
            stride = s.chromaStride;
            pixels = (b == 4 ? s.u.data() : s.v.data()) + row * 8 * stride + column * 8;
        }
        Neighbour neighbours[3];
        for (int k = 0; k < 3; ++k) {
            NeighbourBlock const &n = kPredictionNeighbour[b][k];
            int const x = column + n.dx, y = row + n.dy;
            bool const inside = n.dx == 0 && n.dy == 0;
            // Predictors inside the macroblock come from own[], filled earlier in this same loop,
            // so the blocks must be taken in ascending order. Outside it, only an intra macroblock
            // of the same packet qualifies; otherwise the slot keeps its initial state.
            if (inside || (NeighbourAvailable(x, y) && m_Code[static_cast<std::size_t>(y * m_MBW + x)].intra)) {
                std::size_t const at = static_cast<std::size_t>(y * m_MBW + x);
                neighbours[k].record = inside ? &own[n.block] : &m_IntraStore[at * 6 + static_cast<std::size_t>(n.block)];
                // The neighbour's quantiser goes along, because its AC levels have to be rescaled
                // when the two differ.
                neighbours[k].qp = m_Code[at].qp;
            }
        }
        int const scaler = b < 4 ? LumaDcScaler(qp) : ChromaDcScaler(qp);
        int const g = CodeIntraBlock(pixels, stride, scratch, 8, mb.levels[b], qp, scaler, false, neighbours, own[b],
                                     prediction[b]);
        // A single block that cannot use AC prediction rules it out for the whole macroblock,
        // whatever the others would gain.
        if (g == kNoACPrediction)
            refused = true;
        else
            gain += g;
    }
    // A gain of exactly 0 leaves prediction off.
    mb.acPred = !refused && gain > 0;
    int const limit = ReversibleLevelLimit();
    // The reversible tables cover a limited range of levels here, so larger ones are cut. The cut
    // comes after the subtraction, since the difference is what gets coded.
    bool const clampLevels = ReversibleVlc() && m_VOL.word[17] && m_Syntax == StreamSyntax::Qe10;
    mb.cbp = 0;
    // The records the decoder will hold: the levels it reads plus the prediction it adds.
    PredictionRecord decoded[6];
    for (int b = 0; b < 6; ++b) {
        int const scaler = b < 4 ? LumaDcScaler(qp) : ChromaDcScaler(qp);
        std::int16_t *levels = mb.levels[b];
        SubtractIntraPrediction(levels, prediction[b], mb.acPred, qp, scaler);
        // Starts at 1: the DC is not a reversible code and keeps its value.
        if (clampLevels)
            for (int i = 1; i < 64; ++i)
                levels[i] = static_cast<std::int16_t>(std::clamp<int>(levels[i], -limit, limit));
        decoded[b] = own[b];
        PredictionRecord const *p = prediction[b].predictor;
        // A record holds the DC at 0, the first row at 1 to 7 and the first column at 8 to 14. The
        // AC values are rebuilt from the final levels, so a level cut above enters the record with
        // the value the decoder will see.
        for (int i = 1; i < 8; ++i) {
            int row0 = levels[i], column0 = levels[8 * i];
            if (mb.acPred && p) {
                auto scaled = [&](int v) {
                    // A predictor of 5 quantised at 8 becomes 40 / 10 = 4 for a macroblock
                    // quantised at 10.
                    return prediction[b].predictorQp == qp ? v : RoundedDivide(v * prediction[b].predictorQp, qp);
                };
                // Direction 2 predicts the first row from the block above; otherwise the first
                // column is predicted from the block to the left.
                if (prediction[b].direction == 2)
                    row0 += scaled((*p)[static_cast<std::size_t>(i)]);
                else
                    column0 += scaled((*p)[static_cast<std::size_t>(7 + i)]);
            }
            decoded[b][static_cast<std::size_t>(i)] = row0;
            decoded[b][static_cast<std::size_t>(7 + i)] = column0;
        }
        bool coded = false;
        // The pattern has one bit for each block, 32 for block 0 down to 1 for block 5. A DC sent
        // apart does not make a block coded, which is why the test then starts at 1.
        for (int i = mb.dcWithAc ? 0 : 1; i < 64 && !coded; ++i)
            coded = levels[i] != 0;
        if (coded)
            mb.cbp |= 32 >> b;
        mb.direction[b] = prediction[b].direction;
    }
    // Later macroblocks of the same packet find their predictors here through NeighbourAvailable.
    for (int b = 0; b < 6; ++b)
        m_IntraStore[index * 6 + static_cast<std::size_t>(b)] = decoded[b];
}

// Quantises source minus prediction into mb.levels and derives the coded block pattern. The
// prediction must have the 384-byte layout of Predict, and mb.qp must be set. Whether the
// macroblock may be skipped is decided by the caller from the pattern.
void CVideoObjectEncoder::CodeInterMacroblock(int column, int row, MacroblockCode &mb, std::uint8_t const *prediction)
{
    CDecodedPicture const &s = m_Source;
    alignas(16) std::int16_t residual[64];
    mb.cbp = 0;
    mb.intra = false;
    // The luma residual, in field order when the fields correlate too little for frame DCT.
    alignas(16) std::int16_t luma[256];
    std::uint8_t const *source = s.y.data() + row * 16 * s.lumaStride + column * 16;
    for (int j = 0; j < 16; ++j)
        for (int i = 0; i < 16; ++i)
            luma[j * 16 + i] = static_cast<std::int16_t>(source[j * s.lumaStride + i] - prediction[j * 16 + i]);
    // Decided on the residual, not the source: good motion compensation can remove the difference
    // between fields, and frame DCT then serves better.
    mb.fieldDct = m_VOP.word[20] != 0 && ChooseFieldDCT(luma, 16);
    for (int b = 0; b < 6; ++b) {
        if (b < 4) {
            for (int j = 0; j < 8; ++j) {
                int const line = (b >> 1) * 8 + j;
                int const from = mb.fieldDct ? (line < 8 ? 2 * line : 2 * (line - 8) + 1) : line;
                std::memcpy(residual + j * 8, luma + from * 16 + (b & 1) * 8, 8 * sizeof(std::int16_t));
            }
        } else {
            int const stride = s.chromaStride;
            std::uint8_t const *src = (b == 4 ? s.u.data() : s.v.data()) + row * 8 * stride + column * 8;
            std::uint8_t const *pred = prediction + (b == 4 ? 256 : 320);
            for (int j = 0; j < 8; ++j)
                for (int i = 0; i < 8; ++i)
                    residual[j * 8 + i] = static_cast<std::int16_t>(src[j * stride + i] - pred[j * 8 + i]);
        }
        CodeInterBlock(residual, 8, mb.levels[b], mb.qp, false);
        // An inter block has no separate DC, so all 64 levels are held within the range of the
        // reversible codes. B-VOPs are left out because they are written with the ordinary codes.
        // This has to precede the pattern below.
        if (ReversibleVlc() && m_VOL.word[17] && m_Syntax == StreamSyntax::Qe10 && m_VopType != 2) {
            int const limit = ReversibleLevelLimit();
            for (int i = 0; i < 64; ++i)
                mb.levels[b][i] = static_cast<std::int16_t>(std::clamp<int>(mb.levels[b][i], -limit, limit));
        }
        for (int i = 0; i < 64; ++i)
            if (mb.levels[b][i]) {
                mb.cbp |= 32 >> b;
                break;
            }
    }
}

void CVideoObjectEncoder::PredictBMacroblock(int column, int row, MacroblockCode const &mb,
                                             std::uint8_t *prediction) const
{
    // Field prediction is tried first; it reports false when the macroblock uses none, and the
    // frame modes follow.
    if (PredictBFieldMacroblock(column, row, mb, prediction))
        return;
    alignas(16) std::uint8_t other[384];
    auto all = [](CVideoPoint const &p) {
        std::array<int, 2> const v{p.x, p.y};
        return std::array<std::array<int, 2>, 4>{v, v, v, v};
    };
    std::array<std::array<int, 2>, 4> forward = all(mb.forward), backward = all(mb.backward);
    bool fourVectors = false;
    // Modes: 0 direct, 1 interpolated, 2 backward, 3 forward.
    bool useForward = mb.bMode == 1 || mb.bMode == 3, useBackward = mb.bMode == 1 || mb.bMode == 2;
    if (mb.bMode == 0) {
        // The decoder's direct vectors from the co-located ones and the delta.
        std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
        int const trb = DecoderTime(m_FrameTime) - DecoderTime(m_PastTime);
        int const trd = DecoderTime(m_FutureTime) - DecoderTime(m_PastTime);
        fourVectors = m_AnchorFourVectors[i] != 0;
        for (int b = 0; b < 4; ++b) {
            // An anchor with four vectors supplies one for each block; otherwise slot 0 serves all
            // four. For an intra macroblock the stored vectors are zero, so direct mode reduces to
            // the delta alone.
            CVideoPoint const c = m_AnchorMV[i * 10 + static_cast<std::size_t>(fourVectors ? 1 + b : 0)].TruePoint();
            int const cc[2] = {c.x, c.y}, dd[2] = {mb.delta.x, mb.delta.y};
            for (int k = 0; k < 2; ++k) {
                // The division truncates toward zero and must come after the multiplication, as in
                // the decoder. With trb 1, trd 3 and a co-located 7, delta 0 gives 2 forward and
                // -14 / 3 = -4 backward; delta 1 gives 3 forward and 3 - 7 = -4 backward.
                int const f = trb * cc[k] / trd + dd[k];
                forward[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] = f;
                backward[static_cast<std::size_t>(b)][static_cast<std::size_t>(k)] =
                    dd[k] == 0 ? (trb - trd) * cc[k] / trd : f - cc[k];
            }
        }
        useForward = useBackward = true;
    }
    if (useForward)
        m_Recon->Predict(m_Recon->Past(), column, row, forward, fourVectors, 0, prediction);
    // When both directions are used, the second prediction goes to a buffer of its own so that the
    // two can be averaged.
    if (useBackward)
        m_Recon->Predict(m_Recon->Future(), column, row, backward, fourVectors, 0, useForward ? other : prediction);
    // The mean rounds halves up: 3 and 4 give 4.
    if (useForward && useBackward)
        for (int i = 0; i < 384; ++i)
            prediction[i] = static_cast<std::uint8_t>((prediction[i] + other[i] + 1) >> 1);
}

void CVideoObjectEncoder::PredictFieldMacroblock(bool future, int column, int row, int const (&select)[2],
                                                 CVideoPoint const (&vectors)[2], int rounding,
                                                 std::uint8_t *prediction) const
{
    // The stored vectors are vertically in frame units, while the decoder's kernel counts field
    // lines, so y is halved: 6 becomes 3. Entry 0 is the top field and entry 1 the bottom field.
    std::array<std::array<int, 2>, 2> const mv{{{vectors[0].x, vectors[0].y / 2}, {vectors[1].x, vectors[1].y / 2}}};
    m_Recon->PredictField(future ? m_Recon->Future() : m_Recon->Past(), column, row, {select[0], select[1]}, mv,
                          rounding, prediction);
}

bool CVideoObjectEncoder::PredictBFieldMacroblock(int column, int row, MacroblockCode const &mb,
                                                  std::uint8_t *prediction) const
{
    std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
    bool const direct = mb.bMode == 0;
    // In direct mode the co-located anchor macroblock decides whether fields are used, otherwise
    // the macroblock's own flag. The anchor's byte has bit 4 set for field prediction, so it is
    // nonzero even when both selections are 0.
    if (!m_VOP.word[20] || (direct ? m_AnchorField[i] == 0 : !mb.fieldPred))
        return false;
    alignas(16) std::uint8_t other[384];
    int select[2] = {mb.fieldSelect[0], mb.fieldSelect[1]};
    // In direct mode each field's backward prediction comes from the field of the same parity, top
    // from top and bottom from bottom; only the forward selection is taken from the anchor.
    int const same[2] = {0, 1};
    CVideoPoint forward[2] = {mb.fieldForward[0], mb.fieldForward[1]};
    CVideoPoint backward[2] = {mb.fieldBackward[0], mb.fieldBackward[1]};
    if (direct)
        FieldDirectVectors(i, mb.delta, forward, backward, select);
    // With modes numbered as in PredictBMacroblock, all but 2 look forward and all but 3 look
    // backward.
    bool const useForward = mb.bMode != 2, useBackward = mb.bMode <= 2;
    if (useForward)
        PredictFieldMacroblock(false, column, row, select, forward, 0, prediction);
    if (useBackward)
        PredictFieldMacroblock(true, column, row, direct ? same : mb.fieldSelectBack, backward, 0,
                               useForward ? other : prediction);
    if (useForward && useBackward)
        for (int k = 0; k < 384; ++k)
            prediction[k] = static_cast<std::uint8_t>((prediction[k] + other[k] + 1) >> 1);
    return true;
}

void CVideoObjectEncoder::FieldDistances(int &trd, int &trb) const
{
    // Delivers both distances in fields, twice the distance in frames, for the scaling of field
    // vectors in direct mode.
    trd = DecoderTime(m_FutureTime) - DecoderTime(m_PastTime);
    trb = DecoderTime(m_FrameTime) - DecoderTime(m_PastTime);
    if (m_Syntax == StreamSyntax::Standard) {
        // The decoder counts frames by the first B-VOP's distance (this one, when none came yet).
        int period = m_Recon->FramePeriod();
        if (period <= 0)
            period = trb;
        // Keeps the divisor positive when the distance itself is 0.
        period = std::max(period, 1);
        // Each time is rounded to a frame number before the difference is taken, and the order
        // matters for the result. With a period of 2, a past anchor at 0, this VOP at 2 and the
        // future anchor at 6, the frame numbers are 0, 1 and 3, which gives trd 6 and trb 2.
        auto frames = [&](int t) { return (t >= 0 ? t + period / 2 : t - period / 2) / period; };
        int const past = DecoderTime(m_PastTime);
        trd = frames(DecoderTime(m_FutureTime)) - frames(past);
        trb = frames(DecoderTime(m_FrameTime)) - frames(past);
    }
    trd *= 2;
    trb *= 2;
}

// --------------------------------------------------------------------------------------- writing

std::uint32_t CVideoObjectEncoder::WriteIntraBlocks(MacroblockCode const &mb, bool dcs, bool texture)
{
    // The two flags let a partitioned packet send DCs and texture in separate places, while the
    // plain syntax sends both in one call, block by block. A DC that travels with the AC levels is
    // written in the texture part only.
    std::uint32_t bits = 0;
    bool const rvlc = ReversibleVlc() && m_VOL.word[17] && m_VopType != 2;
    for (int b = 0; b < 6; ++b) {
        std::int16_t const *levels = mb.levels[b];
        if (dcs && !mb.dcWithAc)
            bits += SendIntraDC(levels[0], b + 1, mb.qp);
        if (!texture || !(mb.cbp & (32 >> b)))
            continue;
        // The scan follows the prediction: without AC prediction zigzag, from the left (direction
        // 1) the vertical scan, from above the horizontal one. An interlaced VOP with the
        // alternate scan flag uses the vertical scan for all blocks.
        std::uint8_t const *scan = m_VOP.word[20] && m_VOP.word[22] ? kAlternateVerticalScan
                                   : !mb.acPred                       ? kZigzagScan
                                   : mb.direction[b] == 1             ? kAlternateVerticalScan
                                                                      : kAlternateHorizontalScan;
        int const start = mb.dcWithAc ? 0 : 1;
        bits += rvlc ? SendIntraBlockCoefficientsRVLC(levels, start, scan, false)
                     : SendIntraBlockCoefficients(levels, start, scan, mb.qp);
    }
    // Added up across calls; WriteMacroblock clears the count at the start of each macroblock.
    m_TextureBits += bits;
    return bits;
}

std::uint32_t CVideoObjectEncoder::WriteInterBlocks(MacroblockCode const &mb)
{
    std::uint32_t bits = 0;
    // Reversible codes belong to the partitioned syntax, which B-VOPs do not use. The condition
    // must agree with the one under which the levels were clamped in the coders.
    bool const rvlc = ReversibleVlc() && m_VOL.word[17] && m_VopType != 2;
    std::uint8_t const *scan = m_VOP.word[20] && m_VOP.word[22] ? kAlternateVerticalScan : kZigzagScan;
    for (int b = 0; b < 6; ++b)
        if (mb.cbp & (32 >> b))
            bits += rvlc ? SendInterBlockCoefficientsRVLC(mb.levels[b], 0, scan, false)
                         : SendInterBlockCoefficients(mb.levels[b], 0, scan, mb.qp);
    m_TextureBits += bits;
    return bits;
}

void CVideoObjectEncoder::AddMacroblockStatistics(std::uint32_t bits, std::uint32_t texture)
{
    m_MacroblockStatistics.Reset();
    m_MacroblockStatistics.c[1] = texture;
    // The rest of the macroblock's bits, such as modes and vectors. The minimum keeps the unsigned
    // difference from wrapping round.
    m_MacroblockStatistics.c[19] = bits - std::min(bits, texture);
    m_VOPStatistics.Add(m_MacroblockStatistics);
}

// Writes one macroblock in the unpartitioned syntax to the attached writer and returns its bits.
// The partitioned loop calls it on a scratch writer merely to count. mb must be finished: levels,
// pattern, modes and skip flags are all read here.
std::uint32_t CVideoObjectEncoder::WriteMacroblock(int column, int row, MacroblockCode &mb)
{
    std::uint32_t const start = m_Writer->BitCount();
    m_TextureBits = 0;
    // The two low bits are the chroma blocks, the four above them luma. A pattern of 45 (binary
    // 101101) splits into cbpc 1 and cbpy 11.
    int const cbpc = mb.cbp & 3, cbpy = (mb.cbp >> 2) & 15;
    if (m_VopType == 0) {
        (*m_Vlc)[kVlcMcbpcI].EncodeSymbol(cbpc, "MB_MCBPC", false);
        PutRaw(mb.acPred ? 1 : 0, 1);
        (*m_Vlc)[kVlcCbpy4].EncodeSymbol(cbpy, "MB_CBPY", false);
        if (m_VOP.word[20])
            PutRaw(mb.fieldDct ? 1 : 0, 1); // dct_type
        WriteIntraBlocks(mb, true, true);
    } else if (m_VopType == 1) {
        PutRaw(mb.notCoded ? 1 : 0, 1);
        if (!mb.notCoded) {
            // The P table joins the macroblock type and cbpc in one symbol: type 3 for intra, 2
            // for four vectors, 0 for one vector. The luma pattern is sent as it is for intra but
            // inverted for inter, so an inter macroblock with no coded luma sends 15.
            if (mb.intra) {
                (*m_Vlc)[kVlcMcbpcP].EncodeSymbol(cbpc + 4 * 3, "MCBPC", false);
                PutRaw(mb.acPred ? 1 : 0, 1);
                (*m_Vlc)[kVlcCbpy4].EncodeSymbol(cbpy, "MB_CBPY", false);
                if (m_VOP.word[20])
                    PutRaw(mb.fieldDct ? 1 : 0, 1);
                WriteIntraBlocks(mb, true, true);
            } else {
                (*m_Vlc)[kVlcMcbpcP].EncodeSymbol(cbpc + 4 * (mb.fourVectors ? 2 : 0), "MCBPC", false);
                (*m_Vlc)[kVlcCbpy4].EncodeSymbol(15 - cbpy, "MB_CBPY", false);
                // Each flag is written only where the decoder expects it: the DCT type needs coded
                // blocks, and field prediction is ruled out by four vectors.
                if (m_VOP.word[20]) {
                    if (mb.cbp)
                        PutRaw(mb.fieldDct ? 1 : 0, 1); // dct_type
                    if (!mb.fourVectors)
                        PutRaw(mb.fieldPred ? 1 : 0, 1); // field_prediction
                    if (mb.fieldPred) {
                        PutRaw(static_cast<std::uint32_t>(mb.fieldSelect[0]), 1);
                        PutRaw(static_cast<std::uint32_t>(mb.fieldSelect[1]), 1);
                    }
                }
                if (!ZeroVectorVOP())
                    EncodePMBVectors(column, row, mb.fourVectors, mb.fieldPred, mb.fieldSelect[0], mb.fieldSelect[1]);
                WriteInterBlocks(mb);
            }
        }
    } else {
        // No bits at all, not even a skip flag: the decoder knows from the anchor that this
        // macroblock is absent.
        if (mb.bSilent)
            return 0;
        if (mb.bSkipped) {
            PutRaw(1, 1);
        } else {
            PutRaw(0, 1);
            // The second bit says that no block pattern follows; it is 1 when nothing is coded.
            PutRaw(mb.cbp ? 0 : 1, 1);
            if (ForwardSkipVOP()) // no direct mode: forward 1, interpolate 01, backward 001
                PutRaw(1, mb.bMode == 3 ? 1 : mb.bMode == 1 ? 2 : 3);
            else
                (*m_Vlc)[kVlcMbTypeB].EncodeSymbol(mb.bMode, "MB_TYPE", false);
            if (mb.cbp) {
                PutRaw(static_cast<std::uint32_t>(mb.cbp), 6);
                // Direct mode has no quantiser change in its syntax, so the bit is left out there.
                if (mb.bMode != 0)
                    PutRaw(0, 1); // dbquant: no change
            }
            if (m_VOP.word[20]) {
                if (mb.cbp)
                    PutRaw(mb.fieldDct ? 1 : 0, 1); // dct_type
                if (mb.bMode != 0)
                    PutRaw(mb.fieldPred ? 1 : 0, 1); // field_prediction
                if (mb.bMode != 0 && mb.fieldPred) {
                    // The forward selections are left out in backward mode and the backward ones
                    // in forward mode; interpolated macroblocks write all four, forward first.
                    for (int f = 0; f < 2 && mb.bMode != 2; ++f)
                        PutRaw(static_cast<std::uint32_t>(mb.fieldSelect[f]), 1);
                    for (int f = 0; f < 2 && mb.bMode != 3; ++f)
                        PutRaw(static_cast<std::uint32_t>(mb.fieldSelectBack[f]), 1);
                }
            }
            // Over the other layer's picture the backward vector is zero and not written.
            if (mb.fieldPred && mb.bMode != 0)
                EncodeBMBFieldVectors(mb.bMode, mb.fieldForward, mb.fieldBackward);
            else if (!ForwardSkipVOP())
                EncodeBMBVectors(mb.bMode, mb.forward, mb.backward, mb.delta);
            else if (mb.bMode != 2)
                EncodeBMBVectors(3, mb.forward, mb.backward, mb.delta);
            WriteInterBlocks(mb);
        }
    }
    return m_Writer->BitCount() - start;
}

// ------------------------------------------------------------------------------------- the loops

void CVideoObjectEncoder::PredictPMacroblock(int column, int row, MacroblockCode const &mb, std::uint8_t *prediction) const
{
    std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
    // The selected reference field picks the slot: 5 or 6 for the top field, 7 or 8 for the bottom
    // one.
    if (mb.fieldPred) {
        CVideoPoint const v[2] = {m_MV[i * 10 + 5 + static_cast<std::size_t>(mb.fieldSelect[0])].TruePoint(),
                                  m_MV[i * 10 + 7 + static_cast<std::size_t>(mb.fieldSelect[1])].TruePoint()};
        PredictFieldMacroblock(true, column, row, mb.fieldSelect, v, m_VopRounding, prediction);
        return;
    }
    std::array<std::array<int, 2>, 4> mv{};
    for (int b = 0; b < 4; ++b) {
        CVideoMV const &v = m_MV[i * 10 + static_cast<std::size_t>(mb.fourVectors ? 1 + b : 0)];
        mv[static_cast<std::size_t>(b)] = {v.trueX, v.trueY};
    }
    // The newest anchor is still called Future here, because this P-VOP has not been decoded and
    // committed yet.
    m_Recon->Predict(m_Recon->Future(), column, row, mv, mb.fourVectors, m_VopRounding, prediction);
    // A zero in this word turns overlapped prediction on. It overwrites the luma just predicted
    // and relies on the vectors that PrepareOverlappedPrediction handed over.
    if (!m_VOL.word[15])
        m_Recon->PredictOverlapped(m_Recon->Future(), column, row, m_VopRounding, prediction);
}

void CVideoObjectEncoder::PrepareOverlappedPrediction()
{
    if (m_VOL.word[15] || m_VopType != 1)
        return;
    // Covers the whole VOP before the first macroblock is coded, since each one also uses the
    // vectors to its right and below.
    for (std::size_t i = 0; i < m_Code.size(); ++i) {
        MacroblockCode const &mb = m_Code[i];
        std::array<std::array<int, 2>, 4> mv{};
        for (int b = 0; b < 4; ++b) {
            CVideoMV const &v = m_MV[i * 10 + static_cast<std::size_t>(mb.fourVectors ? 1 + b : 0)];
            mv[static_cast<std::size_t>(b)] = {v.trueX, v.trueY};
        }
        m_Recon->SetMotion(i, mb.intra, mb.fourVectors, mv);
    }
}

// Writes all macroblocks of the VOP at one quantiser; EncodeVOP calls it again with the next one
// if the result is too large. Motion comes first for the whole picture, then prediction, coding
// and writing go macroblock by macroblock.
void CVideoObjectEncoder::EncodeVOPData(int qp)
{
    int const type = m_VopType;
    if (type == 1) {
        if (ZeroVectorVOP())
            ZeroVectorsP();
        else
            MotionEstimatePVOP();
        PrepareOverlappedPrediction();
    } else if (type == 2 && EnhancementLayer()) {
        MotionEstimateBVOPEnhancement();
    } else if (type == 2)
        MotionEstimateBVOP();
    // Partitioning applies to I- and P-VOPs; a B-VOP of such a layer goes on to the plain loop.
    if (m_VOL.word[17] && type != 2) {
        EncodePartitionedVOP(qp);
        return;
    }
    bool const standard = m_Syntax == StreamSyntax::Standard;
    alignas(16) std::uint8_t prediction[384];
    // Clears what an earlier VOP or an earlier attempt left, so that a macroblock not yet coded
    // never passes as a neighbour of the current packet.
    for (auto &mb : m_Code)
        mb.packet = -1;
    for (int row = 0; row < m_MBH; ++row) {
        ResetBPredictors();
        for (int column = 0; column < m_MBW; ++column) {
            int const index = row * m_MBW + column;
            MacroblockCode &mb = m_Code[static_cast<std::size_t>(index)];
            mb.qp = qp;
            // Packets: by length, or at every band of the I- and B-VOPs; the standard syntax
            // writes none before the first macroblock, nor before one a B-VOP passes over.
            bool start = false;
            // A packet closes once it has grown past the limit, so it exceeds packetBits by part
            // of its last macroblock. Index 0 never starts one here, since the VOP header already
            // opens the first packet.
            if (m_Layer.packetBits >= 0)
                start = index > 0 && m_Writer->BitCount() - m_LastPacketStart > static_cast<std::uint32_t>(m_Layer.packetBits);
            else if (m_Layer.bandWidth > 0 && type != 1)
                start = column % m_Layer.bandWidth == 0 && (index > 0 || !standard);
            if (start && type == 2 && standard && m_AnchorNotCoded[static_cast<std::size_t>(index)])
                start = false;
            if (start) {
                m_VOPStatistics.c[0] += StartVideoPacket(column, row, qp);
                if (standard)
                    ResetBTopPredictors();
                else
                    ResetBPredictors();
            }
            // Taken after a packet may have been started above, because NeighbourAvailable
            // compares it with the current number.
            mb.packet = m_PacketIndex;
            if (type == 0) {
                CodeIntraMacroblock(column, row, mb);
            } else if (type == 1) {
                std::size_t const i = static_cast<std::size_t>(index);
                if (mb.intra) {
                    CodeIntraMacroblock(column, row, mb);
                } else {
                    PredictPMacroblock(column, row, mb, prediction);
                    CodeInterMacroblock(column, row, mb, prediction);
                    // A skipped macroblock is rebuilt as a plain copy at zero motion, so it needs
                    // a single zero vector, no field prediction and no coefficients.
                    mb.notCoded = SkipAllowed() && !mb.fourVectors && !mb.fieldPred && mb.cbp == 0 &&
                                  m_MV[i * 10].IsZero();
                }
            } else if (!mb.bSilent) {
                PredictBMacroblock(column, row, mb, prediction);
                CodeInterMacroblock(column, row, mb, prediction);
                // The one-bit skip stands for direct mode with zero delta and no coefficients, or,
                // in a forward-skip VOP, for forward mode with a zero vector. Any other mode must
                // be written out even when it has no coefficients.
                mb.bSkipped = ForwardSkipVOP() ? mb.bMode == 3 && mb.cbp == 0 && mb.forward.IsZero()
                                               : mb.bMode == 0 && mb.cbp == 0 && mb.delta.IsZero();
            }
            // The writer sets the texture count: it must run before that count is read.
            std::uint32_t const bits = WriteMacroblock(column, row, mb);
            AddMacroblockStatistics(bits, m_TextureBits);
        }
    }
}

namespace {
// Points the encoder's coders at another writer for a scope, and back on every exit.
class WriterSwap
{
public:
    // The encoder's current writer is saved before the other one is attached, and the destructor
    // restores it. The other writer must outlive the scope.
    WriterSwap(CVideoObjectEncoder &encoder, CVideoBitWriter *other) : m_Encoder(encoder), m_Saved(encoder.Writer())
    {
        m_Encoder.AttachWriter(other);
    }
    ~WriterSwap() { m_Encoder.AttachWriter(m_Saved); }
    // Not copyable: a copy would restore the saved writer a second time, at a moment of its own.
    WriterSwap(WriterSwap const &) = delete;
    WriterSwap &operator=(WriterSwap const &) = delete;

private:
    CVideoObjectEncoder &m_Encoder;
    CVideoBitWriter *m_Saved;
};
} // namespace

void CVideoObjectEncoder::EncodePartitionedVOP(int qp)
{
    int const type = m_VopType;
    int const count = m_MBW * m_MBH;
    alignas(16) std::uint8_t prediction[384];
    // Macroblocks are coded first and their bits counted on a scratch writer; a full packet is then
    // written as its two partitions.
    std::vector<std::uint8_t> scratchBytes(64 * 1024);
    // Holds one macroblock at a time, as it is reset before each.
    CVideoBitWriter scratch(scratchBytes.data(), static_cast<std::uint32_t>(scratchBytes.size()));
    for (auto &mb : m_Code)
        mb.packet = -1;
    int first = 0;
    std::uint32_t packetBits = 0;
    // Writes macroblocks first to last as one packet in three passes. The first has types with DCs
    // or vectors and ends with the marker, the second has the luma patterns, the third the
    // texture. The order of the passes is the syntax, so no field may move between them.
    auto flush = [&](int last) {
        CVideoBitWriter &w = *m_Writer;
        // The first packet needs no header of its own, since the VOP header stands before it.
        if (first != 0)
            m_VOPStatistics.c[0] += WriteVideoPacketHeader(qp);
        for (int i = first; i <= last; ++i) {
            MacroblockCode &mb = m_Code[static_cast<std::size_t>(i)];
            int const column = i % m_MBW, row = i / m_MBW;
            int const cbpc = mb.cbp & 3;
            if (type == 0) {
                (*m_Vlc)[kVlcMcbpcI].EncodeSymbol(cbpc, "MB_MCBPC", false);
                // DCs only: an I-VOP sends them ahead of the marker. P-VOPs send theirs in the
                // second pass.
                WriteIntraBlocks(mb, true, false);
                continue;
            }
            w.PutBits(mb.notCoded ? 1 : 0, 1);
            if (mb.notCoded)
                continue;
            if (mb.intra) {
                (*m_Vlc)[kVlcMcbpcP].EncodeSymbol(cbpc + 4 * 3, "MCBPC", false);
            } else {
                (*m_Vlc)[kVlcMcbpcP].EncodeSymbol(cbpc + 4 * (mb.fourVectors ? 2 : 0), "MCBPC", false);
                EncodePMBVectors(column, row, mb.fourVectors, false, 0, 0);
            }
        }
        // The marker tells the decoder where the first partition ends, so it comes after the last
        // macroblock of that pass.
        if (type == 0)
            w.PutBits(kDcMarker, 19);
        else
            w.PutBits(kMotionMarker, 17);
        for (int i = first; i <= last; ++i) {
            MacroblockCode const &mb = m_Code[static_cast<std::size_t>(i)];
            int const cbpy = (mb.cbp >> 2) & 15;
            if (mb.notCoded)
                continue;
            if (mb.intra) {
                w.PutBits(mb.acPred ? 1 : 0, 1);
                (*m_Vlc)[kVlcCbpy4].EncodeSymbol(cbpy, "MB_CBPY", false);
                // In a P-VOP the intra DCs follow the luma pattern, after the marker. In an I-VOP
                // they have already been written and must not be repeated.
                if (type == 1)
                    WriteIntraBlocks(mb, true, false);
            } else {
                (*m_Vlc)[kVlcCbpy4].EncodeSymbol(15 - cbpy, "MB_CBPY", false);
            }
        }
        for (int i = first; i <= last; ++i) {
            MacroblockCode const &mb = m_Code[static_cast<std::size_t>(i)];
            if (mb.notCoded)
                continue;
            if (mb.intra)
                WriteIntraBlocks(mb, false, true);
            else
                WriteInterBlocks(mb);
        }
    };
    for (int i = 0; i < count; ++i) {
        int const column = i % m_MBW, row = i / m_MBW;
        MacroblockCode &mb = m_Code[static_cast<std::size_t>(i)];
        mb.qp = qp;
        mb.packet = m_PacketIndex;
        if (type == 0 || mb.intra) {
            CodeIntraMacroblock(column, row, mb);
        } else {
            std::size_t const k = static_cast<std::size_t>(i);
            PredictPMacroblock(column, row, mb, prediction);
            CodeInterMacroblock(column, row, mb, prediction);
            mb.notCoded = SkipAllowed() && !mb.fourVectors && mb.cbp == 0 && m_MV[k * 10].IsZero();
        }
        {
            // The macroblock is written in the plain syntax just to measure it. The statistics are
            // taken from this count, which is why flush adds only the packet header's bits to
            // them.
            WriterSwap const swap(*this, &scratch);
            scratch.Reset();
            std::uint32_t const bits = WriteMacroblock(column, row, mb);
            packetBits += bits;
            AddMacroblockStatistics(bits, m_TextureBits);
        }
        // A negative limit makes each macroblock a packet. Otherwise the macroblock that passes
        // the limit still belongs to the packet: with a limit of 1000 and running totals of 600,
        // 950 and 1100, it closes after the third.
        bool const full = m_Layer.packetBits < 0 || packetBits > static_cast<std::uint32_t>(m_Layer.packetBits);
        if (full || i == count - 1) {
            // The last macroblock forces out whatever has gathered. The packet number moves on
            // only after flush, so these macroblocks are written while they still count as one
            // packet, and the next one starts without neighbours.
            flush(i);
            packetBits = 0;
            first = i + 1;
            m_PacketFirstMB = first;
            ++m_PacketIndex;
        }
    }
}

// ------------------------------------------------------------------------------------------ VOPs

bool CVideoObjectEncoder::SkipFrameForRateControl()
{
    if (!m_Layer.rateControl)
        return false;
    // The first question after the flag is set is answered with no and uses it up, so the first
    // frame is coded. Later ones ask the model, which is ready only after an I-VOP has initialised
    // it.
    if (m_FirstSkipTest) {
        m_FirstSkipTest = false;
        return false;
    }
    return m_RateControlReady && m_RateControl.SkipNextFrame() != 0;
}

bool CVideoObjectEncoder::ReconstructSprite(std::uint8_t const *data, std::uint32_t length, std::string *why)
{
    if (m_Recon->DecodeSpriteVOP(data, length))
        return true;
    if (why)
        *why = "the sprite does not decode: " + m_Recon->Error();
    return false;
}

bool CVideoObjectEncoder::ReconstructOutput(std::string &error)
{
    // Reads back whatever the output buffer holds up to m_OutputLength, so both must be set for
    // the VOP concerned. On success its picture is available from Reconstruction().
    if (m_Recon->Decode(m_OutputBuffer.data(), m_OutputLength))
        return true;
    error = m_Recon->Error();
    return false;
}

CDecodedPicture const *CVideoObjectEncoder::ReconstructedSprite() const
{
    // Null before a layer has been begun, and also until the sprite is complete.
    return m_Recon ? m_Recon->SpriteSamples() : nullptr;
}

bool CVideoObjectEncoder::EncodeVOP(int type, std::int32_t frameTime, bool gov, std::uint32_t capacity,
                                    std::string *why)
{
    // Codes one VOP into the output buffer: ranges and file vectors, then attempts at rising
    // quantisers until it fits, then decoding it back, and last the rate model and the anchors.
    // The source must have been loaded, and VOPs come in coding order, with anchors ahead of the
    // B-VOPs between them.
    if (!m_Recon) {
        if (why)
            *why = "the layer was not begun";
        return false;
    }
    // An I-VOP needs no anchor, a P-VOP one and a B-VOP two.
    if ((type == 1 && !m_HaveAnchor) || (type == 2 && !m_HaveTwoAnchors) || type < 0 || type > 2) {
        if (why)
            *why = "a VOP without the anchors it predicts from";
        return false;
    }
    m_VopType = type;
    m_FrameTime = frameTime;
    // Rounding alternates from P-VOP to P-VOP; ranges follow the distance to the references.
    int const step = std::max(m_VOL.word[283], 1);
    int const perStep = m_VOL.word[296] > 0 ? m_VOL.word[296] : 16;
    if (type == 1) {
        // m_Rounding itself moves only when the P-VOP has succeeded, so a failed one does not
        // disturb the alternation.
        m_VopRounding = m_Rounding ^ 1;
        // The search range grows with the distance to the reference. With a step of 1 and the
        // default 16 samples a step, a distance of 3 gives 48 samples, which need f_code 3. The
        // range stops at 128.
        m_ForwardRange = std::clamp((frameTime - m_FutureTime) * perStep / step, 1, 128);
        m_ForwardFCode = FCodeRecord::FromFCode(FCodeForRange(m_ForwardRange));
    } else if (type == 2) {
        m_VopRounding = 0;
        // Both ranges of a B-VOP are at least 16, even right beside an anchor, and at most 127.
        m_ForwardRange = std::clamp((frameTime - m_PastTime) * perStep / step, 16, 127);
        m_BackwardRange = std::clamp((m_FutureTime - frameTime) * perStep / step, 16, 127);
        m_ForwardFCode = FCodeRecord::FromFCode(FCodeForRange(m_ForwardRange));
        m_BackwardFCode = FCodeRecord::FromFCode(FCodeForRange(m_BackwardRange));
    } else {
        m_VopRounding = 0;
    }
    // A vector file in read mode gives this VOP's integer vectors; a failure fails the frame.
    std::size_t const count = static_cast<std::size_t>(m_MBW * m_MBH);
    if (type != 0 && m_VectorFile.Mode() != CMotionVectorFile::kNone) {
        m_FileMV.assign(count * 10, CVideoMV());
        // The search's reference: the anchor's planes over whole macroblocks.
        CDecodedPicture const &anchor = m_Recon->Future();
        CVideoRect const referenceRect(0, 0, anchor.lumaStride, anchor.lumaRows);
        if (m_VectorFile.Mode() == CMotionVectorFile::kRead) {
            // The readers deliver into m_MV, so the arrays are exchanged around the call: the
            // file's vectors end up in m_FileMV and m_MV gets its own content back. The second
            // swap comes before the failure test so that a failed read leaves them in place too.
            std::swap(m_FileMV, m_MV);
            bool const read = type == 1 ? ReadVectorsP(m_FrameTime, m_FutureTime, m_ForwardRange, referenceRect)
                                        : ReadVectorsB(m_FrameTime, m_PastTime, m_FutureTime, m_ForwardRange,
                                                       m_BackwardRange, referenceRect, referenceRect);
            std::swap(m_FileMV, m_MV);
            if (!read) {
                if (why)
                    *why = m_VectorFile.Error();
                return false;
            }
        }
    }
    // Words 0, 1 and 2 hold the starting quantisers of I-, P- and B-VOPs.
    int base = std::clamp(m_VOP.word[type == 0 ? 0 : type == 1 ? 1 : 2], 1, 31);
    if (type == 1 && m_Layer.rateControl && m_RateControlReady) {
        // The model needs this VOP's mean absolute difference before its quantiser: the estimation
        // runs ahead of the choice, and the loops below run it again at the chosen quantiser.
        MotionEstimatePVOP();
        m_RateControl.MADp = m_RateControl.MAD;
        // Cost over the number of luma samples: 99 macroblocks with a cost of 101376 give 101376 /
        // 25344 = 4. The floor of 1 keeps the model from being fed a value near 0 for a still
        // picture.
        m_RateControl.MAD = std::max(1.0, static_cast<double>(m_EstimationCost) /
                                              (static_cast<double>(m_MBCount) * 256.0));
        base = std::clamp(m_RateControl.ChooseQuantiser(), 1, 31);
    }
    // The headers advance these second counters as they write the time, so each attempt has to
    // start from the same values.
    std::int32_t const newer = m_NewerSecond, older = m_OlderSecond;
    for (int qp = base;; ++qp) {
        m_NewerSecond = newer;
        m_OlderSecond = older;
        m_Output->Reset();
        m_VOPStatistics.Reset();
        if (gov)
            m_VOPStatistics.c[0] += CodeGOVHead(frameTime);
        m_VOPStatistics.c[0] += CodeVOPHead(qp);
        EncodeVOPData(qp);
        // Stuffing fills the last byte, so it comes before the byte count is compared with the
        // capacity.
        m_Output->PutStuffing();
        bool const fits = !m_Output->Overflow() && m_Output->ByteCount() <= capacity;
        if (fits) {
            m_LastQp = qp;
            break;
        }
        // 31 is the coarsest quantiser. Giving up restores the counters and has touched neither
        // the decoder nor the anchors, so coding can go on with another VOP.
        if (qp >= 31) {
            m_NewerSecond = newer;
            m_OlderSecond = older;
            m_OutputLength = 0;
            if (why)
                *why = "the VOP does not fit the output at quantiser 31";
            return false;
        }
    }
    m_OutputLength = m_Output->ByteCount();
    // The next VOP predicts from this reading, so output that does not decode is not delivered and
    // its length is set to 0.
    if (!m_Recon->Decode(m_OutputBuffer.data(), m_OutputLength)) {
        if (why)
            *why = "the VOP does not decode: " + m_Recon->Error();
        m_OutputLength = 0;
        return false;
    }
    // Each I-VOP initialises the model anew, from its mean luma over the visible picture and the
    // bits it took. P-VOPs afterwards only update it.
    if (m_Layer.rateControl && type == 0) {
        double mean = 0;
        for (int r = 0; r < m_Source.height; ++r)
            for (int c = 0; c < m_Source.width; ++c)
                mean += m_Source.y[static_cast<std::size_t>(r) * static_cast<std::size_t>(m_Source.lumaStride) +
                                   static_cast<std::size_t>(c)];
        mean /= static_cast<double>(m_Source.width) * m_Source.height;
        m_RateControl.Init(m_Layer.firstFrame, m_Layer.lastFrame, std::max(m_VOL.word[283], 1), m_Layer.bitRate,
                           mean, static_cast<std::int32_t>(m_VOPStatistics.Total()));
        m_RateControlReady = true;
    } else if (m_Layer.rateControl && type == 1 && m_RateControlReady) {
        std::uint32_t const total = m_VOPStatistics.Total();
        m_RateControl.Update(static_cast<std::int32_t>(total), static_cast<std::int32_t>(m_VOPStatistics.Overhead()));
    }
    // Has to run before the anchor times shift below: m_FutureTime is still the time of the
    // picture this P-VOP was predicted from.
    if (type == 1 && m_VectorFile.Mode() == CMotionVectorFile::kWrite)
        WriteVectorsP(m_FrameTime, m_FutureTime, m_ForwardRange);
    // The search left the B-VOP's vectors in m_FileMV, and the writer is run with them exchanged
    // into m_MV, as in reading.
    if (type == 2 && m_VectorFile.Mode() == CMotionVectorFile::kWrite) {
        std::swap(m_FileMV, m_MV);
        WriteVectorsB(m_FrameTime, m_PastTime, m_FutureTime, m_ForwardRange, m_BackwardRange);
        std::swap(m_FileMV, m_MV);
    }
    if (type != 2) {
        // The new anchor: its vectors and skips are the next B-VOPs' co-located ones.
        std::size_t const n = static_cast<std::size_t>(m_MBCount);
        for (std::size_t i = 0; i < n; ++i) {
            MacroblockCode const &mb = m_Code[i];
            // Intra macroblocks, and so whole I-VOPs, leave zero vectors and cleared flags, which
            // direct mode then takes as no motion.
            bool const inter = type == 1 && !mb.intra;
            m_AnchorNotCoded[i] = inter && mb.notCoded ? 1 : 0;
            m_AnchorFourVectors[i] = inter && mb.fourVectors ? 1 : 0;
            // Packed as 4 for field prediction, plus 1 if the top field refers to the bottom
            // field, plus 2 if the bottom field does: top 1 and bottom 0 give 5. A zero means no
            // field prediction.
            m_AnchorField[i] = static_cast<std::uint8_t>(
                inter && mb.fieldPred ? 4 | mb.fieldSelect[0] | mb.fieldSelect[1] << 1 : 0);
            for (std::size_t k = 0; k < 10; ++k)
                m_AnchorMV[i * 10 + k] = inter ? m_MV[i * 10 + k] : CVideoMV();
        }
        m_PastTime = m_FutureTime;
        m_FutureTime = frameTime;
        // Takes the old value of m_HaveAnchor, so it becomes true with the second anchor; the
        // order of these two lines matters.
        m_HaveTwoAnchors = m_HaveAnchor;
        m_HaveAnchor = true;
        // The reference built for the former future anchor now serves as the past one and keeps
        // its planes. The other holds a picture no longer used and is marked stale.
        std::swap(m_PastSearch, m_FutureSearch);
        m_FutureSearch->rounding = -1;
        if (type == 1)
            m_Rounding = m_VopRounding;
    }
    return true;
}
