#include "platform/win32/File.h"
#include "platform/win32/FileMapping.h"
#include "platform/win32/LastError.h"
#include "platform/win32/ThreadName.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
struct Scratch
{
    std::string folder;
    Scratch()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qelta-win32-test-XXXXXX";
        folder = mkdtemp(&pattern[0]);
    }
    ~Scratch()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};
} // namespace

TEST(Win32File, TempFileNamesAreNewPrivateFiles)
{
    Scratch scratch;
    char first[MAX_PATH], second[MAX_PATH];
    ASSERT_NE(0u, GetTempFileNameA(scratch.folder.c_str(), "LOGGING", 0, first));
    ASSERT_NE(0u, GetTempFileNameA(scratch.folder.c_str(), "LOG", 0, second));
    EXPECT_STRNE(first, second);
    std::string name = std::filesystem::path(first).filename().string();
    EXPECT_EQ(0u, name.rfind("LOG", 0));
    EXPECT_EQ(13u, name.size()) << "three prefix characters, six unique ones, .TMP";
    struct stat st;
    ASSERT_EQ(0, stat(first, &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_EQ(0, st.st_size);
}

TEST(Win32File, TempFileNamesRefuseUnsafeFolders)
{
    Scratch scratch;
    std::string open = scratch.folder + "/open", link = scratch.folder + "/link";
    mkdir(open.c_str(), 0777);
    chmod(open.c_str(), 0777);
    symlink(scratch.folder.c_str(), link.c_str());
    char name[MAX_PATH];
    for (const std::string &folder : {open, link, scratch.folder + "/missing", std::string()}) {
        EXPECT_EQ(0u, GetTempFileNameA(folder.c_str(), "LOG", 0, name)) << folder;
        EXPECT_NE(ERROR_SUCCESS, GetLastError());
    }
    EXPECT_EQ(0u, GetTempFileNameA(scratch.folder.c_str(), "LOG", 7, name)) << "only new files are made";
}

TEST(Win32File, StillroomLogsIsAPerUserFolder)
{
    Scratch scratch;
    const char *saved = std::getenv("XDG_STATE_HOME");
    std::string keep = saved ? saved : "";
    unsetenv("QELTA_STILLROOM_LOGS");
    setenv("XDG_STATE_HOME", (scratch.folder + "/state").c_str(), 1);
    std::string expected = scratch.folder + "/state/qelta/StillroomLogs";
    EXPECT_EQ(expected, StillroomLogsFolder());
    struct stat st;
    ASSERT_EQ(0, lstat(expected.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
    char name[MAX_PATH];
    ASSERT_NE(0u, GetTempFileNameA("C:\\StillroomLogs", "LOG", 0, name));
    EXPECT_EQ(0u, std::string(name).rfind(expected + "/LOG", 0)) << name;

    setenv("QELTA_STILLROOM_LOGS", (scratch.folder + "/named").c_str(), 1);
    EXPECT_EQ(scratch.folder + "/named", StillroomLogsFolder());
    chmod((scratch.folder + "/named").c_str(), 0777);
    EXPECT_EQ("", StillroomLogsFolder()) << "a folder others may write is refused";
    EXPECT_EQ(0u, GetTempFileNameA("C:\\StillroomLogs", "LOG", 0, name));
    unsetenv("QELTA_STILLROOM_LOGS");
    if (saved)
        setenv("XDG_STATE_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
}

TEST(Win32File, StandardOutputAndFileHandles)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    EXPECT_EQ(out, GetStdHandle(STD_OUTPUT_HANDLE));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(out, "", 0, &written, nullptr));

    Scratch scratch;
    std::string path = scratch.folder + "/data";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
    EXPECT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(10u, written);
    DWORD high = 1;
    EXPECT_EQ(10u, GetFileSize(file, &high));
    EXPECT_EQ(0u, high);

    // A mapping of the file, at an offset that is not page-aligned.
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    ASSERT_NE(nullptr, mapping);
    auto *view = static_cast<char *>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 3, 4));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(0, std::memcmp(view, "3456", 4));
    view[0] = 'x';
    EXPECT_TRUE(UnmapViewOfFile(view));
    CloseHandle(mapping);
    CloseHandle(file);
    std::ifstream in(path);
    std::string text;
    in >> text;
    EXPECT_EQ("012x456789", text);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA((scratch.folder + "/none").c_str(), GENERIC_READ, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST(Win32Thread, NamesAreCutTo15Characters)
{
    char name[32] = {};
    std::thread([&name]() {
        SetThreadName("LogWriter");
        pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_STREQ("LogWriter", name);
    std::thread([&name]() {
        SetThreadName("AVeryLongThreadNameIndeed");
        pthread_getname_np(pthread_self(), name, sizeof name);
    }).join();
    EXPECT_STREQ("AVeryLongThread", name);
}

TEST(Win32LastError, ValuesAndTexts)
{
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    DWORD other = 0;
    std::thread([&other]() { other = GetLastError(); }).join();
    EXPECT_EQ(ERROR_SUCCESS, other) << "one value per thread";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, Win32ErrorFromErrno(ENOENT));
    EXPECT_EQ("Access is denied.", GetLastErrorText(ERROR_ACCESS_DENIED));
    EXPECT_EQ("Unknown error 12345", GetLastErrorText(12345));
}
