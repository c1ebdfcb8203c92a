#pragma once
// Thread and process identities and their processor times.
#include "platform/win32/Time.h"
#include "platform/win32/Types.h"

#include <cstddef>

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// Pseudo-handles, valid only in the calling thread or process, as on Windows.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

// Kernel and user times in 100-nanosecond units. Only the pseudo-handles above are
// understood; any other handle fails (FALSE). Creation and exit times are not kept
// here and come back as zero; any of the four pointers may be null.
BOOL GetThreadTimes(HANDLE thread, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                    LPFILETIME userTime);
BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime);

// Threads. A thread handle is waitable (signalled once the thread has ended) and may be
// closed while the thread runs: the thread goes on, detached. A thread can be suspended
// only before it first runs (CREATE_SUSPENDED); suspending a running thread could stop it
// inside a lock that others need, so SuspendThread refuses it (ERROR_NOT_SUPPORTED).
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
struct SECURITY_ATTRIBUTES;

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// stackSize 0: the default size. The id is the kernel's thread id.
HANDLE CreateThread(SECURITY_ATTRIBUTES *attributes, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId);
// The previous suspend count, or 0xFFFFFFFF on failure.
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// Best effort: the priority is kept for GetThreadPriority and applied as the thread's nice
// value where the process may (raising it needs a privilege most users lack); a known
// priority on a live thread handle (or GetCurrentThread()) is always TRUE.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// Module file names: only the running program (module null) is known here.
typedef void *HMODULE;
// The program's full path (symbolic links resolved). A buffer too small gets the path cut
// to size - 1 characters and terminated, the result is size and the last error
// ERROR_INSUFFICIENT_BUFFER; otherwise the result is the length without the terminator.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
