#include "ChunkTestUtil.h"

#include "container/format/VrixIO.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace chunktest;
using namespace Vrix;

namespace {

struct FileIO : VrixFileIO
{
    using VrixFileIO::LowLevelLseek;
    using VrixFileIO::LowLevelLseekToEnd;
    using VrixFileIO::LowLevelRead;
    using VrixFileIO::LowLevelWrite;
    std::uint32_t Write(void const *p, std::uint32_t n)
    {
        return LowLevelWrite({static_cast<unsigned char const *>(p)}, {n}, "test write");
    }
};

struct MemIO : VrixMemIO
{
    using VrixMemIO::GetCapacity;
    using VrixMemIO::LowLevelLseek;
    using VrixMemIO::LowLevelLseekToEnd;
    using VrixMemIO::LowLevelRead;
    using VrixMemIO::LowLevelWrite;
};

std::uint64_t SizeOnDisk(std::string const &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

} // namespace

TEST(FileIO, OpenModesAndTheirErrors)
{
    TempDir dir;
    std::string const path = dir.File("a.vrix");
    ExpectVrixError([&] { FileIO().InitFile(path.c_str(), static_cast<ReadWriteFlag>(4)); }, 0,
                    "an unknown value was passed as the readwrite flag wen constructing an VrixFile instance");
    ExpectVrixError([&] { FileIO().InitFile(path.c_str(), eReadOnly); }, 1,
                    "Opening the Vrix file '" + path + "' failed: No such file or directory");
    ExpectVrixError([&] { FileIO().InitFile(path.c_str(), eModify); }, 1);
    {
        FileIO f;
        f.InitFile(path.c_str(), eCreateNew);
        f.Write("abc", 3);
    }
    EXPECT_EQ(SizeOnDisk(path), 3u);
    ExpectVrixError([&] { FileIO().InitFile(path.c_str(), eCreateNew); }, 1);
    {
        FileIO f;
        f.InitFile(path.c_str(), eCreateOrTruncate);
    }
    EXPECT_EQ(SizeOnDisk(path), 0u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);   // not created read-only
}

TEST(FileIO, SmallWritesWaitUntilASeekOrRead)
{
    TempDir dir;
    std::string const path = dir.File("b.vrix");
    FileIO f;
    f.InitFile(path.c_str(), eCreateOrTruncate);
    Bytes k(1024, 7);
    std::uint64_t end = f.LowLevelLseekToEnd("end");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(f.Write(k.data(), 1024), 1024u);
    EXPECT_EQ(SizeOnDisk(path), 0u);
    EXPECT_EQ(f.LowLevelLseekToEnd("end"), end + 10240);
    EXPECT_EQ(f.LowLevelLtell("tell"), 10240u);
    EXPECT_EQ(SizeOnDisk(path), 0u);   // at the end already: nothing flushed
    f.LowLevelLseek(0, "start");
    EXPECT_EQ(SizeOnDisk(path), 10240u);
    std::uint8_t b[16];
    f.LowLevelLseek(10240, "end");
    EXPECT_EQ(f.LowLevelRead(b, 16, "read at end"), 0);
    EXPECT_EQ(f.LowLevelLseekToEnd("end"), 10240u);
}

TEST(FileIO, PiecesUpTo16MiBAreBufferedLargerOnesWrittenAtOnce)
{
    TempDir dir;
    std::string const path = dir.File("c.vrix");
    FileIO f;
    f.InitFile(path.c_str(), eCreateOrTruncate);
    Bytes big(16777217, 1);
    EXPECT_EQ(f.Write(big.data(), 16777216), 16777216u);
    EXPECT_EQ(SizeOnDisk(path), 0u);
    EXPECT_EQ(f.Write(big.data(), 16777217), 16777217u);
    EXPECT_EQ(SizeOnDisk(path), 16777216u + 16777217u);
    EXPECT_EQ(f.LowLevelLtell("tell"), 16777216u + 16777217u);
}

TEST(FileIO, AFailedFlushKeepsTheBytesAndIsReported)
{
    // Every write to /dev/full fails with "no space".
    FileIO f;
    f.InitFile("/dev/full", eModify);
    f.Write("abcd", 4);
    ExpectVrixError([&] { f.FlushWriteBuffer("ctx", "fail"); }, 12,
                    "ctx: fail: No more space on disk while writing file: No space left on device");
    // Still waiting, so closing reports the failure too instead of claiming success.
    ExpectVrixError([&] { f.CloseFile(); }, 12);
}

TEST(FileIO, DestructorThatFailsToFlushDoesNotThrow)
{
    std::unique_ptr<FileIO> f(new FileIO);
    f->InitFile("/dev/full", eModify);
    f->Write("abcd", 4);
    EXPECT_NO_THROW(f.reset());
}

TEST(MemIO, GrowsByTheWholeWriteAndReadsStopAtTheEnd)
{
    MemIO m;
    EXPECT_EQ(m.GetCapacity(), 1024u);
    Bytes data(1000, 3);
    m.LowLevelWrite({data.data()}, {1000}, "w");
    Bytes more(100, 4);
    m.LowLevelWrite({more.data()}, {100}, "w");
    EXPECT_EQ(m.GetCapacity(), 1124u);
    EXPECT_EQ(m.LowLevelLseekToEnd("e"), 1100u);

    std::uint8_t b[64];
    m.LowLevelLseek(1090, "s");
    EXPECT_EQ(m.LowLevelRead(b, 64, "r"), 10);   // stops at the written end, not the capacity
    EXPECT_EQ(b[9], 4);
    EXPECT_EQ(m.LowLevelRead(b, 64, "r"), 0);
    m.LowLevelLseek(1124, "to capacity");
    ExpectVrixError([&] { m.LowLevelLseek(1125, "ctx"); }, 7, "ctx: Attempt to seek past end of buffer.");
}

TEST(MemIO, CopiesShareTheArray)
{
    MemIO a;
    Bytes data(10, 5);
    a.LowLevelWrite({data.data()}, {10}, "w");
    MemIO b(a);
    b.LowLevelLseek(0, "s");
    std::uint8_t out[10];
    EXPECT_EQ(b.LowLevelRead(out, 10, "r"), 10);
    EXPECT_EQ(out[9], 5);
}
