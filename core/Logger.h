#pragma once
// The process-wide logger: debug, trace and test records formatted on the caller's
// thread, filtered by switches, a trace noise level and per-category debug filters,
// and written by the system log's writer thread.
#include "core/SysLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <string>

namespace local
{

// The context of one record: its local time stamp, process and thread.
class CLogInfo
{
public:
    enum LogCategory { NO_CATEGORY = 0, GREEN = 1, BLUE = 2, YELLOW = 3, RED = 4 };
    static const std::uint32_t MAX_TIMESTAMP_SIZE = 64;

    CLogInfo();
    CLogInfo(const CLogInfo &) = default;
    CLogInfo &operator=(const CLogInfo &) = default;

    // The current local time as "Mar 07 14:05:09.042 " (with its final blank).
    void FormatTimeStamp();

    std::string m_TimeStamp;
    std::uint32_t m_ProcessId;
    std::uint32_t m_ThreadId;
};

class CLogger : public CSysLog
{
public:
    static char const *const DEBUG_DECORATION;
    static char const *const TRACE_DECORATION;
    static char const *const TEST_DECORATION;
    // The message buffer with its terminator: longer messages are cut to 4095 characters.
    static const std::uint32_t MAX_MESSAGE_SIZE = 4096;

    virtual ~CLogger();

    static void Debug(CLogInfo &info, char const *const format, va_list arguments)
        __attribute__((format(printf, 2, 0)));
    static void Debug(CLogInfo &info, std::string const *const category, char const *const format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
    static void Trace(CLogInfo &info, unsigned char level, CLogInfo::LogCategory category, char const *const format,
                      va_list arguments) __attribute__((format(printf, 4, 0)));
    static void Trace(CLogInfo &info, char const *const format, va_list arguments)
        __attribute__((format(printf, 2, 0)));
    static void Trace(CLogInfo &info, unsigned char level, char const *const format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
    static void Trace(CLogInfo &info, CLogInfo::LogCategory category, char const *const format, va_list arguments)
        __attribute__((format(printf, 3, 0)));
    static void Test(char const *const format, va_list arguments) __attribute__((format(printf, 1, 0)));

    static void DebugOn(bool on);
    static void TraceOn(bool on);
    static void SetTraceLevel(unsigned char level);
    static void SetDebugFilter(char const *category, bool on);
    static void SetDebugFilter(std::string const *category, bool on);
    static void SetDebugFilterAll();
    static void ClearDebugFilter();
    static void SetSystemName(char const *name);
    static void SetHostName(char const *name);
    static void SetProcessName(char const *name);
    static void SetLogfile(char const *path);
    static void SetDecoration(char const *decoration);
    static void SetStderr(bool on);
    static void SetSyslogd(bool on);
    static void Flush();
    // Writes what is queued and stops the writer thread; a later record starts it again.
    static void ShutDown();

private:
    CLogger();
    CLogger(const CLogger &) = delete;
    CLogger &operator=(const CLogger &) = delete;

    static CLogger &theLogger();
    static void WriteRecord(std::string const &record);
    std::string SourceText() const;
    friend struct LoggerExit;

    std::string m_SystemName;
    std::string m_HostName;
    std::string m_ProcessName;

    // Set at start-up, before records are made on other threads (the filter map has no lock).
    static std::atomic<bool> m_bDebugOn;
    static std::atomic<bool> m_bTraceOn;
    static std::atomic<unsigned char> m_CurrentNoiseLevel;
    static std::atomic<unsigned char> m_DefaultNoiseLevel;
    static std::map<std::string, bool> m_DebugFilter;
    static std::atomic<bool> m_bDebugFilterAll;
    static std::atomic<bool> m_bLoggerCreated;
};

} // namespace local

// What most code calls. The owner and category of LogDebug are accepted and not used.
void LogDebug(void const *owner, char const *category, char const *format, ...) __attribute__((format(printf, 3, 4)));
void LogTrace(unsigned char level, char const *format, ...) __attribute__((format(printf, 2, 3)));

namespace local
{
using ::LogDebug;
using ::LogTrace;
}
