#include "core/LittleEndian.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace local;

// Written at an odd offset, so that a helper that stores a whole word at once (and would fault
// or swap on another host) shows; the bytes around the field stay untouched.
TEST(LittleEndian, FieldsAtAnOddOffset)
{
    struct Case {
        int width;
        std::uint64_t value;
        std::vector<unsigned char> bytes;
    } const cases[] = {
        {2, 0xBEEF, {0xEF, 0xBE}},
        {4, 0x56726978u, {0x78, 0x69, 0x72, 0x56}},
        {4, 0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
        {8, 0x0102030405060708ull, {8, 7, 6, 5, 4, 3, 2, 1}},
        {8, 0x8000000000000001ull, {1, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (Case const &c : cases) {
        unsigned char buffer[11];
        std::fill(buffer, buffer + sizeof buffer, 0xAA);
        unsigned char *at = buffer + 1;
        std::uint64_t back = 0;
        switch (c.width) {
        case 2: PutLE16(at, static_cast<std::uint16_t>(c.value)); back = GetLE16(at); break;
        case 4: PutLE32(at, static_cast<std::uint32_t>(c.value)); back = GetLE32(at); break;
        default: PutLE64(at, c.value); back = GetLE64(at); break;
        }
        EXPECT_EQ(std::vector<unsigned char>(at, at + c.width), c.bytes) << c.width << " " << c.value;
        EXPECT_EQ(back, c.value);
        EXPECT_EQ(buffer[0], 0xAA);
        EXPECT_EQ(buffer[1 + c.width], 0xAA);
    }
}
