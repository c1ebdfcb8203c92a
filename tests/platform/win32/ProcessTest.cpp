#include "platform/win32/Process.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

ULONGLONG burnUntilUserTimeGrows(ULONGLONG (*read)())
{
    ULONGLONG const start = read();
    volatile unsigned long sink = 0;
    for (int round = 0; round < 2000 && read() == start; ++round)
        for (int i = 0; i < 200000; ++i)
            sink = sink + static_cast<unsigned long>(i);
    return read() - start;
}

ULONGLONG threadUser()
{
    FILETIME k, u;
    EXPECT_TRUE(GetThreadTimes(GetCurrentThread(), nullptr, nullptr, &k, &u));
    return FileTimeToQuad(u);
}

ULONGLONG processUser()
{
    FILETIME c, e, k, u;
    EXPECT_TRUE(GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u));
    EXPECT_EQ(FileTimeToQuad(c), 0u);
    return FileTimeToQuad(u);
}

}  // namespace

TEST(Win32Process, Identities)
{
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(syscall(SYS_gettid)));
    EXPECT_NE(GetCurrentThread(), GetCurrentProcess());
}

TEST(Win32ProcessThreads, ThreadIdsDifferPerThread)
{
    DWORD const mine = GetCurrentThreadId();
    DWORD other = mine;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, mine);
    EXPECT_EQ(GetCurrentThreadId(), mine);
}

TEST(Win32Process, CpuTimesGrowWithWork)
{
    EXPECT_GT(burnUntilUserTimeGrows(threadUser), 0u);
    EXPECT_GT(burnUntilUserTimeGrows(processUser), 0u);
    FILETIME k;
    EXPECT_FALSE(GetThreadTimes(reinterpret_cast<HANDLE>(0x1234), nullptr, nullptr, &k, nullptr));
    EXPECT_FALSE(GetProcessTimes(nullptr, nullptr, nullptr, &k, nullptr));
}
