#pragma once
// The simulated older-camera drivers for the camera tests: small cube lenses, named events kept
// inside this run, and a callback that records the codes the receive thread reports.
#include "SimHead.h"

#include "camera/Trellis.h"
#include "platform/camdrv/CamDrvSim.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace camtest {

inline bool const g_driverSession =
    (setenv("QELTA_IPC_SESSION", ("c" + std::to_string(getpid())).c_str(), 1), true);

inline CamDrvSim::Settings Drivers(int hotlink, int fireWire)
{
    CamDrvSim::Settings s;
    s.hotlinkCards = hotlink;
    s.fireWireCameras = fireWire;
    s.calibration = CubeCalibration(16, 16);
    s.frames = 2;
    s.byteRate = 1.0e9;
    return s;
}

// The codes of the receive thread's callbacks, with an optional action run on that thread.
struct Reports
{
    std::mutex lock;
    std::condition_variable signal;
    std::vector<std::int32_t> codes;
    std::function<void(std::int32_t)> onCode;
    static void Callback(std::int32_t code, void *user)
    {
        auto *r = static_cast<Reports *>(user);
        if (r->onCode)
            r->onCode(code);
        std::lock_guard<std::mutex> hold(r->lock);
        r->codes.push_back(code);
        r->signal.notify_all();
    }
    // Waits (real time) until `n` codes have come.
    bool WaitFor(std::size_t n, int seconds = 20)
    {
        std::unique_lock<std::mutex> hold(lock);
        return signal.wait_for(hold, std::chrono::seconds(seconds), [&] { return codes.size() >= n; });
    }
    std::vector<std::int32_t> Codes()
    {
        std::lock_guard<std::mutex> hold(lock);
        return codes;
    }
};

inline TrellisRcvConfig StreamConfig(Reports &reports, std::uint32_t blockSize, std::uint32_t timeoutMs)
{
    TrellisRcvConfig c{};
    c.hotlinkRegisters[0] = 1;
    c.hotlinkRegisters[1] = 2;
    c.hotlinkRegisters[2] = 2;
    c.hotlinkRegisters[3] = 1;
    c.hotlinkOption3 = 1;
    c.transferKind = 5;
    c.deliveryKind = 8;
    c.timeoutMs = timeoutMs;
    c.bufferSize = blockSize;
    c.callback = Reports::Callback;
    c.user = &reports;
    return c;
}

}  // namespace camtest
