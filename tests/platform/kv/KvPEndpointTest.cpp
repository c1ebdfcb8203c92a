// The one check of a channel's texts, and the allowed senders read from Kv.ini.
#include "platform/kv/KvPEndpoint.h"
#include "platform/kv/KvPError.h"
#include "platform/kv/KvPReceiver.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

using namespace local;

TEST(KvPEndpoint, ChannelCheck)
{
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    struct Case {
        std::string group, adapter;
        char const *error;  // a part of the reason, null when usable
    } const cases[] = {
        {"239.253.40.202:50202", "", nullptr},
        {"239.253.40.202:50202", "localhost", nullptr},
        {"239.253.40.202:50202", host, nullptr},
        {"224.0.0.1:1", "lo", nullptr},
        {"239.255.255.255:65535", "127.0.0.1", nullptr},
        {"239.253.40.202", "", "has no port"},
        {"192.168.1.20:50202", "", "not an IPv4 multicast address"},
        {"240.0.0.1:50202", "", "not an IPv4 multicast address"},
        {"239.253.40:50202", "", "not an IPv4 multicast address"},
        {"eth0:50202", "", "not an IPv4 multicast address"},
        {"239.1.1.1:0", "", "not a number from 1 to 65535"},
        {"239.1.1.1:65536", "", "not a number from 1 to 65535"},
        {"239.1.1.1:+80", "", "not a number from 1 to 65535"},
        {"239.1.1.1:", "", "not a number from 1 to 65535"},
        {"239.1.1.1:80", "no-such-nic0", "neither an interface nor an address"},
        {"239.1.1.1:80", "203.0.113.9", "not an address of this host"},
    };
    for (Case const &c : cases) {
        CKvPChannel ch(c.group, c.adapter, 2);
        KvPEndpoint e;
        std::string why;
        bool ok = CheckKvPChannel(ch, e, &why);
        EXPECT_EQ(ok, c.error == nullptr) << c.group << " on " << c.adapter << ": " << why;
        if (c.error) {
            EXPECT_NE(why.find(c.error), std::string::npos) << why;
            // The receiver and the broadcaster refuse it with the same text.
            try {
                CKvPReceiver r(nullptr, ch, 6, 1000);
                ADD_FAILURE() << c.group << " accepted";
            } catch (BadParametersError const &err) {
                EXPECT_EQ(err.what(), why);
            }
        }
    }
    KvPEndpoint e;
    ASSERT_TRUE(CheckKvPChannel(CKvPChannel("239.253.1.0:50100", "lo", 2), e, nullptr));
    EXPECT_EQ(ntohl(e.group), 0xEFFD0100u);
    EXPECT_EQ(e.port, 50100);
    EXPECT_EQ(ntohl(e.interface), 0x7F000001u);
    EXPECT_NE(e.interfaceIndex, 0u);
    EXPECT_EQ(e.ttl, 2);
}

TEST(KvPEndpoint, AllowedSenders)
{
    EXPECT_EQ(ParseKvPAllowedSenders("[Allowed Senders]\n10.0.0.1\ncamera = 10.0.0.2 ; the head\n"
                                     "# 10.0.0.9\n[Other]\n10.0.0.3\n"),
              (std::vector<std::uint32_t>{htonl(0x0A000001), htonl(0x0A000002)}));
    EXPECT_TRUE(ParseKvPAllowedSenders("[Other]\n10.0.0.1\n").empty());
    EXPECT_THROW(ParseKvPAllowedSenders("[Allowed Senders]\ncamera.local\n"), BadParametersError);

    char folder[] = "/tmp/kvini.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const dir = std::string(folder) + "/qelta";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    char const *old = std::getenv("XDG_CONFIG_HOME");
    std::string const saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", folder, 1);
    EXPECT_TRUE(KvPAllowedSenders().empty());  // no file: lock to the first sender
    std::ofstream(dir + "/Kv.ini") << "[Allowed Senders]\nSender1=127.0.0.1\n";
    EXPECT_EQ(KvPAllowedSenders(), std::vector<std::uint32_t>{htonl(0x7F000001)});
    std::ofstream(dir + "/Kv.ini") << "[Allowed Senders]\nSender1=nobody\n";
    EXPECT_THROW(CKvPReceiver(nullptr, CKvPChannel("239.1.1.1:5000", "", 2), 6, 1000), BadParametersError);
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_EQ(system(("rm -rf " + std::string(folder)).c_str()), 0);
}
