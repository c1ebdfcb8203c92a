#pragma once
// Scalable coding: an enhancement layer over the base layer of the same video object, in the
// system's syntax. A spatial layer (coded at the base's frame step) predicts each VOP from the base
// VOP of the same frame, upsampled by the layer's sampling factors; a temporal layer (a frame step of
// its own) predicts from its own last VOP and from base VOPs kept in stores. The decoder and the
// encoder keep those stores by the same rules, so that both predict from the same pictures.
#include "imaging/mpeg4/VideoDecodeSession.h"
#include "imaging/mpeg4/VideoObjectDecoder.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The base picture upsampled into out, whose size (the enhancement layer's) is kept: every plane
// over its whole macroblocks, positions past the base picture's edge taking its last row or column.
// The result's time is the base picture's.
void UpsampleDecodedPicture(CDecodedPicture const &base, CDecodedPicture &out, int horizontalM, int horizontalN,
                            int verticalM, int verticalN);

// One VOP kept as a reference of an enhancement layer: its picture and macroblock states.
struct CDecodedVopStore
{
    CDecodedPicture picture;
    std::vector<CVideoObjectDecoder::MacroblockState> states;
    bool full = false;

    void Fill(CDecodedPicture const &p, std::vector<CVideoObjectDecoder::MacroblockState> const &s)
    {
        picture = p;
        states = s;
        full = true;
    }
    void Clear() { full = false; }
};

// The five stores of an enhancement layer: 0 the base anchor before the last, 1 the last base anchor,
// 2 and 3 base B-VOPs (3 the newest, moved to 2 once an enhancement VOP has used it), 4 the last
// enhancement VOP. A reference taken from 2 falls back on 0 when 2 is empty, from 3 on 1.
class CEnhancementStores
{
public:
    enum : int { kOlderAnchor = 0, kAnchor = 1, kPairOne = 2, kPairTwo = 3, kEnhancement = 4 };

    // After a base VOP of type 0 I, 1 P, 2 B.
    void BaseVOP(int type, CDecodedPicture const &p, std::vector<CVideoObjectDecoder::MacroblockState> const &s);
    // After an enhancement VOP.
    void EnhancementVOP(CDecodedPicture const &p, std::vector<CVideoObjectDecoder::MacroblockState> const &s);
    // The references of a temporal enhancement VOP of type (1 P, 2 B) by its ref_select_code; past
    // only for a P-VOP. False when a store they need is empty.
    bool Select(int type, int refSelect, CDecodedVopStore const *&past, CDecodedVopStore const *&future) const;
    CDecodedVopStore const &Store(int i) const { return m_Store[static_cast<std::size_t>(i)]; }
    void Reset();

private:
    CDecodedVopStore const *Pair(int preferred, int fallback) const;
    std::array<CDecodedVopStore, 5> m_Store;
};

// A decode session over a base layer and its enhancement layer. The stream header holds both
// layers' headers; a coded frame holds the base VOP and then the enhancement VOP, or (temporal
// layers) the enhancement VOP alone. Base pictures come out as a one-layer session gives them;
// enhancement pictures of a spatial layer in display order (a P-VOP when the next one arrives), those
// of a temporal layer as they are decoded. A broken enhancement VOP fails its frame and leaves the
// base layer decoding.
class CScalableDecodeSession
{
public:
    struct Picture
    {
        int layer = 0;  // 0 base, 1 enhancement
        CDecodedPicture const *picture = nullptr;
    };

    CScalableDecodeSession() : m_Base(StreamSyntax::Qe10) {}

    // Refuses layers of more samples than the limit (default: any the syntax can carry).
    void SetPictureLimit(std::int64_t samples)
    {
        m_PictureLimit = samples;
        m_Base.SetPictureLimit(samples);
    }
    bool Open(std::uint8_t const *header, std::size_t length);
    // enhancementOnly: the frame's one VOP belongs to the enhancement layer (a temporal layer's
    // frame). Pictures appended to out stay valid until the next call.
    bool DecodeFrame(std::uint8_t const *frame, std::size_t length, std::vector<Picture> &out,
                     bool enhancementOnly = false);
    void Flush(std::vector<Picture> &out);

    // Spatial: the enhancement layer predicts from the upsampled base VOP of each frame.
    bool Spatial() const { return m_Spatial; }
    std::string const &Error() const { return m_Error; }
    CVideoDecodeSession &Base() { return m_Base; }
    CVideoObjectDecoder const *Enhancement() const { return m_Enhancement.get(); }
    CEnhancementStores const &Stores() const { return m_Stores; }

private:
    bool DecodeEnhancement(std::uint8_t const *data, std::size_t length, CDecodedPicture const *base,
                           std::vector<Picture> &out);

    CVideoDecodeSession m_Base;
    std::vector<std::uint8_t> m_Header, m_Frame;
    CVideoBitReader m_Reader;
    std::unique_ptr<CVideoObjectDecoder> m_Enhancement;
    CEnhancementStores m_Stores;
    CDecodedPicture m_Upsampled, m_Pending, m_Shown;
    bool m_HavePending = false;
    bool m_Spatial = false;
    std::int64_t m_PictureLimit = std::int64_t{8192} * 8192;
    std::string m_Error;
};

// Offset of the enhancement layer's video object start code in a stream header (the second video
// object start code after a layer header), or 0 when the header holds one layer.
std::size_t FindEnhancementHeader(std::uint8_t const *header, std::size_t length);
