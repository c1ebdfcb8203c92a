/*
 * Runs the composition loop the compositors share: one thread blocks until woken or aborted, asks
 * nextCompositionTime for a time, has compose build a sample and gives it to
 * PutSampleOnRenderQueue. The base versions of compose and the put yield nothing, so subclasses
 * supply the real work. Other threads steer the loop through atomics it reads in a later pass,
 * such as m_force, m_firstPass and the step count. Rests, nudges and pass counts go through
 * m_handoff and its lock, so a caller can cut a rest short or wait for a new pass.
 */
#include "playback/SampleCompositor.h"

#include "core/DebugOutput.h"
#include "platform/win32/Process.h"
#include "platform/win32/ThreadName.h"
#include "playback/RCSample.h"

#include <chrono>

SampleCompositor::SampleCompositor(Controller *owner, CompositorController *host, int startThread)
    : m_owner(owner),
      m_host(host),
      m_thread(OSINDEPENDENT_INVALIDTHREADHANDLE),
      m_firstPass(true),
      m_loopPassed(false),
      m_abortEvent(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled),
      m_wakeEvent(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled),
      m_pendingTimeSyncs(0),
      m_unblockEvent(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled),
      m_lastComposedTime(kNoComposedTime),
      m_currentTime(0),
      m_leadTime(0),
      m_stepCount(0),
      m_stepping(false),
      m_idle(false),
      m_force(false),
      m_composing(false),
      m_storedWhileComposing(false),
      m_nudged(false),
      m_passes(0)
{
    displayDebugString("SampleCompositor::SampleCompositor()\n");
    // The virtual CompositorThreadProc of a subclass is not there yet; a subclass that wants
    // its own loop passes 0 and starts the thread itself.
    if (startThread == 1)
        SampleCompositor::StartCompositionThread();
}

SampleCompositor::SampleCompositor(CompositorController *controller, int startThread)
    : SampleCompositor(nullptr, controller, startThread)
{
}

// The subclass part is already destroyed here, while the loop calls its overrides, so a subclass
// with such overrides has to end the thread in its own destructor. The tree is dropped without
// m_treeLock as the loop has ended.
SampleCompositor::~SampleCompositor()
{
    displayDebugString("SampleCompositor::~SampleCompositor()\n");
    SampleCompositor::ShutdownCompositionThread();
    OSIndependentCloseThreadHandle(m_thread);
    m_thread = OSINDEPENDENT_INVALIDTHREADHANDLE;
    m_owner = nullptr;
    m_host = nullptr;
    m_ruleTree.reset();
}

void SampleCompositor::ThreadEntry(void *self)
{
    static_cast<SampleCompositor *>(self)->CompositorThreadProc();
}

// The handle stays set until the destructor, so a second call starts nothing, even after a
// shutdown.
void SampleCompositor::StartCompositionThread()
{
    if (m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE)
        return;
    m_thread = OSIndependentCreateThread(0, &SampleCompositor::ThreadEntry, this, eOSIndependentThreadRun);
}

void SampleCompositor::ShutdownCompositionThread()
{
    displayDebugString("SampleCompositor::ShutdownCompositionThread()\n");
    // Abort goes first: the loop resets the unblock event at the top of a pass and tests abort
    // right after, so even a reset that swallows the unblock signal is followed by an exit.
    m_abortEvent.Signal();
    m_wakeEvent.Signal();
    m_unblockEvent.Signal();
    m_loopPassed = true;
    Nudge();
    // A zero timeout only polls, so a repeated shutdown of an ended thread returns here.
    if (m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE &&
        OSIndependentWaitForThreadToExit(m_thread, 0) == eOSIndependentThreadEnded)
        return;
    displayDebugString("SampleCompositor::waiting FOREVER on thread to shutdown  ...\n");
    if (m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE)
        OSIndependentWaitForThreadToExit(m_thread, 0xFFFFFFFFul);
}

bool SampleCompositor::Aborted()
{
    return m_abortEvent.TestGetEvent() == OSIndependentEvent::eSignaled;
}

bool SampleCompositor::WaitForWakeOrAbort()
{
    // Index 0 is the abort event itself, 1 the first of the listed events, here m_wakeEvent.
    short which = m_abortEvent.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 1, &m_wakeEvent);
    if (which == 0) {
        displayDebugString(
            "SampleCompositor::CompositorThreadProc() thread ID %lu exiting at top of loop from wait-multiple\n",
            static_cast<unsigned long>(GetCurrentThreadId()));
        PassedLoop();
        return true;
    }
    return false;
}

void SampleCompositor::CompositorThreadProc()
{
    SetThreadName("CompositorThread");
    unsigned long const id = GetCurrentThreadId();
    displayDebugString("SampleCompositor::CompositorThreadProc() starting thread procedure with thread ID %lu\n", id);
    for (;;) {
        if (m_abortEvent.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 1, &m_wakeEvent) != 1) {
            displayDebugString(
                "SampleCompositor::CompositorThreadProc() thread ID %lu exiting at top of loop from wait-multiple\n",
                id);
            SetIdle(true);
            break;
        }
        // Counted before the pass does its work, so a waiter that sees the count rise knows the
        // previous composition is over.
        PassedLoop();
        m_unblockEvent.Reset();
        if (Aborted()) {
            displayDebugString("SampleCompositor::CompositorThreadProc() thread ID %lu exiting at top of loop\n", id);
            break;
        }
        PlayState const state = m_host->getPlayState();
        bool hasTree;
        {
            OSIndependentScopedLock lock(m_treeLock);
            hasTree = m_ruleTree != nullptr;
        }
        // Idle is reported for a pause only, not for a stop or for playing without a tree. The
        // rest bounds how late a change is seen that came without a nudge.
        if (!hasTree || state == eStopped || (state == ePaused && !hasStepsPending())) {
            SetIdle(state == ePaused);
            Rest(50);
            continue;
        }
        SetIdle(false);
        long const now = m_host->getPresentationTime();
        // The reset is left to this thread because a pass still under way stores its time in
        // m_lastComposedTime at its end, which would undo a reset made meanwhile by the flushing
        // thread.
        if (m_firstPass) {
            reset();
            m_firstPass = false;
        }
        unsigned long prepTime = 0;
        bool late = false;
        long const next = nextCompositionTime(now, &prepTime, &late);
        // With now at 1040 and a late next of 1000 the lateness is 40.
        long const lateness = late ? now - next : 0;
        m_currentTime = static_cast<std::int32_t>(now);
        if (next < 0) {
            Rest(10);
            continue;
        }
        if (static_cast<std::int32_t>(next) == m_lastComposedTime.load() && !m_force) {
            if (!helpWhileResting())
                Rest(10);
            continue;
        }
        m_storedWhileComposing = false;
        m_composing = true;
        m_host->protectCachedSamples(next);
        if (Aborted()) {
            displayDebugString(
                "SampleCompositor::CompositorThreadProc() thread ID %lu exiting after figuring preptime\n", id);
            m_composing = false;
            m_host->unprotectCachedSamples(next);
            break;
        }
        beginStep();
        auto sample = ZEB::IPtr<RCSample>::adopt(compose(next));
        endStep(now);
        // m_force falls while m_composing is still set, so a sample reported up to here is noted
        // in m_storedWhileComposing and not wiped by this line.
        m_force = false;
        m_host->unprotectCachedSamples(next);
        m_composing = false;
        // A sample stored under way may be one this frame looked for and missed: the same time
        // is composed again. No step is given back: a paused presentation stays paused, or the
        // samples a seek brings in could keep it from ever idling.
        if (m_storedWhileComposing.exchange(false))
            m_force = true;
        if (Aborted()) {
            sample.reset();
            displayDebugString(
                "SampleCompositor::CompositorThreadProc() thread ID %lu exiting after bitmap generation\n", id);
            break;
        }
        bool ok;
        if (sample) {
            ok = PutSampleOnRenderQueue(next, sample.get(), lateness, &m_unblockEvent);
            sample.reset();
            afterComposition();
        } else {
            ok = false;
            afterComposition();
            if (!handedOutNew() && !helpWhileResting())
                Rest(10);
        }
        // A time sync waits for a sample the queue accepted, and one is paid off per pass; a
        // negative presentation time is reported as 0.
        if (m_pendingTimeSyncs > 0 && ok) {
            long t = m_host->getPresentationTime();
            m_host->onTimeSync(t < 0 ? 0ul : static_cast<unsigned long>(t));
            --m_pendingTimeSyncs;
        }
        // Stored even when compose gave nothing or the put returned false, so the same time is
        // tried again only after a force or a reset.
        m_lastComposedTime = static_cast<std::int32_t>(next);
    }
    PassedLoop();
}

// The flag outlasts the notify: a nudge that arrives while the thread is busy cuts short its next
// rest, and several before that rest count as one.
void SampleCompositor::Nudge()
{
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        m_nudged = true;
    }
    m_handoff.notify_all();
}

void SampleCompositor::Rest(unsigned long ms)
{
    std::unique_lock<std::mutex> lock(m_handoffLock);
    m_handoff.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_nudged || Aborted(); });
    m_nudged = false;
}

// The flag changes under the lock so that a caller of WaitUntilIdle, between its test and its
// sleep, cannot miss the notify.
void SampleCompositor::SetIdle(bool idle)
{
    if (m_idle.load() == idle)
        return;
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        m_idle = idle;
    }
    m_handoff.notify_all();
}

void SampleCompositor::PassedLoop()
{
    {
        std::lock_guard<std::mutex> lock(m_handoffLock);
        m_loopPassed = true;
        ++m_passes;
    }
    m_handoff.notify_all();
}

// Waits for m_passes to move: with 7 at the call, it returns true once the count is 8. Shutdown
// ends the wait through m_loopPassed instead. A nudge does not release a loop blocked on its wake
// event, so the wait can then time out.
bool SampleCompositor::WaitForLoopPass(unsigned long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_handoffLock);
    std::uint64_t const seen = m_passes;
    m_loopPassed = false;
    m_nudged = true;
    m_handoff.notify_all();
    return m_handoff.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_passes != seen || m_loopPassed.load(); });
}

bool SampleCompositor::WaitUntilIdle(unsigned long timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_handoffLock);
    m_nudged = true;
    m_handoff.notify_all();
    return m_handoff.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_idle.load(); });
}

void SampleCompositor::SampleStoredForComposedTime()
{
    if (m_composing.load())
        m_storedWhileComposing = true;
    else
        m_force = true;
    Nudge();
}

long SampleCompositor::nextCompositionTime(long now, unsigned long *prepTime, bool *late)
{
    if (prepTime)
        *prepTime = 0xFFFFFFFFul;
    if (late)
        *late = false;
    return now;
}

RCSample *SampleCompositor::compose(long)
{
    return nullptr;
}

bool SampleCompositor::PutSampleOnRenderQueue(long, RCSample *, long, OSIndependentEvent *)
{
    return false;
}

void SampleCompositor::afterComposition() {}

// The loop skips negative times, so none it composes can equal kNoComposedTime and the next one is
// not taken for a repeat.
void SampleCompositor::reset()
{
    m_lastComposedTime = kNoComposedTime;
}

void SampleCompositor::ForceRecompose()
{
    m_force = true;
}

long SampleCompositor::setStepCount(long n)
{
    m_stepCount = n;
    Nudge();
    return n;
}

bool SampleCompositor::beginStep()
{
    if (hasStepsPending())
        m_stepping = true;
    return hasStepsPending();
}

bool SampleCompositor::hasStepsPending()
{
    return m_stepCount.load() > 0;
}

bool SampleCompositor::stepsDone()
{
    return !hasStepsPending();
}

// Charges a step only to a composition that beginStep saw start with steps pending. From a count
// of 2, the first call leaves 1, the second leaves 0 and clears m_stepping, and a paused loop then
// idles.
bool SampleCompositor::endStep(long)
{
    bool const pending = hasStepsPending();
    if (pending && m_stepping) {
        if (--m_stepCount < 1)
            m_stepping = false;
    }
    return pending;
}

// Setting the same root again forces nothing. The recomposition is requested after the lock is
// released, as ForceRecompose is virtual and may run subclass code.
void SampleCompositor::SetRuleTree(RefCountedObject *root)
{
    if (!root)
        return;
    bool changed;
    {
        OSIndependentScopedLock lock(m_treeLock);
        changed = root != m_ruleTree.get();
        m_ruleTree = ZEB::IPtr<RefCountedObject>::share(root);
    }
    if (changed)
        ForceRecompose();
}

// The reference is taken under the lock, so the caller's tree stays alive if SetRuleTree replaces
// it a moment later.
RefCountedObject *SampleCompositor::GetRuleTreeRef()
{
    OSIndependentScopedLock lock(m_treeLock);
    return ZEB::IPtr<RefCountedObject>(m_ruleTree).release();
}

void SampleCompositor::SetSampleGenerationLeadTime(unsigned long ms)
{
    m_leadTime = static_cast<std::uint32_t>(ms);
    displayDebugString("SampleCompositor::SetSampleGenerationLeadTime( sample generation lead time %ld ): setting "
                       "new sample generation lead time\n",
                       static_cast<long>(ms));
}

void SampleCompositor::flushAllInProgressWork()
{
    displayDebugString("SampleCompositor::flushAllInProgressWork(): resetting last sample generated\n");
    // A compositor whose thread was never started (the audio one of a recording without audio)
    // has no loop to pass: waiting for it would only ever time out, at every seek.
    bool const running = m_thread != OSINDEPENDENT_INVALIDTHREADHANDLE &&
                         OSIndependentWaitForThreadToExit(m_thread, 0) == eOSIndependentThreadTimeout;
    // Set before the wait, so the pass waited for already finds it. A paused pass without steps
    // goes back to rest before reading the flag, which then stays set until a pass gets further.
    m_firstPass = true;
    if (!running)
        return;
    if (WaitForLoopPass(200))
        return;
    displayDebugString(
        "SampleCompositor::flushAllInProgressWork(): Timed out waiting for sample generation to complete\n");
}
