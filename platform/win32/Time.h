#pragma once
// File times and system time: 100-nanosecond units since 1 January 1601 (UTC).
#include "platform/win32/Types.h"

class ACE_Time_Value;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

void GetSystemTimeAsFileTime(LPFILETIME fileTime);
// Fails (FALSE) for file times with the top bit set, as the system call does.
BOOL FileTimeToSystemTime(const FILETIME *fileTime, LPSYSTEMTIME systemTime);
// Fails for fields out of range (month 1-12, day within the month, year 1601-30827, ...).
BOOL SystemTimeToFileTime(const SYSTEMTIME *systemTime, LPFILETIME fileTime);
void GetSystemTime(LPSYSTEMTIME systemTime);

// The file-time conversions that ACE_Time_Value has only on Windows.
// The time value counts from 1 January 1970; arithmetic wraps as unsigned 64-bit.
ACE_Time_Value TimeValueFromFileTime(const FILETIME &fileTime);
FILETIME FileTimeFromTimeValue(const ACE_Time_Value &timeValue);

// Distance between the two epochs in 100-nanosecond units.
constexpr ULONGLONG FILETIME_TO_TIMEVAL_SKEW = 116444736000000000ull;

inline ULONGLONG FileTimeToQuad(const FILETIME &ft)
{
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

inline FILETIME QuadToFileTime(ULONGLONG q)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(q & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(q >> 32);
    return ft;
}
