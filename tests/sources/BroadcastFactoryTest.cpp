// Broadcast source names: the channel the factory builds, and the reasons it refuses one.
#include "sources/DefaultFeedwell.h"
#include "sources/FeedwellFactory.h"

#include <gtest/gtest.h>

using local::FeedwellFactory;

// Runs a table of source names through FeedwellFactory::Create and checks each outcome against its
// row. An accepted name must yield a DefaultFeedwell on the expected channel; a refused one must
// yield no source and leave its exact reason in m_errMsg, which all rows share.
TEST(BroadcastFactory, ChannelsAndRefusals)
{
    struct Case {
        char const *name;
        char const *group, *adapter;  // the source's channel; null group: refused
        // Read for refused rows alone, so accepted rows leave it null.
        char const *message;
    } const cases[] = {
        {"qeltakv://lo:239.253.1.0:50100", "239.253.1.0:50100", "lo", nullptr},
        {"qeltakv://:239.253.40.202:50202", "239.253.40.202:50202", "", nullptr},
        {"qeltakv://localhost:239.253.40.202:50202", "239.253.40.202:50202", "localhost", nullptr},
        {"qeltakv://127.0.0.1:224.0.0.251:5353", "224.0.0.251:5353", "127.0.0.1", nullptr},
        {"qeltakv://lo:192.168.1.1:50100", nullptr, nullptr,
         "broadcast group '192.168.1.1' is not an IPv4 multicast address (224.0.0.0 to 239.255.255.255)"},
        {"qeltakv://lo:239.253.1.0:0", nullptr, nullptr, "broadcast port '0' is not a number from 1 to 65535"},
        {"qeltakv://lo:239.253.1.0:http", nullptr, nullptr, "broadcast port 'http' is not a number from 1 to 65535"},
        {"qeltakv://lo:239.253.1.0", nullptr, nullptr,
         "broadcast group '239.253.1.0:lo' is not an IPv4 multicast address (224.0.0.0 to 239.255.255.255)"},
        {"qeltakv://nosuchnic9:239.253.1.0:50100", nullptr, nullptr,
         "broadcast adapter 'nosuchnic9' is neither an interface nor an address of this host"},
    };
    for (Case const &c : cases) {
        // Reset per row, so a refusal cannot match text left by an earlier one and a success is
        // seen to write nothing.
        FeedwellFactory::m_errMsg = "untouched";
        boost::shared_ptr<AbsFeedwell> source = FeedwellFactory::Create(c.name, nullptr);
        // Casting a null pointer gives null, so this may precede the refusal check.
        auto live = boost::dynamic_pointer_cast<local::DefaultFeedwell>(source);
        if (!c.group) {
            EXPECT_FALSE(source) << c.name;
            EXPECT_EQ(FeedwellFactory::m_errMsg, c.message) << c.name;
            continue;
        }
        // Ends the whole test on failure, because live is dereferenced below.
        ASSERT_TRUE(live) << c.name << ": " << FeedwellFactory::m_errMsg;
        EXPECT_EQ(live->GetChannel(), local::CKvPChannel(c.group, c.adapter, 2)) << c.name;
        EXPECT_EQ(FeedwellFactory::m_errMsg, "untouched") << c.name;
        EXPECT_EQ(live->GetFrameRate(), 0.0f);
        EXPECT_EQ(live->GetDuration(), 3600000ul);
    }
}
