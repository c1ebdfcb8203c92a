// Live broadcasts over real multicast, in network namespaces made here (never on the host's
// network): the source built from a qeltakv name receives what `vrix broadcast` sends, lens by lens
// in order, and hears of the silence after; a second sender over a veth pair is refused until a
// Flush; `vrix play` shows such a broadcast through the display engine. Skipped where namespaces
// cannot be made (not root, no ip).
#include "BroadcastFixtures.h"

#include "sources/DefaultFeedwell.h"
#include "sources/FeedwellFactory.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#ifdef QELTA_VRIX

using namespace srctest;

namespace {

int Shell(std::string const &command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A namespace with its loopback up and multicast routed on it; removed with its links at the end.
class Namespace
{
public:
    explicit Namespace(std::string const &name) : m_name(name)
    {
        Shell("ip netns del " + name);
        m_ok = geteuid() == 0 && Shell("ip netns add " + name) == 0 && Shell("ip -n " + name + " link set lo up") == 0;
    }
    ~Namespace()
    {
        if (m_ok)
            Shell("ip netns del " + m_name);
    }
    bool Ok() const { return m_ok; }
    std::string const &Name() const { return m_name; }
    // Runs a command inside.
    int Exec(std::string const &command) const { return Shell("ip netns exec " + m_name + " " + command); }
    // The calling thread and the threads it starts live in the namespace from now on.
    bool Enter() const
    {
        int fd = ::open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

private:
    std::string m_name;
    bool m_ok;
};

// The source of `name` receiving on a thread inside `ns`; stopped as the stream manager stops it.
struct Receiving
{
    Receiving(Namespace const &ns, std::string const &name)
    {
        std::atomic<bool> ready{false};
        std::string failure;
        thread = std::thread([&, name] {
            if (!ns.Enter()) {
                failure = "cannot enter the namespace";
                ready = true;
                return;
            }
            source = local::FeedwellFactory::Create(name, nullptr);
            if (!source) {
                failure = local::FeedwellFactory::m_errMsg;
                ready = true;
                return;
            }
            source->SetIndexByTime();
            std::thread run([this] {
                source->Run(&client, 0);
                ended = true;
            });
            ready = true;
            run.join();
        });
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        error = failure;
        if (source)
            source->StartDeliveringSamples();
    }
    ~Receiving()
    {
        while (source && !ended) {
            source->Stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        thread.join();
    }
    LiveClient client;
    boost::shared_ptr<AbsFeedwell> source;
    std::thread thread;
    std::atomic<bool> ended{false};
    std::string error;
};

// The example recording (six lenses, 30 frames at 25 frames a second), removed at the end.
struct Example
{
    Example() : path("/tmp/qelta-kv-example-" + std::to_string(getpid()) + ".vrix")
    {
        Shell(std::string(QELTA_VRIX) + " make-example " + path + " --force");
    }
    ~Example() { std::remove(path.c_str()); }
    std::string path;
};

}  // namespace

TEST(BroadcastNamespace, VrixBroadcastReachesEveryLensInOrder)
{
    Namespace ns("qkv-lo-" + std::to_string(getpid()));
    if (!ns.Ok())
        GTEST_SKIP() << "cannot make a network namespace (needs root and ip)";
    ASSERT_EQ(Shell("ip -n " + ns.Name() + " route add 224.0.0.0/4 dev lo src 127.0.0.1"), 0);
    Example example;
    Receiving r(ns, "qeltakv://lo:239.253.1.0:50100");
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(ns.Exec(std::string(QELTA_VRIX) + " broadcast " + example.path + " 239.253.1.0:50100 --adapter lo"), 0);
    ASSERT_TRUE(r.client.WaitFor([&] { return r.client.deliveries.size() >= 180; }));
    std::map<int, std::vector<std::uint64_t>> sites = r.client.BySite();
    ASSERT_EQ(sites.size(), 6u);
    for (auto const &s : sites) {
        ASSERT_EQ(s.second.size(), 30u) << "lens " << s.first;
        for (std::size_t f = 0; f < 30; ++f)
            EXPECT_EQ(s.second[f], f * 40) << "lens " << s.first << " frame " << f;  // 25 frames a second
    }
    // The sender has stopped: the client hears of the silence once.
    ASSERT_TRUE(r.client.WaitFor([&] { return !r.client.noVideo.empty(); }));
    EXPECT_EQ(r.client.noVideo, std::vector<unsigned long>{1000});
}

TEST(BroadcastNamespace, SecondSenderOverVethIsRefused)
{
    std::string const tag = std::to_string(getpid());
    Namespace a("qkv-a-" + tag), b("qkv-b-" + tag);
    if (!a.Ok() || !b.Ok())
        GTEST_SKIP() << "cannot make network namespaces (needs root and ip)";
    ASSERT_EQ(Shell("ip link add qkva netns " + a.Name() + " type veth peer name qkvb netns " + b.Name()), 0);
    for (auto const &side : {std::make_pair(&a, "qkva 10.77.0.1/24"), std::make_pair(&b, "qkvb 10.77.0.2/24")}) {
        std::string const nic = std::string(side.second).substr(0, 4);
        ASSERT_EQ(Shell("ip -n " + side.first->Name() + " addr add " + std::string(side.second).substr(5) + " dev " + nic), 0);
        ASSERT_EQ(Shell("ip -n " + side.first->Name() + " link set " + nic + " up"), 0);
        ASSERT_EQ(Shell("ip -n " + side.first->Name() + " route add 224.0.0.0/4 dev " + nic), 0);
    }
    Example example;
    Receiving r(a, "qeltakv://qkva:239.253.1.0:50100");
    ASSERT_EQ(r.error, "");
    std::string const send = std::string(QELTA_VRIX) + " broadcast " + example.path + " 239.253.1.0:50100 --adapter ";
    // The first sender, on the receiver's host, takes the stream.
    ASSERT_EQ(a.Exec(send + "qkva"), 0);
    ASSERT_TRUE(r.client.WaitFor([&] { return r.client.deliveries.size() >= 180; }));
    // The other host's frames are refused ...
    ASSERT_EQ(b.Exec(send + "qkvb"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(r.client.DeliveryCount(), 180u);
    // ... until a Flush frees the stream: then they reach it (so they did come over the veth pair).
    // Any of them will do: a datagram or two may be lost on a loaded machine.
    r.source->Flush();
    ASSERT_EQ(b.Exec(send + "qkvb"), 0);
    EXPECT_TRUE(r.client.WaitFor([&] { return r.client.deliveries.size() >= 180 + 150; }));
}

TEST(BroadcastNamespace, OneAllowedSenderIsTheOnlySourceJoined)
{
    std::string const tag = std::to_string(getpid());
    Namespace a("qkv-sa-" + tag), b("qkv-sb-" + tag);
    if (!a.Ok() || !b.Ok())
        GTEST_SKIP() << "cannot make network namespaces (needs root and ip)";
    ASSERT_EQ(Shell("ip link add qkva netns " + a.Name() + " type veth peer name qkvb netns " + b.Name()), 0);
    ASSERT_EQ(Shell("ip -n " + a.Name() + " addr add 10.78.0.1/24 dev qkva"), 0);
    ASSERT_EQ(Shell("ip -n " + b.Name() + " addr add 10.78.0.2/24 dev qkvb"), 0);
    for (Namespace const *n : {&a, &b}) {
        std::string const nic = n == &a ? "qkva" : "qkvb";
        ASSERT_EQ(Shell("ip -n " + n->Name() + " link set " + nic + " up"), 0);
        ASSERT_EQ(Shell("ip -n " + n->Name() + " route add 224.0.0.0/4 dev " + nic), 0);
    }
    // Only the other host is listed.
    std::string const config = "/tmp/qelta-kv-config-" + tag;
    ASSERT_EQ(Shell("mkdir -p " + config + "/qelta"), 0);
    std::ofstream(config + "/qelta/Kv.ini") << "[Allowed Senders]\ncamera = 10.78.0.2\n";
    char const *old = std::getenv("XDG_CONFIG_HOME");
    std::string const saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    {
        Example example;
        Receiving r(a, "qeltakv://qkva:239.253.1.0:50100");
        ASSERT_EQ(r.error, "");
        std::string const send = std::string(QELTA_VRIX) + " broadcast " + example.path + " 239.253.1.0:50100 --adapter ";
        // The receiver's own host sends first and is not heard; the listed host is.
        ASSERT_EQ(a.Exec(send + "qkva"), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(r.client.DeliveryCount(), 0u);
        ASSERT_EQ(b.Exec(send + "qkvb"), 0);
        EXPECT_TRUE(r.client.WaitFor([&] { return r.client.deliveries.size() >= 180; }));
    }
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    Shell("rm -rf " + config);
}

TEST(BroadcastNamespace, VrixPlayShowsTheBroadcastThroughTheEngine)
{
    Namespace ns("qkv-play-" + std::to_string(getpid()));
    if (!ns.Ok())
        GTEST_SKIP() << "cannot make a network namespace (needs root and ip)";
    ASSERT_EQ(Shell("ip -n " + ns.Name() + " route add 224.0.0.0/4 dev lo src 127.0.0.1"), 0);
    Example example;
    std::string const pidFile = example.path + ".pid", out = example.path + ".out";
    // The sender loops until stopped; ip netns exec runs it in its own place, so $! is its id.
    ASSERT_EQ(std::system(("ip netns exec " + ns.Name() + " " + QELTA_VRIX + " broadcast " + example.path +
                           " 239.253.1.0:50100 --adapter lo --loop >/dev/null 2>&1 & echo $! > " + pidFile)
                              .c_str()),
              0);
    int const played = std::system(("ip netns exec " + ns.Name() + " env LP_NUM_THREADS=2 timeout 60 " + QELTA_VRIX +
                                    " play qeltakv://lo:239.253.1.0:50100 --frames 20 >" + out + " 2>/dev/null")
                                       .c_str());
    std::ifstream pid(pidFile);
    long sender = 0;
    pid >> sender;
    if (sender > 0)
        ::kill(pid_t(sender), SIGTERM);
    EXPECT_EQ(played, 0);
    std::ifstream lines(out);
    std::string word;
    long frame = 0, ms = 0, before = -1;
    int count = 0;
    while (lines >> word >> frame >> ms) {
        EXPECT_EQ(word, "frame");
        EXPECT_GT(frame, before) << "frames in the order sent";
        before = frame;
        ++count;
    }
    EXPECT_EQ(count, 20);
    std::remove(pidFile.c_str());
    std::remove(out.c_str());
}

#endif
