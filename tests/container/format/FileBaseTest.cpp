/*
 * Checks how a file object completes its name, what it writes when created and closed, and what is
 * left behind when opening fails. Expected names are built from the real current folder, and
 * expected files are put together by hand from headers, packets and an index. The failure cases
 * also count the open descriptors of the process and compare the files with their old contents.
 * The last test reads a file that has no index and must not change it.
 */
#include "ChunkTestUtil.h"

#include "container/format/VRIXFileBase.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace chunktest;
using namespace Vrix;

namespace {

// The count includes the entries for "." and ".." and the descriptor opendir itself uses. These
// are the same each time, so only a comparison of two counts means anything. Without /proc the
// result is 0.
std::size_t OpenDescriptors()
{
    std::size_t n = 0;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Runs in a folder of its own and goes back to the folder it came from.
class InFolder
{
public:
    // Declare it after the TempDir it enters: it is then destroyed first, and the process has left
    // the folder before it is removed.
    explicit InFolder(std::string const &path)
    {
        char buf[4096];
        m_old = ::getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(::chdir(path.c_str()), 0);
    }
    ~InFolder() { EXPECT_EQ(::chdir(m_old.c_str()), 0); }

private:
    std::string m_old;
};

// getcwd reports a path without symbolic links, while the temporary folder may be reached through
// one. Resolving it first makes the expected names match; realpath also drops the slash that
// File("") adds at the end.
std::string RealFolder(TempDir const &dir)
{
    char buf[4096];
    std::string const probe = dir.File("");
    return ::realpath(probe.c_str(), buf) ? std::string(buf) : probe;
}

// Answers no to a repair and counts how often it was asked.
struct Refuse : COpenFileEventsCallback
{
    bool ConfirmRepair(std::uint32_t) override
    {
        ++asked;
        return false;
    }
    bool ReportRepairProgress(std::uint32_t, std::uint32_t) override { return true; }
    int asked = 0;
};

} // namespace

TEST(FileBase, ExtensionAddedUnlessPresentInAnyCase)
{
    struct Case
    {
        char const *given, *expected;
    } const cases[] = {
        {"/v/clip", "/v/clip.vrix"},
        {"/v/clip.vrix", "/v/clip.vrix"},
        {"/v/clip.VRIX", "/v/clip.VRIX"},
        {"/v/clip.Vrix", "/v/clip.Vrix"},
        {"/v/clip.vrixx", "/v/clip.vrixx.vrix"},
        {"/v/clip.avi", "/v/clip.avi.vrix"},
        // Five characters alone are not long enough to carry the extension.
        {".vrix", nullptr},
        {"/a/../b/clip", "/b/clip.vrix"},
        {"/a/./b//c/../clip.vrix", "/a/b/clip.vrix"},
        {"/../clip", "/clip.vrix"},
    };
    char buf[4096];
    std::string const cwd = ::getcwd(buf, sizeof buf) ? buf : "";
    for (Case const &c : cases) {
        // The bare ".vrix" counts as a name without extension, so it gets one and the current
        // folder in front. In the root folder cwd is left out, because "/" + "/.vrix.vrix" would
        // have two slashes.
        std::string const expected = c.expected ? c.expected : (cwd == "/" ? "" : cwd) + "/.vrix.vrix";
        EXPECT_EQ(CVRIXFile::CompleteFileName(c.given), expected) << c.given;
    }
}

TEST(FileBase, RelativeNamesAreCompletedWithTheCurrentFolder)
{
    TempDir dir;
    std::string const base = RealFolder(dir);
    ASSERT_EQ(::mkdir((base + "/data").c_str(), 0700), 0);
    InFolder here(base);
    EXPECT_EQ(CVRIXFile::CompleteFileName("data/clip.vrix"), base + "/data/clip.vrix");
    EXPECT_EQ(CVRIXFile::CompleteFileName("./data/../data/./clip"), base + "/data/clip.vrix");
    // The folder x is not made anywhere here, so a name can be completed without its folder
    // existing.
    EXPECT_EQ(CVRIXFile::CompleteFileName("../x/clip"), base.substr(0, base.rfind('/')) + "/x/clip.vrix");

    // The file is made under the completed name and keeps it.
    {
        CVRIXFile f("data/clip", eCreateNew, nullptr);
        EXPECT_EQ(f.GetFilename(), base + "/data/clip.vrix");
        EXPECT_TRUE(f.IsValid());
    }
    struct stat st;
    EXPECT_EQ(::stat((base + "/data/clip.vrix").c_str(), &st), 0);
    CVRIXFile again("data/clip", eReadOnly, nullptr);
    EXPECT_EQ(again.GetFilename(), base + "/data/clip.vrix");
    // The extension is kept as given, and the file system tells the cases apart.
    ExpectVrixError([] { CVRIXFile other("data/clip.VRIX", eReadOnly, nullptr); }, 1);
}

TEST(FileBase, NewFileClosedAtOnceHoldsHeaderAndIndexOnly)
{
    TempDir dir;
    std::string const path = dir.File("empty");
    {
        CVRIXFile f(path.c_str(), eCreateOrTruncate, nullptr);
        EXPECT_EQ(f.GetOpenMode(), eCreateOrTruncate);
        EXPECT_TRUE(f.EndOfPresentation());
    }
    Bytes expected = ChunkHeader(25);
    // The index directly follows the 25-byte chunk header and lists only itself: 28 payload bytes
    // at offset 25. With its 20 header bytes the file has 25 + 20 + 28 = 73 bytes.
    Append(expected, Packet(254, 0xFFFFFFFFu, 0, 0, IndexPayload({{254, {{28, 0xFFFFFFFFu, 25, 0, 0}}}}, 2), 2));
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(ReadFile(path + ".vrix"), expected);
}

TEST(FileBase, FailedOpeningsLeaveNoOpenFile)
{
    TempDir dir;
    std::string const garbage = dir.File("garbage.vrix");
    WriteFile(garbage, Bytes(64, 0x41));
    std::string const existing = dir.File("existing.vrix");
    { CVRIXFile made(existing.c_str(), eCreateNew, nullptr); }
    std::string const noIndex = dir.File("noindex.vrix");
    // The zero index offset marks a file that was never closed. Opening it to modify needs a new
    // index, which the callback is asked about and refuses, hence error 33.
    Bytes unfinished = ChunkHeader(0);
    Append(unfinished, Packet(0, 0xFFFFFFFFu, 0, 0, {'h'}, 2));
    WriteFile(noIndex, unfinished);

    Refuse refuse;
    struct Case
    {
        std::string path;
        ReadWriteFlag mode;
        COpenFileEventsCallback *callback;
        int code;
        std::string text;
    } const cases[] = {
        {dir.File("missing"), eReadOnly, nullptr, 1, ""},
        {dir.File("missing"), eModify, nullptr, 1, ""},
        {dir.File("no/such/folder/x"), eCreateOrTruncate, nullptr, 1, ""},
        {existing, eCreateNew, nullptr, 1, ""},
        {existing, ReadWriteFlag(4), nullptr, 0,
         "an unknown value was passed as the readwrite flag wen constructing an VrixFile instance"},
        {garbage, eReadOnly, nullptr, 6, "ReadVrixHeader(): Invalid Vrix chunk.  Failed header check: Bad ChunkID"},
        {noIndex, eModify, &refuse, 33, "File TOC needs to be recreated:"},
    };
    // Counted after the files above are made and closed, so the number is the same before each
    // case.
    std::size_t const open = OpenDescriptors();
    for (Case const &c : cases) {
        SCOPED_TRACE(c.path);
        ExpectVrixError([&] { CVRIXFile f(c.path.c_str(), c.mode, c.callback); }, c.code, c.text);
        // When a constructor throws, the object's own destructor does not run, so the parts
        // already built must close the descriptor themselves.
        EXPECT_EQ(OpenDescriptors(), open);
    }
    // Only the last case passes the callback, and it is asked once.
    EXPECT_EQ(refuse.asked, 1);
    // Nothing was written to the files that could not be opened.
    EXPECT_EQ(ReadFile(garbage), Bytes(64, 0x41));
    EXPECT_EQ(ReadFile(noIndex), unfinished);
    struct stat st;
    EXPECT_NE(::stat(dir.File("missing.vrix").c_str(), &st), 0);
}

TEST(FileBase, UnfinishedFileOpensForReadingWithoutBeingWritten)
{
    TempDir dir;
    std::string const path = dir.File("unfinished.vrix");
    Bytes file = ChunkHeader(0);
    Append(file, Packet(0, 0xFFFFFFFFu, 0, 0, {'h'}, 2));
    Append(file, Packet(0, 40, 40, 1, {'b'}, 2));
    // Stored behind the packet at 40 but earlier in time. The index rebuilt for reading must sort
    // by time, so this packet comes out first.
    Append(file, Packet(0, 0, 40, 0, {'a'}, 2));
    WriteFile(path, file);
    {
        CVRIXFile f(path.c_str(), eReadOnly, nullptr);
        EXPECT_EQ(f.GetStreamPresentationTimes(0), (std::vector<std::uint32_t>{0, 40}));
        EXPECT_EQ(f.PeekNextPacketTime(), 0u);
        VrixPacketPtr p = f.GetNextPacket();
        ASSERT_TRUE(p);
        EXPECT_EQ(PayloadOf(p), Bytes{'a'});
    }
    // Compared after the file object is gone, so a write at closing would show as well.
    EXPECT_EQ(ReadFile(path), file);
}
