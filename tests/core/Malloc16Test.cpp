/*
 * Checks that malloc16 aligns the pointer plus an offset, not the pointer itself, and returns null
 * when the padded size would overflow.
 */
#include "core/Malloc16.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>

TEST(Malloc16, AlignsPointerPlusOffset)
{
    for (unsigned offset : {0u, 1u, 4u, 15u, 16u, 17u, 100u, 0xFFFFFFF0u, UINT_MAX}) {
        for (unsigned size : {0u, 1u, 100u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " offset " << offset);
            unsigned char *p = static_cast<unsigned char *>(malloc16(size, offset));
            ASSERT_NE(p, nullptr);
            // Offsets beyond 16 matter only by their remainder: UINT_MAX leaves 15, so p itself
            // must leave 1.
            EXPECT_EQ((reinterpret_cast<std::uintptr_t>(p) + offset) % 16, 0u);
            // Every byte is usable (AddressSanitizer catches an overrun).
            std::memset(p, 0xA5, size);
            free16(p);
        }
    }
    void *p = malloc16(100, 4);
    EXPECT_EQ((reinterpret_cast<std::uintptr_t>(p) + 4) % 16, 0u);  // 4 bytes before a boundary
    free16(p);
    free16(nullptr);
}

TEST(Malloc16, RefusesSizesWhosePaddingOverflows)
{
    // Wrapping would yield a tiny block for a huge request.
    EXPECT_EQ(malloc16(UINT_MAX, 0), nullptr);
    EXPECT_EQ(malloc16(UINT_MAX - 19, 3), nullptr);
}
