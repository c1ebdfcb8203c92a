/*
 * Turns compressed video samples from a sample cache into bitmaps, picking one of two MPEG-4
 * decoders by the FOURCC in the stream's bitmap header. A stream is added first, which sets the
 * formats and opens the decoder; a sample request then settles the regions, finds the cached frame
 * for the time, feeds the decoder the neighbouring I-frames it still lacks and returns the bitmap
 * with a reference for the caller. The base class holds the last request, the last decoded bitmap
 * and the region lists, the middle class tracks which two references the decoder has taken in, and
 * the two codec classes turn one coded frame into pixels. The time and decoded flags must match
 * what was really fed, so a failed feed clears them.
 */
#include "playback/VideoDecompressor.h"

#include "core/DebugOutput.h"
#include "core/NoTime.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "playback/OSIndependent.h"
#include "playback/RCBitmap.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/StreamHeader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using local::kNoTime;

constexpr std::uint32_t kFrameHeaderSize = 40;  // the BITMAPINFOHEADER in front of every "Qe10" frame
constexpr std::uint32_t kRegionStep = 16;

// Bytes of one row rounded up to a multiple of 4, the padding of DIB rows: 45 pixels of 3 bytes
// are 135 bytes and give 136.
std::uint32_t RowBytes(std::uint32_t width, std::uint32_t bytesPerPixel)
{
    return (width * bytesPerPixel + 3u) & ~3u;
}

// Whether two hints ask for the same regions in the same order.
bool SameRegions(RCPartialDecodeHint const &a, RCPartialDecodeHint const &b)
{
    // Equal counts must be settled first, because the loop uses the index bound of a to read b as
    // well.
    if (a.getNumOfRegions() != b.getNumOfRegions())
        return false;
    for (std::uint32_t i = 0; i < a.getNumOfRegions(); ++i) {
        RCPartialDecodeHint::HintRegion const x = a.getRegion(i), y = b.getRegion(i);
        if (x.origin1 != y.origin1 || x.origin2 != y.origin2 || x.extent1 != y.extent1 || x.extent2 != y.extent2)
            return false;
    }
    return true;
}

// Pixel rectangle with its origin at the top left; right and bottom edges are left + width and top
// + height, both exclusive.
struct Rect
{
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
};

// The bounding region of the decode regions on a frame of width x height; the whole frame when
// they hold none.
Rect BoundingRect(RCPartialDecodeHint const *regions, std::uint32_t width, std::uint32_t height)
{
    Rect r{0, 0, width, height};
    if (!regions || regions->getNumOfRegions() == 0)
        return r;
    std::uint32_t top, left, w, h;
    regions->GetBoundingRegion(top, left, w, h);
    // An empty box, or one that starts off the frame, falls back to the whole frame. The test also
    // has to precede the subtractions below, which are unsigned and would wrap if left were beyond
    // width.
    if (left >= width || top >= height || w == 0 || h == 0)
        return r;
    r.left = left;
    r.top = top;
    // Clipped to the frame: on a width of 640, a box at left 600 that is 100 wide keeps 40.
    r.width = static_cast<std::uint32_t>(std::min<std::uint64_t>(w, width - left));
    r.height = static_cast<std::uint32_t>(std::min<std::uint64_t>(h, height - top));
    return r;
}

// Rows of a packed picture of rect's size (rows of sourceRow bytes) into the bitmap at rect.
void CopyIntoBitmap(std::uint8_t const *source, std::uint32_t sourceRow, Rect const &rect, RCBitmap &target)
{
    // The rectangle is not clipped here, so the caller must pass one that lies inside the bitmap.
    // Source and target have their own row lengths, which is why the copy goes row by row; at 24
    // bits, a rectangle at left 16 starts 48 bytes into each target row.
    std::uint32_t const bytes = target.GetBitsPerPixel() / 8u;
    std::uint32_t const targetRow = target.GetRowBytes();
    unsigned char *pixels = target.GetSampleBuffer();
    for (std::uint32_t y = 0; y < rect.height; ++y)
        std::memcpy(pixels + static_cast<std::size_t>(rect.top + y) * targetRow + static_cast<std::size_t>(rect.left) * bytes,
                    source + static_cast<std::size_t>(y) * sourceRow, static_cast<std::size_t>(rect.width) * bytes);
}

// A black bitmap of the output size that ends when the input sample ends. The start time is left
// to the caller, because only the caller knows which time the picture is to carry.
ZEB::IPtr<RCBitmap> NewTarget(VideoDecompressor const &owner, std::uint16_t bits, RCSample *input)
{
    auto bitmap = ZEB::IPtr<RCBitmap>::adopt(
        new RCBitmap(owner.OutputHeight(), owner.OutputWidth(), bits, input->GetEndTime(), kFrameHeaderSize));
    // No pixel is shown that no decode wrote.
    bitmap->SetPixelsBlack();
    return bitmap;
}

}  // namespace

// ------------------------------------------------------------------------------------------ timer

void DecompressionTimer::Start()
{
    m_start = SampleProcessor::StopwatchNow();
}

void DecompressionTimer::Stop()
{
    m_end = SampleProcessor::StopwatchNow();
    // Stopwatch ticks become milliseconds, 10000 to one, so 250000 ticks count as 25. An end that
    // is not after the start counts as 0, where the unsigned subtraction would otherwise wrap.
    std::uint64_t const d = m_end > m_start ? (m_end - m_start) / 10000u : 0u;
    m_ring[m_next] = static_cast<std::uint32_t>(std::min<std::uint64_t>(d, 0xFFFFFFFFu));
    m_next = (m_next + 1) % 5;
    // Five values of up to 32 bits can exceed 32 bits together, hence the wider sum. Times of 10,
    // 20, 30, 40 and 50 give 30.
    std::uint64_t sum = 0;
    for (std::uint32_t v : m_ring)
        sum += v;
    m_average = sum == 0 ? 1u : static_cast<std::uint32_t>(sum / 5);
}

// --------------------------------------------------------------------------------------- the base

VideoDecompressor::VideoDecompressor(SampleProcessorController *controller, SampleCache *cache)
    : SampleProcessor(controller, cache), m_decodedTime(kNoTime), m_requestedTime(kNoTime)
{
    // Zeroed formats make the output width and height 0 until a usable stream header has been
    // taken in.
    std::memset(&m_inputFormat, 0, sizeof m_inputFormat);
    std::memset(&m_outputFormat, 0, sizeof m_outputFormat);
    displayDebugString("VideoDecompressor::VideoDecompressor()\n");
}

VideoDecompressor::~VideoDecompressor()
{
    displayDebugString("VideoDecompressor::~VideoDecompressor()\n");
}

unsigned long VideoDecompressor::getProcessingTime(long)
{
    // The estimate comes from past decodes alone; the time asked about plays no part.
    displayDebugString("VideoDecompressor: Processing time: %i\n", static_cast<int>(m_timer.Average()));
    return m_timer.Average();
}

void VideoDecompressor::setStreamHeaderCopy(VideoStreamHeader const &header)
{
    m_streamHeader.reset(new VideoStreamHeader(header));
}

std::uint32_t VideoDecompressor::OutputWidth() const
{
    return m_outputFormat.biWidth > 0 ? static_cast<std::uint32_t>(m_outputFormat.biWidth) : 0u;
}

std::uint32_t VideoDecompressor::OutputHeight() const
{
    // A DIB height is negative when its rows run top-down, so the size is its absolute value.
    // Widening to 64 bits first lets even the lowest 32-bit value be negated without overflow.
    std::int64_t const h = m_outputFormat.biHeight;
    return static_cast<std::uint32_t>(h < 0 ? -h : h);
}

bool VideoDecompressor::setFormats(StreamHeader const *header)
{
    // A null header also ends here, since dynamic_cast of null gives null. The test comes before
    // any member is written, so a refused header leaves the earlier formats as they were.
    VideoStreamHeader const *video = dynamic_cast<VideoStreamHeader const *>(header);
    if (!video || !video->getBitmapHeader())
        return false;
    m_streamHeader.reset(new VideoStreamHeader(*video));
    m_inputFormat = *video->getBitmapHeader();
    // The output differs from the input only in its compression field. The bit count is carried
    // over, and the decoders later compare it with what they are able to write.
    m_outputFormat = m_inputFormat;
    m_outputFormat.biCompression = OSIndependentDIBCompressionRGB;
    // Has to follow the output format, from which the region takes its size.
    setWholeFrameRegions();
    return true;
}

void VideoDecompressor::setWholeFrameRegions()
{
    auto whole = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint);
    whole->AddRegion(0, 0, OutputWidth(), OutputHeight());
    m_regionHint = whole;
}

bool VideoDecompressor::SetDecodeHint(RCPartialDecodeHint *hint)
{
    // Null with no hint held is no change. Null with one held goes back to the whole frame and
    // drops the decoded bitmap, which may cover only the old regions.
    if (!hint) {
        if (!m_callerHint)
            return false;
        m_callerHint.reset();
        setWholeFrameRegions();
        m_decoded.reset();
        m_decodedTime = kNoTime;
        displayDebugString("VideoDecoder Decode hint has been reset\n");
        return true;
    }
    if (m_callerHint && (hint == m_callerHint.get() || SameRegions(*hint, *m_callerHint))) {
        // The newer object replaces the held one even though the regions match; the decoded bitmap
        // stays valid and is kept.
        m_callerHint = ZEB::IPtr<RCPartialDecodeHint>::share(hint);
        return false;
    }
    // The bitmap was decoded for the old regions, so it may not serve the new ones. The requested
    // sample stays, so asking for the same time again decodes it without another cache lookup.
    m_decoded.reset();
    m_decodedTime = kNoTime;
    m_callerHint = ZEB::IPtr<RCPartialDecodeHint>::share(hint);
    auto regions = ZEB::IPtr<RCPartialDecodeHint>::adopt(new RCPartialDecodeHint);
    std::uint64_t const width = OutputWidth(), height = OutputHeight();
    for (std::uint32_t i = 0; i < hint->getNumOfRegions(); ++i) {
        RCPartialDecodeHint::HintRegion const r = hint->getRegion(i);
        // origin1 is the top, origin2 the left, extent2 the width, extent1 the height.
        std::uint64_t const top = r.origin1 & ~(kRegionStep - 1), left = r.origin2 & ~(kRegionStep - 1);
        // The far edges are rounded up to 16 while the near edges were rounded down: origin 20
        // with extent 30 runs from 16 to 64, a width of 48. On a frame 60 wide the edge is then
        // pulled back to 60, leaving 44. The sum is 64-bit so that a large origin plus extent
        // cannot wrap to a small edge.
        std::uint64_t right = (std::uint64_t{r.origin2} + r.extent2 + kRegionStep - 1) & ~std::uint64_t{kRegionStep - 1};
        std::uint64_t bottom = (std::uint64_t{r.origin1} + r.extent1 + kRegionStep - 1) & ~std::uint64_t{kRegionStep - 1};
        // Kept on the frame: a region past its edges decodes nothing there.
        right = std::min(right, width);
        bottom = std::min(bottom, height);
        // The caller's own extents are tested as well, because rounding can give an empty region a
        // size: origin 20 with extent 0 would become the block from 16 to 32.
        if (r.extent1 == 0 || r.extent2 == 0 || left >= right || top >= bottom)
            continue;
        regions->AddRegion(static_cast<std::uint32_t>(top), static_cast<std::uint32_t>(left),
                           static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top));
    }
    // This list can end up empty, when the hint has no regions or none of them reaches the frame;
    // BoundingRect reads an empty list as the whole frame.
    m_regionHint = regions;
    if (hint->getNumOfRegions() == 0)
        return false;
    displayDebugString("VideoDecoder Decode hint has been reset\n");
    return true;
}

bool VideoDecompressor::IsFrameNeeded()
{
    // Without a caller's hint every frame is needed, and the hint is not consulted.
    return !m_callerHint || m_callerHint->TestRegion(0, 0, OutputWidth(), OutputHeight());
}

int VideoDecompressor::UpdateRequestedSample(long time)
{
    std::uint32_t const t = time <= 0 ? 0u : static_cast<std::uint32_t>(std::min<long>(time, 0xFFFFFFFEl));
    if (t == m_decodedTime && m_decoded && m_decoded->GetEndTime() >= t)
        return 2;
    // The requested frame may be the one already decoded. With a frame stored at 100 and decoded,
    // a request for 105 that finds it sets the requested time to 100, which equals the decoded
    // time, and the answer is 2 without a second decode.
    auto decodeOrServe = [this]() { return m_decodedTime == m_requestedTime && m_decoded ? 2 : 1; };
    // The sample at hand starts exactly at this time, so the cache need not be searched.
    if (t == m_requestedTime && m_requested && m_requested->GetEndTime() >= t)
        return decodeOrServe();
    displayDebugString("VideoDecompressor: %s request time %i from cache for stream %i\n",
                       "VideoDecompressor::UpdateRequestedSample", static_cast<int>(t), static_cast<int>(m_streamId));
    RCSample *found = nullptr;
    std::uint32_t key = kNoTime;
    // On a miss the previous request is left in place. Members are replaced only once a sample has
    // been found.
    if (m_cache->GetLatestSampleAtOrBefore(m_streamId, t, &found, &key) != SampleCache::eCacheFound || !found) {
        displayDebugString("VideoDecompressor: couldn't fetch Frame for lTimecode=%lu\n", static_cast<unsigned long>(t));
        return 0;
    }
    m_requested = ZEB::IPtr<RCSample>::adopt(found);
    // The time kept is the key the sample is stored under, not the time asked for. The reference
    // checks and the I-frame times in the metadata are compared with this key.
    m_requestedTime = key;
    return decodeOrServe();
}

// ------------------------------------------------------------------------------ the MPEG feeding

VideoDecompressorMPEG::VideoDecompressorMPEG(SampleProcessorController *controller, SampleCache *cache)
    : VideoDecompressor(controller, cache), m_pastTime(kNoTime), m_futureTime(kNoTime), m_pastDecoded(false),
      m_futureDecoded(false)
{
    displayDebugString("VideoDecompressorMPEG::VideoDecompressorMPEG()\n");
}

VideoDecompressorMPEG::~VideoDecompressorMPEG() = default;

// Pushed samples are not decoded, as pictures come from getSample. The reference handed in is
// given up here, so the caller must not use it for further access.
RCSample *VideoDecompressorMPEG::processSample(RCSample *input, RCPartialDecodeHint *)
{
    if (input)
        input->Release();
    return nullptr;
}

long VideoDecompressorMPEG::getSampleTime(int, long, bool *found)
{
    displayDebugString("WARNING: VideoDecompressorMPEG::getSampleTime() not implemented.\n");
    if (found)
        *found = false;
    return 0;
}

// Empties both slots and clears both flags, so the next frame finds no reference it could take as
// already fed.
void VideoDecompressorMPEG::forgetReferences()
{
    m_past.reset();
    m_future.reset();
    m_pastTime = m_futureTime = kNoTime;
    m_pastDecoded = m_futureDecoded = false;
}

bool VideoDecompressorMPEG::fetchReference(std::uint32_t t, char const *who, ZEB::IPtr<RCSample> &held,
                                           std::uint32_t &heldTime, bool &heldDecoded)
{
    // A held sample is returned with its decoded flag untouched, so the caller can still tell
    // whether it has been fed.
    if (t == heldTime && held)
        return true;
    // The slot is emptied before the lookup, so a failure leaves it empty and not filled with a
    // frame of another time.
    held.reset();
    heldTime = kNoTime;
    heldDecoded = false;
    displayDebugString("VideoDecompressor: %s request time %i from cache for stream %i\n", who, static_cast<int>(t),
                       static_cast<int>(m_streamId));
    RCSample *found = nullptr;
    std::uint32_t key = kNoTime;
    if (m_cache->GetEarliestSampleAtOrAfter(m_streamId, t, &found, &key) != SampleCache::eCacheFound || !found)
        return false;
    // Ownership is taken before the key is compared, so that a sample which is turned down gives
    // its reference back on return. Asked for 2000 with 2500 as the next stored key, this returns
    // false.
    auto sample = ZEB::IPtr<RCSample>::adopt(found);
    // Only the frame the metadata names will do, not the next one the cache happens to hold.
    if (key != t)
        return false;
    held = sample;
    heldTime = t;
    return true;
}

bool VideoDecompressorMPEG::getFutureIFrame(std::uint32_t t)
{
    if (t == m_futureTime && m_future)
        return true;
    // No next I-frame is named, as at the end of a stream; feedIFrame then feeds the requested
    // frame a second time.
    if (t == kNoTime)
        return false;
    return fetchReference(t, "VideoDecompressorMPEG::getFutureIFrame", m_future, m_futureTime, m_futureDecoded);
}

bool VideoDecompressorMPEG::getPastIFrame(std::uint32_t t)
{
    return fetchReference(t, "VideoDecompressorMPEG::getPastIFrame", m_past, m_pastTime, m_pastDecoded);
}

bool VideoDecompressorMPEG::feed(RCSample *input, RCBitmap *target, bool perRegion)
{
    // DecodeFrame returns the target with one reference added. Adopting it here gives that
    // reference back at the end of the scope and leaves only success or failure; the caller's own
    // reference keeps the bitmap alive.
    auto out = ZEB::IPtr<RCBitmap>::adopt(DecodeFrame(input, target, perRegion));
    return static_cast<bool>(out);
}

// The decoder gives out an I-frame only when the next one goes in, so the feed of the next I-frame
// is what writes the requested picture. With I-frames at 0, 1000 and 2000, a request for 0 feeds 0
// and 1000; a following request for 1000 finds it in the decoder and feeds only 2000.
bool VideoDecompressorMPEG::feedIFrame(std::uint32_t next, RCBitmap *target)
{
    displayDebugString("VideoDecompressor: Handling I Frame for stream %i\n", static_cast<int>(m_streamId));
    // Fed already as the next I-frame of the frames before it; not when a new region list
    // asked for the references again.
    bool const inDecoder = m_futureTime == m_requestedTime && m_future && m_futureDecoded;
    if (!inDecoder && !feed(m_requested.get(), target, false))
        return false;
    // The requested frame becomes the past reference before the next one is fetched, because that
    // fetch may overwrite the future slot, which can hold this same frame.
    m_past = m_requested;
    m_pastTime = m_requestedTime;
    m_pastDecoded = true;
    if (getFutureIFrame(next)) {
        if (!feed(m_future.get(), target, false))
            return false;
        m_futureDecoded = true;
        return true;
    }
    // The stream's last I-frame: a second feed gives it out. A future still held is no longer
    // in the decoder, so a B-frame before this one may not take it as its past unfed.
    m_future.reset();
    m_futureTime = kNoTime;
    m_futureDecoded = false;
    return feed(m_requested.get(), target, false);
}

// Makes sure that the I-frames on both sides are the decoder's two references, then feeds the
// B-frame. With 0 and 1000 fed, a B-frame at 400 needs no other feed. One at 1400 turns 1000 from
// future into past without feeding it again, then takes in 2000.
bool VideoDecompressorMPEG::feedBFrame(std::uint32_t previous, std::uint32_t next, RCBitmap *target)
{
    displayDebugString("VideoDecompressor: Handling B Frame for stream %i\n", static_cast<int>(m_streamId));
    if (!(previous == m_pastTime && m_past && m_pastDecoded)) {
        if (previous == m_futureTime && m_future && m_futureDecoded) {
            m_past = m_future;
            m_pastTime = previous;
            m_pastDecoded = true;
            m_future.reset();
            m_futureTime = kNoTime;
            m_futureDecoded = false;
        } else {
            // Reached after a jump in time, or when new regions cleared the flags. In the second
            // case the held sample is found at once and is only fed again. Feeding it displaces
            // what the decoder had, so the future is dropped and must be fed after it.
            if (!getPastIFrame(previous)) {
                displayDebugString("Failed to decode %i\n", 2);
                return false;
            }
            if (!feed(m_past.get(), target, false))
                return false;
            m_pastDecoded = true;
            m_future.reset();
            m_futureTime = kNoTime;
            m_futureDecoded = false;
        }
    }
    if (next != m_futureTime || !m_future || !m_futureDecoded) {
        // The decoder's newer reference is another frame than this one's past: the past goes in
        // again first, so that the two references are the ones around this frame.
        if (m_future && m_futureDecoded && !feed(m_past.get(), target, false))
            return false;
        // Both ways of replacing the past above leave the future slot empty, so the past is not
        // fed a second time before this fetch.
        if (!getFutureIFrame(next)) {
            displayDebugString("Failed to decode %i\n", 3);
            return false;
        }
        if (!feed(m_future.get(), target, false))
            return false;
        m_futureDecoded = true;
    }
    // The B-frame's own picture comes out at once and is the last one written into the target.
    // Nothing is predicted from it, so the two references and their flags stay as they are.
    return feed(m_requested.get(), target, true);
}

// Settles the hint, then the frame for the time, and decodes only when the bitmap at hand does not
// serve. The hint has to come first, because a change of regions discards the decoded bitmap that
// the time lookup would otherwise return.
RCSample *VideoDecompressorMPEG::getSample(long time, RCPartialDecodeHint *hint, void *, SampleCallback)
{
    // New regions: the references are decoded again for them before the next B-frame.
    if (SetDecodeHint(hint) && DecodesRegions())
        m_pastDecoded = m_futureDecoded = false;
    int const r = UpdateRequestedSample(time);
    if (r == 2) {
        m_outputTime = m_decodedTime;
        // The copied pointer adds a reference and release passes it to the caller, while the
        // member keeps its own.
        return ZEB::IPtr<RCSample>(m_decoded).release();
    }
    if (r == 0) {
        displayDebugString("Failed to decode %i\n", 0);
        return nullptr;
    }
    if (!IsFrameNeeded())
        return nullptr;
    if (!CanDecode()) {
        displayDebugString("Failed to decode %i\n", 4);
        return nullptr;
    }

    // Stop is reached only after a successful decode, so failed attempts do not enter the average.
    m_timer.Start();
    ZEB::IPtr<RCBitmap> target = NewTarget(*this, m_outputFormat.biBitCount, m_requested.get());
    // The target takes the start time and metadata of the requested frame, although the decode may
    // run other frames through the same bitmap.
    target->SetStartTime(m_requestedTime);
    MapOfMetadata metadata;
    m_requested->CopyMetadataMap(metadata);
    target->AddMetadataObjectInstances(metadata);

    SampleMetadata const *found = nullptr;
    // Without this metadata neither the kind of frame nor its neighbouring I-frames are known, so
    // nothing can be fed.
    if (!m_requested->GetMetadataObject(IFrameMetadata::GetStaticTypeName(), &found) || !found) {
        displayDebugString("Failed to decode %i\n", 1);
        return nullptr;
    }
    IFrameMetadata const &frames = *static_cast<IFrameMetadata const *>(found);
    bool const ok = frames.isBFrame() ? feedBFrame(frames.GetPreviousIFrame(), frames.GetNextIFrame(), target.get())
                                      : feedIFrame(frames.GetNextIFrame(), target.get());
    if (!ok) {
        // What the decoder holds after a failure is not known: the next frame feeds afresh.
        forgetReferences();
        displayDebugString("Failed to decode %i\n", 5);
        return nullptr;
    }
    m_timer.Stop();
    // The caller and this object now share one bitmap, each with its own reference. A repeated
    // request returns the same pixels, so a change made by one holder is seen by the other.
    m_decoded = target;
    m_decodedTime = m_requestedTime;
    m_outputTime = m_requestedTime;
    return target.release();
}

// ------------------------------------------------------------------------------------------ Qe10

VideoDecompressorQELTA_MPEG4::VideoDecompressorQELTA_MPEG4(SampleProcessorController *controller, SampleCache *cache)
    : VideoDecompressorMPEG(controller, cache), m_decoding(false)
{
}

VideoDecompressorQELTA_MPEG4::~VideoDecompressorQELTA_MPEG4()
{
    if (m_decoder)
        m_decoder->DecodeEnd();
    displayDebugString("VideoDecompressorQELTA_MPEG4::~VideoDecompressorQELTA_MPEG4()\n");
}

void VideoDecompressorQELTA_MPEG4::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    // Adding a stream again ends the earlier codec session before its object is destroyed, as the
    // destructor does.
    if (m_decoder)
        m_decoder->DecodeEnd();
    m_decoder.reset();
    m_decoding = false;
    m_streamId = static_cast<std::uint16_t>(streamId);
    if (setFormats(header)) {
        VideoStreamHeader const &video = *m_streamHeader;
        if (video.getCodecHeader() && video.getCodecHeaderSize() > 0)
            m_codecHeader.assign(video.getCodecHeader(), video.getCodecHeader() + video.getCodecHeaderSize());
        else
            m_codecHeader.clear();
        m_decoder.reset(new QeltaCodec);
        // The codec header goes in before DecodeBegin, and the decoded size is read only after it,
        // because the right-hand side of the check below stops at a failed begin.
        m_decoder->SetStreamHeader(m_codecHeader.data(), static_cast<std::uint32_t>(m_codecHeader.size()));
        std::uint32_t status = 0;
        bool const begun = m_decoder->DecodeBegin(&status, 3, nullptr);
        // The codec writes pictures of its stream header's size, three bytes a pixel: only into
        // bitmaps of that format.
        m_decoding = begun && m_outputFormat.biBitCount == 24 &&
                     static_cast<std::uint32_t>(m_decoder->DecodedWidth()) == OutputWidth() &&
                     static_cast<std::uint32_t>(m_decoder->DecodedHeight()) == OutputHeight();
        if (!m_decoding)
            displayDebugString("ERROR: VideoDecompressorQELTA_MPEG4::addStream(): stream %d cannot be decoded "
                               "(%s)\n",
                               streamId, begun ? "the codec header disagrees with the picture format"
                                               : m_decoder->Error().c_str());
    } else {
        displayDebugString("ERROR: VideoDecompressorQELTA_MPEG4::addStream(): stream %d has no picture format\n",
                           streamId);
    }
    // The base class is told of the stream even when it cannot be decoded; getSample then stops at
    // CanDecode.
    SampleProcessor::addStream(typeName, streamId, header);
}

// Writes into the given target or a new bitmap and returns it with a reference for the caller. The
// early returns give that reference back through the smart pointer.
RCBitmap *VideoDecompressorQELTA_MPEG4::DecodeFrame(RCSample *input, RCBitmap *target, bool)
{
    if (!input)
        return nullptr;
    ZEB::IPtr<RCBitmap> out;
    if (target) {
        out = ZEB::IPtr<RCBitmap>::share(target);
    } else {
        if (!m_decoding)
            return nullptr;
        out = NewTarget(*this, 24, input);
        out->SetStartTime(input->GetStartTime());
    }
    // A target of another size or depth is refused, since the codec is handed a bare pixel pointer
    // and knows nothing of the bitmap's bounds.
    if (!m_decoding || out->GetBitsPerPixel() != 24 || out->GetWidth() != OutputWidth() ||
        out->GetHeight() != OutputHeight())
        return nullptr;
    std::uint32_t const size = input->GetSampleSize();
    // A frame of exactly 40 bytes is a header with nothing behind it. The test also keeps the
    // unsigned subtraction of the header size below from wrapping.
    if (size <= kFrameHeaderSize) {
        displayDebugString("VideoDecompressorQELTA_MPEG4::DecodeFrame(): a frame of %u bytes holds no picture\n",
                           static_cast<unsigned>(size));
        return nullptr;
    }
    // One rectangle for every kind of frame: I-frames decode only the packets it touches, and a
    // B-frame is decoded whole by this codec whatever the rectangle, so one decode per region
    // would only repeat it.
    Rect const rect = BoundingRect(m_regionHint.get(), OutputWidth(), OutputHeight());
    // The codec takes inclusive right and bottom edges, hence the - 1: left 16 with width 48 ends
    // at 63.
    m_decoder->SetDecodeRect(static_cast<int>(rect.left), static_cast<int>(rect.top),
                             static_cast<int>(rect.left + rect.width - 1), static_cast<int>(rect.top + rect.height - 1));
    bool const whole = rect.width == OutputWidth() && rect.height == OutputHeight();
    std::uint32_t const row = RowBytes(rect.width, 3);
    std::uint8_t *destination = out->GetSampleBuffer();
    // The whole frame is decoded straight into the bitmap. A smaller rectangle comes out packed at
    // its own size, so it goes through the scratch buffer; 48 pixels make rows of 144 bytes.
    if (!whole) {
        m_scratch.resize(static_cast<std::size_t>(row) * rect.height);
        destination = m_scratch.data();
    }
    if (!m_decoder->DecodeFrame(input->GetSampleBuffer() + kFrameHeaderSize, size - kFrameHeaderSize, destination, 0,
                                0)) {
        displayDebugString("VideoDecompressorQELTA_MPEG4::DecodeFrame(): the frame at %u ms does not decode (%s)\n",
                           static_cast<unsigned>(input->GetStartTime()), m_decoder->Error().c_str());
        return nullptr;
    }
    // Copied only after a successful decode. What lies outside the rectangle keeps the black that
    // NewTarget put there.
    if (!whole)
        CopyIntoBitmap(destination, row, rect, *out);
    ZEB::ImageRect valid{rect.top, rect.left, rect.width, rect.height};
    out->SetValidRect(valid);
    return out.release();
}

// ------------------------------------------------------------------------------------------ FMP4

VideoDecompressorFFMPEG_MPEG4::VideoDecompressorFFMPEG_MPEG4(SampleProcessorController *controller, SampleCache *cache)
    : VideoDecompressorMPEG(controller, cache), m_lastAnchorTime(kNoTime)
{
}

VideoDecompressorFFMPEG_MPEG4::~VideoDecompressorFFMPEG_MPEG4() = default;

// Drops the old decoder before trying the new one, so a failure leaves none and CanDecode turns
// false. The anchor time is cleared too, as a new decoder has seen no anchor.
bool VideoDecompressorFFMPEG_MPEG4::openDecoder()
{
    m_decoder.reset();
    m_lastAnchorTime = kNoTime;
    std::unique_ptr<DecodeFFMPEG_MPEG4> decoder(
        new DecodeFFMPEG_MPEG4(m_codecHeader.data(), static_cast<unsigned int>(m_codecHeader.size())));
    // An 8-bit output is accepted only when byte 14 of the codec header is 8 as well; otherwise
    // three bytes a pixel would be written into a bitmap with room for one. The size test keeps
    // that index in range.
    std::uint16_t const bits = m_outputFormat.biBitCount;
    // The glue writes its codec header's picture, one byte a pixel for grey, three else.
    bool const fits = decoder->IsOpen() && decoder->GetWidth() == OutputWidth() &&
                      decoder->GetHeight() == OutputHeight() &&
                      (bits == 24 || (bits == 8 && m_codecHeader.size() >= 16 && m_codecHeader[14] == 8));
    if (fits)
        m_decoder = std::move(decoder);
    return fits;
}

void VideoDecompressorFFMPEG_MPEG4::addStream(std::string const &typeName, int streamId, StreamHeader const *header)
{
    m_decoder.reset();
    m_streamId = static_cast<std::uint16_t>(streamId);
    if (setFormats(header)) {
        VideoStreamHeader const &video = *m_streamHeader;
        // The codec header is kept in a member because openDecoder needs it again whenever
        // decoding goes back in time.
        m_codecHeader.clear();
        if (video.getCodecHeader() && video.getCodecHeaderSize() > 0)
            m_codecHeader.assign(video.getCodecHeader(), video.getCodecHeader() + video.getCodecHeaderSize());
        if (!openDecoder())
            displayDebugString("ERROR: VideoDecompressorFFMPEG_MPEG4::addStream(): stream %d cannot be decoded (the "
                               "codec header does not open a decoder for the picture format)\n",
                               streamId);
    } else {
        displayDebugString("ERROR: VideoDecompressorFFMPEG_MPEG4::addStream(): stream %d has no picture format\n",
                           streamId);
    }
    SampleProcessor::addStream(typeName, streamId, header);
}

RCBitmap *VideoDecompressorFFMPEG_MPEG4::DecodeFrame(RCSample *input, RCBitmap *target, bool)
{
    if (!input || !m_decoder)
        return nullptr;
    // libavcodec counts an anchor that goes back in time as a second later, which puts the
    // B-frames after it at the wrong distances: going back starts a new decoder.
    SampleMetadata const *found = nullptr;
    // A frame without the metadata counts as an anchor; only one marked as a B-frame does not.
    bool const anchor = !(input->GetMetadataObject(IFrameMetadata::GetStaticTypeName(), &found) && found &&
                          static_cast<IFrameMetadata const *>(found)->isBFrame());
    if (anchor) {
        // After an anchor at 5000, one at 2000 opens a new decoder. The comparison is strict on
        // purpose for the stream's last I-frame: its second feed has the same time and needs the
        // decoder that still holds its picture.
        if (m_lastAnchorTime != kNoTime && input->GetStartTime() < m_lastAnchorTime && !openDecoder())
            return nullptr;
        // Set after openDecoder, which clears it.
        m_lastAnchorTime = input->GetStartTime();
    }
    std::uint16_t const bits = m_outputFormat.biBitCount;
    ZEB::IPtr<RCBitmap> out = target ? ZEB::IPtr<RCBitmap>::share(target) : NewTarget(*this, bits, input);
    if (out->GetBitsPerPixel() != bits || out->GetWidth() != OutputWidth() || out->GetHeight() != OutputHeight())
        return nullptr;
    std::uint32_t const bytes = bits / 8u, width = OutputWidth(), height = OutputHeight();
    // The glue writes rows without padding; the bitmap's rows are padded to 4 bytes.
    std::uint32_t const packedRow = width * bytes;
    // At 24 bits a width of 640 gives 1920 bytes either way and is decoded in place. A width of
    // 642 gives 1926 packed against 1928 padded and goes through the scratch buffer.
    bool const direct = packedRow == out->GetRowBytes();
    std::uint8_t *destination = out->GetSampleBuffer();
    if (!direct) {
        m_scratch.resize(static_cast<std::size_t>(packedRow) * height);
        destination = m_scratch.data();
    }
    // The sample is passed from its first byte; unlike a "Qe10" frame, it has no bitmap header to
    // skip.
    if (!m_decoder->DecodeInPlace(input->GetSampleBuffer(), input->GetSampleSize(), destination)) {
        displayDebugString("VideoDecompressorFFMPEG_MPEG4::DecodeFrame(): the frame at %u ms does not decode\n",
                           static_cast<unsigned>(input->GetStartTime()));
        return nullptr;
    }
    if (!direct)
        CopyIntoBitmap(destination, packedRow, Rect{0, 0, width, height}, *out);
    return out.release();
}

// --------------------------------------------------------------------------------------- factory

SampleProcessor *CreateVideoDecompressorForFourcc(SampleProcessorController *controller, SampleCache *cache,
                                                  StreamHeader const *header)
{
    // Null, a header of another type and one without a bitmap header all give no decompressor.
    VideoStreamHeader const *video = dynamic_cast<VideoStreamHeader const *>(header);
    if (!video || !video->getBitmapHeader())
        return nullptr;
    std::uint32_t const fourcc = video->getBitmapHeader()->biCompression;
    VideoDecompressor *made = nullptr;
    if (fourcc == OSIndependentDIBCompressionQe10)
        made = new VideoDecompressorQELTA_MPEG4(controller, cache);
    else if (fourcc == OSIndependentDIBCompressionFMP4)
        made = new VideoDecompressorFFMPEG_MPEG4(controller, cache);
    // The copy lets getStreamHeader answer before a stream is added. No decoder is opened here;
    // that happens in addStream.
    if (made)
        made->setStreamHeaderCopy(*video);
    return made;
}

void RegisterVideoDecompressors()
{
    SetVideoDecompressorCreator(&CreateVideoDecompressorForFourcc);
}

namespace {

// The constructor of the one constant object does the registration during static initialisation.
// The order relative to other source files' static objects is not fixed, so code running that
// early may not count on it.
struct SignIn
{
    SignIn() { RegisterVideoDecompressors(); }
} const g_signIn;

}  // namespace
