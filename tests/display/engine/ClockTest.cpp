/*
 * Tests the playback clock, first with time moved by hand and then with its real thread. In the
 * fixture tests a fake time source feeds the clock and a client counts its out-of-range calls, so
 * each result is exact. The usual order is to set the session, seek, resume or add steps, advance
 * the time and read. GetTime is more than a getter: the read moves the position, takes at most one
 * pending step and may call the client. The threaded tests check only bounds and order that
 * scheduling cannot upset.
 */
#include "display/engine/UpdateThread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using local::CTimeCode;
using local::CUpdateThread;

namespace {

// A clock the test moves by hand.
struct FakeTime {
    std::atomic<std::int64_t> us{1000000000LL * 1000000LL};
    CTimeCode operator()() const
    {
        // Loaded once, so seconds and microseconds belong to the same moment. After an advance of
        // 500 ms the parts are 1000000000 and 500000.
        std::int64_t v = us.load();
        return CTimeCode(static_cast<unsigned>(v / 1000000), static_cast<unsigned>(v % 1000000));
    }
    void AdvanceMs(std::int64_t ms) { us += ms * 1000; }
};

// Counts the reports and, when asked to, acts on the clock from inside the report. The clock
// pointer is set by Session, so stepping needs a session first.
struct CountingClient : local::CUpdateThreadClient {
    int outOfRange = 0;
    CUpdateThread *clock = nullptr;
    bool stepOnOutOfRange = false;
    void ClockOutOfRange() override
    {
        ++outOfRange;
        // As the display does: pause and step on the same clock, its lock already held.
        if (stepOnOutOfRange && clock) {
            clock->SetPaused(true);
            clock->AddSteps(1, 1, false);
        }
    }
};

struct ClockFixture : ::testing::Test {
    FakeTime time;
    CountingClient client;
    // Declared after the time and the client because it uses both until it is destroyed. The sync
    // function is empty, and the fixture tests never start the thread.
    CUpdateThread clock{CUpdateThread::TimeSyncFunction(), &client, [this] { return time(); }};

    // A session of length ms from the fake clock's now.
    void Session(std::int64_t ms)
    {
        // Read once, so that start and stop lie exactly ms apart. A length of 1500 would add 1 s
        // and 500000 us.
        CTimeCode start = time();
        CTimeCode stop = start;
        stop += CTimeCode(static_cast<unsigned>(ms / 1000), static_cast<unsigned>(ms % 1000 * 1000));
        clock.SetSessionStart(start);
        clock.SetSessionStop(stop);
        client.clock = &clock;
    }
};

TEST_F(ClockFixture, DefaultSessionIsAnHourAndTheClockStartsPausedForward)
{
    EXPECT_EQ(3600 * 1000, clock.SessionLengthMs());
    EXPECT_TRUE(clock.IsPaused());
    EXPECT_TRUE(clock.IsForward());
    EXPECT_TRUE(clock.IsStopped());
    time.AdvanceMs(500);
    EXPECT_EQ(0u, clock.GetTime()); // paused: no advance
    // The end itself is a valid place to seek to; one millisecond more is refused.
    EXPECT_TRUE(clock.SeekTo(3600 * 1000));
    EXPECT_FALSE(clock.SeekTo(3600 * 1000 + 1));
    EXPECT_EQ(3600u * 1000u, clock.GetTime());
}

// Playing through the session's ends, as a table of (direction, start, advance) and what follows.
TEST_F(ClockFixture, RangeWhilePlaying)
{
    struct Case {
        char const *name;
        bool forward;
        unsigned long start;
        std::int64_t advanceMs;
        // The time handed out is held within 0 to 1000, while the offset may lie just past the
        // end: 1000 + 2 stays at 1002 unreported, but 900 + 500 is pulled back to 1001 and
        // reported. Backwards there is no such margin, and 100 - 300 becomes 0 with a report.
        unsigned long wantTime;
        std::int64_t wantOffset;
        int wantOutOfRange;
    } const cases[] = {
        {"inside", true, 100, 250, 350, 350, 0},
        {"to the end exactly", true, 900, 100, 1000, 1000, 0},
        {"within the 2 ms grace", true, 1000, 2, 1000, 1002, 0},
        {"past the end", true, 900, 500, 1000, 1001, 1},
        {"backward inside", false, 500, 200, 300, 300, 0},
        {"backward to 0", false, 200, 200, 0, 0, 0},
        {"backward below 0", false, 100, 300, 0, 0, 1},
    };
    for (auto const &c : cases) {
        client.outOfRange = 0;
        Session(1000);
        ASSERT_TRUE(clock.SeekTo(c.start)) << c.name;
        clock.SetForward(c.forward);
        clock.Resume();
        time.AdvanceMs(c.advanceMs);
        EXPECT_EQ(c.wantTime, clock.GetTime()) << c.name;
        // Checked after GetTime, so it shows the position which that read left behind.
        EXPECT_EQ(c.wantOffset, clock.OffsetMs()) << c.name;
        EXPECT_EQ(c.wantOutOfRange, client.outOfRange) << c.name;
        // A seek keeps a running clock running, so each row ends paused to give the next a still
        // start.
        clock.SetPaused(true);
    }
}

TEST_F(ClockFixture, PastTheEndIsReportedOnEveryReadWhilePlaying)
{
    Session(1000);
    clock.SeekTo(990);
    clock.Resume();
    for (int i = 1; i <= 3; ++i) {
        // 990 + 30 passes the end and the offset is set to 1001. The next 30 ms start from there
        // and pass it again, hence one report per read.
        time.AdvanceMs(30);
        EXPECT_EQ(1000u, clock.GetTime());
        EXPECT_EQ(1001, clock.OffsetMs());
        EXPECT_EQ(i, client.outOfRange);
    }
    clock.SetPaused(true);
    time.AdvanceMs(30);
    clock.GetTime();
    EXPECT_EQ(3, client.outOfRange);
}

TEST_F(ClockFixture, TheDisplaysHandlerStepsTheSameClockUnderItsLock)
{
    Session(1000);
    client.stepOnOutOfRange = true;
    clock.SeekTo(990);
    clock.Resume();
    time.AdvanceMs(100);
    // The read reaches 1090, and the handler pauses the clock and queues a step during it. That
    // step is left for the next read, so one is still pending below.
    EXPECT_EQ(1000u, clock.GetTime());
    EXPECT_EQ(1, client.outOfRange);
    EXPECT_TRUE(clock.IsPaused());
    EXPECT_EQ(1, clock.GetStepsPending());
    // The step lands past the end and is clamped; paused, it is not reported again.
    EXPECT_EQ(1000u, clock.GetTime());
    EXPECT_EQ(1, client.outOfRange);
}

TEST_F(ClockFixture, SeekBeyondTheSessionChangesNothing)
{
    Session(1000);
    ASSERT_TRUE(clock.SeekTo(400));
    // Seeking has no grace: 1001 is refused although playing may run to 1002.
    EXPECT_FALSE(clock.SeekTo(1001));
    EXPECT_EQ(400u, clock.GetTime());
    EXPECT_EQ(400, clock.OffsetMs());
    // A seek while running keeps it running from the new place.
    clock.Resume();
    time.AdvanceMs(50);
    // The 50 ms played before the seek are dropped, and the later 20 count from 700.
    EXPECT_TRUE(clock.SeekTo(700));
    EXPECT_FALSE(clock.IsPaused());
    time.AdvanceMs(20);
    EXPECT_EQ(720u, clock.GetTime());
}

// Steps while paused: (steps, length) and the times of the following reads.
TEST_F(ClockFixture, StepsWhilePaused)
{
    struct Case {
        char const *name;
        unsigned long start;
        int count;
        int stepMs;
        // Each read takes one step, and further reads repeat the last time. Steps past an end stop
        // there: 30 - 40 gives 0, 980 + 40 gives 1000.
        std::vector<unsigned long> reads;
    } const cases[] = {
        {"three steps of 40", 100, 3, 40, {140, 180, 220, 220, 220}},
        {"one back", 100, 1, -40, {60, 60}},
        {"back past 0", 30, 1, -40, {0, 0}},
        {"forward past the end", 980, 1, 40, {1000, 1000}},
    };
    for (auto const &c : cases) {
        Session(1000);
        clock.SeekTo(c.start);
        clock.AddSteps(c.count, c.stepMs, true);
        EXPECT_TRUE(clock.IsSeeking()) << c.name;
        for (std::size_t i = 0; i < c.reads.size(); ++i)
            EXPECT_EQ(c.reads[i], clock.GetTime()) << c.name << " read " << i;
        // With no steps left a read clears the seeking flag.
        EXPECT_FALSE(clock.IsSeeking()) << c.name;
        // Steps that hit an end are not reported, since the clock is paused.
        EXPECT_EQ(0, client.outOfRange) << c.name;
    }
}

TEST_F(ClockFixture, StepsWaitForWrittenFrames)
{
    Session(10000);
    clock.SeekTo(0);
    clock.SetWaitForWrittenFrame(true);
    clock.SetFrameWritten(true);
    clock.AddSteps(3, 40, false);
    EXPECT_EQ(40u, clock.GetTime());
    // Taking a step lowers the flag, so the next step waits until a frame is marked as written
    // again.
    EXPECT_FALSE(clock.GetFrameWritten());
    EXPECT_EQ(40u, clock.GetTime()); // not written yet: no step
    EXPECT_EQ(40u, clock.GetTime());
    clock.SetFrameWritten(true);
    EXPECT_EQ(80u, clock.GetTime());
    clock.SetFrameWritten(true);
    EXPECT_EQ(120u, clock.GetTime());
    clock.SetFrameWritten(true);
    EXPECT_EQ(120u, clock.GetTime()); // all three taken
    EXPECT_EQ(0, clock.GetStepsPending());
}

TEST(ClockThreads, TellsThePresentationOnTheFirstPassAndEveryFourth)
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> times;
    std::string threadName;
    // Runs on the clock's thread, so what it shares with the test is changed under the mutex. The
    // captured variables are declared before the clock and outlive it.
    CUpdateThread::TimeSyncFunction sync = [&](std::uint32_t t) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard<std::mutex> lock(m);
        threadName = name;
        times.push_back(t);
        cv.notify_all();
    };
    CUpdateThread clock(sync, nullptr);
    clock.SetTickPeriod(2);
    // Set before the start, so that the first pass already tells 1234; the clock is still paused.
    clock.SeekTo(1234);
    auto started = std::chrono::steady_clock::now();
    clock.Start();
    EXPECT_TRUE(clock.IsRunning());
    clock.Start(); // a second start does nothing
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return times.size() >= 3; }));
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    clock.Stop();
    EXPECT_FALSE(clock.IsRunning());
    std::lock_guard<std::mutex> lock(m);
    // A Linux thread name holds 15 characters and a terminating zero, which cuts the longer name
    // here.
    EXPECT_EQ("UpdateThread (c", threadName);
    EXPECT_EQ(1234u, times.front());
    // Three calls need at least eight passes of 2 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(16));
    std::size_t count = times.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count, times.size()); // stopped for good
}

TEST(ClockThreads, ReadsAndStepsFromOtherThreadsWhileTheClockRuns)
{
    std::atomic<int> syncs{0};
    CUpdateThread clock([&](std::uint32_t) { ++syncs; }, nullptr);
    clock.SetTickPeriod(1);
    clock.Start();
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            clock.GetTime();
    });
    for (int i = 0; i < 200; ++i) {
        clock.AddSteps(1, 1, true);
        // At steps 0, 50, 100 and 150 the clock runs for a moment, so readers also meet changes of
        // state.
        if (i % 50 == 0) {
            clock.Resume();
            clock.SetPaused(true);
        }
        std::this_thread::yield();
    }
    // A clock that never calls back ends in a failed check after five seconds, not in an endless
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (syncs.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Must come before the join, or the reader would loop for ever.
    done = true;
    reader.join();
    clock.Stop();
    EXPECT_GE(syncs.load(), 2);
    // The order of the threads is not fixed, so only the session's upper limit can be checked.
    EXPECT_LE(clock.GetTime(), 3600u * 1000u);
}

}  // namespace
