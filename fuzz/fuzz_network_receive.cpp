// The broadcast receiver's reassembly: a discovery frame, then the input's datagrams (each behind a
// two-byte length). Every chunk's bytes are rewritten as a function of its image and offset, so an
// image handed on with a hole, or assembled from bytes the ring ran over, shows as a wrong byte.
#include "capture/Network.h"
#include "platform/kv/KvPTransport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::uint8_t Expected(std::uint32_t frame, unsigned lens, unsigned plane, std::uint32_t at)
{
    return std::uint8_t(at * 31u + frame * 7u + lens * 13u + plane * 3u + (at >> 8));
}

std::uint32_t BE(std::uint8_t const *p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

std::vector<std::uint8_t> Datagram(std::uint32_t frame, int lens, std::uint32_t size)
{
    std::vector<std::uint8_t> b(40 + size, 0);
    std::memcpy(b.data(), "QlKv", 4);
    b[4] = 1;
    b[5] = 133;
    b[8] = std::uint8_t(b.size() >> 8);
    b[9] = std::uint8_t(b.size());
    b[17] = std::uint8_t(lens);
    b[18] = 1;
    b[26] = std::uint8_t(size >> 8);
    b[27] = std::uint8_t(size);
    std::memcpy(&b[36], &frame, 4);
    return b;
}

class Feed : public local::KvPReceiveTransport
{
public:
    explicit Feed(std::vector<std::vector<std::uint8_t>> d) : m_d(std::move(d)) {}
    int Receive(unsigned char *data, std::size_t room, local::KvPDatagram &d, int) override
    {
        std::size_t const i = m_next.load();
        if (i >= m_d.size()) {
            m_drained = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return 0;
        }
        std::vector<std::uint8_t> const &g = m_d[i];
        std::size_t const n = std::min(room, g.size());
        if (n)
            std::memcpy(data, g.data(), n);
        if (n >= 40) {
            std::uint32_t frame;
            std::memcpy(&frame, data + 36, 4);
            std::uint32_t const offset = BE(data + 20, 4);
            for (std::size_t k = 40; k < n; ++k)
                data[k] = Expected(frame, data[17], data[16], offset + std::uint32_t(k - 40));
        }
        d.size = g.size();
        d.from = 0x0100007F;
        d.fromPort = 1;
        m_next = i + 1;
        return 1;
    }
    void Wake() override {}
    std::uint16_t LocalPort() const override { return 1; }
    std::atomic<bool> m_drained{false};

private:
    std::vector<std::vector<std::uint8_t>> m_d;
    std::atomic<std::size_t> m_next{0};
};

class Check : public CAVUserObject
{
public:
    void PreviewReady(void *, int) override {}
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t, std::uint32_t plane) override
    {
        for (std::uint32_t i = 0; i < size; ++i)
            if (data[i] != Expected(frame, lens, plane, i))
                std::abort();  // a byte no chunk of this image brought
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    std::vector<std::vector<std::uint8_t>> d;
    d.push_back(Datagram(0, 0, 64));
    for (int l = 0; l < 6; ++l)
        d.push_back(Datagram(1, l, 64));
    for (std::size_t at = 0; at + 2 <= size && d.size() < 400;) {
        std::size_t const n = std::min<std::size_t>(BE(data + at, 2), size - at - 2);
        d.emplace_back(data + at + 2, data + at + 2 + n);
        at += 2 + n;
    }
    Feed *feed = new Feed(std::move(d));
    Check check;
    {
        CNetwork net(std::unique_ptr<local::KvPReceiveTransport>(feed), {});
        net.SetUserPointer(&check);
        net.SetOutputFormat(32, 32, 0, 0, 32, 32);
        bool abort = false;
        std::thread reader([&] {
            while (!__atomic_load_n(&abort, __ATOMIC_ACQUIRE))
                net.ReadFrame(1, &abort);
        });
        while (!feed->m_drained.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        __atomic_store_n(&abort, true, __ATOMIC_RELEASE);
        reader.join();
        net.Stop();
    }
    return 0;
}
