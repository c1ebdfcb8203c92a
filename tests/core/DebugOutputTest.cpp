/*
 * Checks where debug texts end up: in a viewer's queue when one exists, otherwise in a LOG file,
 * with an optional echo on standard error. Many tests run the output in a child process with
 * redirected descriptors, then compare the captured console and the log with regular expressions.
 * As the child has its own memory, the parent learns what happened only from files, the queue and
 * the exit status. Others use the output directly and read its log back. The later tests cover
 * folding of repeated texts, switching the echo, and pruning of old logs.
 */
#include "core/DebugOutput.h"
#include "core/DebugSink.h"
#include "core/SysLog.h"
#include "core/Timers.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
const std::string kStars(90, '*');
// A pattern, not plain text: the asterisk is escaped and the count is in braces. kRun and kPrefix
// are patterns too.
const std::string kStarLine = "\\*{90}\\n";
const char kRun[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}: ThreadID 0x[0-9a-f]{8}: NEW RUN STARTED\n)";
const char kPrefix[] = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3}: ThreadID 0x[0-9a-f]{8}: )";

// The process id keeps test programs running side by side apart, the counter keeps names within
// one program apart. The counter has no lock, so call this from one thread at a time.
std::string UniqueName(const char *what)
{
    static int n = 0;
    return std::string(what) + std::to_string(getpid()) + "_" + std::to_string(++n);
}

std::string MakeFolder(const char *what, mode_t mode)
{
    std::string folder = testenv::ScratchFolder() + "/" + UniqueName(what);
    mkdir(folder.c_str(), mode);
    // mkdir takes the umask off the mode: 0777 under a umask of 022 would become 0755. The test of
    // an open folder needs the exact mode.
    chmod(folder.c_str(), mode);
    return folder;
}

// Names come in directory order, not sorted. Those starting with a dot are skipped, and a folder
// that cannot be opened gives an empty list.
std::vector<std::string> FilesIn(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(folder.c_str())) {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

// The attribute makes the compiler check the arguments from the third on against the format, as it
// does for printf.
void Say(local::CDebugOutput &output, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Say(local::CDebugOutput &output, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    output.Output(format, arguments);
    va_end(arguments);
}

// Runs body in a child whose standard error (the console) and standard output go to files;
// returns the console's text. The standard output must stay empty whatever the child did.
std::string ConsoleOfChild(const std::function<void()> &body, int *status = nullptr)
{
    std::string console = testenv::ScratchFolder() + "/" + UniqueName("console");
    std::string out = testenv::ScratchFolder() + "/" + UniqueName("stdout");
    int result = testenv::RunInChild([&]() {
        int err = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Done in the child, so the test program keeps its own standard error and output.
        if (err < 0 || fd < 0 || dup2(err, 2) < 0 || dup2(fd, 1) < 0)
            return 1;
        body();
        // Text still in a stdio buffer has to reach the files before the child ends, or the checks
        // below could miss it.
        std::fflush(nullptr);
        return 0;
    });
    if (status)
        *status = result;
    EXPECT_EQ("", testenv::ReadFile(out)) << "the standard output is never written";
    return testenv::ReadFile(console);
}

bool Matches(const std::string &text, const std::string &pattern)
{
    // The whole text has to match, so an extra or missing line fails as well.
    return std::regex_match(text, std::regex(pattern));
}
} // namespace

// Without a viewer: a new LOG file holds one asterisk line, the run line and then every text. The
// console (standard error) shows two asterisk lines, the run line and the texts only when asked.
TEST(DebugOutput, FallsBackToLogFileAndEchoesOnlyWhenAsked)
{
    struct Case
    {
        const char *name;
        const char *environment; // QELTA_DEBUG, null: unset
        int call;                // EchoToConsole's argument, -1: not called
        bool echoed;
    } const cases[] = {
        {"not asked", nullptr, -1, false},
        {"QELTA_DEBUG=1", "1", -1, true},
        {"QELTA_DEBUG=0", "0", -1, false},
        {"QELTA_DEBUG empty", "", -1, false},
        {"asked by a tool", nullptr, 1, true},
        {"the tool's call wins", "1", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string folder = MakeFolder("logs", 0700);
        std::string queue = UniqueName("noviewer");
        int status = -1;
        std::string console = ConsoleOfChild(
            [&]() {
                // Set in the child only, so the variable does not carry over to the next case.
                if (c.environment)
                    setenv("QELTA_DEBUG", c.environment, 1);
                local::CDebugOutput output(queue.c_str(), folder.c_str());
                // Called after the constructor and before the first text, so the last case shows a
                // call of 0 overriding QELTA_DEBUG=1.
                if (c.call >= 0)
                    output.EchoToConsole(c.call != 0);
                Say(output, "first text %d\n", 1);
                Say(output, "second\n");
            },
            &status);
        ASSERT_EQ(0, status);
        std::string texts = std::string(kPrefix) + "first text 1\\n" + kPrefix + "second\\n";
        if (c.echoed)
            EXPECT_TRUE(Matches(console, kStarLine + kStarLine + kRun + texts)) << console;
        else
            EXPECT_EQ("", console);
        std::vector<std::string> files = FilesIn(folder);
        ASSERT_EQ(1u, files.size());
        // Searching backwards from position 0 can only match at the start, so this asks whether
        // the name begins with LOG.
        EXPECT_EQ(0u, files[0].rfind("LOG", 0)) << files[0];
        struct stat st;
        ASSERT_EQ(0, stat((folder + "/" + files[0]).c_str(), &st));
        // Only the owner may read or write the log.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        std::string logged = testenv::ReadFile(folder + "/" + files[0]);
        EXPECT_TRUE(Matches(logged, kStarLine + kRun + texts)) << logged;
    }
}

// Line ends inside a text become spaces, one for each character, so \r\n gives two. Those at the
// very end stay as they are, even two of them, and none is added where the text has none.
TEST(DebugOutput, EachTextIsOneLine)
{
    struct Case
    {
        const char *text;
        const char *line;
    } cases[] = {
        {"a\nb\n", "a b\n"},
        {"a\r\nb\r\n", "a  b\r\n"},
        {"\n\nend\n", "  end\n"},
        {"no line end", "no line end"},
        {"two at the end\n\n", "two at the end\n\n"},
    };
    std::string folder = MakeFolder("lines", 0700);
    local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
    for (const Case &c : cases)
        Say(output, "%s", c.text);
    ASSERT_TRUE(output.FileOn());
    std::string logged = testenv::ReadFile(output.LogFileName());
    std::string expected = kStarLine + kRun;
    // The line goes into a pattern, so a new case with characters such as a dot or a bracket would
    // need them escaped.
    for (const Case &c : cases)
        expected += std::string(kPrefix) + std::regex_replace(c.line, std::regex("\r"), "\\r");
    EXPECT_TRUE(Matches(logged, expected)) << logged;
}

TEST(DebugOutput, LongTextIsCutAndEndsTheLine)
{
    std::string folder = MakeFolder("long", 0700);
    local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
    std::string text(20000, 'x');
    // A line end inside the part that is kept, to show that a text being cut still has it
    // replaced.
    text[100] = '\n';
    Say(output, "%s\n", text.c_str());
    Say(output, "after\n");
    std::string logged = testenv::ReadFile(output.LogFileName());
    std::size_t first = logged.find("ThreadID", kStars.size() + 60);
    ASSERT_NE(std::string::npos, first);
    std::size_t start = logged.rfind('\n', first) + 1;
    std::size_t end = logged.find('\n', start);
    // start is the beginning of the line, so the prefix counts towards BUFFER_SIZE as well.
    EXPECT_EQ(local::CDebugOutput::BUFFER_SIZE, end - start) << "the whole buffer, then the line end";
    // Counted from the first x, position 100 held the line end and now holds a space.
    EXPECT_EQ(' ', logged[start + logged.substr(start).find("xxxx") + 100]);
    EXPECT_TRUE(Matches(logged.substr(end + 1), std::string(kPrefix) + "after\\n"));
}

TEST(DebugOutput, FolderThatFailsTheChecksTurnsTheFileOff)
{
    std::string open = MakeFolder("open", 0777);
    std::string target = MakeFolder("target", 0700);
    std::string link = target + "-link";
    ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
    // Three folders that must be refused: one open to other users, a symbolic link to a good
    // folder, and one that does not exist.
    for (const std::string &folder : {open, link, target + "/missing"}) {
        local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
        std::string console = ConsoleOfChild([&]() {
            output.EchoToConsole(true);
            Say(output, "still on the console\n");
        });
        EXPECT_NE(std::string::npos, console.find("still on the console")) << folder;
        // The child worked on its own copy of output, so the parent has to write a text itself
        // before FileOn says anything about this object.
        Say(output, "x\n");
        EXPECT_FALSE(output.FileOn()) << folder;
        // For the link this lists the folder it points to, so a log written through the link would
        // be found too.
        EXPECT_TRUE(FilesIn(folder).empty()) << folder;
    }
}

// With a viewer: every text goes to its queue with its terminating zero, nothing elsewhere.
TEST(DebugOutput, WritesToTheViewerQueueOnly)
{
    std::string folder = MakeFolder("viewer", 0700);
    std::string name = UniqueName("viewer");
    CXQueue viewer;
    // The queue has to exist before the child builds its output, which looks for a viewer by this
    // name.
    ASSERT_EQ(0, viewer.Create(name.c_str(), 64, 256));
    int status = -1;
    std::string console = ConsoleOfChild(
        [&]() {
            local::CDebugOutput output(name.c_str(), folder.c_str());
            Say(output, "to the viewer\nand on\n");
        },
        &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ("", console);
    EXPECT_TRUE(FilesIn(folder).empty());
    char text[512];
    DWORD size = sizeof text, id = 0;
    ASSERT_EQ(0, viewer.Read(text, &size, &id, nullptr, 1000));
    // The size counts the terminating zero, hence one more than the length.
    EXPECT_EQ(std::strlen(text) + 1, size);
    EXPECT_TRUE(Matches(text, std::string(kPrefix) + "to the viewer and on\\n")) << text;
}

// A viewer that stops reading makes writers drop texts after a short wait, never hang.
TEST(DebugOutput, StalledViewerDoesNotBlockWriters)
{
    std::string name = UniqueName("stalled");
    CXQueue viewer;
    ASSERT_EQ(0, viewer.Create(name.c_str(), 64, 128));
    int status = testenv::RunInChild(
        [&]() {
            local::CDebugOutput output(name.c_str(), "C:\\StillroomLogs", 10);
            for (int i = 0; i < 70; ++i)
                Say(output, "%d: a text that needs one block or so\n", i);
            // Dropping texts must not make the output give up the queue; the child reports that
            // through its exit status.
            return output.QueueOn() ? 0 : 1;
        },
        10000);
    EXPECT_EQ(0, status);
    // No free block is left, so the writer did run into a full queue.
    EXPECT_EQ(0u, viewer.GetVariableBlock()->dwFreeCount);
}

// The process-wide output with its default folder: made on first use, mode 0700.
TEST(DebugOutput, ProcessOutputUsesTheStillroomFolder)
{
    int status = -1;
    std::string console = ConsoleOfChild(
        [&]() {
            displayDebugString("%s %u\n", "hello", 42u);
            displayDebugString("bye\n");
        },
        &status);
    ASSERT_EQ(0, status);
    EXPECT_EQ("", console) << "not asked to echo";
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the folder would fail the check
    // below.
    ASSERT_EQ(0, lstat(testenv::LogFolder().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    bool found = false;
    // The folder is shared by the whole test program and may hold logs of other tests, so each
    // file is searched.
    for (const std::string &file : FilesIn(testenv::LogFolder())) {
        std::string logged = testenv::ReadFile(testenv::LogFolder() + "/" + file);
        found = found || logged.find("hello 42\n") != std::string::npos;
    }
    EXPECT_TRUE(found);
}

TEST(DebugOutputThreads, TextsFromThreadsNeverInterleave)
{
    std::string folder = MakeFolder("threads", 0700);
    local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
    std::string console = ConsoleOfChild([&]() {
        output.EchoToConsole(true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&output, t]() {
                std::string body(300, static_cast<char>('a' + t));
                // Each thread repeats its own text 100 times, the most that is written within a
                // second without folding. A higher count could turn lines into a "repeated" line
                // and break the total of 400.
                for (int i = 0; i < 100; ++i)
                    Say(output, "%s\n", body.c_str());
            });
        for (std::thread &thread : threads)
            thread.join();
    });
    // The child opened the file, so the parent's output does not know its name and the folder is
    // listed instead.
    std::string logged = testenv::ReadFile(FilesIn(folder).empty() ? "" : folder + "/" + FilesIn(folder)[0]);
    for (const std::string &text : {console, logged}) {
        // One letter and 299 repeats of the same letter: a line mixing the texts of two threads
        // cannot match.
        std::regex line(std::string(kPrefix) + "([a-d])\\1{299}");
        int lines = 0;
        // 16 is the length of the searched text with its line end, so the count starts after the
        // banner, whether it has one asterisk line or two.
        std::size_t at = text.find("NEW RUN STARTED\n") + 16;
        for (std::size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1, ++lines)
            EXPECT_TRUE(std::regex_match(text.substr(at, next - at), line)) << text.substr(at, next - at);
        EXPECT_EQ(400, lines);
    }
}

namespace
{
// In milliseconds. A global, because SetRepeatClock is given a plain function and the test has to
// move the time between texts.
long long g_fakeNow = 0;
long long FakeNow() { return g_fakeNow; }

// The search goes on one character after each hit, so overlapping hits count too.
int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}
} // namespace

// A text repeated more than 100 times within a second is written 100 times, then folded into
// one "repeated N times" line when the second is over; other texts pass meanwhile.
TEST(DebugOutput, RepeatedTextIsFolded)
{
    std::string folder = MakeFolder("repeat", 0700);
    local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
    g_fakeNow = 10000;
    output.SetRepeatClock(&FakeNow);
    // The clock runs from 10000 to 10498 here. The first 100 texts are written and the other 150
    // are held back, while "other" at i = 120 still gets through.
    for (int i = 0; i < 250; ++i) {
        Say(output, "map rejected %d\n", 7);
        if (i == 120)
            Say(output, "other\n");
        g_fakeNow += 2;   // 250 texts in half a second
    }
    // A full second after the first text, so the next one makes the output write the folded line
    // first.
    g_fakeNow = 11000;
    Say(output, "next second\n");
    for (int i = 0; i < 100; ++i)
        Say(output, "map rejected %d\n", 7);   // 100 in a second: none folded
    // The last 100 texts only reached the limit, so this must not add a second "repeated" line.
    output.FlushRepeats();
    std::string logged = testenv::ReadFile(output.LogFileName());
    // The folded line ends with the text itself and is counted along with the 200 plain ones.
    EXPECT_EQ(200 + 1, CountOf(logged, "map rejected 7\n")) << "100, the folded line, 100";
    EXPECT_EQ(1, CountOf(logged, "repeated"));
    // 6 is the length of "other\n". What follows must be exactly the folded line, the new text and
    // the 100 repeats, in that order.
    EXPECT_TRUE(Matches(logged.substr(logged.find("other\n") + 6),
                        std::string(kPrefix) + "repeated 150 times: map rejected 7\\n" + kPrefix + "next second\\n(" + kPrefix +
                            "map rejected 7\\n){100}"))
        << logged;

    // What is still folded when the output ends is written then.
    std::string console = ConsoleOfChild([&]() {
        local::CDebugOutput last(UniqueName("noviewer").c_str(), folder.c_str());
        last.SetRepeatClock(&FakeNow);
        last.EchoToConsole(true);
        // The clock stands still, so only the end of the output can bring out the 3 texts above
        // the limit of 100.
        for (int i = 0; i < 103; ++i)
            Say(last, "again\n");
    });
    EXPECT_EQ(1, CountOf(console, "repeated 3 times: again\n")) << console;
}

// Switched on after the first text, the console opens then, with its banner; switched off, it
// shows nothing more. The log file has every text.
TEST(DebugOutput, EchoSwitchesAtOnce)
{
    std::string folder = MakeFolder("echo", 0700);
    int status = -1;
    std::string console = ConsoleOfChild(
        [&]() {
            local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
            output.UseStandardErrorForConsole();
            Say(output, "quiet\n");
            output.EchoToConsole(true);
            Say(output, "loud\n");
            output.EchoToConsole(false);
            Say(output, "quiet again\n");
        },
        &status);
    ASSERT_EQ(0, status);
    // The banner comes once, right before the first echoed text; neither quiet text may appear.
    EXPECT_TRUE(Matches(console, kStarLine + kStarLine + kRun + kPrefix + "loud\\n")) << console;
    std::vector<std::string> files = FilesIn(folder);
    ASSERT_EQ(1u, files.size());
    std::string logged = testenv::ReadFile(folder + "/" + files[0]);
    EXPECT_TRUE(Matches(logged, kStarLine + kRun + kPrefix + "quiet\\n" + kPrefix + "loud\\n" + kPrefix +
                                    "quiet again\\n"))
        << logged;
}

// What the library writes for itself (process-wide debug output, scoped timers, the log writer
// thread) never reaches the standard output, echoed or not.
TEST(DebugOutput, LibraryNeverWritesStandardOutput)
{
    for (bool echo : {false, true}) {
        // Each round has a new child, so the echo setting of the process-wide output starts
        // afresh.
        SCOPED_TRACE(echo);
        int status = -1;
        std::string console = ConsoleOfChild(
            [&]() {
                local::TheDebugOutput().EchoToConsole(echo);
                displayDebugString("a text\n");
                {
                    // The inner block destroys the timer while standard error and output are still
                    // being captured.
                    CScopedTimer undo("undo point");
                }
                local::CSysLog log;
                log.Write("a record");
                log.AllStop();
            },
            &status);
        ASSERT_EQ(0, status);
        for (const char *text : {"a text\n", "CScopedTimer: undo point ", "a record"})
            EXPECT_EQ(echo, console.find(text) != std::string::npos) << text << " in " << console;
    }
}

// Each run makes a LOG file; the folder keeps the newest ten LOG files, by time of last write,
// and removes the oldest first. Other files, folders and links stay.
TEST(DebugOutput, LogFolderKeepsTheNewestTen)
{
    namespace fs = std::filesystem;
    std::string folder = MakeFolder("kept", 0700);
    auto const now = fs::file_time_type::clock::now();
    std::vector<std::string> made;
    for (int i = 0; i < 12; ++i) { // LOG000000.TMP the oldest
        char name[32];
        std::snprintf(name, sizeof name, "LOG%06d.TMP", i);
        made.push_back(name);
        std::string path = folder + "/" + name;
        std::FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fclose(f);
        // The files are made within moments of each other, so their ages are set by hand: 100
        // hours for number 0 down to 89 for number 11.
        fs::last_write_time(path, now - std::chrono::hours(100 - i));
    }
    // The target of the link below. It lies in another folder, so it would only disappear if
    // pruning followed the link.
    std::string outside = MakeFolder("outside", 0700) + "/LOGtarget.TMP";
    std::fclose(std::fopen(outside.c_str(), "w"));
    ASSERT_EQ(0, symlink(outside.c_str(), (folder + "/LOGlink00.TMP").c_str()));
    ASSERT_EQ(0, mkdir((folder + "/LOGdir000.TMP").c_str(), 0700));
    std::fclose(std::fopen((folder + "/notes.txt").c_str(), "w"));
    auto logFiles = [&]() {
        std::vector<std::string> names;
        // symlink_status looks at the link itself, so LOGlink00.TMP and the folder LOGdir000.TMP
        // are not counted as log files.
        for (const std::string &name : FilesIn(folder))
            if (name.rfind("LOG", 0) == 0 && fs::symlink_status(folder + "/" + name).type() == fs::file_type::regular)
                names.push_back(name);
        // The folder lists names in no fixed order; the comparison and the binary search below
        // need them sorted.
        std::sort(names.begin(), names.end());
        return names;
    };

    std::string first;
    {
        local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
        Say(output, "run\n");
        first = fs::path(output.LogFileName()).filename().string();
    }
    // 12 old logs and the new one make 13, so numbers 0 to 2 go. Nine old ones and the new one
    // stay.
    std::vector<std::string> expected(made.begin() + 3, made.end());
    expected.push_back(first);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, logFiles());

    {
        local::CDebugOutput output(UniqueName("noviewer").c_str(), folder.c_str());
        Say(output, "run\n");
    }
    std::vector<std::string> left = logFiles();
    EXPECT_EQ(10u, left.size());
    // The second run brought the number to 11 again, so number 3 went and number 4 is now the
    // oldest.
    EXPECT_EQ(made[4], left.front()) << "the oldest went first";
    EXPECT_TRUE(std::binary_search(left.begin(), left.end(), first));
    for (const char *other : {"LOGlink00.TMP", "LOGdir000.TMP", "notes.txt"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder + "/" + other))) << other;
    EXPECT_TRUE(fs::exists(outside));
}

// A log that a running program still writes is never pruned, however old: programs started beside
// it share the folder. Two outputs at once stand for two programs.
TEST(DebugOutput, PruningLeavesTheLogOfARunningProgram)
{
    namespace fs = std::filesystem;
    std::string folder = MakeFolder("running", 0700);
    local::CDebugOutput running(UniqueName("noviewer").c_str(), folder.c_str());
    // The log is opened by the first text, so this has to come before its name is asked for.
    Say(running, "still running\n");
    std::string const path = running.LogFileName();
    ASSERT_FALSE(path.empty());
    auto const now = fs::file_time_type::clock::now();
    // By age alone this file would be the first to go: 200 hours against at most 100 for the
    // others.
    fs::last_write_time(path, now - std::chrono::hours(200)); // the oldest of all
    for (int i = 0; i < 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LOG%06d.TMP", i);
        std::string other = folder + "/" + name;
        std::fclose(std::fopen(other.c_str(), "w"));
        fs::last_write_time(other, now - std::chrono::hours(100 - i));
    }
    {
        local::CDebugOutput next(UniqueName("noviewer").c_str(), folder.c_str());
        Say(next, "next run\n");
    }
    ASSERT_TRUE(fs::exists(path));
    // Writing to a deleted file that is still open succeeds without a sign. Reading the text back
    // by path shows that the name still leads to the file being written.
    Say(running, "after the other run\n");
    std::FILE *f = std::fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, f);
    char text[4096] = {};
    // One byte less than the buffer, so the text stays terminated by zero.
    std::size_t const n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    EXPECT_NE(std::string(text, n).find("after the other run"), std::string::npos);
    // The files no program holds are pruned as before: the newest ten of them stay.
    EXPECT_FALSE(fs::exists(folder + "/LOG000000.TMP"));
    // Number 11 is the newest of the twelve, at 89 hours, and must survive while number 0 goes.
    EXPECT_TRUE(fs::exists(folder + "/LOG000011.TMP"));
}
