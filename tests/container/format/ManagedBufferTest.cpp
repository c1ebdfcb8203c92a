#include "container/format/ManagedBuffer.h"
#include "container/format/VrixError.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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

// Bytes read from a file offset start at the same offset within a cache line, so that the
// kernel's copy never lands a few bytes past its source; small buffers are plain ones.
TEST(ManagedBuffer, ForFileBytesSharesTheFileOffsetWithinACacheLine)
{
    std::uint32_t const sizes[] = {0, 1, 255, 256, 1044, 65536};
    std::uint64_t const offsets[] = {0, 1, 20, 63, 64, 4095, (1ull << 40) + 7};
    for (std::uint32_t size : sizes)
        for (std::uint64_t offset : offsets) {
            SCOPED_TRACE(testing::Message() << "size " << size << ", offset " << offset);
            ManagedBufferPtrType copy;
            {
                ManagedBufferPtrType b = ManagedBufferPtrType::ForFileBytes(size, offset);
                EXPECT_EQ(b.size(), size);
                if (!size) {
                    EXPECT_EQ(b.get(), nullptr);
                    continue;
                }
                if (size >= 256) {
                    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.get()) % 64, offset % 64);
                }
                std::memset(b.get(), 0x5A, size);   // the whole size is ours (ASan checks)
                copy = b;
            }
            // The copy keeps the whole allocation alive.
            EXPECT_EQ(copy.get()[0], 0x5A);
            EXPECT_EQ(copy.get()[size - 1], 0x5A);
        }
}

TEST(VrixError, CopyKeepsCodeAndText)
{
    Vrix::VrixError e(Vrix::VrixError::eStreamInUse, Vrix::VrixFormat("Stream %s", "is already in use"));
    Vrix::VrixError copy = e;
    EXPECT_EQ(copy.m_code, 15);
    EXPECT_EQ(copy.m_message, "Stream is already in use");
}
