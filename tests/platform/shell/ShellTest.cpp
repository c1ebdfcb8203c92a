// Opening linked files: a fake xdg-open on PATH records the arguments it gets; associations come
// from the real xdg-mime over data and config folders the test makes (or from a fake one).
#include "platform/shell/Shell.h"

#include "platform/win32/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::string ReadAll(std::string const &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(std::string const &path, std::string const &text, mode_t mode = 0644)
{
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

bool Exists(std::string const &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string RealPath(std::string const &path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? buffer : "";
}

// Records its arguments NUL-separated after their count; written whole, then renamed into place.
char const kFakeOpen[] = "#!/bin/sh\n"
                         "{ printf '%d\\n' $#; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"$QELTA_FAKE_LOG.part\"\n"
                         "mv \"$QELTA_FAKE_LOG.part\" \"$QELTA_FAKE_LOG\"\n";
// Says text/plain for every file, and QELTA_FAKE_DEFAULT as its program; records the file's argument.
char const kFakeMime[] = "#!/bin/sh\n"
                         "case \"$2\" in\n"
                         "filetype) printf '%s\\0' \"$3\" > \"$QELTA_FAKE_LOG.mime\"; [ $# -eq 3 ] && echo 'text/plain; charset=us-ascii' ;;\n"
                         "default) printf '%s\\n' \"$QELTA_FAKE_DEFAULT\" ;;\n"
                         "esac\n";

class Shell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/qelta_shell_XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        root = pattern;
        for (char const *d : {"/fake", "/realmime", "/files", "/data", "/data/applications", "/data/applications/vendor",
                              "/config", "/system", "/empty"})
            ::mkdir((root + d).c_str(), 0755);
        WriteFile(root + "/fake/xdg-open", kFakeOpen, 0755);
        WriteFile(root + "/fake/xdg-mime", kFakeMime, 0755);
        WriteFile(root + "/fake/qtviewer", "#!/bin/sh\n", 0755);
        log = root + "/open.log";
        for (char const *name : {"PATH", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS",
                                 "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "QELTA_FAKE_LOG", "QELTA_FAKE_DEFAULT"})
            if (char const *v = std::getenv(name))
                saved[name] = v;
            else
                saved[name] = "\x01";
        for (char const *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            ::unsetenv(name);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root + "/system").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root + "/system").c_str(), 1);
        // The MIME database stays the system's: with File::MimeInfo installed, xdg-mime asks
        // mimetype, which knows no type without it.
        ::mkdir((root + "/system").c_str(), 0755);
        ::symlink("/usr/share/mime", (root + "/system/mime").c_str());
        ::setenv("QELTA_FAKE_LOG", log.c_str(), 1);
        UseFakeMime(true);
    }
    void TearDown() override
    {
        WaitForLaunchers();
        for (auto const &e : saved)
            if (e.second == "\x01")
                ::unsetenv(e.first.c_str());
            else
                ::setenv(e.first.c_str(), e.second.c_str(), 1);
        std::system(("rm -rf '" + root + "'").c_str());
    }

    // The fake xdg-mime, or the real one (with the fake xdg-open and the system's tools).
    void UseFakeMime(bool fake)
    {
        std::string path = fake ? root + "/fake:/usr/bin:/bin" : root + "/realmime:/usr/bin:/bin";
        if (!fake) {
            std::remove((root + "/realmime/xdg-open").c_str());
            ::symlink((root + "/fake/xdg-open").c_str(), (root + "/realmime/xdg-open").c_str());
            ::symlink((root + "/fake/qtviewer").c_str(), (root + "/realmime/qtviewer").c_str());
        }
        ::setenv("PATH", path.c_str(), 1);
    }

    static void WaitForLaunchers()
    {
        for (int i = 0; i < 500 && ShellLaunchersRunningForTests() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The arguments the fake xdg-open got, once it has run.
    std::vector<std::string> Opened()
    {
        for (int i = 0; i < 500 && !Exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string text = ReadAll(log);
        std::remove(log.c_str());
        std::vector<std::string> args;
        std::size_t nl = text.find('\n');
        if (nl == std::string::npos)
            return args;
        std::size_t at = nl + 1;
        while (at < text.size()) {
            std::size_t end = text.find('\0', at);
            args.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        EXPECT_EQ(std::to_string(args.size()), text.substr(0, nl));
        return args;
    }

    BOOL Open(std::string const &file, SHELLEXECUTEINFOA &info)
    {
        info = SHELLEXECUTEINFOA{};
        info.cbSize = sizeof info;
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = "open";
        info.lpFile = file.c_str();
        info.lpParameters = "";
        info.nShow = SW_SHOWNORMAL;
        return ShellExecuteEx(&info);
    }

    std::string root, log;
    std::map<std::string, std::string> saved;
};

// Launchers are reaped on threads of their own.
class ShellThreads : public Shell
{
};

TEST_F(ShellThreads, PathReachesXdgOpenAsItsOneArgument)
{
    char const *const names[] = {"plain.txt",     "with space.txt",  "quote'd \"both\".txt", "semi;colon; rm -rf x.txt",
                                 "$(touch pwned).txt", "`touch pwned2`.txt", "back\\slash & pipe|.txt", "-dash.txt",
                                 "http:look.txt"};
    for (char const *name : names) {
        SCOPED_TRACE(name);
        std::string path = root + "/files/" + name;
        WriteFile(path, "some text\n");
        SHELLEXECUTEINFOA info;
        ASSERT_TRUE(Open(path, info)) << GetLastError();
        EXPECT_EQ(33, reinterpret_cast<std::intptr_t>(info.hInstApp));
        EXPECT_EQ(nullptr, info.hProcess) << "no process handed back";
        EXPECT_EQ(std::vector<std::string>{path}, Opened());
        // xdg-mime got it as one argument too.
        EXPECT_EQ(path + std::string(1, '\0'), ReadAll(log + ".mime"));
    }
    EXPECT_FALSE(Exists(root + "/files/pwned") || Exists("pwned") || Exists("pwned2"));

    // A relative name is made absolute, so that "-dash.txt" is no option and "http:" no URL.
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, ::chdir((root + "/files").c_str()));
    for (char const *name : {"-dash.txt", "http:look.txt"}) {
        SHELLEXECUTEINFOA info;
        EXPECT_TRUE(Open(name, info));
        EXPECT_EQ(std::vector<std::string>{root + "/files/" + name}, Opened());
    }
    ASSERT_EQ(0, ::chdir(cwd));

    // Every launcher is reaped: no child is left, running or a zombie.
    WaitForLaunchers();
    EXPECT_EQ(0u, ShellLaunchersRunningForTests());
    int status = 0;
    errno = 0;
    EXPECT_EQ(-1, ::waitpid(-1, &status, WNOHANG));
    EXPECT_EQ(ECHILD, errno);
}

TEST_F(Shell, DangerousFilesAreNeverOpened)
{
    struct Case {
        char const *name;
        char const *content;
        mode_t mode;
        bool dangerous;
    } const cases[] = {
        {"notes.txt", "text\n", 0644, false},
        {"photo.jpg", "\xff\xd8\xff\xe0", 0644, false},
        {"noext", "plain words\n", 0644, false},
        {"marked.txt", "text\n", 0755, true},       // an execute bit, whatever the name
        {"group-x.txt", "text\n", 0614, true},
        {"program.dat", "\x7f" "ELF\x02\x01\x01", 0644, true},
        {"script.txt", "#!/bin/sh\necho hi\n", 0644, true},
        {"launcher.desktop", "[Desktop Entry]\nExec=sh\n", 0644, true},
        {"RUN.SH", "echo hi\n", 0644, true},
        {"tool.py", "print(1)\n", 0644, true},
        {"setup.EXE", "MZ", 0644, true},
        {"pe.dat", "MZ\x90\x00", 0644, true},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = root + "/files/" + c.name;
        WriteFile(path, c.content, c.mode);
        EXPECT_EQ(c.dangerous ? TRUE : FALSE, AssocIsDangerous(path.c_str()));
        SHELLEXECUTEINFOA info;
        BOOL opened = Open(path, info);
        EXPECT_EQ(!c.dangerous, opened != FALSE);
        if (c.dangerous) {
            EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
            EXPECT_EQ(SE_ERR_ACCESSDENIED, reinterpret_cast<std::intptr_t>(info.hInstApp));
        } else {
            EXPECT_EQ(std::vector<std::string>{path}, Opened());
        }
    }
    WaitForLaunchers();
    EXPECT_FALSE(Exists(log)) << "nothing dangerous reached xdg-open";
    EXPECT_EQ(TRUE, AssocIsDangerous((root + "/files/missing").c_str())) << "what cannot be looked at";
}

TEST_F(Shell, RefusedRequests)
{
    std::string path = root + "/files/a.txt";
    WriteFile(path, "x");
    SHELLEXECUTEINFOA info;
    EXPECT_FALSE(Open(root + "/files/missing.txt", info));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    EXPECT_EQ(SE_ERR_FNF, reinterpret_cast<std::intptr_t>(info.hInstApp));

    struct Case {
        char const *what;
        char const *verb, *parameters, *directory;
        DWORD error;
    } const cases[] = {
        {"a verb other than open", "print", nullptr, nullptr, ERROR_NO_ASSOCIATION},
        {"parameters", "open", "--evil", nullptr, ERROR_INVALID_PARAMETER},
        {"a directory", nullptr, nullptr, "/tmp", ERROR_INVALID_PARAMETER},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        info = SHELLEXECUTEINFOA{};
        info.cbSize = sizeof info;
        info.lpVerb = c.verb;
        info.lpParameters = c.parameters;
        info.lpDirectory = c.directory;
        info.lpFile = path.c_str();
        EXPECT_FALSE(ShellExecuteEx(&info));
        EXPECT_EQ(c.error, GetLastError());
    }
    info = SHELLEXECUTEINFOA{};
    info.lpFile = path.c_str();
    EXPECT_FALSE(ShellExecuteEx(&info)) << "cbSize not set";
    EXPECT_FALSE(ShellExecuteEx(nullptr));

    // No xdg-open at all.
    ::setenv("PATH", (root + "/empty").c_str(), 1);
    EXPECT_FALSE(Open(path, info));
    EXPECT_EQ(ERROR_NO_ASSOCIATION, GetLastError());
    EXPECT_FALSE(Exists(log));
}

// The real xdg-mime over the test's own folders: nothing associated, then a program.
TEST_F(Shell, FindExecutableThroughXdgMime)
{
    if (std::system("command -v /usr/bin/xdg-mime >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xdg-mime not installed (xdg-utils)";
    UseFakeMime(false);
    std::string file = root + "/files/read me.txt";
    WriteFile(file, "hello\n");
    char result[MAX_PATH] = "x";
    EXPECT_EQ(SE_ERR_NOASSOC, reinterpret_cast<std::intptr_t>(FindExecutable(file.c_str(), nullptr, result)));
    EXPECT_STREQ("", result);

    WriteFile(root + "/data/applications/qtview.desktop",
              "[Desktop Entry]\nType=Application\nName=Viewer\nExec=qtviewer --flag %f\n");
    WriteFile(root + "/config/mimeapps.list", "[Default Applications]\ntext/plain=qtview.desktop\n");
    std::intptr_t found = reinterpret_cast<std::intptr_t>(FindExecutable(file.c_str(), nullptr, result));
    EXPECT_GT(found, 32);
    EXPECT_EQ(RealPath(root + "/fake/qtviewer"), result);

    EXPECT_EQ(SE_ERR_FNF, reinterpret_cast<std::intptr_t>(FindExecutable((root + "/nope").c_str(), nullptr, result)));
}

// What the desktop entry that xdg-mime names resolves to (the fake xdg-mime names it).
TEST_F(Shell, DesktopEntryResolution)
{
    std::string file = root + "/files/doc.txt";
    WriteFile(file, "hello\n");
    ::mkdir((root + "/fake/with space").c_str(), 0755);
    WriteFile(root + "/fake/with space/my viewer", "#!/bin/sh\n", 0755);
    WriteFile(root + "/data/applications/quoted.desktop",
              "[Desktop Entry]\nExec=\"" + root + "/fake/with space/my viewer\" %F\n");
    WriteFile(root + "/data/applications/vendor/app.desktop", "[Desktop Entry]\nName=A\nExec=qtviewer\n");
    WriteFile(root + "/data/applications/other-group.desktop", "[Other]\nExec=qtviewer\n[Desktop Entry]\nName=B\n");
    WriteFile(root + "/data/applications/nowhere.desktop", "[Desktop Entry]\nExec=no-such-program-here %u\n");
    WriteFile(root + "/evil.desktop", "[Desktop Entry]\nExec=qtviewer\n");
    struct Case {
        char const *id;
        std::string program;  // empty: no association
    } const cases[] = {
        {"quoted.desktop", RealPath(root + "/fake/with space/my viewer")},
        {"vendor-app.desktop", RealPath(root + "/fake/qtviewer")},
        {"quoted.desktop;vendor-app.desktop;", RealPath(root + "/fake/with space/my viewer")},
        {"other-group.desktop", ""},
        {"nowhere.desktop", ""},
        {"missing.desktop", ""},
        {"../evil.desktop", ""},
        {"", ""},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.id);
        ::setenv("QELTA_FAKE_DEFAULT", c.id, 1);
        char result[MAX_PATH] = "x";
        std::intptr_t code = reinterpret_cast<std::intptr_t>(FindExecutable(file.c_str(), nullptr, result));
        if (c.program.empty()) {
            EXPECT_EQ(SE_ERR_NOASSOC, code);
            EXPECT_STREQ("", result);
        } else {
            EXPECT_GT(code, 32);
            EXPECT_EQ(c.program, result);
        }
    }
}

}  // namespace
