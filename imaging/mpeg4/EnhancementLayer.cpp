/*
 * Decodes an enhancement layer on top of a base layer. Open splits the stream header in two and
 * prepares a decoder for each part. DecodeFrame cuts a frame at its second VOP, lets the base
 * session decode the first part and passes the rest to DecodeEnhancement. There the references,
 * either the upsampled base picture or VOPs kept in CEnhancementStores, are copied into the
 * enhancement decoder before it decodes the VOP data, and the result is stored as a reference for
 * later VOPs. Open has to succeed before a frame is taken, and Flush ends the sequence by giving
 * out what still waits.
 */
#include "imaging/mpeg4/EnhancementLayer.h"

#include "core/Logger.h"
#include "imaging/mpeg4/Plane.h"

void UpsampleDecodedPicture(CDecodedPicture const &base, CDecodedPicture &out, int horizontalM, int horizontalN,
                            int verticalM, int verticalN)
{
    // UpsampleRationalSamples takes the vertical factors before the horizontal ones, the reverse
    // of this function's order. A swap would not show while both directions share one ratio.
    UpsampleRationalSamples(base.y.data(), base.lumaStride, base.lumaStride, base.lumaRows, out.y.data(),
                            out.lumaStride, out.lumaStride, out.lumaRows, verticalM, verticalN, horizontalM,
                            horizontalN);
    UpsampleRationalSamples(base.u.data(), base.chromaStride, base.chromaStride, base.chromaRows, out.u.data(),
                            out.chromaStride, out.chromaStride, out.chromaRows, verticalM, verticalN, horizontalM,
                            horizontalN);
    UpsampleRationalSamples(base.v.data(), base.chromaStride, base.chromaStride, base.chromaRows, out.v.data(),
                            out.chromaStride, out.chromaStride, out.chromaRows, verticalM, verticalN, horizontalM,
                            horizontalN);
    out.time = base.time;
    out.codingType = base.codingType;
}

// Copies the caller's pictures into the decoder's anchor slots, so the next VOP predicts from them
// and not from what the layer decoded before. A P-VOP fills the newer slot only; a B-VOP takes
// past as the older anchor and future as the newer.
bool CVideoObjectDecoder::InstallReferences(int type, CDecodedPicture const *past, CDecodedPicture const *future,
                                            std::vector<MacroblockState> const *colocated)
{
    if (!m_Pictures[0])
        return Fail("the layer is not prepared");
    CDecodedPicture const &layer = *m_Pictures[0];
    // The copy replaces a picture of this layer, so strides, rows and plane sizes have to be the
    // layer's own. A null pointer fails here as well.
    auto fits = [&](CDecodedPicture const *p) {
        return p && p->lumaStride == layer.lumaStride && p->lumaRows == layer.lumaRows &&
               p->y.size() == layer.y.size() && p->u.size() == layer.u.size() && p->v.size() == layer.v.size();
    };
    auto install = [&](int slot, CDecodedPicture const &p) {
        *m_Pictures[static_cast<std::size_t>(slot)] = p;
        // Not an I-VOP of this layer: nothing of it is decoded again for a larger rectangle.
        m_Coverage[static_cast<std::size_t>(slot)] = Coverage{};
    };
    if (type == 1) {
        if (!fits(past))
            return Fail("the reference of an enhancement P-VOP is missing or of another size");
        install(m_NewerSlot, *past);
        m_HaveNewer = true;
        return true;
    }
    if (type != 2)
        return Fail("an enhancement VOP is a P- or B-VOP");
    // Both pictures are checked before either is installed, so a refused B-VOP leaves the slots as
    // they were.
    if (!fits(past) || !fits(future))
        return Fail("a reference of an enhancement B-VOP is missing or of another size");
    install(m_OlderSlot, *past);
    install(m_NewerSlot, *future);
    m_HaveOlder = m_HaveNewer = true;
    // A missing list, or one of another length, is replaced by default states, which keeps m_MB at
    // its size.
    if (colocated && colocated->size() == m_MB.size())
        m_MB = *colocated;
    else
        m_MB.assign(m_MB.size(), MacroblockState{});
    return true;
}

// ------------------------------------------------------------------------------------------- stores

void CEnhancementStores::BaseVOP(int type, CDecodedPicture const &p,
                                 std::vector<CVideoObjectDecoder::MacroblockState> const &s)
{
    // A base B-VOP overwrites kPairTwo even if no enhancement VOP has used the one before, and
    // leaves both anchors alone.
    if (type == 2) {
        m_Store[kPairTwo].Fill(p, s);
        return;
    }
    // The move has to come before Fill overwrites the last anchor. After anchors A, B and C,
    // kOlderAnchor holds B and kAnchor holds C; after A alone kOlderAnchor is still empty.
    if (m_Store[kAnchor].full)
        m_Store[kOlderAnchor] = m_Store[kAnchor];
    m_Store[kAnchor].Fill(p, s);
}

void CEnhancementStores::EnhancementVOP(CDecodedPicture const &p,
                                        std::vector<CVideoObjectDecoder::MacroblockState> const &s)
{
    m_Store[kEnhancement].Fill(p, s);
    // With kPairTwo empty, kPairOne keeps its picture, so further enhancement VOPs with no base
    // B-VOP between them go on seeing the same one. Clear drops only the flag, which is enough
    // because Pair tests it.
    if (m_Store[kPairTwo].full) {
        m_Store[kPairOne] = m_Store[kPairTwo];
        m_Store[kPairTwo].Clear();
    }
}

CDecodedVopStore const *CEnhancementStores::Pair(int preferred, int fallback) const
{
    if (m_Store[static_cast<std::size_t>(preferred)].full)
        return &m_Store[static_cast<std::size_t>(preferred)];
    if (m_Store[static_cast<std::size_t>(fallback)].full)
        return &m_Store[static_cast<std::size_t>(fallback)];
    return nullptr;
}

// Finds the three candidates first and then chooses among them by code. After two base anchors and
// one base B-VOP, a B-VOP with code 3 gets kOlderAnchor as past, since kPairOne is empty, and
// kPairTwo as future. The pointers lead into m_Store, so what they show changes with the next
// stored VOP.
bool CEnhancementStores::Select(int type, int refSelect, CDecodedVopStore const *&past,
                                CDecodedVopStore const *&future) const
{
    CDecodedVopStore const *const own = m_Store[kEnhancement].full ? &m_Store[kEnhancement] : nullptr;
    CDecodedVopStore const *const one = Pair(kPairOne, kOlderAnchor);
    CDecodedVopStore const *const two = Pair(kPairTwo, kAnchor);
    past = future = nullptr;
    if (type == 1) {
        // Codes 1 and 3 both come down to one for a P-VOP.
        past = refSelect == 0 ? own : refSelect == 2 ? two : one;
        return past != nullptr;
    }
    if (type != 2)
        return false;
    switch (refSelect) {
    case 0:
    case 1: past = own, future = one; break;
    case 2: past = own, future = two; break;
    default: past = one, future = two; break;
    }
    return past && future;
}

void CEnhancementStores::Reset()
{
    for (auto &s : m_Store)
        s = CDecodedVopStore{};
}

// ------------------------------------------------------------------------------------------ session

std::size_t FindEnhancementHeader(std::uint8_t const *header, std::size_t length)
{
    // Set once a layer header (0x20 to 0x2F) has passed; the next video object code after it is
    // the split. Start codes 00 at offset 0, 20 at 4 and 01 at 30 give 30. A split therefore never
    // lies at 0, which leaves 0 free to mean that there is none.
    bool layer = false;
    for (std::size_t i = 0; header && i + 3 < length; ++i) {
        if (header[i] != 0 || header[i + 1] != 0 || header[i + 2] != 1)
            continue;
        std::uint8_t const code = header[i + 3];
        if (code <= 0x1F && layer)
            return i;
        if (code >= 0x20 && code <= 0x2F)
            layer = true;
        // With the loop's own ++i this lands on the code byte, which may itself be the first zero
        // of another prefix.
        i += 2;
    }
    return 0;
}

// m_Enhancement is cleared first and set only at the very end, so after a failure at any step
// DecodeFrame refuses frames. The base layer is opened first because the enhancement layer's
// object id and size are compared with it.
bool CScalableDecodeSession::Open(std::uint8_t const *header, std::size_t length)
{
    m_Error.clear();
    m_Enhancement.reset();
    m_Stores.Reset();
    m_HavePending = false;
    std::size_t const split = FindEnhancementHeader(header, length);
    if (split == 0) {
        m_Error = "the stream header holds no enhancement layer";
        return false;
    }
    if (!m_Base.Open(header, split)) {
        m_Error = m_Base.Error();
        return false;
    }
    // The decoder is given a pointer to m_Reader, which DecodeEnhancement later attaches to each
    // frame. Keeping the header bytes in a member means the reader does not depend on the caller's
    // buffer.
    m_Header.assign(header + split, header + length);
    m_Reader.Attach(m_Header.data(), static_cast<std::uint32_t>(m_Header.size()));
    auto d = std::make_unique<CVideoObjectDecoder>(&m_Reader, StreamSyntax::Qe10);
    CVideoObjectDecoder const &base = *m_Base.Decoder();
    if (!d->ReadStreamHeader()) {
        m_Error = "enhancement layer: " + d->Error();
        return false;
    }
    if (!d->EnhancementLayer()) {
        m_Error = "the second layer of the stream header is not an enhancement layer";
        return false;
    }
    if (d->VideoObjectId() != base.VideoObjectId()) {
        m_Error = "the enhancement layer belongs to another video object";
        return false;
    }
    // Sampling factors other than 1:1 make a spatial layer, which takes its own size; a temporal
    // layer has the base layer's.
    m_Spatial = d->HorizontalFactorN() != d->HorizontalFactorM() || d->VerticalFactorN() != d->VerticalFactorM();
    if (!m_Spatial && (d->Width() != base.Width() || d->Height() != base.Height())) {
        m_Error = "a temporal enhancement layer of another size than its base layer";
        return false;
    }
    // Widened to 64 bits before multiplying, so the product cannot overflow an int. A layer of
    // exactly the limit is accepted.
    if (std::int64_t{d->Width()} * d->Height() > m_PictureLimit) {
        m_Error = "the enhancement layer is beyond the session's limit";
        return false;
    }
    if (!d->PrepareLayer()) {
        m_Error = "enhancement layer: " + d->Error();
        return false;
    }
    m_Upsampled.Allocate(d->Width(), d->Height());
    m_Enhancement = std::move(d);
    return true;
}

bool CScalableDecodeSession::DecodeFrame(std::uint8_t const *frame, std::size_t length, std::vector<Picture> &out,
                                         bool enhancementOnly)
{
    m_Error.clear();
    if (!m_Enhancement) {
        m_Error = "no stream header was taken";
        return false;
    }
    if (!frame || length == 0) {
        m_Error = "an empty frame";
        return false;
    }
    if (enhancementOnly) {
        if (m_Spatial) {
            m_Error = "a spatial enhancement VOP needs the base VOP of its frame";
            return false;
        }
        return DecodeEnhancement(frame, length, nullptr, out);
    }
    // The base VOP ends where the second VOP start code begins.
    std::size_t cut = length;
    // With fewer than two VOPs cut stays at length and the base session gets the whole frame. With
    // VOPs at 0 and 500 in a frame of 800 bytes, the base gets 500 bytes and the enhancement layer
    // 300.
    int vops = 0;
    for (std::size_t i = 0; i + 3 < length; ++i)
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == kStartVop && ++vops == 2) {
            cut = i;
            break;
        }
    std::vector<CDecodedPicture const *> base;
    // Pictures the base session gives out are passed on before ok is tested, so a failing frame
    // still delivers them.
    bool const ok = m_Base.DecodeFrame(frame, cut, base);
    for (CDecodedPicture const *p : base)
        out.push_back({0, p});
    if (!ok) {
        m_Error = m_Base.Error();
        return false;
    }
    CVideoObjectDecoder const &b = *m_Base.Decoder();
    int const type = b.VOPCodingType();
    // The VOP just decoded, which need not be among the pictures given out above: a B-VOP is the
    // current picture, an anchor the newer one.
    CDecodedPicture const *decoded = type == 2 ? &const_cast<CVideoObjectDecoder &>(b).Current() : b.NewerAnchor();
    // Stored before the enhancement VOP is decoded, so that VOP can already refer to the base VOP
    // of its own frame.
    if (!m_Spatial && decoded)
        m_Stores.BaseVOP(type, *decoded, type == 2 ? b.BStates() : b.AnchorStates());
    if (cut < length)
        return DecodeEnhancement(frame + cut, length - cut, decoded, out);
    if (m_Spatial) {
        m_Error = "the frame holds no enhancement VOP";
        return false;
    }
    return true;
}

// Takes one enhancement VOP from its header to its output. Failures return before the stores or
// the waiting picture are touched, so the next VOP finds the references as they were. A VOP marked
// not coded succeeds without giving a picture or changing the stores.
bool CScalableDecodeSession::DecodeEnhancement(std::uint8_t const *data, std::size_t length,
                                               CDecodedPicture const *base, std::vector<Picture> &out)
{
    CVideoObjectDecoder &d = *m_Enhancement;
    auto fail = [&](std::string const &why) {
        m_Error = "enhancement layer: " + why;
        LogDebug(this, "MPEG4", "MPEG-4 enhancement VOP not decoded: %s\n", why.c_str());
        return false;
    };
    // The reader takes a 32-bit length, and the cast below would cut a longer one short.
    if (length > 0xFFFFFFFFu)
        return fail("a frame beyond 4 GB");
    m_Frame.assign(data, data + length);
    m_Reader.Attach(m_Frame.data(), static_cast<std::uint32_t>(m_Frame.size()));
    if (d.FindNextStartCode() != 0)
        return fail("no VOP start code");
    int const r = d.ParseVOPHeader();
    if (r == CVideoObjectDecoder::kVopRefused)
        return fail(d.Error());
    if (r == CVideoObjectDecoder::kVopNotCoded)
        return true;
    int const type = d.VOPCodingType();
    if (type == 0)
        return fail("an I-VOP, whose references are not defined");
    if (type == 3)
        return fail("an S-VOP");
    if (d.VopInterlaced())
        return fail("interlaced enhancement VOPs are not decoded");
    bool installed = false;
    // A reference and not a copy: up to the EnhancementVOP call it shows the layer's previous VOP,
    // afterwards the one just decoded, which is how decoded gets its picture.
    CDecodedVopStore const &own = m_Stores.Store(CEnhancementStores::kEnhancement);
    if (m_Spatial) {
        if (!base)
            return fail("no base VOP to predict from");
        UpsampleDecodedPicture(*base, m_Upsampled, d.HorizontalFactorM(), d.HorizontalFactorN(), d.VerticalFactorM(),
                               d.VerticalFactorN());
        if (type == 1)
            installed = d.InstallReferences(1, &m_Upsampled, nullptr, nullptr);
        else if (!own.full)
            return fail("a B-VOP before any P-VOP of the layer");
        else
            installed = d.InstallReferences(2, &own.picture, &m_Upsampled, nullptr);
    } else {
        CDecodedVopStore const *past = nullptr, *future = nullptr;
        if (!m_Stores.Select(type, d.RefSelectCode(), past, future))
            return fail("ref_select_code " + std::to_string(d.RefSelectCode()) + " names a picture not decoded yet");
        // past is not null once Select has succeeded, but future stays null for a P-VOP, hence the
        // two tests. The states belong to the future reference, as its colocated macroblocks.
        installed = d.InstallReferences(type, &past->picture, future ? &future->picture : nullptr,
                                        future ? &future->states : nullptr);
    }
    if (!installed || !d.DecodeVOPData())
        return fail(d.Error());
    m_Stores.EnhancementVOP(d.Current(), type == 2 ? d.BStates() : d.AnchorStates());
    CDecodedPicture const &decoded = own.picture;
    // Coded in the order P1, P3, B2, the layer gives nothing, then P1, then B2, and Flush gives
    // P3.
    if (m_Spatial && type == 1) {
        // An anchor of the layer waits for the B-VOPs before it, as in the base layer.
        if (m_HavePending) {
            // The caller gets a pointer to m_Shown, because m_Pending is overwritten just below.
            m_Shown = m_Pending;
            out.push_back({1, &m_Shown});
        }
        m_Pending = decoded;
        m_HavePending = true;
        return true;
    }
    m_Shown = decoded;
    out.push_back({1, &m_Shown});
    return true;
}

// Gives out the base session's remaining pictures and then the waiting enhancement anchor. The
// flag is cleared with it, so a second call does not repeat that picture.
void CScalableDecodeSession::Flush(std::vector<Picture> &out)
{
    std::vector<CDecodedPicture const *> base;
    m_Base.Flush(base);
    for (CDecodedPicture const *p : base)
        out.push_back({0, p});
    if (m_HavePending) {
        m_HavePending = false;
        m_Shown = m_Pending;
        out.push_back({1, &m_Shown});
    }
}
