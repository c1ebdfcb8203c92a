/*
 * Writes the program's debug lines to a message queue, or to a log file if the queue cannot be
 * opened, and on request to standard error as well. The free functions at the end lead to one
 * shared object, whose Output sets up the targets on first use, formats and stamps the text, and
 * then takes the lock. Under that lock CountRepeat decides whether the line is written or only
 * counted, and WriteLine sends it to the open targets. Functions whose names end in Locked, and
 * these two, expect the lock to be held already.
 */
#include "core/DebugOutput.h"
#include "core/DebugSink.h"

#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "platform/win32/Time.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace local
{

namespace
{
const char kStars[] = "******************************************************************************************\n";
// The 92 includes the terminator, which is why the console writes pass sizeof kStars - 1.
static_assert(sizeof kStars == 92, "90 asterisks and a line end");

// A monotonic clock does not jump when the system time is set. The coarse one advances only in
// steps of some milliseconds, which is fine enough for a window of one second.
long long MonotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// How many distinct texts of one second are watched for repeats.
const std::size_t kWatchedTexts = 32;

// The returned length matters: callers append their text at that offset, and a negative value
// means that formatting failed.
int Stamp(char *buffer, std::size_t size)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return std::snprintf(buffer, size, "%04hu/%02hu/%02hu %02hu:%02hu:%02hu.%03hu: ThreadID 0x%08x: ", now.wYear,
                         now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                         GetCurrentThreadId());
}

int RunLine(char *buffer, std::size_t size)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return std::snprintf(buffer, size, "%04hu/%02hu/%02hu %02hu:%02hu:%02hu.%03hu: ThreadID 0x%08x: NEW RUN STARTED\n",
                         now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                         GetCurrentThreadId());
}
// A log that a running program still writes holds its lock.
bool InUse(std::filesystem::path const &path)
{
    // O_NOFOLLOW refuses a symbolic link, and O_NONBLOCK keeps the open from waiting on a pipe of
    // that name.
    int const fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    // Tries the lock without waiting. A lock belongs to the open file, not to the process, so this
    // fresh open also collides with a log held by this very program. If the try succeeds, close
    // gives the lock up again.
    bool const held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
}

bool EchoAskedByEnvironment()
{
    const char *debug = std::getenv("QELTA_DEBUG");
    return debug && *debug && std::strcmp(debug, "0") != 0;
}
} // namespace

CDebugOutput::CDebugOutput(const char *queueName, const char *logFolder, DWORD queueTimeoutMs)
    : m_QueueName(queueName ? queueName : ""), m_LogFolder(logFolder ? logFolder : ""),
      m_QueueTimeoutMs(queueTimeoutMs), m_hConsole(INVALID_HANDLE_VALUE), m_bEchoAsked(EchoAskedByEnvironment())
{
    InitializeCriticalSection(&m_Lock);
}

// The order matters: counted repeats need the targets still open, and FlushRepeats enters the
// lock, so that is deleted last.
CDebugOutput::~CDebugOutput()
{
    FlushRepeats();
    m_Queue.Close();
    if (m_pLogFile)
        std::fclose(m_pLogFile);
    DeleteCriticalSection(&m_Lock);
}

void CDebugOutput::Setup()
{
    EnterCriticalSection(&m_Lock);
    if (m_Queue.Open(m_QueueName.c_str()) == XQUEUE_ERROR_SUCCESS) {
        m_bQueue = true;
    } else {
        char name[MAX_PATH];
        // With 0 as the number the call picks a free name and creates the file. Its LOG prefix and
        // .TMP ending are what PruneLogFiles looks for.
        if (GetTempFileNameA(m_LogFolder.c_str(), "LOG", 0, name) != 0) {
            m_pLogFile = std::fopen(name, "w");
            if (m_pLogFile) {
                // Held while the program runs, so that another program's pruning leaves this log.
                flock(fileno(m_pLogFile), LOCK_EX | LOCK_NB);
                char run[128];
                RunLine(run, sizeof run);
                std::fputs(kStars, m_pLogFile);
                std::fputs(run, m_pLogFile);
                std::fflush(m_pLogFile);
                m_LogFileName = name;
                m_bFile = true;
            }
            PruneLogFiles(name);
        }
    }
    if (m_bEchoAsked)
        OpenConsoleLocked();
    m_bSetUp = true;
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::OpenConsoleLocked()
{
    m_hConsole = GetStdHandle(STD_ERROR_HANDLE);
    if (m_hConsole == INVALID_HANDLE_VALUE)
        return;
    char run[128];
    int runLength = RunLine(run, sizeof run);
    DWORD written = 0;
    WriteFile(m_hConsole, kStars, sizeof kStars - 1, &written, nullptr);
    WriteFile(m_hConsole, kStars, sizeof kStars - 1, &written, nullptr);
    if (runLength > 0)
        WriteFile(m_hConsole, run, static_cast<DWORD>(runLength), &written, nullptr);
    m_bConsole.store(true);
}

void CDebugOutput::PruneLogFiles(std::string const &newest)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path const kept(newest);
    std::vector<std::pair<fs::file_time_type, fs::path>> others;
    // The error_code forms end the loop on a failure instead of throwing, so a folder that cannot
    // be read merely goes unpruned.
    for (fs::directory_iterator it(kept.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        fs::path const &path = it->path();
        std::string const name = path.filename().string();
        if (path == kept || name.size() < 7 || name.compare(0, 3, "LOG") != 0 ||
            name.compare(name.size() - 4, 4, ".TMP") != 0)
            continue;
        // Only our own files: a link or a folder of that name stays.
        std::error_code statError;
        if (fs::symlink_status(path, statError).type() != fs::file_type::regular)
            continue;
        fs::file_time_type const when = fs::last_write_time(path, statError);
        // A log in use is left out of the list, so it is neither removed nor counted towards the
        // limit.
        if (!statError && !InUse(path))
            others.emplace_back(when, path);
    }
    if (others.size() < KEPT_LOG_FILES)
        return;
    std::sort(others.begin(), others.end());
    // The oldest come first, and the new log takes one of the kept places. If KEPT_LOG_FILES were
    // 5, with 7 others, i would run from 0 to 2, leaving 4 and the new one.
    for (std::size_t i = 0; i + KEPT_LOG_FILES - 1 < others.size(); ++i)
        fs::remove(others[i].second, ec);
}

void CDebugOutput::Output(const char *format, va_list arguments)
{
    std::call_once(m_Setup, [this]() { Setup(); });
    if (!m_bQueue && !m_bConsole && !m_bFile)
        return;

    // The text, two guard bytes (a line end and a terminator) so that a cut text still ends a line.
    char text[BUFFER_SIZE + 2];
    int prefix = Stamp(text, BUFFER_SIZE + 1);
    if (prefix < 0)
        return;
    std::size_t room = BUFFER_SIZE + 1 - static_cast<std::size_t>(prefix);
    int wanted = format ? std::vsnprintf(text + prefix, room, format, arguments) : 0;
    // The text was cut, so its terminator sits at BUFFER_SIZE. With a size of 1024 and a prefix of
    // 50, room is 975, of which 974 are characters, ending at index 1023.
    if (wanted >= 0 && static_cast<std::size_t>(wanted) >= room) {
        text[BUFFER_SIZE] = '\n';
        text[BUFFER_SIZE + 1] = 0;
    }
    // One call gives one line: inner line ends become blanks, the final one stays.
    std::size_t length = std::strlen(text);
    // The last two characters are left alone, so a closing CR LF survives whole.
    for (std::size_t i = 0; i + 2 < length; ++i)
        if (text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';

    EnterCriticalSection(&m_Lock);
    long long const now = (m_RepeatClock ? m_RepeatClock : &MonotonicMs)();
    // The stamp is left out of the comparison, as its time would make equal texts differ; the same
    // text from two threads therefore counts together.
    if (CountRepeat(text + prefix, length - static_cast<std::size_t>(prefix), now))
        WriteLine(text, length);
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::WriteLine(const char *line, std::size_t length)
{
    // m_bQueue stays true after CloseQueue, so IsOpen is what stops later writes.
    if (m_bQueue && m_Queue.IsOpen())
        m_Queue.Write(line, m_QueueTimeoutMs);
    if (m_bConsole) {
        DWORD written = 0;
        WriteFile(m_hConsole, line, static_cast<DWORD>(length), &written, nullptr);
    }
    if (m_bFile) {
        std::fwrite(line, 1, length, m_pLogFile);
        // Flushed line by line, so that the last lines before a crash reach the file.
        std::fflush(m_pLogFile);
    }
}

// Returns true if the line is to be written. The count starts at 1 with the first line, so with a
// REPEAT_LIMIT of 3, five equal texts in one window give three lines and a folded count of 2.
bool CDebugOutput::CountRepeat(const char *text, std::size_t length, long long now)
{
    // The second test starts a new window if the clock runs backwards, as it may when
    // SetRepeatClock swaps it. The summaries must go out before the list is cleared.
    if (now - m_RepeatWindowStart >= 1000 || now < m_RepeatWindowStart) {
        WriteRepeatsLocked();
        m_Repeats.clear();
        m_RepeatWindowStart = now;
    }
    std::size_t const hash = std::hash<std::string_view>()(std::string_view(text, length));
    for (Repeat &r : m_Repeats) {
        if (r.hash != hash || r.text.size() != length || r.text.compare(0, length, text, length) != 0)
            continue;
        if (++r.count <= REPEAT_LIMIT)
            return true;
        ++r.folded;
        return false;
    }
    // Once the list is full, further new texts are written each time without being counted, which
    // bounds memory and search.
    if (m_Repeats.size() < kWatchedTexts)
        m_Repeats.push_back(Repeat{hash, std::string(text, length), 1, 0});
    return true;
}

// No timer calls this: a summary waits for the first Output after its window, a flush or the
// closing of the queue.
void CDebugOutput::WriteRepeatsLocked()
{
    for (Repeat &r : m_Repeats) {
        if (r.folded == 0)
            continue;
        char line[BUFFER_SIZE + 64];
        int n = Stamp(line, sizeof line);
        if (n < 0)
            continue;
        n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), "repeated %u times: %s", r.folded,
                           r.text.c_str());
        // snprintf returns the length it wanted, which may exceed the buffer, so it is held to
        // what was stored.
        std::size_t const length = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1);
        WriteLine(line, length);
        // Keeps a second flush in the same window from reporting these again.
        r.folded = 0;
    }
}

void CDebugOutput::FlushRepeats()
{
    EnterCriticalSection(&m_Lock);
    WriteRepeatsLocked();
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::SetRepeatClock(long long (*nowMs)())
{
    EnterCriticalSection(&m_Lock);
    m_RepeatClock = nowMs;
    LeaveCriticalSection(&m_Lock);
}

// Before Setup has run only the wish is stored, and Setup acts on it. Asking again while the echo
// is on does nothing, so the heading is not repeated.
void CDebugOutput::EchoToConsole(bool on)
{
    EnterCriticalSection(&m_Lock);
    m_bEchoAsked = on;
    if (!on)
        m_bConsole.store(false);
    else if (m_bSetUp && !m_bConsole.load())
        OpenConsoleLocked();
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::UseStandardErrorForConsole() {}

void CDebugOutput::CloseQueue()
{
    EnterCriticalSection(&m_Lock);
    WriteRepeatsLocked();
    m_Queue.Close();
    LeaveCriticalSection(&m_Lock);
}

namespace
{
CDebugOutput *g_pDebugOutput = nullptr;

void CloseAtExit() { g_pDebugOutput->CloseQueue(); }
} // namespace

// The object is never deleted, so static destructors that run late can still write; at exit only
// the queue is closed, after pending summaries.
CDebugOutput &TheDebugOutput()
{
    static CDebugOutput *output = []() {
        g_pDebugOutput = new CDebugOutput();
        std::atexit(CloseAtExit);
        return g_pDebugOutput;
    }();
    return *output;
}

} // namespace local

void displayDebugStringArglist(const char *format, va_list arguments)
{
    local::TheDebugOutput().Output(format, arguments);
}

void displayDebugString(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    displayDebugStringArglist(format, arguments);
    va_end(arguments);
}
