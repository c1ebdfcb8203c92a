// The container-file source driven from other threads while Run serves requests: requests,
// start, pause, resume, flush and stop arrive at any time; no wake-up is lost and Run ends within
// a bound (the harness aborts the test otherwise).
#include "FileSourceFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

using namespace srctest;

namespace {

// Checks how the source stands up to calls that overlap its Run. One two-lens recording is written
// once for the suite, and each test builds its own Harness, and with it its own source, over that
// same file. Two tests repeat a short race thirty times. The third keeps three threads busy on one
// source, stops them through a shared flag and joins them before it looks at the requests they
// collected.
class FileSourceThreads : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = new TempFolder;
        RecordingSpec shape;
        shape.lenses = 2;
        shape.last = 2000;
        WriteRecording(s_dir->File("t.vrix"), shape);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    static std::string File() { return s_dir->File("t.vrix"); }
    static TempFolder *s_dir;
};

TempFolder *FileSourceThreads::s_dir = nullptr;

}  // namespace

TEST_F(FileSourceThreads, AStartRacingRunsFirstWaitIsNotLost)
{
    for (int i = 0; i < 30; ++i) {
        // A new Harness in each round puts the start close to the beginning of Run again; later
        // calls on one long-running source would no longer meet its first wait.
        Harness h(File(), false);
        std::thread starter([&] { h.source.StartDeliveringSamples(); });
        starter.join();
        ASSERT_TRUE(h.WaitServed(0)) << "iteration " << i;
    }
}

TEST_F(FileSourceThreads, AStopRacingRunEndsIt)
{
    for (int i = 0; i < 30; ++i) {
        // The flag alternates with i, so Stop is tried against both ways of setting up the
        // Harness.
        Harness h(File(), i % 2 == 0);
        std::thread stopper([&] { h.source.Stop(); });
        stopper.join();
        EXPECT_EQ(h.done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "iteration " << i;
    }
}

TEST_F(FileSourceThreads, RequestsPausesAndFlushesFromOtherThreads)
{
    Harness h(File());
    ASSERT_TRUE(h.WaitServed(0));
    std::atomic<bool> running(true);
    std::vector<AbsFeedwell::RequestPtr> made;
    std::mutex madeLock;
    std::thread requester([&] {
        std::mt19937 rng(7);
        while (running) {
            // Times run from 0 to 1999, below the recording's last of 2000. The fixed seed repeats
            // the drawn numbers from run to run, but not how the threads interleave.
            AbsFeedwell::RequestPtr r(new SampleRequest(0xFFFFFFFFul, rng() % 2000, int(rng() % 3)));
            if (rng() % 2)
                r->setUnits(ZEB::ISampleRequest::eSeconds);
            r->setDeliverInReverse(rng() % 2 == 0);
            h.source.RequestSample(r);
            {
                // The lock covers only the list; RequestSample is called before it is taken.
                std::lock_guard<std::mutex> lock(madeLock);
                made.push_back(r);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::thread controller([&] {
        std::mt19937 rng(11);
        while (running) {
            switch (rng() % 4) {
            case 0: h.source.PauseDeliveringSamples(); break;
            case 1: h.source.ResumeDeliveringSamples(); break;
            case 2: h.source.StartDeliveringSamples(); break;
            case 3: h.source.Flush(); break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::thread reader([&] {
        while (running) {
            boost::shared_ptr<Vrix::CVRIX> v = h.source.GetCVRIX();
            std::string path;
            h.source.GetFilePath(local::GUID::CGUID(), path);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Must come before the joins: the three loops test the flag at the top of each pass and would
    // otherwise not end.
    running = false;
    requester.join();
    controller.join();
    reader.join();

    // Resumed, everything still queued is served; then a last request gets through.
    h.source.ResumeDeliveringSamples();
    AbsFeedwell::RequestPtr last(new SampleRequest(0xFFFFFFFFul, 0, 1));
    last->setUnits(ZEB::ISampleRequest::eSeconds);
    h.source.RequestSample(last);
    for (int i = 0; i < 1000 && last->IsOpen(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above gives up after 1000 x 10 ms, about ten seconds, and also ends when the
    // request is cancelled, so being closed is not enough here.
    EXPECT_TRUE(last->IsFilled());
    std::lock_guard<std::mutex> lock(madeLock);
    for (AbsFeedwell::RequestPtr const &r : made)
        EXPECT_FALSE(r->IsOpen());  // each was filled, dropped as the oldest, or flushed
    EXPECT_GT(h.client.DeliveryCount(), 0u);
}
