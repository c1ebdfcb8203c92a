#pragma once
// The object behind the debug output. The process has one (TheDebugOutput); tests make
// their own with another queue name or log folder.
#include "core/SharedMemQueue.h"
#include "platform/win32/File.h"
#include "platform/win32/Sync.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace local
{

class CDebugOutput
{
public:
    // The text of one call is cut to this many characters (a line end is then added).
    static constexpr unsigned BUFFER_SIZE = 16384;
    // How long a write waits for a viewer that does not read before the text is dropped.
    static constexpr DWORD QUEUE_TIMEOUT_MS = 10;

    // A new LOG file is made at the first text; the folder keeps this many, the oldest removed first.
    static constexpr unsigned KEPT_LOG_FILES = 10;

    // logFolder is a Windows path as the layer maps it (see GetTempFileNameA).
    explicit CDebugOutput(const char *queueName = "DebugDisplayQueue", const char *logFolder = "C:\\StillroomLogs",
                          DWORD queueTimeoutMs = QUEUE_TIMEOUT_MS);
    ~CDebugOutput();
    CDebugOutput(const CDebugOutput &) = delete;
    CDebugOutput &operator=(const CDebugOutput &) = delete;

    void Output(const char *format, va_list arguments) __attribute__((format(printf, 2, 0)));

    // The outputs chosen at the first call (false before it).
    bool QueueOn() const { return m_bQueue; }
    bool ConsoleOn() const { return m_bConsole.load(); }
    bool FileOn() const { return m_bFile; }
    std::string LogFileName() const { return m_LogFileName; }

    // Closes the viewer queue; later texts no longer go to it.
    void CloseQueue();

    // The texts are echoed on the console (standard error; the standard output is never written)
    // only when asked: QELTA_DEBUG set to anything but "" or "0" when the output is made, or this
    // call (a tool's -v), which wins. Takes effect at once, also after the first text.
    void EchoToConsole(bool on);
    // The console is standard error already; kept for the callers that asked for it.
    void UseStandardErrorForConsole();

    // A text written more than this many times within a second is folded: the further copies
    // are counted and written as one "repeated N times" line when the second is over.
    static constexpr unsigned REPEAT_LIMIT = 100;
    // The monotonic clock (milliseconds) of that second; null restores the system's. For tests.
    void SetRepeatClock(long long (*nowMs)());
    // Writes the pending "repeated N times" lines now (also done when the process ends).
    void FlushRepeats();

private:
    struct Repeat
    {
        std::size_t hash;
        std::string text;   // without the time stamp
        unsigned count;
        unsigned folded;
    };

    void Setup();
    // Under m_Lock: opens the console output with its banner.
    void OpenConsoleLocked();
    // Removes the oldest LOG files of the folder but the newest KEPT_LOG_FILES (the new one among them).
    static void PruneLogFiles(std::string const &newest);
    // Under m_Lock: sends one finished line to every output.
    void WriteLine(const char *line, std::size_t length);
    // Under m_Lock: false when the text is to be folded.
    bool CountRepeat(const char *text, std::size_t length, long long now);
    void WriteRepeatsLocked();

    std::string m_QueueName;
    std::string m_LogFolder;
    DWORD m_QueueTimeoutMs;
    std::once_flag m_Setup;
    CRITICAL_SECTION m_Lock;
    CXQueue m_Queue;
    bool m_bQueue = false;
    std::atomic<bool> m_bConsole{false};   // read unlocked by Output's first test
    bool m_bFile = false;
    HANDLE m_hConsole;
    std::FILE *m_pLogFile = nullptr;
    std::string m_LogFileName;
    bool m_bEchoAsked;        // under m_Lock, as is m_bSetUp
    bool m_bSetUp = false;
    long long (*m_RepeatClock)() = nullptr;
    long long m_RepeatWindowStart = 0;
    std::vector<Repeat> m_Repeats;   // the texts of the current second, a few at most
};

// The process's debug output. It is never destroyed, so that texts written while the
// process ends still go out; the viewer queue is closed at exit.
CDebugOutput &TheDebugOutput();

} // namespace local
