#include "core/DebugOutput.h"
#include "core/DebugSink.h"

#include "platform/win32/File.h"
#include "platform/win32/Process.h"
#include "platform/win32/Time.h"

#include <cstdlib>
#include <cstring>

namespace local
{

namespace
{
const char kStars[] = "******************************************************************************************\n";
static_assert(sizeof kStars == 92, "90 asterisks and a line end");

int RunLine(char *buffer, std::size_t size)
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    return std::snprintf(buffer, size, "%04hu/%02hu/%02hu %02hu:%02hu:%02hu.%03hu: ThreadID 0x%08x: NEW RUN STARTED\n",
                         now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                         GetCurrentThreadId());
}
} // namespace

CDebugOutput::CDebugOutput(const char *queueName, const char *logFolder, DWORD queueTimeoutMs)
    : m_QueueName(queueName ? queueName : ""), m_LogFolder(logFolder ? logFolder : ""),
      m_QueueTimeoutMs(queueTimeoutMs), m_hConsole(INVALID_HANDLE_VALUE)
{
    InitializeCriticalSection(&m_Lock);
}

CDebugOutput::~CDebugOutput()
{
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
        LeaveCriticalSection(&m_Lock);
        return;
    }
    char run[128];
    int runLength = RunLine(run, sizeof run);
    m_hConsole = GetStdHandle(STD_OUTPUT_HANDLE);
    if (m_hConsole != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(m_hConsole, kStars, sizeof kStars - 1, &written, nullptr);
        WriteFile(m_hConsole, kStars, sizeof kStars - 1, &written, nullptr);
        WriteFile(m_hConsole, run, static_cast<DWORD>(runLength), &written, nullptr);
        m_bConsole = true;
    }
    char name[MAX_PATH];
    if (GetTempFileNameA(m_LogFolder.c_str(), "LOG", 0, name) != 0) {
        m_pLogFile = std::fopen(name, "w");
        if (m_pLogFile) {
            std::fputs(kStars, m_pLogFile);
            std::fputs(run, m_pLogFile);
            std::fflush(m_pLogFile);
            m_LogFileName = name;
            m_bFile = true;
        }
    }
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::Output(const char *format, va_list arguments)
{
    std::call_once(m_Setup, [this]() { Setup(); });
    if (!m_bQueue && !m_bConsole && !m_bFile)
        return;

    // The text, two guard bytes (a line end and a terminator) so that a cut text still ends a line.
    char text[BUFFER_SIZE + 2];
    SYSTEMTIME now;
    GetSystemTime(&now);
    int prefix = std::snprintf(text, BUFFER_SIZE + 1, "%04hu/%02hu/%02hu %02hu:%02hu:%02hu.%03hu: ThreadID 0x%08x: ",
                               now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                               now.wMilliseconds, GetCurrentThreadId());
    if (prefix < 0)
        return;
    std::size_t room = BUFFER_SIZE + 1 - static_cast<std::size_t>(prefix);
    int wanted = format ? std::vsnprintf(text + prefix, room, format, arguments) : 0;
    if (wanted >= 0 && static_cast<std::size_t>(wanted) >= room) {
        text[BUFFER_SIZE] = '\n';
        text[BUFFER_SIZE + 1] = 0;
    }
    // One call gives one line: inner line ends become blanks, the final one stays.
    std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i + 2 < length; ++i)
        if (text[i] == '\n' || text[i] == '\r')
            text[i] = ' ';

    EnterCriticalSection(&m_Lock);
    if (m_bQueue && m_Queue.IsOpen())
        m_Queue.Write(text, m_QueueTimeoutMs);
    if (m_bConsole) {
        DWORD written = 0;
        WriteFile(m_hConsole, text, static_cast<DWORD>(length), &written, nullptr);
    }
    if (m_bFile) {
        std::fprintf(m_pLogFile, "%s", text);
        std::fflush(m_pLogFile);
    }
    LeaveCriticalSection(&m_Lock);
}

void CDebugOutput::CloseQueue()
{
    EnterCriticalSection(&m_Lock);
    m_Queue.Close();
    LeaveCriticalSection(&m_Lock);
}

namespace
{
CDebugOutput *g_pDebugOutput = nullptr;

void CloseAtExit() { g_pDebugOutput->CloseQueue(); }
} // namespace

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
