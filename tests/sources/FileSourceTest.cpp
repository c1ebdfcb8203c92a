// The container-file source over recordings written in the test through the container file
// object: six lenses of camera JPEG planes from the suite's encoder, metadata packets, and
// compressed frames written packet by packet.
#include "FileSourceFixture.h"

#include "lens/CurvoSensor.h"
#include "lens/SensorLockedPtr.h"
#include "playback/MetadataSamples.h"
#include "playback/RCInteractivitySample.h"
#include "playback/RCLensSample.h"
#include "playback/RCPCMAudio.h"
#include "playback/SampleMetadata.h"
#include "sources/NMEA.h"

#include <gtest/gtest.h>

#include <atomic>

#include <fstream>
#include <iterator>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

using namespace srctest;

namespace {

// Builds a request whose amount counts seconds. The unit has to be set here, because a request
// left as constructed counts frames, as Frames below relies on. With reverse set, the range is
// served in pieces from its end.
AbsFeedwell::RequestPtr Seconds(unsigned long time, int amount, bool reverse = false)
{
    AbsFeedwell::RequestPtr r(new SampleRequest(0xFFFFFFFFul, time, amount));
    r->setUnits(ZEB::ISampleRequest::eSeconds);
    r->setDeliverInReverse(reverse);
    return r;
}

// The amount stays in the request's default unit, frames, which the source turns into time through
// the recording's frame rate: at 25 frames a second, 15 frames are 600 ms.
AbsFeedwell::RequestPtr Frames(unsigned long time, int amount)
{
    return AbsFeedwell::RequestPtr(new SampleRequest(0xFFFFFFFFul, time, amount));
}

// The cast is unchecked, so a caller must know beforehand that the delivery belongs to a lens
// stream of camera planes.
RCLensSample *AsLens(Delivery const &d) { return static_cast<RCLensSample *>(d.sample->GetRCSample()); }

// Looks the metadata up by the type's own static name, which is what justifies the unchecked
// downcast. Gives null when the sample carries no such object, so callers assert on the result
// before they read it.
template <class M>
M const *Meta(ZEB::ISample *s)
{
    SampleMetadata const *m = nullptr;
    if (!s->GetMetadataObject(M::GetStaticTypeName(), &m))
        return nullptr;
    return static_cast<M const *>(m);
}

// Time of every delivery of a lens in order.
std::vector<std::uint64_t> TimesOf(std::vector<Delivery> const &ds, unsigned long id)
{
    std::vector<std::uint64_t> out;
    for (Delivery const &d : ds)
        if (d.id == id)
            out.push_back(d.time);
    return out;
}

// Holds one recording that the tests of this suite share. It is written once and only read
// afterwards; a test that needs other contents or a damaged file makes its own folder, so the
// tests don't depend on their order.
class FileSource : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempFolder;
        // The default shape gives six lenses with a frame every 40 ms from 0 to 4000. The packet
        // times below are chosen against the ranges the tests ask for, so moving one changes what
        // several tests expect.
        WriteRecording(s_dir->File("six.vrix"), RecordingSpec(), [](Vrix::CVRIX &v) {
            v.CreateAttitudeStream();
            v.CreateGPSStream();
            v.CreateHorizonStream();
            v.CreateCaptureTimeStream();
            // Only lens 2 gets a balance, and only from 2000 on, so a test can check both the
            // other lenses and the earlier frames for zeros.
            v.WriteColorBalance(2000, 2, 11, 22);
            // The declination falls between two attitude packets with equal values, so any
            // difference between their delivered headings comes from it alone.
            v.WriteCompassDeclination(1600, 10.0);
            v.WriteAttitude(1000, 5, 1, 2);
            v.WriteAttitude(2000, 5, 1, 2);
            v.WriteViewportPath(3000, 10, 20, 30, 60);
            std::string body = "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W";
            char sum[8];
            // The checksum is computed from the sentence and appended as an asterisk and two hex
            // digits, so the text can be edited without working it out by hand.
            std::snprintf(sum, sizeof sum, "*%02X", SM_NMEA0183_Sentence::Checksum(body.c_str()));
            v.WriteGPS(500, (body + sum).c_str());
            v.WriteGPS(700, (body + "*00").c_str());  // a wrong checksum: no sample
            // 1000 bytes over 125 ms make 8000 bytes a second, which is the rate the metadata test
            // expects for the audio stream.
            v.WriteAudioSample(800, 125, Buf(Bytes(1000, 0x80)));
            v.WriteHorizon(900, 1, 2, 3);
            // 365 days of 86400 seconds after the epoch is midnight on 1 January 1971, UTC.
            v.WriteCaptureTime(1100, 86400 * 365, 0);
        });
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string Six() { return s_dir->File("six.vrix"); }
    static TempFolder *s_dir;
};

TempFolder *FileSource::s_dir = nullptr;

}  // namespace

TEST_F(FileSource, ConstructionReadsTheRecording)
{
    local::VRIXFeedwell source(Six().c_str(), nullptr);
    EXPECT_FLOAT_EQ(source.GetFrameRate(), 25.0f);
    unsigned long duration = source.GetDuration();
    EXPECT_GE(duration, 4000ul);
    // Adding 500 before the integer cut rounds to the nearest frame: a duration of 4030 ms gives
    // 100750 + 500 = 101250, hence 101 frames. The expectation follows the reported duration,
    // since the test only fixes that at 4000 or more.
    EXPECT_EQ(source.GetNumberFrames(), unsigned((25.0 * duration + 500) / 1000));
    EXPECT_EQ(source.GetSessionStart().sec(), 0);
    // The session runs from zero to the duration, split into whole seconds and the rest in
    // microseconds: 4040 ms would be 4 s and 40000 us.
    EXPECT_EQ(source.GetSessionStop().sec(), int(duration / 1000));
    EXPECT_EQ(source.GetSessionStop().usec(), int(duration % 1000) * 1000);
    EXPECT_TRUE(source.GetCVRIX());
    EXPECT_TRUE(source.HasViewportPathStreamData());
}

// Two ways to fail, a path with no file and a file whose content is no recording, must both
// surface as a SystemError from the constructor.
TEST_F(FileSource, AFileThatCannotBeOpenedThrows)
{
    TempFolder dir;
    std::string missing = dir.File("none.vrix");
    EXPECT_THROW(local::VRIXFeedwell(missing.c_str(), nullptr), local::SystemError);
    std::string junk = dir.File("junk.vrix");
    FILE *f = std::fopen(junk.c_str(), "wb");
    std::fputs("not a recording at all", f);
    std::fclose(f);
    EXPECT_THROW(local::VRIXFeedwell(junk.c_str(), nullptr), local::SystemError);
}

TEST_F(FileSource, AFileWithoutAnIndexIsReadNotWritten)
{
    // A recording cut off while it was written: the source rebuilds its index in memory and plays
    // it; only a repair the host's callback accepts writes the file.
    TempFolder dir;
    std::string const cut = dir.File("cut.vrix");
    std::ifstream in(Six(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeping only the first half loses the end of the recording but leaves enough frames and lens
    // streams to rebuild from.
    bytes.resize(bytes.size() / 2);
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the source opens it.
    std::ofstream(cut, std::ios::binary) << bytes;
    {
        // The inner scope destroys the source before the file is read again, so a write made on
        // closing would be noticed too.
        local::VRIXFeedwell source(cut.c_str(), nullptr);
        EXPECT_GT(source.GetNumberFrames(), 0u);
        EXPECT_GT(source.GetCVRIX()->GetNumberOfLenses(), 0u);
    }
    std::ifstream again(cut, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
    // strings.
    EXPECT_TRUE(after == bytes) << "the file is as it was";
}

TEST_F(FileSource, TheFirstRequestIsSnappedToKeyFrames)
{
    Harness h(Six());
    ASSERT_TRUE(h.Serve(Seconds(4000, 1)));  // the first request is served before this one
    boost::shared_ptr<Vrix::CVRIX> v = h.source.GetCVRIX();
    unsigned short s = v->GetCCDStreamID(0);
    // The expected limits come from the file's own key frame lookup: 33 goes back to 0 and 1033
    // goes on to 1040, which is the range the log line must show for the source's own first
    // request.
    unsigned long from = v->GetIndependentPrevious(s, 33), to = v->GetIndependentNext(s, 1033);
    EXPECT_EQ(from, 0ul);
    EXPECT_EQ(to, 1040ul);
    EXPECT_NE(h.Range(0).find("for time 0 - 1040"), std::string::npos) << h.Range(0);
    std::vector<Delivery> first = h.LensDeliveries(0);
    // Both ends are included, so each lens gives 1040 / 40 + 1 = 27 frames.
    ASSERT_EQ(first.size(), 6u * 27);  // 0, 40, ... 1040
    EXPECT_EQ(first.front().time, 0u);
    EXPECT_EQ(first.back().time, 1040u);
    // Six lens streams with the lenses as sites; the request stream is lens 0's.
    int lensStreams = 0;
    for (StreamInfo const &st : h.client.streams)
        if (st.type == AbsFeedwellClient::eLensSample) {
            // Streams are checked in the order they were created, so this also fixes that lens 0
            // comes first. The reverse tests rely on that when they take streams[0] as lens 0.
            EXPECT_EQ(st.site, lensStreams);
            ++lensStreams;
        }
    EXPECT_EQ(lensStreams, 6);
    ASSERT_FALSE(h.client.documents.empty());
    // The latest document is the one to look at, as an earlier one may have been sent before the
    // sixth lens stream existed.
    EXPECT_NE(h.client.documents.back().find("Lens=5 "), std::string::npos);
}

TEST_F(FileSource, SecondsFramesAndTheEndCut)
{
    Harness h(Six());
    ASSERT_TRUE(h.Serve(Frames(2000, 15)));   // 2000 to 2600, then to the key frame after it
    ASSERT_TRUE(h.Serve(Seconds(3800, 5)));   // cut at the duration
    boost::shared_ptr<Vrix::CVRIX> v = h.source.GetCVRIX();
    // The lookup gives a key frame strictly after the time asked for: 2600 is itself a frame, yet
    // the answer is 2640. This is why the served range runs one frame past the requested end.
    EXPECT_EQ(v->GetIndependentNext(v->GetCCDStreamID(0), 2600), 2640ul);
    EXPECT_NE(h.Range(1).find("for time 2000 - 2640"), std::string::npos) << h.Range(1);
    std::vector<Delivery> frames = h.LensDeliveries(1);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().time, 2000u);
    EXPECT_EQ(frames.back().time, 2640u);
    // From 2000 to 2640 inclusive there are 640 / 40 + 1 = 17 frames for each lens.
    EXPECT_EQ(frames.size(), 6u * 17);
    unsigned long duration = h.source.GetDuration();
    char expected[64];
    // 3800 plus 5 seconds would be 8800, so the end is cut to the duration. The text is built at
    // run time because the exact duration isn't fixed here.
    std::snprintf(expected, sizeof expected, "for time 3800 - %lu", duration);
    EXPECT_NE(h.Range(2).find(expected), std::string::npos) << h.Range(2);
    std::vector<Delivery> tail = h.LensDeliveries(2);
    ASSERT_FALSE(tail.empty());
    EXPECT_EQ(tail.back().time, 4000u);
}

TEST_F(FileSource, ReversePiecesAreDeliveredLastFirst)
{
    Harness h(Six());
    AbsFeedwell::RequestPtr reverse = Frames(1000, 24);  // 1000 - 1960, snapped to 1000 - 2000
    reverse->setDeliverInReverse(true);
    ASSERT_TRUE(h.Serve(reverse));
    EXPECT_TRUE(reverse->IsFilled());
    EXPECT_NE(h.Range(1).find("for time 1000 - 2000"), std::string::npos) << h.Range(1);
    std::vector<Delivery> ds = h.LensDeliveries(1);
    unsigned long lens0 = h.client.streams[0].id;
    // Pieces 1500-2000 and 1000-1500, each last-first; a seek to 1500 starts at the frame that
    // holds it (1480), so that frame ends the first piece and begins the second.
    std::vector<std::uint64_t> expected;
    // The first piece gives 2000 down to 1480 and the next starts again at 1480, so that time is
    // expected twice in the list.
    for (int x = 2000; x >= 1480; x -= 40)
        expected.push_back(std::uint64_t(x));
    for (int x = 1480; x >= 1000; x -= 40)
        expected.push_back(std::uint64_t(x));
    EXPECT_EQ(TimesOf(ds, lens0), expected);
    // Within one frame time the lenses come last-first as well.
    ASSERT_GE(ds.size(), 6u);
    EXPECT_EQ(ds[0].time, 2000u);
    EXPECT_EQ(ds[0].id, h.client.streams[5].id);
    EXPECT_EQ(ds[5].id, lens0);
}

TEST_F(FileSource, AFrameOnAPieceBoundaryIsDeliveredByBothPieces)
{
    TempFolder dir;
    RecordingSpec shape;
    shape.lenses = 1;
    shape.step = 100;
    shape.last = 3000;
    WriteRecording(dir.File("r.vrix"), shape);
    Harness h(dir.File("r.vrix"));
    // A frame still counts as 40 ms here, because the amount is converted by the frame rate of 25
    // and not by the 100 ms spacing: 28 x 40 = 1120, so the end is 2120 and the key frame after it
    // is 2200.
    AbsFeedwell::RequestPtr reverse = Frames(1000, 28);  // 1000 - 2120, snapped to 1000 - 2200
    reverse->setDeliverInReverse(true);
    ASSERT_TRUE(h.Serve(reverse));
    EXPECT_NE(h.Range(1).find("for time 1000 - 2200"), std::string::npos) << h.Range(1);
    // Pieces 1700-2200, 1200-1700 and 1000-1200.
    EXPECT_EQ(TimesOf(h.LensDeliveries(1), h.client.streams[0].id),
              (std::vector<std::uint64_t>{2200, 2100, 2000, 1900, 1800, 1700, 1700, 1600, 1500, 1400, 1300, 1200,
                                          1200, 1100, 1000}));
}

TEST_F(FileSource, PausingDuringAReversePieceDeliversNoneOfIt)
{
    Harness h(Six());
    // Requests are served one at a time, so when this returns the source's first range is done
    // too. That range held the attitude packet at 1000, which is why the attitude stream already
    // has an id to look up.
    ASSERT_TRUE(h.Serve(Seconds(3000, 1)));
    unsigned long attitude = 0;
    for (StreamInfo const &st : h.client.streams)
        if (st.type == AbsFeedwellClient::eAttitude)
            attitude = st.id;
    ASSERT_NE(attitude, 0ul);
    // The attitude packet at 2000 is read inside the piece 1500 - 2000; the pause comes from the
    // client while it takes that sample, on the reading thread.
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        // The callback runs on the reading thread, which makes the pause land at a fixed point in
        // the piece and not at a moment that varies from run to run.
        h.client.onDeliver = [&](unsigned long id, std::uint64_t time) {
            if (id == attitude && time == 2000)
                h.source.PauseDeliveringSamples();
        };
    }
    AbsFeedwell::RequestPtr reverse = Seconds(1000, 1, true);
    ASSERT_TRUE(h.Serve(reverse));
    // A paused request is closed as filled, not left open, so whoever waits for it is released.
    EXPECT_TRUE(reverse->IsFilled());
    // Serving 2 is the reverse request, after the source's own and the one at 3000. Lens frames of
    // the piece earlier than 2000 had been read by the time of the pause; none may appear, so a
    // reverse piece is held back until it is complete.
    EXPECT_TRUE(h.LensDeliveries(2).empty());
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        // The callback refers to a local that is destroyed before the harness is, while the
        // reading thread runs until the harness stops it. It therefore has to be removed before
        // the test ends.
        h.client.onDeliver = nullptr;
    }

    // Paused, the next request waits; a resume serves it.
    AbsFeedwell::RequestPtr next = Seconds(0, 1);
    // Queued directly, because Serve would wait its full ten seconds for a request that is meant
    // to stay open.
    h.source.RequestSample(next);
    // A short wait can only miss a request served late; it can't fail a source that really holds
    // the request back.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_TRUE(next->IsOpen());
    h.source.ResumeDeliveringSamples();
    for (int i = 0; i < 1000 && next->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(next->IsFilled());
    EXPECT_FALSE(h.LensDeliveries(3).empty());
}

// A seek pauses, flushes and resumes at once; the reading thread may look at the pause flag only
// after the resume. The flush still ends the range it was reading: nothing of it comes after.
TEST_F(FileSource, AFlushEndsTheRangeEvenWhenTheResumeCameFirst)
{
    Harness h(Six());
    ASSERT_TRUE(h.WaitServed(0));
    // Finishes the earlier servings before the callback is set, so the flush can only hit the
    // range asked for below, which is serving 2.
    ASSERT_TRUE(h.Serve(Seconds(3000, 1)));
    std::atomic<std::uint64_t> flushedAt{0};
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        h.client.onDeliver = [&](unsigned long, std::uint64_t time) {
            // Zero means no flush yet, which works because only times of 500 and above are stored.
            // Later deliveries then leave the source alone.
            if (time >= 500 && flushedAt.load() == 0) {
                flushedAt = time;
                // All three calls are made inside one delivery on the reading thread, so the
                // resume has certainly happened before that thread can look at the pause flag
                // again.
                h.source.PauseDeliveringSamples();
                h.source.Flush();
                h.source.ResumeDeliveringSamples();
            }
        };
    }
    AbsFeedwell::RequestPtr range = Seconds(0, 2);
    ASSERT_TRUE(h.Serve(range));
    {
        std::lock_guard<std::mutex> lock(h.client.m);
        h.client.onDeliver = nullptr;
    }
    // Frames fall on 480 and 520, so the delivery at exactly 500 is the GPS sample.
    ASSERT_EQ(500u, flushedAt.load());
    std::vector<Delivery> const served = h.LensDeliveries(2);
    ASSERT_FALSE(served.empty());
    for (Delivery const &d : served)
        EXPECT_LE(d.time, 500u) << "delivered after the flush";

    // The source goes on with the next request.
    ASSERT_TRUE(h.Serve(Seconds(1000, 1)));
    std::vector<Delivery> const next = h.LensDeliveries(3);
    ASSERT_FALSE(next.empty());
    EXPECT_EQ(1000u, next.front().time);
}

TEST_F(FileSource, MetadataPacketsBecomeSamples)
{
    // The capture time is shown in local time, as ctime gives it; pin the zone for the expectation.
    setenv("TZ", "UTC0", 1);
    // Makes the C library take up the changed zone now, before the harness starts the thread that
    // turns the capture time into text.
    tzset();
    Harness h(Six());
    // The declination at 1600 and the capture time at 1100 lie in neither served range, yet both
    // are expected below. The source must therefore take account of packets from before the point
    // where a range starts.
    ASSERT_TRUE(h.Serve(Seconds(2000, 2)));  // 2000 - 4000 after 0 - 1040
    // The lock is held to the end of the test, so the harness methods that take it themselves,
    // such as LensDeliveries and Range, must not be called from here on.
    std::lock_guard<std::mutex> lock(h.client.m);
    // Gives the first stream of a type, or 0 when there is none; the size checks that follow are
    // what report a missing stream.
    auto streamOf = [&](AbsFeedwellClient::SampleType type) {
        for (StreamInfo const &st : h.client.streams)
            if (st.type == type)
                return st.id;
        return 0ul;
    };
    // GPS from the valid sentence only, with the elevation and the values it lacks at -1000.
    std::vector<Delivery> gps = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eGPS));
    ASSERT_EQ(gps.size(), 1u);
    EXPECT_EQ(gps[0].time, 500u);
    auto *g = static_cast<RCGPSSample *>(gps[0].sample->GetRCSample());
    // The sentence holds degrees and minutes run together: 4807.038 is 48 + 7.038 / 60 = 48.1173,
    // and 01131.000 is 11 + 31 / 60 = 11.516667.
    EXPECT_NEAR(g->GetLatitude(), 48.1173, 1e-9);
    EXPECT_NEAR(g->GetLongitude(), 11.516667, 1e-6);
    EXPECT_EQ(g->GetElevation(), -1000.0);
    EXPECT_DOUBLE_EQ(g->GetSpeed(), 22.4);
    // A variation marked W comes out negative.
    EXPECT_DOUBLE_EQ(g->GetMagVariation(), -3.1);
    // Attitude: the declination from 1600 on.
    std::vector<Delivery> att = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eAttitude));
    ASSERT_EQ(att.size(), 2u);
    EXPECT_DOUBLE_EQ(static_cast<RCAttitudeSample *>(att[0].sample->GetRCSample())->GetHeading(), 5.0);
    // The heading of 5 written at 2000 plus the declination of 10; the sample at 1000 comes before
    // the declination and keeps its 5.
    EXPECT_DOUBLE_EQ(static_cast<RCAttitudeSample *>(att[1].sample->GetRCSample())->GetHeading(), 15.0);
    // Horizon.
    std::vector<Delivery> hor = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eHorizon));
    ASSERT_GE(hor.size(), 1u);
    EXPECT_EQ(hor[0].time, 900u);
    EXPECT_DOUBLE_EQ(static_cast<RCAttitudeSample *>(hor[0].sample->GetRCSample())->GetBank(), 3.0);
    // A viewport path without a next sample spans 1000 ms.
    std::vector<Delivery> vp = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eViewportPath));
    ASSERT_EQ(vp.size(), 1u);
    EXPECT_EQ(vp[0].time, 3000u);
    auto *path = static_cast<RCViewportPathSample *>(vp[0].sample->GetRCSample());
    EXPECT_EQ(path->GetEndTime(), 4000u);
    // The packet holds a single view of 10, 20, 30 and 60, and the checks find its values in both
    // the start and the end coordinate.
    EXPECT_FLOAT_EQ(path->GetPath().GetStartCoord().GetCenterX(), 10.0f);
    EXPECT_FLOAT_EQ(path->GetPath().GetStartCoord().GetWidth(), 60.0f);
    EXPECT_FLOAT_EQ(path->GetPath().GetEndCoord().GetRotation(), 30.0f);
    // Audio: the PCM bytes and the end time.
    ASSERT_EQ(h.client.audio.rate, 8000u);
    std::vector<Delivery> audio = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eAudio));
    ASSERT_EQ(audio.size(), 1u);
    auto *pcm = static_cast<RCPCMAudio *>(audio[0].sample->GetRCSample());
    EXPECT_EQ(audio[0].time, 800u);
    EXPECT_EQ(pcm->GetSampleSize(), 1000u);
    EXPECT_EQ(pcm->GetSampleBuffer()[999], 0x80);
    EXPECT_TRUE(pcm->getSyncToClockFlag());
    // The start at 800 plus the 125 ms written with the packet.
    EXPECT_EQ(pcm->GetEndTime(), 925u);
    // The capture time as a text figure of 24 characters and a line feed.
    std::vector<Delivery> figures = h.client.DeliveriesOf(streamOf(AbsFeedwellClient::eInteractivity));
    ASSERT_EQ(figures.size(), 1u);
    auto *fig = static_cast<local::RCInteractivitySample *>(figures[0].sample->GetRCSample());
    EXPECT_EQ(fig->GetTextLabel(), "Fri Jan  1 00:00:00 1971\n");
    EXPECT_EQ(fig->GetType(), local::CInteractivity::eTextAnnotation);
    EXPECT_EQ(fig->GetStartCoord().GetCenterX(), 500.0f);
    EXPECT_EQ(fig->GetStartCoord().GetCenterY(), 60.0f);
}

TEST_F(FileSource, ColourBalanceFromItsTime)
{
    Harness h(Six());
    ASSERT_TRUE(h.Serve(Seconds(1000, 2)));
    std::lock_guard<std::mutex> lock(h.client.m);
    for (Delivery const &d : h.client.deliveries) {
        StreamInfo const *st = h.client.Stream(d.id);
        // Frames at exactly 2000 are left out, because they share their time with the balance
        // packet and the test doesn't fix which of the two is read first.
        if (!st || st->type != AbsFeedwellClient::eLensSample || d.time == 2000)
            continue;
        ZEB::ISample *plane = AsLens(d)->GetSample(local::eGray);
        ASSERT_TRUE(plane);
        ColorBalanceMetadata const *cb = Meta<ColorBalanceMetadata>(plane);
        // The metadata must be present even where no balance applies; it then holds zeros.
        ASSERT_TRUE(cb);
        bool balanced = st->site == 2 && d.time > 2000;
        EXPECT_EQ(cb->GetBase(), balanced ? 11u : 0u) << st->site << " " << d.time;
        EXPECT_EQ(cb->GetRange(), balanced ? 22u : 0u) << st->site << " " << d.time;
    }
}

TEST(FileSourceExtras, InteractivityFiguresAndEmbeddedFiles)
{
    TempFolder dir;
    std::string path = dir.File("extras.vrix");
    local::GUID::CGUID embedded;
    local::CInteractivity figure;
    figure.SetID(local::GUID::CGUID::generate());
    figure.SetTextLabel("a mark");
    RecordingSpec shape;
    shape.lenses = 1;
    shape.last = 400;
    WriteRecording(path, shape, [&](Vrix::CVRIX &v) {
        v.WriteInteractivity(200, 100, figure);
        v.AddFileFromBuffer(embedded, "note.txt", Buf(Bytes{'h', 'i'}));
    });
    Harness h(path);
    // The request lies past the end of this 400 ms recording. It serves to wait until the source's
    // own first range, which delivers the figure, has been read.
    ASSERT_TRUE(h.Serve(Seconds(2000, 1)));
    std::string name;
    ManagedBufferPtrType bytes;
    // Embedded files are fetched by id from the source and not delivered as samples. An id that
    // isn't in the recording gives false, as checked below.
    ASSERT_TRUE(h.source.GetFileToBuffer(embedded, name, bytes));
    EXPECT_EQ(name, "note.txt");
    EXPECT_EQ(Bytes(bytes.get(), bytes.get() + bytes.size()), (Bytes{'h', 'i'}));
    std::string extracted;
    EXPECT_TRUE(h.source.GetFilePath(embedded, extracted));
    EXPECT_FALSE(h.source.GetFileToBuffer(local::GUID::CGUID::generate(), name, bytes));
    EXPECT_FALSE(h.source.HasViewportPathStreamData());

    // Taken only after the calls into the source, since the reading thread takes the file's lock
    // first and the client's second; the opposite order here could deadlock.
    std::lock_guard<std::mutex> lock(h.client.m);
    unsigned long stream = 0;
    for (StreamInfo const &st : h.client.streams)
        if (st.type == AbsFeedwellClient::eInteractivity)
            stream = st.id;
    std::vector<Delivery> figures = h.client.DeliveriesOf(stream);
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].time, 200u);
    auto *got = static_cast<local::RCInteractivitySample *>(figures[0].sample->GetRCSample());
    EXPECT_EQ(got->GetTextLabel(), "a mark");
    // The figure's time of 200 plus its duration of 100.
    EXPECT_EQ(got->GetEndTime(), 300u);
    ASSERT_FALSE(h.client.documents.empty());
    // The document has to refer to the figure's stream by the same id the client gave it, so the
    // expected text is built from that id.
    EXPECT_NE(h.client.documents.back().find("<ViewPortDecorator StreamName=\"Stream: " + std::to_string(stream) +
                                             "\" xPos=850 yPos=100>"),
              std::string::npos);
}
