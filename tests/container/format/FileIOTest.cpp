#include "ChunkTestUtil.h"

#include "container/format/VrixIO.h"

#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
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

// Bytes that wait a second go out at the next write: the tests of what the buffer keeps hold the
// clock, so that a slow (sanitized, loaded) run does not flush early.
struct HeldClock
{
    HeldClock() { VrixFileIO::SetDelayedWriteClock([]() -> std::int64_t { return 0; }); }
    ~HeldClock() { VrixFileIO::SetDelayedWriteClock(nullptr); }
};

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
    HeldClock held;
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

TEST(FileIO, BuffersUpTo16MiBWaitLargerOnesAreWrittenAtOnce)
{
    HeldClock held;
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

TEST(FileIO, APieceTooLargeForTheRoomLeftGoesOutBehindTheWaitingBytes)
{
    HeldClock held;
    // Edges of the room left: an exact fit is buffered, one byte more goes out at once with the
    // waiting bytes in front of it; an empty buffer sends the piece alone.
    TempDir dir;
    std::string const path = dir.File("v.vrix");
    std::uint32_t const kBuffer = 16777216;
    Bytes head(1000, 7), fit(kBuffer - 1000, 8), more(kBuffer - 999, 9);
    struct Case
    {
        char const *what;
        Bytes const *second;
        std::uint64_t onDiskAfter;
    };
    Case const cases[] = {
        {"exactly the room left", &fit, 0},
        {"one byte more", &more, 1000u + more.size()},
    };
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        FileIO f;
        f.InitFile(path.c_str(), eCreateOrTruncate);
        EXPECT_EQ(f.Write(head.data(), 1000), 1000u);
        EXPECT_EQ(f.Write(c.second->data(), static_cast<std::uint32_t>(c.second->size())), c.second->size());
        EXPECT_EQ(SizeOnDisk(path), c.onDiskAfter);
        EXPECT_EQ(f.Write("xy", 2), 2u);   // buffered again behind the piece
        EXPECT_EQ(f.LowLevelLtell("tell"), 1000u + c.second->size() + 2);
        f.CloseFile();
        Bytes want = head;
        Append(want, *c.second);
        Append(want, Bytes{'x', 'y'});
        EXPECT_TRUE(ReadFile(path) == want);
    }
    // Several pieces in one call: header, a piece past the room, a small one after it.
    FileIO f;
    f.InitFile(path.c_str(), eCreateOrTruncate);
    Bytes big(kBuffer + 1, 5);
    std::vector<unsigned char const *> pieces = {head.data(), big.data(), head.data()};
    EXPECT_EQ(f.LowLevelWrite(pieces, {20, kBuffer + 1, 3}, "w"), 20u + kBuffer + 1 + 3);
    EXPECT_EQ(SizeOnDisk(path), 20u + kBuffer + 1);
    f.CloseFile();
    EXPECT_EQ(SizeOnDisk(path), 20u + kBuffer + 1 + 3);
}

namespace {
std::int64_t g_fakeNow = 0;
std::int64_t FakeNow() { return g_fakeNow; }
} // namespace

TEST(FileIO, BytesThatWaitedASecondAreWrittenAtTheNextAppend)
{
    TempDir dir;
    std::string const path = dir.File("t.vrix");
    g_fakeNow = 5000;
    VrixFileIO::SetDelayedWriteClock(&FakeNow);
    FileIO f;
    f.InitFile(path.c_str(), eCreateOrTruncate);
    f.Write("a", 1);
    g_fakeNow += 999;
    f.Write("b", 1);
    EXPECT_EQ(SizeOnDisk(path), 0u) << "younger than a second";
    g_fakeNow += 1;
    f.Write("c", 1);
    EXPECT_EQ(SizeOnDisk(path), 3u) << "the oldest byte waited a second";
    g_fakeNow += 500;
    f.Write("d", 1);   // the age counts from here
    g_fakeNow += 999;
    f.Write("e", 1);
    EXPECT_EQ(SizeOnDisk(path), 3u);
    g_fakeNow += 1;
    f.Write("", 0);   // an empty append still writes out what waited too long
    EXPECT_EQ(SizeOnDisk(path), 5u);
    VrixFileIO::SetDelayedWriteClock(nullptr);
    f.CloseFile();
    EXPECT_EQ(ReadFile(path), (Bytes{'a', 'b', 'c', 'd', 'e'}));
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
    // A file size limit of zero makes the flush fail with "file too large". Not /dev/full:
    // the writer's lock on it would collide with the test above when both run at once.
    TempDir dir;
    std::string const path = dir.File("t.vrix");
    std::unique_ptr<FileIO> f(new FileIO);
    f->InitFile(path.c_str(), eCreateOrTruncate);
    f->Write("abcd", 4);
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit none = old;
    none.rlim_cur = 0;
    auto const oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    EXPECT_NO_THROW(f.reset());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(SizeOnDisk(path), 0u);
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

TEST(FileIO, ReadAheadSeeksAndWritesAgreeWithAPlainModel)
{
    // Random reads, seeks and writes of many sizes checked against a byte vector, so that the
    // read-ahead and the delayed-write buffer never show or leave a stale byte.
    TempDir dir;
    std::string const path = dir.File("model.vrix");
    Bytes model(300000);
    for (std::size_t i = 0; i < model.size(); ++i)
        model[i] = static_cast<std::uint8_t>(i * 7 + 3);
    WriteFile(path, model);
    FileIO f;
    f.InitFile(path.c_str(), eModify);
    std::uint64_t pos = 0;
    std::uint32_t rng = 12345;
    auto next = [&](std::uint32_t n) {
        rng = rng * 1103515245u + 12345u;
        return (rng >> 8) % n;
    };
    std::uint32_t const sizes[] = {1, 16, 20, 4000, 70000, 200000};
    for (int step = 0; step < 3000; ++step) {
        switch (next(4)) {
        case 0: {
            std::uint32_t n = sizes[next(6)];
            Bytes got(n);
            std::int64_t r = f.LowLevelRead(got.data(), n, "read");
            std::uint64_t expect = pos < model.size() ? std::min<std::uint64_t>(n, model.size() - pos) : 0;
            ASSERT_EQ(static_cast<std::uint64_t>(r), expect) << "step " << step;
            ASSERT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(expect),
                                   model.begin() + static_cast<std::ptrdiff_t>(pos)))
                << "step " << step;
            pos += expect;
            break;
        }
        case 1:
            pos = next(static_cast<std::uint32_t>(model.size()));
            ASSERT_EQ(f.LowLevelLseek(pos, "seek"), pos);
            break;
        case 2:
            if (next(4) == 0) {
                pos = model.size();
                ASSERT_EQ(f.LowLevelLseekToEnd("end"), pos);
            }
            break;
        default: {
            std::uint32_t n = sizes[next(4)];
            Bytes data(n, static_cast<std::uint8_t>(step));
            ASSERT_EQ(f.Write(data.data(), n), n);
            if (pos + n > model.size())
                model.resize(pos + n);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<std::ptrdiff_t>(pos));
            pos += n;
            break;
        }
        }
        ASSERT_EQ(f.LowLevelLtell("tell"), pos);
    }
    f.CloseFile();
    EXPECT_TRUE(ReadFile(path) == model);
}

namespace {
struct ReadIO : FileIO
{
    using VrixFileIO::LowLevelReadAt;
};
} // namespace

TEST(FileIO, ReadsAtTheEdgesOfTheReadAheadBlock)
{
    // Reads straight into the destination and through the block give the same bytes: a read of
    // exactly the block, one byte more, a header across the block's end, empty reads, the end.
    TempDir dir;
    std::string const path = dir.File("r.vrix");
    Bytes file(700000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    WriteFile(path, file);
    std::uint32_t const kBlock = 131072;
    struct Step
    {
        std::int64_t seek;   // -1: read on where the last read ended
        std::uint32_t length;
        bool gathered;       // LowLevelReadAt with a 20-byte first part
    };
    Step const steps[] = {
        {-1, 20, false},      {-1, kBlock, false},     {-1, 20, false},        {-1, kBlock + 1, false},
        {-1, 0, false},       {-1, 16, false},         {kBlock - 10, 20, false}, {-1, 4096 - 10, false},
        {-1, 4097, false},    {300000, kBlock, true},  {-1, 20, false},        {kBlock * 3 - 5, 1, true},
        {-1, 0, true},        {500000, 0, false},      {699990, 100, true},    {699990, 100, false},
        {700000, 20, false},
    };
    ReadIO f;
    f.InitFile(path.c_str(), eReadOnly);
    std::uint64_t pos = 0;
    for (Step const &st : steps) {
        SCOPED_TRACE(testing::Message() << "at " << (st.seek < 0 ? pos : st.seek) << ", " << st.length << " bytes");
        if (st.seek >= 0)
            pos = static_cast<std::uint64_t>(st.seek);
        std::uint64_t const want = std::min<std::uint64_t>(st.gathered ? 20u + st.length : st.length,
                                                           pos < file.size() ? file.size() - pos : 0);
        Bytes got(st.gathered ? 20u + st.length : st.length, 0xEE);
        std::int64_t n;
        if (st.gathered) {
            n = f.LowLevelReadAt(pos, got.data(), 20, got.data() + 20, st.length, "read");
        } else {
            if (st.seek >= 0)
                f.LowLevelLseek(pos, "seek");
            n = f.LowLevelRead(got.data(), st.length, "read");
        }
        ASSERT_EQ(n, static_cast<std::int64_t>(want));
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want),
                               file.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(pos, file.size()))));
        pos += want;
        EXPECT_EQ(f.LowLevelLtell("tell"), pos);
    }
}

TEST(FileIO, SmallReadsBetweenLargeOnesOfChangingLengthReadTheRightBytes)
{
    // The bytes read behind a large payload follow what the small reads took last time; when the
    // small part grows past them, or shrinks, every byte still comes from the right place.
    TempDir dir;
    std::string const path = dir.File("pattern.vrix");
    Bytes file(3000000);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 13 + i / 509);
    WriteFile(path, file);
    FileIO f;
    f.InitFile(path.c_str(), eReadOnly);
    std::uint32_t const small[] = {1024, 1024, 1024, 3000, 5000, 200, 200, 0, 1024, 8000, 1024, 16383, 20};
    std::uint64_t pos = 0;
    auto read = [&](std::uint32_t n) {
        Bytes got(n, 0xEE);
        ASSERT_EQ(f.LowLevelRead(got.data(), n, "read"), static_cast<std::int64_t>(n));
        ASSERT_TRUE(std::equal(got.begin(), got.end(), file.begin() + static_cast<std::ptrdiff_t>(pos)))
            << "at " << pos << ", " << n << " bytes";
        pos += n;
    };
    for (int round = 0; round < 2; ++round)
        for (std::uint32_t s : small) {
            read(20);
            read(65536 + s);   // a large payload
            read(20);
            read(s);           // a small one
            ASSERT_EQ(f.LowLevelLtell("tell"), pos);
        }
}
