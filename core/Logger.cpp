/*
 * Builds log records on the calling thread and hands each finished line to the CSysLog base for
 * writing. LogDebug and LogTrace capture the ids and time in a CLogInfo; the static CLogger
 * methods then test their switches, lay out the line and pass it to the one instance that
 * theLogger makes on first need. The switches, noise level and debug filter are static and can be
 * set without creating that instance, while the name and output setters create it.
 */
#include "core/Logger.h"

#include "core/DebugSink.h"
#include "core/TimeCode.h"
#include "platform/win32/Process.h"

#include <boost/thread/mutex.hpp>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <ctime>

namespace local
{

// ---------------------------------------------------------------- CLogInfo

const std::uint32_t CLogInfo::MAX_TIMESTAMP_SIZE;

// The ids and the time are taken on the thread that logs, so they stay the caller's own when
// another thread writes the record.
CLogInfo::CLogInfo() : m_ProcessId(GetCurrentProcessId()), m_ThreadId(GetCurrentThreadId())
{
    FormatTimeStamp();
}

void CLogInfo::FormatTimeStamp()
{
    CTimeCode now = CTimeCode::Now();
    timeval tv = now;
    // Cut, not rounded: 42999 microseconds give 42, so the value stays within 0 to 999 and fits
    // three digits.
    int milliseconds = static_cast<int>(tv.tv_usec / 1000);
    std::time_t seconds = static_cast<std::time_t>(tv.tv_sec);
    // The local time of a second is found once per thread: localtime_r takes the time zone's
    // process-wide lock, which threads logging at once would queue on.
    thread_local std::time_t cachedSecond = -1;
    thread_local char cached[MAX_TIMESTAMP_SIZE];
    thread_local std::size_t cachedLength = 0;
    if (seconds != cachedSecond) {
        std::tm local;
        cachedLength = 0;
        if (localtime_r(&seconds, &local))
            cachedLength = std::strftime(cached, sizeof cached, "%b %d %H:%M:%S", &local);
        // After a failure the key goes back to -1, so the next call tries again instead of reusing
        // an empty text.
        cachedSecond = cachedLength ? seconds : -1;
    }
    if (cachedLength == 0) {
        m_TimeStamp = "ERROR: strftime()";
        return;
    }
    // ".mmm " by hand: a printf call here cost more than the rest of the stamp.
    char text[MAX_TIMESTAMP_SIZE + 8];
    // The cached text is at most 63 characters and five more follow, which fits the 72 bytes. With
    // 42 milliseconds the tail is ".042 ".
    std::memcpy(text, cached, cachedLength);
    char *p = text + cachedLength;
    *p++ = '.';
    *p++ = static_cast<char>('0' + milliseconds / 100 % 10);
    *p++ = static_cast<char>('0' + milliseconds / 10 % 10);
    *p++ = static_cast<char>('0' + milliseconds % 10);
    *p++ = ' ';
    m_TimeStamp.assign(text, static_cast<std::size_t>(p - text));
}

// ---------------------------------------------------------------- CLogger

char const *const CLogger::DEBUG_DECORATION = "DBG>>";
char const *const CLogger::TRACE_DECORATION = "TRC>>";
char const *const CLogger::TEST_DECORATION = "TST>>";
const std::uint32_t CLogger::MAX_MESSAGE_SIZE;

std::atomic<bool> CLogger::m_bDebugOn(true);
std::atomic<bool> CLogger::m_bTraceOn(false);
std::atomic<unsigned char> CLogger::m_CurrentNoiseLevel(2);
std::atomic<unsigned char> CLogger::m_DefaultNoiseLevel(2);
// Holds only the categories set explicitly; the others follow m_bDebugFilterAll.
std::map<std::string, bool> CLogger::m_DebugFilter;
std::atomic<bool> CLogger::m_bDebugFilterAll(true);
std::atomic<bool> CLogger::m_bLoggerCreated(false);

namespace
{
boost::mutex &CreationMutex()
{
    // Never deleted, so the mutex can still be locked by static destructors that log while the
    // process ends.
    static boost::mutex *m = new boost::mutex;
    return *m;
}
// Calls CreationMutex during static initialisation, so that the mutex normally exists before the
// first record asks for it.
[[maybe_unused]] const bool g_creationMutexBuilt = (CreationMutex(), true);

// Set once under CreationMutex and never deleted; other threads read it after seeing
// m_bLoggerCreated true.
CLogger *g_pLogger = nullptr;

std::string Message(char const *format, va_list arguments) __attribute__((format(printf, 1, 0)));
std::string Message(char const *format, va_list arguments)
{
    char message[CLogger::MAX_MESSAGE_SIZE];
    // Makes a null format give an empty message.
    message[0] = 0;
    if (format)
        std::vsnprintf(message, sizeof message, format, arguments);
    return message;
}

// "[process,thread] " into out (room for 32); formatted once per thread and kept while the ids
// stay (a forked child's thread has new ones).
std::size_t PutIds(char *out, CLogInfo const &info)
{
    thread_local std::uint32_t processId = 0, threadId = 0;
    thread_local char text[32];
    thread_local std::size_t length = 0;
    // The zero length covers a thread's first call, when nothing has been formatted yet.
    if (length == 0 || processId != info.m_ProcessId || threadId != info.m_ThreadId) {
        int n = std::snprintf(text, sizeof text, "[%u,%lu] ", info.m_ProcessId,
                              static_cast<unsigned long>(info.m_ThreadId));
        // snprintf returns the length the full text would have had, so it is limited to what the
        // buffer holds. Two ten-digit ids need 24 characters, well within the 31 available.
        length = n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1) : 0;
        processId = info.m_ProcessId;
        threadId = info.m_ThreadId;
    }
    std::memcpy(out, text, length);
    return length;
}

std::string Prefix(CLogInfo const &info)
{
    char prefix[32];
    std::size_t const n = PutIds(prefix, info);
    return std::string(prefix, n) + info.m_TimeStamp;
}

// Level 2 gives "(GREEN:02) " with a colour and "(02) " without one; the final blank separates it
// from the message.
std::string LevelText(unsigned char level, CLogInfo::LogCategory category)
{
    char text[32];
    switch (category) {
    case CLogInfo::GREEN: std::snprintf(text, sizeof text, "(GREEN:%02u) ", level); break;
    case CLogInfo::BLUE: std::snprintf(text, sizeof text, "(BLUE:%02u) ", level); break;
    case CLogInfo::YELLOW: std::snprintf(text, sizeof text, "(YELLOW:%02u) ", level); break;
    case CLogInfo::RED: std::snprintf(text, sizeof text, "(RED:%02u) ", level); break;
    default: std::snprintf(text, sizeof text, "(%02u) ", level); break;
    }
    return text;
}
} // namespace

// Stops the writer when the process ends; the instance itself stays, so that late records
// made by other static destructors are queued rather than crash.
struct LoggerExit
{
    ~LoggerExit()
    {
        if (g_pLogger)
            g_pLogger->FinalStop();
    }
};

CLogger::CLogger() : CSysLog("") {}

CLogger::~CLogger() = default;

CLogger &CLogger::theLogger()
{
    // The acquire load pairs with the release store below: a thread that sees true also sees the
    // finished logger and skips the lock. Threads that arrive before that are sorted out by the
    // second test, under the mutex.
    if (!m_bLoggerCreated.load(std::memory_order_acquire)) {
        boost::mutex::scoped_lock lock(CreationMutex());
        if (!g_pLogger) {
            // The debug output is made first so that it is still there when the writer ends at exit.
            TheDebugOutput();
            g_pLogger = new CLogger;
            static LoggerExit exit;
        }
        m_bLoggerCreated.store(true, std::memory_order_release);
    }
    return *g_pLogger;
}

void CLogger::WriteRecord(std::string const &record) { theLogger().CSysLog::Write(std::string(record)); }


// System "S", host "H" and process "P" give "S:H P:". Empty system and process names are left out
// along with their colons.
std::string CLogger::SourceText() const
{
    std::string text = m_SystemName;
    if (!text.empty())
        text += ":";
    text += m_HostName;
    if (!m_ProcessName.empty())
        text += " " + m_ProcessName + ":";
    return text;
}

void CLogger::Debug(CLogInfo &info, char const *const format, va_list arguments)
{
    if (!m_bDebugOn.load(std::memory_order_relaxed))
        return;
    // The whole record in one buffer and one string: the most frequent record costs one
    // allocation here, not one per part.
    static std::string const middle = std::string(" ") + DEBUG_DECORATION + " ";
    // Room for the ids (at most 31), the stamp (cut to 64), the decoration with its blanks (7,
    // within 16) and the message with its terminator (4096). A longer decoration needs the 16
    // raised, as its copy is not limited.
    char record[32 + CLogInfo::MAX_TIMESTAMP_SIZE + 16 + MAX_MESSAGE_SIZE];
    std::size_t n = PutIds(record, info);
    std::size_t const stamp = std::min<std::size_t>(info.m_TimeStamp.size(), CLogInfo::MAX_TIMESTAMP_SIZE);
    std::memcpy(record + n, info.m_TimeStamp.data(), stamp);
    n += stamp;
    std::memcpy(record + n, middle.data(), middle.size());
    n += middle.size();
    int length = 0;
    record[n] = 0;
    if (format)
        length = std::vsnprintf(record + n, MAX_MESSAGE_SIZE, format, arguments);
    // vsnprintf returns the uncut length, so a 5000-character message counts as 4095. A negative
    // result, a formatting error, adds nothing.
    n += length < 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(length), MAX_MESSAGE_SIZE - 1);
    theLogger().CSysLog::Write(std::string(record, n));
}

void CLogger::Debug(CLogInfo &info, std::string const *const category, char const *const format, va_list arguments)
{
    if (!m_bDebugOn.load(std::memory_order_relaxed))
        return;
    // A null category is filtered under the same key as an empty one.
    std::string name = category ? *category : std::string();
    auto it = m_DebugFilter.find(name);
    // An explicit entry wins over the general setting, in both directions. Using find rather than
    // operator[] keeps logging from adding entries to the unlocked map.
    bool passes = it == m_DebugFilter.end() ? m_bDebugFilterAll.load(std::memory_order_relaxed) : it->second;
    if (!passes)
        return;
    WriteRecord(Prefix(info) + " " + DEBUG_DECORATION + name + ">> " + Message(format, arguments));
}

void CLogger::Trace(CLogInfo &info, unsigned char level, CLogInfo::LogCategory category, char const *const format,
                    va_list arguments)
{
    // Higher levels are noisier: with the noise level at 2, levels 0 to 2 pass and 3 is dropped.
    // Level 0 passes whenever tracing is on.
    if (!m_bTraceOn.load(std::memory_order_relaxed) || level > m_CurrentNoiseLevel.load(std::memory_order_relaxed))
        return;
    CLogger &logger = theLogger();
    WriteRecord(Prefix(info) + logger.SourceText() + " " + LevelText(level, category) + Message(format, arguments));
}

void CLogger::Trace(CLogInfo &info, char const *const format, va_list arguments)
{
    // The default level starts at 2, equal to the initial noise level, so these records pass once
    // tracing is on, until SetTraceLevel goes below 2.
    Trace(info, m_DefaultNoiseLevel.load(std::memory_order_relaxed), CLogInfo::NO_CATEGORY, format, arguments);
}

void CLogger::Trace(CLogInfo &info, unsigned char level, char const *const format, va_list arguments)
{
    Trace(info, level, CLogInfo::NO_CATEGORY, format, arguments);
}

void CLogger::Trace(CLogInfo &info, CLogInfo::LogCategory category, char const *const format, va_list arguments)
{
    Trace(info, m_DefaultNoiseLevel.load(std::memory_order_relaxed), category, format, arguments);
}

// Tests no switch and takes no CLogInfo, so a test record is written unconditionally, without ids
// or time in its text.
void CLogger::Test(char const *const format, va_list arguments)
{
    WriteRecord(std::string(TEST_DECORATION) + " " + Message(format, arguments));
}

void CLogger::DebugOn(bool on) { m_bDebugOn.store(on); }
void CLogger::TraceOn(bool on) { m_bTraceOn.store(on); }
void CLogger::SetTraceLevel(unsigned char level) { m_CurrentNoiseLevel.store(level); }

// Adds the entry or replaces the earlier one; null and "" name the same category.
void CLogger::SetDebugFilter(char const *category, bool on) { m_DebugFilter[category ? category : ""] = on; }

void CLogger::SetDebugFilter(std::string const *category, bool on)
{
    m_DebugFilter[category ? *category : std::string()] = on;
}

void CLogger::SetDebugFilterAll()
{
    // Explicit entries go too, so exceptions must be set after this call, not before it.
    m_DebugFilter.clear();
    m_bDebugFilterAll.store(true);
}

// Calling this and then SetDebugFilter for one category lets only that category through. Debug
// records made without a category argument, such as those of LogDebug, do not consult the filter.
void CLogger::ClearDebugFilter()
{
    m_DebugFilter.clear();
    m_bDebugFilterAll.store(false);
}

void CLogger::SetSystemName(char const *name) { theLogger().m_SystemName = name ? name : ""; }
void CLogger::SetHostName(char const *name) { theLogger().m_HostName = name ? name : ""; }
void CLogger::SetProcessName(char const *name) { theLogger().m_ProcessName = name ? name : ""; }
// The CSysLog:: qualifier is needed here and below: without it the name would find this class's
// own static method, which would call itself without end.
void CLogger::SetLogfile(char const *path) { theLogger().CSysLog::SetLogfile(path); }
void CLogger::SetDecoration(char const *decoration) { theLogger().CSysLog::SetDecoration(decoration); }
void CLogger::SetStderr(bool on) { theLogger().CSysLog::SetStderr(on); }
void CLogger::SetSyslogd(bool on) { theLogger().CSysLog::SetSyslogd(on); }
void CLogger::Flush() { theLogger().CSysLog::Flush(); }
void CLogger::ShutDown()
{
    // Tested first so that shutting down a process that never logged does not create the logger.
    if (m_bLoggerCreated.load(std::memory_order_acquire))
        theLogger().AllStop();
}

} // namespace local

void LogDebug(void const *, char const *, char const *format, ...)
{
    // Made before the switches are tested, so the stamp marks the moment of the call.
    local::CLogInfo info;
    va_list arguments;
    va_start(arguments, format);
    local::CLogger::Debug(info, format, arguments);
    va_end(arguments);
}

void LogTrace(unsigned char level, char const *format, ...)
{
    local::CLogInfo info;
    va_list arguments;
    va_start(arguments, format);
    // Passing NO_CATEGORY selects the full overload directly; the level is printed without a
    // colour.
    local::CLogger::Trace(info, level, local::CLogInfo::NO_CATEGORY, format, arguments);
    va_end(arguments);
}
