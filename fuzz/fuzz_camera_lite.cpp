// The older cameras' answers from the input: the HOTLink camera's UART replies to GetGain and to a
// command, and the FireWire driver's answers to the receive thread's waits. The first byte says
// how many of the following bytes are UART replies; the rest are wait answers of 9 bytes each
// (ok flag, status and length, little-endian).
// Invariants: nothing is written outside the buffers handed to the device (guard bytes around
// them stay); GetGain answers 0 only for a well-formed reply and then a value below 256, and
// otherwise leaves 0xFFFFFFFF; every report is one of 45, 12, 26 and 24.
#include "camera/Lite/FireWire.h"
#include "camera/Lite/Hotlink.h"
#include "lens/CurvoSensor.h"
#include "platform/camdrv/CamDrvSim.h"
#include "platform/win32/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

constexpr std::size_t kBlock = 64, kGuard = 32;

std::atomic<unsigned> g_reports{0};
std::atomic<bool> g_badCode{false};

void Report(std::int32_t code, void *)
{
    if (code != 45 && code != 12 && code != 26 && code != 24)
        g_badCode = true;
    ++g_reports;
}

bool Setup()
{
    setenv("QELTA_IPC_SESSION", ("z" + std::to_string(getpid())).c_str(), 1);
    ProcessClock::InstallVirtual();
    CamDrvSim::Settings s;
    s.hotlinkCards = 1;
    s.fireWireCameras = 1;
    local::CurvoSensor::idealCubic(16, 2.5f)->outputCal(s.calibration, 0);
    s.frames = 1;
    s.byteRate = 1.0e9;
    CamDrvSim::Configure(s);
    return true;
}

void Uart(std::uint8_t const *data, std::size_t size)
{
    CHotlink camera(0);
    check(camera.DeviceOpen(0) == 0);
    std::vector<std::uint8_t> replies(data, data + size);
    CamDrvSim::ScriptUartReplies(0, replies);
    std::uint32_t reg = 1 + (size ? data[0] % 12 : 0), value = 0;
    std::int32_t const status = camera.GetGain(&reg, &value);
    bool const wellFormed = size >= 6 && data[0] == 0x02 && data[1] == 0x01 && data[2] == 'c' && data[5] == 0x03 &&
                            data[4] == (((data[3] ^ 0x02) & 0x0F) | 0x80);
    check(status == 0 ? wellFormed && value < 256 : value == 0xFFFFFFFFu);
    camera.SetShutter(3);  // its acknowledgement is whatever remains
    camera.DeviceClose();
}

void Waits(std::uint8_t const *data, std::size_t size)
{
    std::vector<CamDrvSim::WaitAnswer> answers;
    for (std::size_t at = 0; at + 9 <= size && answers.size() < 64; at += 9) {
        CamDrvSim::WaitAnswer a;
        a.ok = data[at] & 1;
        std::memcpy(&a.status, data + at + 1, 4);
        std::memcpy(&a.length, data + at + 5, 4);
        answers.push_back(a);
    }
    std::vector<std::uint8_t> memory(3 * (kBlock + kGuard) + kGuard, 0xA5);
    g_reports = 0;
    {
        CFireWire camera(0);
        TrellisRcvConfig c{};
        c.transferKind = 5;
        c.deliveryKind = 8;
        c.timeoutMs = 1;
        c.bufferSize = kBlock;
        c.callback = Report;
        check(camera.RcvConfig(0, &c) == 0);
        check(camera.DeviceOpen(0) == 0);
        CamDrvSim::ScriptWaitAnswers(0, answers);
        for (int i = 0; i < 3; ++i) {
            void *b = &memory[kGuard + std::size_t(i) * (kBlock + kGuard)];
            check(camera.StartDma(&b, kBlock, i == 2) == 0);
        }
        auto const until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (g_reports.load() < answers.size() && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        camera.StopDma();
    }
    check(!g_badCode.load());
    for (int i = 0; i <= 3; ++i)
        for (std::size_t k = 0; k < kGuard; ++k)
            check(memory[std::size_t(i) * (kBlock + kGuard) + k] == 0xA5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const *data, std::size_t size)
{
    static bool const ready = Setup();
    (void)ready;
    if (size == 0)
        return 0;
    std::size_t const uart = std::min<std::size_t>(data[0], size - 1);
    Uart(data + 1, uart);
    Waits(data + 1 + uart, size - 1 - uart);
    return 0;
}
