#pragma once
// The common base of the video and audio compositors: the current rule tree, the events that
// drive and stop composition, frame stepping, and the loop that runs on "CompositorThread".
// The loop never waits on a render queue itself: a subclass's put may block, and must give up
// as soon as the unblock event is signalled (flush and shutdown both signal it).
#include "playback/OSIndependent.h"
#include "playback/PlayState.h"
#include "playback/ZEBInterfaces.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class Controller;
class RCSample;
class RefCountedObject;

// What the loop needs of the presentation's controller. Controller implements it; tests drive
// the loop with their own.
class CompositorController
{
public:
    virtual PlayState getPlayState() const = 0;
    virtual std::int32_t getPresentationTime() = 0;
    virtual void protectCachedSamples(long time) = 0;
    virtual void unprotectCachedSamples(long time) = 0;
    virtual void onTimeSync(unsigned long time) = 0;

protected:
    ~CompositorController() = default;
};

class SampleCompositor
{
public:
    // The last composed time before any composition: a signed millisecond time, so not the
    // unsigned "no time" of samples.
    static constexpr std::int32_t kNoComposedTime = static_cast<std::int32_t>(0x80000000u);

    // startThread = 1 starts "CompositorThread" at once. Throws std::bad_alloc when an event
    // cannot be created.
    SampleCompositor(Controller *controller, int startThread);
    SampleCompositor(CompositorController *controller, int startThread);
    virtual ~SampleCompositor();
    SampleCompositor(SampleCompositor const &) = delete;
    SampleCompositor &operator=(SampleCompositor const &) = delete;

    // Signals abort, wake and unblock and waits for the thread to end.
    virtual void ShutdownCompositionThread();
    virtual void StartCompositionThread();
    virtual void CompositorThreadProc();

    // The time to compose (negative: nothing now); late when it is behind now.
    virtual long nextCompositionTime(long now, unsigned long *prepTime, bool *late);
    // A new sample with one reference for the caller, or null.
    virtual RCSample *compose(long time);
    // Takes its own reference if it keeps the sample; false when unblocked.
    virtual bool PutSampleOnRenderQueue(long time, RCSample *sample, long lateness, OSIndependentEvent *unblock);
    virtual void afterComposition();
    // Whether the composition just made handed out something it had not handed out before
    // (a lens image of another sample): the loop then goes straight on, the clock having moved
    // while it composed, instead of resting as after one that changed nothing.
    virtual bool handedOutNew() { return false; }
    // Takes the newest rule tree where the compositor's tree has one; the base keeps its tree.
    virtual void refreshRuleTree() {}
    virtual void reset();
    virtual void ForceRecompose();
    virtual long setStepCount(long n);
    virtual bool beginStep();
    virtual bool hasStepsPending();
    virtual bool stepsDone();
    virtual bool endStep(long now);

    // Holds a reference to root (null does nothing); a changed tree forces a recomposition.
    // The base holds any counted node; the compositors know it as a RuleRootNode.
    void SetRuleTree(RefCountedObject *root);
    // The tree composed now with one reference for the caller, or null.
    RefCountedObject *GetRuleTreeRef();
    void SetSampleGenerationLeadTime(unsigned long ms);
    std::uint32_t GetSampleGenerationLeadTime() const { return m_leadTime.load(); }
    // Blocks until abort (true) or wake (false).
    bool WaitForWakeOrAbort();
    // Waits until a pass began after the call (up to 200 ms), so that a flush does not race
    // a composition in progress.
    void flushAllInProgressWork();

    // Wakes the thread from a rest (its idle and nothing-new waits): a new step, a play-state
    // change, a pause, a flush or shutdown. A rest also ends by its time-out, as the sleeps it
    // replaces did.
    void Nudge();
    // A sample the composition under way, or the last one, would have shown was stored late:
    // the frame is composed again at the next pass.
    void SampleStoredForComposedTime();
    // Waits, up to timeoutMs, until the thread idles paused (true) or the time runs out.
    bool WaitUntilIdle(unsigned long timeoutMs);

    Controller *getController() const { return m_owner; }
    OSIndependentEvent &GetAbortEvent() { return m_abortEvent; }
    OSIndependentEvent &GetWakeEvent() { return m_wakeEvent; }
    OSIndependentEvent &GetUnblockEvent() { return m_unblockEvent; }
    bool HasThread() const { return m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE; }
    bool IsIdle() const { return m_idle.load(); }
    bool LoopPassed() const { return m_loopPassed.load(); }
    void ClearLoopPassed() { m_loopPassed.store(false); }
    void SetFirstPass() { m_firstPass.store(true); }
    void SetPendingTimeSyncs(std::uint16_t n) { m_pendingTimeSyncs.store(n); }
    std::uint16_t GetPendingTimeSyncs() const { return m_pendingTimeSyncs.load(); }
    std::int32_t GetLastComposedTime() const { return m_lastComposedTime.load(); }
    std::int32_t GetCurrentTime() const { return m_currentTime.load(); }
    long GetStepCount() const { return m_stepCount.load(); }

protected:
    CompositorController *host() const { return m_host; }
    // Instead of a rest after a pass with nothing new: work that readies what comes next (a
    // bounded piece of it); false when there is none, and the thread rests.
    virtual bool helpWhileResting() { return false; }
    void SetLastComposedTime(std::int32_t t) { m_lastComposedTime.store(t); }

private:
    SampleCompositor(Controller *owner, CompositorController *host, int startThread);
    static void ThreadEntry(void *self);
    bool Aborted();
    // Blocks up to ms or until nudged or aborted.
    void Rest(unsigned long ms);
    void SetIdle(bool idle);
    void PassedLoop();
    bool WaitForLoopPass(unsigned long timeoutMs);

    Controller *m_owner;
    CompositorController *m_host;
    OSIndependentThreadHandle m_thread;
    ZEB::IPtr<RefCountedObject> m_ruleTree;  // guarded by m_treeLock
    std::atomic<bool> m_firstPass;
    std::atomic<bool> m_loopPassed;
    OSIndependentEvent m_abortEvent;
    OSIndependentEvent m_wakeEvent;
    std::atomic<std::uint16_t> m_pendingTimeSyncs;
    OSIndependentEvent m_unblockEvent;
    std::atomic<std::int32_t> m_lastComposedTime;
    std::atomic<std::int32_t> m_currentTime;
    std::atomic<std::uint32_t> m_leadTime;
    std::atomic<long> m_stepCount;
    std::atomic<bool> m_stepping;
    std::atomic<bool> m_idle;
    std::atomic<bool> m_force;
    OSIndependentCriticalSection m_treeLock;  // the controller and the compositor's thread both set the tree
    std::atomic<bool> m_composing;
    std::atomic<bool> m_storedWhileComposing;
    // The hand-offs between the thread and its callers: nudges, loop passes and idling.
    std::mutex m_handoffLock;
    std::condition_variable m_handoff;
    bool m_nudged;               // guarded by m_handoffLock
    std::uint64_t m_passes;      // guarded by m_handoffLock
};
