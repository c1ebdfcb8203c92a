#include "SimDrivers.h"

#include "camera/Lite/FireWire.h"
#include "camera/TrellisCommands.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace {

using camtest::Reports;
using CamDrvSim::RegisterWrite;

class FireWire : public camtest::SimHeadTest
{
protected:
    void TearDown() override
    {
        CamDrvSim::Remove();
        SimHeadTest::TearDown();
    }
    static std::uint32_t Register(std::uint32_t offset)
    {
        std::uint32_t v = 0;
        CamDrvSim::PeekFireWire(0, offset, v);
        return v;
    }
};

TEST_F(FireWire, OpenWritesTheStartUpRegistersAndSettingsReachTheirRegisters)
{
    CamDrvSim::Configure(camtest::Drivers(0, 1));
    CFireWire camera(0);
    EXPECT_EQ(camera.SetShutter(3), 0);  // closed: nothing reaches a camera, and nothing fails
    CamDrvSim::ClearWrites();
    ASSERT_EQ(camera.DeviceOpen(0), 0);
    EXPECT_EQ(camera.DeviceOpen(0), eTrellisAlreadyOpen);
    EXPECT_EQ(CamDrvSim::FireWireWrites(0), (std::vector<RegisterWrite>{{0, 0x000, 1},
                                                                        {0, 0x608, 0xE0000000u},
                                                                        {0, 0x604, 0},
                                                                        {0, 0x800, 0},
                                                                        {0, 0x804, 400},
                                                                        {0, 0x808, 2}}));
    struct Case
    {
        char const *what;
        std::int32_t status;
        std::uint32_t reg, value;
        std::function<std::int32_t()> call;
    } const cases[] = {
        {"SetShutter(17)", 0, 0x808, 10, [&] { return camera.SetShutter(17); }},
        {"SetShutter(2)", 0, 0x808, 0x10002, [&] { return camera.SetShutter(2); }},
        {"SetShutter(18)", 9, 0x808, 0x10002, [&] { return camera.SetShutter(18); }},
        {"SetFrameRate(1)", 0, 0x800, 1, [&] { return camera.SetFrameRate(1); }},
        {"SetFrameRate(2)", 9, 0x800, 1, [&] { return camera.SetFrameRate(2); }},
        {"SetCompression(11)", 0, 0x804, 800, [&] { return camera.SetCompression(TrellisQualityIndex(11)); }},
        {"SetCompression(12)", 9, 0x804, 800, [&] { return camera.SetCompression(TrellisQualityIndex(12)); }},
        {"SetGainSelect(6)", 0, 0x80C, 1, [&] { return camera.SetGainSelect(6.0f); }},
        {"SetGainSelect(5.9)", 0, 0x80C, 0, [&] { return camera.SetGainSelect(5.9f); }},
        {"SetGainSelect(12.5)", 9, 0x80C, 0, [&] { return camera.SetGainSelect(12.5f); }},
        {"SetGain(13, 1)", 9, 0x810, 0, [&] { return camera.SetGain(13, 1); }},
        {"SetGain(1, 256)", 9, 0x810, 0, [&] { return camera.SetGain(1, 256); }},
    };
    for (Case const &c : cases) {
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(Register(c.reg), c.value) << c.what;
    }
    // SetGain(7, 200): lens 7 is bits 0 to 7 of 0x810, lens 1's bits 16 to 23 stay
    CamDrvSim::PokeFireWire(0, 0x810, 0x00AB0000u);
    EXPECT_EQ(camera.SetGain(7, 200), 0);
    EXPECT_EQ(Register(0x810), 0x00AB00C8u);
    EXPECT_EQ(camera.SetGain(12, 5), 0);
    EXPECT_EQ(Register(0x824), 5u);
    std::uint32_t lens = 1, value = 0;
    EXPECT_EQ(camera.GetGain(&lens, &value), 0);
    EXPECT_EQ(value, 0xABu);
    lens = 0;
    EXPECT_EQ(camera.GetGain(&lens, &value), 9);
    // the getters read the registers back
    std::uint32_t u = 0;
    EXPECT_EQ(camera.SetCompression(TrellisQualityIndex(11)), 0);
    EXPECT_EQ(camera.GetCompression(&u), 0);
    EXPECT_EQ(u, 800u);
    for (std::uint32_t shutter : {3u, 9u, 0u, 17u}) {
        EXPECT_EQ(camera.SetShutter(shutter), 0);
        EXPECT_EQ(camera.GetShutter(&u), 0);
        EXPECT_EQ(u, shutter);
    }
    float f = -1;
    EXPECT_EQ(camera.SetGainSelect(12.0f), 0);
    EXPECT_EQ(camera.GetGainSelect(&f), 0);
    EXPECT_EQ(f, 12.0f);
    EXPECT_EQ(camera.GetFrameRate(&u), 0);
    EXPECT_EQ(u, 1u);
    EXPECT_EQ(camera.GetActualFrameRate(&f), -1);
    EXPECT_EQ(camera.SetCompression(5u), -1);
    EXPECT_EQ(camera.DeviceReset(), 0);
    CamDrvSim::FaultPlan faults;
    faults.resetFailures = 1;
    CamDrvSim::SetFaults(faults);
    EXPECT_EQ(camera.DeviceReset(), eTrellisRegisterError);
    EXPECT_EQ(camera.DeviceClose(), 0);
    EXPECT_EQ(camera.DeviceClose(), 0);
}

TEST_F(FireWire, TheBaseAnswersForWhatTheOlderCameraDoesNotHave)
{
    CFireWire camera(2);
    float min = -1, max = -1, step = -1;
    EXPECT_EQ(camera.GetGainRange(&min, &max, &step), 0);
    EXPECT_EQ(min, 0.0f);
    EXPECT_EQ(max, 12.0f);
    EXPECT_EQ(step, 12.0f);
    EXPECT_EQ(camera.GetWhitebalanceRedBlueGainRange(&min, &max, &step), 0);
    EXPECT_EQ(min, -10.0f);
    EXPECT_EQ(step, 0.001f);
    std::uint32_t u = 7, f[4] = {9, 9, 9, 9};
    EXPECT_EQ(camera.GetSerialNumber(&u), -1);
    CTrellisULRequestCommand serial(eGetSerialNumber, &u);
    EXPECT_EQ(camera.ExecuteCameraCommand(serial), 0);
    EXPECT_EQ(u, 2u);
    CTrellisULRequestCommand other(0xC1000002u, &u);
    EXPECT_EQ(camera.ExecuteCameraCommand(other), -1);
    EXPECT_EQ(camera.IsFrameCamera(&u), 0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(camera.getUARTConfiguration(&f[0], &f[1], &f[2], &f[3]), 0);
    EXPECT_EQ((std::vector<std::uint32_t>(f, f + 4)), (std::vector<std::uint32_t>{1, 0, 0, 1}));
    EXPECT_EQ(camera.GetFrame(nullptr), -1);
    EXPECT_EQ(camera.GetRegister(0, &u), -1);
    EXPECT_EQ(camera.MapLensIndex(&u, 4), 0);
    EXPECT_EQ(u, 4u);
    EXPECT_TRUE(camera.IsCameraPresent());
    EXPECT_EQ(camera.RcvConfig(0, nullptr), eTrellisUnknownError);
    Reports r;
    TrellisRcvConfig c = camtest::StreamConfig(r, 6, 100);
    EXPECT_EQ(camera.RcvConfig(0, &c), eTrellisSizeNotMultipleOf4);
    c.bufferSize = 8;
    c.callback = nullptr;
    EXPECT_EQ(camera.RcvConfig(0, &c), eTrellisBadSettings);
    void *none = nullptr;
    EXPECT_EQ(camera.StartDma(&none, 8, 0), eTrellisNoDmaBuffer);
}

TEST_F(FireWire, WithoutTheCameraTheReplayFileIsUsedOnlyWhenSet)
{
    ProcessClock::InstallReal();
    CamDrvSim::Configure(camtest::Drivers(0, 0));
    {
        CFireWire camera(0);
        EXPECT_EQ(camera.DeviceOpen(0), eTrellisDriverFailure);
    }
    EXPECT_EQ(camtest::Count(camtest::Log(), "raw file"), 0);
    EXPECT_EQ(camtest::Count(camtest::Log(), "FireRaw"), 0);
}

// The receive thread's reports of a replay: every block in queue order, the file's bytes, and the
// end of the file ends the thread.
TEST(FireWireThreads, AReplayRunsToTheEndOfItsFile)
{
    std::string const path = ::testing::TempDir() + "/qelta-replay-" + std::to_string(getpid()) + ".dat";
    std::uint32_t const block = 4096;
    std::vector<std::uint8_t> bytes(block * 5 / 2);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7 + i / 251);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const *>(bytes.data()), std::streamsize(bytes.size()));
    CamDrvSim::Settings s = camtest::Drivers(0, 0);
    s.replay = path;
    CamDrvSim::Configure(s);
    {
        std::vector<std::vector<std::uint8_t>> buffers(3, std::vector<std::uint8_t>(block, 0));
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CFireWire camera(0);
        std::vector<std::uint8_t> got;
        std::size_t oldest = 0;
        r.onCode = [&](std::int32_t code) {
            if (code != 45)
                return;
            std::uint32_t n = 0;
            camera.RcvCount(&n);
            got.insert(got.end(), buffers[oldest].begin(), buffers[oldest].begin() + n);
            void *b = buffers[oldest].data();
            oldest = (oldest + 1) % 3;
            camera.StartDma(&b, block, 1);
        };
        TrellisRcvConfig c = camtest::StreamConfig(r, block, 5);
        ASSERT_EQ(camera.RcvConfig(0, &c), 0);
        ASSERT_EQ(camera.DeviceOpen(0), eTrellisDriverFailure);
        for (int i = 0; i < 3; ++i) {
            void *b = buffers[std::size_t(i)].data();
            ASSERT_EQ(camera.StartDma(&b, block, i == 2), 0);
        }
        ASSERT_TRUE(r.WaitFor(3));
        for (int i = 0; i < 500 && camera.ReceiveThreadRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(camera.ReceiveThreadRunning());
        EXPECT_EQ(r.Codes(), (std::vector<std::int32_t>{45, 45, 45}));
        EXPECT_EQ(got, bytes);
    }
    std::string const log = camtest::Log();
    EXPECT_EQ(camtest::Count(log, "CFireWire::DeviceOpen  opened the raw file"), 1);
    EXPECT_EQ(camtest::Count(log, "CFireWire::FireDeviceIoControl: end of file reached"), 1);
    std::remove(path.c_str());
}

TEST(FireWireThreads, AReplayWithNoBufferQueuedWritesNowhere)
{
    std::string const path = ::testing::TempDir() + "/qelta-replay1-" + std::to_string(getpid()) + ".dat";
    std::ofstream(path, std::ios::binary) << std::string(10000, 'x');
    CamDrvSim::Settings s = camtest::Drivers(0, 0);
    s.replay = path;
    CamDrvSim::Configure(s);
    std::vector<std::uint8_t> only(64, 0);
    Reports r; // outlives the camera, whose thread reports into it until destroyed
    CFireWire camera(0);
    TrellisRcvConfig c = camtest::StreamConfig(r, 64, 1);
    ASSERT_EQ(camera.RcvConfig(0, &c), 0);
    camera.DeviceOpen(0);
    void *b = only.data();
    ASSERT_EQ(camera.StartDma(&b, 64, 1), 0);  // entry 1; the wait takes entry 2, which is empty
    ASSERT_TRUE(r.WaitFor(3));
    camera.StopDma();
    for (int i = 0; i < 500 && camera.ReceiveThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(camera.ReceiveThreadRunning());
    EXPECT_EQ(only, std::vector<std::uint8_t>(64, 0));
    std::uint32_t n = 9;
    camera.RcvCount(&n);
    EXPECT_EQ(n, 0u);
    std::remove(path.c_str());
    CamDrvSim::Remove();
}

// The camera's stream through the three-entry ring: each report is the oldest block, filled with
// the next bytes of the stream.
TEST(FireWireThreads, TheStreamArrivesBlockByBlockAcrossTheRing)
{
    CamDrvSim::Configure(camtest::Drivers(0, 1));
    std::vector<std::uint8_t> const stream = CamDrvSim::Stream();
    std::uint32_t const block = std::uint32_t(stream.size() / 3 + 12) & ~3u;
    std::vector<std::vector<std::uint8_t>> buffers(3, std::vector<std::uint8_t>(block, 0));
    Reports r; // outlives the camera, whose thread reports into it until destroyed
    CFireWire camera(0);
    std::size_t oldest = 0, at = 0, blocks = 0, mismatches = 0;
    r.onCode = [&](std::int32_t code) {
        if (code != 45)
            return;
        std::uint32_t n = 0;
        camera.RcvCount(&n);
        if (blocks < 12 && n != block)
            ++mismatches;
        for (std::uint32_t i = 0; blocks < 12 && i < n; ++i, at = (at + 1) % stream.size())
            if (buffers[oldest][i] != stream[at])
                ++mismatches;
        std::fill(buffers[oldest].begin(), buffers[oldest].end(), 0);
        void *b = buffers[oldest].data();
        oldest = (oldest + 1) % 3;
        ++blocks;
        camera.StartDma(&b, block, 1);
    };
    TrellisRcvConfig c = camtest::StreamConfig(r, block, 2000);
    ASSERT_EQ(camera.RcvConfig(0, &c), 0);
    ASSERT_EQ(camera.DeviceOpen(0), 0);
    for (int i = 0; i < 3; ++i) {
        void *b = buffers[std::size_t(i)].data();
        ASSERT_EQ(camera.StartDma(&b, block, i == 2), 0);
    }
    ASSERT_TRUE(r.WaitFor(12));
    EXPECT_EQ(camera.DeviceClose(), 0);
    for (int i = 0; i < 500 && camera.ReceiveThreadRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(camera.ReceiveThreadRunning());
    for (std::int32_t code : r.Codes())
        EXPECT_EQ(code, 45);
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(camtest::Count(camtest::Log(), "differ:"), 0);
    CamDrvSim::Remove();
}

TEST(FireWireThreads, TimeOutsAndAPulledCableAreReported)
{
    CamDrvSim::Settings s = camtest::Drivers(0, 1);
    s.faults.noData = 1;
    s.faults.waitTimeouts = 2;
    CamDrvSim::Configure(s);
    {
        std::vector<std::uint8_t> buffers(3 * 1024);
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CFireWire camera(0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 1024, 30);
        ASSERT_EQ(camera.RcvConfig(0, &c), 0);
        ASSERT_EQ(camera.DeviceOpen(0), 0);
        for (int i = 0; i < 3; ++i) {
            void *b = &buffers[1024 * std::size_t(i)];
            ASSERT_EQ(camera.StartDma(&b, 1024, i == 2), 0);
        }
        ASSERT_TRUE(r.WaitFor(4));
        std::vector<std::int32_t> codes = r.Codes();
        codes.resize(4);
        EXPECT_EQ(codes, (std::vector<std::int32_t>{26, 12, 12, 45}));
        EXPECT_EQ(camera.TimeoutCount(), 3u);
    }
    EXPECT_EQ(camtest::Count(camtest::Log(), "CFireWire::DmaThreadProc camera pulledd?????\n"), 1);
    CamDrvSim::Remove();
}

// A camera that sends nothing while the wait has no limit: other requests go on, and a stop, an
// abort, a close or the destruction ends the thread at once, with no report.
TEST(FireWireThreads, StopAbortCloseAndDestructionWakeABlockedWait)
{
    for (int action = 0; action < 4; ++action) {
        CamDrvSim::Settings s = camtest::Drivers(0, 1);
        s.faults.waitTimeouts = 1000;
        CamDrvSim::Configure(s);
        std::vector<std::uint8_t> buffers(3 * 1024);
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        auto camera = std::make_unique<CFireWire>(0);
        TrellisRcvConfig c = camtest::StreamConfig(r, 1024, 0xFFFFFFFEu);
        ASSERT_EQ(camera->RcvConfig(0, &c), 0);
        ASSERT_EQ(camera->DeviceOpen(0), 0);
        for (int i = 0; i < 3; ++i) {
            void *b = &buffers[1024 * std::size_t(i)];
            ASSERT_EQ(camera->StartDma(&b, 1024, i == 2), 0);
        }
        while (CamDrvSim::GetCounters().queued < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread is in the wait
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(camera->SetShutter(4), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << action;
        CFireWire *const raw = camera.get();
        switch (action) {
        case 0: raw->StopDma(); break;
        case 1: raw->AbortTransfer(); break;
        case 2: EXPECT_EQ(raw->DeviceClose(), 0); break;
        case 3: camera.reset(); break;
        }
        if (camera)
            for (int i = 0; i < 200 && camera->ReceiveThreadRunning(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << action;
        if (camera) {
            EXPECT_FALSE(camera->ReceiveThreadRunning()) << action;
        }
        EXPECT_TRUE(r.Codes().empty()) << action;
        camera.reset();
        CamDrvSim::Remove();
    }
}

// A thread that has not ended (here: held in its callback) keeps a new one from starting: after
// about a second StartDmaThread gives up.
TEST(FireWireThreads, StartDmaThreadGivesUpOnAThreadThatDoesNotEnd)
{
    CamDrvSim::Configure(camtest::Drivers(0, 1));
    std::vector<std::uint8_t> buffers(3 * 1024);
    {
        Reports r; // outlives the camera, whose thread reports into it until destroyed
        CFireWire camera(0);
        std::mutex hold;
        hold.lock();
        r.onCode = [&](std::int32_t) { std::lock_guard<std::mutex> wait(hold); };
        TrellisRcvConfig c = camtest::StreamConfig(r, 1024, 30);
        ASSERT_EQ(camera.RcvConfig(0, &c), 0);
        ASSERT_EQ(camera.DeviceOpen(0), 0);
        for (int i = 0; i < 3; ++i) {
            void *b = &buffers[1024 * std::size_t(i)];
            ASSERT_EQ(camera.StartDma(&b, 1024, i == 2), 0);
        }
        while (CamDrvSim::GetCounters().filled < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        camera.StopDma();
        auto const start = std::chrono::steady_clock::now();
        EXPECT_EQ(camera.StartDmaThread(), 0);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        hold.unlock();
        for (int i = 0; i < 500 && camera.ReceiveThreadRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(camera.ReceiveThreadRunning());
    }
    CamDrvSim::Remove();
}

}  // namespace
