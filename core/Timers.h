#pragma once
// Measuring tools for performance diagnostics: averaged intervals, scopes, thread and
// process CPU use, and lap times.
#include "core/TimeCode.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>

typedef void (*TimerPrintCallback)(char *text);

class CAvgTimer
{
public:
    CAvgTimer(char const *name, unsigned int reportIntervalMs, bool resetOnPrint);

    // Does nothing for a timer without a name.
    void Start();
    // True when more than the report interval has passed since the last report.
    bool Stop();
    // "name average mSec : count times"; the average is -1 before the first interval.
    void GetPrintString(char *buffer, int size);

    std::uint64_t TotalUsec() const { return m_TotalUsec; }
    std::uint32_t Count() const { return m_Count; }

private:
    std::uint32_t m_bFirst;
    local::CTimeCode m_Start;
    local::CTimeCode m_Stop;
    local::CTimeCode m_LastReport;
    std::uint64_t m_TotalUsec;
    std::uint32_t m_Count;
    std::uint32_t m_ReportIntervalMs;
    bool m_bResetOnPrint;
    std::string m_Name;
};

// Prints the life of a scope on destruction, indented by the number of scoped timers alive.
class CScopedTimer
{
public:
    CScopedTimer(char const *name, TimerPrintCallback print = nullptr);
    CScopedTimer(std::string const &name, TimerPrintCallback print = nullptr);
    CScopedTimer(CScopedTimer const &other);
    CScopedTimer &operator=(CScopedTimer const &) = default;
    ~CScopedTimer();

    // Shared by every thread; atomic so that concurrent scopes do not race on it.
    static std::atomic<std::uint32_t> m_depth;

private:
    TimerPrintCallback m_pPrint;
    local::CTimeCode m_Start;
    std::string m_Name;
};

// Kernel, user and wall-clock time over start/stop pairs, read by Reader
// (the calling thread's times or the whole process's).
template <int (*Reader)(std::uint64_t &kernel, std::uint64_t &user)>
class CCpuTimerT
{
public:
    CCpuTimerT(char const *name, bool start, TimerPrintCallback print);
    ~CCpuTimerT();

    void Start();
    void Stop();
    void Reset();
    // One debug record and the callback, with the totals in milliseconds.
    void Report() const;

    std::uint64_t KernelTotal() const { return m_KernelTotal; }
    std::uint64_t UserTotal() const { return m_UserTotal; }
    std::uint64_t RealTotalUsec() const { return m_RealTotalUsec; }
    bool IsRunning() const { return m_bRunning != 0; }

private:
    std::string m_Name;
    TimerPrintCallback m_pPrint;
    std::uint64_t m_KernelStart;
    std::uint64_t m_UserStart;
    local::CTimeCode m_RealStart;
    std::uint32_t m_bRunning;
    std::uint64_t m_KernelTotal;
    std::uint64_t m_UserTotal;
    std::uint64_t m_RealTotalUsec;
};

int ReadThreadTimes(std::uint64_t &kernel, std::uint64_t &user);
int ReadProcessTimes(std::uint64_t &kernel, std::uint64_t &user);

extern template class CCpuTimerT<ReadThreadTimes>;
extern template class CCpuTimerT<ReadProcessTimes>;

class CThreadTimer : public CCpuTimerT<ReadThreadTimes>
{
public:
    CThreadTimer(char const *name, bool start = true, TimerPrintCallback print = nullptr)
        : CCpuTimerT(name, start, print)
    {
    }
    static std::uint32_t m_depth;  // kept for compatibility; not used
};

class CProcessTimer : public CCpuTimerT<ReadProcessTimes>
{
public:
    CProcessTimer(char const *name, bool start = true, TimerPrintCallback print = nullptr)
        : CCpuTimerT(name, start, print)
    {
    }
    static std::uint32_t m_depth;  // kept for compatibility; not used
};

// Elapsed and lap times of a named activity, to a stream or a file and the trace log.
class CLapTimer
{
public:
    explicit CLapTimer(std::string const &name);
    CLapTimer(std::string const &name, FILE *file);
    CLapTimer(std::string const &name, std::ostream *stream);
    CLapTimer(CLapTimer const &) = delete;
    CLapTimer &operator=(CLapTimer const &) = delete;
    ~CLapTimer();

    local::CTimeCode Elapsed();
    local::CTimeCode Lap();
    void Report(char const *label);

private:
    void started();

    std::string m_Name;
    local::CTimeCode m_Start;
    local::CTimeCode m_Lap;
    std::ostream *m_pStream;
    FILE *m_pFile;
};
