// The receiver over unicast 127.0.0.1: a relay that drops, repeats and reorders datagrams by a
// seeded plan; Stop, Flush and the no-video call.
#include "KvTestClient.h"

#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPReceiver.h"

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

using namespace local;
using namespace kvtest;

namespace {

// Polls pred for up to 10 s.
template <class Pred>
bool WaitFor(Pred pred)
{
    for (int i = 0; i < 2000 && !pred(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return pred();
}

// A receiver on a free unicast port, receiving on its own thread.
struct Running
{
    explicit Running(RecordingClient &client, unsigned long noVideoMs = 1000)
    {
        std::unique_ptr<KvPReceiveTransport> t = OpenKvPUnicastReceiver(0);
        port = t->LocalPort();
        receiver.reset(new CKvPReceiver(&client, std::move(t), 6, noVideoMs, {}));
        EXPECT_TRUE(receiver->OpenChannel());
        thread = std::thread([this] { result = receiver->Receive(); });
    }
    ~Running() { Stop(); }
    void Stop()
    {
        receiver->Stop();
        if (thread.joinable())
            thread.join();
        receiver->CloseChannel();
    }
    std::uint16_t port = 0;
    std::unique_ptr<CKvPReceiver> receiver;
    std::thread thread;
    bool result = false;
};

}  // namespace

TEST(KvPReceiver, RelayThatDropsRepeatsAndReorders)
{
    // The frames' packets as the broadcaster makes them, with which image each carries.
    std::unique_ptr<KeepingTransport> keep(new KeepingTransport);
    KeepingTransport *made = keep.get();
    CKvPBroadcaster b(std::move(keep), 8192);
    ASSERT_TRUE(b.OpenChannel());
    std::map<Bytes, int> imageOf;  // image bytes to its number
    std::vector<int> packetImage;
    std::vector<std::size_t> chunksOf;
    int n = 0;
    for (std::uint32_t frame = 100; frame < 130; ++frame)
        for (int lens = 0; lens < 6; ++lens, ++n) {
            Bytes image = Pattern(std::size_t(700 + 3001 * ((frame + lens) % 11)), unsigned(n));
            if (n % 37 == 5)
                image = Pattern(200000, unsigned(n));  // 25 chunks
            unsigned char const *piece = image.data();
            std::uint32_t size = std::uint32_t(image.size());
            std::size_t before = made->packets.size();
            ASSERT_TRUE(b.BroadcastSliceMultichunk(&piece, &size, 1, 5, lens, 1, frame, 5, 133));
            chunksOf.push_back(made->packets.size() - before);
            packetImage.resize(made->packets.size(), n);
            imageOf[image] = n;
        }

    for (unsigned seed : {1u, 2u, 3u}) {
        RecordingClient client;
        std::set<int> wanted;
        std::size_t sent = 0;
        {
            Running r(client);
            std::unique_ptr<KvPSendTransport> relay = OpenKvPUnicastSender(r.port);
            std::mt19937 plan(seed);
            std::vector<std::set<std::size_t>> came(n);
            std::vector<std::size_t> held;  // reordered: sent after the next few
            auto send = [&](std::size_t i) {
                ASSERT_TRUE(relay->Send(made->packets[i].data(), made->packets[i].size()));
                came[packetImage[i]].insert(i);
                ++sent;
            };
            for (std::size_t i = 0; i < made->packets.size(); ++i) {
                unsigned roll = plan() % 10;
                if (roll == 0)
                    continue;  // dropped
                if (roll == 1) {
                    held.push_back(i);
                    continue;
                }
                send(i);
                if (roll == 2)
                    send(i);  // repeated
                if (held.size() > 2 || (plan() % 2 && !held.empty())) {
                    send(held.front());
                    held.erase(held.begin());
                }
            }
            for (std::size_t i : held)
                send(i);
            for (int k = 0; k < n; ++k)
                if (came[k].size() == chunksOf[k])
                    wanted.insert(k);
            ASSERT_TRUE(WaitFor([&] { return r.receiver->GetStatistics().packets == sent; })) << seed;
            r.Stop();
            EXPECT_TRUE(r.result);
        }
        std::set<int> delivered;
        for (Bytes const &image : client.images) {
            auto i = imageOf.find(image);
            ASSERT_NE(i, imageOf.end()) << "an image not sent, seed " << seed;
            EXPECT_TRUE(delivered.insert(i->second).second) << "image " << i->second << " twice, seed " << seed;
        }
        EXPECT_EQ(delivered, wanted) << seed;
        EXPECT_LT(wanted.size(), std::size_t(n)) << "the plan lost no image";
        EXPECT_EQ(client.Outstanding(), 0u);
        EXPECT_EQ(client.exits, 1);
    }
}

TEST(KvPReceiver, StopFlushAndNoVideo)
{
    RecordingClient client;
    {
        Running r(client, 50);
        std::unique_ptr<KvPSendTransport> to = OpenKvPUnicastSender(r.port);
        CKvPBroadcaster b(std::move(to), 100);
        ASSERT_TRUE(b.OpenChannel());
        Bytes image = Pattern(250, 1);
        unsigned char const *piece = image.data();
        std::uint32_t size = 250;
        ASSERT_TRUE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 1, 0, 133));
        ASSERT_TRUE(WaitFor([&] { return client.Images() == 1; }));
        // One call per silence, not one per period.
        ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> l(client.m); return client.noVideo == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        {
            std::lock_guard<std::mutex> l(client.m);
            EXPECT_EQ(client.noVideo, 1);
        }
        ASSERT_TRUE(b.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 2, 0, 133));
        ASSERT_TRUE(WaitFor([&] { std::lock_guard<std::mutex> l(client.m); return client.noVideo == 2; }));

        // Half an image, then Flush: the buffer comes back abandoned on the receiving thread.
        std::unique_ptr<KeepingTransport> keep(new KeepingTransport);
        KeepingTransport *made = keep.get();
        CKvPBroadcaster split(std::move(keep), 100);
        ASSERT_TRUE(split.OpenChannel());
        ASSERT_TRUE(split.BroadcastSliceMultichunk(&piece, &size, 1, 1, 0, 1, 3, 0, 133));
        std::unique_ptr<KvPSendTransport> raw = OpenKvPUnicastSender(r.port);
        ASSERT_TRUE(raw->Send(made->packets[0].data(), made->packets[0].size()));
        ASSERT_TRUE(WaitFor([&] { return client.Outstanding() == 1; }));
        r.receiver->Flush();
        ASSERT_TRUE(WaitFor([&] { return client.Outstanding() == 0; }));
        EXPECT_EQ(client.abandoned, 1);
        r.Stop();
        EXPECT_TRUE(r.result);
    }
    EXPECT_EQ(client.exits, 1);

    // Stop before Receive: Receive returns at once.
    RecordingClient idle;
    CKvPReceiver early(&idle, OpenKvPUnicastReceiver(0), 6, 1000, {});
    ASSERT_TRUE(early.OpenChannel());
    early.Stop();
    EXPECT_TRUE(early.Receive());
}
