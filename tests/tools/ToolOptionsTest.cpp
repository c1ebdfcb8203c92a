/*
 * Checks three parts of the command-line tools: strict time parsing, option parsing, and writing
 * an output file under a temporary name before it takes its final one. The time and option tests
 * walk tables of accepted and refused input. The parse helper turns words into an argv for the
 * kCopy specification and hands back the status and what went to standard error. The ToolOutput
 * fixture gives a test its own folder under /tmp and calls WriteNewFile with a callback that plays
 * the tool's work, then looks at the status, the message and the files that remain.
 */
#include "tools/Cancel.h"
#include "tools/PendingOutput.h"
#include "tools/ToolOptions.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using vrixtool::ParsedArgs;

TEST(ToolTime, StrictTimes)
{
    // Hours have no upper limit but the 32-bit millisecond count: 1193:02:47.294 is 4294967.294 s,
    // or 4294967294 ms, one below the largest 32-bit value. One millisecond more is refused
    // although it would still fit. The fraction is a decimal one of one to three digits, so 0.5
    // means 500 ms and not 5.
    struct Case
    {
        char const *text;
        bool ok;
        std::uint32_t ms;
    } const cases[] = {
        {"0:00:00", true, 0},          {"0:0:0.5", true, 500},        {"0:01:30.5", true, 90500},
        {"1:02:03.045", true, 3723045}, {"0:00:00.999", true, 999},   {"1193:02:47.294", true, 4294967294u},
        {"0:00:00,500", false, 0},     {"1:2", false, 0},             {"0:60:00", false, 0},
        {"0:00:60", false, 0},         {"0:00:00.", false, 0},        {"0:00:00.1234", false, 0},
        {"-0:00:01", false, 0},        {"0:00:01 ", false, 0},        {"", false, 0},
        {"1193:02:47.295", false, 0},  {"99999999999:00:00", false, 0}, {"a:00:00", false, 0},
    };
    for (Case const &c : cases) {
        // A start value that none of the cases yields, so a refused text that still wrote to ms
        // would show.
        std::uint32_t ms = 12345;
        EXPECT_EQ(vrixtool::ParseTime(c.text, ms), c.ok) << c.text;
        if (c.ok)
            EXPECT_EQ(ms, c.ms) << c.text;
        else
            EXPECT_EQ(ms, 12345u) << c.text << ": a refused text leaves the value";
    }
}

// Fills the handler's place in the specifications. The tests look at parsing and file writing, so
// it has nothing to do.
int run(ParsedArgs const &) { return 0; }

// The two 2s are the least and the most operands: one gives "missing operands", three give "too
// many operands". A 0 in place of the letter means no short form, and a null value name marks a
// flag, so --from takes the next word or the text after "=", while -y takes nothing.
vrixtool::CommandSpec const kCopy = {"copy", "SRC DEST", 2, 2, "copies",
                                     {{"from", 0, "TIME", "start"}, {"force", 'y', nullptr, "replace"}}, run};

// Takes the words by value because argv needs writable characters; the pointers lead into this
// copy, which lives until the call has returned.
int parse(std::vector<std::string> words, ParsedArgs &args, std::string &err)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(&w[0]);
    // A null ends the array as it does in main's argv; argc comes from words.size() and leaves it
    // out.
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    // Standard output is captured and thrown away, which keeps the --help text out of the test's
    // own output.
    testing::internal::CaptureStdout();
    int const status = vrixtool::ParseCommandLine(kCopy, static_cast<int>(words.size()), argv.data(), args);
    testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    return status;
}

TEST(ToolCommandLine, OptionsAnywhereAndRefusalsSayWhich)
{
    // Status -1 means the line was accepted and the command may run. 0 means it is already done,
    // as with --help, and 2 is a usage error.
    struct Case
    {
        std::vector<std::string> words;
        int status;
        char const *err;  // what the line on standard error holds; "" for none
    } const cases[] = {
        {{"copy", "a", "b"}, -1, ""},
        {{"copy", "--from", "0:0:1", "a", "b", "-y"}, -1, ""},
        {{"copy", "a", "--from=0:0:1", "b"}, -1, ""},
        {{"copy", "a", "b", "--bogus"}, 2, "unknown option --bogus"},
        {{"copy", "a", "b", "--bogus=3"}, 2, "unknown option --bogus"},
        {{"copy", "a", "b", "-q"}, 2, "unknown option -q"},
        {{"copy", "a", "b", "--from"}, 2, "--from needs a value"},
        {{"copy", "a"}, 2, "missing operands"},
        {{"copy", "a", "b", "c"}, 2, "too many operands"},
        {{"copy", "--help"}, 0, ""},
        {{"copy", "--", "-a", "b"}, -1, ""},
    };
    for (Case const &c : cases) {
        ParsedArgs args;
        std::string err;
        EXPECT_EQ(parse(c.words, args, err), c.status) << c.words.back();
        // An empty expectation needs its own branch, since find("") succeeds in whatever text it
        // is given.
        if (*c.err)
            EXPECT_NE(err.find(c.err), std::string::npos) << err;
        else
            EXPECT_EQ(err, "");
    }
    // The table looks at status and message; here the parsed values are checked too, with options
    // on both sides of the operands.
    ParsedArgs args;
    std::string err;
    ASSERT_EQ(parse({"copy", "--from", "0:0:1", "a", "b", "-y"}, args, err), -1);
    EXPECT_EQ(args.operands, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(args.Value("from"), "0:0:1");
    EXPECT_TRUE(args.Has("force"));
    // The same args are parsed into again, so the operands of the first line must be gone. After
    // "--" the word -a is an operand and not an option.
    ASSERT_EQ(parse({"copy", "--", "-a", "b"}, args, err), -1);
    EXPECT_EQ(args.operands, (std::vector<std::string>{"-a", "b"}));
}

class ToolOutput : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/vrixtoolXXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        m_dir = name;
    }
    void TearDown() override
    {
        // rmdir takes an empty folder only, so the files go first, hidden leftovers included.
        for (std::string const &f : Files())
            ::unlink((m_dir + "/" + f).c_str());
        ::rmdir(m_dir.c_str());
    }
    // Hidden names are listed as well, since a forgotten temporary file would have one. The order
    // is readdir's, so a comparison with more than one name would need sorting.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(m_dir.c_str())) {
            while (dirent *e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                    names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }
    // The stream is a temporary object, closed at the end of the statement, so the bytes are in
    // the file before the caller goes on.
    static void Write(std::string const &path, std::string const &bytes) { std::ofstream(path) << bytes; }
    static std::string Read(std::string const &path)
    {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Passes the output name without an extension; the tests then look for out.vrix, so
    // WriteNewFile has to add it. Force is put straight into the parsed values, with no command
    // line involved.
    int Run(bool force, std::function<bool(std::string const &)> write, std::string &err)
    {
        ParsedArgs args;
        static vrixtool::CommandSpec const spec = {"copy", "SRC DEST", 2, 2, "copies", {}, run};
        args.command = &spec;
        if (force)
            args.values["force"] = "";
        testing::internal::CaptureStderr();
        int const status = vrixtool::WriteNewFile(args, m_dir + "/out", write);
        err = testing::internal::GetCapturedStderr();
        return status;
    }
    std::string m_dir;
};

TEST_F(ToolOutput, AnExistingOutputIsReplacedOnlyWhenWholeAndAsked)
{
    std::string const out = m_dir + "/out.vrix";
    Write(out, "old");
    auto writeNew = [](std::string const &temp) {
        Write(temp, "new");
        return true;
    };
    std::string err;
    // Without force an existing file is a usage error, status 2, and its content stays.
    EXPECT_EQ(Run(false, writeNew, err), 2);
    EXPECT_NE(err.find("out.vrix exists; --force (-y) replaces it"), std::string::npos) << err;
    EXPECT_EQ(Read(out), "old");

    // A failed write, an exception, a cancel by each signal: the old file stays, no temporary one.
    EXPECT_EQ(Run(true, [](std::string const &temp) { Write(temp, "half"); return false; }, err), 1);
    EXPECT_NE(err.find("the file there is left as it was"), std::string::npos) << err;
    // A cancel ends with the shell's status for a signal, 128 plus its number: 130 for SIGINT, 143
    // for SIGTERM, 129 for SIGHUP. It must win over the callback's true.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        auto cancelled = [signal](std::string const &temp) {
            Write(temp, "half");
            vrixtool::RaiseCancel(signal);
            return true;  // a cancelled tool may still end its work "successfully"
        };
        EXPECT_EQ(Run(true, cancelled, err), 128 + signal);
        EXPECT_NE(err.find("cancelled"), std::string::npos) << err;
    }
    EXPECT_EQ(Read(out), "old");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.vrix"});

    // Succeeds only if the cancels raised above are not carried over into a later call.
    EXPECT_EQ(Run(true, writeNew, err), 0);
    EXPECT_EQ(Read(out), "new");
    EXPECT_EQ(Files(), std::vector<std::string>{"out.vrix"});
}

TEST_F(ToolOutput, ANewOutputAppearsOnlyWhenWhole)
{
    std::string err;
    std::string seen;
    // The callback runs while the output is half made, the one moment at which the temporary name
    // and the missing final name can be seen.
    EXPECT_EQ(Run(false, [&](std::string const &temp) {
                  Write(temp, "half");
                  seen = temp;
                  // The temporary file sits in the output's folder, hidden, never at the name.
                  EXPECT_EQ(::access((m_dir + "/out.vrix").c_str(), F_OK), -1);
                  return false;
              }, err), 1);
    // rfind with position 0 tests for a prefix; what follows the last dot is left open.
    EXPECT_EQ(seen.rfind(m_dir + "/.out.vrix.", 0), 0u) << seen;
    EXPECT_NE(err.find("nothing was written"), std::string::npos) << err;
    EXPECT_TRUE(Files().empty());
}

}  // namespace
