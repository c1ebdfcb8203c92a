// The older camera's byte stream through CFireWire and the simulated driver: blocks of 248,992
// bytes (the capture engine's transfer size) received through the three-entry ring, each reported
// by the receive thread and queued again from its callback, against memcpy of the same bytes into
// the same blocks. The virtual clock makes the driver's pacing free, so that only the work of a
// block (the fill, the wait's hand-off, the report) is measured.
#include "bench/BenchRatio.h"
#include "camera/Lite/FireWire.h"
#include "lens/CurvoSensor.h"
#include "platform/camdrv/CamDrvSim.h"
#include "platform/win32/Clock.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t kBlock = 248992;

struct Rig
{
    Rig()
    {
        setenv("QELTA_IPC_SESSION", ("b" + std::to_string(getpid())).c_str(), 1);
        ProcessClock::InstallVirtual();
        CamDrvSim::Settings s;
        s.fireWireCameras = 1;
        local::CurvoSensor::idealCubic(256, 2.5f)->outputCal(s.calibration, 0);
        s.byteRate = 1.0e9;
        CamDrvSim::Configure(s);
        stream = CamDrvSim::Stream();
        for (auto &b : blocks)
            b.assign(kBlock, 0);
        camera = std::make_unique<CFireWire>(0);
        TrellisRcvConfig c{};
        c.transferKind = 5;
        c.deliveryKind = 8;
        c.timeoutMs = 2000;
        c.bufferSize = kBlock;
        c.callback = Callback;
        c.user = this;
        camera->RcvConfig(0, &c);
        camera->DeviceOpen(0);
    }
    ~Rig()
    {
        camera.reset();
        CamDrvSim::Remove();
    }
    void Start()
    {
        for (int i = 0; i < 3; ++i) {
            void *b = blocks[i].data();
            camera->StartDma(&b, kBlock, i == 2);
        }
    }
    static void Callback(std::int32_t code, void *user)
    {
        auto *rig = static_cast<Rig *>(user);
        if (code != 45)
            return;
        void *b = rig->blocks[rig->oldest].data();
        rig->oldest = (rig->oldest + 1) % 3;
        rig->camera->StartDma(&b, kBlock, 1);
        std::lock_guard<std::mutex> hold(rig->lock);
        ++rig->delivered;
        rig->signal.notify_all();
    }
    void WaitFor(std::uint64_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        signal.wait(hold, [&] { return delivered >= n; });
    }
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> blocks[3];
    std::size_t oldest = 0;
    std::unique_ptr<CFireWire> camera;
    std::mutex lock;
    std::condition_variable signal;
    std::uint64_t delivered = 0;
    bool started = false;
};

Rig &TheRig()
{
    static Rig rig;
    return rig;
}

void BM_FireWireBlocks(benchmark::State &state)
{
    Rig &rig = TheRig();
    if (!rig.started) {
        rig.Start();
        rig.started = true;
    }
    std::uint64_t next;
    {
        std::lock_guard<std::mutex> hold(rig.lock);
        next = rig.delivered;
    }
    for (auto _ : state)
        rig.WaitFor(++next);
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock);
}

void BM_MemcpyBlocks(benchmark::State &state)
{
    Rig &rig = TheRig();
    std::size_t at = 0, k = 0;
    for (auto _ : state) {
        std::uint8_t *to = rig.blocks[k++ % 3].data();
        for (std::uint32_t done = 0; done < kBlock;) {
            if (at >= rig.stream.size())
                at = 0;
            std::size_t const n = std::min<std::size_t>(kBlock - done, rig.stream.size() - at);
            std::memcpy(to + done, rig.stream.data() + at, n);
            done += std::uint32_t(n);
            at += n;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * kBlock);
}

BENCHMARK(BM_MemcpyBlocks)->UseRealTime();
BENCHMARK(BM_FireWireBlocks)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("A stream of %zu bytes in blocks of %u\n", TheRig().stream.size(), unsigned(kBlock));
    reporter.PrintRatio("CFireWire's blocks through the receive thread vs memcpy of the same bytes",
                        "BM_FireWireBlocks/real_time", "BM_MemcpyBlocks/real_time", bench::Figure::BytesPerSecond,
                        bench::kMBPerSecond);
    benchmark::Shutdown();
    return 0;
}
