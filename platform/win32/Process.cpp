#include "platform/win32/Process.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace {

HANDLE const CURRENT_PROCESS = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));
HANDLE const CURRENT_THREAD = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

FILETIME ticksOf(timeval const &tv)
{
    return QuadToFileTime(static_cast<ULONGLONG>(tv.tv_sec) * 10000000ull + static_cast<ULONGLONG>(tv.tv_usec) * 10ull);
}

BOOL times(int who, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime, LPFILETIME userTime)
{
    rusage ru;
    if (getrusage(who, &ru) != 0)
        return FALSE;
    if (creationTime)
        *creationTime = QuadToFileTime(0);
    if (exitTime)
        *exitTime = QuadToFileTime(0);
    if (kernelTime)
        *kernelTime = ticksOf(ru.ru_stime);
    if (userTime)
        *userTime = ticksOf(ru.ru_utime);
    return TRUE;
}

}  // namespace

DWORD GetCurrentThreadId()
{
    // Not cached: a forked child's thread has a new id. Kernel ids fit in 32 bits.
    return static_cast<DWORD>(syscall(SYS_gettid));
}

DWORD GetCurrentProcessId()
{
    return static_cast<DWORD>(getpid());
}

HANDLE GetCurrentThread()
{
    return CURRENT_THREAD;
}

HANDLE GetCurrentProcess()
{
    return CURRENT_PROCESS;
}

BOOL GetThreadTimes(HANDLE thread, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                    LPFILETIME userTime)
{
    if (thread != CURRENT_THREAD)
        return FALSE;
    return times(RUSAGE_THREAD, creationTime, exitTime, kernelTime, userTime);
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime)
{
    if (process != CURRENT_PROCESS)
        return FALSE;
    return times(RUSAGE_SELF, creationTime, exitTime, kernelTime, userTime);
}
