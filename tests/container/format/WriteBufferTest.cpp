// The delayed-write buffer goes from a closed file to the next one written: what a file gets is
// only what was written to it.
#include "ChunkTestUtil.h"

#include "container/format/VrixIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace chunktest;
using namespace Vrix;

namespace {

struct FileIO : VrixFileIO
{
    void Write(Bytes const &b)
    {
        LowLevelWrite({b.data()}, {static_cast<std::uint32_t>(b.size())}, "test write");
    }
};

Bytes Pattern(std::size_t n, unsigned seed)
{
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 9));
    return b;
}

} // namespace

TEST(WriteBuffer, AFileAfterAnotherGetsOnlyItsOwnBytes)
{
    TempDir dir;
    // Large, then small, then two open at once (one buffer kept, the other new), then empty.
    Bytes const big = Pattern(3u << 20, 1), small = Pattern(1000, 2), other = Pattern(5000, 3);
    {
        FileIO f;
        f.InitFile(dir.File("a").c_str(), eCreateOrTruncate);
        f.Write(big);
    }
    {
        FileIO f;
        f.InitFile(dir.File("b").c_str(), eCreateOrTruncate);
        f.Write(small);
        f.CloseFile();
        f.CloseFile();   // a second close keeps nothing twice
    }
    {
        FileIO f, g;
        f.InitFile(dir.File("c").c_str(), eCreateOrTruncate);
        g.InitFile(dir.File("d").c_str(), eCreateOrTruncate);
        f.Write(small);
        g.Write(other);
        f.Write(other);
    }
    {
        FileIO f;
        f.InitFile(dir.File("e").c_str(), eCreateOrTruncate);
    }
    EXPECT_EQ(ReadFile(dir.File("a")), big);
    EXPECT_EQ(ReadFile(dir.File("b")), small);
    Bytes both = small;
    Append(both, other);
    EXPECT_EQ(ReadFile(dir.File("c")), both);
    EXPECT_EQ(ReadFile(dir.File("d")), other);
    EXPECT_TRUE(ReadFile(dir.File("e")).empty());
}

TEST(WriteBufferThreads, FilesWrittenAtOnceKeepTheirOwnBytes)
{
    TempDir dir;
    constexpr int kThreads = 4, kFiles = 20;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFiles; ++i) {
                FileIO f;
                f.InitFile(dir.File(std::to_string(t) + "." + std::to_string(i)).c_str(), eCreateOrTruncate);
                f.Write(Pattern(4096 + 100 * i, static_cast<unsigned>(t * kFiles + i)));
            }
            ++done;
        });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.load() < kThreads && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done.load() < kThreads) {
        ADD_FAILURE() << "writers did not finish";
        std::abort();   // they still use the folder
    }
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kFiles; ++i)
            ASSERT_EQ(ReadFile(dir.File(std::to_string(t) + "." + std::to_string(i))),
                      Pattern(4096 + 100 * i, static_cast<unsigned>(t * kFiles + i)));
}
