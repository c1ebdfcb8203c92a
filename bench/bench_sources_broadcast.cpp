// Broadcast reception on loopback. Throughput: images and MB per second through the receiver
// (every chunk checked, assembled into the client's buffer) against a plain recv loop that copies
// each chunk to the offset its header names, over the same datagrams from the same sender.
// Latency: from a frame's last datagram sent to the broadcast source's delivery of its sixth lens
// sample, against the 33 ms period of a 30 frames/s camera.
#include "bench/BenchRatio.h"

#include "imaging/JPEGWrapper.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPReceiver.h"
#include "sources/DefaultFeedwell.h"
#include "tests/support/CameraRecording.h"
#include "tests/support/NullFeedwellClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const int kLenses = 6;
const std::uint32_t kImageSize = 100000;  // about a camera plane; 13 chunks

std::vector<std::uint8_t> const &Image()
{
    // Built once, on the first call, and shared by both throughput benchmarks, so they send
    // identical bytes.
    static std::vector<std::uint8_t> const image = [] {
        std::vector<std::uint8_t> b(kImageSize);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return b;
    }();
    return image;
}

// Counts completed images; one buffer per image, reused.
class CountingClient : public local::CKvPReceiverClient
{
public:
    CountingClient() : m_buffer(524288) {}
    // Hands out the same member buffer for every image, so each image overwrites the one before.
    // That is enough here because only completions count, and it keeps allocation out of the
    // measurement.
    void KvPRGetBuffer(unsigned char **buffer, std::uint32_t *size) override
    {
        *buffer = m_buffer.data();
        *size = std::uint32_t(m_buffer.size());
    }
    void KvPRCompletedBuffer(unsigned char *, std::uint32_t) override { ++completed; }
    // Nothing to free, as the buffer belongs to the client; an abandoned image does not add to the
    // count that BM_Receiver waits for.
    void KvPRAbandonedBuffer(unsigned char *) override {}
    std::atomic<std::uint64_t> completed{0};

private:
    std::vector<unsigned char> m_buffer;
};

// Sends one image per lens, all six under the same frame number, so a frame adds six to the
// completed count.
void SendFrame(local::CKvPBroadcaster &b, std::uint32_t frame)
{
    unsigned char const *piece = Image().data();
    std::uint32_t size = kImageSize;
    for (int lens = 0; lens < kLenses; ++lens)
        b.BroadcastSliceMultichunk(&piece, &size, 1, 1, lens, 1, frame, 5, 133);
}

// Spins with yield instead of sleeping, since a sleep's wake-up delay would be measured too. There
// is no timeout: it returns only once the condition holds.
template <class Done>
void WaitFor(Done done)
{
    while (!done())
        std::this_thread::yield();
}

void BM_Receiver(benchmark::State &state)
{
    CountingClient client;
    std::unique_ptr<local::KvPReceiveTransport> t = local::OpenKvPUnicastReceiver(0);
    // Port 0 leaves the choice of port to the system. It has to be asked for here, because the
    // transport is moved into the receiver on the next line.
    std::uint16_t const port = t->LocalPort();
    local::CKvPReceiver receiver(&client, std::move(t), kLenses, 1000, {});
    receiver.OpenChannel();
    std::thread rx([&] { receiver.Receive(); });
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(port), 8192);
    b.OpenChannel();
    std::uint32_t frame = 0;
    for (auto _ : state) {
        // The target is set before sending, so images that complete during SendFrame count as
        // well: with 12 completed it is 18. Waiting for it keeps a single frame under way at a
        // time.
        std::uint64_t const want = client.completed + kLenses;
        SendFrame(b, ++frame);
        WaitFor([&] { return client.completed >= want; });
    }
    // Receive runs on rx until it is stopped, so Stop has to come before the join.
    receiver.Stop();
    rx.join();
    state.SetItemsProcessed(state.iterations() * kLenses);
    // Counts image bytes only, 6 * 100000 = 600000 per iteration, without the datagram headers;
    // BM_PlainRecv counts the same way.
    state.SetBytesProcessed(state.iterations() * kLenses * kImageSize);
}

// The peer: recv into one datagram buffer, the chunk copied to its offset, an image counted when
// its bytes are in. No checks, no senders, no frames.
void BM_PlainRecv(benchmark::State &state)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // 8 MiB leaves ample room for one frame of 600000 image bytes. SO_RCVBUFFORCE may exceed the
    // system's limit but needs CAP_NET_ADMIN; without it the socket keeps its default size.
    int big = 8 << 20;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
    // The port in a was 0 for bind; getsockname fills in the one the kernel chose, which the
    // sender needs below.
    socklen_t len = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
    // A 100 ms receive timeout lets the thread look at stop again when no datagrams come;
    // otherwise recv would block for good after the last frame and the join would hang.
    timeval tv = {0, 100000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::atomic<std::uint64_t> completed{0};
    std::atomic<bool> stop{false};
    std::thread rx([&] {
        std::vector<unsigned char> datagram(65536), image(524288);
        // Bytes of the current image so far. One counter is enough because SendFrame sends the
        // lenses one after the other, never interleaved.
        std::uint32_t got = 0;
        while (!stop) {
            ssize_t n = ::recv(sock, datagram.data(), datagram.size(), 0);
            // Skips both a timeout, where recv returns -1, and a datagram with nothing after its
            // 40 header bytes.
            if (n <= 40)
                continue;
            // Big-endian offset of the chunk in its image: 00 00 20 00 gives 8192. The top byte is
            // widened first, as shifting a value of 128 or more by 24 would overflow int.
            std::uint32_t offset = (std::uint32_t(datagram[20]) << 24) | (datagram[21] << 16) | (datagram[22] << 8) |
                                   datagram[23];
            // Size of the whole image, also big-endian: 00 01 86 A0 is 100000. The image is
            // complete when the payloads add up to it.
            std::uint32_t size = (std::uint32_t(datagram[24]) << 24) | (datagram[25] << 16) | (datagram[26] << 8) |
                                 datagram[27];
            std::memcpy(image.data() + offset, datagram.data() + 40, std::size_t(n) - 40);
            got += std::uint32_t(n) - 40;
            if (got >= size) {
                got = 0;
                ++completed;
            }
        }
    });
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(ntohs(a.sin_port)), 8192);
    b.OpenChannel();
    std::uint32_t frame = 0;
    for (auto _ : state) {
        std::uint64_t const want = completed + kLenses;
        SendFrame(b, ++frame);
        WaitFor([&] { return completed >= want; });
    }
    // The thread sees stop within one receive timeout. The socket is closed only after the join,
    // so recv never runs on a closed descriptor.
    stop = true;
    rx.join();
    ::close(sock);
    state.SetItemsProcessed(state.iterations() * kLenses);
    state.SetBytesProcessed(state.iterations() * kLenses * kImageSize);
}

// The source's client: the time of each lens sample delivered.
class TimingClient : public testsupport::NullFeedwellClient
{
public:
    // Stamps the time under the lock the benchmark waits with, so it sees delivered and last as a
    // pair. Each sample overwrites last, which leaves the sixth one's time at the end of a frame.
    bool DeliverSample(unsigned long, std::uint64_t, ZEB::ISample *) override
    {
        std::lock_guard<std::mutex> lock(m);
        ++delivered;
        last = Clock::now();
        cv.notify_all();
        return true;
    }

    std::mutex m;
    std::condition_variable cv;
    std::uint64_t delivered = 0;
    Clock::time_point last;
};

// The real source with only its receiver replaced: MakeReceiver ignores the channel and listens on
// a unicast port of the system's choice.
class UnicastSource : public local::DefaultFeedwell
{
public:
    // Stays 0 until MakeReceiver has run on the source's thread; BM_FrameLatency polls it to learn
    // where to send.
    std::atomic<std::uint16_t> port{0};

protected:
    std::unique_ptr<local::CKvPReceiver> MakeReceiver(local::CKvPReceiverClient *client,
                                                      local::CKvPChannel const &) override
    {
        std::unique_ptr<local::KvPReceiveTransport> t = local::OpenKvPUnicastReceiver(0);
        port = t->LocalPort();
        return std::unique_ptr<local::CKvPReceiver>(new local::CKvPReceiver(client, std::move(t), 6, 1000, {}));
    }
};

void BM_FrameLatency(benchmark::State &state)
{
    std::vector<std::vector<std::uint8_t>> planes;
    for (int lens = 0; lens < kLenses; ++lens) {
        testsupport::CameraPlaneSpec s = testsupport::WholePlane(404, 304, lens);
        planes.push_back(testsupport::CameraPlane(s, [lens](int x, int y) { return (x + y * 3 + lens * 40) & 0xFF; }));
    }
    TimingClient client;
    UnicastSource source;
    std::atomic<bool> ended{false};
    std::thread rx([&] {
        source.Run(&client, 0);
        ended = true;
    });
    source.StartDeliveringSamples();
    while (source.port == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(source.port), 8192);
    b.OpenChannel();
    std::uint32_t seq = 0;
    for (auto _ : state) {
        ++seq;
        std::uint64_t want;
        {
            std::lock_guard<std::mutex> lock(client.m);
            want = client.delivered + kLenses;
        }
        for (int lens = 0; lens < kLenses; ++lens) {
            // The same seq goes to the wrapper over the plane's bytes and to the broadcast call,
            // so both are numbered alike.
            local::CJPEGWrapper w(planes[lens].data(), unsigned(planes[lens].size()));
            w.SetSeq(seq);
            unsigned char const *piece = planes[lens].data();
            std::uint32_t size = std::uint32_t(planes[lens].size());
            b.BroadcastSliceMultichunk(&piece, &size, 1, 1, lens, 1, seq, local::eGray, 133);
        }
        // Taken after the sixth lens is sent, so the time spent sending is left out of the
        // latency.
        Clock::time_point const sent = Clock::now();
        std::unique_lock<std::mutex> lock(client.m);
        // The predicate is checked before sleeping, so samples delivered before this point are not
        // missed.
        client.cv.wait(lock, [&] { return client.delivered >= want; });
        // The sixth sample can arrive before sent is read; max then makes the latency 0 instead of
        // negative.
        state.SetIterationTime(std::chrono::duration<double>(std::max(client.last, sent) - sent).count());
    }
    // As the stream manager stops a source: again until Run has returned.
    while (!ended) {
        source.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rx.join();
}

// Real time, because much of the work happens on the receiving thread, which the benchmark
// thread's CPU time would not show.
BENCHMARK(BM_Receiver)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRecv)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("images through the receiver vs a plain recv loop", "BM_Receiver/real_time",
                        "BM_PlainRecv/real_time", bench::Figure::ItemsPerSecond);
    reporter.PrintRatio("MB through the receiver vs a plain recv loop", "BM_Receiver/real_time",
                        "BM_PlainRecv/real_time", bench::Figure::BytesPerSecond, bench::kMBPerSecond);
    // In seconds, hence the factor 1e3 for the printout. The ratio is the share of a frame period:
    // 1 ms gives 0.030.
    double const latency = reporter.Get("BM_FrameLatency/manual_time", bench::Figure::RealTime);
    if (latency > 0)
        std::printf("last datagram to six lens samples delivered: %.3f ms, frame period 33.333 ms, ratio %.3f\n",
                    latency * 1e3, latency / (1.0 / 30));
    benchmark::Shutdown();
    return 0;
}
