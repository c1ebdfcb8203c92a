/*
 * Checks the portable layer for events, counting semaphores, threads, timers, interlocked
 * arithmetic, bounded formatting and files against the real operating system, with no fakes in
 * between. Blocking calls are released either by a signal set beforehand or by a helper thread, so
 * a broken wait shows up as a hanging test as well as a failed comparison. The thread functions
 * get their state through a void pointer into the test's stack frame, which means that the test
 * must not return before the thread has finished with it. File tests work on paths that carry the
 * process id and remove what they created at their end.
 */
#include "playback/OSIndependent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The process id in the name keeps two runs of the tests at the same time from overwriting each
// other's files.
std::string TempPath(char const *name)
{
    char const *dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the path would start at the root folder. With
    // process 321 and the name "short", the fallback gives "/tmp/qelta_playback_321_short".
    return std::string(dir && *dir ? dir : "/tmp") + "/qelta_playback_" + std::to_string(getpid()) + "_" + name;
}

// Gives back what the command wrote to its standard output. The exit status is dropped, and a
// failed start gives the same empty string as a silent command, so callers have to compare the
// text.
std::string RunCommand(std::string const &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[256];
    // A call of fgets takes at most 255 characters here, so a longer line arrives in pieces that
    // the loop joins again.
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    return out;
}

TEST(OSIndependentEvent, StatesSignalsAndAutomaticReset)
{
    OSIndependentEvent manual(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    EXPECT_EQ(OSIndependentEvent::eNotSignaled, manual.TestGetEvent());
    manual.Signal();
    EXPECT_EQ(OSIndependentEvent::eSignaled, manual.TestGetEvent());
    // Asked twice on purpose: for a manual event, asking must not consume the signal.
    EXPECT_EQ(OSIndependentEvent::eSignaled, manual.TestGetEvent());
    manual.Reset();
    EXPECT_EQ(OSIndependentEvent::eNotSignaled, manual.TestGetEvent());

    OSIndependentEvent automatic(OSIndependentEvent::eAutomaticReset, OSIndependentEvent::eSignaled);
    // The event starts signaled, so this returns at once; nothing else in the test would ever
    // release it.
    automatic.WaitAndBlockGetEvent();  // consumes the signal
    EXPECT_EQ(OSIndependentEvent::eNotSignaled, automatic.TestGetEvent());

    // A copy is the same event, and it stays usable after the original goes.
    OSIndependentEvent copy(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    {
        OSIndependentEvent original(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
        // Assigned before the signal is given. A copy of the mere state would still read not
        // signaled below; the check passes if both objects refer to one event.
        copy = original;
        original.Signal();
    }
    EXPECT_EQ(OSIndependentEvent::eSignaled, copy.TestGetEvent());
}

TEST(OSIndependentEventThreads, MultipleEventsAnyAndAll)
{
    OSIndependentEvent e0(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    OSIndependentEvent e1(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    OSIndependentEvent e2(OSIndependentEvent::eAutomaticReset, OSIndependentEvent::eNotSignaled);

    e2.Signal();
    // The result is an index: 0 stands for the object the call is made on, 1 for e1 and 2 for e2.
    EXPECT_EQ(2, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 2, &e1, &e2));
    // e0 is a manual event and is not reset again, so it stays signaled for the rest of the test
    // and satisfies the waits with no further events.
    e0.Signal();
    EXPECT_EQ(0, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 2, &e1, &e2));
    EXPECT_EQ(0, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 0));
    // A completed wait for all has no single index to report, so it answers -1.
    EXPECT_EQ(-1, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAll, 0));
    EXPECT_EQ(-3, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAny, 1, &e1, &e2)) << "count and events differ";

    // e0 is already set here, so the wait for all below has to stay blocked until both late
    // signals have come.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        e1.Signal();
        e2.Signal();
    });
    EXPECT_EQ(-1, e0.WaitAndBlockMultipleEvents(OSIndependentEvent::eAll, 2, &e1, &e2));
    late.join();
    EXPECT_EQ(OSIndependentEvent::eNotSignaled, e2.TestGetEvent()) << "wait-all consumed the automatic event";
}

TEST(OSIndependentCountingSemaphore, AbortWinsAndRaiseCount)
{
    OSIndependentCountingSemaphore semaphore(1, 10);
    OSIndependentEvent abort(OSIndependentEvent::eManualReset, OSIndependentEvent::eSignaled);
    // A count is there, but the abort is set: abandoned, and the count stays available.
    EXPECT_EQ(OSIndependentCountingSemaphore::eAbandoned, semaphore.GetCount(1, &abort));
    // With the abort cleared, the next call can end only by taking a count. Had the abandoned call
    // used up the single one, this would block for good.
    abort.Reset();
    EXPECT_EQ(OSIndependentCountingSemaphore::eCountObtained, semaphore.GetCount(1, &abort));

    OSIndependentCountingSemaphore raised(2, 10);
    raised.RaiseCount(5);  // releases 3
    // The ceiling reported is the raised count of 5, not the 10 given to the constructor.
    EXPECT_EQ(5u, raised.GetCeiling());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(OSIndependentCountingSemaphore::eCountObtained, raised.GetCount());
    raised.RaiseCount(4);  // below the ceiling: nothing
    EXPECT_EQ(5u, raised.GetCeiling());
    abort.Signal();
    EXPECT_EQ(OSIndependentCountingSemaphore::eAbandoned, raised.GetCount(1, &abort)) << "no count left";
    // The count is put back before the abort is cleared, so the following call has something to
    // take and does not block.
    raised.ReleaseCount();
    abort.Reset();
    EXPECT_EQ(OSIndependentCountingSemaphore::eCountObtained, raised.GetCount(1, &abort));
    // No count is left and the abort is clear, so the mismatch has to be reported without waiting.
    EXPECT_EQ(OSIndependentCountingSemaphore::eFailure, raised.GetCount(2, &abort)) << "count and events differ";

    // A ceiling past the system's 32-bit limit is held to it rather than refused.
    OSIndependentCountingSemaphore unbounded(0, 0xFFFFFFFFFFFFFFFFul);
    unbounded.RaiseCount(3);
    EXPECT_EQ(OSIndependentCountingSemaphore::eCountObtained, unbounded.GetCount());
}

TEST(OSIndependentCountingSemaphoreThreads, AbortWakesABlockedTaker)
{
    OSIndependentCountingSemaphore semaphore(0, 10);
    OSIndependentEvent abort(OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled);
    // Starts at -1 to mark a taker that has not returned yet; the check after the pause relies on
    // it.
    std::atomic<int> result{-1};
    std::thread taker([&] { result = semaphore.GetCount(1, &abort); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(-1, result.load());
    abort.Signal();
    taker.join();
    EXPECT_EQ(OSIndependentCountingSemaphore::eAbandoned, result.load());
}

// Shared by the whole program, so a test that compares it has to set it to 0 first.
std::atomic<int> g_calls{0};
void Count(void *argument)
{
    ++g_calls;
    static_cast<std::atomic<int> *>(argument)->store(1);
}

// Lets a test hold a thread at a known point. The write to done is the thread's last access to the
// object, so the owner may destroy it once done reads true.
struct Gate
{
    OSIndependentEvent go{OSIndependentEvent::eManualReset, OSIndependentEvent::eNotSignaled};
    std::atomic<bool> done{false};
};

void WaitFor(void *argument)
{
    auto *gate = static_cast<Gate *>(argument);
    gate->go.WaitAndBlockGetEvent();
    gate->done = true;
}

TEST(OSIndependentThreadThreads, StartedSuspendedWaitedAndClosed)
{
    // An invalid handle counts as a thread that has ended, so the wait does not use up its 1000
    // ms.
    EXPECT_EQ(eOSIndependentThreadEnded, OSIndependentWaitForThreadToExit(OSINDEPENDENT_INVALIDTHREADHANDLE, 1000));
    EXPECT_EQ(OSINDEPENDENT_SUSPENDRESUME_FAILURE, OSIndependentResumeThread(OSINDEPENDENT_INVALIDTHREADHANDLE));
    EXPECT_EQ(OSINDEPENDENT_SUSPENDRESUME_FAILURE, OSIndependentSuspendThread(OSINDEPENDENT_INVALIDTHREADHANDLE));

    std::atomic<int> ran{0};
    g_calls = 0;
    OSIndependentThreadHandle t = OSIndependentCreateThread(0, Count, &ran, eOSIndependentThreadSuspended);
    ASSERT_NE(OSINDEPENDENT_INVALIDTHREADHANDLE, t);
    // The timeout is the expected outcome: a thread created suspended must not have touched ran
    // after 30 ms.
    EXPECT_EQ(eOSIndependentThreadTimeout, OSIndependentWaitForThreadToExit(t, 30));
    EXPECT_EQ(0, ran.load());
    // The 1 matches ResumeThread on Windows, which returns the suspend count from before the call.
    EXPECT_EQ(1u, OSIndependentResumeThread(t));
    EXPECT_EQ(eOSIndependentThreadEnded, OSIndependentWaitForThreadToExit(t, 5000));
    EXPECT_EQ(1, ran.load());
    EXPECT_EQ(1, g_calls.load());
    OSIndependentCloseThreadHandle(t);

    // A running thread is never suspended, and closing its handle lets it run to its end.
    Gate gate;
    OSIndependentThreadHandle running = OSIndependentCreateThread(0, WaitFor, &gate, eOSIndependentThreadRun);
    ASSERT_NE(OSINDEPENDENT_INVALIDTHREADHANDLE, running);
    EXPECT_EQ(OSINDEPENDENT_SUSPENDRESUME_FAILURE, OSIndependentSuspendThread(running));
    EXPECT_TRUE(OSIndependentSetThreadPriority(running, 1));
    EXPECT_EQ(eOSIndependentThreadTimeout, OSIndependentWaitForThreadToExit(running, 20));
    OSIndependentCloseThreadHandle(running);
    gate.go.Signal();
    // Closing the handle does not join the thread, so this loop is what keeps gate alive on the
    // stack until the thread has written to it for the last time.
    while (!gate.done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(OSIndependentSetThreadPriority(nullptr, 0));
    EXPECT_EQ(OSINDEPENDENT_INVALIDTHREADHANDLE,
              OSIndependentCreateThread(0, nullptr, nullptr, eOSIndependentThreadRun));
}

// Sets the two time stamps directly, so the conversion to milliseconds can be checked without
// waiting for real time to pass.
struct SettableTimer : OSIndependentFinegrainTimer
{
    void Set(std::uint64_t start, std::uint64_t stop)
    {
        m_start = start;
        m_stop = stop;
    }
};

TEST(OSIndependentFinegrainTimer, DurationInMilliseconds)
{
    SettableTimer timer;
    timer.Set(5, 5 + 15000000);  // 1.5 s in 100-ns units
    EXPECT_EQ(1500u, timer.GetDurationInMs());
    timer.Set(0, 0xFFFFFFFFFFFFFFFFull);
    // The quotient 1844674407370955 does not fit into 32 bits. The expected value is its low half,
    // so the result wraps instead of stopping at the maximum.
    EXPECT_EQ(static_cast<std::uint32_t>(0xFFFFFFFFFFFFFFFFull / 10000), timer.GetDurationInMs());

    OSIndependentFinegrainTimer real;
    EXPECT_TRUE(real.ReStartTimer());
    OSIndependentSleep(60);
    EXPECT_TRUE(real.StopTimer());
    // The lower bound leaves 5 ms for coarse clocks. The upper one is wide enough for a loaded
    // machine, yet still catches a result in a wrong unit.
    EXPECT_GE(real.GetDurationInMs(), 55u);
    EXPECT_LT(real.GetDurationInMs(), 60000u);
}

TEST(OSIndependentInterlocked, ReturnsTheNewValue)
{
    long v = 41;
    EXPECT_EQ(42, OSIndependentInterlockedIncrementLong(&v));
    EXPECT_EQ(41, OSIndependentInterlockedDecrementLong(&v));
    EXPECT_EQ(41, v);
}

TEST(OSIndependentText, BufsafeSprintf)
{
    struct Case
    {
        unsigned size;
        char const *text;
        int result;
        char const *written;  // the bytes written, terminator included where there is one
        std::size_t writtenBytes;
    } const cases[] = {
        {4, "abcdef", -1, "abcd", 4},   // cut: four characters, no terminator
        {6, "abcdef", 6, "abcdef", 6},  // exactly fits: no room for a terminator
        {7, "abcdef", 6, "abcdef", 7},  // terminated
        {1, "", 0, "", 1},
        {0, "x", -1, "", 0},
    };
    for (Case const &c : cases) {
        // Filled with a marker first, so a byte written beyond the bound can be told from one left
        // alone. The longest case writes 7 bytes, which leaves room to look at the one behind.
        char buffer[16];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.result, bufsafe_sprintf(buffer, c.size, "%s", c.text)) << c.size << " " << c.text;
        // Compared by length and not as strings, because the cut case and the exactly filled one
        // have no terminator.
        EXPECT_EQ(0, std::memcmp(buffer, c.written, c.writtenBytes)) << c.size << " " << c.text;
        EXPECT_EQ('#', buffer[c.writtenBytes]) << "nothing written past the bound";
    }
    char buffer[32];
    EXPECT_EQ(9, bufsafe_sprintf(buffer, sizeof buffer, "%d-%s", 12345, "abc"));
    EXPECT_STREQ("12345-abc", buffer);
}

TEST(OSIndependentFiles, BitmapWrittenIsReadByAnIndependentReader)
{
    std::string const path = TempPath("bitmap.bmp");
    // 5 x 5 pixels of 32 bits is exactly 100 pixel bytes.
    BITMAPINFOHEADER header{};
    header.biSize = 12345;  // written as 40 whatever the caller says
    header.biWidth = 5;
    header.biHeight = 5;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biSizeImage = 100;
    std::vector<unsigned char> pixels(100);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(OSIndependentWriteBitmap(path.c_str(), &header, pixels.data(), 100));
    EXPECT_EQ(12345u, header.biSize) << "the caller's header is left as it was";

    // Read back with the standard library first, so a mistake shared by the layer's own writer and
    // reader could not hide.
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // 14 bytes of file header, 40 of bitmap header and 100 of pixels.
    ASSERT_EQ(154u, bytes.size());
    // The numbers are little endian: the file size 154 at byte 2 and the start of the pixels, 14 +
    // 40 = 54, at byte 10.
    unsigned char const fileHeader[14] = {0x42, 0x4D, 154, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(bytes.data(), fileHeader, 14));
    EXPECT_EQ(40, bytes[14]);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 54, pixels.data(), 100));

    unsigned long size = 0;
    EXPECT_TRUE(OSIndependentGetBinaryFileSize(path.c_str(), &size));
    EXPECT_EQ(154u, size);
    BITMAPINFOHEADER back{};
    EXPECT_TRUE(OSIndependentReadBitmapHeader(path.c_str(), &back));
    EXPECT_EQ(40u, back.biSize);
    EXPECT_EQ(5, back.biWidth);
    EXPECT_EQ(32, back.biBitCount);
    std::vector<unsigned char> read(100, 0);
    EXPECT_TRUE(OSIndependentReadBitmap(path.c_str(), read.data(), 60));  // at most 60 bytes
    EXPECT_EQ(0, std::memcmp(read.data(), pixels.data(), 60));
    // The file holds 60 at this place, so a 0 shows that the reader stopped at the limit.
    EXPECT_EQ(0, read[60]);
    EXPECT_FALSE(OSIndependentReadBitmap(path.c_str(), read.data(), -1));

    // Uses whichever outside reader is installed. Without ImageMagick, python3 unpacks the header
    // fields by their offsets; if that is missing too, the output is empty and the comparison
    // fails.
    if (access("/usr/bin/identify", X_OK) == 0) {
        std::string const out = RunCommand("/usr/bin/identify -format '%m %w %h' '" + path + "' 2>&1");
        EXPECT_EQ("BMP3 5 5", out);  // ImageMagick's name for the 40-byte header
    } else {
        std::string const out = RunCommand("python3 -c \"import struct,sys;d=open(sys.argv[1],'rb').read();"
                                    "print(d[:2].decode(),struct.unpack('<I',d[2:6])[0],"
                                    "struct.unpack('<iiHH',d[18:30]))\" '" + path + "'");
        EXPECT_EQ("BM 154 (5, 5, 1, 32)\n", out);
    }
    std::remove(path.c_str());
}

TEST(OSIndependentFiles, FailuresAreFalse)
{
    std::string const missing = TempPath("missing");
    unsigned long size = 7;
    EXPECT_FALSE(OSIndependentGetBinaryFileSize(missing.c_str(), &size));
    // A failed call leaves the caller's variable as it was.
    EXPECT_EQ(7u, size);
    unsigned char buffer[8];
    EXPECT_FALSE(OSIndependentReadBinaryFileBytes(missing.c_str(), buffer, 8, 0));

    std::string const path = TempPath("short");
    {
        std::ofstream out(path, std::ios::binary);
        out << "abc";
    }
    EXPECT_FALSE(OSIndependentReadBinaryFileBytes(path.c_str(), buffer, 8, 0)) << "only 3 of 8 bytes";
    // Two bytes from offset 1 of "abc" are "bc", which just reaches the end of the file.
    EXPECT_TRUE(OSIndependentReadBinaryFileBytes(path.c_str(), buffer, 2, 1));
    EXPECT_EQ('b', buffer[0]);
    BITMAPINFOHEADER header{};
    EXPECT_FALSE(OSIndependentReadBitmapHeader(path.c_str(), &header));
    EXPECT_FALSE(OSIndependentReadBitmap(path.c_str(), buffer, 8));
    // The folder does not exist and the writer is expected to fail, not to create it.
    EXPECT_FALSE(OSIndependentWriteBitmap((TempPath("nodir") + "/x/y.bmp").c_str(), &header, buffer, 1));
    std::remove(path.c_str());
}

TEST(OSIndependentFiles, ExecutablePathIsTheProgramsFolder)
{
    char expected[4096] = {};
    // readlink adds no terminator. The zeroed array, with its last byte held back, supplies one.
    ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
    std::string folder(expected);
    folder.resize(folder.rfind('/'));
    char *path = OSIndependentExecutablePath();
    // From 200 characters on, the function is expected to give an empty string and not a cut path.
    if (folder.size() < 200)
        EXPECT_EQ(folder, std::string(path));
    else
        EXPECT_EQ(std::string(), std::string(path));
    // The path comes as a new array that belongs to the caller.
    delete[] path;
}

TEST(OSIndependentConstants, CodesAndCompressions)
{
    EXPECT_EQ(0u, Interaction_SinglePrimaryClick);
    EXPECT_EQ(3u, Interaction_DoubleSecondaryClick);
    EXPECT_EQ(5u, Interaction_PrimaryDrag);
    EXPECT_EQ(6u, Interaction_SecondaryDrag);
    EXPECT_EQ(65535u, Interaction_UnknownInteraction);
    // The character code has its first letter in the lowest byte: 0x49, 0x56, 0x34, 0x31 are I, V,
    // 4, 1.
    EXPECT_EQ(0x31345649u, OSIndependentDIBCompressionIV41);
    EXPECT_EQ(0x30355649u, OSIndependentDIBCompressionIV50);
    EXPECT_EQ(0x30316551u, OSIndependentDIBCompressionQe10);
    EXPECT_EQ(0x34504D46u, OSIndependentDIBCompressionFMP4);
    EXPECT_EQ(320u, OSIndependent_DebugBitmapWidth);
    EXPECT_EQ(240u, OSIndependent_DebugBitmapHeight);
}

}  // namespace
