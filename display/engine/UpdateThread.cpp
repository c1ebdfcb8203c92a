/*
 * Keeps the presentation time as a microsecond offset from the session start and publishes it in
 * whole milliseconds in m_time. GetTime is what moves the clock: while playing it adds the elapsed
 * wall time, while paused it uses up pending steps. The thread only hands the stored time to the
 * time-sync function. The offset and the session bounds are guarded by the recursive m_lock, so
 * locked methods can call one another. Start and Stop concern the thread alone; playing begins
 * with Resume, which also resets the tick base.
 */
#include "display/engine/UpdateThread.h"

#include "platform/win32/ThreadName.h"

#include <boost/thread/lock_guard.hpp>

#include <chrono>
#include <thread>

namespace local {

namespace {

typedef boost::lock_guard<boost::recursive_mutex> Guard;

}  // namespace

CUpdateThread::CUpdateThread(TimeSyncFunction const &onTimeSync, CUpdateThreadClient *client, TimeSource const &now)
    : m_stopped(true), m_offsetUs(0), m_onTimeSync(onTimeSync), m_time(0), m_paused(true), m_forward(true),
      m_seeking(false), m_waitForWrittenFrame(false), m_frameWritten(false), m_stepsPending(0), m_stepLength(0),
      m_client(client), m_now(now), m_tickMs(30)
{
    m_sessionStart = Now();
    m_sessionStop = m_sessionStart;
    m_sessionStop += CTimeCode(3600, 0);
    m_lastTick = Now();
}

CUpdateThread::~CUpdateThread() { Stop(); }

CTimeCode CUpdateThread::Now() const { return m_now ? m_now() : CTimeCode::Now(); }

std::int64_t CUpdateThread::ToMs(CTimeCode const &t)
{
    return static_cast<std::int64_t>(t.sec() * 1000.0 + t.usec() / 1000.0);
}

void CUpdateThread::SetSessionStart(CTimeCode const &start)
{
    Guard lock(m_lock);
    m_sessionStart = start;
}

void CUpdateThread::SetSessionStop(CTimeCode const &stop)
{
    Guard lock(m_lock);
    m_sessionStop = stop;
}

CTimeCode CUpdateThread::GetSessionStart()
{
    Guard lock(m_lock);
    return m_sessionStart;
}

CTimeCode CUpdateThread::GetSessionStop()
{
    Guard lock(m_lock);
    return m_sessionStop;
}

std::int64_t CUpdateThread::SessionLengthMs()
{
    Guard lock(m_lock);
    CTimeCode length = m_sessionStop;
    length -= m_sessionStart;
    return ToMs(length);
}

void CUpdateThread::Start()
{
    if (!m_stopped.load())
        return;
    m_stopped.store(false);
    m_thread = boost::thread([this] { ThreadProc(); });
}

void CUpdateThread::Stop()
{
    {
        // The flag changes under the rest lock so that the thread cannot test it, miss the
        // notification and then sleep out its whole tick.
        std::lock_guard<std::mutex> lock(m_restLock);
        m_stopped.store(true);
    }
    m_rest.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool CUpdateThread::IsRunning() const { return !m_stopped.load(); }

void CUpdateThread::ThreadProc()
{
    SetThreadName("UpdateThread (clock)");
    // Starting at 4 makes the first pass report at once; after that every fourth pass does, so 4 *
    // 30 ms gives the 120 ms.
    unsigned i = 4;
    while (!m_stopped.load()) {
        if (i % 4 == 0 && m_onTimeSync)
            m_onTimeSync(m_time.load());
        ++i;
        std::unique_lock<std::mutex> lock(m_restLock);
        m_rest.wait_for(lock, std::chrono::milliseconds(m_tickMs.load()), [this] { return m_stopped.load(); });
    }
}

std::int64_t CUpdateThread::OffsetMs()
{
    Guard lock(m_lock);
    // Truncated towards zero, as a time code's seconds * 1000 + microseconds / 1000 would be.
    return static_cast<std::int64_t>(m_offsetUs / 1000.0);
}

bool CUpdateThread::IsOutOfRange()
{
    std::int64_t t = OffsetMs();
    // The 2 ms of slack keep a clamped end position from counting as outside: with a length of
    // 1000, 1002 is still inside and 1003 is not.
    return t < 0 || t > SessionLengthMs() + 2;
}

void CUpdateThread::ClampToRange()
{
    // Judged by the offset: the stored time is unsigned and never below 0.
    std::int64_t length = SessionLengthMs();
    std::int64_t t = OffsetMs();
    if (t > length) {
        m_time.store(static_cast<std::uint32_t>(length));
        // One millisecond past the end: for a length of 1000 the offset becomes 1001000 us while
        // the time reads 1000. Playing on for 2 ms more is then out of range again.
        m_offsetUs = (length + 1) * 1000;
    } else if (t < 0) {
        m_time.store(0);
        m_offsetUs = 0;
    }
}

bool CUpdateThread::Advance()
{
    CTimeCode now = Now();
    CTimeCode elapsed = now;
    elapsed -= m_lastTick;
    std::int64_t elapsedUs = static_cast<std::int64_t>(elapsed.sec()) * 1000000 + elapsed.usec();
    m_offsetUs += m_forward ? elapsedUs : -elapsedUs;
    m_lastTick = now;
    std::int64_t t = OffsetMs();
    if (t >= 0 && t <= SessionLengthMs()) {
        m_time.store(static_cast<std::uint32_t>(t));
        return false;
    }
    // Inside the slack past the end the stored time stays as it was and nothing is reported.
    if (!IsOutOfRange())
        return false;
    ClampToRange();
    return true;
}

void CUpdateThread::Step()
{
    if (m_stepsPending >= 1) {
        // When waiting is on, a step is taken only after a frame was written; clearing the flag
        // below makes the next step wait for another frame.
        if (!m_waitForWrittenFrame || m_frameWritten.load()) {
            --m_stepsPending;
            m_offsetUs += static_cast<std::int64_t>(m_stepLength) * 1000;
            if (m_waitForWrittenFrame)
                m_frameWritten.store(false);
        }
        std::int64_t t = OffsetMs();
        std::int64_t length = SessionLengthMs();
        m_time.store(static_cast<std::uint32_t>(t < 0 ? 0 : (t > length ? length : t)));
    }
    if (IsOutOfRange())
        ClampToRange();
}

unsigned long CUpdateThread::GetTime()
{
    Guard lock(m_lock);
    bool outOfRange = false;
    if (!m_paused.load()) {
        // The clamp leaves the offset just inside the bound, so the advance itself tells.
        outOfRange = Advance();
    } else if (m_stepsPending > 0) {
        Step();
    } else if (m_seeking) {
        m_seeking = false;
    }
    // The client is called with m_lock held. It may call back into the clock on this thread
    // because the lock is recursive.
    if (!m_paused.load() && (outOfRange || IsOutOfRange()) && m_client)
        m_client->ClockOutOfRange();
    return m_time.load();
}

void CUpdateThread::AddSteps(int count, int stepMs, bool seeking)
{
    Guard lock(m_lock);
    m_stepsPending += count;
    m_stepLength = stepMs;
    m_seeking = seeking;
}

bool CUpdateThread::SeekTo(unsigned long ms)
{
    std::int64_t length = SessionLengthMs();
    // A seek to exactly the session length is accepted; a negative length rejects every position.
    if (length < 0 || static_cast<std::uint64_t>(ms) > static_cast<std::uint64_t>(length))
        return false;
    bool wasRunning = !m_paused.load();
    // Pausing keeps GetTime from adding wall time to the offset during the move; Resume then
    // starts from a new tick base.
    if (wasRunning)
        m_paused.store(true);
    {
        Guard lock(m_lock);
        m_offsetUs = static_cast<std::int64_t>(ms) * 1000;
        m_time.store(static_cast<std::uint32_t>(ms));
    }
    if (wasRunning)
        Resume();
    return true;
}

void CUpdateThread::Resume()
{
    Guard lock(m_lock);
    // Without a new base the next Advance would count the whole pause as playing time.
    m_lastTick = Now();
    m_paused.store(false);
}

void CUpdateThread::SetForward(bool forward)
{
    Guard lock(m_lock);
    m_forward = forward;
}

bool CUpdateThread::IsForward()
{
    Guard lock(m_lock);
    return m_forward;
}

bool CUpdateThread::IsSeeking()
{
    Guard lock(m_lock);
    return m_seeking;
}

void CUpdateThread::SetSeeking(bool seeking)
{
    Guard lock(m_lock);
    m_seeking = seeking;
}

void CUpdateThread::SetWaitForWrittenFrame(bool wait)
{
    Guard lock(m_lock);
    m_waitForWrittenFrame = wait;
}

void CUpdateThread::SetStepsPending(int steps)
{
    Guard lock(m_lock);
    m_stepsPending = steps;
}

int CUpdateThread::GetStepsPending()
{
    Guard lock(m_lock);
    return m_stepsPending;
}

void CUpdateThread::SetStepLength(int ms)
{
    Guard lock(m_lock);
    m_stepLength = ms;
}

}  // namespace local
