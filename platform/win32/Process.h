#pragma once
// Thread and process identities and their processor times.
#include "platform/win32/Time.h"
#include "platform/win32/Types.h"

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
