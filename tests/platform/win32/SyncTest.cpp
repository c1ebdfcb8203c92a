#include "platform/win32/FileMapping.h"
#include "platform/win32/HandleTable.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
// Named objects of this test process stay apart from those of tests running beside it.
const bool g_session = (setenv("QELTA_IPC_SESSION", ("w" + std::to_string(getpid())).c_str(), 1), true);

std::string Unique(const char *what)
{
    static int n = 0;
    return std::string(what) + std::to_string(++n);
}

// Runs body in a child process; its exit status, or -1 when it had to be killed.
template <class Body> int InChild(Body body, int timeoutMs = 5000)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    for (int waited = 0; waited < timeoutMs; waited += 2) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

using Clock = std::chrono::steady_clock;
long Since(Clock::time_point start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}
} // namespace

TEST(Win32Sync, CriticalSectionIsRecursive)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    bool other = true;
    std::thread([&]() { other = TryEnterCriticalSection(&section); }).join();
    EXPECT_FALSE(other) << "held by this thread";
    LeaveCriticalSection(&section);
    std::thread([&]() {
        other = TryEnterCriticalSection(&section);
        if (other)
            LeaveCriticalSection(&section);
    }).join();
    EXPECT_TRUE(other);
    DeleteCriticalSection(&section);
}

TEST(Win32Sync, AutoResetEventWakesOneWaitAtATime)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0)) << "created signalled";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "and reset by the wait";
    SetEvent(event);
    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0)) << "two sets are one signal";
    auto start = Clock::now();
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 30));
    EXPECT_GE(Since(start), 29);
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 0));
    EXPECT_FALSE(SetEvent(nullptr));
}

TEST(Win32Sync, ManualResetEventStaysSignalled)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    SetEvent(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    ResetEvent(event);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    CloseHandle(event);
}

TEST(Win32Sync, NamedEventCrossesProcesses)
{
    std::string name = Unique("event");
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    HANDLE again = CreateEventA(nullptr, FALSE, TRUE, name.c_str());
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(again, 0)) << "the existing state, not the new initial one";
    CloseHandle(again);
    int status = InChild([&name]() {
        HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str());
        if (!opened)
            return 1;
        usleep(20000);
        return SetEvent(opened) ? 0 : 2;
    });
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 3000));
    EXPECT_EQ(0, status);
    CloseHandle(event);
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str())) << "gone with its creator";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(nullptr, OpenEventA(EVENT_ALL_ACCESS, FALSE, ""));
}

TEST(Win32Sync, NamedMutexExcludesOtherProcessesAndIsAbandonedByTheDead)
{
    std::string name = Unique("mutex");
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name.c_str());
    ASSERT_NE(nullptr, mutex);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0)) << "recursive for its owner";
    ReleaseMutex(mutex);
    // Another process cannot take it while this thread holds it.
    EXPECT_EQ(0, InChild([&name]() {
                  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
                  return m && WaitForSingleObject(m, 20) == WAIT_TIMEOUT ? 0 : 1;
              }));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex)) << "no longer owned";
    EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
    // A child that dies holding it leaves it abandoned: the next wait gets it.
    EXPECT_EQ(0, InChild([&name]() {
                  HANDLE m = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, name.c_str());
                  return m && WaitForSingleObject(m, 1000) == WAIT_OBJECT_0 ? 0 : 1;
              }));
    EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 1000));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST(Win32Sync, SharedObjectNames)
{
    std::string plain = win32_detail::SharedObjectName('f', "XQUEUE_DEBUGDISPLAYQUEUE");
    std::string prefix = "/qelta." + std::to_string(geteuid()) + ".w" + std::to_string(getpid()) + ".f.";
    EXPECT_EQ(prefix + "XQUEUE_DEBUGDISPLAYQUEUE", plain);
    EXPECT_EQ(prefix + "a%2Fb%5Cc%20d", win32_detail::SharedObjectName('f', "a/b\\c d"));
    std::string longName = win32_detail::SharedObjectName('m', std::string(600, 'x').c_str());
    EXPECT_LE(longName.size(), 250u);
    EXPECT_NE(longName, win32_detail::SharedObjectName('m', (std::string(599, 'x') + "y").c_str()));
}

TEST(Win32FileMapping, NamedMappingIsSharedAndPrivateToTheUser)
{
    std::string name = Unique("MAP");
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, name.c_str());
    ASSERT_NE(nullptr, mapping);
    EXPECT_EQ(8192u, GetFileMappingSize(mapping));
    auto *view = static_cast<char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(nullptr, MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 8193)) << "beyond the mapping";
    std::strcpy(view + 5000, "from the parent");
    EXPECT_EQ(0, InChild([&name]() {
                  HANDLE m = OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str());
                  if (!m)
                      return 1;
                  auto *v = static_cast<char *>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
                  if (!v || std::strcmp(v + 5000, "from the parent") != 0)
                      return 2;
                  std::strcpy(v + 100, "from the child");
                  return 0;
              }));
    EXPECT_STREQ("from the child", view + 100);

    // Mode 0600 on creation; an object that others may read is refused.
    std::string posix = win32_detail::SharedObjectName('f', name.c_str());
    int fd = shm_open(posix.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    fchmod(fd, 0644);
    EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    close(fd);

    EXPECT_TRUE(FlushViewOfFile(view, 0));
    EXPECT_TRUE(UnmapViewOfFile(view));
    EXPECT_FALSE(UnmapViewOfFile(view));
    CloseHandle(mapping);
    EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_WRITE, FALSE, name.c_str()));
    EXPECT_EQ(nullptr, OpenFileMappingA(FILE_MAP_WRITE, FALSE, Unique("never").c_str()));
}
