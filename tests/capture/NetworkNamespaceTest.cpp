// The broadcast capture object over real multicast, in network namespaces made here (never on the
// host's network): `vrix capture qeltakv://…` broadcasts the simulated head, `vrix capture
// OUT.vrix --camera qeltakv://…` records it and `vrix play qeltakv://…` shows it, while a reader of
// our own checks every datagram against the packet layout and keeps the images they carry; the
// recording must hold exactly those images, and they show the scene through the calibration their
// headers carry. A second sender over a veth pair is refused and counted. Skipped where namespaces
// cannot be made (not root, no ip).
#include "capture/Network.h"
#include "container/file/VRIX.h"
#include "geometry/CartesianVector.h"
#include "imaging/CameraJpegHeader.h"
#include "lens/CurvoLens.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#ifdef QELTA_VRIX

namespace {

using Bytes = std::vector<std::uint8_t>;

int Shell(std::string const &command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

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
    std::string Prefix() const { return "ip netns exec " + m_name + " "; }
    // The calling thread (and the threads it starts) live in the namespace from now on.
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

std::uint32_t BE(std::uint8_t const *p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// Joins the group on 127.0.0.1 inside the namespace and keeps every datagram until stopped.
class GroupReader
{
public:
    GroupReader(Namespace const &ns, char const *group, std::uint16_t port)
    {
        std::atomic<bool> ready{false};
        m_thread = std::thread([&, group, port] {
            int s = -1;
            if (ns.Enter())
                s = ::socket(AF_INET, SOCK_DGRAM, 0);
            if (s >= 0) {
                int one = 1, big = 16 << 20;
                ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
                ::setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons(port);
                a.sin_addr.s_addr = inet_addr(group);
                ip_mreq m = {};
                m.imr_multiaddr.s_addr = inet_addr(group);
                m.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
                if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
                    ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
                    ::close(s);
                    s = -1;
                }
            }
            m_ok = s >= 0;
            ready = true;
            if (s < 0)
                return;
            Bytes d(70000);
            while (!m_stop) {
                pollfd p = {s, POLLIN, 0};
                if (::poll(&p, 1, 100) != 1)
                    continue;
                ssize_t n = ::recv(s, d.data(), d.size(), 0);
                if (n > 0)
                    datagrams.emplace_back(d.begin(), d.begin() + n);
            }
            ::close(s);
        });
        while (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~GroupReader() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Ok() const { return m_ok; }
    std::vector<Bytes> datagrams;  // read after Stop

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_ok{false};
};

// What the datagrams carried: each image by (frame, lens, plane), whole ones only.
struct SentImages
{
    std::map<std::tuple<std::uint32_t, int, int>, Bytes> images;
    std::map<std::tuple<std::uint32_t, int, int>, std::uint32_t> covered;
    std::set<std::uint32_t> cameraIds;
    int badFields = 0;

    void Add(Bytes const &d)
    {
        // The layout: 40 header bytes, the chunk after them.
        if (d.size() < 40 || BE(&d[8], 2) != d.size()) {
            ++badFields;
            return;
        }
        int const plane = d[16], lens = d[17], slice = d[18];
        std::uint32_t const offset = BE(&d[20], 4), size = BE(&d[24], 4);
        std::uint32_t frame;
        std::memcpy(&frame, &d[36], 4);  // as its four bytes stand
        std::uint32_t const chunk = std::uint32_t(d.size() - 40);
        if (lens > 5 || slice != 1 || plane > 3 || size > 524288 || offset > size || chunk > size - offset) {
            ++badFields;
            return;
        }
        cameraIds.insert(BE(&d[12], 4));
        auto key = std::make_tuple(frame, lens, plane);
        Bytes &image = images[key];
        if (image.empty())
            image.assign(size, 0);
        if (image.size() != size) {
            ++badFields;
            return;
        }
        std::copy(d.begin() + 40, d.end(), image.begin() + offset);
        covered[key] += chunk;
    }
    // The frame, lens and plane whose whole image is `data`, or false.
    bool Find(Bytes const &data, std::tuple<std::uint32_t, int, int> &key) const
    {
        for (auto const &i : images)
            if (covered.at(i.first) == i.second.size() && i.second == data) {
                key = i.first;
                return true;
            }
        return false;
    }
};

struct Images : Vrix::VrixReadCallback
{
    // lens, plane, bytes
    std::vector<std::tuple<int, int, Bytes>> got;
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        for (int i = 0; i < int(h.GetNumColorPlanes()); ++i) {
            std::uint8_t const *p = h.GetColorPlaneDataByIndex(i);
            got.emplace_back(h.GetCCD(), int(h.GetColorPlaneIDByIndex(i)), Bytes(p, p + h.GetColorPlaneSizeByIndex(i)));
        }
    }
    void SetHorizonData(Vrix::HorizonDataHolder const &) override {}
    void SetGPSData(Vrix::GPSDataHolder const &) override {}
    void SetAttitudeData(Vrix::AttitudeDataHolder const &) override {}
    void SetCaptureTimeData(Vrix::CaptureTimeDataHolder const &) override {}
    void SetCalibrationData(Vrix::CalibrationDataHolder const &) override {}
    void SetViewportPathData(Vrix::ViewportPathDataHolder const &) override {}
    void SetColorBalanceData(Vrix::ColorBalanceDataHolder const &) override {}
    void SetInteractivityData(Vrix::InteractivityDataHolder const &) override {}
    void SetCompassDeclinationData(Vrix::CompassDeclinationDataHolder const &) override {}
    void SetAudioData(Vrix::AudioDataHolder const &) override {}
    void SetUserDefinedData(Vrix::UserDefinedDataHolder const &) override {}
    void UnrecogonizedMetadata(Vrix::UnrecogonizedMetadataDataHolder const &) override {}
    void SetFileMetaData(Vrix::FileMetaDataHolder const &) override {}
};

// An independent decoder's grey picture of a JPEG (libjpeg-turbo's djpeg), or false.
bool DecodeGrey(Bytes const &jpeg, std::string const &scratch, int &w, int &h, Bytes &pixels)
{
    std::ofstream(scratch + ".jpg", std::ios::binary)
        .write(reinterpret_cast<char const *>(jpeg.data()), std::streamsize(jpeg.size()));
    if (Shell("djpeg -pnm -outfile " + scratch + ".pgm " + scratch + ".jpg") != 0)
        return false;
    std::ifstream in(scratch + ".pgm", std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    if (magic != "P5" || max != 255 || w <= 0 || h <= 0)
        return false;
    pixels.resize(std::size_t(w) * std::size_t(h));
    return bool(in.read(reinterpret_cast<char *>(pixels.data()), std::streamsize(pixels.size())));
}

std::string const kVrix = QELTA_VRIX;

// Under the sanitizers a player on two cores decodes too slowly to show one frame whole at every
// lens site of a live broadcast: the player's half of the test runs in the other builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPlayerKeepsUp = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPlayerKeepsUp = false;
#else
constexpr bool kPlayerKeepsUp = true;
#endif
#else
constexpr bool kPlayerKeepsUp = true;
#endif

std::string Slurp(std::string const &path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// How many sockets in the namespace have joined the group, as the kernel counts them; the group is
// written as /proc/net/igmp writes it (the address's bytes in reverse, in hexadecimal).
int GroupUsers(Namespace const &ns, std::string const &hexGroup)
{
    FILE *p = popen((ns.Prefix() + "cat /proc/net/igmp").c_str(), "r");
    if (!p)
        return 0;
    int users = 0;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string group;
        int n = 0;
        if (in >> group >> n && group == hexGroup)
            users += n;
    }
    pclose(p);
    return users;
}

}  // namespace

TEST(NetworkNamespace, BroadcastOfTheSimulatedHeadIsRecordedImageForImage)
{
    Namespace ns("qnet-lo-" + std::to_string(getpid()));
    if (!ns.Ok())
        GTEST_SKIP() << "cannot make a network namespace (needs root and ip)";
    ASSERT_EQ(Shell("ip -n " + ns.Name() + " route add 224.0.0.0/4 dev lo src 127.0.0.1"), 0);
    char folder[] = "/tmp/qelta-net-ns-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    std::string const out = std::string(folder) + "/received.vrix";
    std::string const channel = "qeltakv://lo:239.253.1.0:50110";

    GroupReader reader(ns, "239.253.1.0", 50110);
    ASSERT_TRUE(reader.Ok());
    int recorded = -1, played = -1;
    std::thread recorder([&] {
        recorded = std::system((ns.Prefix() + "timeout -k 5 60 " + kVrix + " capture " + out + " --camera " + channel +
                                " --frames 12 >" + folder + "/capture.out 2>" + folder + "/capture.err")
                                   .c_str());
    });
    std::thread player([&] {
        if (!kPlayerKeepsUp) {
            played = 0;
            return;
        }
        played = std::system((ns.Prefix() + "env LP_NUM_THREADS=2 timeout -k 5 60 " + kVrix + " play " + channel +
                              " --frames 10 >" + folder + "/play.out 2>" + folder + "/play.err")
                                 .c_str());
    });
    // The broadcast starts once both receivers and the reader have joined the group: a loaded
    // machine can take seconds to start a player.
    for (int wait = 0; wait < 300 && GroupUsers(ns, "0001FDEF") < (kPlayerKeepsUp ? 3 : 2); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int const sent = std::system((ns.Prefix() + "env QELTA_LADYBUG_SIM=default timeout -k 5 60 " + kVrix + " capture " +
                                  channel + " --camera pro --frames 60 >/dev/null 2>" + folder + "/send.err")
                                     .c_str());
    recorder.join();
    player.join();
    reader.Stop();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(recorded, 0);
    EXPECT_EQ(played, 0) << Slurp(std::string(folder) + "/play.err");

    SentImages wire;
    for (Bytes const &d : reader.datagrams)
        wire.Add(d);
    EXPECT_EQ(wire.badFields, 0);
    EXPECT_EQ(wire.cameraIds.size(), 1u) << "one camera id for the whole stream";
    ASSERT_GE(wire.images.size(), 24u * 40);

    // The recording: twelve whole frames, 6 lenses of 4 planes, every image one that was sent,
    // of its lens and plane, frame after frame at the recording's 7.5 frames a second.
    Vrix::CVRIX file(out.c_str(), false, false, nullptr);
    ASSERT_TRUE(file.IsValid()) << file.GetErrorMessage();
    std::map<unsigned long, std::vector<std::tuple<int, int, Bytes>>> frames;
    while (true) {
        unsigned long const t = file.PeekNextPacketTime();
        Images read;
        if (!file.ReadNextFrame(&read))
            break;
        auto &f = frames[t];
        f.insert(f.end(), read.got.begin(), read.got.end());
    }
    ASSERT_GE(frames.size(), 12u);
    std::uint32_t first = 0;
    bool haveFirst = false;
    // Under the sanitizers a receiver on a loaded machine can fall behind the burst of frames that
    // follows discovery: the frames before the first whole one may lack images there (each image
    // still checked). The other builds require every frame whole.
    auto firstWhole = frames.end();
    for (auto it = frames.begin(); it != frames.end(); ++it) {
        auto const &f = *it;
        std::set<std::pair<int, int>> lensPlanes;
        for (auto const &img : f.second) {
            std::tuple<std::uint32_t, int, int> key;
            ASSERT_TRUE(wire.Find(std::get<2>(img), key))
                << "an image at " << f.first << " ms that no datagram carried (lens " << std::get<0>(img) << ")";
            EXPECT_EQ(std::get<1>(key), std::get<0>(img)) << "lens";
            EXPECT_EQ(std::get<2>(key), std::get<1>(img)) << "plane";
            if (!haveFirst) {
                first = std::get<0>(key);
                haveFirst = true;
            }
            std::uint32_t const frame = std::get<0>(key);
            EXPECT_EQ(f.first, static_cast<unsigned long>((frame - first) * 1000 / 7.5)) << "frame " << frame;
            lensPlanes.insert({std::get<0>(img), std::get<1>(img)});
        }
        if (lensPlanes.size() == 24u && firstWhole == frames.end())
            firstWhole = it;
        if (kPlayerKeepsUp || firstWhole != frames.end()) {
            EXPECT_EQ(lensPlanes.size(), 24u) << "at " << f.first << " ms";
        }
    }
    ASSERT_TRUE(firstWhole != frames.end()) << "no whole frame was recorded";
    EXPECT_GE(std::distance(firstWhole, frames.end()), 10) << "whole frames recorded";

    // The red planes show the scene (red = 128 + 110 x of the unit direction) at the directions
    // that the calibration in their headers, the one the receiver learns, gives their pixels;
    // red lies at sensor pixel (2i, 2j).
    int redPlanes = 0;
    for (auto const &img : firstWhole->second) {
        if (std::get<1>(img) != local::eRed)
            continue;
        int const lens = std::get<0>(img);
        Bytes const &jpeg = std::get<2>(img);
        std::uint8_t known = 0;
        CurvoLensCalibrationUint32Type_v1 record;
        std::memset(&record, 0, sizeof record);
        Bytes header(jpeg);
        header.resize(std::max<std::size_t>(header.size(), 4096), 0);
        GetJpegCurvoCalibration(header.data(), &known, &record);
        ASSERT_TRUE(known) << "lens " << lens << " carries no calibration";
        local::CurvoLens const calibration(unsigned(lens), record, false);
        int w = 0, h = 0;
        Bytes pixels;
        ASSERT_TRUE(DecodeGrey(jpeg, std::string(folder) + "/red", w, h, pixels)) << "lens " << lens;
        ASSERT_EQ(w * 2, int(calibration.getLensImageWidth()));
        double error = 0;
        int worst = 0, samples = 0;
        for (int j = 24; j < h; j += 37)
            for (int i = 24; i < w; i += 41) {  // past the sequence marker block
                local::CartesianVector const d(
                    calibration.getSphericalVector(local::CCDPoint(float(2 * i), float(2 * j))));
                int const expected = int(std::floor(128 + 110 * d.xComponent() + 0.5));
                int const e = std::abs(int(pixels[std::size_t(j) * std::size_t(w) + std::size_t(i)]) - expected);
                error += e;
                worst = std::max(worst, e);
                ++samples;
            }
        EXPECT_LT(error / samples, 1.5) << "lens " << lens;
        EXPECT_LT(worst, 8) << "lens " << lens;
        ++redPlanes;
    }
    EXPECT_EQ(redPlanes, 6);

    // The viewer showed the same broadcast, frames in the order sent.
    std::ifstream lines(std::string(folder) + "/play.out");
    std::string word;
    long frame = 0, ms = 0, before = -1;
    int count = 0;
    while (lines >> word >> frame >> ms) {
        EXPECT_EQ(word, "frame");
        EXPECT_GT(frame, before);
        before = frame;
        ++count;
    }
    EXPECT_EQ(count, kPlayerKeepsUp ? 10 : 0);
    Shell(std::string("rm -rf ") + folder);
}

// A receiver inside host a takes the first sender it hears, a's own head; host b's head on the
// same group over the veth pair is refused datagram by datagram while a's frames go on arriving.
TEST(NetworkNamespace, SecondSenderOverVethIsRefusedAndCounted)
{
    std::string const tag = std::to_string(getpid());
    Namespace a("qnet-a-" + tag), b("qnet-b-" + tag);
    if (!a.Ok() || !b.Ok())
        GTEST_SKIP() << "cannot make network namespaces (needs root and ip)";
    ASSERT_EQ(Shell("ip link add qnva netns " + a.Name() + " type veth peer name qnvb netns " + b.Name()), 0);
    ASSERT_EQ(Shell("ip -n " + a.Name() + " addr add 10.79.0.1/24 dev qnva"), 0);
    ASSERT_EQ(Shell("ip -n " + b.Name() + " addr add 10.79.0.2/24 dev qnvb"), 0);
    for (Namespace const *n : {&a, &b}) {
        std::string const nic = n == &a ? "qnva" : "qnvb";
        ASSERT_EQ(Shell("ip -n " + n->Name() + " link set " + nic + " up"), 0);
        ASSERT_EQ(Shell("ip -n " + n->Name() + " route add 224.0.0.0/4 dev " + nic), 0);
    }
    char folder[] = "/tmp/qelta-net-veth-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    // No allowed senders are set up: the first one heard is taken. Host b's head counts its
    // frames from 100000, so that its images cannot pass for a's.
    std::string const config = std::string(folder) + "/config";
    ASSERT_EQ(Shell("mkdir -p " + config + "/qelta"), 0);
    std::ofstream(std::string(folder) + "/b.ini") << "FirstSequence=100000\n";
    char const *old = std::getenv("XDG_CONFIG_HOME");
    std::string const saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    struct Frames : CAVUserObject
    {
        void PreviewReady(void *, int) override {}
        void LensPlaneReady(std::intptr_t, int, int, int) override {}
        void LensImageDone(std::uint32_t, int, int) override {}
        void DeliverJpeg(std::uint8_t const *, std::uint32_t, std::uint32_t frame, std::uint32_t, std::uint32_t,
                         std::uint32_t) override
        {
            ++images[frame];  // only the ReadFrame thread writes
        }
        std::map<std::uint32_t, int> images;
    } user;
    std::unique_ptr<CNetwork> net;
    std::thread([&] {
        if (a.Enter())
            net.reset(dynamic_cast<CNetwork *>(
                CAVObject::CreateAVObject(const_cast<char *>("qnva:239.253.1.0"), short(std::uint16_t(50112)))));
    }).join();
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(net);
    net->SetUserPointer(&user);
    net->SetOutputFormat(64, 32, 0, 31, 63, 0);
    bool stop = false;
    std::thread reading([&] {
        while (!__atomic_load_n(&stop, __ATOMIC_ACQUIRE))
            net->ReadFrame(1, &stop);
    });
    std::string const send = "timeout -k 5 60 " + kVrix + " capture qeltakv://";
    int fromA = -1;
    std::thread senderA([&] {
        fromA = Shell(a.Prefix() + "env QELTA_LADYBUG_SIM=default " + send + "qnva:239.253.1.0:50112 --frames 40");
    });
    auto const hear = [&] {
        for (int i = 0; i < 1000 && !net->Discovered(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return net->Discovered();
    };
    bool heard = hear();
    if (!heard) {
        // On a loaded machine a's whole run can pass before the receiver reads: a runs once more.
        senderA.join();
        senderA = std::thread([&] {
            fromA = Shell(a.Prefix() + "env QELTA_LADYBUG_SIM=default " + send + "qnva:239.253.1.0:50112 --frames 40");
        });
        heard = hear();
    }
    int const fromB =
        Shell(b.Prefix() + "env QELTA_LADYBUG_SIM=" + folder + "/b.ini " + send + "qnvb:239.253.1.0:50112 --frames 15");
    senderA.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    __atomic_store_n(&stop, true, __ATOMIC_RELEASE);
    reading.join();
    std::uint64_t const foreign = net->Count(CNetwork::eForeignSender);
    net.reset();
    Shell(std::string("rm -rf ") + folder);

    ASSERT_TRUE(heard);
    EXPECT_EQ(fromA, 0);
    EXPECT_EQ(fromB, 0);
    EXPECT_GE(foreign, 15u * 24) << "every image of b's is at least one datagram";
    int whole = 0;
    for (auto const &f : user.images) {
        EXPECT_LT(f.first, 100000u) << "an image of the refused sender was delivered";
        whole += f.second == 24;
    }
    EXPECT_GE(whole, 25) << "a's stream went on";
}

#endif
