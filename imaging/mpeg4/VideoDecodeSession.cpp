#include "imaging/mpeg4/VideoDecodeSession.h"

#include "core/Logger.h"

namespace {
bool HoldsVop(std::vector<std::uint8_t> const &bytes)
{
    for (std::size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == kStartVop)
            return true;
    return false;
}
} // namespace

bool CVideoDecodeSession::Open(std::uint8_t const *header, std::size_t length)
{
    m_Error.clear();
    m_Decoder.reset();
    m_HavePending = false;
    if (!header || length == 0 || length > 0xFFFFFFFFu) {
        m_Error = "no stream header";
        return false;
    }
    m_Header.assign(header, header + length);
    m_Reader.Attach(m_Header.data(), static_cast<std::uint32_t>(m_Header.size()));
    auto decoder = std::make_unique<CVideoObjectDecoder>(&m_Reader, m_Syntax);
    bool ok = decoder->ReadStreamHeader();
    if (ok && std::int64_t{decoder->Width()} * decoder->Height() > m_PictureLimit) {
        m_Error = "a picture of " + std::to_string(decoder->Width()) + "x" + std::to_string(decoder->Height()) +
                  " is beyond the session's limit";
        ok = false;
    } else if (ok && decoder->EnhancementLayer()) {
        m_Error = "an enhancement layer without its base layer";
        ok = false;
    } else if (ok) {
        ok = decoder->PrepareLayer();
    }
    if (ok && decoder->SpriteLayer()) {
        if (decoder->SpriteSamples() > m_PictureLimit) {
            m_Error = "a sprite of " + std::to_string(decoder->SpriteSamples()) + " samples is beyond the session's limit";
            ok = false;
        } else if (decoder->LowLatencySprite() || HoldsVop(m_Header)) {
            // A static sprite comes after the stream header, or as the first frame.
            ok = decoder->DecodeSprite();
        }
    }
    if (!ok) {
        if (m_Error.empty())
            m_Error = decoder->Error();
        LogDebug(this, "MPEG4", "MPEG-4 stream header refused: %s\n", m_Error.c_str());
        return false;
    }
    m_Decoder = std::move(decoder);
    return true;
}

bool CVideoDecodeSession::DecodeFrame(std::uint8_t const *frame, std::size_t length,
                                      std::vector<CDecodedPicture const *> &out)
{
    m_Error.clear();
    if (!m_Decoder) {
        m_Error = "no stream header was taken";
        return false;
    }
    if (!frame || length == 0 || length > 0xFFFFFFFFu) {
        m_Error = "an empty frame";
        return false;
    }
    // The anchors first get what a new decode rectangle needs of them.
    if (!m_Decoder->CoverAnchors()) {
        m_Error = m_Decoder->Error();
        LogDebug(this, "MPEG4", "MPEG-4 anchor not decoded again: %s\n", m_Error.c_str());
        return false;
    }
    m_Frame.assign(frame, frame + length);
    m_Reader.Attach(m_Frame.data(), static_cast<std::uint32_t>(m_Frame.size()));
    CVideoObjectDecoder &d = *m_Decoder;
    bool ok = false;
    bool spriteOnly = false;
    if (d.SpriteLayer() && !d.SpriteReady()) {
        // The sprite shows nothing itself; an S-VOP may follow it in the same frame.
        if (!d.DecodeSprite()) {
            m_Error = d.Error();
            LogDebug(this, "MPEG4", "MPEG-4 sprite not decoded: %s\n", m_Error.c_str());
            return false;
        }
        spriteOnly = true;
    }
    if (d.FindNextStartCode() != 0) {
        if (spriteOnly)
            return true;
        m_Error = "no VOP start code in the frame";
    } else {
        int const r = d.ParseVOPHeader();
        if (r == CVideoObjectDecoder::kVopRefused)
            m_Error = d.Error();
        else if (r == CVideoObjectDecoder::kVopNotCoded)
            return true; // nothing to show for a VOP that is not coded
        else if (!d.DecodeVOPData())
            m_Error = d.Error();
        else
            ok = true;
    }
    if (!ok) {
        LogDebug(this, "MPEG4", "MPEG-4 frame not decoded: %s\n", m_Error.c_str());
        return false;
    }
    int const type = d.VOPCodingType();
    if (type == 2) {
        out.push_back(&d.Current());
        m_Shown = Shown::BVop;
        return true;
    }
    d.CommitAnchor();
    if (m_HavePending) {
        out.push_back(d.OlderAnchor());
        m_Shown = Shown::Older;
    } else {
        m_Shown = Shown::None; // the B-VOP picture, if any, now belongs to the new anchor's slot
    }
    m_HavePending = true;
    return true;
}

bool CVideoDecodeSession::Redecode(std::vector<CDecodedPicture const *> &out)
{
    m_Error.clear();
    if (!m_Decoder)
        return true;
    CVideoObjectDecoder &d = *m_Decoder;
    int const covered = d.CoveredMacroblocks();
    bool ok = d.CoverAnchors();
    // A B-VOP is decoded whole; only anchors that changed under it make it worth decoding again.
    if (ok && m_Shown == Shown::BVop && d.CoveredMacroblocks() != covered)
        ok = d.RedecodeBVOP(m_Frame.data(), m_Frame.size());
    if (!ok) {
        m_Error = d.Error();
        LogDebug(this, "MPEG4", "MPEG-4 picture not decoded again: %s\n", m_Error.c_str());
        return false;
    }
    switch (m_Shown) {
    case Shown::BVop:
        out.push_back(&d.Current());
        break;
    case Shown::Older:
        out.push_back(d.OlderAnchor());
        break;
    case Shown::Newer:
        out.push_back(d.NewerAnchor());
        break;
    case Shown::None:
        break;
    }
    return true;
}

void CVideoDecodeSession::Flush(std::vector<CDecodedPicture const *> &out)
{
    if (!m_HavePending || !m_Decoder)
        return;
    m_HavePending = false;
    out.push_back(m_Decoder->NewerAnchor());
    m_Shown = Shown::Newer;
}

ElementaryStreamCut CutElementaryStream(std::uint8_t const *data, std::size_t length)
{
    ElementaryStreamCut cut;
    std::vector<std::size_t> codes; // offsets of 00 00 01 xx
    for (std::size_t i = 0; i + 3 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            codes.push_back(i);
            i += 2;
        }
    std::size_t k = 0;
    while (k < codes.size() && data[codes[k] + 3] != kStartGroupOfVop && data[codes[k] + 3] != kStartVop)
        ++k;
    cut.headerLength = k < codes.size() ? codes[k] : length;
    std::size_t start = cut.headerLength;
    for (; k < codes.size(); ++k) {
        if (data[codes[k] + 3] != kStartVop)
            continue;
        std::size_t const end = k + 1 < codes.size() ? codes[k + 1] : length;
        cut.frames.emplace_back(start, end - start);
        start = end;
    }
    return cut;
}
