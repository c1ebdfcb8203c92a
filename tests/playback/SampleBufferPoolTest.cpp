// Large sample buffers come back for reuse: the same buffer serves the next sample of about its
// size, small ones and much smaller requests go to the allocator, and buffers shared by many
// threads are never handed out twice at once.
#include "playback/RCSample.h"
#include "playback/SampleBufferPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

struct DrainedPool : ::testing::Test
{
    void SetUp() override { samplebuffers::Drain(); }
    void TearDown() override { samplebuffers::Drain(); }
};

}  // namespace

TEST_F(DrainedPool, LargeBuffersAreReusedSmallOnesAreNot)
{
    using samplebuffers::kPooledFrom;
    std::uint32_t capacity = 0;
    unsigned char *small = samplebuffers::Acquire(kPooledFrom - 1, capacity);
    EXPECT_EQ(kPooledFrom - 1, capacity);
    samplebuffers::Release(small, capacity);
    EXPECT_EQ(0u, samplebuffers::PooledBytes());

    // A decoded 2448 x 2048 grey plane: rounded up, kept, and taken again for the next one.
    std::uint32_t const plane = 2448u * 2048u;
    unsigned char *first = samplebuffers::Acquire(plane, capacity);
    std::uint32_t const firstCapacity = capacity;
    EXPECT_GE(capacity, plane);
    EXPECT_LT(capacity, plane + (64u << 10));
    std::memset(first, 0x5A, plane);
    samplebuffers::Release(first, firstCapacity);
    EXPECT_EQ(firstCapacity, samplebuffers::PooledBytes());
    unsigned char *again = samplebuffers::Acquire(plane - 1000, capacity);
    EXPECT_EQ(first, again);
    EXPECT_EQ(firstCapacity, capacity);
    EXPECT_EQ(0u, samplebuffers::PooledBytes());

    // Much smaller requests do not take it, larger ones cannot.
    samplebuffers::Release(again, capacity);
    unsigned char *quarter = samplebuffers::Acquire(plane / 2, capacity);
    EXPECT_NE(first, quarter);
    samplebuffers::Release(quarter, capacity);
    unsigned char *larger = samplebuffers::Acquire(firstCapacity + 1, capacity);
    EXPECT_NE(first, larger);
    EXPECT_GE(capacity, firstCapacity + 1);
    samplebuffers::Release(larger, capacity);
    samplebuffers::Release(nullptr, 0);
}

TEST_F(DrainedPool, SamplesTakeAndGrowPooledBuffers)
{
    std::uint32_t const size = 1u << 20;
    RCSample *a = new RCSample(size, 40);
    unsigned char *const buffer = a->GetSampleBuffer();
    EXPECT_EQ(size, a->GetSampleSize());
    EXPECT_GE(a->GetCapacity(), size);
    std::memset(buffer, 7, size);
    a->Release();
    RCSample *b = new RCSample(size, 80);
    EXPECT_EQ(buffer, b->GetSampleBuffer());
    EXPECT_EQ(size, b->GetSampleSize());

    // Growing keeps the bytes in use, the grown buffer is a pooled one too.
    b->GetSampleBuffer()[size - 1] = 42;
    b->ResizeSample(size * 3);
    EXPECT_EQ(size * 3, b->GetSampleSize());
    EXPECT_GE(b->GetCapacity(), size * 3);
    EXPECT_EQ(42, b->GetSampleBuffer()[size - 1]);
    EXPECT_EQ(7, b->GetSampleBuffer()[0]);
    EXPECT_GE(samplebuffers::PooledBytes(), size) << "the first buffer went back";
    b->Release();
}

struct PoolThreads : DrainedPool
{
};

// Decoders, the source and the compositor take and give back buffers at once: each buffer in use
// belongs to one of them only, and the pool stays within its limit.
TEST_F(PoolThreads, NeverShareABufferInUse)
{
    constexpr int kThreads = 6, kRounds = 300;
    std::atomic<bool> shared{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &shared] {
            std::vector<std::pair<unsigned char *, std::uint32_t>> held;
            for (int r = 0; r < kRounds; ++r) {
                std::uint32_t const size = (300u << 10) + static_cast<std::uint32_t>((r * 7 + t * 13) % 5) * (100u << 10);
                std::uint32_t capacity = 0;
                unsigned char *b = samplebuffers::Acquire(size, capacity);
                std::memset(b, t, size);
                held.emplace_back(b, capacity);
                if (held.size() > 3) {
                    auto const &oldest = held.front();
                    for (std::uint32_t i = 0; i < (300u << 10); i += 4096)
                        if (oldest.first[i] != static_cast<unsigned char>(t))
                            shared = true;
                    samplebuffers::Release(oldest.first, oldest.second);
                    held.erase(held.begin());
                }
            }
            for (auto const &h : held)
                samplebuffers::Release(h.first, h.second);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_FALSE(shared);
    EXPECT_LE(samplebuffers::PooledBytes(), samplebuffers::PoolLimit());
    EXPECT_GT(samplebuffers::PooledBytes(), 0u);
}
