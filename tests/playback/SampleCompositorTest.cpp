/*
 * Drives a compositor's thread with a scripted controller and a scripted subclass, and checks by
 * counters what its loop does. A working pass chooses a time, protects the cache, composes, puts
 * the sample and runs the after-step, and the test thread polls the atomics these calls bump. The
 * loop composes only once its thread runs, its wake event is signalled and it holds a rule tree.
 * What should happen is polled with a bound; what should not is given a fixed sleep and then
 * counted. The thread must end before any local that its hooks use is destroyed.
 */
#include "playback/RCSample.h"
#include "playback/RenderQueue.h"
#include "playback/SampleCompositor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Polls pred every 5 ms for at most `bound`.
bool Eventually(std::function<bool()> const &pred, std::chrono::milliseconds bound = 3000ms)
{
    auto const end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A sample that counts its destruction.
class CountedSample : public RCSample
{
public:
    CountedSample(std::uint32_t time, std::atomic<int> &destroyed) : RCSample(0, time), m_destroyed(destroyed) {}

protected:
    // Protected, so a sample goes only by its last Release; the count therefore shows that every
    // reference to it was given back.
    ~CountedSample() override { ++m_destroyed; }

private:
    std::atomic<int> &m_destroyed;
};

class FakeController : public CompositorController
{
public:
    PlayState getPlayState() const override { return static_cast<PlayState>(state.load()); }
    std::int32_t getPresentationTime() override { return static_cast<std::int32_t>(now.load()); }
    void protectCachedSamples(long) override
    {
        ++protects;
        if (onProtect)
            onProtect();
    }
    void unprotectCachedSamples(long) override { ++unprotects; }
    void onTimeSync(unsigned long) override { ++timeSyncs; }

    // Set by the test while the loop runs. As the tests use it, 0 lets the loop compose, 2 holds
    // it and marks it idle, 3 holds it without marking it idle.
    std::atomic<int> state{0};
    std::atomic<long> now{0};
    std::atomic<int> protects{0};
    std::atomic<int> unprotects{0};
    std::atomic<int> timeSyncs{0};
    // Runs on the compositor's thread. A std::function is not atomic, so it has to be set before
    // the thread starts.
    std::function<void()> onProtect;
};

// A compositor whose time choice, composition and put the test scripts.
class ScriptedCompositor : public SampleCompositor
{
public:
    explicit ScriptedCompositor(FakeController *controller) : SampleCompositor(controller, 0) {}
    // The thread calls the overrides below and uses this class's members, so it has to end here:
    // when the base destructor runs, they are gone.
    ~ScriptedCompositor() override { ShutdownCompositionThread(); }

    long nextCompositionTime(long now, unsigned long *prep, bool *late) override
    {
        SampleCompositor::nextCompositionTime(now, prep, late);
        // Loaded once: the test may store a new value at any moment, and a second load could hand
        // kUseNow itself to the loop as a time.
        long n = next.load();
        return n == kUseNow ? now : n;
    }
    RCSample *compose(long time) override
    {
        ++composed;
        if (onCompose)
            onCompose();
        // The new sample's first reference goes to the loop, which releases it after the put or on
        // abort. With produce false the loop gets null and makes no put.
        return produce ? new CountedSample(static_cast<std::uint32_t>(time), destroyed) : nullptr;
    }
    bool PutSampleOnRenderQueue(long time, RCSample *sample, long, OSIndependentEvent *unblock) override
    {
        // Counted on entry, before a full queue can block the call, so puts can be one more than
        // the entries that have gone in.
        ++puts;
        if (!queue)
            return putAnswer.load();
        auto *entry = new RenderQueueEntry(static_cast<std::int32_t>(time), sample);
        // Blocks while the queue is full, until an entry is taken or the unblock event is
        // signalled. On false the queue has not taken the entry, so it is deleted here and its
        // hold on the sample ends with it.
        if (!queue->putRenderQueueSampleOnBack(entry, unblock)) {
            delete entry;
            ++refusedPuts;
            return false;
        }
        return true;
    }
    void afterComposition() override { ++afterCount; }

    static constexpr long kUseNow = -1000000;
    std::atomic<long> next{kUseNow};
    std::atomic<int> composed{0};
    std::atomic<int> puts{0};
    std::atomic<int> refusedPuts{0};
    std::atomic<int> afterCount{0};
    std::atomic<bool> putAnswer{true};
    bool produce = true;
    RenderQueue *queue = nullptr;
    std::atomic<int> destroyed{0};
    std::function<void()> onCompose;
};

class Tree : public RefCountedObject
{
};

// Ends the compositor's thread within a bound, or fails the test instead of hanging.
void ShutdownWithin(SampleCompositor &compositor, std::chrono::milliseconds bound = 3000ms)
{
    // Shutdown waits for the thread, so it runs in a task that this thread can time. Returning on
    // a timeout would not help: the destructor of a future from std::async waits for its task.
    auto done = std::async(std::launch::async, [&] { compositor.ShutdownCompositionThread(); });
    if (done.wait_for(bound) != std::future_status::ready) {
        // Waiting for the future would hang the whole run: end it here, failed.
        std::fprintf(stderr, "FATAL: compositor thread did not end within %lld ms\n",
                     static_cast<long long>(bound.count()));
        std::abort();
    }
}

// Member order matters: the compositor keeps using the controller by pointer and is destroyed
// before it, and its destructor ends the thread that calls the controller.
struct Rig {
    FakeController controller;
    ScriptedCompositor compositor{&controller};
    Tree *tree = new Tree;
    Rig() { compositor.SetRuleTree(tree); }
    // Runs before the members are destroyed, so the loop may still be alive; the compositor's own
    // reference keeps the tree for it.
    ~Rig() { tree->Release(); }
    void Start()
    {
        compositor.StartCompositionThread();
        // A started thread blocks until this signal. The event then stays signalled, so one signal
        // serves all later passes until a Reset.
        compositor.GetWakeEvent().Signal();
    }
};

}  // namespace

TEST(SampleCompositor, WithoutThreadComposesNothingAndShutsDownAtOnce)
{
    FakeController controller;
    ScriptedCompositor compositor(&controller);
    EXPECT_FALSE(compositor.HasThread());
    compositor.GetWakeEvent().Signal();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(compositor.composed.load(), 0);
    ShutdownWithin(compositor, 200ms);
    EXPECT_TRUE(compositor.LoopPassed());
}

TEST(SampleCompositor, FlushWithoutThreadDoesNotWaitForALoopThatNeverRuns)
{
    FakeController controller;
    ScriptedCompositor compositor(&controller);
    auto const start = std::chrono::steady_clock::now();
    // The limit is below a single 200 ms poll, so one wait in either of the two calls is enough to
    // fail.
    compositor.flushAllInProgressWork();
    compositor.flushAllInProgressWork();
    // Each flush used to clear the flag and poll it for 200 ms; nothing could ever set it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
    EXPECT_FALSE(compositor.HasThread());
}

TEST(SampleCompositor, StepsAndRuleTreeChanges)
{
    FakeController controller;
    ScriptedCompositor c(&controller);
    EXPECT_FALSE(c.beginStep());
    EXPECT_EQ(c.setStepCount(2), 2);
    EXPECT_TRUE(c.beginStep());
    // The count of 2 is used up in two rounds: after the first endStep one step is pending, after
    // the second none. That second call still returns true, since one was left when it was
    // entered.
    EXPECT_TRUE(c.endStep(0));
    EXPECT_TRUE(c.hasStepsPending());
    c.beginStep();
    EXPECT_TRUE(c.endStep(0));
    EXPECT_TRUE(c.stepsDone());
    EXPECT_FALSE(c.endStep(0));  // reports the value on entry

    Tree *a = new Tree;
    Tree *b = new Tree;
    c.SetRuleTree(nullptr);
    c.SetRuleTree(a);
    // Hands out a counted reference, which the caller has to release; without the Release below,
    // the count checked next would be 4 instead of 3.
    RefCountedObject *held = c.GetRuleTreeRef();
    EXPECT_EQ(held, a);
    held->Release();
    EXPECT_EQ(a->AddRef(), 3u);  // ours, the compositor's, this one
    a->Release();
    c.SetRuleTree(b);
    EXPECT_EQ(a->Release(), 0u);  // the compositor gave its reference back
    b->Release();
}

TEST(SampleCompositorThreads, WithoutWakeBlocksAndEndsOnAbort)
{
    Rig rig;
    rig.compositor.StartCompositionThread();
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(rig.compositor.composed.load(), 0);
    EXPECT_FALSE(rig.compositor.LoopPassed());
    ShutdownWithin(rig.compositor);
    EXPECT_TRUE(rig.compositor.IsIdle());  // the top-of-loop exit marks it idle
}

TEST(SampleCompositorThreads, IdlesWhileStoppedPausedOrWithoutTree)
{
    FakeController controller;
    ScriptedCompositor c(&controller);
    c.StartCompositionThread();
    c.GetWakeEvent().Signal();
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(c.composed.load(), 0);  // no rule tree
    Tree *tree = new Tree;
    // Set before the tree is given: with the state still 0, the loop could compose in between.
    controller.state = 3;
    c.SetRuleTree(tree);
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(c.composed.load(), 0);
    EXPECT_FALSE(c.IsIdle());  // idle means paused only
    controller.state = 2;
    EXPECT_TRUE(Eventually([&] { return c.IsIdle(); }));
    EXPECT_EQ(c.composed.load(), 0);
    controller.state = 0;
    EXPECT_TRUE(Eventually([&] { return c.composed.load() >= 1; }));
    ShutdownWithin(c);
    tree->Release();
}

TEST(SampleCompositorThreads, TwoStepsWhilePausedComposeTwiceThenIdle)
{
    Rig rig;
    rig.controller.state = 2;
    rig.compositor.setStepCount(2);
    std::atomic<long> t{100};
    // Each composition moves the next time on, 100 to 140 to 180, because a pass that finds the
    // last composed time again does not compose, and a step would stay pending.
    rig.compositor.onCompose = [&] { rig.compositor.next = t += 40; };
    rig.compositor.next = 100;
    rig.Start();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.IsIdle(); }));
    // By now next is 180, a new time, so only the used-up step count holds back a third
    // composition.
    std::this_thread::sleep_for(120ms);
    EXPECT_EQ(rig.compositor.composed.load(), 2);
    EXPECT_TRUE(rig.compositor.stepsDone());
    ShutdownWithin(rig.compositor);
}

TEST(SampleCompositorThreads, SameTimeComposesOnceUnlessForced)
{
    Rig rig;
    rig.compositor.next = 500;
    rig.Start();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.composed.load() == 1; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.compositor.composed.load(), 1);
    EXPECT_EQ(rig.compositor.GetLastComposedTime(), 500);
    rig.compositor.ForceRecompose();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.composed.load() == 2; }));
    rig.compositor.next = 540;
    EXPECT_TRUE(Eventually([&] { return rig.compositor.composed.load() == 3; }));
    ShutdownWithin(rig.compositor);
    EXPECT_EQ(rig.controller.protects.load(), 3);
    EXPECT_EQ(rig.controller.unprotects.load(), 3);
    EXPECT_EQ(rig.compositor.afterCount.load(), 3);
    EXPECT_EQ(rig.compositor.destroyed.load(), 3);  // the loop released each sample after the put
}

TEST(SampleCompositorThreads, NegativeTimeAndNullSamples)
{
    Rig rig;
    rig.compositor.next = -1;
    rig.Start();
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(rig.compositor.composed.load(), 0);
    EXPECT_EQ(rig.compositor.GetLastComposedTime(), SampleCompositor::kNoComposedTime);
    // A null composition still records its time, so the same time is not tried again.
    rig.compositor.produce = false;
    // Stored last: the loop reads the plain bool produce only in compose, which it reaches after
    // loading this time, so the atomic store makes the earlier write visible to it.
    rig.compositor.next = 700;
    EXPECT_TRUE(Eventually([&] { return rig.compositor.GetLastComposedTime() == 700; }));
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(rig.compositor.composed.load(), 1);
    EXPECT_EQ(rig.compositor.puts.load(), 0);
    // The after-step runs for a null sample too, though the put is left out; an abort during
    // compose skips both.
    EXPECT_EQ(rig.compositor.afterCount.load(), 1);
    ShutdownWithin(rig.compositor);
}

TEST(SampleCompositorThreads, PendingTimeSyncWaitsForASuccessfulPut)
{
    Rig rig;
    rig.compositor.SetPendingTimeSyncs(1);
    rig.compositor.putAnswer = false;
    rig.compositor.next = 100;
    rig.Start();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.puts.load() == 1; }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(rig.compositor.GetPendingTimeSyncs(), 1);
    EXPECT_EQ(rig.controller.timeSyncs.load(), 0);
    rig.compositor.putAnswer = true;
    rig.compositor.next = 140;
    EXPECT_TRUE(Eventually([&] { return rig.controller.timeSyncs.load() == 1; }));
    rig.compositor.next = 180;
    EXPECT_TRUE(Eventually([&] { return rig.compositor.puts.load() == 3; }));
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(rig.controller.timeSyncs.load(), 1);
    EXPECT_EQ(rig.compositor.GetPendingTimeSyncs(), 0);
    ShutdownWithin(rig.compositor);
}

// The compositor fills a render queue of 10 and blocks in its eleventh put; a take lets one
// more through; the unblock event (a flush) makes the waiting put give up; shutdown frees a
// put blocked on a full queue.
TEST(SampleCompositorThreads, FullQueueBlocksUntilTakeOrUnblock)
{
    Rig rig;
    // Declared after rig and so destroyed before it, as is t; the thread must be ended before the
    // test returns.
    RenderQueue queue(10, 10);
    rig.compositor.queue = &queue;
    std::atomic<long> t{0};
    // Times run 0, 10, 20 and on: 0 to 90 fill the ten places, and the put of 100 is the eleventh,
    // which blocks.
    rig.compositor.onCompose = [&] { rig.compositor.next = t += 10; };
    rig.compositor.next = 0;
    rig.Start();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.puts.load() == 11; }));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.compositor.puts.load(), 11);
    EXPECT_EQ(queue.GetNumberOfEntries(), 10u);
    // The taken entry belongs to the caller. Its place goes to 100, then the loop composes 110 and
    // blocks in put twelve with the queue full again.
    delete queue.getFront();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.puts.load() == 12; }));
    EXPECT_EQ(queue.GetNumberOfEntries(), 10u);
    EXPECT_EQ(rig.compositor.refusedPuts.load(), 0);

    // Flush: stop the loop at its top, unblock the put, empty the queue, wake again.
    rig.compositor.GetWakeEvent().Reset();
    // Signalled after the Reset: once the put gives up, the loop returns to its top and must find
    // the wake event cleared, or it would fill the queue while it is being emptied.
    rig.compositor.GetUnblockEvent().Signal();
    EXPECT_TRUE(Eventually([&] { return rig.compositor.refusedPuts.load() == 1; }));
    while (RenderQueueEntry *e = queue.getFront())
        delete e;
    queue.RaiseCount(12);
    rig.compositor.GetWakeEvent().Signal();
    EXPECT_TRUE(Eventually([&] { return queue.GetNumberOfEntries() == 12u; }));

    ShutdownWithin(rig.compositor);
    EXPECT_EQ(rig.compositor.refusedPuts.load(), 2);  // the put blocked at shutdown gave up
    while (RenderQueueEntry *e = queue.getFront())
        delete e;
    // Holds only after the drain: refused entries were deleted in the put, queued ones by the loop
    // above, and each gave back its sample.
    EXPECT_EQ(rig.compositor.destroyed.load(), rig.compositor.composed.load());
}

// Abort signalled at each point where the loop looks for it: nothing is composed or put past
// that point and every sample is released.
TEST(SampleCompositorThreads, AbortAtEachExitPoint)
{
    {  // after the time choice: the protection is cleared, nothing composed
        Rig rig;
        // Signalled from inside the loop's own call, so the next check on that thread is sure to
        // see it, whatever the timing.
        rig.controller.onProtect = [&] { rig.compositor.GetAbortEvent().Signal(); };
        rig.compositor.next = 10;
        rig.Start();
        EXPECT_TRUE(Eventually([&] { return rig.controller.unprotects.load() == 1; }));
        ShutdownWithin(rig.compositor);
        EXPECT_EQ(rig.compositor.composed.load(), 0);
        EXPECT_EQ(rig.controller.protects.load(), 1);
    }
    {  // after the composition: the sample is released, not put
        Rig rig;
        rig.compositor.onCompose = [&] { rig.compositor.GetAbortEvent().Signal(); };
        rig.compositor.next = 10;
        rig.Start();
        EXPECT_TRUE(Eventually([&] { return rig.compositor.destroyed.load() == 1; }));
        ShutdownWithin(rig.compositor);
        EXPECT_EQ(rig.compositor.composed.load(), 1);
        EXPECT_EQ(rig.compositor.puts.load(), 0);
        EXPECT_EQ(rig.compositor.afterCount.load(), 0);
    }
    {  // at the top of the loop while woken
        Rig rig;
        rig.controller.state = 3;
        rig.Start();
        std::this_thread::sleep_for(30ms);
        rig.compositor.GetAbortEvent().Signal();
        std::this_thread::sleep_for(100ms);
        ShutdownWithin(rig.compositor);
        EXPECT_EQ(rig.compositor.composed.load(), 0);
        EXPECT_TRUE(rig.compositor.LoopPassed());
    }
}

TEST(SampleCompositorThreads, FlushWaitsForTheNextPass)
{
    Rig rig;
    rig.controller.state = 3;
    rig.Start();
    auto const start = std::chrono::steady_clock::now();
    rig.compositor.flushAllInProgressWork();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 250ms);
    // The time limit alone does not tell a finished pass from a wait that ran out; the flag does.
    EXPECT_TRUE(rig.compositor.LoopPassed());
    ShutdownWithin(rig.compositor);
    // An ended thread counts as not running: no wait.
    auto const again = std::chrono::steady_clock::now();
    rig.compositor.flushAllInProgressWork();
    EXPECT_LT(std::chrono::steady_clock::now() - again, 50ms);
}
