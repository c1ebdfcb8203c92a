/*
 * Checks the logger through the text it writes. Each fixture test points the static logger at a
 * fresh file, logs through the macros or the small variadic wrappers, then flushes and reads the
 * file back to compare lines with patterns. The logger's settings are shared by the whole process,
 * so the fixture puts them back after each test. Records are queued, which is why a flush or
 * shutdown must come before the file is read.
 */
#include "core/Logger.h"

#include "TestEnvironment.h"
#include "core/DebugSink.h"
#include "platform/win32/Process.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using local::CLogger;
using local::CLogInfo;

namespace
{
// Matches a stamp such as "Jan 05 12:34:56.789 ", trailing space included. The patterns add
// another space after it because the source names, empty by default, stand between the two.
const std::string kStamp = R"([A-Z][a-z]{2} \d{2} \d{2}:\d{2}:\d{2}\.\d{3} )";

// The thread id is read when this is called, so the pattern fits only records logged by the
// calling thread. The brackets are escaped for the regex.
std::string Own() { return "\\[" + std::to_string(getpid()) + "," + std::to_string(GetCurrentThreadId()) + "\\] "; }

// The attribute makes the compiler check the arguments against the format: parameter 2 is the
// format and the variable ones start at 3.
void DebugIn(const char *category, const char *format, ...) __attribute__((format(printf, 2, 3)));
void DebugIn(const char *category, const char *format, ...)
{
    CLogInfo info;
    std::string name = category;
    va_list arguments;
    va_start(arguments, format);
    CLogger::Debug(info, &name, format, arguments);
    va_end(arguments);
}

// Calls the logger directly so that a test can choose the category, which the LogTrace calls here
// do not pass.
void TraceIn(unsigned char level, CLogInfo::LogCategory category, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void TraceIn(unsigned char level, CLogInfo::LogCategory category, const char *format, ...)
{
    CLogInfo info;
    va_list arguments;
    va_start(arguments, format);
    CLogger::Trace(info, level, category, format, arguments);
    va_end(arguments);
}

void TestRecord(const char *format, ...) __attribute__((format(printf, 1, 2)));
void TestRecord(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    CLogger::Test(format, arguments);
    va_end(arguments);
}

// Every test writes to a log file of its own and leaves the settings as they are at load.
class Logger : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The counter separates the tests of one run and the process id separates runs that share
        // the scratch folder.
        static int n = 0;
        m_Path = testenv::ScratchFolder() + "/logger" + std::to_string(getpid()) + "_" + std::to_string(++n) + ".log";
        CLogger::SetStderr(false);
        CLogger::SetLogfile(m_Path.c_str());
    }
    // Without this a switch, filter or name set by one test would leak into the next, and the test
    // of the load-time settings would depend on running first.
    void TearDown() override
    {
        CLogger::DebugOn(true);
        CLogger::TraceOn(false);
        CLogger::SetTraceLevel(2);
        CLogger::SetDebugFilterAll();
        CLogger::SetSystemName("");
        CLogger::SetHostName("");
        CLogger::SetProcessName("");
        CLogger::SetLogfile("");
        CLogger::SetStderr(true);
    }
    // Flushes first, since queued records may not be in the file yet. It returns the whole file
    // each time, so a second call repeats the earlier lines.
    std::vector<std::string> Records()
    {
        CLogger::Flush();
        std::vector<std::string> lines;
        std::istringstream in(testenv::ReadFile(m_Path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::string m_Path;
};

using LoggerThreads = Logger;

// regex_match must cover the whole line, so stray text before or after a record fails the test.
bool Matches(const std::string &text, const std::string &pattern)
{
    return std::regex_match(text, std::regex(pattern));
}
} // namespace

// Of the four calls two are written: the first debug record, and the trace record made after
// tracing is turned on. The category does not appear in the text.
TEST_F(Logger, DebugOnAndTraceOffAtLoad)
{
    LogDebug(this, "CVRIX", "debug %d", 1);
    LogTrace(1, "trace %d", 1);
    CLogger::TraceOn(true);
    LogTrace(1, "trace %d", 2);
    CLogger::DebugOn(false);
    LogDebug(nullptr, nullptr, "debug %d", 2);
    std::vector<std::string> records = Records();
    ASSERT_EQ(2u, records.size());
    EXPECT_TRUE(Matches(records[0], Own() + kStamp + " DBG>> debug 1")) << records[0];
    EXPECT_TRUE(Matches(records[1], Own() + kStamp + " \\(01\\) trace 2")) << records[1];
}

TEST_F(Logger, TraceNoiseLevel)
{
    CLogger::TraceOn(true);
    // A record passes when its level is not above the limit. The limit starts at 2, so 3 is
    // dropped until the limit is raised.
    TraceIn(3, CLogInfo::NO_CATEGORY, "level 3 dropped");
    TraceIn(2, CLogInfo::NO_CATEGORY, "level 2 written");
    CLogger::SetTraceLevel(3);
    TraceIn(3, CLogInfo::NO_CATEGORY, "level 3 written");
    TraceIn(2, CLogInfo::NO_CATEGORY, "level 2 again");
    std::vector<std::string> records = Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_NE(std::string::npos, records[0].find("(02) level 2 written"));
    EXPECT_NE(std::string::npos, records[1].find("(03) level 3 written"));
    EXPECT_NE(std::string::npos, records[2].find("(02) level 2 again"));
}

TEST_F(Logger, TraceLevelTextsAndSource)
{
    // The level is padded to two digits. A category value outside the named ones, here 7, prints
    // the level alone, just like NO_CATEGORY.
    struct Case
    {
        CLogInfo::LogCategory category;
        const char *text;
    } cases[] = {{CLogInfo::NO_CATEGORY, "\\(02\\) "},       {CLogInfo::GREEN, "\\(GREEN:02\\) "},
                 {CLogInfo::BLUE, "\\(BLUE:02\\) "},         {CLogInfo::YELLOW, "\\(YELLOW:02\\) "},
                 {CLogInfo::RED, "\\(RED:02\\) "},           {static_cast<CLogInfo::LogCategory>(7), "\\(02\\) "}};
    CLogger::TraceOn(true);
    for (const Case &c : cases)
        TraceIn(2, c.category, "message");
    std::vector<std::string> records = Records();
    ASSERT_EQ(6u, records.size());
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_TRUE(Matches(records[i], Own() + kStamp + " " + cases[i].text + "message")) << records[i];

    // A system name brings its own colon, and a process name brings a leading space and a colon,
    // while the host stands bare. Empty parts leave no punctuation behind, so a process alone
    // gives " proc:".
    struct Names
    {
        const char *system, *host, *process, *source;
    } names[] = {{"Sys", "host", "proc", "Sys:host proc:"},
                 {"", "host", "", "host"},
                 {"Sys", "", "", "Sys:"},
                 {"", "", "proc", " proc:"}};
    for (const Names &n : names) {
        CLogger::SetSystemName(n.system);
        CLogger::SetHostName(n.host);
        CLogger::SetProcessName(n.process);
        TraceIn(1, CLogInfo::RED, "named");
        // The file still holds the earlier records, so only the last line belongs to this set of
        // names.
        EXPECT_TRUE(Matches(Records().back(), Own() + kStamp + n.source + " \\(RED:01\\) named")) << Records().back();
    }
    EXPECT_EQ(std::string::npos, testenv::ReadFile(m_Path).find("TRC>>"));
}

TEST_F(Logger, CategoryFilters)
{
    DebugIn("A", "a at load");
    CLogger::ClearDebugFilter();
    DebugIn("A", "a cleared");
    // After a clear, a category must be switched on by name to pass, so A is written and B is not.
    CLogger::SetDebugFilter("A", true);
    DebugIn("A", "a on");
    DebugIn("B", "b absent");
    CLogger::SetDebugFilterAll();
    DebugIn("A", "a all");
    DebugIn("B", "b all");
    std::string a = "A";
    // Switching A off after letting everything through silences A alone; B still passes without an
    // entry of its own.
    CLogger::SetDebugFilter(&a, false);
    DebugIn("A", "a off");
    DebugIn("B", "b still");
    std::vector<std::string> records = Records();
    std::vector<std::string> expected = {"A>> a at load", "A>> a on", "A>> a all", "B>> b all", "B>> b still"};
    ASSERT_EQ(expected.size(), records.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(Matches(records[i], Own() + kStamp + " DBG>>" + expected[i])) << records[i];
}

TEST_F(Logger, TestRecordsIgnoreTheSwitches)
{
    CLogger::DebugOn(false);
    CLogger::TraceOn(false);
    TestRecord("a test record %s", "here");
    // These records carry no process, thread or time, so plain equality is enough.
    EXPECT_EQ(std::vector<std::string>{"TST>> a test record here"}, Records());
}

TEST_F(Logger, LongMessageIsCutTo4095Characters)
{
    std::string text(5000, 'm');
    LogDebug(nullptr, "x", "%s", text.c_str());
    TestRecord("%s", text.c_str());
    std::vector<std::string> records = Records();
    ASSERT_EQ(2u, records.size());
    // Skips the prefix, whose length varies, by moving past the 6 characters of the marker. The
    // limit counts the message alone, so the prefix does not shorten it.
    std::size_t start = records[0].find("DBG>> ") + 6;
    EXPECT_EQ(std::string(4095, 'm'), records[0].substr(start));
    EXPECT_EQ("TST>> " + std::string(4095, 'm'), records[1]);
}

TEST_F(Logger, RecordsReachTheDebugOutput)
{
    CLogger::SetStderr(true);
    LogDebug(nullptr, "x", "to the debug output %d", 7);
    CLogger::Flush();
    const local::CDebugOutput &output = local::TheDebugOutput();
    ASSERT_TRUE(output.FileOn());
    // The output's file may hold other records too, so this searches for the text instead of
    // comparing whole lines.
    std::string logged = testenv::ReadFile(output.LogFileName());
    EXPECT_NE(std::string::npos, logged.find(" DBG>> to the debug output 7")) << logged;
}

TEST_F(Logger, ShutDownWritesQueuedRecordsAndLaterUseStartsAgain)
{
    for (int i = 0; i < 50; ++i)
        LogDebug(nullptr, "x", "before %d", i);
    CLogger::ShutDown();
    std::vector<std::string> lines;
    {
        // Reads the file directly because Records() would flush, and that could hide a ShutDown
        // that returned too early.
        std::istringstream in(testenv::ReadFile(m_Path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    ASSERT_EQ(50u, lines.size()) << "written before ShutDown returned";
    // A second call with nothing running must do no harm.
    CLogger::ShutDown();
    LogDebug(nullptr, "x", "after");
    std::vector<std::string> records = Records();
    // The 50 earlier lines remain, so the restarted logger appends to the same file.
    ASSERT_EQ(51u, records.size());
    EXPECT_NE(std::string::npos, records.back().find("DBG>> after"));
}

TEST(LogInfo, StampsTimeProcessAndThread)
{
    CLogInfo info;
    EXPECT_EQ(static_cast<std::uint32_t>(getpid()), info.m_ProcessId);
    EXPECT_EQ(GetCurrentThreadId(), info.m_ThreadId);
    EXPECT_TRUE(Matches(info.m_TimeStamp, kStamp)) << info.m_TimeStamp;
    EXPECT_LT(info.m_TimeStamp.size(), CLogInfo::MAX_TIMESTAMP_SIZE);
    CLogInfo copy;
    // The assignment runs on the other thread, so the stamp carries that thread's id. Joining
    // first makes it safe to read copy here.
    std::thread([&copy]() { copy = CLogInfo(); }).join();
    EXPECT_NE(info.m_ThreadId, copy.m_ThreadId);
    copy = info;
    EXPECT_EQ(info.m_ThreadId, copy.m_ThreadId);
    EXPECT_EQ(info.m_TimeStamp, copy.m_TimeStamp);
}

TEST_F(LoggerThreads, RecordsFromEightThreadsAllArriveInOrder)
{
    const int kThreads = 8, kRecords = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t]() {
            for (int r = 0; r < kRecords; ++r)
                LogDebug(nullptr, "x", "thread %d record %d", t, r);
        });
    // All threads must finish before the flush in Records(), or late records could be missed.
    for (std::thread &thread : threads)
        thread.join();
    std::vector<int> next(kThreads, 0);
    // A single digit is enough for threads 0 to 7; more than ten threads would need a wider group.
    std::regex record(R"(.* DBG>> thread (\d) record (\d+))");
    std::vector<std::string> records = Records();
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kRecords), records.size());
    for (const std::string &line : records) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, record)) << line;
        int t = std::stoi(m[1]);
        // Order is promised within each thread, not between threads. After "thread 3 record 4",
        // next[3] is 5.
        EXPECT_EQ(next[t], std::stoi(m[2]));
        // Continues from the number seen, so one gap gives one failure instead of failing every
        // later record.
        next[t] = std::stoi(m[2]) + 1;
    }
}
