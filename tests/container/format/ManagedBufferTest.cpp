#include "container/format/ManagedBuffer.h"
#include "container/format/VrixError.h"

#include <gtest/gtest.h>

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

TEST(VrixError, CopyKeepsCodeAndText)
{
    Vrix::VrixError e(Vrix::VrixError::eStreamInUse, Vrix::VrixFormat("Stream %s", "is already in use"));
    Vrix::VrixError copy = e;
    EXPECT_EQ(copy.m_code, 15);
    EXPECT_EQ(copy.m_message, "Stream is already in use");
}
