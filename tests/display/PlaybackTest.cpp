// A recording opened by name plays through decode, cache, composition and clock into the headless
// renderer: seeks by frame and by time, forwards and backwards, a missing file, shutdown.
#include "display/engine/Display.h"
#include "display/engine/SourceNames.h"
#include "display/engine/StreamManager.h"
#include "display/render/headless/HeadlessDisplayRenderer.h"
#include "playback/OSIndependent.h"
#include "playback/SampleRequest.h"
#include "sources/VRIXFeedwell.h"

#include "DisplayTestSupport.h"
#include "RecordingWriter.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using local::CDisplay;
using local::HeadlessDisplayRenderer;
using local::HeadlessUpload;
using namespace displaytest;

namespace {

// Counts the fixed sleeps taken on one thread, through the sleep observer every sleep of the
// playback and display paths goes through.
std::atomic<std::thread::id> g_watchedThread;
std::atomic<int> g_sleepsOnWatchedThread{0};
void CountSleep(unsigned long)
{
    if (std::this_thread::get_id() == g_watchedThread.load())
        ++g_sleepsOnWatchedThread;
}
struct SleepCounter {
    SleepCounter()
    {
        g_sleepsOnWatchedThread = 0;
        g_watchedThread = std::this_thread::get_id();
        OSIndependentSetSleepObserver(&CountSleep);
    }
    ~SleepCounter() { OSIndependentSetSleepObserver(nullptr); }
    int Taken() const { return g_sleepsOnWatchedThread.load(); }
};

struct PlaybackFixture : ::testing::Test {
    std::string path = ScratchPath("play.vrix");
    RecordingSpec shape;
    std::unique_ptr<PlayDisplay> display;
    boost::shared_ptr<HeadlessDisplayRenderer> renderer = boost::make_shared<HeadlessDisplayRenderer>();
    std::size_t opened = 0;

    void SetUp() override
    {
        ASSERT_TRUE(WriteRecording(path, shape));
        display.reset(new PlayDisplay);
        display->SetRenderer(renderer);
        ZEB::ErrorPtr error = OpenRecording(*display, path);
        ASSERT_FALSE(error);
        // What the logo showed before the recording opened is not the recording's: the waits below
        // look only at what came after.
        opened = renderer->Uploads().size();
    }
    void TearDown() override
    {
        display.reset();
        std::remove(path.c_str());
    }

    // Uploads made after `from`, per site.
    std::map<unsigned, std::vector<HeadlessUpload>> Since(std::size_t from)
    {
        std::map<unsigned, std::vector<HeadlessUpload>> bySite;
        std::vector<HeadlessUpload> all = renderer->Uploads();
        for (std::size_t i = from; i < all.size(); ++i)
            bySite[all[i].site].push_back(all[i]);
        return bySite;
    }

    // The newest upload to a site since the recording opened.
    bool LastUpload(unsigned site, HeadlessUpload &u) { return LastUploadSince(*renderer, site, opened, u); }

    // After a seek every site shows the sought frame.
    void ExpectAllSitesShow(unsigned long ms, int frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        bool shown = AllSitesShow(*display, *renderer, ms, opened);
        if (!shown) {
            for (unsigned site = 0; site < 6; ++site) {
                HeadlessUpload u;
                if (LastUpload(site, u))
                    std::printf("site %u: time %u start %u end %u pixel %d\n", site, u.time, u.startTime, u.endTime,
                                u.centrePixel);
            }
            std::printf("uploads %zu clock %u\n", renderer->Uploads().size(), display->GetCurrentPresentationTime());
        }
        ASSERT_TRUE(shown);
        for (unsigned site = 0; site < 6; ++site) {
            HeadlessUpload u;
            ASSERT_TRUE(LastUpload(site, u));
            EXPECT_EQ(8u, u.bitsPerPixel);
            // The decoded plane codes its lens and frame (JPEG of a flat plane: within 2).
            EXPECT_NEAR(PlaneValue(static_cast<int>(site), frame), u.centrePixel, 2) << site;
        }
    }
};

TEST_F(PlaybackFixture, PlaybackThreadsSeeksShowTheSoughtFrameAtEverySite)
{
    EXPECT_NEAR(shape.frames, display->GetMaxFrame(), 1);
    EXPECT_FLOAT_EQ(25.0f, display->GetFrameRate());
    display->SeekByTime(0);
    ExpectAllSitesShow(0, 0);
    display->SeekByFrame(10);
    ExpectAllSitesShow(400, 10);
    EXPECT_EQ(10u, display->GetCurrentFrameNumber());
    display->SeekByTime(1000);
    ExpectAllSitesShow(1000, 25);
    display->SeekByFrame(3);
    ExpectAllSitesShow(120, 3);
}

TEST_F(PlaybackFixture, PlaybackThreadsForwardAndBackwardInOrder)
{
    display->SeekByTime(200);
    ExpectAllSitesShow(200, 5);
    std::size_t mark = renderer->Uploads().size();
    display->OnStartPlayback(true);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= 800; }));
    display->OnStopPlayback();
    auto forward = Since(mark);
    ASSERT_EQ(6u, forward.size());
    for (auto const &entry : forward) {
        ASSERT_GE(entry.second.size(), 3u) << entry.first;
        for (std::size_t i = 1; i < entry.second.size(); ++i)
            EXPECT_GT(entry.second[i].time, entry.second[i - 1].time) << entry.first;
        // Each image is the frame covering its composition time.
        for (HeadlessUpload const &u : entry.second)
            EXPECT_NEAR(PlaneValue(static_cast<int>(entry.first), static_cast<int>(u.time / 40)), u.centrePixel, 2);
    }

    display->SeekByTime(1200);
    ExpectAllSitesShow(1200, 30);
    mark = renderer->Uploads().size();
    display->OnStartPlayback(false);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() <= 700; }));
    display->OnStopPlayback();
    auto backward = Since(mark);
    ASSERT_EQ(6u, backward.size());
    for (auto const &entry : backward) {
        ASSERT_GE(entry.second.size(), 3u) << entry.first;
        for (std::size_t i = 1; i < entry.second.size(); ++i)
            EXPECT_LT(entry.second[i].time, entry.second[i - 1].time) << entry.first;
        for (HeadlessUpload const &u : entry.second)
            EXPECT_NEAR(PlaneValue(static_cast<int>(entry.first), static_cast<int>(u.time / 40)), u.centrePixel, 2);
    }
}

TEST_F(PlaybackFixture, PlaybackThreadsMissingFileKeepsTheCurrentSource)
{
    auto before = display->GetFeedwell();
    ZEB::ErrorPtr error = display->OpenURLInBrowser("file:///nonexistent/none.vrix", "", nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_MALFORMEDURL, error->GetErrorCode());
    EXPECT_EQ(before, display->GetFeedwell());
    display->SeekByFrame(7);
    ExpectAllSitesShow(280, 7);
}

TEST_F(PlaybackFixture, PlaybackThreadsSwitchThroughOpenNewFileWhileSeeking)
{
    std::string other = ScratchPath("other.vrix");
    ASSERT_TRUE(WriteRecording(other, shape));
    auto before = display->GetFeedwell();
    std::thread seeker([&] { display->SeekByTime(800); });
    std::string linked = other;
    EXPECT_TRUE(static_cast<IRendererClient &>(*display).OpenNewFile(linked));
    seeker.join();
    ASSERT_TRUE(WaitUntil([&] { return display->GetFeedwell() != before; }));
    // The new file shows its first frame, or frame 20 when the racing seek took the state lock
    // after the switch; either way it is the new source serving. A seek then is served by the new
    // source at once (not after a wait on the stopped one).
    EXPECT_TRUE(WaitUntil([&] {
        display->RequestPaint();
        for (unsigned long at : {0ul, 800ul}) {
            bool all = true;
            HeadlessUpload u;
            for (unsigned site = 0; site < 6 && all; ++site)
                all = renderer->LastUpload(site, u) && u.time >= at && u.time <= at + 1;
            if (all)
                return true;
        }
        return false;
    }));
    auto started = std::chrono::steady_clock::now();
    display->SeekByFrame(2);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
    ExpectAllSitesShow(80, 2);
    std::remove(other.c_str());
}

// A seek and an open hand over by events: the request's fill, the compositor's pause and its
// flush, and the sought frame's paint are waited for, not polled or slept on. A sleep put back on
// the path is counted here through the sleep observer and fails whatever the machine's speed.
TEST_F(PlaybackFixture, PlaybackThreadsSeekAndOpenPollNothing)
{
    SleepCounter sleeps;
    for (int frame : {10, 3, 25}) {
        display->SeekByFrame(static_cast<unsigned long>(frame));
        EXPECT_EQ(0, sleeps.Taken()) << "seek to frame " << frame;
        ExpectAllSitesShow(static_cast<unsigned long>(frame) * 40, frame);
    }
    display->SeekByTime(0);
    EXPECT_EQ(0, sleeps.Taken()) << "seek by time";

    // What the activation thread does for a file opened by a link: switch, then show the start.
    std::string other = ScratchPath("opened.vrix");
    ASSERT_TRUE(WriteRecording(other, shape));
    opened = renderer->Uploads().size();
    ASSERT_FALSE(OpenRecording(*display, other));
    display->SeekByTime(0);
    EXPECT_EQ(0, sleeps.Taken()) << "open";
    ExpectAllSitesShow(0, 0);
    std::remove(other.c_str());
}

namespace {

// The file source with a log of the requests it is given, and of its flushes.
class RequestLoggingSource : public local::VRIXFeedwell
{
public:
    struct Entry {
        bool flush;
        unsigned long stream, time;
        int amount;
    };
    explicit RequestLoggingSource(std::string const &path) : VRIXFeedwell(path.c_str(), nullptr) {}

    void RequestSample(RequestPtr request) override
    {
        if (request) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back({false, request->getStreamId(), request->getRequestedTime(), request->getAmount()});
        }
        VRIXFeedwell::RequestSample(request);
    }
    void Flush() override
    {
        {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back({true, 0, 0, 0});
        }
        VRIXFeedwell::Flush();
    }
    std::vector<Entry> Take()
    {
        std::lock_guard<std::mutex> lock(m_logLock);
        std::vector<Entry> log;
        log.swap(m_log);
        return log;
    }

private:
    std::mutex m_logLock;
    std::vector<Entry> m_log;
};

}  // namespace

// A seek's request for the frames from one before the sought time is the first the source gets
// after the seek's flush, and what follows is read-ahead from there: nothing composed at the time
// the clock left asks for samples there.
TEST_F(PlaybackFixture, PlaybackThreadsASeekAsksForNothingAtTheTimeItLeft)
{
    // Four seconds: the read-ahead after a seek stays clear of the time the clock left.
    std::string const longer = ScratchPath("requests.vrix");
    RecordingSpec spec;
    spec.frames = 100;
    ASSERT_TRUE(WriteRecording(longer, spec));
    auto source = boost::make_shared<RequestLoggingSource>(longer);
    opened = renderer->Uploads().size();
    display->SetNewSource(source);
    display->SeekByTime(0);
    ExpectAllSitesShow(0, 0);
    struct Case {
        bool playing;
        unsigned long from, to;
    } const cases[] = {{false, 0, 3000}, {false, 3000, 200}, {true, 200, 3000}, {true, 2800, 40}};
    // A composition at the old time races the seek's last steps: each seek is made a few times.
    for (int round = 0; round < 3; ++round)
        for (Case const &c : cases) {
            SCOPED_TRACE((c.playing ? "playing, " : "paused, ") + std::to_string(c.from) + " to " +
                         std::to_string(c.to) + ", round " + std::to_string(round));
            display->SeekByTime(c.from);
            ExpectAllSitesShow(c.from, static_cast<int>(c.from / 40));
            if (c.playing) {
                display->OnStartPlayback(true);
                ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= c.from + 120; }));
            }
            source->Take();
            display->SeekByTime(c.to);
            std::vector<RequestLoggingSource::Entry> const log = source->Take();
            ExpectAllSitesShow(c.to, static_cast<int>(c.to / 40));
            if (c.playing)
                display->OnStopPlayback();
            // The control stream's asks for its newest document (at the latest time) are no frame's.
            std::vector<RequestLoggingSource::Entry> asked;
            auto flushed =
                std::find_if(log.rbegin(), log.rend(), [](RequestLoggingSource::Entry const &e) { return e.flush; });
            ASSERT_NE(log.rend(), flushed) << "the seek flushes the source";
            for (auto e = flushed.base(); e != log.end(); ++e)
                if (e->time != 0x7FFFFFFFul)
                    asked.push_back(*e);
            ASSERT_FALSE(asked.empty()) << "the seek asks for its frames";
            EXPECT_EQ(0xFFFFFFFFul, asked.front().stream);
            EXPECT_EQ(c.to - 40, asked.front().time);
            EXPECT_EQ(3, asked.front().amount);
            // What the cache asks for after the seek's frames came is the read-ahead from them on.
            for (RequestLoggingSource::Entry const &e : asked) {
                EXPECT_GE(e.time, c.to - 40) << "stream " << e.stream;
                EXPECT_LE(e.time, c.to + 1000) << "stream " << e.stream;
            }
        }
    std::remove(longer.c_str());
}

// While the source keeps up, each paint takes the six lens images of one composition: all of
// one frame time, never some of one frame and some of the next.
TEST_F(PlaybackFixture, PlaybackThreadsEveryPaintedSetIsOfOneFrameTime)
{
    display->SeekByTime(0);
    ExpectAllSitesShow(0, 0);
    std::mutex lock;
    std::map<unsigned, std::vector<HeadlessUpload>> byPaint;
    renderer->SetUploadObserver([&](HeadlessUpload const &u) {
        // Uploads happen inside a paint, before its buffers are swapped: the count names the paint.
        unsigned const paint = renderer->FramesPainted();
        std::lock_guard<std::mutex> g(lock);
        byPaint[paint].push_back(u);
    });
    display->OnStartPlayback(true);
    ASSERT_TRUE(WaitUntil([&] { return display->GetCurrentPresentationTime() >= 1000; }));
    display->OnStopPlayback();
    renderer->SetUploadObserver(HeadlessDisplayRenderer::UploadObserver());
    std::lock_guard<std::mutex> g(lock);
    ASSERT_GE(byPaint.size(), 10u);
    for (auto const &paint : byPaint) {
        EXPECT_EQ(6u, paint.second.size()) << "paint " << paint.first << " took part of a set";
        for (HeadlessUpload const &u : paint.second)
            EXPECT_EQ(paint.second.front().time, u.time) << "paint " << paint.first << " site " << u.site;
    }
}

TEST_F(PlaybackFixture, PlaybackThreadsShutdownEndsWithinItsBound)
{
    display->OnStartPlayback(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto started = std::chrono::steady_clock::now();
    display->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(display->ThreadsRunning());
    EXPECT_TRUE(renderer->IsShutDown());
}

}  // namespace
