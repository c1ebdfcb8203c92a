#include "core/SysLog.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
std::string LogPath(const char *what)
{
    static int n = 0;
    return testenv::ScratchFolder() + "/" + what + std::to_string(++n) + ".log";
}

std::vector<std::string> Lines(const std::string &path)
{
    std::vector<std::string> lines;
    std::istringstream in(testenv::ReadFile(path));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }
} // namespace

TEST(SysLog, LogFileGetsEachRecordOnItsOwnLine)
{
    local::CSysLog log;
    log.SetStderr(false);
    std::string path = LogPath("lines");
    log.SetLogfile(path.c_str());
    EXPECT_TRUE(Exists(path)) << "made at once";
    EXPECT_EQ("", testenv::ReadFile(path));
    log.Write("one");
    log.Write("[deco] ", "two");
    log.Write(nullptr);
    log.Flush();
    EXPECT_EQ((std::vector<std::string>{"one", "[deco] two", ""}), Lines(path));

    // A file that cannot be made leaves the earlier one in use.
    log.SetLogfile((testenv::ScratchFolder() + "/missing/folder.log").c_str());
    log.Write("three");
    log.Flush();
    EXPECT_EQ("three", Lines(path).back());

    // Setting the same file again empties it.
    log.SetLogfile(path.c_str());
    EXPECT_EQ("", testenv::ReadFile(path));

    // Without a file, records no longer reach it; with both outputs off they are dropped.
    log.SetLogfile("");
    log.Write("dropped");
    log.Flush();
    EXPECT_EQ("", testenv::ReadFile(path));
}

TEST(SysLog, AllStopWritesWhatIsQueuedAndWriteStartsAgain)
{
    local::CSysLog log("name");
    log.SetStderr(false);
    std::string path = LogPath("stop");
    log.SetLogfile(path.c_str());
    EXPECT_TRUE(log.Running());
    for (int i = 0; i < 100; ++i)
        log.Write(std::to_string(i).c_str());
    log.AllStop();
    EXPECT_FALSE(log.Running());
    std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(100u, lines.size());
    EXPECT_EQ("99", lines.back());
    log.AllStop(); // nothing to do
    log.Flush();   // returns at once without a writer
    EXPECT_FALSE(log.Running());

    log.Write("after the stop");
    EXPECT_TRUE(log.Running()) << "a record made after the stop starts the writer again";
    log.Flush();
    EXPECT_EQ("after the stop", Lines(path).back());
}

// Each Flush returns only after its own records are written, also when others flush at once.
TEST(SysLogThreads, FlushFromSeveralThreadsSeesItsRecords)
{
    local::CSysLog log;
    log.SetStderr(false);
    std::string path = LogPath("flush");
    log.SetLogfile(path.c_str());
    const int kThreads = 4, kRounds = 40;
    std::vector<int> missing(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t]() {
            for (int r = 0; r < kRounds; ++r) {
                std::string record = "t" + std::to_string(t) + "r" + std::to_string(r);
                log.Write(record.c_str());
                log.Flush();
                if (testenv::ReadFile(path).find(record + "\n") == std::string::npos)
                    ++missing[t];
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(0, missing[t]) << "thread " << t;
    EXPECT_EQ(static_cast<std::size_t>(kThreads * kRounds), Lines(path).size());
}

// The race the flush guards against: a record put just as an empty timed wait ends.
TEST(SysLogThreads, FlushRightAfterWriteNeverReturnsEarly)
{
    local::CSysLog log;
    log.SetStderr(false);
    std::string path = LogPath("race");
    log.SetLogfile(path.c_str());
    int missing = 0;
    // The writes fall at different points of the writer's 25 ms wait.
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i * 13 % 25));
        std::string record = "r" + std::to_string(i);
        log.Write(record.c_str());
        log.Flush();
        if (Lines(path).back() != record)
            ++missing;
    }
    EXPECT_EQ(0, missing);
}
