// Names as the viewer receives them, and how each reaches the control.
#include "platform/mfc/App.h"
#include "viewer/SourceName.h"

#include <gtest/gtest.h>

using quillon::CanonicalName;
using quillon::RouteSource;
using quillon::SourceRoute;

// The second argument is the folder that relative names start from, passed in so that the results
// do not depend on where the test runs. For example, "../m/./b.vrix" from /work becomes
// /work/../m/./b.vrix and folds to /m/b.vrix.
TEST(QuillonRouting, CanonicalNames)
{
    struct Case
    {
        const char *name;
        const char *expected;
    } const cases[] = {
        // Source URLs pass unchanged, whatever their case, not made absolute.
        {"QELTAKV:eth0:239.253.1.0:50100", "QELTAKV:eth0:239.253.1.0:50100"},
        {"qeltakv::239.253.1.0:50100", "qeltakv::239.253.1.0:50100"},
        {"qeltaLogo:", "qeltaLogo:"},
        {"QeltaFile:rel/a.vrix#3", "QeltaFile:rel/a.vrix#3"},
        // The desktop's "//" after the scheme is dropped.
        {"qeltakv://eth0:239.253.1.0:50100", "qeltakv:eth0:239.253.1.0:50100"},
        {"qeltafile:///m/a.vrix#120", "qeltafile:/m/a.vrix#120"},
        // file:// URIs open their path, escapes decoded; another host's is not ours.
        {"file:///m/with%20space.vrix", "/m/with space.vrix"},
        {"file://localhost/m/a.vrix", "/m/a.vrix"},
        {"file://elsewhere/m/a.vrix", "file://elsewhere/m/a.vrix"},
        // Paths: quotes from the shell go, relative names become absolute, dots fold.
        {"\"/m/a.vrix\"", "/m/a.vrix"},
        {"a.vrix", "/work/a.vrix"},
        {"../m/./b.vrix", "/m/b.vrix"},
        {"/m/a#1.vrix", "/m/a#1.vrix"},
        {"\"\"", ""},
        {"", ""},
    };
    for (auto const &c : cases)
        EXPECT_EQ(CanonicalName(c.name, "/work"), c.expected) << c.name;
    // No cut at the old path limit.
    std::string longName = "/m/" + std::string(400, 'x') + ".vrix";
    // The name has 3 + 400 + 5 = 408 characters, well over the 260 of MAX_PATH.
    EXPECT_EQ(CanonicalName(longName, "/work"), longName);
}

// A frame number is the run of digits after the last #, and it needs a path before it. So
// "/m/a#b.vrix#7" gives frame 7, while "#12" alone, an empty number and "#b.vrix" stay part of the
// target. A number too large for an int is held at 2147483647 instead of wrapping.
TEST(QuillonRouting, SourcesReachTheControl)
{
    struct Case
    {
        const char *source;
        SourceRoute::Kind kind;
        const char *target;
        // 0 stands both for a name without a frame and for an explicit #0, so the two cannot be
        // told apart from the route.
        int frame;
    } const cases[] = {
        {"qeltafile:/m/a.vrix#120", SourceRoute::eFile, "/m/a.vrix", 120},
        {"qeltafile:/m/a.vrix#0", SourceRoute::eFile, "/m/a.vrix", 0},
        {"qeltafile:#12", SourceRoute::eFile, "#12", 0},
        {"qeltafile:/m/a#b.vrix", SourceRoute::eFile, "/m/a#b.vrix", 0},
        {"qeltafile:/m/a#b.vrix#7", SourceRoute::eFile, "/m/a#b.vrix", 7},
        {"qeltafile:/m/a.vrix#", SourceRoute::eFile, "/m/a.vrix#", 0},
        {"qeltafile:/m/a.vrix#99999999999", SourceRoute::eFile, "/m/a.vrix", 2147483647},
        {"QELTAKV:eth0:239.253.1.0:50100", SourceRoute::eBroadcast, "eth0:239.253.1.0:50100", 0},
        {"qeltakv::239.253.1.0:50100", SourceRoute::eBroadcast, ":239.253.1.0:50100", 0},
        {"qeltaLogo:", SourceRoute::eOther, "qeltaLogo:", 0},
        {"/m/a.vrix", SourceRoute::eOther, "/m/a.vrix", 0},
        {"", SourceRoute::eNone, "", 0},
    };
    for (auto const &c : cases) {
        SourceRoute r = RouteSource(c.source);
        EXPECT_EQ(r.kind, c.kind) << c.source;
        EXPECT_EQ(r.target, c.target) << c.source;
        EXPECT_EQ(r.frame, c.frame) << c.source;
    }
}

TEST(QuillonRouting, DroppedUriLists)
{
    // Left out are the comment, the blank line, the file on another host and the name with an
    // encoded zero byte. %23 decodes to #, the spaces around the last entry are trimmed, and its
    // bare newline ends a line as well as CRLF does.
    std::string list = "# a comment\r\nfile:///m/a%23b.vrix\r\n\r\nqeltakv:eth0:239.253.1.0:50100\r\n"
                       "file://otherhost/x.vrix\r\nfile:///bad%00name\r\n  file:///m/c.vrix  \n";
    std::vector<std::string> expected = {"/m/a#b.vrix", "qeltakv:eth0:239.253.1.0:50100", "/m/c.vrix"};
    EXPECT_EQ(AfxNamesFromUriList(list), expected);
}

// The first name is the one opened and a second is ignored. After "--" an argument that starts
// with a dash is a file name, and -Embedding sets its flag while the command stays FileNew.
TEST(QuillonRouting, CommandLines)
{
    struct Case
    {
        std::vector<std::string> args;
        int command;
        const char *file;
        bool embedded;
    } const cases[] = {
        {{}, CCommandLineInfo::FileNew, "", false},
        {{"/m/a.vrix"}, CCommandLineInfo::FileOpen, "/m/a.vrix", false},
        {{"--register"}, CCommandLineInfo::AppRegister, "", false},
        {{"--unregister"}, CCommandLineInfo::AppUnregister, "", false},
        {{"-Unregserver"}, CCommandLineInfo::AppUnregister, "", false},
        {{"-Embedding"}, CCommandLineInfo::FileNew, "", true},
        {{"qeltafile:/m/a.vrix#120", "second"}, CCommandLineInfo::FileOpen, "qeltafile:/m/a.vrix#120", false},
        {{"--", "-odd name.vrix"}, CCommandLineInfo::FileOpen, "-odd name.vrix", false},
    };
    for (auto const &c : cases) {
        // A new application and a new info for each case keep one command line's results out of
        // the next.
        CWinApp app("QuillonRoutingTest");
        app.m_argv = c.args;
        CCommandLineInfo info;
        app.ParseCommandLine(info);
        EXPECT_EQ(info.m_nShellCommand, c.command) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(info.m_strFileName, c.file);
        EXPECT_EQ(info.m_bRunEmbedded != FALSE, c.embedded);
    }
    CWinApp app("QuillonRoutingTest");
    app.m_argv = {"--frobnicate"};
    CCommandLineInfo info;
    app.ParseCommandLine(info);
    // An unknown option is collected with its dashes, so the caller can report it as it was typed.
    EXPECT_EQ(info.m_unknown, std::vector<std::string>{"--frobnicate"});
}
