// Sample processors over a real sample cache: the base's fetch-once rule and estimate, the
// factories by type name, the simple processors, and the JPEG and lens decompressors against
// libjpeg-turbo decoding the same camera JPEG bytes.
#include "../imaging/jpeg/PeerJpeg.h"
#include "tests/support/CameraRecording.h"

#include "core/DebugSink.h"
#include "imaging/CameraJpegHeader.h"
#include "imaging/jpeg/jpg_codec.h"
#include "playback/JpegDecompressor.h"
#include "playback/QeltaException.h"
#include "playback/RCBitmap.h"
#include "playback/RCLensSample.h"
#include "playback/RCPartialDecodeHint.h"
#include "playback/SampleCache.h"
#include "playback/SampleProcessorFactory.h"
#include "playback/SimpleProcessors.h"
#include "playback/StreamHeader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Stands in for the source of stream data. It counts the requests and delivers nothing, so the
// samples in the cache are just those a test puts there, and a test can compare the count before
// and after a call to prove that the cache was left alone.
class Owner : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override
    {
        ++requests;
        return {};
    }
    int requests = 0;
};

class Stopped : public SampleCachePlayState
{
public:
    PlayState getPlayState() const override { return eStopped; }
};

// Plays the controller for the processors under test. The clock stands where a test sets it,
// stream switches are written down in call order, and name lookups read a plain map. The map holds
// borrowed pointers, so a processor listed there must outlive its entry.
class FakeController : public SampleProcessorController
{
public:
    std::int32_t getPresentationTime() override { return now; }
    SampleProcessor *getProcessorByStreamName(std::string const &name) override
    {
        auto it = processors.find(name);
        return it == processors.end() ? nullptr : it->second;
    }
    void disableStream(unsigned short id) override { disabled.push_back(id); }
    void enableStream(unsigned short id, unsigned long t) override { enabled.push_back({id, t}); }

    std::int32_t now = 0;
    std::map<std::string, SampleProcessor *> processors;
    std::vector<unsigned short> disabled;
    std::vector<std::pair<unsigned short, unsigned long>> enabled;
};

// Deleter for reference-counted objects: it gives back one reference rather than deleting, so an
// object that the cache or a processor still holds lives on.
struct Released
{
    void operator()(RefCountedObject *o) const
    {
        if (o)
            o->Release();
    }
};
// Owns exactly one reference, the one that getSample, processSample or new hands to the caller.
// Wrapping a borrowed pointer in it would release a reference the test never had.
template <class T>
using Held = std::unique_ptr<T, Released>;

// Reads the count by raising and lowering it: with 3 references AddRef makes 4 and Release answers
// 3, the value before the call. The caller must hold a reference or know that someone else does.
std::int32_t Refs(RCSample *s)
{
    // AddRef/Release answer the new count.
    s->AddRef();
    return static_cast<std::int32_t>(s->Release());
}

// Counts its decodes; the output is a new sample spanning the input.
class CountingProcessor : public SampleProcessor
{
public:
    using SampleProcessor::SampleProcessor;
    // Takes over the caller's reference to the input, so both the failing and the normal path
    // release it once. The decode is counted before either path is chosen, which lets a test count
    // failed attempts as well.
    RCSample *processSample(RCSample *input, RCPartialDecodeHint *) override
    {
        ++decodes;
        // Makes the decode slow on purpose, so that the time measured around it is large enough to
        // show up in the estimate.
        if (m_spend)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_spend));
        if (failNext) {
            input->Release();
            return nullptr;
        }
        RCSample *out = new RCSample(0, input->GetEndTime());
        // The start time has to be copied before the input is released, as that may have been the
        // last reference to it.
        out->SetStartTime(input->GetStartTime());
        input->Release();
        return out;
    }
    unsigned long getProcessingTime(long) override { return getProcessingTimeEstimate(); }
    void Spend(unsigned ms) { m_spend = ms; }
    long getSampleTime(int direction, long time, bool *found) override
    {
        return standardSampleTime(direction, time, found, nullptr);
    }
    int decodes = 0;
    bool failNext = false;

private:
    unsigned m_spend = 0;
};

struct Calls
{
    // The samples are noted without taking a reference. After the callback returns, a test may
    // compare these pointers with null but must not look into them.
    std::vector<std::pair<RCSample *, long>> seen;
    static void Callback(void *arg, RCSample *sample, long time)
    {
        // Borrowed: nothing to release.
        static_cast<Calls *>(arg)->seen.push_back({sample, time});
    }
};

struct ProcessorTest : ::testing::Test
{
    Owner owner;
    Stopped state;
    // The cache keeps the address of the owner, so the owner is declared first: members are
    // destroyed in reverse order and the cache goes before it. Processors made inside a test body
    // are gone before either of them.
    SampleCache cache{&owner, 100};
    FakeController controller;

    void SetUp() override { cache.SetController(&state); }
    // Caches a sample for the times from start to end, making an empty one if none is given. It
    // consumes the caller's reference through the final Release, so a test that wants to use the
    // sample afterwards must take another reference first.
    void Put(unsigned short id, std::uint32_t start, std::uint32_t end, RCSample *s = nullptr)
    {
        if (!s)
            s = new RCSample(0, end);
        // Both ends are set here, so the arguments of Put override whatever times a passed sample
        // was built with.
        s->SetStartTime(start);
        s->ResetEndTime(end);
        ASSERT_TRUE(cache.PutSample(start, id, s));
        s->Release();
    }
};

}  // namespace

TEST_F(ProcessorTest, FetchesOncePerTimeAndHint)
{
    SimpleVideoStreamHeader header(1, nullptr, "v", ZEB::sPassThroughSampleProcessor, 25.0f, 0, 0);
    CountingProcessor p(&controller, &cache);
    p.addStream(ZEB::sPassThroughSampleProcessor, 1, &header);
    Put(1, 0, 39);
    Put(1, 40, 79);

    // The handles stay alive through the whole test. That makes the pointer comparisons sound: a
    // released sample could have its address reused by the next one, and two different decodes
    // would then look the same.
    Held<RCSample> a(p.getSample(10, nullptr, nullptr, nullptr));
    Held<RCSample> b(p.getSample(10, nullptr, nullptr, nullptr));
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(p.decodes, 1);
    Held<RCSample> c(p.getSample(30, nullptr, nullptr, nullptr));
    EXPECT_EQ(c.get(), a.get()) << "a later time inside the same sample";
    EXPECT_EQ(p.decodes, 1);
    // Time 50 lies in the second sample, 40 to 79, so the result for 0 to 39 no longer serves and
    // a second decode is due.
    Held<RCSample> d(p.getSample(50, nullptr, nullptr, nullptr));
    EXPECT_NE(d.get(), a.get());
    EXPECT_EQ(p.decodes, 2);

    // A new hint always decodes again, also for the same time.
    Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint());
    Held<RCSample> e(p.getSample(50, hint.get(), nullptr, nullptr));
    EXPECT_EQ(p.decodes, 3);
    Held<RCSample> f(p.getSample(50, hint.get(), nullptr, nullptr));
    EXPECT_EQ(p.decodes, 3);
    // Dropping the hint counts as a change too: the time is still 50, but the last result was made
    // with a hint, so a fourth decode follows.
    Held<RCSample> g(p.getSample(50, nullptr, nullptr, nullptr));
    EXPECT_EQ(p.decodes, 4);

    // The stopwatch around the decode feeds the estimate (a floor: the clock reads milliseconds).
    Put(1, 100, 199);
    p.Spend(30);
    // Time 150 falls in the sample just added, which forces a fresh decode, the fifth, and with it
    // a measurement of at least the 30 ms slept. The check below accepts 25 to leave room for
    // clock rounding.
    Held<RCSample> slow(p.getSample(150, nullptr, nullptr, nullptr));
    EXPECT_GE(p.getProcessingTime(0), 25u);
    p.Spend(0);

    // A processor that produces nothing is asked again next time.
    p.failNext = true;
    // Both calls ask for the same time and both must reach the decoder, as a failure is not
    // remembered as a result. The count goes from 5 to 7.
    EXPECT_EQ(p.getSample(20, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(p.getSample(20, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(p.decodes, 7);
}

TEST_F(ProcessorTest, CallbacksNegativeTimesAndDryStreams)
{
    SimpleVideoStreamHeader header(2, nullptr, "v", ZEB::sPassThroughSampleProcessor, 25.0f, 0, 0);
    CountingProcessor p(&controller, &cache);
    p.addStream(ZEB::sPassThroughSampleProcessor, 2, &header);
    Calls calls;

    // Nothing cached yet: the callback hears of it.
    EXPECT_EQ(p.getSample(5, nullptr, &calls, &Calls::Callback), nullptr);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_EQ(calls.seen[0].first, nullptr);
    EXPECT_EQ(calls.seen[0].second, 0);

    Put(2, 0, 39);
    // A negative time is looked up as 0, which hits the sample from 0 to 39, while the callback
    // still receives the caller's own -25.
    EXPECT_EQ(p.getSample(-25, nullptr, &calls, &Calls::Callback), nullptr);
    ASSERT_EQ(calls.seen.size(), 2u);
    EXPECT_NE(calls.seen[1].first, nullptr) << "fetched at 0";
    EXPECT_EQ(calls.seen[1].second, -25) << "the time as passed in";

    // After a flush the stream is dry: the overlay keeps what it showed, no callback.
    cache.FlushAllStreams();
    EXPECT_EQ(p.getSample(10, nullptr, &calls, &Calls::Callback), nullptr);
    EXPECT_EQ(calls.seen.size(), 2u);
}

TEST(ProcessorEstimate, FollowsSlowDecodesAtOnceAndRelaxesSlowly)
{
    // Each row feeds measured times one by one and lists the estimate after each. With margin 5, a
    // 10 after 40 lies 30 below, more than 4 margins (20), and pulls the estimate down by 4 to 36.
    // A 30 after 40 lies only 10 below, so it sinks by 1 to 39. With margin 40 the same drop of 30
    // is within one margin and changes nothing.
    struct Case {
        std::uint32_t margin;
        std::vector<std::uint64_t> times;
        std::vector<std::uint32_t> estimates;
    } const cases[] = {
        {40, {40, 40, 10}, {40, 40, 40}},
        {5, {40, 40, 10}, {40, 40, 36}},
        {5, {40, 30, 30, 30}, {40, 39, 38, 37}},  // within 4 margins: one ms a time
        {1, {120}, {120}},
        {1, {0, 0}, {1, 1}},                          // never below 1
        {1, {50, 300000, 299999}, {50, 50, 299999}},  // 300 s or more is not a measurement
    };
    for (Case const &c : cases) {
        // A new processor for each row, so that no estimate carries over. Controller and cache may
        // be null because only the estimate is used.
        CountingProcessor p(nullptr, nullptr);
        p.setMargin(c.margin);
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            p.updateProcessingTime(c.times[i]);
            EXPECT_EQ(p.getProcessingTimeEstimate(), c.estimates[i]) << "margin " << c.margin << " step " << i;
        }
    }
}

TEST_F(ProcessorTest, StreamSwitchesAndSampleTimes)
{
    CountingProcessor p(&controller, &cache);
    SimpleVideoStreamHeader a(3, nullptr, "a", ZEB::sPassThroughSampleProcessor, 25.0f, 0, 0);
    SimpleVideoStreamHeader b(4, nullptr, "b", ZEB::sUncompressedBitmap, 25.0f, 0, 0);
    p.addStream("first", 3, &a);
    p.addStream("second", 4, &b);
    // The stream added last supplies the id and the header, while both streams remain registered,
    // as the switches below show.
    EXPECT_EQ(p.getStreamId(), 4);
    ASSERT_NE(p.getHeader(), nullptr);
    EXPECT_EQ(p.getHeader()->getStreamName(), "b");
    p.disableStreams();
    // Switching reaches each added stream in the order of adding, not just the current one.
    EXPECT_EQ(controller.disabled, (std::vector<unsigned short>{3, 4}));
    controller.now = 1234;
    // Enabling passes the controller's present time along, so each stream restarts at 1234 rather
    // than at 0.
    p.enableStreams();
    ASSERT_EQ(controller.enabled.size(), 2u);
    EXPECT_EQ(controller.enabled[1], (std::pair<unsigned short, unsigned long>{4, 1234}));

    Put(4, 0, 39);
    Put(4, 40, 79);
    Put(4, 80, 119);
    // With samples starting at 0, 40 and 80, direction 1 gives the start of the sample that covers
    // the time (50 gives 40). Direction 2 gives the last start strictly before it (50 gives 40,
    // but 40 gives 0). Directions 0 and 3 give the first start strictly after it (40 gives 80, 39
    // gives 40). Where there is none the answer is -1.
    struct Case {
        int direction;
        long time;
        long expected;
    } const cases[] = {
        {1, 50, 40}, {1, 40, 40}, {1, 200, -1}, {2, 50, 40}, {2, 40, 0}, {2, 0, -1}, {0, 40, 80}, {3, 39, 40}, {0, 80, -1},
    };
    for (Case const &c : cases) {
        // Starts out true so that a call which fails to write the flag is caught in the rows that
        // expect nothing.
        bool found = true;
        EXPECT_EQ(p.getSampleTime(c.direction, c.time, &found), c.expected) << c.direction << " " << c.time;
        EXPECT_EQ(found, c.expected >= 0);
    }
}

TEST_F(ProcessorTest, FactoriesByTypeName)
{
    // One header serves all the rows, since the factories choose by the type string passed beside
    // it. Its name, v, matters only once the controller knows a processor of that name.
    VideoStreamHeader video(5, nullptr, "v", ZEB::sJpegVideo, "", 480, 640, 25.0f, 0, nullptr, nullptr, 0, 0, 0);
    struct Case {
        SampleProcessor *(*factory)(SampleProcessorController *, SampleCache *, std::string const &,
                                    StreamHeader const *, bool *);
        // Text after a double colon does not disturb the match, so a type may carry a suffix such
        // as a camera number. Text in front of it, or a name cut short by one letter, is refused.
        std::string type;
        char const *expected;  // null: refused with code 1
    } const cases[] = {
        {CreateVideoProcessor, ZEB::sTestBitmap, "TestBitmapDecompressor"},
        {CreateVideoProcessor, ZEB::sUncompressedBitmap, "UncompressedBitmapDecompressor"},
        {CreateVideoProcessor, ZEB::sJpegVideo, "JpegDecompressor"},
        {CreateVideoProcessor, ZEB::sJpegVideo + "::camera 3", "JpegDecompressor"},
        {CreateVideoProcessor, ZEB::sLensSampleStream, "LensDecompressor"},
        {CreateVideoProcessor, ZEB::sAudio, nullptr},
        {CreateVideoProcessor, "stream type: JPEG vide", nullptr},
        {CreateVideoProcessor, "x::" + ZEB::sJpegVideo, nullptr},
        {CreateAudioProcessor, ZEB::sAudio, "PCMAudioSampleProcessor"},
        {CreateAudioProcessor, ZEB::sJpegVideo, nullptr},
        {CreatePassThroughProcessor, ZEB::sPassThroughSampleProcessor, "PassThroughSampleProcessor"},
        {CreatePassThroughProcessor, ZEB::sLensSampleStream + "::4", "LensDecompressor"},
        {CreatePassThroughProcessor, ZEB::sUncompressedBitmap, "UncompressedBitmapDecompressor"},
        {CreatePassThroughProcessor, ZEB::sJpegVideo, nullptr},
        {CreateControlProcessor, ZEB::sJpegVideo, nullptr},
        // The control-stream decoder signs in when the library loads.
        {CreateControlProcessor, ZEB::sControl, "ControlStreamDecoder"},
        {CreateVideoProcessor, ZEB::sControl + "::x", "ControlStreamDecoder"},
        {CreateVideoProcessor, ZEB::sSliderControl, nullptr},
        {CreateAudioProcessor, ZEB::sSliderControl, nullptr},
        {CreateControlProcessor, ZEB::sSliderControl, nullptr},
        {CreatePassThroughProcessor, ZEB::sSliderControl, nullptr},
    };
    for (Case const &c : cases) {
        bool created = false;
        if (!c.expected) {
            try {
                // The factory is expected to throw before anything is returned. If it does accept
                // the type, the delete frees the processor before the failure is recorded.
                delete c.factory(&controller, &cache, c.type, &video, &created);
                ADD_FAILURE() << "accepted " << c.type;
            } catch (QeltaException const &e) {
                EXPECT_EQ(e.GetErrorCode(), ZEB::IZEBError::ZEB_E_UNRECOGNIZEDSTREAMTYPE);
                EXPECT_EQ(e.GetText(), &IS_unrecogonizedstreamtype);
                char text[400];
                // The text must contain the refused type string, so that a log tells which stream
                // was turned away.
                ASSERT_TRUE(e.GetAsciiString(text, sizeof text));
                EXPECT_NE(std::string(text).find(c.type), std::string::npos) << text;
            }
            continue;
        }
        std::unique_ptr<SampleProcessor> p(c.factory(&controller, &cache, c.type, &video, &created));
        ASSERT_TRUE(p);
        EXPECT_TRUE(created);
        // Applied to a reference to a polymorphic object, typeid yields the type actually built.
        // The spelling of name() depends on the compiler, hence the search for the class name
        // inside it instead of a comparison for equality.
        SampleProcessor const &made = *p;
        std::string const name = typeid(made).name();
        EXPECT_NE(name.find(c.expected), std::string::npos) << c.type << " made " << name;
    }

    // A stream of a name the controller already serves gets that processor back.
    PassThroughSampleProcessor existing(&controller, &cache, nullptr);
    controller.processors["v"] = &existing;
    bool created = true;
    EXPECT_EQ(CreateVideoProcessor(&controller, &cache, ZEB::sJpegVideo, &video, &created), &existing);
    EXPECT_FALSE(created);
    EXPECT_EQ(CreateAudioProcessor(&controller, &cache, ZEB::sSliderControl, &video), &existing)
        << "the name counts before the type";
    // The calls that follow use the same header. With v still in the map they would get the
    // existing processor back and never reach the choice by type.
    controller.processors.clear();

    // Compressed video without a decompressor for its FOURCC.
    EXPECT_THROW(CreateVideoProcessor(&controller, &cache, ZEB::sPANPanoramicAudioVideo, &video), std::bad_alloc);
    EXPECT_THROW(CreateVideoProcessor(&controller, &cache, ZEB::sPANAudioVideo, &video), std::bad_alloc);

    // Decoders that live elsewhere sign in.
    SetControlStreamDecoderCreator([](SampleProcessorController *ctl, SampleCache *c, StreamHeader const *h)
                                       -> SampleProcessor * { return new PassThroughSampleProcessor(ctl, c, h); });
    // A registered creator may come back empty-handed. The check for the PAN type below shows that
    // this ends in bad_alloc, just as with no creator for it.
    SetVideoDecompressorCreator([](SampleProcessorController *, SampleCache *, StreamHeader const *)
                                    -> SampleProcessor * { return nullptr; });
    std::unique_ptr<SampleProcessor> control(CreateControlProcessor(&controller, &cache, ZEB::sControl, &video));
    EXPECT_TRUE(control);
    std::unique_ptr<SampleProcessor> control2(CreateVideoProcessor(&controller, &cache, ZEB::sControl, &video));
    EXPECT_TRUE(control2);
    EXPECT_THROW(CreateVideoProcessor(&controller, &cache, ZEB::sPANAudioVideo, &video), std::bad_alloc);
    SetControlStreamDecoderCreator(nullptr);
    SetVideoDecompressorCreator(nullptr);
}

TEST_F(ProcessorTest, SimpleProcessors)
{
    SimpleVideoStreamHeader header(6, nullptr, "p", ZEB::sPassThroughSampleProcessor, 25.0f, 0, 0);
    PassThroughSampleProcessor pass(&controller, &cache, &header);
    pass.addStream(ZEB::sPassThroughSampleProcessor, 6, &header);
    RCSample *delivered = new RCSample(4, 39);
    // Put gives one reference away, so a second is taken here to keep the sample valid for the
    // counts below. It is returned at the end, after both handles are reset.
    delivered->AddRef();
    Put(6, 0, 39, delivered);
    std::int32_t const before = Refs(delivered);
    Held<RCSample> a(pass.getSample(10, nullptr, nullptr, nullptr));
    // The first call may raise the count by more than the caller's own reference, as the processor
    // can keep one for itself. The exact step of one is therefore checked between the first and
    // the second call only.
    std::int32_t const afterFirst = Refs(delivered);
    Held<RCSample> b(pass.getSample(20, nullptr, nullptr, nullptr));
    EXPECT_EQ(a.get(), delivered);
    EXPECT_EQ(b.get(), delivered);
    EXPECT_EQ(Refs(delivered), afterFirst + 1) << "one more reference per call";
    EXPECT_GT(afterFirst, before);
    bool found = true;
    // Pass-through does not search: although a sample covers time 10, the flag comes back false
    // and the returned 0 means nothing.
    EXPECT_EQ(pass.getSampleTime(1, 10, &found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(pass.getProcessingTime(0), 0u);
    a.reset();
    b.reset();
    delivered->Release();

    AudioStreamHeader audioHeader(7, nullptr, "a", ZEB::sAudio, "", 44100, 4, 2, 16, 0, 0, 0);
    PCMAudioSampleProcessor pcm(&controller, &cache);
    pcm.addStream(ZEB::sAudio, 7, &audioHeader);
    Put(7, 0, 99);
    Put(7, 100, 199);
    // Taken after the samples are in, so that any later difference comes from the calls being
    // checked.
    int requests = owner.requests;
    EXPECT_EQ(pcm.getSampleTime(2, 150, &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(owner.requests, requests) << "backwards does not ask the cache";
    // Forward searches do work: 150 lies in the sample that starts at 100, and the next start
    // after 50 is 100 as well.
    EXPECT_EQ(pcm.getSampleTime(1, 150, &found), 100);
    EXPECT_TRUE(found);
    EXPECT_EQ(pcm.getSampleTime(0, 50, &found), 100);
    EXPECT_EQ(pcm.getProcessingTime(0), 0u);

    UncompressedBitmapDecompressor raw(&controller, &cache, 8);
    EXPECT_EQ(raw.getProcessingTime(0), 10u);

    TestBitmapDecompressor test(&controller, &cache);
    requests = owner.requests;
    EXPECT_EQ(test.getProcessingTime(0), 50u);
    EXPECT_EQ(test.getSampleTime(1, 0, &found), -1);
    EXPECT_FALSE(found);
    // A negative time is accepted here too. The picture is drawn for time 0, while the start time
    // keeps the request, stored unsigned: -40 becomes 4294967256.
    Held<RCSample> p1(test.getSample(-40, nullptr, nullptr, nullptr));
    Held<RCSample> p2(test.getSample(-40, nullptr, nullptr, nullptr));
    ASSERT_TRUE(p1 && p2);
    EXPECT_NE(p1.get(), p2.get()) << "a fresh picture every call";
    RCBitmap *bitmap = dynamic_cast<RCBitmap *>(p1.get());
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 320u);
    EXPECT_EQ(bitmap->GetHeight(), 240u);
    EXPECT_EQ(bitmap->GetBitsPerPixel(), 24);
    EXPECT_EQ(bitmap->GetStartTime(), static_cast<std::uint32_t>(-40));
    // Height comes before width in this call. The whole buffer is compared, so the picture must
    // depend on nothing but its time and format.
    Held<RCBitmap> atZero(GenerateUncompressedBitmap(0, 240, 320, 24));
    EXPECT_EQ(std::memcmp(bitmap->GetSampleBuffer(), atZero->GetSampleBuffer(), atZero->GetSampleSize()), 0)
        << "made for time 0";
    Calls calls;
    EXPECT_EQ(test.getSample(80, nullptr, &calls, &Calls::Callback), nullptr);
    ASSERT_EQ(calls.seen.size(), 1u);
    EXPECT_NE(calls.seen[0].first, nullptr);
    EXPECT_EQ(calls.seen[0].second, 80);
    EXPECT_EQ(owner.requests, requests) << "the cache is never asked";
    RCSample *input = new RCSample(0, 0);
    EXPECT_EQ(test.processSample(input, nullptr), nullptr);
}

// ---- camera JPEG frames

namespace {

// Our encoder's stream of a plane (grey) or of Y, Cb and Cr planes at full resolution.
Bytes Encode(int w, int h, std::vector<Bytes> const &planes, int quality = 85)
{
    Bytes s = testsupport::OwnJpeg(w, h, planes, quality);
    EXPECT_FALSE(s.empty());
    return s;
}

Bytes GreyPlane(int w, int h, unsigned seed)
{
    return peer::Picture(w, h, 1, seed);
}

// Y, Cb, Cr planes of a colour picture.
std::vector<Bytes> YccPlanes(int w, int h, unsigned seed)
{
    Bytes const rgb = peer::Picture(w, h, 3, seed);
    std::vector<Bytes> p(3, Bytes(std::size_t(w) * h));
    for (std::size_t i = 0; i < p[0].size(); ++i) {
        double const r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // Rounds to nearest and limits to a byte. Pure red (255, 0, 0) gives Y 76 and Cb 85, but
        // Cr comes to 0.5 * 255 + 128 = 255.5, which has to be cut to 255 because 256 does not
        // fit.
        auto clamp = [](double v) { return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
        p[0][i] = clamp(0.299 * r + 0.587 * g + 0.114 * b);
        p[1][i] = clamp(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        p[2][i] = clamp(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
    }
    return p;
}

// The camera frame: the camera header (with its own SOI), then the stream after its SOI.
Bytes CameraFrame(Bytes const &stream, local::tagColorPlaneIdType plane, std::uint32_t sequence, int w, int h)
{
    testsupport::CameraFrameSpec spec;
    spec.cameraId = 17;
    spec.lens = 2;
    spec.plane = plane;
    // The first time code word follows the sequence number, so frames built with different
    // sequences differ in both.
    spec.sequence = spec.timeCode[0] = sequence;
    spec.sliceWidth = static_cast<std::uint16_t>(w);
    spec.sliceHeight = static_cast<std::uint16_t>(h);
    Bytes frame = testsupport::CameraFrame(stream, spec);
    // Checks the builder itself: if the frame were already malformed, a decode failure in a test
    // would say nothing about the decompressor.
    EXPECT_TRUE(IsValidTrellisJpeg(frame.data(), std::uint32_t(frame.size())));
    return frame;
}

// Returns a sample with one reference, meant to be handed straight on to Put, processSample or a
// lens frame's AddSample.
RCSample *JpegSample(Bytes const &frame, std::uint32_t start, std::uint32_t end)
{
    RCSample *s = new RCSample(std::uint32_t(frame.size()), end);
    std::memcpy(s->GetSampleBuffer(), frame.data(), frame.size());
    s->SetStartTime(start);
    return s;
}

// A separate void function because a fatal gtest assertion returns from the function it stands in.
// A failure here ends this helper, not the test that called it.
void AddSlice(RCSample *s, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h)
{
    SliceMetadata slice(x, y, w, h);
    ASSERT_TRUE(s->AddMetadataObject(slice));
}

// Largest difference between the bitmap's pixels and libjpeg-turbo's decoding of the frame.
int MaxDifference(RCBitmap *bitmap, Bytes const &frame, int channels)
{
    Bytes ref;
    int w = 0, h = 0;
    if (!peer::Decode(frame, channels, ref, w, h))
        return 1000;
    if (bitmap->GetUseableWidth() != std::uint32_t(w) || bitmap->GetHeight() != std::uint32_t(h))
        return 1001;
    int worst = 0;
    for (int y = 0; y < h; ++y) {
        // Steps by the bitmap's own row length, which may exceed the visible width. Only the
        // useable columns are compared, so padding at the end of a row never counts.
        unsigned char const *row = bitmap->GetSampleBuffer() + std::size_t(y) * bitmap->GetRowBytes();
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                // Ours is blue, green, red; libjpeg-turbo's red, green, blue.
                int const ours = row[x * channels + (channels == 3 ? 2 - c : c)];
                int const theirs = ref[(std::size_t(y) * w + x) * channels + c];
                worst = std::max(worst, std::abs(ours - theirs));
            }
    }
    return worst;
}

// The debug texts as the console shows them when asked to echo (standard error).
std::string Captured(std::function<void()> body)
{
    local::TheDebugOutput().EchoToConsole(true);
    testing::internal::CaptureStderr();
    body();
    std::string const text = testing::internal::GetCapturedStderr();
    local::TheDebugOutput().EchoToConsole(false);
    return text;
}

char const kInvalidLine[] = "CDecoderCallback::PerformDecode() received an invalid JPEG, ignored";

}  // namespace

TEST_F(ProcessorTest, JpegFramesDecodeAsLibjpegTurboDoes)
{
    // Height precedes width in this header: 64 by 88 makes getWidth answer 88. The frames below
    // have other sizes, and the pictures must follow the frames, not the header.
    VideoStreamHeader header(10, nullptr, "j", ZEB::sJpegVideo, "", 64, 88, 30.0f, 0, nullptr, nullptr, 0, 0, 0);
    JpegDecompressor jpeg(&controller, &cache, &header);
    jpeg.addStream(ZEB::sJpegVideo, 10, &header);
    // 1000 / 30 is 33.3, cut to 33 whole milliseconds.
    EXPECT_EQ(jpeg.getMargin(), 33u) << "one frame period";
    ASSERT_NE(jpeg.getStreamHeader(), nullptr);
    EXPECT_EQ(jpeg.getStreamHeader()->getWidth(), 88u);

    // Sizes that are not a whole number of blocks, a grey Bayer plane and an RGB plane.
    Bytes const grey = CameraFrame(Encode(90, 61, {GreyPlane(90, 61, 1)}), local::eGreen1, 1, 90, 61);
    Bytes const colour = CameraFrame(Encode(77, 45, YccPlanes(77, 45, 2)), local::eRGB, 2, 77, 45);
    Bytes const gray = CameraFrame(Encode(40, 32, {GreyPlane(40, 32, 3)}), local::eGray, 3, 40, 32);
    RCSample *in = JpegSample(grey, 0, 39);
    SampleAttributesMetadata attributes;
    // Attached before the sample goes into the cache, as Put gives up the test's reference to it.
    ASSERT_TRUE(in->AddMetadataObject(attributes));
    Put(10, 0, 39, in);
    Put(10, 40, 79, JpegSample(colour, 40, 79));
    Put(10, 80, 119, JpegSample(gray, 80, 119));

    struct Case {
        long time;
        Bytes const *frame;
        int channels;
        std::uint32_t start;
    } const cases[] = {{10, &grey, 1, 0}, {50, &colour, 3, 40}, {100, &gray, 1, 80}};
    for (Case const &c : cases) {
        Held<RCSample> out(jpeg.getSample(c.time, nullptr, nullptr, nullptr));
        RCBitmap *bitmap = dynamic_cast<RCBitmap *>(out.get());
        ASSERT_NE(bitmap, nullptr) << c.time;
        EXPECT_EQ(bitmap->GetBitsPerPixel(), c.channels * 8);
        // The codec's tolerance against libjpeg-turbo: 2 for grey, 6 through the colour conversion.
        EXPECT_LE(MaxDifference(bitmap, *c.frame, c.channels), c.channels == 1 ? 2 : 6) << "at " << c.time;
        EXPECT_EQ(bitmap->GetStartTime(), c.start);
        EXPECT_EQ(bitmap->GetEndTime(), c.start + 39);
        EXPECT_GE(bitmap->GetWidth(), bitmap->GetUseableWidth()) << "rows of the decoder's row length";
        ZEB::ImageRect const valid = bitmap->GetValidRect();
        EXPECT_EQ(valid.width, bitmap->GetUseableWidth());
        EXPECT_EQ(valid.height, bitmap->GetHeight());
    }
    Held<RCSample> first(jpeg.getSample(0, nullptr, nullptr, nullptr));
    SampleMetadata const *m = nullptr;
    EXPECT_TRUE(first->GetMetadataObject(SampleAttributesMetadata::GetStaticTypeName(), &m))
        << "the input's metadata moves to the picture";

    bool found = false;
    EXPECT_EQ(jpeg.getSampleTime(0, 10, &found), 40);
    EXPECT_TRUE(found);
    EXPECT_EQ(jpeg.getProcessingTime(0), jpeg.getProcessingTimeEstimate());
}

TEST_F(ProcessorTest, JpegHintSkipsSlicesAndCorruptFramesAreLogged)
{
    VideoStreamHeader header(11, nullptr, "j", ZEB::sJpegVideo, "", 32, 48, 25.0f, 0, nullptr, nullptr, 0, 0, 0);
    JpegDecompressor jpeg(&controller, &cache, &header);
    jpeg.addStream(ZEB::sJpegVideo, 11, &header);
    EXPECT_EQ(jpeg.getMargin(), 40u);
    Bytes const good = CameraFrame(Encode(48, 32, {GreyPlane(48, 32, 4)}), local::eGray, 1, 48, 32);

    Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint());
    hint->AddRegion(0, 0, 100, 100);  // rows 0-99, columns 0-99

    // x and y place a slice 48 wide and 32 high against a hint covering rows and columns 0 to 99.
    // A slice at 99, 99 shares just that one pixel and must be decoded, while one at column 100
    // shares none. This pins down both edges of the overlap test.
    struct Case {
        bool slice;
        std::uint32_t x, y;
        bool hinted;
        bool decoded;
    } const cases[] = {
        {false, 0, 0, false, true},   // no hint: decoded
        {false, 0, 0, true, false},   // hint but no slice: the empty slice is not needed
        {true, 50, 50, true, true},   // inside
        {true, 100, 0, true, false},  // the next column
        {true, 0, 100, true, false},  // the next row
        {true, 99, 99, true, true},   // one shared pixel
    };
    for (Case const &c : cases) {
        // A new sample for each row, since processSample uses up the reference it is given.
        RCSample *s = JpegSample(good, 0, 39);
        if (c.slice)
            AddSlice(s, c.x, c.y, 48, 32);
        RCSample *out = jpeg.processSample(s, c.hinted ? hint.get() : nullptr);
        EXPECT_EQ(out != nullptr, c.decoded) << c.slice << " " << c.x << "," << c.y << " " << c.hinted;
        if (out)
            out->Release();
    }

    // A corrupt frame outside the hint is not even looked at.
    Bytes corrupt = good;
    // Flipping bits in the first 40 bytes destroys the start-of-image marker at once: 0xFF becomes
    // 0xA5. The frame is thus recognisably invalid before any picture data is read.
    for (std::size_t i = 0; i < 40; ++i)
        corrupt[i] ^= 0x5A;
    std::string log = Captured([&] {
        RCSample *s = JpegSample(corrupt, 0, 39);
        AddSlice(s, 500, 500, 48, 32);
        // A null result alone would not prove the point, as a corrupt frame gives null either way.
        // The missing log line shows that the slice was tested against the hint before the bytes
        // were examined.
        EXPECT_EQ(jpeg.processSample(s, hint.get()), nullptr);
    });
    EXPECT_EQ(log.find(kInvalidLine), std::string::npos) << log;

    // A corrupt frame on the stream: its line, nothing shown, and the next frame decodes.
    Put(11, 0, 39, JpegSample(corrupt, 0, 39));
    Put(11, 40, 79, JpegSample(good, 40, 79));
    log = Captured([&] { EXPECT_EQ(jpeg.getSample(10, nullptr, nullptr, nullptr), nullptr); });
    EXPECT_NE(log.find(kInvalidLine), std::string::npos) << log;
    // The same decompressor is used on purpose: a failed frame must leave no state behind that
    // spoils the next one.
    Held<RCSample> next(jpeg.getSample(50, nullptr, nullptr, nullptr));
    ASSERT_TRUE(next);
    EXPECT_LE(MaxDifference(static_cast<RCBitmap *>(next.get()), good, 1), 2);

    // Valid header, damaged entropy-coded data: nothing, and the decoder recovers too.
    Bytes damaged = good;
    // Overwrites 58 bytes near the end and keeps the last two. The header at the front stays
    // intact, so the frame passes the first check and the trouble appears only during decoding.
    for (std::size_t i = damaged.size() - 60; i < damaged.size() - 2; ++i)
        damaged[i] = 0xFF;
    RCSample *bad = JpegSample(damaged, 0, 39);
    RCSample *out = jpeg.processSample(bad, nullptr);
    if (out)
        out->Release();  // a decoder may fill what it cannot read; it must not crash
    Held<RCSample> again(jpeg.processSample(JpegSample(good, 0, 39), nullptr));
    ASSERT_TRUE(again);
    EXPECT_LE(MaxDifference(static_cast<RCBitmap *>(again.get()), good, 1), 2);

    // A grey image whose header claims a whole RGB picture does not fit its rows: nothing.
    Bytes const claimed = CameraFrame(Encode(48, 32, {GreyPlane(48, 32, 5)}), local::eRGB, 1, 48, 32);
    EXPECT_EQ(jpeg.processSample(JpegSample(claimed, 0, 39), nullptr), nullptr);

    // Cut frames and no bytes at all.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(20), std::size_t(300), good.size() / 2}) {
        RCSample *s = new RCSample(std::uint32_t(n), 39);
        // An empty sample skips the copy, because memcpy requires valid pointers even for a length
        // of zero.
        if (n)
            std::memcpy(s->GetSampleBuffer(), good.data(), n);
        RCSample *o = jpeg.processSample(s, nullptr);
        EXPECT_EQ(o, nullptr) << n;
        if (o)
            o->Release();
    }
}

namespace {

// A lens frame of four Bayer planes (or one grey plane), each a camera JPEG with a slice.
RCLensSample *LensFrame(std::vector<local::tagColorPlaneIdType> const &planes, int w, int h, std::uint32_t x,
                        std::uint32_t y, std::vector<Bytes> *frames, std::uint32_t end)
{
    // The caller receives the one reference to the new lens frame. The encoded planes are also
    // copied to frames on request, so that a test can decode them again as the reference after the
    // lens frame has been used up.
    RCLensSample *lens = new RCLensSample(end);
    unsigned seed = 10;
    for (local::tagColorPlaneIdType plane : planes) {
        // The seed rises with each plane, giving four different pictures. A decoder that mixed up
        // the planes would then fail the pixel comparison.
        Bytes frame = CameraFrame(Encode(w, h, {GreyPlane(w, h, seed++)}), plane, 5, w, h);
        RCSample *s = JpegSample(frame, 0, end);
        AddSlice(s, x, y, std::uint32_t(w), std::uint32_t(h));
        // The 77 is the time code read back after decoding, and false marks the plane as still
        // compressed. The lens frame keeps its own reference to the plane, which is why the local
        // one is released next.
        EXPECT_TRUE(lens->AddSample(s->GetISample(), plane, 77, false));
        s->Release();
        if (frames)
            frames->push_back(frame);
    }
    return lens;
}

std::vector<local::tagColorPlaneIdType> const kBayer = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};

}  // namespace

TEST_F(ProcessorTest, LensFramesDecodeOnlyThePlanesTheHintNeeds)
{
    SimpleVideoStreamHeader header(12, nullptr, "lens 0", ZEB::sLensSampleStream, 15.0f, 0, 0);
    LensDecompressor lens(&controller, &cache, &header);
    lens.addStream(ZEB::sLensSampleStream, 12, &header);
    // 1000 / 15 is 66.7, cut to 66.
    EXPECT_EQ(lens.getMargin(), 66u);
    EXPECT_EQ(lens.getStreamHeader(), nullptr);

    // Four planes of 56 x 40 at (200, 100): the lens image spans 112 x 80 from there.
    std::vector<Bytes> frames;
    RCLensSample *four = LensFrame(kBayer, 56, 40, 200, 100, &frames, 39);
    Put(12, 0, 39, four);

    Held<RCSample> out(lens.getSample(10, nullptr, nullptr, nullptr));
    RCLensSample *decoded = dynamic_cast<RCLensSample *>(out.get());
    ASSERT_NE(decoded, nullptr);
    EXPECT_TRUE(decoded->IsComplete());
    EXPECT_TRUE(decoded->IsDecoded());
    EXPECT_TRUE(decoded->Is4Plane());
    EXPECT_EQ(decoded->Timecode(), 77u);
    ASSERT_EQ(decoded->NumSamples(), 4);
    for (unsigned i = 0; i < 4; ++i) {
        // The planes must come out in the order they were added, as the comparison with frames[i]
        // below relies on the index.
        EXPECT_EQ(decoded->GetColor(i), kBayer[i]);
        ZEB::IBitmapSample *plane = decoded->GetDecodedSample(i);
        ASSERT_NE(plane, nullptr);
        RCBitmap *bitmap = static_cast<RCBitmap *>(plane->GetRCSample());
        EXPECT_EQ(bitmap->GetBitsPerPixel(), 8);
        EXPECT_LE(MaxDifference(bitmap, frames[i], 1), 2) << "plane " << i;
        SampleMetadata const *m = nullptr;
        // Each plane's slice has to survive decoding, since it says where the plane lies in the
        // lens image.
        EXPECT_TRUE(bitmap->GetMetadataObject(SliceMetadata::GetStaticTypeName(), &m));
    }
    Held<RCSample> same(lens.getSample(20, nullptr, nullptr, nullptr));
    EXPECT_EQ(same.get(), out.get()) << "one decode per time";

    // The planes are 56 by 40, but together they cover twice that: columns 200 to 311 and rows 100
    // to 179. Without the doubling, coverage would end at column 255 and row 139, and both the
    // region at 179, 311 and the one at row 140 would wrongly count as outside.
    struct Case {
        std::uint32_t y, x, w, h;
        bool output;
    } const cases[] = {
        {0, 0, 200, 100, false},     // above and left
        {179, 311, 10, 10, true},    // the doubled extent's last pixel
        {180, 200, 10, 10, false},   // one row past the doubled height
        {100, 312, 10, 10, false},   // one column past the doubled width
        {140, 250, 2, 2, true},      // inside
    };
    for (Case const &c : cases) {
        Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint());
        // A region is given as top row, left column, width and height, the order of the fields in
        // the table.
        hint->AddRegion(c.y, c.x, c.w, c.h);
        RCSample *frame = LensFrame(kBayer, 56, 40, 200, 100, nullptr, 39);
        Held<RCSample> result(lens.processSample(frame, hint.get()));
        EXPECT_EQ(result != nullptr, c.output) << c.y << "," << c.x;
    }

    // Planes outside the hint are not decoded: corrupt bytes there are never looked at.
    {
        RCLensSample *broken = new RCLensSample(39);
        for (local::tagColorPlaneIdType plane : kBayer) {
            RCSample *s = new RCSample(64, 39);
            // The filler is no JPEG, so a decoder that touched any of these planes would log the
            // invalid-frame line. The slices lie well outside the 50 by 50 hint, so the log has to
            // stay free of it.
            std::memset(s->GetSampleBuffer(), 0xA5, 64);
            AddSlice(s, 200, 100, 56, 40);
            ASSERT_TRUE(broken->AddSample(s->GetISample(), plane, 3, false));
            s->Release();
        }
        Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint());
        hint->AddRegion(0, 0, 50, 50);
        std::string const log = Captured([&] { EXPECT_EQ(lens.processSample(broken, hint.get()), nullptr); });
        EXPECT_EQ(log.find(kInvalidLine), std::string::npos) << log;
    }

    // A grey lens frame with its one plane inside is complete; one without a slice (the lens
    // decompressor keeps no header to size it) is not needed.
    {
        Held<RCPartialDecodeHint> hint(new RCPartialDecodeHint());
        hint->AddRegion(0, 0, 50, 50);
        // The plane covers columns 10 to 57 and rows 10 to 41 and so reaches beyond the hint,
        // which ends at 49. Overlapping is enough; it need not lie wholly inside.
        Held<RCSample> grey(lens.processSample(LensFrame({local::eGray}, 48, 32, 10, 10, nullptr, 39), hint.get()));
        RCLensSample *g = dynamic_cast<RCLensSample *>(grey.get());
        ASSERT_NE(g, nullptr);
        EXPECT_TRUE(g->IsComplete());
        EXPECT_TRUE(g->IsVadi());
        EXPECT_EQ(g->NumSamples(), 1);

        RCLensSample *unsized = new RCLensSample(39);
        Bytes frame = CameraFrame(Encode(48, 32, {GreyPlane(48, 32, 1)}), local::eGray, 5, 48, 32);
        RCSample *s = JpegSample(frame, 0, 39);
        ASSERT_TRUE(unsized->AddSample(s->GetISample(), local::eGray, 1, false));
        s->Release();
        // The frame itself is valid, so the null result comes from the missing slice together with
        // the hint. The partly corrupt frame at the end also has no slices but passes no hint, and
        // its planes are decoded.
        EXPECT_EQ(lens.processSample(unsized, hint.get()), nullptr);
    }

    // A lens frame that arrives decoded is passed on as it is.
    {
        RCLensSample *ready = new RCLensSample(39);
        RCBitmap *b = new RCBitmap(8, 8, 8, 39, 0);
        ASSERT_TRUE(ready->AddSample(b->GetIBitmapSample(), local::eGray, 4, true));
        b->Release();
        // One reference goes to processSample and one stays with the test, so ready remains valid
        // for the comparison whatever the decompressor does with its own.
        ready->AddRef();
        Held<RCSample> passed(lens.processSample(ready, nullptr));
        EXPECT_EQ(passed.get(), ready);
        ready->Release();
    }

    // Not a lens frame; a lens frame with a corrupt plane is incomplete.
    std::string log = Captured([&] { EXPECT_EQ(lens.processSample(new RCSample(4, 0), nullptr), nullptr); });
    EXPECT_NE(log.find("LensDecompressor::processSample(): sample is not an RCLensSample, can't process it"),
              std::string::npos);
    {
        std::vector<Bytes> planes;
        RCLensSample *partly = new RCLensSample(39);
        // Built only for its encoded planes. They are wrapped again below without slices, so that
        // one of them can be damaged first.
        RCLensSample *source = LensFrame(kBayer, 56, 40, 0, 0, &planes, 39);
        for (unsigned i = 0; i < 4; ++i) {
            Bytes bytes = planes[i];
            // Turns the first byte from 0xFF into 0 in the third plane only. The other three are
            // sound, yet the result must be null: a lens frame missing one plane is not shown in
            // part.
            if (i == 2)
                bytes[0] ^= 0xFF;  // no start of image
            RCSample *s = JpegSample(bytes, 0, 39);
            ASSERT_TRUE(partly->AddSample(s->GetISample(), kBayer[i], 77, false));
            s->Release();
        }
        source->Release();
        log = Captured([&] { EXPECT_EQ(lens.processSample(partly, nullptr), nullptr); });
        EXPECT_NE(log.find(kInvalidLine), std::string::npos) << log;
    }
}
