// The capture engine's broadcast receiver on loopback: images per second from the broadcaster's
// datagrams to the host's ReadFrame delivery (every field checked, chunks kept in the ring, the
// image assembled once), against a plain recv loop that copies each chunk to the offset its header
// names, over the same datagrams from the same sender.
#include "bench/BenchRatio.h"

#include "capture/Network.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPTransport.h"
#include "tests/support/CameraRecording.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kLenses = 6;
const std::uint32_t kImageSize = 100000;

std::vector<std::uint8_t> &Image()
{
    static std::vector<std::uint8_t> image = [] {
        std::vector<std::uint8_t> b(kImageSize);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(i * 31 + 7);
        return b;
    }();
    return image;
}

void SendFrame(local::CKvPBroadcaster &b, std::uint32_t frame)
{
    unsigned char const *piece = Image().data();
    std::uint32_t size = kImageSize;
    for (int lens = 0; lens < kLenses; ++lens)
        b.BroadcastSliceMultichunk(&piece, &size, 1, 1, lens, 1, frame, 0, 133);
}

template <class Done>
bool WaitFor(Done done)
{
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Images finished, counted by the receiving side; the sender sleeps until the count it waits
// for, so that neither run's waiting takes processor time from its receiving threads.
class Completions
{
public:
    void Add()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
        }
        m_cv.notify_one();
    }
    std::uint64_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // False when the count is not reached within 2 s (something was lost); it is then taken as reached.
    bool WaitFor(std::uint64_t want)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_cv.wait_for(lock, std::chrono::seconds(2), [&] { return m_count >= want; }))
            return true;
        m_count = want;
        return false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_count = 0;
};

class Counter : public CAVUserObject
{
public:
    void PreviewReady(void *, int) override {}
    void DeliverJpeg(std::uint8_t const *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) override
    {
        delivered.Add();
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
    Completions delivered;
};

void BM_NetworkReceiver(benchmark::State &state)
{
    std::unique_ptr<local::KvPReceiveTransport> t = local::OpenKvPUnicastReceiver(0);
    std::uint16_t const port = t->LocalPort();
    Counter user;
    CNetwork net(std::move(t), {});
    net.SetUserPointer(&user);
    net.SetOutputFormat(64, 32, 0, 0, 64, 32);
    bool abort = false;
    std::thread reader([&] {
        while (!__atomic_load_n(&abort, __ATOMIC_ACQUIRE))
            net.ReadFrame(1, &abort);
    });
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(port), 8192);
    b.OpenChannel();
    std::uint32_t frame = 0;
    while (!net.Discovered()) {
        SendFrame(b, ++frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::uint64_t lost = 0;
    for (auto _ : state) {
        std::uint64_t const want = user.delivered.Count() + kLenses;
        SendFrame(b, ++frame);
        if (!user.delivered.WaitFor(want))
            ++lost;
    }
    __atomic_store_n(&abort, true, __ATOMIC_RELEASE);
    reader.join();
    net.Stop();
    state.counters["lost_frames"] = double(lost);
    state.SetItemsProcessed(state.iterations() * kLenses);
}

void BM_PlainRecv(benchmark::State &state)
{
    int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int big = 8 << 20;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    ::bind(sock, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(sock, reinterpret_cast<sockaddr *>(&a), &len);
    timeval tv = {0, 100000};
    ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    Completions completed;
    std::atomic<bool> stop{false};
    std::thread rx([&] {
        std::vector<unsigned char> datagram(65536), image(524288);
        std::uint32_t got = 0;
        while (!stop) {
            ssize_t n = ::recv(sock, datagram.data(), datagram.size(), 0);
            if (n <= 40)
                continue;
            std::uint32_t offset = (std::uint32_t(datagram[20]) << 24) | (datagram[21] << 16) | (datagram[22] << 8) |
                                   datagram[23];
            std::uint32_t size = (std::uint32_t(datagram[24]) << 24) | (datagram[25] << 16) | (datagram[26] << 8) |
                                 datagram[27];
            std::memcpy(image.data() + offset, datagram.data() + 40, std::size_t(n) - 40);
            got += std::uint32_t(n) - 40;
            if (got >= size) {
                got = 0;
                completed.Add();
            }
        }
    });
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(ntohs(a.sin_port)), 8192);
    b.OpenChannel();
    std::uint32_t frame = 0;
    for (auto _ : state) {
        std::uint64_t const want = completed.Count() + kLenses;
        SendFrame(b, ++frame);
        completed.WaitFor(want);
    }
    stop = true;
    rx.join();
    ::close(sock);
    state.SetItemsProcessed(state.iterations() * kLenses);
}

// Camera 7's six lenses as "Reelwright.ini" gives them to the receiver: 512 x 512 grey planes.
class LensSetting
{
public:
    LensSetting()
    {
        char folder[] = "/tmp/qelta-bench-net-XXXXXX";
        if (!mkdtemp(folder))
            return;
        m_folder = folder;
        ::mkdir((m_folder + "/qelta").c_str(), 0700);
        std::ofstream(m_folder + "/qelta/Reelwright.ini")
            << "[Lens Orientations 7]\nh=0,90,180,270,0,0\np=0,0,0,0,90,-90\nv=120,120,120,120,120,120\nsize=512\n";
        char const *old = std::getenv("XDG_CONFIG_HOME");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
    }
    ~LensSetting()
    {
        if (m_had)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        if (!m_folder.empty()) {
            std::remove((m_folder + "/qelta/Reelwright.ini").c_str());
            ::rmdir((m_folder + "/qelta").c_str());
            ::rmdir(m_folder.c_str());
        }
    }

private:
    std::string m_folder, m_old;
    bool m_had = false;
};

// A lens's camera image: a smooth picture of 512 x 512 grey pixels (about what a lens plane holds).
std::vector<std::uint8_t> GreyLens(int lens)
{
    int const n = 512;
    std::vector<std::uint8_t> grey(std::size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            grey[std::size_t(y) * n + std::size_t(x)] =
                std::uint8_t(128 + 60 * std::sin(0.02 * x + lens) * std::cos(0.03 * y) + 20 * ((x / 32 + y / 32) % 2));
    testsupport::CameraFrameSpec s;
    s.lens = lens;
    s.cameraId = 7;
    return testsupport::CameraFrame(testsupport::OwnJpeg(n, n, {grey}, 85), s);
}

void BM_LastDatagramToFrameReady(benchmark::State &state)
{
    std::vector<std::vector<std::uint8_t>> images;
    for (int l = 0; l < kLenses; ++l)
        images.push_back(GreyLens(l));
    LensSetting setting;
    std::unique_ptr<local::KvPReceiveTransport> t = local::OpenKvPUnicastReceiver(0);
    std::uint16_t const port = t->LocalPort();
    CNetwork net(std::move(t), {});
    net.SetOutputFormat(64, 32, 0, 31, 63, 0);
    local::CKvPBroadcaster b(local::OpenKvPUnicastSender(port), 8192);
    b.OpenChannel();
    std::uint32_t frame = 0;
    auto send = [&] {
        ++frame;
        for (int l = 0; l < kLenses; ++l) {
            unsigned char const *piece = images[std::size_t(l)].data();
            std::uint32_t size = std::uint32_t(images[std::size_t(l)].size());
            b.BroadcastSliceMultichunk(&piece, &size, 1, 7, l, 1, frame, 0, 133);
        }
        return std::chrono::steady_clock::now();
    };
    while (!net.Discovered()) {
        send();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::uint64_t lost = 0;
    for (auto _ : state) {
        std::uint64_t const want = net.Count(CNetwork::eFramesFinished) + 1;
        auto const last = send();
        if (!WaitFor([&] { return net.Count(CNetwork::eFramesFinished) >= want; }))
            ++lost;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - last).count());
        // The next frame starts on an idle receiver, as frames 33 ms apart do.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    net.Stop();
    state.counters["lost_frames"] = double(lost);
    state.counters["decoder_errors"] = double(net.Count(CNetwork::eDecoderErrors));
}

BENCHMARK(BM_NetworkReceiver)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRecv)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LastDatagramToFrameReady)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("images through the broadcast receiver vs a plain recv loop", "BM_NetworkReceiver/real_time",
                        "BM_PlainRecv/real_time", bench::Figure::ItemsPerSecond);
    double const seconds = reporter.Get("BM_LastDatagramToFrameReady/manual_time", bench::Figure::RealTime);
    if (seconds > 0)
        std::printf("a frame's last datagram to its frame-ready event: %.3f ms of the 33.333 ms period at 30 fps, "
                    "ratio %.4f (at most 0.1)\n",
                    1e3 * seconds, 1e3 * seconds / 33.333);
    benchmark::Shutdown();
    return 0;
}
