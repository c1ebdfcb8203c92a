#include "core/Timers.h"

#include "core/DebugOutput.h"
#include "core/Logger.h"
#include "platform/win32/Process.h"

#include <ostream>

namespace {

// (stop - start) in whole microseconds, 64-bit, from the two fields.
std::int64_t usecBetween(local::CTimeCode const &start, local::CTimeCode const &stop)
{
    return (static_cast<std::int64_t>(stop.sec()) - start.sec()) * 1000000 - start.usec() + stop.usec();
}

double msOf(local::CTimeCode const &t)
{
    return t.usec() / 1000.0 + t.sec() * 1000.0;
}

double secondsOf(local::CTimeCode const &t)
{
    return t.usec() / 1e6 + t.sec();
}

}  // namespace

CAvgTimer::CAvgTimer(char const *name, unsigned int reportIntervalMs, bool resetOnPrint)
    : m_bFirst(1), m_TotalUsec(0), m_Count(0), m_ReportIntervalMs(reportIntervalMs),
      m_bResetOnPrint(resetOnPrint), m_Name(name ? name : "")
{
}

void CAvgTimer::Start()
{
    if (!m_Name.empty())
        m_Start = local::CTimeCode::Now_hr();
}

bool CAvgTimer::Stop()
{
    m_Stop = local::CTimeCode::Now_hr();
    if (m_bFirst) {
        m_LastReport = m_Stop;
        m_bFirst = 0;
    }
    m_TotalUsec += static_cast<std::uint64_t>(usecBetween(m_Start, m_Stop));
    ++m_Count;
    std::int64_t const msSinceReport = usecBetween(m_LastReport, m_Stop) / 1000;
    if (msSinceReport > static_cast<std::int64_t>(m_ReportIntervalMs)) {
        m_LastReport = m_Stop;
        return true;
    }
    return false;
}

void CAvgTimer::GetPrintString(char *buffer, int size)
{
    if (buffer && size > 0) {
        // Whole microseconds first, as total / count in integers.
        double const average = m_Count ? (m_TotalUsec / m_Count) / 1000.0 : -1.0;
        std::snprintf(buffer, static_cast<std::size_t>(size), "%s %f mSec : %lu times\n", m_Name.c_str(), average,
                      static_cast<unsigned long>(m_Count));
    }
    if (m_bResetOnPrint) {
        m_TotalUsec = 0;
        m_Count = 0;
    }
}

std::atomic<std::uint32_t> CScopedTimer::m_depth{0};

CScopedTimer::CScopedTimer(char const *name, TimerPrintCallback print)
    : m_pPrint(print), m_Start(local::CTimeCode::Now_hr()), m_Name(name ? name : "")
{
    ++m_depth;
}

CScopedTimer::CScopedTimer(std::string const &name, TimerPrintCallback print)
    : m_pPrint(print), m_Start(local::CTimeCode::Now_hr()), m_Name(name)
{
    ++m_depth;
}

// A copy is one more live timer: its destructor decrements the depth as well.
CScopedTimer::CScopedTimer(CScopedTimer const &other)
    : m_pPrint(other.m_pPrint), m_Start(other.m_Start), m_Name(other.m_Name)
{
    ++m_depth;
}

CScopedTimer::~CScopedTimer()
{
    std::int64_t const elapsed = usecBetween(m_Start, local::CTimeCode::Now_hr());
    int const indent = static_cast<int>(m_depth.load());
    if (m_pPrint) {
        char buffer[2048];
        std::snprintf(buffer, sizeof buffer, "%*sCScopedTimer: %s %f mSec\n", indent, "", m_Name.c_str(),
                      elapsed / 1000.0);
        m_pPrint(buffer);
    } else {
        displayDebugString("%*sCScopedTimer: %s %f mSec\n", indent, "", m_Name.c_str(), elapsed / 1000.0);
    }
    --m_depth;
}

int ReadThreadTimes(std::uint64_t &kernel, std::uint64_t &user)
{
    FILETIME c, e, k, u;
    if (!GetThreadTimes(GetCurrentThread(), &c, &e, &k, &u)) {
        kernel = user = 0;
        return 0;
    }
    kernel = FileTimeToQuad(k);
    user = FileTimeToQuad(u);
    return 1;
}

int ReadProcessTimes(std::uint64_t &kernel, std::uint64_t &user)
{
    FILETIME c, e, k, u;
    if (!GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u)) {
        kernel = user = 0;
        return 0;
    }
    kernel = FileTimeToQuad(k);
    user = FileTimeToQuad(u);
    return 1;
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
CCpuTimerT<Reader>::CCpuTimerT(char const *name, bool start, TimerPrintCallback print)
    : m_Name(name ? name : ""), m_pPrint(print), m_KernelStart(0), m_UserStart(0), m_bRunning(0),
      m_KernelTotal(0), m_UserTotal(0), m_RealTotalUsec(0)
{
    if (start)
        Start();
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
CCpuTimerT<Reader>::~CCpuTimerT()
{
    Stop();
    Report();
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
void CCpuTimerT<Reader>::Start()
{
    if (m_bRunning)
        return;
    m_RealStart = local::CTimeCode::Now_hr();
    Reader(m_KernelStart, m_UserStart);
    m_bRunning = 1;
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
void CCpuTimerT<Reader>::Stop()
{
    if (!m_bRunning)
        return;
    std::uint64_t kernel, user;
    Reader(kernel, user);
    local::CTimeCode const now = local::CTimeCode::Now_hr();
    m_KernelTotal += kernel - m_KernelStart;
    m_UserTotal += user - m_UserStart;
    m_RealTotalUsec += static_cast<std::uint64_t>(usecBetween(m_RealStart, now));
    m_bRunning = 0;
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
void CCpuTimerT<Reader>::Reset()
{
    m_KernelTotal = 0;
    m_UserTotal = 0;
    m_RealTotalUsec = 0;
}

template <int (*Reader)(std::uint64_t &, std::uint64_t &)>
void CCpuTimerT<Reader>::Report() const
{
    char buffer[1000];
    std::snprintf(buffer, sizeof buffer,
                  "%s - Process ID:%i, Kernel:%fmsec, User:%fmsec, Total:%fmsec, Real:%fmsec\n", m_Name.c_str(),
                  static_cast<int>(GetCurrentProcessId()), m_KernelTotal / 10000.0, m_UserTotal / 10000.0,
                  (m_KernelTotal + m_UserTotal) / 10000.0, m_RealTotalUsec / 1000.0);
    // The text is data: a name with a % in it must not act as a format.
    LogDebug(nullptr, "ptimer", "%s", buffer);
    if (m_pPrint)
        m_pPrint(buffer);
}

template class CCpuTimerT<ReadThreadTimes>;
template class CCpuTimerT<ReadProcessTimes>;

std::uint32_t CThreadTimer::m_depth = 0;
std::uint32_t CProcessTimer::m_depth = 0;

CLapTimer::CLapTimer(std::string const &name) : m_Name(name), m_pStream(nullptr), m_pFile(nullptr)
{
    started();
}

CLapTimer::CLapTimer(std::string const &name, FILE *file) : m_Name(name), m_pStream(nullptr), m_pFile(file)
{
    started();
}

CLapTimer::CLapTimer(std::string const &name, std::ostream *stream) : m_Name(name), m_pStream(stream), m_pFile(nullptr)
{
    started();
}

void CLapTimer::started()
{
    m_Start = m_Lap = local::CTimeCode::Now();
    if (m_pFile)
        std::fprintf(m_pFile, "%s started at: %f sec\n", m_Name.c_str(), secondsOf(m_Start));
    else if (m_pStream)
        *m_pStream << m_Name << " started at: " << secondsOf(m_Start) << std::endl;
    LogTrace(1, "%s started", m_Name.c_str());
}

local::CTimeCode CLapTimer::Elapsed()
{
    return local::CTimeCode::Now() - m_Start;
}

local::CTimeCode CLapTimer::Lap()
{
    local::CTimeCode const now = local::CTimeCode::Now();
    local::CTimeCode const delta = now - m_Lap;
    m_Lap = now;
    return delta;
}

void CLapTimer::Report(char const *label)
{
    if (!label)
        label = "";
    double const delta = msOf(Lap());
    double const elapsed = msOf(Elapsed());
    if (m_pStream)
        *m_pStream << m_Name << " " << label << " elapsed: " << elapsed << " milliseconds delta: " << delta
                   << " milliseconds" << std::endl;
    else if (m_pFile)
        std::fprintf(m_pFile, "%s %s elapsed: %f milliseconds delta: %f milliseconds\n", m_Name.c_str(), label,
                     elapsed, delta);
    LogTrace(1, "%s %s elapsed: %f milliseconds delta: %7.3f milliseconds", m_Name.c_str(), label, elapsed, delta);
}

CLapTimer::~CLapTimer()
{
    double const elapsed = msOf(Elapsed());
    if (m_pStream)
        *m_pStream << m_Name << " finished at: " << secondsOf(local::CTimeCode::Now()) << " elapsed: " << elapsed
                   << " milliseconds" << std::endl;
    else if (m_pFile)
        std::fprintf(m_pFile, "%s finished at: %f sec elapsed: %f ms\n", m_Name.c_str(),
                     secondsOf(local::CTimeCode::Now()), elapsed);
    LogTrace(1, "%s finished, elapsed: %7.3f ms", m_Name.c_str(), elapsed);
}
