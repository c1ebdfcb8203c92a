/*
 * Decodes one stored frame by its codec: JPEG planes stand alone, while the MPEG-4 and Qe10 paths
 * first feed the reference frames the wanted picture depends on. FrameDecoder forwards to
 * FrameDecoderImple, which creates its codec decoders on first use and keeps them between calls.
 * Two stored times record which anchors went in last, so forward play feeds just what is new and a
 * jump starts over from earlier references. Those decoders hand an anchor out late, so it is
 * obtained by feeding what follows it or by draining.
 */
#include "imaging/FrameDecoder.h"

#include "container/file/CodecFourCC.h"
#include "container/file/LensFrameHolder.h"
#include "container/format/VRIXFileBase.h"
#include "core/NoTime.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/bitmap/Color.h"
#include "imaging/mpeg4/DecodeQELTA_MPEG4.h"

#include <boost/function.hpp>

#include <memory>
#include <vector>

namespace Vrix {

namespace {


JPEG_Decoder_t g_jpegDecoder = eJPEGDecoderOwn;

typedef std::map<local::tagColorPlaneIdType, BitmapHolder> PlaneMap;
typedef boost::function<BitmapHolder(unsigned char *, unsigned int)> PlaneDecoder;

bool isAnchor(LensFrameHolder const &f) { return f.GetPacketFlags() == 0 || f.GetPacketFlags() == 2; }
std::uint32_t timeOf(LensFrameHolder const &f) { return std::uint32_t(f.GetPresentationTime()); }

// Reaches the frame's file, which the holder keeps to itself.
class FrameInFile : public LensFrameHolder
{
public:
    explicit FrameInFile(LensFrameHolder const &f) : LensFrameHolder(f) {}
    LensFrameHolder At(std::uint32_t time) const
    {
        if (time == kNoTime || !m_packet)
            return LensFrameHolder();
        boost::shared_ptr<CVRIXFile> file = LockFile();
        VrixPacketPtr packet = file->GetPacketForStream(m_packet->GetStreamID(), time);
        return packet ? LensFrameHolder(GetCodec(), GetCodecHeader(), GetCCD(), packet, file) : LensFrameHolder();
    }
    // The frame must hold a packet. A kNoTime answer can go straight to At, which turns it into an
    // empty frame.
    std::uint32_t IndependentPrevious() const
    {
        boost::shared_ptr<CVRIXFile> file = LockFile();
        return file->GetIndependentPrevious(m_packet->GetStreamID(), timeOf(*this));
    }
};

// The first anchor (independent or forward-predicted frame) after the frame; empty at the end.
LensFrameHolder nextAnchor(LensFrameHolder const &frame)
{
    LensFrameHolder f = frame.GetNextFrame();
    while (f && !isAnchor(f))
        f = f.GetNextFrame();
    return f;
}

// Four Bayer planes, ids 0 to 3 once each, all 8-bit and of one size of at least 2 x 2.
bool bayerPlanes(PlaneMap const &planes, BITMAPINFOHEADER *headers[4])
{
    if (planes.size() != 4)
        return false;
    for (int id = 0; id < 4; ++id) {
        PlaneMap::const_iterator it = planes.find(local::tagColorPlaneIdType(id));
        if (it == planes.end() || !it->second.Valid())
            return false;
        headers[id] = it->second.GetInfoHeader();
        BITMAPINFOHEADER const *h = headers[id], *first = headers[0];
        // The signed comparison with 2 also refuses a negative height, and the 64-bit product
        // cannot wrap: 640 x 480 needs at least 307200 bytes.
        if (h->biBitCount != 8 || h->biWidth < 2 || h->biHeight < 2 || h->biWidth != first->biWidth ||
            h->biHeight != first->biHeight ||
            it->second.GetPixelSize() < std::uint64_t(h->biWidth) * std::uint64_t(h->biHeight))
            return false;
    }
    return true;
}

// The output doubles both sides of a plane: four 640 x 480 planes give 1280 x 960.
BitmapHolder deBayer(PlaneMap const &planes, unsigned short bitCount)
{
    BITMAPINFOHEADER *headers[4];
    if (!bayerPlanes(planes, headers))
        return BitmapHolder();
    BitmapHolder out(unsigned(2 * headers[0]->biWidth), unsigned(2 * headers[0]->biHeight), bitCount, 0, 1);
    DeBayerImageKestrel(out.GetInfoHeader(), out.GetPixels(), headers);
    return out;
}

}  // namespace

void SetJPEGFrameDecoder(JPEG_Decoder_t choice) { g_jpegDecoder = choice; }

class FrameDecoderImple
{
public:
    FrameDecoderImple()
        : m_precedingIndependentTime(kNoTime), m_followingIndependentTime(kNoTime), m_decodeRes(0),
          m_skipDebayer(false), m_calls(0)
    {
        m_decodeRect[0] = m_decodeRect[1] = m_decodeRect[2] = m_decodeRect[3] = -1;
    }

    BitmapHolder Decode(LensFrameHolder const &frame);
    PlaneMap GetColorPlanes(LensFrameHolder const &frame);

    std::map<local::tagColorPlaneIdType, boost::shared_ptr<DecodeFFMPEG_MPEG4> > m_mpeg4Decoders;
    std::unique_ptr<DecodeFFMPEG_JPEG> m_ffmpegJpegDecoder;
    std::unique_ptr<DecodeQELTA_MPEG4> m_qeltaDecoder;
    std::unique_ptr<CDecodeJPEG> m_ownJpegDecoder;
    // The times of the last two anchors fed to the MPEG-4 or Qe10 decoder, the older one here;
    // kNoTime means none is known. They must change together with what is fed, or a later call
    // skips a reference it needs. They carry no stream id, so they describe one stream.
    std::uint32_t m_precedingIndependentTime;
    std::uint32_t m_followingIndependentTime;
    int m_decodeRect[4];
    int m_decodeRes;
    bool m_skipDebayer;
    unsigned long m_calls;

private:
    PlaneDecoder ChooseJpegDecoder();
    BitmapHolder DecodeJpeg(LensFrameHolder const &frame);
    BitmapHolder DecodeFMP4(LensFrameHolder const &frame);
    BitmapHolder DecodeQe10(LensFrameHolder const &frame);
    // Calls every plane's MPEG-4 decoder with the frame (null: drains); results into planes when given.
    void FeedMPEG4(LensFrameHolder const &frame, PlaneMap *planes, bool drain = false);
    // Makes anchor the last anchor fed; false when no independent frame leads to it.
    bool FeedAnchorsUpTo(LensFrameHolder const &anchor);
    BitmapHolder QeltaPlane(LensFrameHolder const &frame, bool headerOnly = false);
};

// The callable captures this, so it must not outlive the object. The decoder behind it is created
// once and reused for later frames.
PlaneDecoder FrameDecoderImple::ChooseJpegDecoder()
{
    switch (g_jpegDecoder) {
    case eJPEGDecoderOwn:
        if (!m_ownJpegDecoder)
            m_ownJpegDecoder.reset(new CDecodeJPEG);
        return [this](unsigned char *d, unsigned int s) { return (*m_ownJpegDecoder)(d, s); };
    case eJPEGDecoderFFMPEG:
        if (!m_ffmpegJpegDecoder)
            m_ffmpegJpegDecoder.reset(new DecodeFFMPEG_JPEG);
        // Sent on each call, zero included, because the decoder persists and SetDecodeRes may have
        // changed the step since the last frame.
        m_ffmpegJpegDecoder->SetLowRes(m_decodeRes);
        return [this](unsigned char *d, unsigned int s) { return (*m_ffmpegJpegDecoder)(d, s); };
    default:
        return PlaneDecoder();  // calling it raises boost::bad_function_call
    }
}

BitmapHolder FrameDecoderImple::Decode(LensFrameHolder const &frame)
{
    switch (frame.GetCodec()) {
    case kCodecFMP4:
        return DecodeFMP4(frame);
    case kCodecJPEG:
        return DecodeJpeg(frame);
    case kCodecQe10:
        return DecodeQe10(frame);
    default:
        return BitmapHolder();
    }
}

// A single plane is returned as decoded; four planes are decoded one by one and merged. Other
// counts give an empty bitmap, and so does one failing plane out of four.
BitmapHolder FrameDecoderImple::DecodeJpeg(LensFrameHolder const &frame)
{
    const int count = frame.GetNumColorPlanes();
    if (count == 1) {
        ++m_calls;
        return decodeJPEG(frame.GetColorPlaneDataByIndex(0), unsigned(frame.GetColorPlaneSizeByIndex(0)));
    }
    if (count != 4)
        return BitmapHolder();
    PlaneDecoder decode = ChooseJpegDecoder();
    PlaneMap planes;
    for (int i = 0; i < 4; ++i) {
        ++m_calls;
        BitmapHolder b = decode(const_cast<unsigned char *>(frame.GetColorPlaneDataByIndex(i)),
                                unsigned(frame.GetColorPlaneSizeByIndex(i)));
        if (!b.Valid())
            return BitmapHolder();
        planes[frame.GetColorPlaneIDByIndex(i)] = b;
    }
    BITMAPINFOHEADER *headers[4];
    // Tested before the skip option as well, so the single plane is returned only when all four
    // decoded and match. A repeated plane id fails here, because the map then has fewer than four
    // entries.
    if (!bayerPlanes(planes, headers))
        return BitmapHolder();
    if (m_skipDebayer)
        return planes[local::eRed];
    return deBayer(planes, 24);
}

// A plane id that has no decoder yet is passed over. With planes null the output is dropped, as
// wanted for references. The picture stored may belong to a frame fed earlier, because anchors
// come out late.
void FrameDecoderImple::FeedMPEG4(LensFrameHolder const &frame, PlaneMap *planes, bool drain)
{
    for (LensFrameHolder::const_iterator it = frame.begin(); it != frame.end(); ++it) {
        auto d = m_mpeg4Decoders.find(it.GetID());
        if (d == m_mpeg4Decoders.end())
            continue;
        ++m_calls;
        BitmapHolder b = drain ? (*d->second)(nullptr, 0)
                               : (*d->second)(const_cast<unsigned char *>(it.GetData()), unsigned(it.GetSize()));
        if (planes)
            (*planes)[it.GetID()] = b;
    }
    // A drained decoder is treated as holding no references, so the next frame is rebuilt from an
    // independent one.
    if (drain)
        m_precedingIndependentTime = m_followingIndependentTime = kNoTime;
}

// Walks forward from the independent frame, collecting anchors, and empties the list on meeting
// the one already held, so that just the missing ones are fed. With anchors at 100, 300 and 500,
// target 500 and 300 held, the list ends as 500 alone. With 700 held nothing is cleared, and 100,
// 300 and 500 are fed again.
bool FrameDecoderImple::FeedAnchorsUpTo(LensFrameHolder const &anchor)
{
    const std::uint32_t target = timeOf(anchor);
    if (m_followingIndependentTime == target)
        return true;
    FrameInFile nav(anchor);
    LensFrameHolder start = anchor.GetPacketFlags() == 0 ? anchor : nav.At(nav.IndependentPrevious());
    if (!start || start.GetPacketFlags() != 0)
        return false;
    // The anchors from the independent frame on, in order; those up to the one held are fed already.
    std::vector<LensFrameHolder> chain;
    for (LensFrameHolder f = start; f && timeOf(f) <= target; f = f.GetNextFrame()) {
        if (!isAnchor(f))
            continue;
        if (timeOf(f) == m_followingIndependentTime)
            chain.clear();
        else
            chain.push_back(f);
        if (timeOf(f) == target)
            break;
    }
    // The walk can end without meeting the target. Nothing has been fed by then, so the decoder
    // and the two times still agree.
    if (chain.empty() || timeOf(chain.back()) != target)
        return false;
    for (LensFrameHolder const &f : chain) {
        FeedMPEG4(f, nullptr);
        m_precedingIndependentTime = m_followingIndependentTime;
        m_followingIndependentTime = timeOf(f);
    }
    return true;
}

BitmapHolder FrameDecoderImple::DecodeFMP4(LensFrameHolder const &frame)
{
    ManagedBufferPtrType header = frame.GetCodecHeader();
    // The codec header is used when a plane id first appears; later frames reuse that plane's
    // decoder along with its reference pictures.
    for (LensFrameHolder::const_iterator it = frame.begin(); it != frame.end(); ++it)
        if (!m_mpeg4Decoders.count(it.GetID()))
            m_mpeg4Decoders[it.GetID()] = boost::shared_ptr<DecodeFFMPEG_MPEG4>(
                new DecodeFFMPEG_MPEG4(const_cast<unsigned char *>(header.get()), header.size()));
    if (m_decodeRes != 0)
        for (LensFrameHolder::const_iterator it = frame.begin(); it != frame.end(); ++it)
            m_mpeg4Decoders[it.GetID()]->SetLowRes(m_decodeRes);

    PlaneMap planes;
    const unsigned char flags = frame.GetPacketFlags();
    if (flags == 3) {
        // Between two anchors; the decoder gives it out as soon as both are in.
        std::pair<LensFrameHolder, LensFrameHolder> pair = frame.GetIndependentFrames();
        if (!pair.first)
            return BitmapHolder();
        LensFrameHolder previous;
        // Finds the nearest anchor before the frame, which need not be the independent one: with
        // 100 independent, 300 predicted and the frame at 400, previous becomes 300.
        for (LensFrameHolder f = pair.first; f && timeOf(f) < timeOf(frame); f = f.GetNextFrame())
            if (isAnchor(f))
                previous = f;
        LensFrameHolder next = nextAnchor(frame);
        if (!previous)
            return BitmapHolder();
        const bool fed = m_precedingIndependentTime == timeOf(previous) &&
                         (!next || m_followingIndependentTime == timeOf(next));
        if (!fed) {
            if (!FeedAnchorsUpTo(previous))
                return BitmapHolder();
            if (next) {
                FeedMPEG4(next, nullptr);
                // FeedMPEG4 records no times for a fed anchor, so the caller has to do it.
                m_precedingIndependentTime = timeOf(previous);
                m_followingIndependentTime = timeOf(next);
            }
        }
        FeedMPEG4(frame, &planes);
    } else if (flags == 0 || flags == 2) {
        // An anchor comes out when the next anchor goes in, or when the decoder is drained.
        if (!FeedAnchorsUpTo(frame))
            return BitmapHolder();
        // The frame becomes the older anchor and next the newer. With anchors at 100, 300 and 500,
        // decoding 100 feeds 100 and 300 and returns 100; decoding 300 then finds it held, feeds
        // 500 and returns 300.
        m_precedingIndependentTime = timeOf(frame);
        LensFrameHolder next = nextAnchor(frame);
        if (!next) {
            FeedMPEG4(frame, &planes, true);
        } else {
            m_followingIndependentTime = timeOf(next);
            FeedMPEG4(next, &planes);
        }
    }

    // Flags other than 0, 2 and 3 leave planes empty and end in the empty bitmap. Two or three
    // planes also give an empty bitmap, through deBayer. With de-Bayering skipped, the RGB plane
    // is preferred, then the red one.
    if (planes.size() > 1 && !m_skipDebayer)
        return deBayer(planes, 32);
    PlaneMap::const_iterator it = planes.find(local::eRGB);
    if (it == planes.end())
        it = planes.find(local::eRed);
    return it == planes.end() ? BitmapHolder() : it->second;
}

// DecodeQe10 must have created the decoder first. headerOnly cuts the input to 40 bytes and serves
// as the flush that brings out the held picture; shorter data gives an empty bitmap without a
// call.
BitmapHolder FrameDecoderImple::QeltaPlane(LensFrameHolder const &frame, bool headerOnly)
{
    if (frame.GetNumColorPlanes() < 1)
        return BitmapHolder();
    if (m_decodeRect[0] != -1)
        m_qeltaDecoder->SetDecodeRect(m_decodeRect[0], m_decodeRect[1], m_decodeRect[2], m_decodeRect[3]);
    unsigned long size = frame.GetColorPlaneSizeByIndex(0);
    if (headerOnly) {
        if (size < 40)
            return BitmapHolder();
        size = 40;
    }
    ++m_calls;
    return (*m_qeltaDecoder)(const_cast<unsigned char *>(frame.GetColorPlaneDataByIndex(0)), unsigned(size));
}

BitmapHolder FrameDecoderImple::DecodeQe10(LensFrameHolder const &frame)
{
    if (!m_qeltaDecoder) {
        ManagedBufferPtrType header = frame.GetCodecHeader();
        m_qeltaDecoder.reset(new DecodeQELTA_MPEG4(header.get(), header.size()));
    }
    const unsigned char flags = frame.GetPacketFlags();
    std::pair<LensFrameHolder, LensFrameHolder> pair = frame.GetIndependentFrames();
    if (flags == 3) {
        if (!pair.first)
            return BitmapHolder();
        // The references go in first, then second, before the frame between them. If the first is
        // in already, just a changed second is fed.
        if (timeOf(pair.first) != m_precedingIndependentTime) {
            QeltaPlane(pair.first);
            m_precedingIndependentTime = timeOf(pair.first);
            if (pair.second) {
                QeltaPlane(pair.second);
                m_followingIndependentTime = timeOf(pair.second);
            }
        } else if (pair.second && timeOf(pair.second) != m_followingIndependentTime) {
            QeltaPlane(pair.second);
            m_followingIndependentTime = timeOf(pair.second);
        }
        return QeltaPlane(frame);
    }
    if (flags != 0)
        return BitmapHolder();
    LensFrameHolder const &next = pair.second;
    // This frame already went in as the follower of an earlier one, so it is not fed again and the
    // next input brings it out. That input is the next independent frame, else the frame right
    // after, else a flush with this frame's own first 40 bytes.
    if (timeOf(frame) == m_followingIndependentTime) {
        m_precedingIndependentTime = timeOf(frame);
        if (!next) {
            LensFrameHolder after = frame.GetNextFrame();
            return after ? QeltaPlane(after) : QeltaPlane(frame, true);
        }
        m_followingIndependentTime = timeOf(next);
        return QeltaPlane(next);
    }
    m_precedingIndependentTime = timeOf(frame);
    // When a next anchor exists this result is dropped, as it is not yet this frame's picture;
    // feeding next returns that.
    BitmapHolder own = QeltaPlane(frame);
    // The decoder shows an anchor one call late: the stream's last one comes out by a flush.
    if (!next)
        return own.Valid() ? QeltaPlane(frame, true) : own;
    m_followingIndependentTime = timeOf(next);
    return QeltaPlane(next);
}

// Single planes also go through the JPEG decoder chosen for the process. Results are stored
// unchecked, so the caller tests each bitmap.
PlaneMap FrameDecoderImple::GetColorPlanes(LensFrameHolder const &frame)
{
    PlaneDecoder decode = ChooseJpegDecoder();
    PlaneMap planes;
    for (LensFrameHolder::const_iterator it = frame.begin(); it != frame.end(); ++it) {
        ++m_calls;
        planes[it.GetID()] = decode(const_cast<unsigned char *>(it.GetData()), unsigned(it.GetSize()));
    }
    return planes;
}

FrameDecoder::FrameDecoder() : m_imple(new FrameDecoderImple) {}
FrameDecoder::~FrameDecoder() {}

// Applies to Qe10 decoding only; a left edge of -1 means that no rectangle is handed to the
// decoder.
void FrameDecoder::SetDecodeRect(int left, int top, int right, int bottom)
{
    m_imple->m_decodeRect[0] = left;
    m_imple->m_decodeRect[1] = top;
    m_imple->m_decodeRect[2] = right;
    m_imple->m_decodeRect[3] = bottom;
}

void FrameDecoder::SetDecodeRes(int step) { m_imple->m_decodeRes = step; }
void FrameDecoder::SetSkipDebayer(bool skip) { m_imple->m_skipDebayer = skip; }
BitmapHolder FrameDecoder::operator()(LensFrameHolder const &frame) { return m_imple->Decode(frame); }
std::map<local::tagColorPlaneIdType, BitmapHolder> FrameDecoder::GetColorPlanes(LensFrameHolder const &frame)
{
    return m_imple->GetColorPlanes(frame);
}
unsigned long FrameDecoder::GetPlaneDecodeCount() const { return m_imple->m_calls; }

}  // namespace Vrix
