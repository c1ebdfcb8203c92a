#include "container/format/ManagedBuffer.h"
#include "container/format/PlacementTrial.h"
#include "container/format/VrixError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

TEST(ManagedBuffer, EqualityBySharingOrBytes)
{
    ManagedBufferPtrType a(4), b(4), prefix(3);
    std::memcpy(a.get(), "abcd", 4);
    std::memcpy(b.get(), "abcd", 4);
    std::memcpy(prefix.get(), "abc", 3);
    ManagedBufferPtrType shared = a;
    EXPECT_EQ(shared.get(), a.get());
    EXPECT_TRUE(a == shared);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == prefix);
    EXPECT_TRUE(ManagedBufferPtrType() == ManagedBufferPtrType());
    EXPECT_EQ(ManagedBufferPtrType(0).get(), nullptr);
    b.get()[3] = 'x';
    EXPECT_FALSE(a == b);
}

// Bytes read from a file start on a cache line, or at their file offset within one, in fresh
// and in reused memory; small buffers are plain ones.
TEST(ManagedBuffer, ForFileBytesStartWhereThePlacementSays)
{
    typedef ManagedBufferPtrType::Placement Placement;
    std::uint32_t const sizes[] = {0, 1, 255, 256, 1044, 4095, 4096, 65536};
    for (Placement placement : {Placement::eCacheLine, Placement::eAtSource}) {
        for (std::uint32_t size : sizes)
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(testing::Message() << "size " << size << ", round " << round << ", at source "
                                                << (placement == Placement::eAtSource));
                std::uint64_t const source = 4096 * 7 + 45 + static_cast<std::uint64_t>(round) * 21;
                ManagedBufferPtrType copy;
                {
                    ManagedBufferPtrType b = ManagedBufferPtrType::ForFileBytes(size, source, placement);
                    EXPECT_EQ(b.size(), size);
                    if (!size) {
                        EXPECT_EQ(b.get(), nullptr);
                        continue;
                    }
                    if (size >= 256) {
                        std::uint64_t const want = placement == Placement::eAtSource ? source % 64 : 0;
                        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(b.get()) % 64, want);
                    }
                    std::memset(b.get(), 0x5A, size);   // the whole size is ours (ASan checks)
                    copy = b;
                }
                // The copy keeps the whole allocation alive.
                EXPECT_EQ(copy.get()[0], 0x5A);
                EXPECT_EQ(copy.get()[size - 1], 0x5A);
            }
    }
}

// Slices of one block, as small payloads read together get them: on a cache line from 256 bytes
// on, never overlapping, and each one keeps the block alive after the block itself is let go.
TEST(ManagedBuffer, SlicesForFileBytesShareOneBlock)
{
    std::uint32_t const sizes[] = {1, 255, 256, 4095, 300, 1000};
    std::vector<ManagedBufferPtrType> slices;
    {
        ManagedBufferPtrType block = ManagedBufferPtrType::ForReading(16 * 1024);
        std::uint32_t used = 0;
        for (std::size_t i = 0; i < 6; ++i) {
            SCOPED_TRACE(testing::Message() << "size " << sizes[i]);
            ManagedBufferPtrType s =
                block.SliceForFileBytes(used, sizes[i], 0, ManagedBufferPtrType::Placement::eCacheLine);
            ASSERT_EQ(s.size(), sizes[i]);
            ASSERT_GE(s.get(), block.get() + used);
            ASSERT_LE(s.get() + sizes[i], block.get() + used + sizes[i] + 63);
            if (sizes[i] >= 256) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.get()) % 64, 0u);
            } else {
                EXPECT_EQ(s.get(), block.get() + used);
            }
            std::memset(s.get(), static_cast<int>(i + 1), sizes[i]);
            used = static_cast<std::uint32_t>(s.get() + sizes[i] - block.get());
            slices.push_back(s);
        }
    }
    for (std::size_t i = 0; i < 6; ++i)
        for (std::uint32_t k = 0; k < sizes[i]; k += 97)
            ASSERT_EQ(slices[i].get()[k], i + 1) << "slice " << i << " byte " << k;

    // A part from a given place on, as a packet's payload behind its header read with it.
    ManagedBufferPtrType part;
    {
        ManagedBufferPtrType whole =
            ManagedBufferPtrType::ForFileBytes(20 + 1000, 0, ManagedBufferPtrType::Placement::eCacheLine);
        std::memset(whole.get(), 0x11, 20);
        std::memset(whole.get() + 20, 0x22, 1000);
        part = whole.Part(20, 1000);
        EXPECT_EQ(part.get(), whole.get() + 20);
    }
    ASSERT_EQ(part.size(), 1000u);
    EXPECT_EQ(part.get()[0], 0x22);
    EXPECT_EQ(part.get()[999], 0x22);
}

// Read buffers come back for reuse when their last holder goes, so a reader does not fault its
// memory in again for every batch; one that is still held is never handed out twice.
TEST(ManagedBuffer, ReadBuffersAreReusedOnlyOnceReleased)
{
    for (std::uint32_t const size : {1500u, 300001u}) {   // sizes no other test asks for
        SCOPED_TRACE(testing::Message() << "size " << size);
        unsigned char *released[3] = {};
        {
            ManagedBufferPtrType a = ManagedBufferPtrType::ForFileBytes(size);
            std::memset(a.get(), 1, size);
            ManagedBufferPtrType held = ManagedBufferPtrType::ForFileBytes(size);
            EXPECT_NE(held.get(), a.get());
            ManagedBufferPtrType keeps = a;
            a = ManagedBufferPtrType();
            ManagedBufferPtrType b = ManagedBufferPtrType::ForFileBytes(size);   // `keeps` still holds a's
            EXPECT_NE(b.get(), keeps.get());
            EXPECT_NE(b.get(), held.get());
            EXPECT_EQ(keeps.get()[size - 1], 1);
            released[0] = keeps.get(), released[1] = held.get(), released[2] = b.get();
        }
        ManagedBufferPtrType again = ManagedBufferPtrType::ForFileBytes(size);
        EXPECT_TRUE(again.get() == released[0] || again.get() == released[1] || again.get() == released[2]);
        std::memset(again.get(), 2, size);   // the whole size is usable again (ASan unpoisons it)
    }

    // A block far larger than what is asked for is not tied up by a small buffer.
    ManagedBufferPtrType big = ManagedBufferPtrType::ForReading(1u << 20);
    unsigned char *bigBytes = big.get();
    big = ManagedBufferPtrType();
    ManagedBufferPtrType small = ManagedBufferPtrType::ForReading(20000);
    EXPECT_NE(small.get(), bigBytes);
    EXPECT_EQ(small.size(), 20000u);
    EXPECT_EQ(ManagedBufferPtrType::ForReading(0).get(), nullptr);
}

// Buffers taken and released by several threads at once: each must stay its holder's alone.
TEST(ManagedBufferThreads, ReadBuffersTakenAndReleasedAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> faults(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &faults] {
            std::vector<ManagedBufferPtrType> held(6);
            for (int i = 0; i < 3000; ++i) {
                ManagedBufferPtrType &slot = held[static_cast<std::size_t>(i % 6)];
                if (!slot.empty() && (slot.get()[0] != t || slot.get()[slot.size() - 1] != t))
                    ++faults[static_cast<std::size_t>(t)];
                std::uint32_t const size = 16384 + static_cast<std::uint32_t>((i * 7919 + t * 104729) % 200000);
                slot = ManagedBufferPtrType::ForFileBytes(size);
                std::memset(slot.get(), t, size);
            }
        });
    for (std::thread &th : threads)
        th.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "thread " << t;
}

// The trial takes turns, ignores batches too small to tell, and takes the placement on the file
// offset only when it copies faster by more than the margin; reads whose times scatter (waits on
// a disk) decide nothing, and after a few rounds of them a cache line stays.
TEST(PlacementTrial, SettlesOnTheFasterPlacement)
{
    typedef ManagedBufferPtrType::Placement Placement;
    struct Case
    {
        char const *what;
        double atSourceNsPerByte;   // against 1.0 on a cache line
        bool scattered;             // every other batch three times slower
        Placement outcome;
        int mostTurns;
    } const cases[] = {
        {"faster at the source", 0.95, false, Placement::eAtSource, 2 * Vrix::PlacementTrial::kSamples},
        {"within the margin", 0.995, false, Placement::eCacheLine, 2 * Vrix::PlacementTrial::kSamples},
        {"the same", 1.0, false, Placement::eCacheLine, 2 * Vrix::PlacementTrial::kSamples},
        {"slower at the source", 1.05, false, Placement::eCacheLine, 2 * Vrix::PlacementTrial::kSamples},
        {"faster at the source, but scattered", 0.8, true, Placement::eCacheLine,
         2 * Vrix::PlacementTrial::kSamples * Vrix::PlacementTrial::kRounds},
    };
    std::uint64_t const bytes = Vrix::PlacementTrial::kMinBytes;
    for (Case const &c : cases) {
        SCOPED_TRACE(c.what);
        Vrix::PlacementTrial trial;
        EXPECT_EQ(trial.Choice(), Placement::eCacheLine);
        int turns[2] = {0, 0};
        while (trial.Trying()) {
            ASSERT_LT(turns[0] + turns[1], c.mostTurns);
            Placement const p = trial.Next();
            bool const atSource = p == Placement::eAtSource;
            ++turns[atSource];
            // Now and then a busy moment, and a batch too small to count.
            double const busy = (c.scattered ? turns[atSource] % 2 == 0 : turns[atSource] % 5 == 0) ? 3.0 : 1.0;
            double const perByte = (atSource ? c.atSourceNsPerByte : 1.0) * busy;
            trial.Report(p, bytes - 1, 1);
            trial.Report(p, bytes, static_cast<std::uint64_t>(perByte * static_cast<double>(bytes)));
        }
        EXPECT_LE(std::abs(turns[0] - turns[1]), 1) << "the two in turn";
        EXPECT_EQ(trial.Choice(), c.outcome);
        EXPECT_EQ(trial.Next(), c.outcome);
        EXPECT_EQ(trial.Next(), c.outcome);
    }
}

TEST(VrixError, CopyKeepsCodeAndText)
{
    Vrix::VrixError e(Vrix::VrixError::eStreamInUse, Vrix::VrixFormat("Stream %s", "is already in use"));
    Vrix::VrixError copy = e;
    EXPECT_EQ(copy.m_code, 15);
    EXPECT_EQ(copy.m_message, "Stream is already in use");
}
