#include "platform/win32/Time.h"

#include <ace/Time_Value.h>
#include <gtest/gtest.h>

#include <ctime>

namespace {

ULONGLONG ticksOf(std::int64_t unixSeconds)
{
    return static_cast<ULONGLONG>(unixSeconds) * 10000000ull + FILETIME_TO_TIMEVAL_SKEW;
}

}  // namespace

TEST(Win32Time, FileTimeToSystemTimeMatchesGmtime)
{
    // Leap days, century rules, both ends of the 32-bit range and the epoch.
    std::int64_t const samples[] = {0, 1, 59, 86399, 86400, 951782400, 951868800, 1173276309,
                                    4107542400LL, -2208988800LL, -11644473600LL, 0x7FFFFFFF,
                                    -0x80000000LL, 253402300799LL};
    for (std::int64_t s : samples) {
        SCOPED_TRACE(s);
        FILETIME const ft = QuadToFileTime(ticksOf(s) + 1234567);  // plus 123.4567 ms
        SYSTEMTIME st;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        time_t t = static_cast<time_t>(s);
        tm g;
        ASSERT_NE(gmtime_r(&t, &g), nullptr);
        EXPECT_EQ(st.wYear, g.tm_year + 1900);
        EXPECT_EQ(st.wMonth, g.tm_mon + 1);
        EXPECT_EQ(st.wDay, g.tm_mday);
        EXPECT_EQ(st.wDayOfWeek, g.tm_wday);
        EXPECT_EQ(st.wHour, g.tm_hour);
        EXPECT_EQ(st.wMinute, g.tm_min);
        EXPECT_EQ(st.wSecond, g.tm_sec);
        EXPECT_EQ(st.wMilliseconds, 123);

        FILETIME back;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
        EXPECT_EQ(FileTimeToQuad(back), ticksOf(s) + 1230000);
    }
}

TEST(Win32Time, ConversionLimits)
{
    SYSTEMTIME st;
    FILETIME ft = QuadToFileTime(0);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 1601);
    EXPECT_EQ(st.wDayOfWeek, 1);  // a Monday

    ft = QuadToFileTime(0x8000000000000000ull);
    EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
    ft = QuadToFileTime(0x7FFFFFFFFFFFFFFFull);
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wYear, 30828);

    SYSTEMTIME bad = {2023, 2, 0, 29, 0, 0, 0, 0};  // not a leap year
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    bad = {1600, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
    bad = {2000, 13, 0, 1, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
}

TEST(Win32Time, TimeValueConversions)
{
    FILETIME const ft = QuadToFileTime(ticksOf(1173276309) + 420005);
    ACE_Time_Value const tv = TimeValueFromFileTime(ft);
    EXPECT_EQ(tv.sec(), 1173276309);
    EXPECT_EQ(tv.usec(), 42000);  // the last 100 ns are below a microsecond
    EXPECT_EQ(FileTimeToQuad(FileTimeFromTimeValue(tv)), ticksOf(1173276309) + 420000);

    ACE_Time_Value neg;
    neg.sec(0);
    neg.usec(-5);
    EXPECT_EQ(FileTimeToQuad(FileTimeFromTimeValue(neg)), FILETIME_TO_TIMEVAL_SKEW - 50);
}

TEST(Win32Time, SystemTimeIsNow)
{
    // Against the clock the layer reads: time() lags it by up to a few milliseconds, and so can still
    // name the second before.
    FILETIME ft;
    timespec before, after;
    clock_gettime(CLOCK_REALTIME, &before);
    GetSystemTimeAsFileTime(&ft);
    clock_gettime(CLOCK_REALTIME, &after);
    ULONGLONG const q = FileTimeToQuad(ft);
    EXPECT_GE(q, ticksOf(before.tv_sec));
    EXPECT_LT(q, ticksOf(after.tv_sec + 1));

    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_GE(st.wYear, 2024);
}
