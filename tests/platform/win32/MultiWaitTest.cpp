#include "platform/win32/LastError.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
struct Handles
{
    std::vector<HANDLE> h;
    ~Handles()
    {
        for (HANDLE x : h)
            CloseHandle(x);
    }
    HANDLE add(HANDLE x)
    {
        h.push_back(x);
        return x;
    }
};

TEST(Win32MultiWaitThreads, AnyGivesTheFirstSignalledIndexAndTakesOnlyIt)
{
    Handles hs;
    HANDLE a = hs.add(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE b = hs.add(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE c = hs.add(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE list[] = {a, b, c};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, list, FALSE, 0));
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, list, FALSE, 0)); // b was consumed
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, list, FALSE, 30));
    std::thread setter([a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(a);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, list, FALSE, INFINITE));
    setter.join();
}

TEST(Win32MultiWaitThreads, AllTakesEveryObjectAtOnceOrNone)
{
    Handles hs;
    HANDLE e = hs.add(CreateEventA(nullptr, FALSE, TRUE, nullptr));
    HANDLE s = hs.add(CreateSemaphoreA(nullptr, 1, 5, nullptr));
    HANDLE m = hs.add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    HANDLE list[] = {e, s, m};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, list, TRUE, 20));
    // The failed wait-all left the automatic event and the count in place.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
    SetEvent(e);
    ReleaseSemaphore(s, 1, nullptr);
    std::thread setter([m] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        SetEvent(m);
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, list, TRUE, 2000));
    setter.join();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m, 0)); // manual reset stays signalled
}

TEST(Win32MultiWaitThreads, RefusesBadArguments)
{
    Handles hs;
    HANDLE e = hs.add(CreateEventA(nullptr, TRUE, TRUE, nullptr));
    HANDLE twice[] = {e, e};
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, twice, TRUE, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, twice, FALSE, 0));
    HANDLE bogus[] = {e, reinterpret_cast<HANDLE>(0x1234)};
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, bogus, FALSE, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, twice, FALSE, 0));
}

TEST(Win32Semaphore, CountsUpToItsMaximum)
{
    Handles hs;
    HANDLE s = hs.add(CreateSemaphoreA(nullptr, 2, 3, nullptr));
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s, 10));
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
    EXPECT_EQ(0, previous);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
    EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
    EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
    EXPECT_EQ(nullptr, CreateSemaphoreA(nullptr, 4, 3, nullptr));
    EXPECT_EQ(nullptr, CreateSemaphoreA(nullptr, 0, 0, nullptr));
    HANDLE e = hs.add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(e, 1, nullptr));
}

TEST(Win32Semaphore, NamedSemaphoreIsOneObject)
{
    Handles hs;
    HANDLE a = hs.add(CreateSemaphoreA(nullptr, 0, 2, "multiwait-sem"));
    HANDLE b = hs.add(OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, "multiwait-sem"));
    ASSERT_NE(nullptr, b);
    EXPECT_TRUE(ReleaseSemaphore(b, 1, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(a, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(b, 0));
}

TEST(Win32PulseEventThreads, ReleasesTheWaitersOfTheMomentAndLeavesItReset)
{
    for (BOOL manual : {TRUE, FALSE}) {
        Handles hs;
        HANDLE e = hs.add(CreateEventA(nullptr, manual, FALSE, nullptr));
        HANDLE other = hs.add(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        // Without waiters a pulse only resets.
        SetEvent(e);
        EXPECT_TRUE(PulseEvent(e));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));

        // Pulses go on until both waiters are out: a pulse only releases threads already
        // waiting, and how soon the two start to wait is up to the scheduler.
        std::atomic<int> released{0};
        std::thread single([&] {
            if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0)
                ++released;
        });
        std::thread multi([&] {
            HANDLE list[] = {other, e};
            if (WaitForMultipleObjects(2, list, FALSE, INFINITE) == WAIT_OBJECT_0 + 1)
                ++released;
        });
        int pulses = 0;
        for (int round = 0; round < 500 && released < 2; ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(PulseEvent(e));
            ++pulses;
        }
        EXPECT_EQ(2, released.load());
        if (released < 2) {  // let a stuck waiter go rather than hang the test
            SetEvent(other);
            SetEvent(e);
        }
        single.join();
        multi.join();
        if (!manual) {
            EXPECT_GE(pulses, 2) << "an automatic-reset pulse releases one waiter";
        }
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e, 0));
    }
}

std::atomic<int> g_ran{0};

DWORD CountAndReturn(LPVOID parameter)
{
    ++g_ran;
    return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(parameter));
}

std::atomic<int> g_waitsDone{0};

DWORD WaitForEvent(LPVOID parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    ++g_waitsDone;
    return 7;
}

TEST(Win32ThreadThreads, SuspendedThreadRunsOnlyOnceResumed)
{
    g_ran = 0;
    DWORD id = 0;
    HANDLE t = CreateThread(nullptr, 0, CountAndReturn, reinterpret_cast<LPVOID>(42), CREATE_SUSPENDED, &id);
    ASSERT_NE(nullptr, t);
    EXPECT_NE(0u, id);
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 50));
    EXPECT_EQ(0, g_ran.load());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_EQ(1u, SuspendThread(t)); // still before its start: counts up
    EXPECT_EQ(2u, ResumeThread(t));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t, 20));
    EXPECT_EQ(1u, ResumeThread(t));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
    EXPECT_EQ(1, g_ran.load());
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(42u, code);
    EXPECT_EQ(0u, ResumeThread(t));
    EXPECT_TRUE(CloseHandle(t));
}

TEST(Win32ThreadThreads, RunningThreadIsNeverSuspendedAndMayBeClosedWhileRunning)
{
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 64 * 1024, WaitForEvent, go, 0, nullptr);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(0xFFFFFFFFu, SuspendThread(t));
    EXPECT_EQ(ERROR_NOT_SUPPORTED, GetLastError());
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE list[] = {other, t};
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, list, FALSE, 30));
    SetEvent(go);
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, list, FALSE, 5000));
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(7u, code);
    CloseHandle(t);

    // Closing the handle of a running thread detaches it: it still runs to its end.
    ResetEvent(go);
    int const done = g_waitsDone;
    HANDLE u = CreateThread(nullptr, 0, WaitForEvent, go, 0, nullptr);
    EXPECT_TRUE(CloseHandle(u));
    SetEvent(go);
    for (int i = 0; i < 5000 && g_waitsDone == done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(done + 1, g_waitsDone.load());
    CloseHandle(go);
    CloseHandle(other);
}

TEST(Win32ThreadThreads, PriorityIsKeptAndBestEffort)
{
    HANDLE t = CreateThread(nullptr, 0, CountAndReturn, nullptr, CREATE_SUSPENDED, nullptr);
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_TIME_CRITICAL));
    EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, GetThreadPriority(t));
    EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_BELOW_NORMAL));
    EXPECT_FALSE(SetThreadPriority(t, 3));
    EXPECT_EQ(THREAD_PRIORITY_BELOW_NORMAL, GetThreadPriority(t));
    ResumeThread(t);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, 5000));
    CloseHandle(t);
    std::thread([] {
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST));
        EXPECT_EQ(THREAD_PRIORITY_LOWEST, GetThreadPriority(GetCurrentThread()));
    }).join();
    EXPECT_FALSE(SetThreadPriority(reinterpret_cast<HANDLE>(0x99), THREAD_PRIORITY_NORMAL));
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr));
}

TEST(Win32Module, FileNameIsTheRunningProgram)
{
    char expected[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
    char name[4096];
    DWORD n = GetModuleFileNameA(nullptr, name, sizeof name);
    EXPECT_EQ(std::strlen(expected), n);
    EXPECT_STREQ(expected, name);

    char small[5];
    EXPECT_EQ(5u, GetModuleFileNameA(nullptr, small, sizeof small));
    EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER, GetLastError());
    EXPECT_EQ(std::string(expected, 4), std::string(small));
    EXPECT_EQ(0u, GetModuleFileNameA(reinterpret_cast<HMODULE>(0x10), name, sizeof name));
}
} // namespace
