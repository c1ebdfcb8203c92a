// The broadcast capture object over loopback unicast: the broadcaster's datagrams read back by
// hand, the receiver fed hand-made packets, and a relay that drops, repeats and reorders.
#include "capture/Network.h"
#include "platform/kv/KvPBroadcaster.h"
#include "platform/kv/KvPTransport.h"
#include "tests/support/CameraRecording.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low n bytes of v, the highest of them first: Put(b, 6, 0x1234, 2) leaves 0x12 at 6
// and 0x34 at 7. Higher bytes of v are dropped, and b must already reach at + n.
void Put(Bytes &b, std::size_t at, std::uint32_t v, int n)  // big-endian
{
    for (int i = 0; i < n; ++i)
        b[at + std::size_t(i)] = std::uint8_t(v >> (8 * (n - 1 - i)));
}
// The inverse of Put. It holds at most four bytes; with a larger n the first ones read would be
// shifted out.
std::uint32_t Get(Bytes const &b, std::size_t at, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | b[at + std::size_t(i)];
    return v;
}

// One datagram made from the packet table by hand.
struct Packet
{
    std::uint16_t sequence = 0;
    std::uint32_t cameraId = 7;
    int plane = 0, lens = 0, slice = 1;
    std::uint32_t offset = 0, imageSize = 0, frameId = 0;
    Bytes chunk;
    // Added to the true datagram size when Make fills the length field, so 0 gives a consistent
    // packet.
    int lengthDelta = 0;  // the length field's error
};
// A 40-byte header followed by the chunk. Header bytes that no line here sets stay zero from the
// vector's construction.
Bytes Make(Packet const &p)
{
    Bytes b(40 + p.chunk.size(), 0);
    std::memcpy(b.data(), "QlKv", 4);
    b[4] = 1;
    b[5] = 133;
    Put(b, 6, p.sequence, 2);
    // The length field counts header and chunk together: a chunk of 1000 with lengthDelta 5 claims
    // 1045 in a datagram of 1040.
    Put(b, 8, std::uint32_t(int(b.size()) + p.lengthDelta), 2);
    Put(b, 12, p.cameraId, 4);
    b[16] = std::uint8_t(p.plane);
    b[17] = std::uint8_t(p.lens);
    b[18] = std::uint8_t(p.slice);
    Put(b, 20, p.offset, 4);
    Put(b, 24, p.imageSize, 4);
    // Unlike the other numbers in the header, the frame id goes lowest byte first: frame 200 puts
    // 200 at byte 36 and zeros at 37 to 39.
    for (int i = 0; i < 4; ++i)  // as its four bytes stand
        b[36 + std::size_t(i)] = std::uint8_t(p.frameId >> (8 * i));
    std::copy(p.chunk.begin(), p.chunk.end(), b.begin() + 40);
    return b;
}

// A 32 x 16 image whose grey depends on lens and frame: lens 2 of frame 200 is 40 + 60 + 200 % 7 =
// 104. pad makes the image longer without touching the JPEG, so that a test can spread it over
// several chunks.
Bytes LensImage(int lens, std::uint32_t frame, std::size_t pad = 0)
{
    Bytes grey(32 * 16, std::uint8_t(40 + 30 * lens + frame % 7));
    testsupport::CameraFrameSpec s;
    s.lens = lens;
    s.sequence = frame;
    Bytes r = testsupport::CameraFrame(testsupport::OwnJpeg(32, 16, {grey}), s);
    // The padding value also varies with frame and lens, so bytes mixed up between neighbouring
    // images show in a comparison.
    r.resize(r.size() + pad, std::uint8_t(frame + lens));
    return r;
}

// A configuration folder whose "Reelwright.ini" gives camera 7 six lenses of size x size pixels
// facing heading 0, 90, 180, 270, up and down: one grey plane a lens, known to the receiver
// before the stream says anything. Set before the receiver starts, restored after it is gone.
class LensConfig
{
public:
    explicit LensConfig(int size)
    {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char folder[] = "/tmp/qelta-net-lenses-XXXXXX";
        if (mkdtemp(folder))
            m_folder = folder;
        ::mkdir((m_folder + "/qelta").c_str(), 0700);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the environment variable points at the folder.
        std::ofstream(m_folder + "/qelta/Reelwright.ini")
            << "[Lens Orientations 7]\nh=0,90,180,270,0,0\np=0,0,0,0,90,-90\nv=120,120,120,120,120,120\nsize="
            << size << "\n";
        // The old value is copied, because the pointer from getenv may not survive the setenv
        // below.
        if (char const *old = std::getenv("XDG_CONFIG_HOME")) {
            m_had = true;
            m_old = old;
        }
        setenv("XDG_CONFIG_HOME", m_folder.c_str(), 1);
    }
    // Undoes the constructor. The file goes first, then the inner folder, then the outer one, as
    // rmdir removes only empty folders.
    ~LensConfig()
    {
        if (m_had)
            setenv("XDG_CONFIG_HOME", m_old.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        std::remove((m_folder + "/qelta/Reelwright.ini").c_str());
        ::rmdir((m_folder + "/qelta").c_str());
        ::rmdir(m_folder.c_str());
    }

private:
    std::string m_folder, m_old;
    // Tells a variable that was unset from one that was set but empty, so the destructor restores
    // the right state.
    bool m_had = false;
};

// A camera image of size x size grey pixels, pixel(x, y), for lens and frame.
template <class Pixel>
Bytes GreyImage(int size, int lens, std::uint32_t frame, Pixel pixel, int quality = 85)
{
    Bytes grey(std::size_t(size) * std::size_t(size));
    // pixel is called once for each pixel, row by row from the top, so a callable that draws from
    // a random generator gives the same image for the same seed.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            grey[std::size_t(y) * std::size_t(size) + std::size_t(x)] = std::uint8_t(pixel(x, y));
    testsupport::CameraFrameSpec s;
    s.lens = lens;
    s.sequence = frame;
    // The same camera as Packet's default and the section LensConfig writes.
    s.cameraId = 7;
    return testsupport::CameraFrame(testsupport::OwnJpeg(size, size, {grey}, quality), s);
}

// The arguments of one DeliverJpeg call, with a copy of its bytes.
struct Delivered
{
    std::uint32_t frame, lens, slice, plane;
    Bytes data;
};

// The host side of the receiver: it keeps every delivered image for the test thread to look at.
// got is shared between threads and is touched only under lock.
class Collector : public CAVUserObject
{
public:
    void PreviewReady(void *, int) override { ++previews; }
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t slice, std::uint32_t plane) override
    {
        std::lock_guard<std::mutex> l(lock);
        // The bytes are copied here, so nothing kept depends on the caller's buffer after the call
        // returns.
        got.push_back({frame, lens, slice, plane, Bytes(data, data + size)});
    }
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
    // Returns a copy and leaves got as it is, so a polling test sees everything delivered since
    // the start each time, not just what is new.
    std::vector<Delivered> Take()
    {
        std::lock_guard<std::mutex> l(lock);
        return got;
    }
    std::mutex lock;
    std::vector<Delivered> got;
    std::atomic<int> previews{0};
};

// Polls f every 5 ms until it is true; the default of 5000 makes 1000 tries. The time f itself
// takes comes on top of ms.
template <class F>
bool WaitFor(F f, int ms = 5000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more look after the last sleep. With ms below 5 the loop does not run and this is the
    // only look.
    return f();
}

// A receiver on a free loopback port with a ReadFrame loop delivering to a collector.
struct Receiver
{
    explicit Receiver(std::vector<std::uint32_t> allowed = {})
    {
        // Port 0 lets the system pick a free port, so tests do not collide over a fixed one.
        std::unique_ptr<local::KvPReceiveTransport> t = local::OpenKvPUnicastReceiver(0);
        // Must be read before the transport is moved into the network object on the next line.
        port = t->LocalPort();
        net.reset(new CNetwork(std::move(t), allowed));
        // The host pointer and the output format are in place before the reader thread starts, so
        // its first ReadFrame already finds them.
        net->SetUserPointer(&user);
        net->SetOutputFormat(64, 32, 0, 0, 64, 32);
        reader = std::thread([this] {
            // The acquire load pairs with the release store in the destructor. The same flag is
            // handed to ReadFrame.
            while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE))
                net->ReadFrame(1, &stop);
        });
        to = local::OpenKvPUnicastSender(port);
    }
    // The reader is stopped and joined before any member goes away: it uses net and stop, and
    // destroying a thread that is still joinable ends the program.
    ~Receiver()
    {
        __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
        reader.join();
    }
    void Send(Bytes const &b)
    {
        to->Send(b.data(), b.size());
        // The short pause paces the sender so that the reader can keep the socket's buffer from
        // filling, as a full one loses datagrams.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // One whole frame of six one-chunk images.
    void Frame(std::uint32_t frame)
    {
        // Each image is one packet whose imageSize equals its chunk, so it is complete on arrival.
        // The sequence number runs on across lenses and frames.
        for (int l = 0; l < 6; ++l) {
            Packet p;
            p.sequence = seq++;
            p.lens = l;
            p.frameId = frame;
            p.chunk = LensImage(l, frame);
            p.imageSize = std::uint32_t(p.chunk.size());
            Send(Make(p));
        }
    }
    // Sends two whole frames and waits until the receiver knows the layout. A failed ASSERT leaves
    // only this function; the calling test carries on.
    void Discover()
    {
        Frame(100);
        Frame(101);
        ASSERT_TRUE(WaitFor([&] { return net->Discovered(); }));
    }
    std::uint16_t port = 0;
    std::uint16_t seq = 0;
    // Declared before net and therefore destroyed after it, so the pointer net holds stays valid
    // for as long as net exists.
    Collector user;
    std::unique_ptr<CNetwork> net;
    // A plain bool because ReadFrame takes its address; the atomic builtins make sharing it
    // between the threads well defined.
    bool stop = false;  // read by ReadFrame from the reader thread
    std::thread reader;
    std::unique_ptr<local::KvPSendTransport> to;
};

// ---- broadcaster --------------------------------------------------------------------------

TEST(NetworkBroadcaster, DatagramsMatchThePacketTable)
{
    std::unique_ptr<local::KvPReceiveTransport> rx = local::OpenKvPUnicastReceiver(0);
    std::unique_ptr<local::CKvPBroadcaster> b(
        new local::CKvPBroadcaster(local::OpenKvPUnicastSender(rx->LocalPort()), 8192));
    // The four bytes of the camera id all differ, so a wrong byte order cannot pass the check at
    // offset 12.
    CNetwork net(std::move(b), 0x01020304, 6, 1, 4);
    Bytes image(20000);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = std::uint8_t(i * 7);
    // One image handed over in two pieces, 5000 + 15000 = 20000 bytes. The header must give the
    // total, not the size of a piece.
    std::uint8_t *pieces[2] = {image.data(), image.data() + 5000};
    std::uint32_t sizes[2] = {5000, 15000};
    // Slice 3 goes out as 1: the receiver counts slices from 1 and this build sends one.
    ASSERT_TRUE(net.WriteCompressedEx(0x0A0B0C0D, 4, 3, local::tagColorPlaneIdType(2), 2, pieces, sizes));
    Bytes joined(image.size(), 0);
    std::uint32_t covered = 0;
    // With at most 8192 image bytes in a chunk, 20000 bytes need three datagrams.
    for (int k = 0; k < 3; ++k) {
        Bytes d(70000);
        local::KvPDatagram info;
        ASSERT_EQ(rx->Receive(d.data(), d.size(), info, 2000), 1);
        d.resize(info.size);
        EXPECT_EQ(Get(d, 8, 2), d.size());
        EXPECT_EQ(Get(d, 12, 4), 0x01020304u);
        EXPECT_EQ(d[16], 2);
        EXPECT_EQ(d[17], 4);
        EXPECT_EQ(d[18], 1);
        EXPECT_EQ(Get(d, 24, 4), 20000u);
        // The frame id 0x0A0B0C0D stands lowest byte first: 0x0D at 36 and 0x0A at 39.
        EXPECT_EQ(d[36], 0x0D);
        EXPECT_EQ(d[39], 0x0A);
        std::uint32_t const off = Get(d, 20, 4);
        // The offset comes from the wire, so it is checked against the image before the copy
        // writes through it.
        ASSERT_LE(off + d.size() - 40, joined.size());
        std::copy(d.begin() + 40, d.end(), joined.begin() + off);
        covered += std::uint32_t(d.size() - 40);
    }
    // The sum catches chunks that overlap, which the comparison of the joined bytes alone would
    // let through.
    EXPECT_EQ(covered, 20000u);
    EXPECT_EQ(joined, image);

    AVOBJECTINFO info;
    // Filled with a pattern that matches none of the expected values, so a field GetInfo leaves
    // untouched fails its check.
    std::memset(&info, 0x55, sizeof info);
    ASSERT_TRUE(net.GetInfo(&info));
    EXPECT_EQ(info.frameCount, -1);
    EXPECT_EQ(info.frameRate, 0.0);
    EXPECT_EQ(info.cameraId, 0x01020304);
    EXPECT_EQ(info.gain, -1.0f);
    EXPECT_EQ(info.shutter, 0xFFFFFFFFu);
}

TEST(NetworkBroadcaster, RefusalsAreFalseAndCounted)
{
    std::unique_ptr<local::KvPReceiveTransport> rx = local::OpenKvPUnicastReceiver(0);
    CNetwork net(std::unique_ptr<local::CKvPBroadcaster>(
                     new local::CKvPBroadcaster(local::OpenKvPUnicastSender(rx->LocalPort()), 8192)),
                 7, 6, 1, 1);
    // One byte over the largest accepted image of 524288 bytes, which is itself tried below.
    Bytes big(524289, 1);
    EXPECT_FALSE(net.WriteCompressed(1, 0, 0, local::tagColorPlaneIdType(0), big.data(), std::uint32_t(big.size())));
    EXPECT_FALSE(net.WriteCompressed(1, 0, 0, local::tagColorPlaneIdType(0), big.data(), 0));
    EXPECT_TRUE(net.WriteCompressed(1, 0, 0, local::tagColorPlaneIdType(0), big.data(), 524288));
    // The oversized and the empty image count; the accepted one does not.
    EXPECT_EQ(net.Count(CNetwork::eRefusedImages), 2u);

    // No channel could be opened: every image is refused.
    CNetwork closed(std::unique_ptr<local::CKvPBroadcaster>(
                        new local::CKvPBroadcaster(std::unique_ptr<local::KvPSendTransport>(), 8192)),
                    7, 6, 1, 1);
    EXPECT_FALSE(closed.WriteCompressed(1, 0, 0, local::tagColorPlaneIdType(0), big.data(), 100));
    // A group that is no multicast group gives no broadcaster either.
    CNetwork bad("10.1.2.3", 5000, 7, 6, 1, 1);
    EXPECT_FALSE(bad.WriteCompressed(1, 0, 0, local::tagColorPlaneIdType(0), big.data(), 100));
    // Without a broadcaster the write returns false but the refusal is not counted, unlike the
    // refusals above.
    EXPECT_EQ(bad.Count(CNetwork::eRefusedImages), 0u);
}

// ---- receiver -----------------------------------------------------------------------------

TEST(NetworkReceiver, HostilePacketsAreCountedAndDroppedWhileTheStreamGoesOn)
{
    Receiver r;
    r.Discover();
    // The 3000 bytes of padding guarantee an image large enough to be cut into several chunks.
    Bytes const image = LensImage(2, 200, 3000);
    std::uint32_t const size = std::uint32_t(image.size());
    auto part = [&](std::uint32_t from, std::uint32_t n) { return Bytes(image.begin() + from, image.begin() + from + n); };
    struct Case
    {
        char const *what;
        Packet p;
        CNetwork::Counter counter;
    };
    // A packet that is valid as it stands. Each case below alters a single field, so the counter
    // it raises can be put down to that field.
    auto base = [&] {
        Packet p;
        p.lens = 2;
        p.frameId = 200;
        p.imageSize = size;
        p.chunk = part(0, 1000);
        return p;
    };
    std::vector<Case> cases;
    {
        Packet p = base(); p.lengthDelta = 5; cases.push_back({"length beyond the datagram", p, CNetwork::eBadPackets});
    }
    {
        Packet p = base(); p.lens = 6; cases.push_back({"lens 6", p, CNetwork::eBadPackets});
    }
    {
        Packet p = base(); p.slice = 2; cases.push_back({"slice beyond discovery", p, CNetwork::eBadPackets});
    }
    {
        Packet p = base(); p.slice = 0; cases.push_back({"slice 0", p, CNetwork::eBadPackets});
    }
    {
        Packet p = base(); p.plane = 1; cases.push_back({"plane beyond the plane count", p, CNetwork::eBadPackets});
    }
    {
        // The 1000-byte chunk would end at size + 500, which is 500 bytes past the image.
        Packet p = base(); p.offset = size - 500; cases.push_back({"chunk past the image", p, CNetwork::eBadPackets});
    }
    {
        Packet p = base(); p.imageSize = 524289; cases.push_back({"image over 524288", p, CNetwork::eBadPackets});
    }
    for (Case const &c : cases) {
        // Counters only accumulate over the test, so each case is measured against the value just
        // before it.
        std::uint64_t const before = r.net->Count(c.counter);
        Packet p = c.p;
        p.sequence = r.seq++;
        r.Send(Make(p));
        EXPECT_TRUE(WaitFor([&] { return r.net->Count(c.counter) == before + 1; })) << c.what;
    }
    // The good image, chunk by chunk, with a repeat and an overlap among them.
    auto send = [&](std::uint32_t from, std::uint32_t n) {
        Packet p = base();
        p.sequence = r.seq++;
        p.offset = from;
        p.chunk = part(from, n);
        r.Send(Make(p));
    };
    // The first chunk covers bytes 0 to 999, and the overlapping one would cover 500 to 1499. The
    // last chunk starts at 1000 and completes the image, which shows that the refused ones did not
    // disturb what had already been stored.
    send(0, 1000);
    send(0, 1000);    // repeat: not counted again
    send(500, 1000);  // overlap: refused
    send(1000, size - 1000);
    ASSERT_TRUE(WaitFor([&] {
        for (Delivered const &d : r.user.Take())
            if (d.frame == 200 && d.lens == 2)
                return true;
        return false;
    }));
    EXPECT_EQ(r.net->Count(CNetwork::eRepeatedChunks), 1u);
    EXPECT_EQ(r.net->Count(CNetwork::eOverlapChunks), 1u);
    for (Delivered const &d : r.user.Take()) {
        if (d.frame == 200 && d.lens == 2) {
            EXPECT_EQ(d.data, image);
        }
    }
}

TEST(NetworkReceiver, TheFiftyFirstChunkIsDroppedAndTheImageNeverCompletes)
{
    Receiver r;
    r.Discover();
    Bytes const image = LensImage(1, 300, 6000);
    // Rounded up so that the image takes exactly 51 chunks: at 6100 bytes n is 120, fifty chunks
    // hold 6000 bytes and the fifty-first the last 100.
    std::uint32_t const n = std::uint32_t(image.size()) / 51 + 1;
    for (std::uint32_t k = 0; k * n < image.size(); ++k) {
        Packet p;
        p.sequence = r.seq++;
        p.lens = 1;
        p.frameId = 300;
        p.imageSize = std::uint32_t(image.size());
        p.offset = k * n;
        // The last chunk holds only what is left of the image.
        std::uint32_t const len = std::min<std::uint32_t>(n, std::uint32_t(image.size()) - p.offset);
        p.chunk.assign(image.begin() + p.offset, image.begin() + p.offset + len);
        r.Send(Make(p));
    }
    // A whole frame after the broken one. Once its last lens is delivered the receiver has moved
    // past frame 300, so the absence of that image means something.
    r.Frame(301);
    ASSERT_TRUE(WaitFor([&] { return r.net->Count(CNetwork::eTooManyChunks) >= 1; }));
    ASSERT_TRUE(WaitFor([&] {
        for (Delivered const &d : r.user.Take())
            if (d.frame == 301 && d.lens == 5)
                return true;
        return false;
    }));
    for (Delivered const &d : r.user.Take()) {
        EXPECT_FALSE(d.frame == 300) << "an image with a hole was handed on";
    }
}

TEST(NetworkReceiver, ForeignSendersAreCountedAndDropped)
{
    // Only this address is allowed, while the packets come from loopback. inet_addr gives the
    // address in network byte order.
    Receiver r({inet_addr("10.9.9.9")});
    r.Frame(1);
    r.Frame(2);
    // Two frames of six one-packet images make 12 refused packets, and none of them may help
    // discovery along.
    ASSERT_TRUE(WaitFor([&] { return r.net->Count(CNetwork::eForeignSender) == 12; }));
    EXPECT_FALSE(r.net->Discovered());
}

// Between a broadcaster and the receiver: datagrams dropped, repeated and reordered by a seeded plan.
TEST(NetworkReceiver, RelayedStreamDeliversExactlyTheWholeImages)
{
    Receiver r;
    std::unique_ptr<local::KvPReceiveTransport> relayIn = local::OpenKvPUnicastReceiver(0);
    CNetwork tx(std::unique_ptr<local::CKvPBroadcaster>(
                    new local::CKvPBroadcaster(local::OpenKvPUnicastSender(relayIn->LocalPort()), 1024)),
                7, 6, 1, 1);
    std::map<std::tuple<std::uint32_t, int>, Bytes> sent;
    // One flag for each 1024-byte chunk of an image, set when the relay passes that chunk on. An
    // image is whole when all its flags are set.
    std::map<std::tuple<std::uint32_t, int>, std::vector<bool>> arrived;  // per chunk, after the relay
    // A fixed seed gives the same series of rolls in every run.
    std::mt19937 rng(51);
    std::vector<Bytes> held;
    auto relayAll = [&] {
        Bytes d(70000);
        local::KvPDatagram info;
        // Forwards what is waiting and returns after 20 ms without a datagram.
        while (relayIn->Receive(d.data(), d.size(), info, 20) == 1) {
            Bytes pkt(d.begin(), d.begin() + info.size);
            // Of 100 rolls, 0 to 7 drop the packet, 8 to 15 repeat it, 16 to 25 hold it back and
            // the other 74 pass it straight on.
            int const roll = int(rng() % 100);
            std::vector<Bytes> out;
            if (roll < 8)
                continue;  // dropped
            if (roll < 16)
                out = {pkt, pkt};  // repeated
            else if (roll < 26) {
                held.push_back(pkt);  // goes out after the next one
                continue;
            } else {
                out = {pkt};
            }
            // Held packets follow the next one that is forwarded. Several held in a row go out
            // together, and any still held at the end are never sent, so their flags stay false.
            for (Bytes &h : held)
                out.push_back(h);
            held.clear();
            for (Bytes const &o : out) {
                // Shifts bind tighter than |, so this joins the four bytes lowest first. The cast
                // keeps the top byte from being shifted into the sign bit of an int.
                std::uint32_t const frame = o[36] | o[37] << 8 | o[38] << 16 | std::uint32_t(o[39]) << 24;
                auto &v = arrived[std::make_tuple(frame, int(o[17]))];
                std::uint32_t const size = Get(o, 24, 4);
                // Rounded up for a short last chunk: 3500 bytes take 4 flags.
                v.resize((size + 1023) / 1024, false);
                v[Get(o, 20, 4) / 1024] = true;
                r.Send(o);
            }
        }
    };
    for (std::uint32_t f = 1; f <= 40; ++f) {
        for (int l = 0; l < 6; ++l) {
            Bytes img = LensImage(l, f, 500 + 700 * std::size_t(l));
            sent[std::make_tuple(f, l)] = img;
            ASSERT_TRUE(tx.WriteCompressed(f, l, 0, local::tagColorPlaneIdType(0), img.data(), std::uint32_t(img.size())));
        }
        // Relayed after each frame, so the relay's socket never has to hold the whole stream.
        relayAll();
    }
    relayAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<Delivered> got = r.user.Take();
    int whole = 0;
    // Frames 1 to 3 are left out because discovery may use them up.
    for (auto const &a : arrived)
        if (std::get<0>(a.first) > 3 && std::all_of(a.second.begin(), a.second.end(), [](bool b) { return b; }))
            ++whole;
    // Without at least one whole image the ratio check at the end would pass without testing
    // anything.
    ASSERT_GT(whole, 0);
    int matched = 0;
    for (Delivered const &d : got) {
        auto key = std::make_tuple(d.frame, int(d.lens));
        ASSERT_TRUE(sent.count(key));
        EXPECT_EQ(d.data, sent[key]) << "frame " << d.frame << " lens " << d.lens;
        auto const &v = arrived[key];
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](bool b) { return b; })) << "an image with a hole";
        if (d.frame > 3)
            ++matched;
    }
    // Everything whole after discovery arrives, bar the frames discovery itself took.
    EXPECT_GE(matched, whole * 8 / 10);
}

// Frames that cannot be decoded are dropped, yet ReadFrame still gets every image of them: the
// highlight lens's image (no part of the view) still arriving, chunk by chunk, after the others
// were decoded is not lost.
TEST(NetworkReceiver, ADroppedFrameStillDeliversItsLastImages)
{
    Receiver r;
    auto image = [](int lens, std::uint32_t frame) {
        // The extra 12000 bytes spread lens 5 over more than twelve chunks, while the other lenses
        // need far fewer.
        Bytes b = LensImage(lens, frame, lens == 5 ? 12000 : 0);
        std::fill(b.begin() + std::ptrdiff_t(GetSizeofJpegHeader(9)), b.end(), 0);  // no JPEG after the header
        SetJpegPTZLens(b.data(), lens == 5);
        return b;
    };
    auto frame = [&](std::uint32_t f) {
        for (int l = 0; l < 6; ++l) {
            Bytes const b = image(l, f);
            for (std::uint32_t at = 0; at < b.size(); at += 1000) {
                Packet p;
                p.sequence = r.seq++;
                p.lens = l;
                p.frameId = f;
                p.offset = at;
                p.imageSize = std::uint32_t(b.size());
                p.chunk.assign(b.begin() + at, b.begin() + std::min<std::size_t>(at + 1000, b.size()));
                r.Send(Make(p));
            }
        }
    };
    frame(1);
    frame(2);
    ASSERT_TRUE(WaitFor([&] { return r.net->Discovered(); }));
    for (std::uint32_t f = 3; f <= 8; ++f)
        frame(f);
    // Five view lenses in each of the six frames 3 to 8 give 30 failed decodes. The highlight lens
    // is not counted on here.
    ASSERT_TRUE(WaitFor([&] { return r.net->Count(CNetwork::eDecoderErrors) >= 5 * 6; }));
    std::map<std::uint32_t, std::set<int>> lenses;
    // Frame 8 was sent last, so once all six of its lenses are in, the earlier frames can be
    // checked without waiting again. The map is rebuilt at every poll from the full list.
    ASSERT_TRUE(WaitFor([&] {
        lenses.clear();
        for (Delivered const &d : r.user.Take())
            lenses[d.frame].insert(int(d.lens));
        return lenses[8].size() == 6;
    }));
    for (std::uint32_t f = 3; f <= 8; ++f)
        EXPECT_EQ(lenses[f].size(), 6u) << "frame " << f;
    EXPECT_EQ(r.net->Count(CNetwork::eFramesFinished), 0u);
}

// A stream laid out as the lens calibration says: each finished frame reaches Process, which
// translates it into the view and tells the host. Lens l is a flat grey of 40 + 30 l, so the middle
// of a view at heading 0, 90, 180, 270 shows lens 0, 1, 2, 3.
TEST(NetworkReceiver, FinishedFramesAreTranslatedIntoTheView)
{
    // Comes before the receiver, so it is in force when the receiver starts and is destroyed after
    // it.
    LensConfig config(64);
    struct Shown : Collector
    {
        void PreviewReady(void *, int frame) override { last = frame; }
        std::atomic<int> last{-1};
    };
    Shown shown;  // outlives the receiver's threads
    Receiver r;
    r.net->SetOutputFormat(64, 32, 0, 31, 63, 0);
    r.net->SetUserPointer(&shown);
    auto frame = [&](std::uint32_t f) {
        for (int l = 0; l < 6; ++l) {
            Packet p;
            p.sequence = r.seq++;
            p.lens = l;
            p.frameId = f;
            p.chunk = GreyImage(64, l, f, [&](int, int) { return 40 + 30 * l; });
            p.imageSize = std::uint32_t(p.chunk.size());
            r.Send(Make(p));
        }
    };
    frame(100);
    frame(101);
    ASSERT_TRUE(WaitFor([&] { return r.net->Discovered(); }));
    EXPECT_EQ(r.net->Planes(), 1);
    std::uint32_t f = 102;
    // Only the four level lenses are looked at; lenses 4 and 5 face up and down.
    for (int lens = 0; lens < 4; ++lens) {
        r.net->SetView(90.0 * lens, 0, 0, 60);
        // The new view is taken up at the next frame; a frame after it shows it.
        frame(f++);
        // f now names the second frame of the pair, the one the wait below looks for. The first
        // heading uses 102 and 103, the second 104 and 105.
        frame(f);
        std::vector<std::uint8_t> out(64 * 32 * 4, 0xEE);
        // Process runs again at each poll, and both conditions must hold in the same one: it has
        // produced a picture, and the host was last told of frame f.
        ASSERT_TRUE(WaitFor([&] { return r.net->Process(0, out.data()) && shown.last.load() == int(f); }))
            << "heading " << 90 * lens;
        // Row 16, column 32 of a picture 64 pixels wide with 4 bytes a pixel: (16 * 64 + 32) * 4 =
        // 4224.
        std::uint8_t const *middle = &out[(16 * 64 + 32) * 4];
        // The three colour bytes must agree, as the source is grey. The margin of 2 allows for
        // JPEG and colour rounding; heading 180 expects 100.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(middle[c], 40 + 30 * lens, 2) << "heading " << 90 * lens;
        ++f;
    }
    EXPECT_GE(r.net->Count(CNetwork::eFramesFinished), 4u);
    EXPECT_EQ(r.net->Count(CNetwork::eDecoderErrors), 0u);
}

// A worker that cannot keep up (large, busy images to decode, sent as fast as loopback takes
// them): the ring runs over frames still waiting, and those are dropped whole. Nothing decoded
// or handed on is ever made of overwritten bytes: every image delivered is one sent, whole.
TEST(NetworkReceiver, RingRunningOverASlowWorkerDropsWholeFrames)
{
    // Whether the ring runs over depends on timing, so up to three attempts are made, each with a
    // fresh receiver.
    for (int attempt = 0; attempt < 3; ++attempt) {
        LensConfig config(512);
        Receiver r;
        std::unique_ptr<local::CKvPBroadcaster> tx(new local::CKvPBroadcaster(local::OpenKvPUnicastSender(r.port), 8192));
        ASSERT_TRUE(tx->OpenChannel());
        std::map<std::pair<std::uint32_t, int>, Bytes> sent;
        auto image = [&](std::uint32_t f, int l) -> Bytes const & {
            // Creates an empty entry on first use, and empty means not encoded yet. References
            // into a std::map stay valid as others are added.
            Bytes &b = sent[{f, l}];
            if (b.empty()) {
                // With lens below 6, f * 6 + l is different for every image, so no two share their
                // noise and a mix-up cannot go unnoticed.
                std::mt19937 rng(f * 6 + unsigned(l));
                // Random pixels at quality 95 compress badly, which makes the images large and
                // slow to decode.
                b = GreyImage(512, l, f, [&](int, int) { return int(rng() & 0xFF); }, 95);
            }
            return b;
        };
        auto send = [&](std::uint32_t f) {
            for (int l = 0; l < 6; ++l) {
                Bytes const &b = image(f, l);
                unsigned char const *piece = b.data();
                std::uint32_t size = std::uint32_t(b.size());
                // Sent straight through the broadcaster, without the pause Receiver::Send makes
                // after each datagram.
                ASSERT_TRUE(tx->BroadcastSliceMultichunk(&piece, &size, 1, 7, l, 1, f, 0, 133));
            }
        };
        for (std::uint32_t f = 1; f <= 30; ++f)
            for (int l = 0; l < 6; ++l)
                image(f, l);  // encoded before the clock matters
        // The receiver takes at most 50 chunks of an image; 50 * 8000 = 400000 bytes leaves some
        // room below the 8192 a datagram carries.
        ASSERT_LT(image(1, 0).size(), 50u * 8000) << "an image must fit 50 datagrams";
        ASSERT_GT(image(1, 0).size(), 200000u);
        send(1);
        send(2);
        ASSERT_TRUE(WaitFor([&] { return r.net->Discovered(); }));
        for (std::uint32_t f = 3; f <= 30; ++f)
            send(f);
        ASSERT_TRUE(WaitFor([&] { return r.net->Count(CNetwork::eJpegsQueued) + r.net->Count(CNetwork::eNoFreeNode) > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));

        if (r.net->Count(CNetwork::eRingDrops) == 0 && attempt + 1 < 3)
            continue;  // a loaded machine slowed the sender, not the worker: the ring never ran over
        EXPECT_GE(r.net->Count(CNetwork::eRingDrops), 1u) << "the worker kept up: nothing was tested";
        EXPECT_EQ(r.net->Count(CNetwork::eDecoderErrors), 0u) << "an image was decoded from overwritten bytes";
        std::uint64_t const finished = r.net->Count(CNetwork::eFramesFinished);
        EXPECT_GE(finished, 1u);
        // A received frame may end as finished or as dropped, but not as both, so the two together
        // cannot exceed the frames received.
        EXPECT_LE(finished + r.net->Count(CNetwork::eRingDrops), r.net->Count(CNetwork::eFramesReceived));
        std::set<std::uint32_t> frames;
        for (Delivered const &d : r.user.Take()) {
            auto const key = std::make_pair(d.frame, int(d.lens));
            ASSERT_TRUE(sent.count(key));
            // Compared inside EXPECT_TRUE so that a failure does not print two images of several
            // hundred thousand bytes.
            EXPECT_TRUE(d.data == sent[key]) << "frame " << d.frame << " lens " << d.lens << " is not what was sent";
            frames.insert(d.frame);
        }
        EXPECT_GE(frames.size(), 1u);
        // One attempt in which the ring ran over is enough.
        break;
    }
}

TEST(NetworkReceiverThreads, ReadFrameProcessAndSetViewWhileStreamingThenStopMidFrame)
{
    // On the heap, so that the test decides when it is destroyed, after the threads that use it.
    std::unique_ptr<Receiver> r(new Receiver);
    std::atomic<bool> stop{false};
    std::thread viewer([&] {
        std::vector<std::uint8_t> out(64 * 32 * 4);
        while (!stop)
            r->net->Process(0, out.data());
    });
    std::thread steer([&] {
        for (int i = 0; !stop; ++i)
            r->net->SetView(i % 360, 0, 0, 90);
    });
    std::thread stats([&] {
        while (!stop) {
            std::ostringstream s;
            r->net->GetStatistics(s);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    std::uint32_t f = 1;
    // At least 30 frames, and more if discovery is late, but none beyond 399, so a receiver that
    // never discovers ends in a failed check and not in an endless loop.
    for (; f <= 30 || (!r->net->Discovered() && f < 400); ++f)
        r->Frame(f);
    // Half a frame, then the receiver goes while the threads still call it.
    for (int l = 0; l < 3; ++l) {
        Packet p;
        p.sequence = r->seq++;
        p.lens = l;
        p.frameId = f;
        p.chunk = LensImage(l, f);
        p.imageSize = std::uint32_t(p.chunk.size());
        r->Send(Make(p));
    }
    EXPECT_TRUE(r->net->Discovered());
    stop = true;
    // Called while the three threads may still be inside the object, which is the case under test.
    // The object itself is destroyed only after all three have been joined, since they reach it
    // through r.
    r->net->Stop();
    viewer.join();
    steer.join();
    stats.join();
    r.reset();
}

}  // namespace
