#include "core/Timers.h"

#include "TestEnvironment.h"
#include "core/Logger.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::string> g_lines;

void capture(char *text)
{
    g_lines.emplace_back(text);
}

void sleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

size_t leadingBlanks(std::string const &s)
{
    return s.find_first_not_of(' ');
}

void burnCpu()
{
    volatile unsigned long sink = 0;
    auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < until)
        for (int i = 0; i < 10000; ++i)
            sink = sink + static_cast<unsigned long>(i);
}

}  // namespace

TEST(AvgTimer, PrintsAverageAndCount)
{
    CAvgTimer t("paint", 1000000, false);
    char buf[256];
    t.GetPrintString(buf, sizeof buf);
    EXPECT_STREQ(buf, "paint -1.000000 mSec : 0 times\n");

    for (int i = 0; i < 3; ++i) {
        t.Start();
        sleepMs(2);
        EXPECT_FALSE(t.Stop());
    }
    EXPECT_EQ(t.Count(), 3u);
    EXPECT_GE(t.TotalUsec(), 6000u);
    t.GetPrintString(buf, sizeof buf);
    char expected[256];
    std::snprintf(expected, sizeof expected, "paint %f mSec : 3 times\n", t.TotalUsec() / 3 / 1000.0);
    EXPECT_STREQ(buf, expected);
    EXPECT_EQ(t.Count(), 3u);  // kept without reset

    char small[8];
    t.GetPrintString(small, sizeof small);
    EXPECT_EQ(std::string(small), std::string(expected, 7));  // cut to the buffer
}

TEST(AvgTimer, ResetOnPrint)
{
    CAvgTimer t("render", 1000000, true);
    t.Start();
    t.Stop();
    t.GetPrintString(nullptr, 0);  // resets even without a buffer
    EXPECT_EQ(t.Count(), 0u);
    EXPECT_EQ(t.TotalUsec(), 0u);
    char buf[64];
    t.GetPrintString(buf, sizeof buf);
    EXPECT_STREQ(buf, "render -1.000000 mSec : 0 times\n");
}

TEST(AvgTimer, ReportsOncePerInterval)
{
    CAvgTimer t("tick", 20, true);
    t.Start();
    EXPECT_FALSE(t.Stop());  // the first stop starts the interval
    t.Start();
    EXPECT_FALSE(t.Stop());
    sleepMs(30);
    t.Start();
    EXPECT_TRUE(t.Stop());
    t.Start();
    EXPECT_FALSE(t.Stop());  // the next interval starts at that report
}

TEST(ScopedTimer, NestedTimersIndentOneMore)
{
    g_lines.clear();
    {
        CScopedTimer outer("outer", capture);
        {
            CScopedTimer inner(std::string("inner"), capture);
            sleepMs(1);
        }
    }
    ASSERT_EQ(g_lines.size(), 2u);
    std::regex const form(" *CScopedTimer: (inner|outer) [0-9]+\\.[0-9]{6} mSec\n");
    EXPECT_TRUE(std::regex_match(g_lines[0], form)) << g_lines[0];
    EXPECT_TRUE(std::regex_match(g_lines[1], form)) << g_lines[1];
    EXPECT_NE(g_lines[0].find("inner"), std::string::npos);
    EXPECT_EQ(leadingBlanks(g_lines[0]), leadingBlanks(g_lines[1]) + 1);
    EXPECT_GE(leadingBlanks(g_lines[1]), 1u);
    EXPECT_EQ(CScopedTimer::m_depth.load(), 0u);
}

TEST(ScopedTimer, LongNameIsCut)
{
    g_lines.clear();
    std::string const name(5000, 'n');
    {
        CScopedTimer t(name, capture);
        CScopedTimer copy(t);  // a copy is one more live timer
    }
    ASSERT_EQ(g_lines.size(), 2u);
    EXPECT_EQ(g_lines[0].size(), 2047u);
    EXPECT_EQ(CScopedTimer::m_depth.load(), 0u);
}

TEST(ThreadTimer, NeverRunReportsZeros)
{
    g_lines.clear();
    {
        CThreadTimer t("idle %s %n", false, capture);  // the name is data, not a format
        t.Report();
    }
    ASSERT_EQ(g_lines.size(), 2u);  // Report, then the destructor's report
    std::string const expected = "idle %s %n - Process ID:" + std::to_string(getpid()) +
                                 ", Kernel:0.000000msec, User:0.000000msec, Total:0.000000msec, Real:0.000000msec\n";
    EXPECT_EQ(g_lines[0], expected);
    EXPECT_EQ(g_lines[1], expected);
}

TEST(ThreadTimer, SecondStartKeepsTheFirst)
{
    g_lines.clear();
    CThreadTimer t("twice", true, capture);
    sleepMs(10);
    t.Start();
    sleepMs(10);
    t.Stop();
    EXPECT_FALSE(t.IsRunning());
    EXPECT_GE(t.RealTotalUsec(), 19000u);
    t.Stop();  // not running: nothing added
    std::uint64_t const real = t.RealTotalUsec();
    t.Stop();
    EXPECT_EQ(t.RealTotalUsec(), real);

    t.Start();
    burnCpu();
    t.Stop();
    EXPECT_GT(t.UserTotal() + t.KernelTotal(), 0u);
    t.Reset();
    EXPECT_EQ(t.UserTotal() + t.KernelTotal() + t.RealTotalUsec(), 0u);
}

TEST(ThreadTimerThreads, MeasuresOnlyItsThreadWhileProcessTimerSeesAll)
{
    CThreadTimer thread("thread", true, nullptr);
    CProcessTimer process("process", true, nullptr);
    // The worker burns until it has had 30 ms of CPU itself, however busy the machine is.
    std::thread worker([] {
        volatile unsigned long sink = 0;
        auto const giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        timespec used {};
        do {
            for (int i = 0; i < 10000; ++i)
                sink = sink + static_cast<unsigned long>(i);
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
        } while ((used.tv_sec == 0 && used.tv_nsec < 30000000) && std::chrono::steady_clock::now() < giveUp);
    });
    worker.join();
    thread.Stop();
    process.Stop();
    // The worker's 30 ms of CPU show in the process, not in this (sleeping) thread.
    EXPECT_GE(process.UserTotal() + process.KernelTotal(), 100000u);  // 10 ms in 100-ns units
    EXPECT_LT(thread.UserTotal() + thread.KernelTotal(), process.UserTotal() + process.KernelTotal());
}

TEST(LapTimer, StreamLines)
{
    std::ostringstream os;
    {
        CLapTimer t("copy", &os);
        sleepMs(2);
        t.Report("index");
        local::CTimeCode const e = t.Elapsed();
        EXPECT_GE(e.MicrosecondsAsInt(), 2000u);
    }
    std::string const text = os.str();
    std::regex const form("copy started at: [0-9.e+]+\n"
                          "copy index elapsed: [0-9.e+-]+ milliseconds delta: [0-9.e+-]+ milliseconds\n"
                          "copy finished at: [0-9.e+]+ elapsed: [0-9.e+-]+ milliseconds\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(LapTimer, FileLines)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    {
        CLapTimer t("load", f);
        t.Report("step");
        local::CTimeCode const lap = t.Lap();
        EXPECT_LT(lap.MicrosecondsAsInt(), 10000000u);
    }
    rewind(f);
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, f))
        text += buf;
    fclose(f);
    std::regex const form("load started at: [0-9]+\\.[0-9]{6} sec\n"
                          "load step elapsed: [0-9]+\\.[0-9]{6} milliseconds delta: [0-9]+\\.[0-9]{6} milliseconds\n"
                          "load finished at: [0-9]+\\.[0-9]{6} sec elapsed: [0-9]+\\.[0-9]{6} ms\n");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(TimersThreads, ReportsReachTheLog)
{
    std::string const path = testenv::ScratchFolder() + "/timers" + std::to_string(getpid()) + ".log";
    local::CLogger::SetLogfile(path.c_str());
    local::CLogger::TraceOn(true);
    local::CLogger::SetTraceLevel(1);
    {
        CThreadTimer t("ptimer-probe %d", false, nullptr);
        CLapTimer lap("lap-probe");
        lap.Report("middle");
    }
    local::CLogger::Flush();
    local::CLogger::TraceOn(false);
    local::CLogger::SetLogfile("");
    std::string const log = testenv::ReadFile(path);
    EXPECT_NE(log.find("ptimer-probe %d - Process ID:" + std::to_string(getpid()) + ", Kernel:0.000000msec"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("lap-probe started"), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("lap-probe middle elapsed: [0-9.]+ milliseconds delta: +[0-9.]+ "
                                                  "milliseconds")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex("lap-probe finished, elapsed: +[0-9.]+ ms"))) << log;
}
