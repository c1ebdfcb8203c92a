#include "SimDrivers.h"

#include "camera/Lite/Hotlink.h"
#include "camera/TrellisCommands.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using camtest::Reports;
using CamDrvSim::RegisterWrite;
typedef std::vector<std::uint8_t> Bytes;

// The texts of the frames 0x02 0x01 'c' <text> <check> 0x03 in what UART 1 received; a frame
// with a wrong check byte shows as "?".
std::vector<std::string> Texts(Bytes const &in)
{
    std::vector<std::string> texts;
    Bytes frame;
    for (std::uint8_t b : in) {
        frame.push_back(b);
        if (b != 0x03 || frame.size() < 5)
            continue;
        std::uint8_t x = 0x01 ^ 'c';
        for (std::size_t i = 3; i + 2 < frame.size(); ++i)
            x ^= frame[i];
        bool const good = frame[0] == 0x02 && frame[1] == 0x01 && frame[2] == 'c' &&
                          frame[frame.size() - 2] == ((x & 0x0F) | 0x80);
        texts.push_back(good ? std::string(frame.begin() + 3, frame.end() - 2) : "?");
        frame.clear();
    }
    return texts;
}

class Hotlink : public camtest::SimHeadTest
{
protected:
    void SetUp() override
    {
        SimHeadTest::SetUp();
        CamDrvSim::Configure(camtest::Drivers(1, 0));
    }
    void TearDown() override
    {
        CamDrvSim::Remove();
        SimHeadTest::TearDown();
    }
    // What UART 1 received since the last look.
    static std::vector<std::string> Sent()
    {
        std::vector<std::string> t = Texts(CamDrvSim::UartReceived(0));
        CamDrvSim::ClearWrites();
        return t;
    }
};

TEST_F(Hotlink, OpenSetsUpTheFirstUartAndSettingsTravelAsFramedCommands)
{
    CHotlink camera(0);
    std::uint32_t u = 0;
    EXPECT_EQ(camera.SetShutter(1), eTrellisNotOpen);
    EXPECT_EQ(camera.RcvCount(&u), eTrellisNotOpen);
    EXPECT_EQ(camera.DeviceOpen(16), eTrellisBadLockFlags);
    ASSERT_EQ(camera.DeviceOpen(0), 0);
    EXPECT_EQ(camera.DeviceOpen(0), eTrellisAlreadyOpen);
    // divisor 156, 8 data bits, no parity, one stop bit, on words 8 to 11 of window 2
    EXPECT_EQ(CamDrvSim::HotlinkWrites(0), (std::vector<RegisterWrite>{{2, 0x2C, 0x83},
                                                                       {2, 0x24, 0},
                                                                       {2, 0x20, 156},
                                                                       {2, 0x28, 2},
                                                                       {2, 0x2C, 3},
                                                                       {2, 0x24, 0},
                                                                       {2, 0x28, 7},
                                                                       {2, 0x24, 3}}));
    CamDrvSim::ClearWrites();
    // "Sa4" byte for byte
    EXPECT_EQ(camera.SetShutter(1), 0);
    EXPECT_EQ(CamDrvSim::UartReceived(0), (Bytes{0x02, 0x01, 'c', 'S', 'a', '4', 0x84, 0x03}));
    CamDrvSim::ClearWrites();
    struct Case
    {
        char const *what;
        std::int32_t status;
        std::vector<std::string> texts;
        std::function<std::int32_t()> call;
    } const cases[] = {
        {"SetShutter(16)", 0, {"Sm9"}, [&] { return camera.SetShutter(16); }},
        {"SetShutter(7)", 0, {"Sm0"}, [&] { return camera.SetShutter(7); }},
        {"SetShutter(17)", 9, {}, [&] { return camera.SetShutter(17); }},
        {"SetCompression(10)", 0, {">c0,17,244", ">c0,16,1"}, [&] { return camera.SetCompression(TrellisQualityIndex(10)); }},
        {"SetCompression(0)", 0, {">c0,17,10", ">c0,16,0"}, [&] { return camera.SetCompression(TrellisQualityIndex(0)); }},
        {"SetCompression(11)", 0, {">c0,17,32", ">c0,16,3"}, [&] { return camera.SetCompression(TrellisQualityIndex(11)); }},
        {"SetCompression(12)", 9, {}, [&] { return camera.SetCompression(TrellisQualityIndex(12)); }},
        {"SetFrameRate(0)", 0, {"Fr1"}, [&] { return camera.SetFrameRate(0); }},
        {"SetFrameRate(1)", 0, {"Fr0"}, [&] { return camera.SetFrameRate(1); }},
        {"SetFrameRate(2)", 9, {}, [&] { return camera.SetFrameRate(2); }},
        {"SetGainSelect(6)", 0, {"Gl1"}, [&] { return camera.SetGainSelect(6.0f); }},
        {"SetGainSelect(5)", 0, {"Gl0"}, [&] { return camera.SetGainSelect(5.0f); }},
        {"SetGainSelect(-1)", 9, {}, [&] { return camera.SetGainSelect(-1.0f); }},
        {"SetGain(3, 77)", 0, {">c9,3,77"}, [&] { return camera.SetGain(3, 77); }},
        {"SetGain(3, 256)", 9, {}, [&] { return camera.SetGain(3, 256); }},
        {"SetGain(0, 1)", 9, {}, [&] { return camera.SetGain(0, 1); }},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(Sent(), c.texts) << c.what;
    }
    EXPECT_EQ(CamDrvSim::HotlinkGain(0, 3), 77);
    float f = -1;
    EXPECT_EQ(camera.GetGainSelect(&f), 0);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(camera.GetActualFrameRate(&f), -1);
    EXPECT_EQ(camera.GetShutter(&u), 0);
    std::uint32_t serial = 9;
    CTrellisULRequestCommand request(eGetSerialNumber, &serial);
    EXPECT_EQ(camera.ExecuteCameraCommand(request), 0);
    EXPECT_EQ(serial, 0u);
    EXPECT_EQ(camera.DeviceClose(), 0);
    EXPECT_EQ(camera.DeviceClose(), 0);
}

TEST_F(Hotlink, GetGainTakesTheSixByteReplyOnlyWithItsCheckByte)
{
    CHotlink camera(0);
    ASSERT_EQ(camera.DeviceOpen(0), 0);
    CamDrvSim::SetHotlinkGain(0, 12, 200);
    std::uint32_t reg = 12, value = 0;
    EXPECT_EQ(camera.GetGain(&reg, &value), 0);
    EXPECT_EQ(value, 200u);
    EXPECT_EQ(Sent(), std::vector<std::string>{"<c9,12"});
    CamDrvSim::FaultPlan f;
    f.badCheck = 1;
    CamDrvSim::SetFaults(f);
    EXPECT_EQ(camera.GetGain(&reg, &value), eTrellisBadUartData);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    reg = 13;
    value = 0;
    EXPECT_EQ(camera.GetGain(&reg, &value), 9);
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // replies cut short, with a wrong end byte or none at all: 36, nothing taken
    for (Bytes const &reply : {Bytes{0x02, 0x01, 'c', 200}, Bytes{0x02, 0x01, 'c', 200, 0x8A, 0x04}, Bytes{},
                               Bytes{0x06, 0x06, 0x06, 0x06, 0x06, 0x06}}) {
        CamDrvSim::ScriptUartReplies(0, reply);
        reg = 1;
        value = 0;
        EXPECT_EQ(camera.GetGain(&reg, &value), eTrellisBadUartData);
        EXPECT_EQ(value, 0xFFFFFFFFu);
    }
    // a command whose acknowledgement is not 0x06 failed
    CamDrvSim::ScriptUartReplies(0, Bytes{0x15});
    EXPECT_EQ(camera.SetShutter(3), eTrellisBadUartData);
}

TEST_F(Hotlink, ReceiverSetUpAndItsEdgeCases)
{
    CHotlink camera(0);
    ASSERT_EQ(camera.DeviceOpen(3), 0);
    Reports r;
    TrellisRcvConfig c = camtest::StreamConfig(r, 4096, 100);
    EXPECT_EQ(camera.RcvEnable(3), eTrellisHotlinkNotConfigured);
    EXPECT_EQ(camera.RcvEnable(2), eTrellisBadHotlinkChannel);
    EXPECT_EQ(camera.RcvConfig(1, nullptr), eTrellisUnknownError);
    EXPECT_EQ(camera.RcvConfig(3, &c), eTrellisHotlinkNotConfigured);
    std::uint32_t count = 7;
    EXPECT_EQ(camera.RcvCount(&count), eTrellisNoHotlinkChannel);
    struct Bad
    {
        char const *what;
        std::function<void(TrellisRcvConfig &)> change;
        std::int32_t status;
    } const bad[] = {
        {"byte 10 of 0", [](TrellisRcvConfig &b) { b.hotlinkRegisters[2] = 0; }, 9},
        {"byte 11 of 5", [](TrellisRcvConfig &b) { b.hotlinkRegisters[3] = 5; }, 9},
        {"byte 10 of 4", [](TrellisRcvConfig &b) { b.hotlinkRegisters[2] = 4; }, -1},
        {"transfer kind 7", [](TrellisRcvConfig &b) { b.transferKind = 7; }, 9},
        {"delivery kind 6", [](TrellisRcvConfig &b) { b.deliveryKind = 6; }, 9},
        {"size 4098", [](TrellisRcvConfig &b) { b.bufferSize = 4098; }, 20},
        {"size 0", [](TrellisRcvConfig &b) { b.bufferSize = 0; }, 20},
        {"no callback", [](TrellisRcvConfig &b) { b.callback = nullptr; }, 9},
    };
    for (Bad const &b : bad) {
        TrellisRcvConfig x = c;
        b.change(x);
        EXPECT_EQ(camera.RcvConfig(1, &x), b.status) << b.what;
    }
    ASSERT_EQ(camera.RcvConfig(1, &c), 0);
    CamDrvSim::ClearWrites();
    ASSERT_EQ(camera.RcvEnable(1), 0);
    // registers 2, 3, 0, 1: bytes 8 and 9, then A = 6 + 1 + 0x80 + 0x40, B = 1 + 0x40
    EXPECT_EQ(CamDrvSim::HotlinkWrites(0), (std::vector<RegisterWrite>{{3, 8, 1}, {3, 12, 2}, {3, 0, 0xC7}, {3, 4, 0x41}}));
    void *none = nullptr;
    EXPECT_EQ(camera.StartDma(&none, 0x10001, 0), eTrellisDmaBufferTooLarge);
    EXPECT_EQ(camera.StartDma(&none, 0x10000, 0), 0);
    EXPECT_NE(none, nullptr);  // the driver's buffer
    EXPECT_EQ(camera.StartDma(nullptr, 16, 0), eTrellisBadBuffer);
    EXPECT_EQ(camera.RcvCount(nullptr), eTrellisBadBuffer);
    EXPECT_EQ(camera.RcvCount(&count), 0);
    // the reset pulses the bridge and the receiver; a refused receiver reset is reported
    CamDrvSim::ClearWrites();
    EXPECT_EQ(camera.DeviceReset(), 0);
    std::vector<RegisterWrite> const w = CamDrvSim::HotlinkWrites(0);
    ASSERT_GE(w.size(), 4u);
    EXPECT_EQ(w[0].window, 0u);
    EXPECT_EQ(w[0].value & (1u << 24), 1u << 24);
    EXPECT_EQ(w.back(), (RegisterWrite{3, 0, 194}));
    CamDrvSim::FaultPlan f;
    f.resetFailures = 1;
    CamDrvSim::SetFaults(f);
    EXPECT_EQ(camera.DeviceReset(), eTrellisDriverFailure);
    EXPECT_EQ(camera.DeviceClose(), 0);
}

// Every completed transfer reported (45) and counted, its bytes the stream's next ones.
TEST(HotlinkThreads, TheStreamArrivesBlockByBlock)
{
    CamDrvSim::Configure(camtest::Drivers(1, 0));
    std::vector<std::uint8_t> const stream = CamDrvSim::Stream();
    std::uint32_t const block = std::uint32_t(stream.size() / 3 + 8) & ~3u;
    {
        std::vector<std::uint8_t> buffer(block);
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CHotlink camera(0);
        std::size_t at = 0, blocks = 0, mismatches = 0;
        r.onCode = [&](std::int32_t code) {
            if (code != 45)
                return;
            std::uint32_t n = 0;
            if (camera.RcvCount(&n) != 0 || n != block)
                ++mismatches;
            for (std::uint32_t i = 0; i < n; ++i, at = (at + 1) % stream.size())
                if (buffer[i] != stream[at])
                    ++mismatches;
            if (++blocks < 8) {
                void *b = buffer.data();
                camera.StartDma(&b, block, 1);
            }
        };
        ASSERT_EQ(camera.DeviceOpen(3), 0);
        TrellisRcvConfig c = camtest::StreamConfig(r, block, 2000);
        ASSERT_EQ(camera.RcvConfig(1, &c), 0);
        ASSERT_EQ(camera.RcvEnable(1), 0);
        void *b = buffer.data();
        ASSERT_EQ(camera.StartDma(&b, block, 1), 0);
        ASSERT_TRUE(r.WaitFor(8));
        EXPECT_EQ(camera.DeviceClose(), 0);
        EXPECT_FALSE(camera.ReceiveThreadRunning());
        EXPECT_EQ(mismatches, 0u);
        std::vector<std::int32_t> codes = r.Codes();
        codes.resize(8);
        EXPECT_EQ(codes, std::vector<std::int32_t>(8, 45));
    }
    CamDrvSim::Remove();
}

// A transfer whose receiver overflowed: its count, and 32.
TEST(HotlinkThreads, AnOverflowedTransferAnswers32WithItsCount)
{
    CamDrvSim::Settings s = camtest::Drivers(1, 0);
    s.faults.overflows = 1;
    CamDrvSim::Configure(s);
    std::vector<std::uint8_t> buffer(256);
    {
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CHotlink camera(0);
        std::vector<std::int32_t> statuses;
        std::vector<std::uint32_t> counts;
        r.onCode = [&](std::int32_t code) {
            std::uint32_t n = 0;
            statuses.push_back(camera.RcvCount(&n));
            counts.push_back(n);
            if (code == 45 && counts.size() < 2) {
                void *b = buffer.data();
                camera.StartDma(&b, 128, 1);
            }
        };
        ASSERT_EQ(camera.DeviceOpen(3), 0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 256, 2000);
        ASSERT_EQ(camera.RcvConfig(1, &c), 0);
        ASSERT_EQ(camera.RcvEnable(1), 0);
        void *b = buffer.data();
        ASSERT_EQ(camera.StartDma(&b, 256, 1), 0);
        ASSERT_TRUE(r.WaitFor(2));
        EXPECT_EQ(camera.DeviceClose(), 0);
        EXPECT_EQ(statuses, (std::vector<std::int32_t>{eTrellisHotlinkOverflow, 0}));
        EXPECT_EQ(counts, (std::vector<std::uint32_t>{256, 128}));
    }
    CamDrvSim::Remove();
}

TEST(HotlinkThreads, WithoutTheDriversEventOneReportEndsTheThread)
{
    CamDrvSim::Settings s = camtest::Drivers(1, 0);
    s.faults.noTransferEvent = true;
    CamDrvSim::Configure(s);
    {
        std::vector<std::uint8_t> buffer(64);  // outlives the camera that handed it to the card
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CHotlink camera(0);
        ASSERT_EQ(camera.DeviceOpen(3), 0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 64, 50);
        ASSERT_EQ(camera.RcvConfig(1, &c), 0);
        ASSERT_EQ(camera.RcvEnable(1), 0);
        void *b = buffer.data();
        ASSERT_EQ(camera.StartDma(&b, 64, 1), 0);
        ASSERT_TRUE(r.WaitFor(1));
        for (int i = 0; i < 500 && camera.ReceiveThreadRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(camera.ReceiveThreadRunning());
        EXPECT_EQ(r.Codes(), std::vector<std::int32_t>{26});
    }
    CamDrvSim::Remove();
}

TEST(HotlinkThreads, ATransferThatNeverEndsTimesOutAndCloseEndsAWaitWithoutLimit)
{
    for (std::uint32_t timeout : {30u, 0xFFFFFFFEu}) {
        CamDrvSim::Settings s = camtest::Drivers(1, 0);
        s.faults.noData = 1;
        CamDrvSim::Configure(s);
        std::vector<std::uint8_t> buffer(64);
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CHotlink camera(0);
        ASSERT_EQ(camera.DeviceOpen(3), 0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 64, timeout);
        ASSERT_EQ(camera.RcvConfig(1, &c), 0);
        ASSERT_EQ(camera.RcvEnable(1), 0);
        void *b = buffer.data();
        ASSERT_EQ(camera.StartDma(&b, 64, 1), 0);
        if (timeout == 30u) {
            ASSERT_TRUE(r.WaitFor(1));
            EXPECT_EQ(r.Codes(), std::vector<std::int32_t>{12});
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(camera.DeviceClose(), 0) << timeout;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << timeout;
        EXPECT_FALSE(camera.ReceiveThreadRunning());
        if (timeout != 30u) {
            EXPECT_TRUE(r.Codes().empty());
        }
        CamDrvSim::Remove();
    }
}

// A receive thread held in its callback: the close gives up after 10 s with 19 and leaves the
// card open; once the thread is free the close goes through.
TEST(HotlinkThreads, CloseWaitsForTheThreadWithABound)
{
    CamDrvSim::Configure(camtest::Drivers(1, 0));
    std::vector<std::uint8_t> buffer(64);
    {
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CHotlink camera(0);
        std::mutex hold;
        hold.lock();
        r.onCode = [&](std::int32_t) { std::lock_guard<std::mutex> wait(hold); };
        ASSERT_EQ(camera.DeviceOpen(3), 0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 64, 2000);
        ASSERT_EQ(camera.RcvConfig(1, &c), 0);
        ASSERT_EQ(camera.RcvEnable(1), 0);
        void *b = buffer.data();
        ASSERT_EQ(camera.StartDma(&b, 64, 1), 0);
        while (CamDrvSim::GetCounters().transfers < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the callback
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(camera.DeviceClose(), eTrellisDeviceInUse);
        auto const waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(9900));
        EXPECT_LT(waited, std::chrono::seconds(15));
        EXPECT_EQ(camera.DeviceOpen(3), eTrellisAlreadyOpen);  // still open
        hold.unlock();
        EXPECT_EQ(camera.DeviceClose(), 0);
        EXPECT_FALSE(camera.ReceiveThreadRunning());
    }
    CamDrvSim::Remove();
}

}  // namespace
