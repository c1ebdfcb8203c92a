#pragma once
// A decode session over one video object layer: the stream header once, then one coded frame at a
// time (a VOP with any headers before it). Pictures come out in display order: an anchor when the
// next anchor arrives, or at Flush. The session keeps its own copy of the coded data it reads, so a
// caller's buffer may go once a call returns. A refused header or a frame that does not decode is
// reported, gives no picture, and leaves the session ready for the next frame.
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <memory>
#include <string>
#include <vector>

class CVideoDecodeSession
{
public:
    explicit CVideoDecodeSession(StreamSyntax syntax) : m_Syntax(syntax) {}

    // Refuses a layer of more samples than the limit (default: any the syntax can carry).
    void SetPictureLimit(std::int64_t samples) { m_PictureLimit = samples; }
    bool Open(std::uint8_t const *header, std::size_t length);
    // False when the frame does not decode (Error() says why). Pictures ready for display are
    // appended to out; they stay valid until the next call.
    bool DecodeFrame(std::uint8_t const *frame, std::size_t length, std::vector<CDecodedPicture const *> &out);
    void Flush(std::vector<CDecodedPicture const *> &out);
    // The last picture given out, again, for the decode rectangle as it is now: what the anchors
    // miss of it is decoded from their kept I-VOPs, and a B-VOP again from its frame when they did.
    // Nothing (and
    // true) when no picture was given out yet.
    bool Redecode(std::vector<CDecodedPicture const *> &out);

    // The part of the picture needed: I-VOPs decode only its video packets (after Open).
    void SetDecodeRect(int left, int top, int right, int bottom)
    {
        if (m_Decoder)
            m_Decoder->SetDecodeRect(left, top, right, bottom);
    }
    std::string const &Error() const { return m_Error; }
    int Width() const { return m_Decoder ? m_Decoder->Width() : 0; }
    int Height() const { return m_Decoder ? m_Decoder->Height() : 0; }
    CVideoObjectDecoder const *Decoder() const { return m_Decoder.get(); }
    CVideoObjectDecoder *Decoder() { return m_Decoder.get(); }

private:
    StreamSyntax m_Syntax;
    std::vector<std::uint8_t> m_Header, m_Frame;
    CVideoBitReader m_Reader;
    std::unique_ptr<CVideoObjectDecoder> m_Decoder;
    // The newest anchor waits for the next one; pictures handed out are the decoder's own, which
    // stay unchanged until the next call (a shown anchor has become the older reference then).
    bool m_HavePending = false;
    enum class Shown { None, BVop, Older, Newer } m_Shown = Shown::None;
    std::string m_Error;
    std::int64_t m_PictureLimit = std::int64_t{8192} * 8192;
};

// Cuts an elementary stream into its stream header (the bytes before the first GOV or VOP start
// code) and frames (each up to the end of one VOP, with the headers before it).
struct ElementaryStreamCut {
    std::size_t headerLength = 0;
    std::vector<std::pair<std::size_t, std::size_t>> frames; // offset, length
};
ElementaryStreamCut CutElementaryStream(std::uint8_t const *data, std::size_t length);
