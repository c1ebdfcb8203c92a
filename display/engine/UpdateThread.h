#pragma once
// The presentation clock of the display engine: the presentation time in milliseconds within the
// current source's session, advanced by wall-clock time forward or backward while playing and in
// fixed steps while paused (single steps, seeks, movie export). Its thread, "UpdateThread
// (clock)", hands the time to the presentation about every 120 ms.
#include "core/TimeCode.h"

#include <boost/function.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace local {

// Told when the clock runs out of the session while playing.
class CUpdateThreadClient
{
public:
    CUpdateThreadClient() = default;
    CUpdateThreadClient(CUpdateThreadClient const &) {}
    CUpdateThreadClient &operator=(CUpdateThreadClient const &) { return *this; }
    virtual ~CUpdateThreadClient() = default;
    virtual void ClockOutOfRange() = 0;
};

class CUpdateThread
{
public:
    // Receives the time on the clock thread: the presentation's onTimeSync (the function keeps
    // its own counted reference to the presentation).
    typedef boost::function<void(std::uint32_t)> TimeSyncFunction;
    typedef boost::function<CTimeCode()> TimeSource;

    // Stopped, paused and forward; the session runs 3600 s from now. A time source other than
    // the wall clock serves tests.
    CUpdateThread(TimeSyncFunction const &onTimeSync, CUpdateThreadClient *client,
                  TimeSource const &now = TimeSource());
    CUpdateThread(CUpdateThread const &) = delete;
    CUpdateThread &operator=(CUpdateThread const &) = delete;
    // Stops and joins a thread that still runs.
    virtual ~CUpdateThread();

    void SetSessionStart(CTimeCode const &start);
    void SetSessionStop(CTimeCode const &stop);
    CTimeCode GetSessionStart();
    CTimeCode GetSessionStop();
    // Stop minus start in whole milliseconds.
    std::int64_t SessionLengthMs();

    // Only when stopped: starts the thread.
    void Start();
    // Sets the stopped flag and joins the thread, if it was running.
    void Stop();
    bool IsStopped() const { return m_stopped.load(); }
    bool IsRunning() const;

    unsigned long GetTime();
    void AddSteps(int count, int stepMs, bool seeking);
    bool SeekTo(unsigned long ms);
    void Resume();

    void SetPaused(bool paused) { m_paused.store(paused); }
    bool IsPaused() const { return m_paused.load(); }
    void SetForward(bool forward);
    bool IsForward();
    bool IsSeeking();
    void SetSeeking(bool seeking);
    // Movie export: steps wait for each written frame.
    void SetWaitForWrittenFrame(bool wait);
    void SetFrameWritten(bool written) { m_frameWritten.store(written); }
    bool GetFrameWritten() const { return m_frameWritten.load(); }
    void SetStepsPending(int steps);
    int GetStepsPending();
    void SetStepLength(int ms);
    // The time last computed, without advancing or stepping the clock.
    std::uint32_t PeekTime() const { return m_time.load(); }

    // The clock's recursive lock, for callers that change several values at once.
    boost::recursive_mutex &GetLock() { return m_lock; }
    // The thread's pass length (30 ms); shorter in tests.
    void SetTickPeriod(unsigned ms) { m_tickMs.store(ms); }

    // The current offset from the session start, in milliseconds (may be negative).
    std::int64_t OffsetMs();

private:
    void ThreadProc();
    // True when the advance left the session (and was clamped back).
    bool Advance();
    void Step();
    bool IsOutOfRange();
    void ClampToRange();
    CTimeCode Now() const;
    static std::int64_t ToMs(CTimeCode const &t);

    std::atomic<bool> m_stopped;
    CTimeCode m_sessionStart;
    CTimeCode m_sessionStop;
    CTimeCode m_lastTick;
    std::int64_t m_offsetUs; // current offset from the session start
    TimeSyncFunction m_onTimeSync;
    std::atomic<std::uint32_t> m_time;
    boost::thread m_thread;
    // The tick's rest, which a stop ends at once (a source switch joins the thread).
    std::mutex m_restLock;
    std::condition_variable m_rest;
    std::atomic<bool> m_paused;
    bool m_forward;
    bool m_seeking;
    bool m_waitForWrittenFrame;
    std::atomic<bool> m_frameWritten;
    std::int32_t m_stepsPending;
    std::int32_t m_stepLength;
    CUpdateThreadClient *m_client;
    boost::recursive_mutex m_lock;
    TimeSource m_now;
    std::atomic<unsigned> m_tickMs;
};

}  // namespace local
