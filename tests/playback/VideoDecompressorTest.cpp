// The "Qe10" and "FMP4" video decompressors over a real sample cache: the reference-frame
// feeding as tables with a counting decoder, the decode regions, and real streams of both codecs
// decoded forwards, after seeks and backwards, each picture against the codec's own decode of
// the stream in coding order; damaged streams give no picture and no crash.
#include "core/NoTime.h"
#include "imaging/DecodeFunctors.h"
#include "imaging/VideoCompressors.h"
#include "imaging/mpeg4/QeltaCodec.h"
#include "playback/OSIndependent.h"
#include "playback/RCBitmap.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleCache.h"
#include "playback/SampleMetadata.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/StreamHeader.h"
#include "playback/VideoDecompressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using local::kNoTime;
// Holds coded frames, codec headers and raw pixels alike, so the helpers below can pass them to
// one another.
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint16_t kStream = 3;
// Spacing of the frames on the time line: index 3 has key 120, and dividing a start time by this
// gives the index back.
constexpr std::uint32_t kPeriod = 40;

// Answers a request for stream data with an empty error pointer and delivers nothing, so a frame
// that Deliver leaves out stays missing for the whole test.
class Owner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

// Stub that reports time 0 and knows no other processors. The tests pass explicit times to
// getSample, so no clock has to run.
class Controller : public SampleProcessorController
{
public:
    std::int32_t getPresentationTime() override { return 0; }
    SampleProcessor *getProcessorByStreamName(std::string const &) override { return nullptr; }
    void disableStream(unsigned short) override {}
    void enableStream(unsigned short, unsigned long) override {}
};

// Wraps a raw pointer whose reference the caller already holds, as with a fresh object or the
// result of getSample. A pointer that is merely borrowed must not be passed here.
template <class T>
ZEB::IPtr<T> Adopt(T *p)
{
    return ZEB::IPtr<T>::adopt(p);
}

// Builds a header on the heap, with the fields not set below zeroed by the value initialisation.
// The encoder helpers own the result through a unique_ptr, while Header hands it to the
// VideoStreamHeader.
BITMAPINFOHEADER *Format(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint32_t fourcc)
{
    BITMAPINFOHEADER *f = new BITMAPINFOHEADER();
    f->biSize = 40;
    f->biWidth = static_cast<std::int32_t>(width);
    f->biHeight = static_cast<std::int32_t>(height);
    f->biPlanes = 1;
    f->biBitCount = bits;
    f->biCompression = fourcc;
    return f;
}

// One coded frame per display index, I-frames and the B-frames between them.
struct Stream
{
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 24;
    std::uint32_t fourcc = 0;
    // Empty means that the stream has none; Header then passes a null pointer with length 0.
    Bytes codecHeader;
    std::vector<Bytes> frames;           // by display index
    std::vector<bool> intra;             // by display index
    // Left empty by Pattern, whose frames hold no real video; the encoder helpers fill one entry
    // for each frame.
    std::vector<Bytes> pictures;         // the codec's own decode in coding order, by display index
};

std::uint32_t KeyOf(std::size_t index) { return static_cast<std::uint32_t>(index) * kPeriod; }

// The frames of a stream in the cache, each with the I-frames around it named by its metadata.
void Deliver(SampleCache &cache, Stream const &s, std::set<std::size_t> const &left = {},
             std::set<std::size_t> const &withoutMetadata = {})
{
    // The metadata is worked out from s.intra and not from what is in the cache, so the neighbours
    // of a frame that is left out still name its key. The case with a missing reference relies on
    // this.
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
        if (left.count(i))
            continue;
        Bytes const &f = s.frames[i];
        // The second argument stops one short of the next key: index 2 gets 80 + 39 = 119, and
        // index 3 starts at 120.
        auto sample = Adopt(new RCSample(static_cast<std::uint32_t>(f.size()), KeyOf(i) + kPeriod - 1));
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!f.empty())
            std::memcpy(sample->GetSampleBuffer(), f.data(), f.size());
        // kNoTime stands for no such I-frame. In Pattern, index 1 gets previous 0 and next 120,
        // while the last frame, index 6, gets previous 240 and next kNoTime.
        std::uint32_t previous = kNoTime, next = kNoTime;
        // The range includes i itself, so an I-frame names its own key as the previous one: index
        // 3 of Pattern gets 120, not 0.
        for (std::size_t j = 0; j <= i; ++j)
            if (s.intra[j])
                previous = KeyOf(j);
        for (std::size_t j = i + 1; j < s.frames.size(); ++j)
            if (s.intra[j]) {
                next = KeyOf(j);
                break;
            }
        IFrameMetadata frames(previous, next, !s.intra[i]);
        // The sample goes into the cache either way; what is missing then is the knowledge of
        // which frames it depends on.
        if (!withoutMetadata.count(i))
            sample->AddMetadataObject(frames);
        cache.PutSample(KeyOf(i), kStream, sample.get());
    }
}

VideoStreamHeader Header(Stream const &s)
{
    // The height comes before the width in this argument list. Each call makes a new bitmap
    // header, so two stream headers never share one.
    return VideoStreamHeader(kStream, nullptr, "lens", ZEB::sPANPanoramicAudioVideo, "", s.height, s.width, 25.0f, 0,
                             Format(s.width, s.height, s.bits, s.fourcc),
                             s.codecHeader.empty() ? nullptr : s.codecHeader.data(),
                             static_cast<int>(s.codecHeader.size()), 0, 0);
}

// ---------------------------------------------------------------------------------- feeding

// Records what it is fed; a frame listed in fail does not decode.
class CountingDecompressor : public VideoDecompressorMPEG
{
public:
    CountingDecompressor(SampleProcessorController *c, SampleCache *cache, bool regions)
        : VideoDecompressorMPEG(c, cache), m_regions(regions)
    {
    }
    // The qualified call goes straight to SampleProcessor, past any addStream of the class in
    // between. The formats therefore have to be set here first.
    void addStream(std::string const &type, int id, StreamHeader const *header) override
    {
        setFormats(header);
        SampleProcessor::addStream(type, id, header);
    }
    // Gives back the target itself, untouched, as the decoded picture. The tests can thus follow
    // which bitmap is returned and which frames were fed without any real decoding.
    RCBitmap *DecodeFrame(RCSample *input, RCBitmap *target, bool) override
    {
        // Recorded before the failure check, so a frame that fails still appears in the expected
        // lists.
        fed.push_back(input->GetStartTime() / kPeriod);
        if (fail.count(input->GetStartTime() / kPeriod))
            return nullptr;
        // The returned pointer carries a reference of its own, besides the one the caller holds on
        // target.
        target->AddRef();
        return target;
    }
    // Decides what a new hint costs: with true the references are expected to be fed again, with
    // false they stay usable because they were decoded whole.
    bool DecodesRegions() const override { return m_regions; }
    bool CanDecode() const override { return true; }

    // Display indices in the order of feeding; the feeding test clears it before each request.
    std::vector<std::uint32_t> fed;
    // Display indices that give null. The feeding test clears the set after each request, so a
    // failure lasts for one request.
    std::set<std::uint32_t> fail;

private:
    bool m_regions;
};

// Display order I1 B1 B2 I2 B3 B4 I3 (indices 0 to 6).
Stream Pattern()
{
    // Sixty zero bytes serve as each frame because the counting decoder does not look at the data.
    // The I-frames have the keys 0, 120 and 240.
    Stream s;
    s.width = 64;
    s.height = 48;
    s.fourcc = OSIndependentDIBCompressionQe10;
    s.intra = {true, false, false, true, false, false, true};
    s.frames.assign(7, Bytes(60, 0));
    return s;
}

// Only eRequest calls the decompressor. The other two prepare the next request, by replacing the
// hint or by marking a frame to fail.
enum Action { eRequest, eNewHint, eFailOnce };

// One row of a scenario. For eNewHint and eFailOnce the fields fed and picture are not checked,
// and eNewHint does not use frame either.
struct Step
{
    Action action;
    std::uint32_t frame;               // the display index asked for (or failing)
    std::vector<std::uint32_t> fed;    // what the decoder is then fed, in order
    bool picture;                      // a bitmap comes back
};

// A scenario whose steps run in order on one decompressor, so what a step expects to be fed
// depends on the references left by the steps before it.
struct FeedCase
{
    char const *name;
    bool regions;
    // Display indices kept out of the cache, although their neighbours' metadata still names them.
    std::set<std::size_t> missing;
    std::vector<Step> steps;
};

// Each case gets its own cache and decompressor, so no references carry over from one case to the
// next.
TEST(VideoDecompressorFeeding, ReferencesFedInOrderOnlyWhenTheyChange)
{
    enum { I1 = 0, B1 = 1, B2 = 2, I2 = 3, B3 = 4, B4 = 5, I3 = 6 };
    // A B-frame needs the I-frames on both sides, fed before it, unless the decoder holds them
    // already. An I-frame is shown while the reference after it goes in: going forwards, I1 takes
    // {I1, I2}, and I2 later takes just {I3}. With no next I-frame, or with one that is not
    // cached, the frame itself is fed a second time, hence {I3, I3} and {I1, I1}. If the previous
    // reference is missing, nothing is fed at all, as for B3 without I2.
    std::vector<FeedCase> const cases = {
        {"forwards", true, {},
         {{eRequest, I1, {I1, I2}, true}, {eRequest, B1, {B1}, true}, {eRequest, B2, {B2}, true},
          {eRequest, I2, {I3}, true}, {eRequest, B3, {B3}, true}, {eRequest, B4, {B4}, true},
          {eRequest, I3, {I3}, true}}},
        {"a seek to a B-frame, then a jump", true, {},
         {{eRequest, B1, {I1, I2, B1}, true}, {eRequest, B3, {I3, B3}, true}}},
        {"backwards from the last I-frame", true, {},
         {{eRequest, I3, {I3, I3}, true}, {eRequest, B4, {I2, I3, B4}, true}, {eRequest, B3, {B3}, true},
          {eRequest, I2, {I2, I3}, true}, {eRequest, B2, {I1, I2, B2}, true}, {eRequest, B1, {B1}, true},
          {eRequest, I1, {I1, I2}, true}}},
        {"back from the last I-frame to a B-frame before it", true, {},
         {{eRequest, B1, {I1, I2, B1}, true}, {eRequest, I3, {I3, I3}, true}, {eRequest, B3, {I2, I3, B3}, true}}},
        {"the same time twice", true, {}, {{eRequest, B2, {I1, I2, B2}, true}, {eRequest, B2, {}, true}}},
        {"new regions decode the references again", true, {},
         {{eRequest, B1, {I1, I2, B1}, true}, {eNewHint, 0, {}, false}, {eRequest, B2, {I1, I2, B2}, true},
          {eRequest, I2, {I3}, true}}},
        {"new regions, a decoder of whole frames", false, {},
         {{eRequest, B1, {I1, I2, B1}, true}, {eNewHint, 0, {}, false}, {eRequest, B2, {B2}, true}}},
        {"a failed reference: nothing, then fed afresh", true, {},
         {{eFailOnce, I2, {}, false}, {eRequest, B1, {I1, I2}, false}, {eRequest, B1, {I1, I2, B1}, true}}},
        {"a failed B-frame keeps nothing", true, {},
         {{eFailOnce, B1, {}, false}, {eRequest, B1, {I1, I2, B1}, false}, {eRequest, B2, {I1, I2, B2}, true}}},
        {"a reference the cache does not hold", true, {I2},
         {{eRequest, B1, {I1}, false}, {eRequest, B3, {}, false}, {eRequest, I1, {I1, I1}, true}}},
    };
    for (FeedCase const &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner;
        SampleCache cache(&owner, 10);
        Controller controller;
        Stream const s = Pattern();
        VideoStreamHeader header = Header(s);
        CountingDecompressor d(&controller, &cache, c.regions);
        d.addStream(ZEB::sPANPanoramicAudioVideo, kStream, &header);
        Deliver(cache, s, c.missing);
        // Covers the whole 64 by 48 picture, so the first request of each case decodes everything.
        auto hint = Adopt(new RCPartialDecodeHint);
        hint->AddRegion(0, 0, 64, 48);
        // Keeps a reference to each picture shown. While it is held, its address cannot be reused,
        // so equal pointers further down really mean the same bitmap.
        std::map<std::uint32_t, ZEB::IPtr<RCSample>> shown;
        for (Step const &step : c.steps) {
            // The new regions reach the decompressor with the next getSample call, and that is
            // where the extra feeding is expected.
            if (step.action == eNewHint) {
                auto other = Adopt(new RCPartialDecodeHint);
                other->AddRegion(16, 0, 20, 20);
                hint = other;
                continue;
            }
            if (step.action == eFailOnce) {
                d.fail.insert(step.frame);
                continue;
            }
            // Each step is compared with its own feeding, not with the sum of all steps so far.
            d.fed.clear();
            // Asks for a time inside the frame instead of its key: frame 3 is requested at 125 and
            // has to be found under 120.
            auto picture = Adopt(d.getSample(KeyOf(step.frame) + 5, hint.get(), nullptr, nullptr));
            EXPECT_EQ(d.fed, step.fed) << "frame " << step.frame;
            EXPECT_EQ(static_cast<bool>(picture), step.picture) << "frame " << step.frame;
            // Makes a planned failure a single one, so the next request shows how the decompressor
            // recovers.
            d.fail.clear();
            if (!picture)
                continue;
            // The picture must carry the time of the frame shown, not of the frame fed last. A
            // request for I1 feeds I2 after it, yet the start time has to be 0 and not 120.
            EXPECT_EQ(picture->GetStartTime(), KeyOf(step.frame));
            EXPECT_EQ(d.getOutputKey(), KeyOf(step.frame)) << "the surface learns the frame shown";
            auto again = shown.find(step.frame);
            if (again != shown.end()) {
                EXPECT_EQ(again->second.get(), picture.get()) << "asked twice, decoded once";
            }
            shown[step.frame] = picture;
        }
    }
}

// Covers the requests that must end before the decoder is reached; the empty fed list tells them
// apart from a decode that failed.
TEST(VideoDecompressorFeeding, FramesWithoutDependenciesOrOutsideTheHintDecodeNothing)
{
    Owner owner;
    SampleCache cache(&owner, 10);
    Controller controller;
    Stream const s = Pattern();
    VideoStreamHeader header = Header(s);
    CountingDecompressor d(&controller, &cache, true);
    d.addStream(ZEB::sPANPanoramicAudioVideo, kStream, &header);
    // Index 1 is put into the cache without metadata, so the sample is found but its references
    // are unknown.
    Deliver(cache, s, {}, {1});
    EXPECT_FALSE(Adopt(d.getSample(KeyOf(1), nullptr, nullptr, nullptr)));
    EXPECT_TRUE(d.fed.empty()) << "a frame without its dependencies is not fed";
    // The last frame starts at 240 and its span ends at 279, so 10000 lies well past the cached
    // data.
    EXPECT_FALSE(Adopt(d.getSample(10000, nullptr, nullptr, nullptr))) << "nothing cached there";

    auto off = Adopt(new RCPartialDecodeHint);
    // Starts at row 100 and column 100, beyond both edges of the 64 by 48 picture.
    off->AddRegion(100, 100, 10, 10);
    EXPECT_FALSE(Adopt(d.getSample(KeyOf(0), off.get(), nullptr, nullptr)));
    EXPECT_TRUE(d.fed.empty()) << "a frame wholly outside the hint is not decoded";
    // Starts as true, so the check below proves that the call wrote false to it.
    bool found = true;
    EXPECT_EQ(d.getSampleTime(1, 0, &found), 0);
    EXPECT_FALSE(found);
}

// ----------------------------------------------------------------------------------- regions

TEST(VideoDecompressorRegions, HintsAlignedTo16AndKeptOnTheFrame)
{
    Owner owner;
    SampleCache cache(&owner, 10);
    Controller controller;
    Stream s = Pattern();
    // Neither size is a multiple of 16: 100 is 6 * 16 + 4 and 60 is 3 * 16 + 12. Regions at the
    // right and bottom edges therefore have to be cut at the picture and not at a block.
    s.width = 100;
    s.height = 60;
    VideoStreamHeader header = Header(s);
    CountingDecompressor d(&controller, &cache, true);
    d.addStream(ZEB::sPANPanoramicAudioVideo, kStream, &header);
    typedef RCPartialDecodeHint::HintRegion R;  // (top, left, width, height)
    struct Case
    {
        R in;
        std::vector<R> out;
    };
    // Origins round down and far edges round up to 16, then the picture cuts them. In the second
    // row, top 17 becomes 16 and left 33 becomes 32; the right edge 73 becomes 80 and the bottom
    // 37 becomes 48, giving 48 by 32. In the third, the edges 110 and 70 are cut to 100 and 60,
    // giving 20 by 12. A region that starts below the picture disappears. The last row's origin
    // plus extent overflows 32 bits and must not wrap round into the picture.
    std::vector<Case> const cases = {
        {{5, 20, 10, 3}, {{0, 16, 16, 16}}},
        {{17, 33, 40, 20}, {{16, 32, 48, 32}}},
        {{50, 90, 20, 20}, {{48, 80, 20, 12}}},
        {{70, 0, 10, 10}, {}},
        {{0, 0, 100, 60}, {{0, 0, 100, 60}}},
        {{0xFFFFFF00u, 0xFFFFFF00u, 0xFFFFFF00u, 0xFFFFFF00u}, {}},
    };
    for (Case const &c : cases) {
        auto hint = Adopt(new RCPartialDecodeHint);
        hint->AddRegion(c.in.origin1, c.in.origin2, c.in.extent2, c.in.extent1);
        // True reports a change of hint. Neighbouring rows differ, so each one counts as a change
        // from the row before.
        EXPECT_TRUE(d.SetDecodeHint(hint.get()));
        RCPartialDecodeHint const *regions = d.getDecodeRegions();
        // Has to stop the test on a mismatch, because the loop below indexes c.out by the actual
        // number of regions.
        ASSERT_EQ(regions->getNumOfRegions(), c.out.size()) << c.in.origin1 << "," << c.in.origin2;
        for (std::uint32_t i = 0; i < c.out.size(); ++i) {
            R const r = regions->getRegion(i);
            EXPECT_EQ(r.origin1, c.out[i].origin1);
            EXPECT_EQ(r.origin2, c.out[i].origin2);
            EXPECT_EQ(r.extent2, c.out[i].extent2);
            EXPECT_EQ(r.extent1, c.out[i].extent1);
        }
    }

    auto a = Adopt(new RCPartialDecodeHint);
    a->AddRegion(0, 0, 10, 10);
    // A separate object with equal content, to show that hints are compared by their regions and
    // not by address.
    auto same = Adopt(new RCPartialDecodeHint);
    same->AddRegion(0, 0, 10, 10);
    EXPECT_TRUE(d.SetDecodeHint(a.get()));
    EXPECT_FALSE(d.SetDecodeHint(a.get())) << "the same hint";
    EXPECT_FALSE(d.SetDecodeHint(same.get())) << "a hint of the same regions";
    EXPECT_TRUE(d.IsFrameNeeded());
    EXPECT_TRUE(d.SetDecodeHint(nullptr)) << "back to the whole frame";
    // The whole frame keeps its true width of 100 and is not rounded up to 112.
    EXPECT_EQ(d.getDecodeRegions()->getRegion(0).extent2, 100u);
    EXPECT_FALSE(d.SetDecodeHint(nullptr));
    // Differs from a null hint: null asks for the whole frame, a hint without regions asks for
    // nothing, so no frame is needed afterwards.
    auto empty = Adopt(new RCPartialDecodeHint);
    EXPECT_FALSE(d.SetDecodeHint(empty.get())) << "a hint without regions";
    EXPECT_FALSE(d.IsFrameNeeded());
}

// ------------------------------------------------------------------------------ real streams

Bytes Picture(std::size_t index, std::uint32_t width, std::uint32_t height, std::uint32_t bytes)
{
    Bytes p(static_cast<std::size_t>(width) * height * bytes);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (std::uint32_t c = 0; c < bytes; ++c) {
                // The values stay between 58 and 198, so the cast to a byte cannot overflow. The
                // index shifts the pattern in both directions, which gives neighbouring frames
                // different pictures and makes a mix-up show in the comparison.
                double const v = 128 + 70 * std::sin((x + 3.0 * index) / 7.0 + c) * std::cos((y + index) / 9.0);
                p[(static_cast<std::size_t>(y) * width + x) * bytes + c] = static_cast<std::uint8_t>(v);
            }
    return p;
}

std::vector<std::uint8_t> WithHeader(BITMAPINFOHEADER const &h, Bytes const &pixels)
{
    // The compressors take the header and the pixels in one block. The pixels follow directly
    // after 40 bytes, the size that Format writes into biSize.
    Bytes b(40 + pixels.size());
    std::memcpy(b.data(), &h, 40);
    std::memcpy(b.data() + 40, pixels.data(), pixels.size());
    return b;
}

// n frames of Qe10, I-frames every third, with the codec's own decode in coding order.
Stream Qe10Stream(std::size_t n, std::uint32_t width, std::uint32_t height)
{
    Stream s;
    s.width = width;
    s.height = height;
    s.fourcc = OSIndependentDIBCompressionQe10;
    s.frames.resize(n);
    s.intra.resize(n);
    s.pictures.resize(n);
    std::unique_ptr<BITMAPINFOHEADER> format(Format(width, height, 24, 0));
    // The last argument is the index of the final frame, 13 for a stream of 14.
    MPEG4Compressor c(8, 9, 80, static_cast<std::uint32_t>(n - 1));
    Bytes input = WithHeader(*format, Picture(0, width, height, 3));
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
    EXPECT_TRUE(c.isInitialized());
    s.codecHeader.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    std::vector<std::size_t> order;
    // The encoder names the display index it wants next, so it decides the coding order and this
    // loop records it. The test on order.size() ends the loop even if kNoFrame does not come.
    for (std::uint32_t f = c.NextFrame(); f != QeltaCodec::kNoFrame && order.size() < n; f = c.NextFrame()) {
        input = WithHeader(*format, Picture(f, width, height, 3));
        MPEG4CompressorResult r = c(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
        s.frames[f].assign(r.first.get(), r.first.get() + r.first.size());
        // The codec's data starts after the 40 bytes of bitmap header at the front of each coded
        // frame, so both the pointer and the length skip them. The result of DecodeHeader serves
        // as the I-frame flag.
        s.intra[f] = QeltaCodec().DecodeHeader(s.frames[f].data() + 40, static_cast<std::uint32_t>(s.frames[f].size() - 40));
        order.push_back(f);
    }
    EXPECT_EQ(order.size(), n);
    QeltaCodec d;
    // The decoder gets the stream header before DecodeBegin, and DecodeBegin comes before the
    // first frame.
    d.SetStreamHeader(s.codecHeader.data(), static_cast<std::uint32_t>(s.codecHeader.size()));
    std::uint32_t status = 0;
    EXPECT_TRUE(d.DecodeBegin(&status, 3, nullptr));
    // A picture comes out one call late, in display order; the last by a flush.
    Bytes out(static_cast<std::size_t>((width * 3 + 3) & ~3u) * height);
    // Frames go in by coding order, but the result of call k is display picture k - 1. With 14
    // frames, calls 1 to 13 fill pictures 0 to 12, and the flush after the loop fills picture 13.
    for (std::size_t k = 0; k < order.size(); ++k) {
        Bytes const &f = s.frames[order[k]];
        EXPECT_TRUE(d.DecodeFrame(f.data() + 40, static_cast<std::uint32_t>(f.size() - 40), out.data(), 0, 0));
        if (k > 0)
            s.pictures[k - 1] = out;
    }
    d.DecodeFrame(nullptr, 0, out.data(), 0, 0);
    s.pictures[n - 1] = out;
    d.DecodeEnd();
    return s;
}

// n frames through libavcodec's MPEG-4 encoder (I-frames every gop, B-frames between).
Stream FMP4Stream(std::size_t n, std::uint32_t width, std::uint32_t height, std::uint16_t bits)
{
    Stream s;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.fourcc = OSIndependentDIBCompressionFMP4;
    s.frames.resize(n);
    s.intra.resize(n);
    s.pictures.resize(n);
    // 3 for the colour streams and 1 for the grey ones.
    std::uint32_t const bytes = bits / 8u;
    std::unique_ptr<BITMAPINFOHEADER> format(Format(width, height, bits, 0));
    FFMPEGCompressor c(80, 10);
    Bytes input = WithHeader(*format, Picture(0, width, height, bytes));
    c.initialize(reinterpret_cast<BITMAPINFOHEADER *>(input.data()));
    EXPECT_TRUE(c.isInitialized());
    s.codecHeader.assign(c.GetHeader(), c.GetHeader() + c.GetHeaderLen());
    std::vector<std::size_t> order;
    // Files one encoder result under its display index, which comes with the packet, and notes the
    // coding order. False means that no packet came out; while pictures are still going in this is
    // no error, as the encoder can hold them back for B-frames.
    auto take = [&](FFMPEGCompressorResult const &r) {
        ManagedBufferPtrType const &b = boost::tuples::get<0>(r);
        if (b.empty())
            return false;
        std::size_t const f = static_cast<std::size_t>(boost::tuples::get<1>(r));
        EXPECT_NE(boost::tuples::get<2>(r), 2) << "no P-frames in these streams";
        s.frames[f].assign(b.get(), b.get() + b.size());
        s.intra[f] = boost::tuples::get<2>(r) == 1;
        order.push_back(f);
        return true;
    };
    for (std::size_t i = 0; i < n; ++i) {
        input = WithHeader(*format, Picture(i, width, height, bytes));
        take(c(reinterpret_cast<BITMAPINFOHEADER *>(input.data())));
    }
    // A null input drains the packets the encoder still holds, until one comes back empty.
    while (take(c(nullptr))) {
    }
    EXPECT_EQ(order.size(), n);
    DecodeFFMPEG_MPEG4 d(s.codecHeader.data(), static_cast<unsigned>(s.codecHeader.size()));
    std::size_t shown = 0;
    // Packets go in by coding order and pictures come out in display order, so a plain counter
    // gives the display index. A call may return no picture. Unlike the Qe10 frames, these are
    // handed over whole, without skipping 40 bytes.
    for (std::size_t f : order) {
        BitmapHolder b = d(s.frames[f].data(), static_cast<unsigned>(s.frames[f].size()));
        if (b.Valid() && shown < n)
            s.pictures[shown++].assign(b.GetPixels(), b.GetPixels() + b.GetPixelSize());
    }
    // Null input drains the decoder in the same way. The bound on shown keeps extra pictures from
    // being written past the end of the vector.
    for (BitmapHolder b = d(nullptr, 0); b.Valid() && shown < n; b = d(nullptr, 0))
        s.pictures[shown++].assign(b.GetPixels(), b.GetPixels() + b.GetPixelSize());
    EXPECT_EQ(shown, n);
    return s;
}

// The rows of a bitmap without their padding, within rect (the whole bitmap by default).
Bytes Rows(RCBitmap &b, std::uint32_t left, std::uint32_t top, std::uint32_t width, std::uint32_t height)
{
    // The step from row to row is the bitmap's own row size, padding included, while the copy
    // takes width * bytes. The rectangle is not checked and must lie inside the bitmap.
    std::uint32_t const bytes = b.GetBitsPerPixel() / 8u;
    Bytes out;
    for (std::uint32_t y = top; y < top + height; ++y) {
        unsigned char const *row = b.GetSampleBuffer() + static_cast<std::size_t>(y) * b.GetRowBytes() + left * bytes;
        out.insert(out.end(), row, row + static_cast<std::size_t>(width) * bytes);
    }
    return out;
}

Bytes Rows(Bytes const &packed, std::uint32_t rowBytes, std::uint32_t bytes, std::uint32_t left, std::uint32_t top,
           std::uint32_t width, std::uint32_t height)
{
    // The counterpart for a plain buffer, whose row size the caller supplies. Both versions return
    // tight rows, so their results compare directly even when the paddings differ.
    Bytes out;
    for (std::uint32_t y = top; y < top + height; ++y) {
        std::uint8_t const *row = packed.data() + static_cast<std::size_t>(y) * rowBytes + left * bytes;
        out.insert(out.end(), row, row + static_cast<std::size_t>(width) * bytes);
    }
    return out;
}

// A complete playback set-up around one stream, with all of its frames already in the cache. A new
// object starts without any decoded references.
struct Decoding
{
    explicit Decoding(Stream const &s) : cache(&owner, 100), header(Header(s))
    {
        // Registration comes before creation. It runs again for each Decoding, so repeated calls
        // have to be harmless.
        RegisterVideoDecompressors();
        processor.reset(CreateVideoProcessor(&controller, &cache, ZEB::sPANPanoramicAudioVideo, &header));
        processor->addStream(ZEB::sPANPanoramicAudioVideo, kStream, &header);
        Deliver(cache, s);
    }
    // Requests a frame one unit after its key, so index 10 is asked for at 401. The result is
    // empty when nothing was decoded.
    ZEB::IPtr<RCBitmap> At(std::size_t index, RCPartialDecodeHint *hint = nullptr)
    {
        RCSample *sample = processor->getSample(KeyOf(index) + 1, hint, nullptr, nullptr);
        RCBitmap *bitmap = dynamic_cast<RCBitmap *>(sample);
        // A sample of another type still carries a reference, which would leak if it were just
        // dropped here.
        if (sample && !bitmap)
            sample->Release();
        return ZEB::IPtr<RCBitmap>::adopt(bitmap);
    }
    // The order of these members matters. The cache takes the owner's address and the processor
    // takes the controller, cache and header, so each is built after what it uses; destruction
    // runs the other way and ends the processor first.
    Owner owner;
    Controller controller;
    SampleCache cache;
    VideoStreamHeader header;
    std::unique_ptr<SampleProcessor> processor;
};

std::vector<std::size_t> Forwards(std::size_t n)
{
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

std::vector<std::size_t> Backwards(std::size_t n)
{
    std::vector<std::size_t> v;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping: n = 3 gives 2,
    // 1, 0, and n = 0 gives nothing.
    for (std::size_t i = n; i-- > 0;)
        v.push_back(i);
    return v;
}

// Plays the stream in several orders and expects the same picture for an index whatever was
// decoded before it. The stream needs at least 14 frames, because the list of jumps goes up to 13.
void ExpectCodecPictures(Stream const &s, char const *what)
{
    std::size_t const n = s.frames.size();
    std::uint32_t const bytes = s.bits / 8u;
    // The reference rows: the codec's packed rows (Qe10 pads them to 4 bytes, the glue does not).
    std::uint32_t const rowBytes = s.fourcc == OSIndependentDIBCompressionQe10 ? ((s.width * 3 + 3) & ~3u)
                                                                               : s.width * bytes;
    std::vector<std::pair<char const *, std::vector<std::size_t>>> const orders = {
        {"forwards", Forwards(n)},
        {"backwards", Backwards(n)},
        {"by jumps and seeks", {5, 1, 13, 12, 0, 10, 11, 3, 3, 9, 13, 2}},
    };
    for (auto const &order : orders) {
        SCOPED_TRACE(std::string(what) + " " + order.first);
        // A fresh set-up for each order, so references carry over between the requests of one
        // order but not between orders.
        Decoding d(s);
        for (std::size_t i : order.second) {
            ZEB::IPtr<RCBitmap> b = d.At(i);
            // Guards the dereferences below. A failure leaves the function, so the remaining
            // orders are not run either.
            ASSERT_TRUE(b) << "frame " << i;
            EXPECT_EQ(b->GetBitsPerPixel(), s.bits);
            EXPECT_EQ(b->GetWidth(), s.width);
            ZEB::ImageRect const valid = b->GetValidRect();
            EXPECT_EQ(valid.width, s.width);
            EXPECT_EQ(valid.height, s.height);
            EXPECT_TRUE(Rows(*b, 0, 0, s.width, s.height) ==
                        Rows(s.pictures[i], rowBytes, bytes, 0, 0, s.width, s.height))
                << "frame " << i << " is not the codec's picture";
        }
    }
}

TEST(VideoDecompressorStreams, Qe10PicturesAreTheCodecsOwnInEveryOrder)
{
    Stream const s = Qe10Stream(14, 64, 48);
    // The I-frames are at 0, 10 and 13, with gaps of 10 and 3. Other tests build on this: the
    // region test takes index 10 as an I-frame, and the damage test relies on 13 being one.
    EXPECT_EQ(s.intra, (std::vector<bool>{true, false, false, false, false, false, false, false, false, false, true,
                                          false, false, true}));
    ExpectCodecPictures(s, "Qe10");
}

TEST(VideoDecompressorStreams, FMP4PicturesAreTheCodecsOwnInEveryOrder)
{
    Stream const colour = FMP4Stream(14, 64, 48, 24);
    // Three I-frames including the first and the last mean that at least one lies between them,
    // which is the one the damage test breaks.
    EXPECT_GE(std::count(colour.intra.begin(), colour.intra.end(), true), 3);
    EXPECT_TRUE(colour.intra.front() && colour.intra.back());
    ExpectCodecPictures(colour, "FMP4 colour");
    // Grey rows of 42 bytes: the bitmap pads them, the glue does not.
    ExpectCodecPictures(FMP4Stream(14, 42, 32, 8), "FMP4 grey");
}

TEST(VideoDecompressorStreams, Qe10RegionsDecodeOnlyTheirBlocksAndANewHintDecodesTheReferencesAgain)
{
    Stream const s = Qe10Stream(14, 64, 48);
    std::uint32_t const rowBytes = (s.width * 3 + 3) & ~3u;
    Decoding d(s);
    auto part = Adopt(new RCPartialDecodeHint);
    part->AddRegion(20, 5, 10, 6);  // top 20, left 5, 10 wide, 6 high: blocks from (0, 16) to (16, 32)
    // Index 1 depends on references that were themselves decoded just inside the region. Its
    // pixels are therefore not compared with the codec's picture, only its valid rectangle and the
    // area outside.
    ZEB::IPtr<RCBitmap> b = d.At(1, part.get());
    ASSERT_TRUE(b);
    ZEB::ImageRect const valid = b->GetValidRect();
    EXPECT_EQ(valid.top, 16u);
    EXPECT_EQ(valid.left, 0u);
    EXPECT_EQ(valid.width, 16u);
    EXPECT_EQ(valid.height, 16u);
    // Columns 16 to 63 of rows 32 to 47, to the right of and below the decoded block.
    Bytes const outside = Rows(*b, 16, 32, 48, 16);
    EXPECT_EQ(outside, Bytes(outside.size(), 0)) << "nothing is written outside the regions";
    // The region's pixels of an I-frame are the codec's.
    ZEB::IPtr<RCBitmap> i = d.At(10, part.get());
    ASSERT_TRUE(i);
    EXPECT_TRUE(Rows(*i, 0, 16, 16, 16) == Rows(s.pictures[10], rowBytes, 3, 0, 16, 16, 16));

    // The whole frame again: the references are decoded whole before the next B-frame, which is
    // then the codec's picture everywhere.
    ZEB::IPtr<RCBitmap> whole = d.At(4, nullptr);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(Rows(*whole, 0, 0, s.width, s.height) == Rows(s.pictures[4], rowBytes, 3, 0, 0, s.width, s.height));
    // The valid rectangle has to grow back from 16 to the full width of 64 once the hint is gone.
    EXPECT_EQ(whole->GetValidRect().width, s.width);
}

// ------------------------------------------------------------------------------ damaged input

TEST(VideoDecompressorStreams, DamagedFramesAndHeadersGiveNoPictureAndNoCrash)
{
    Stream const q = Qe10Stream(14, 64, 48);
    Stream const f = FMP4Stream(14, 64, 48, 24);
    for (Stream const *good : {&q, &f}) {
        SCOPED_TRACE(good == &q ? "Qe10" : "FMP4");
        // One way to break a stream. The lambdas capture nothing, so they convert to plain
        // function pointers.
        struct Damage
        {
            char const *name;
            void (*apply)(Stream &, std::size_t);
            // True when the damage affects the whole stream and each request must come back empty;
            // false when a single frame is hit.
            bool headerBroken;
        };
        // The noise comes from fixed formulas, so each run sees the same bytes. In the noisy
        // I-frame the first 44 bytes stay as they were, which keeps the 40-byte header and the 4
        // bytes after it. The oversized format changes just the bitmap header: the coded data
        // still describes 64 by 48.
        std::vector<Damage> const damages = {
            {"a truncated I-frame", [](Stream &s, std::size_t m) { s.frames[m].resize(s.frames[m].size() / 3); }, false},
            {"an I-frame of noise", [](Stream &s, std::size_t m) {
                 for (std::size_t k = 44; k < s.frames[m].size(); ++k)
                     s.frames[m][k] = static_cast<std::uint8_t>(k * 37 + 11);
             }, false},
            {"an empty frame", [](Stream &s, std::size_t m) { s.frames[m].clear(); }, false},
            {"a frame of its header alone", [](Stream &s, std::size_t m) { s.frames[m].resize(40); }, false},
            {"a codec header of noise", [](Stream &s, std::size_t) {
                 for (std::size_t k = 0; k < s.codecHeader.size(); ++k)
                     s.codecHeader[k] = static_cast<std::uint8_t>(k * 91 + 3);
             }, true},
            {"no codec header", [](Stream &s, std::size_t) { s.codecHeader.clear(); }, true},
            {"a picture format larger than the codec's", [](Stream &s, std::size_t) { s.width = 640; s.height = 480; }, true},
        };
        for (Damage const &damage : damages) {
            SCOPED_TRACE(damage.name);
            // Works on a copy, so the damages do not add up.
            Stream s = *good;
            // An I-frame between others, which the frames around it lean on.
            std::size_t const middle = static_cast<std::size_t>(
                std::find(s.intra.begin() + 1, s.intra.end(), true) - s.intra.begin());
            // The damaged I-frame must not be the last one, because frame 13 is expected to decode
            // correctly further down.
            ASSERT_LT(middle + 1, s.intra.size());
            damage.apply(s, middle);
            Decoding d(s);
            // Every frame is asked for; none may crash, and the damaged header decodes nothing.
            for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2, 0}) {
                ZEB::IPtr<RCBitmap> b = d.At(i);
                // With a single damaged frame, either a picture or none is accepted, since a
                // decoder may conceal errors; the requests just have to return. The final 2 and 0
                // go back to frames before the damage after the decoder has met it.
                if (damage.headerBroken) {
                    EXPECT_FALSE(b) << "frame " << i;
                }
            }
            if (!damage.headerBroken) {
                // The last I-frame leans on nothing before it: asked for first, it is the codec's.
                Decoding fresh(s);
                // A new set-up keeps the damaged frame's after-effects out of this check.
                ZEB::IPtr<RCBitmap> b = fresh.At(13);
                ASSERT_TRUE(b);
                std::uint32_t const rowBytes = s.fourcc == OSIndependentDIBCompressionQe10 ? ((s.width * 3 + 3) & ~3u)
                                                                                           : s.width * 3;
                EXPECT_TRUE(Rows(*b, 0, 0, s.width, s.height) ==
                            Rows(good->pictures[13], rowBytes, 3, 0, 0, s.width, s.height));
            }
        }
    }
}

TEST(VideoDecompressorFactory, ChoosesByFourcc)
{
    RegisterVideoDecompressors();
    Owner owner;
    SampleCache cache(&owner, 10);
    Controller controller;
    struct Case
    {
        std::uint32_t fourcc;
        // Part of the class name to look for, or null when no decompressor may be made.
        char const *expected;
    };
    // The match is exact: the last code differs from FMP4 in the case of its first letter and must
    // be refused.
    std::vector<Case> const cases = {
        {OSIndependentDIBCompressionQe10, "VideoDecompressorQELTA_MPEG4"},
        {OSIndependentDIBCompressionFMP4, "VideoDecompressorFFMPEG_MPEG4"},
        {OSIndependentDIBCompressionRGB, nullptr},
        {OSIndependentDIBCompressionIV50, nullptr},
        {0x34504d66u /* "fMP4" */, nullptr},
    };
    for (Case const &c : cases) {
        // Pattern has no codec header, so creation has to succeed on the bitmap header's fourcc
        // alone.
        Stream s = Pattern();
        s.fourcc = c.fourcc;
        VideoStreamHeader header = Header(s);
        if (!c.expected) {
            // The two entry points refuse in different ways: this one returns null, while
            // CreateVideoProcessor throws.
            EXPECT_EQ(CreateVideoDecompressorForFourcc(&controller, &cache, &header), nullptr);
            EXPECT_THROW(CreateVideoProcessor(&controller, &cache, ZEB::sPANPanoramicAudioVideo, &header),
                         std::bad_alloc);
            continue;
        }
        std::unique_ptr<SampleProcessor> p(CreateVideoProcessor(&controller, &cache, ZEB::sPANAudioVideo, &header));
        ASSERT_TRUE(p);
        // typeid on a reference to a polymorphic object gives the class actually created. Its name
        // may be mangled, hence the search for a substring.
        SampleProcessor const &made = *p;
        EXPECT_NE(std::string(typeid(made).name()).find(c.expected), std::string::npos);
        VideoDecompressor const *v = dynamic_cast<VideoDecompressor const *>(p.get());
        ASSERT_TRUE(v);
        // addStream has not been called here, so the header must be available as soon as the
        // object is created.
        ASSERT_TRUE(v->getStreamHeader());
        EXPECT_EQ(v->getStreamHeader()->getBitmapHeader()->biCompression, c.fourcc);
    }
    // With a null bitmap header there is no fourcc to read, and the function has to return null
    // instead of following the pointer.
    VideoStreamHeader bare(kStream, nullptr, "v", ZEB::sPANAudioVideo, "", 48, 64, 25.0f, 0, nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(CreateVideoDecompressorForFourcc(&controller, &cache, &bare), nullptr) << "no bitmap header";
}

}  // namespace
