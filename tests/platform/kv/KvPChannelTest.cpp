// The broadcast channel as a value: its texts as given, copies, and the group split at its port.
#include "platform/kv/KvPChannel.h"

#include <gtest/gtest.h>

using local::CKvPChannel;

TEST(KvPChannel, KeepsItsTextsAndCopies)
{
    CKvPChannel c("239.253.40.202:50202", "localhost", 2);
    EXPECT_EQ(c.GetGroup(), "239.253.40.202:50202");
    EXPECT_EQ(c.GetAdapter(), "localhost");
    EXPECT_EQ(c.GetTTL(), 2);
    EXPECT_EQ(c.GetAddress(), "239.253.40.202");
    EXPECT_EQ(c.GetPort(), "50202");

    CKvPChannel copy(c);
    EXPECT_EQ(copy, c);
    CKvPChannel other;
    EXPECT_EQ(other.GetTTL(), 1);
    EXPECT_NE(other, c);
    other = c;
    EXPECT_EQ(other, c);
    c = CKvPChannel("", "", 1);
    EXPECT_EQ(other.GetGroup(), "239.253.40.202:50202");  // the copy is independent
}

TEST(KvPChannel, TextsAreNotChecked)
{
    // A group without a port, or malformed text, is kept for the receiver to refuse.
    CKvPChannel c("not an address", "eth9", 0);
    EXPECT_EQ(c.GetAddress(), "not an address");
    EXPECT_EQ(c.GetPort(), "");
    EXPECT_EQ(c.GetAdapter(), "eth9");
}
