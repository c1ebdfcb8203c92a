// Reads handed to the system together give each read's own bytes, or its own error, as a
// positioned read of it alone would.
#include "container/format/ReadRing.h"

#include "ChunkTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace chunktest;
using Vrix::ReadRing;

namespace {

struct RingFile
{
    TempDir dir;
    std::string path = dir.File("ring.bin");
    Bytes bytes;
    int fd = -1;
    explicit RingFile(std::size_t size)
    {
        bytes.resize(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 509);
        WriteFile(path, bytes);
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~RingFile() { ::close(fd); }
};

// Each read's result and bytes against a pread of the same.
void ExpectLikePread(RingFile const &f, std::vector<ReadRing::Read> const &reads,
                     std::vector<std::vector<std::uint8_t>> const &got)
{
    for (std::size_t i = 0; i < reads.size(); ++i) {
        std::vector<std::uint8_t> want(reads[i].length);
        ssize_t const n = ::pread(f.fd, want.data(), want.size(), static_cast<off_t>(reads[i].offset));
        ASSERT_EQ(reads[i].result, n < 0 ? -errno : n) << "read " << i;
        if (n > 0) {
            EXPECT_TRUE(std::equal(want.begin(), want.begin() + n, got[i].begin())) << "read " << i;
        }
    }
}

TEST(ReadRing, EachReadGetsItsOwnBytesShortAtTheEndAndEmptyPastIt)
{
    ReadRing ring;
    if (!ring.Ready())
        GTEST_SKIP() << "the system does not take reads together here";
    RingFile f(300000);
    struct Case
    {
        char const *name;
        std::vector<std::pair<std::uint64_t, std::uint32_t>> reads;   // offset, length
    } const cases[] = {
        {"one", {{1000, 1048}}},
        {"as many as it takes, out of order and overlapping",
         [] {
             std::vector<std::pair<std::uint64_t, std::uint32_t>> r;
             for (int i = 0; i < ReadRing::m_scMaxReads; ++i)
                 r.push_back({static_cast<std::uint64_t>((i * 7919) % 290000), static_cast<std::uint32_t>(1 + i * 97)});
             return r;
         }()},
        {"across the end, at it, past it, empty", {{299000, 4096}, {300000, 10}, {400000, 10}, {5, 0}}},
        {"a large one among small ones", {{0, 3}, {10, 250000}, {299999, 1}}},
    };
    for (Case const &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::vector<std::uint8_t>> got(k.reads.size());
        std::vector<ReadRing::Read> reads;
        for (std::size_t i = 0; i < k.reads.size(); ++i) {
            got[i].assign(k.reads[i].second + 1, 0xEE);
            reads.push_back(ReadRing::Read{got[i].data(), k.reads[i].second, k.reads[i].first, 12345});
        }
        ASSERT_TRUE(ring.ReadAll(f.fd, reads.data(), static_cast<int>(reads.size())));
        ExpectLikePread(f, reads, got);
        for (std::size_t i = 0; i < reads.size(); ++i)
            EXPECT_EQ(got[i].back(), 0xEE) << "read " << i << " wrote past its length";
    }
}

TEST(ReadRing, ErrorsAreEachReadsOwnAndTooManyOrNoneAreRefused)
{
    ReadRing ring;
    if (!ring.Ready())
        GTEST_SKIP() << "the system does not take reads together here";
    RingFile f(5000);
    std::uint8_t a[100], b[100];
    // A descriptor that is not open: its reads fail, the ring stays usable.
    ReadRing::Read bad[2] = {{a, 100, 0, 0}, {b, 100, 50, 0}};
    ASSERT_TRUE(ring.ReadAll(987654, bad, 2));
    EXPECT_EQ(bad[0].result, -EBADF);
    EXPECT_EQ(bad[1].result, -EBADF);
    EXPECT_TRUE(ring.Ready());
    EXPECT_TRUE(ring.ReadAll(f.fd, bad, 0));
    std::vector<ReadRing::Read> many(ReadRing::m_scMaxReads + 1, ReadRing::Read{a, 1, 0, 0});
    EXPECT_FALSE(ring.ReadAll(f.fd, many.data(), static_cast<int>(many.size())));
    ReadRing::Read good = {a, 100, 4950, 0};
    ASSERT_TRUE(ring.ReadAll(f.fd, &good, 1));
    EXPECT_EQ(good.result, 50);
    EXPECT_TRUE(std::equal(a, a + 50, f.bytes.begin() + 4950));
}

// Many calls of several reads each, at places that differ with `seed`: whether all read right.
bool ReadsRight(ReadRing &ring, RingFile const &f, int seed)
{
    std::uint8_t got[8][64];
    for (int i = 0; i < 2000; ++i) {
        ReadRing::Read r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = ReadRing::Read{got[k], 64, static_cast<std::uint64_t>((i * 8 + k) * (seed ? 131 : 257) % 69000), 0};
        if (!ring.ReadAll(f.fd, r, 8))
            return false;
        for (int k = 0; k < 8; ++k)
            if (r[k].result != 64 || !std::equal(got[k], got[k] + 64, f.bytes.begin() + static_cast<long>(r[k].offset)))
                return false;
    }
    return true;
}

TEST(ReadRing, TurnedOffItRefusesAndAChildAfterForkGetsItsOwn)
{
    ReadRing ring;
    if (!ring.Ready())
        GTEST_SKIP() << "the system does not take reads together here";
    RingFile f(70000);
    ReadRing::SetDisabled(true);
    std::uint8_t a[64];
    ReadRing::Read r = {a, 64, 100, 0};
    EXPECT_FALSE(ring.Ready());
    EXPECT_FALSE(ring.ReadAll(f.fd, &r, 1));
    ReadRing::SetDisabled(false);
    ASSERT_TRUE(ring.Ready());
    // The parent's ring lies in memory the child shares: the child must make its own, and the
    // parent's must still work afterwards.
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(ReadsRight(ring, f, 0) ? 0 : 1);
    }
    EXPECT_TRUE(ReadsRight(ring, f, 1));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The system may tie a ring to the thread that made it: a reader handed on to another thread, and
// back again, still reads through it, and right.
TEST(ReadRingThreads, AReaderHandedOnToAnotherThreadReadsRight)
{
    ReadRing ring;
    if (!ring.Ready())
        GTEST_SKIP() << "the system does not take reads together here";
    RingFile f(70000);
    bool other = false, otherReady = false;
    std::thread t([&] {
        other = ReadsRight(ring, f, 1);
        otherReady = ring.Ready();
    });
    t.join();
    EXPECT_TRUE(other);
    EXPECT_TRUE(otherReady) << "refused for good on another thread";
    EXPECT_TRUE(ReadsRight(ring, f, 0));
    EXPECT_TRUE(ring.Ready());
    // Handed back and forth: from some time on a ring any thread may use.
    for (int i = 0; i < 8; ++i) {
        std::thread u([&] { other = ReadsRight(ring, f, i % 2); });
        u.join();
        ASSERT_TRUE(other) << "handover " << i;
        ASSERT_TRUE(ReadsRight(ring, f, 1 - i % 2)) << "handover " << i;
    }
}

} // namespace
