#include "platform/win32/Time.h"

#include <ace/Time_Value.h>

#include <ctime>

namespace {

constexpr ULONGLONG TICKS_PER_SEC = 10000000ull;
constexpr ULONGLONG TICKS_PER_DAY = TICKS_PER_SEC * 86400ull;

// Days from 1 January 1601 to the given civil date (proleptic Gregorian).
std::int64_t daysFrom1601(std::int64_t y, unsigned m, unsigned d)
{
    // Howard Hinnant's days_from_civil, shifted to the 1601 epoch.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t daysFrom1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    return daysFrom1970 + 134774;  // 1601-01-01 lies 134774 days before 1970-01-01
}

bool isLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned daysInMonth(unsigned y, unsigned m)
{
    static const unsigned days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

void GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const ULONGLONG q = static_cast<ULONGLONG>(static_cast<std::int64_t>(ts.tv_sec)) * TICKS_PER_SEC +
                        static_cast<ULONGLONG>(ts.tv_nsec / 100) + FILETIME_TO_TIMEVAL_SKEW;
    *fileTime = QuadToFileTime(q);
}

BOOL FileTimeToSystemTime(const FILETIME *fileTime, LPSYSTEMTIME st)
{
    if (!fileTime || !st)
        return FALSE;
    const ULONGLONG q = FileTimeToQuad(*fileTime);
    if (q >> 63)
        return FALSE;
    const ULONGLONG days = q / TICKS_PER_DAY;
    const ULONGLONG rest = q % TICKS_PER_DAY;

    // civil_from_days on days since 1970.
    const std::int64_t z = static_cast<std::int64_t>(days) - 134774 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);

    st->wYear = static_cast<WORD>(y);
    st->wMonth = static_cast<WORD>(m);
    st->wDay = static_cast<WORD>(d);
    st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1 January 1601 was a Monday
    st->wHour = static_cast<WORD>(rest / (TICKS_PER_SEC * 3600));
    st->wMinute = static_cast<WORD>(rest / (TICKS_PER_SEC * 60) % 60);
    st->wSecond = static_cast<WORD>(rest / TICKS_PER_SEC % 60);
    st->wMilliseconds = static_cast<WORD>(rest % TICKS_PER_SEC / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME *st, LPFILETIME fileTime)
{
    if (!st || !fileTime)
        return FALSE;
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
        st->wDay > daysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
        st->wSecond > 59 || st->wMilliseconds > 999)
        return FALSE;
    const std::int64_t days = daysFrom1601(st->wYear, st->wMonth, st->wDay);
    const ULONGLONG q = static_cast<ULONGLONG>(days) * TICKS_PER_DAY +
                        (st->wHour * 3600ull + st->wMinute * 60ull + st->wSecond) * TICKS_PER_SEC +
                        st->wMilliseconds * 10000ull;
    *fileTime = QuadToFileTime(q);
    return TRUE;
}

void GetSystemTime(LPSYSTEMTIME systemTime)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    FileTimeToSystemTime(&ft, systemTime);
}

ACE_Time_Value TimeValueFromFileTime(const FILETIME &fileTime)
{
    const ULONGLONG q = FileTimeToQuad(fileTime) - FILETIME_TO_TIMEVAL_SKEW;
    // Like ACE on Windows, the tick count is taken as unsigned after removing the skew.
    return ACE_Time_Value(static_cast<time_t>(q / TICKS_PER_SEC),
                          static_cast<suseconds_t>((q % TICKS_PER_SEC) / 10));
}

FILETIME FileTimeFromTimeValue(const ACE_Time_Value &tv)
{
    const ULONGLONG q = static_cast<ULONGLONG>(static_cast<std::int64_t>(tv.sec())) * TICKS_PER_SEC +
                        static_cast<ULONGLONG>(static_cast<std::int64_t>(tv.usec())) * 10ull +
                        FILETIME_TO_TIMEVAL_SKEW;
    return QuadToFileTime(q);
}
