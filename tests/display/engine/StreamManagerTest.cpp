// The stream manager between a source and a real presentation: ids and sites, control documents,
// and the reception thread's faults (a Run that throws, a source that ignores Stop).
#include "display/engine/StreamManager.h"

#include "playback/QeltaException.h"
#include "playback/RCSample.h"

#include "RefusingPresentation.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

bool WaitUntil(std::function<bool()> const &done, int ms = 5000)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct FakeDisplay : local::AbsDisplay {
    boost::shared_ptr<local::SensorCLockedPtr> holder = boost::make_shared<local::SensorCLockedPtr>();
    std::atomic<std::uint32_t> now{0};
    std::atomic<int> contained{0};
    std::atomic<int> flushes{0};
    void flushAllSamples(unsigned long) override { ++flushes; }
    std::int32_t AddRefContained() override { return ++contained; }
    std::int32_t ReleaseContained() override { return --contained; }
    boost::shared_ptr<local::SensorCLockedPtr> getCalibrationCache() override { return holder; }
    std::uint32_t GetCurrentPresentationTime() override { return now.load(); }
    void NoVideoReceived(unsigned long) override {}
    void NewCalibrationEvent() override {}
};

// A source whose Run does what the test asks, then waits for Stop (or, ignoring it, for release).
class ScriptSource : public AbsFeedwell
{
public:
    std::function<void(AbsFeedwellClient *)> body;
    std::atomic<bool> ignoreStop{false};
    std::atomic<bool> stopped{false};
    std::atomic<bool> released{false};
    std::atomic<bool> running{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> bodyDone{false};   // the body returned: the source's thread only waits now
    AbsFeedwellClient *client = nullptr;

    void Run(AbsFeedwellClient *c, unsigned long) override
    {
        client = c;
        running = true;
        struct End {
            std::atomic<bool> &e;
            ~End() { e = true; }
        } end{ended};
        if (body)
            body(c);
        bodyDone = true;
        while (!(stopped && !ignoreStop) && !released)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void Run(AbsFeedwellClient *c, local::CKvPChannel const &, unsigned long ms) override { Run(c, ms); }
    void SwitchChannel(local::CKvPChannel const &) override {}
    void Flush() override {}
    void StartDeliveringSamples() override {}
    void PauseDeliveringSamples() override {}
    void ResumeDeliveringSamples() override {}
    void Stop() override { stopped = true; }
    void PutControlPacket() override {}
};

ZEB::IPtr<ZEB::IPresentation> NewPresentation()
{
    ZEB::IPresentation *p = nullptr;
    ZEB::IZEBError const *error = ZEB::ZEBCreateInstance(&p);
    if (error)
        error->Release();
    return ZEB::IPtr<ZEB::IPresentation>::adopt(p);
}

struct ManagerFixture : ::testing::Test {
    FakeDisplay display;
    ZEB::IPtr<ZEB::IPresentation> presentation = NewPresentation();
    boost::shared_ptr<ScriptSource> source = boost::make_shared<ScriptSource>();
    std::unique_ptr<StreamManager> manager;

    void SetUp() override
    {
        ASSERT_TRUE(presentation);
        manager.reset(new StreamManager(&display, presentation, source, 0));
    }
    void TearDown() override
    {
        source->released = true;
        manager->Shutdown();
        presentation->StopAllPresentationThreads();
        presentation.reset();
        manager.reset();
    }
};

TEST_F(ManagerFixture, ManagerThreadsStreamsIdsAndSites)
{
    source->body = [](AbsFeedwellClient *c) {
        for (unsigned lens = 0; lens < 3; ++lens) {
            unsigned long id = 0;
            c->NewLensVideoStream(id, AbsFeedwellClient::eLensSample, lens, false, 8, 64, 48, 25, 0, 0, nullptr, 0);
        }
    };
    manager->receiveBroadcastPresentation(local::CKvPChannel("239.1.2.3:5000", "lo", 2));
    ASSERT_TRUE(WaitUntil([&] { return manager->StreamCount() == 3; }));
    // The control stream took the first id before the source ran.
    int id = -1;
    ASSERT_TRUE(manager->GetStreamIDFromSiteID(2, id));
    EXPECT_EQ(3, id);
    EXPECT_FALSE(manager->GetStreamIDFromSiteID(7, id));
    std::string site, name;
    manager->GetStreamInfo(3, &site, &name);
    EXPECT_EQ("2", site);
    EXPECT_EQ("Stream: 3", name);
    std::string untouchedSite = "x";
    manager->GetStreamInfo(99, &untouchedSite, &name);
    EXPECT_EQ("x", untouchedSite);

    // Audio is not a video stream: refused, and the id is used up all the same.
    unsigned long vid = 0;
    AbsFeedwellClient::SampleType audio = AbsFeedwellClient::eAudio;
    EXPECT_FALSE(manager->NewVideoStream(&vid, audio, 0, 25.0f, 1000ul));
    AbsFeedwellClient::SampleType gps = AbsFeedwellClient::eGPS;
    ASSERT_TRUE(manager->NewVideoStream(&vid, gps, 0, 25.0f, 1000ul));
    EXPECT_EQ(5u, vid);

    // Samples for a stream the manager never made are refused.
    RCSample *sample = new RCSample(4, 100);
    EXPECT_FALSE(manager->DeliverSample(42, 100, sample->GetISample()));
    EXPECT_FALSE(manager->DeliverSample(0xFFFF, 100, sample->GetISample()));
    sample->Release();

    manager->ShutdownDataReception();
    EXPECT_TRUE(source->ended.load());
    manager->ShutdownDataReception(); // no thread: nothing to stop
}

TEST_F(ManagerFixture, ManagerThreadsControlDocumentsTimes)
{
    manager->receiveBroadcastPresentation(local::CKvPChannel());
    ASSERT_TRUE(WaitUntil([&] { return source->running.load(); }));
    display.now = 12000;
    manager->PutControlPacket("<RuleRootNode Width=1 Height=1></RuleRootNode>");
    EXPECT_EQ(7000u, manager->GetLastControlTime());
    // A second document at the same time goes in one millisecond later.
    manager->PutControlPacket("<RuleRootNode Width=1 Height=1></RuleRootNode>");
    EXPECT_EQ(7001u, manager->GetLastControlTime());
    display.now = 3000;
    manager->PutControlPacket("<RuleRootNode Width=1 Height=1></RuleRootNode>");
    EXPECT_EQ(7002u, manager->GetLastControlTime());
}

TEST_F(ManagerFixture, ManagerThreadsStreamControlCountsOnTheDisplay)
{
    source->body = [](AbsFeedwellClient *c) {
        unsigned long id = 0;
        c->NewLensVideoStream(id, AbsFeedwellClient::eLensSample, 0, false, 8, 64, 48, 25, 0, 0, nullptr, 0);
    };
    manager->receiveBroadcastPresentation(local::CKvPChannel());
    // The stream is counted before the source's call that made it has returned (and let go of
    // what it held on the display).
    ASSERT_TRUE(WaitUntil([&] { return manager->StreamCount() == 1 && source->bodyDone.load(); }));
    // Nothing else counts on the display meanwhile.
    presentation->StopAllPresentationThreads();
    StreamManager::StreamControl control(manager.get(), 1);
    int before = display.contained.load();
    EXPECT_EQ(static_cast<std::uint32_t>(before + 1), control.AddRef());
    EXPECT_EQ(static_cast<std::uint32_t>(before), control.Release());
    ZEB::IPtr<ZEB::IUnknown> out;
    EXPECT_FALSE(control.QueryInterface(ZEB::IID_IStreamControl, &out));
    EXPECT_TRUE(out);
    ZEB::ErrorPtr error = control.QueryInterface(ZEB::IID_ISample, &out);
    ASSERT_TRUE(error);
    EXPECT_EQ(ZEB::IZEBError::ZEB_E_UNKNOWNINTERFACE, error->GetErrorCode());
    EXPECT_FALSE(out);
    out.reset();
    EXPECT_FALSE(control.DisableStream());
    EXPECT_FALSE(control.ClearUndeliveredSampleQueue());
}

TEST_F(ManagerFixture, ManagerThreadsARunThatThrowsIsCaughtAtTheThreadsEntry)
{
    source->body = [](AbsFeedwellClient *) { throw std::runtime_error("the source broke"); };
    manager->receiveBroadcastPresentation(local::CKvPChannel());
    ASSERT_TRUE(WaitUntil([&] { return source->ended.load(); }));
    auto started = std::chrono::steady_clock::now();
    manager->ShutdownDataReception();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(0, manager->AbandonedThreads());
}

TEST_F(ManagerFixture, ManagerThreadsASourceIgnoringStopIsAbandonedNotSuspended)
{
    source->ignoreStop = true;
    manager->SetShutdownTries(3, 10);
    manager->receiveBroadcastPresentation(local::CKvPChannel());
    ASSERT_TRUE(WaitUntil([&] { return source->running.load(); }));
    AbsFeedwellClient *client = source->client;
    manager->ShutdownDataReception();
    EXPECT_EQ(1, manager->AbandonedThreads());
    EXPECT_FALSE(source->ended.load()); // still running, detached
    // Its client refuses everything from now on.
    unsigned long id = 0;
    EXPECT_FALSE(client->NewLensVideoStream(id, AbsFeedwellClient::eLensSample, 0, false, 8, 8, 8, 25, 0, 0, nullptr, 0));
    RCSample *sample = new RCSample(4, 100);
    EXPECT_FALSE(client->DeliverSample(1, 100, sample->GetISample()));
    sample->Release();
    EXPECT_EQ(0u, client->AddNewAudioStream(8000, 1, 16, 2, 1000));
    // The manager goes on with a new thread; the old one ends once its source lets go.
    source->released = true;
    ASSERT_TRUE(WaitUntil([&] { return source->ended.load(); }));
}

TEST(ManagerRefusedAudioThreads, ARefusedAudioStreamLeavesTheSoundOutNotThePictures)
{
    FakeDisplay display;
    ZEB::IPtr<ZEB::IPresentation> real = NewPresentation();
    ASSERT_TRUE(real);
    auto *refusing = new displaytest::RefusingPresentation(real);
    ZEB::IPtr<ZEB::IPresentation> presentation = ZEB::IPtr<ZEB::IPresentation>::adopt(refusing);
    auto source = boost::make_shared<ScriptSource>();
    std::atomic<unsigned long> audioId{99};
    std::atomic<bool> lensMade{false};
    source->body = [&](AbsFeedwellClient *c) {
        audioId = c->AddNewAudioStream(8000, 1, 8, 1, 10000);
        unsigned long id = 0;
        lensMade = c->NewLensVideoStream(id, AbsFeedwellClient::eLensSample, 0, false, 8, 64, 48, 25, 0, 0, nullptr, 0);
    };
    std::unique_ptr<StreamManager> manager(new StreamManager(&display, presentation, source, 0));
    manager->receiveBroadcastPresentation(local::CKvPChannel("239.1.2.3:5000", "lo", 2));
    ASSERT_TRUE(WaitUntil([&] { return lensMade.load(); }));
    EXPECT_EQ(1u, manager->StreamCount());
    EXPECT_EQ(1, refusing->refusedAudio.load());
    EXPECT_EQ(0u, audioId.load());  // no stream: its blocks go nowhere
    int id = -1;
    EXPECT_TRUE(manager->GetStreamIDFromSiteID(0, id));
    // The reception thread is still serving: it ends on Stop, not on the refusal.
    EXPECT_TRUE(source->running.load());
    EXPECT_FALSE(source->ended.load());
    source->released = true;
    manager->Shutdown();
    presentation->StopAllPresentationThreads();
    presentation.reset();
    real.reset();
    manager.reset();
}

}  // namespace
