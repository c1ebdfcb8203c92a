// The encoder's side of enhancement layers: their header fields, their VOPs over references the
// caller installs (the upsampled base VOP or stored VOPs), and the estimation of those VOPs.
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>

// Writes a lone 0 bit for a base layer; an enhancement layer writes 1 and then its sampling
// factors, n before m in each direction. A layer twice as wide as its base has word[290] = 2 and
// word[289] = 1, so 2 goes out first. Five bits hold the 1 to 31 that BeginEnhancementLayer lets
// through.
void CVideoObjectEncoder::WriteScalabilityFields()
{
    CVideoBitWriter &w = *m_Writer;
    w.PutBits(EnhancementLayer() ? 1 : 0, 1);
    if (!EnhancementLayer())
        return;
    w.PutBits(0, 4);  // ref_layer_id
    w.PutBits(0, 1);  // ref_layer_sampling_direc
    w.PutBits(static_cast<std::uint32_t>(m_VOL.word[290]), 5);
    w.PutBits(static_cast<std::uint32_t>(m_VOL.word[289]), 5);
    w.PutBits(static_cast<std::uint32_t>(m_VOL.word[292]), 5);
    w.PutBits(static_cast<std::uint32_t>(m_VOL.word[291]), 5);
    w.PutBits(EnhancementType() != 0 ? 1 : 0, 1);
}

// The two shape bits depend on the same EnhancementType() test that sets the last bit of the
// scalability fields, so a decoder knows from the layer header whether they precede
// ref_select_code.
void CVideoObjectEncoder::WriteEnhancementVOPFields()
{
    CVideoBitWriter &w = *m_Writer;
    if (EnhancementType() != 0) {
        w.PutBits(0, 1);  // load_backward_shape: rectangular layers carry no background shapes
        w.PutBits(0, 1);  // load_forward_shape
    }
    w.PutBits(static_cast<std::uint32_t>(RefSelectCode() & 3), 2);
}

// Codes one VOP over pictures the caller supplies: it copies them into the reconstruction decoder,
// sets the anchor times and flags to match, and then runs EncodeVOP. For a P-VOP past is the one
// reference and future is not used. A refusal puts its reason in *why when why is not null.
bool CVideoObjectEncoder::EncodeEnhancementVOP(int type, int refSelect, std::int32_t frameTime,
                                               CDecodedPicture const *past, std::int32_t pastFrame,
                                               CDecodedPicture const *future, std::int32_t futureFrame,
                                               std::vector<CVideoObjectDecoder::MacroblockState> const *colocated,
                                               std::uint32_t capacity, std::string *why)
{
    auto refuse = [&](std::string const &text) {
        if (why)
            *why = text;
        return false;
    };
    if (!m_Recon || !EnhancementLayer())
        return refuse("not an enhancement layer");
    if ((type != 1 && type != 2) || refSelect < 0 || refSelect > 3)
        return refuse("an enhancement VOP is a P- or B-VOP with a ref_select_code of 0 to 3");
    m_VOP.word[24] = refSelect;
    CVideoObjectDecoder &recon = ReconstructionDecoder();
    if (!recon.InstallReferences(type, past, future, colocated))
        return refuse(recon.Error());
    // InstallReferences puts a P-VOP's reference in the newer slot, so its time belongs in
    // m_FutureTime although the parameter is called pastFrame. A B-VOP sets both times.
    if (type == 1) {
        m_FutureTime = pastFrame;
    } else {
        m_PastTime = pastFrame;
        m_FutureTime = futureFrame;
    }
    m_HaveAnchor = m_HaveTwoAnchors = true;
    // The search references follow the installed pictures.
    InvalidateSearchReferences();
    // Only a B-VOP over two VOPs of one layer (ref_select_code 3) passes over what its future
    // reference did not code; no enhancement B-VOP takes the direct mode here.
    std::size_t const n = static_cast<std::size_t>(m_MBCount);
    bool const silent = type == 2 && refSelect == 3 && EnhancementType() == 0 && colocated && colocated->size() == n;
    // silent also requires a list of exactly n states, which keeps (*colocated)[i] in range.
    // Without it the flags are cleared, and with the vectors zeroed below nothing of an earlier
    // VOP's anchor carries over.
    for (std::size_t i = 0; i < n; ++i) {
        m_AnchorNotCoded[i] = silent && (*colocated)[i].notCoded ? 1 : 0;
        m_AnchorFourVectors[i] = 0;
    }
    std::fill(m_AnchorMV.begin(), m_AnchorMV.end(), CVideoMV());
    return EncodeVOP(type, frameTime, false, capacity, why);
}

// Makes each macroblock inter with zero vectors, in place of a search. m_MV holds ten entries per
// macroblock, so macroblock 3 clears entries 30 to 39.
void CVideoObjectEncoder::ZeroVectorsP()
{
    m_EstimationCost = 0;
    for (std::size_t i = 0; i < m_Code.size(); ++i) {
        m_Code[i].intra = false;
        m_Code[i].fourVectors = false;
        for (std::size_t k = 0; k < 10; ++k)
            m_MV[i * 10 + k] = CVideoMV();
    }
}

// Picks the cheapest of three predictions for one macroblock: forward (mode 3), backward (mode 2)
// or their average (mode 1). Only the forward vector is searched; the backward one stays zero.
// Ties go to forward first and then to backward: costs of 900 forward, 850 backward and 850
// averaged give mode 2.
CVideoObjectEncoder::BChoice CVideoObjectEncoder::EstimateMacroblockBEnhancement(int x, int y, CVideoMV *forward,
                                                                                 CVideoMV *backward,
                                                                                 BReferences const &refs,
                                                                                 int forwardRange)
{
    CVideoRect const &rect = m_ReferenceRect;
    auto at = [&](std::uint8_t const *plane) {
        // Turns picture coordinates into an offset from the reference rectangle's corner: with
        // rect.left = -16, x = 32 lies 48 samples into its row.
        return plane + (y - rect.top) * m_ReferenceLumaPitch + (x - rect.left);
    };
    std::uint8_t const *fY = at(m_ReferenceLuma);
    std::uint8_t const *bY = at(m_BackwardReferenceLuma);
    forward[0] = CVideoMV();
    backward[0] = CVideoMV();
    int const cf = Search(forward[0], x, y, x, y, ZeroVectorCost(fY), fY, refs.forwardU, refs.forwardV, forwardRange);
    int const cb = ZeroVectorCost(bY);
    // Has to follow the search, because the average is measured with the vector Search left in
    // forward[0].
    int const ci = AverageCost(x, y, forward[0].TruePoint(), CVideoPoint{0, 0});
    BChoice choice;
    if (cf <= cb && cf <= ci)
        choice.mode = 3, choice.cost = cf;
    else if (cb <= ci)
        choice.mode = 2, choice.cost = cb;
    else
        choice.mode = 1, choice.cost = ci;
    for (int k = 1; k <= 4; ++k) {
        forward[k] = forward[0];
        backward[k] = backward[0];
    }
    return choice;
}

// Estimates the macroblocks in raster order and sums their costs. ForwardSkipVOP() is asked once,
// so one estimator serves the whole VOP.
void CVideoObjectEncoder::MotionEstimateBVOPEnhancement()
{
    PrepareBSearch();
    m_EstimationCost = 0;
    bool const overBase = ForwardSkipVOP();
    CDecodedPicture const &s = m_Source;
    for (int row = 0; row < m_MBH; ++row)
        for (int column = 0; column < m_MBW; ++column) {
            std::size_t const i = static_cast<std::size_t>(row * m_MBW + column);
            MacroblockCode &mb = m_Code[i];
            mb.intra = false;
            mb.fourVectors = false;
            mb.bSilent = m_AnchorNotCoded[i] != 0;
            mb.delta = CVideoPoint{0, 0};
            // A silent macroblock adds no cost, and its bMode, forward and backward keep values
            // from before, so they mean nothing while bSilent is set.
            if (mb.bSilent)
                continue;
            // Chroma has half the resolution: column 3 of row 1 starts at luma (48, 16) and at
            // chroma (24, 8).
            int const x = 16 * column, y = 16 * row;
            LoadMacroblock(s.y.data() + y * s.lumaStride + x, s.u.data() + (y / 2) * s.chromaStride + x / 2,
                           s.v.data() + (y / 2) * s.chromaStride + x / 2, nullptr, s.lumaStride, s.chromaStride);
            BReferences const refs = BSearchReferences(x, y);
            CVideoMV forward[5], backward[5];
            BChoice const c = overBase ? EstimateMacroblockBEnhancement(x, y, forward, backward, refs, m_ForwardRange)
                                       : EstimateMacroblockB(x, y, forward, backward, nullptr, false, refs, 0, 0,
                                                             m_ForwardRange, m_BackwardRange, 2);
            m_EstimationCost += c.cost;
            mb.bMode = c.mode;
            mb.forward = forward[0].TruePoint();
            mb.backward = overBase ? CVideoPoint{0, 0} : backward[0].TruePoint();
        }
}
