// The camera-model adapter's frame pipeline on the default simulated head (six lenses of four
// 808x608 JPEG planes at quality 100): a frame record handed in, filled by the frame thread and
// announced with callback 44, taken back. One record's round trip against the 133 ms period of
// 7.5 frames per second; and unpaced frames per second with three records in flight, as the
// capture engine keeps them, against memcpy of the same 24 images into the records' buffers in turn.
// The virtual clock makes the head's pacing free.
#include "bench/BenchRatio.h"
#include "camera/CameraModelAdapter.h"
#include "camera/TrellisCommands.h"
#include "platform/ladybug/LadybugSim.h"
#include "platform/win32/Clock.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr std::uint32_t kRoom = 1 << 20;
constexpr int kInFlight = 3;

struct Rig
{
    Rig()
    {
        ProcessClock::InstallVirtual();
        LadybugSim::ConfigureHead(LadybugSim::HeadSettings());
        adapter = std::make_unique<CCameraModelAdapter>(0);
        CTrellisULRequestCommand high(eSetCameraVideoResolution, eTrellisResolution808);
        adapter->ExecuteCameraCommand(high);
        CTrellisULRequestCommand quiet(eSetFrameInfoEnable, std::uint8_t(0));
        adapter->ExecuteCameraCommand(quiet);
        TrellisRcvConfig config{};
        config.deliveryKind = 8;
        config.callback = Callback;
        config.user = this;
        adapter->RcvConfig(0, &config);
        adapter->DeviceOpen(0);
        adapter->SetCompression(std::uint32_t(100));
        for (auto &record : records) {
            record.capacity = kRoom;
            for (auto &lens : record.lens)
                for (auto &data : lens.data) {
                    buffers.emplace_back(kRoom);
                    data = buffers.back().data();
                }
        }
        for (int i = 0; i < 16; ++i)  // every variant encoded
            Frame();
        LadybugSim::WaitForEncoders();
        // The peer's source: the images of eight frames, one after another.
        for (int f = 0; f < 8; ++f) {
            TrellisFrameRecord const out = Frame();
            Source s;
            for (auto const &lens : out.lens)
                for (int p = 0; p < 4; ++p) {
                    s.offsets.push_back(s.area.size());
                    s.sizes.push_back(lens.length[p]);
                    s.area.insert(s.area.end(), lens.data[p], lens.data[p] + lens.length[p]);
                }
            sources.push_back(std::move(s));
        }
    }
    static void Callback(std::int32_t code, void *user)
    {
        if (code != 44)
            return;
        Rig *rig = static_cast<Rig *>(user);
        std::lock_guard<std::mutex> hold(rig->lock);
        ++rig->filled;
        rig->signal.notify_all();
    }
    TrellisFrameRecord Frame()
    {
        std::unique_lock<std::mutex> hold(lock);
        int const before = filled;
        hold.unlock();
        adapter->StartFrame(&records[0], 1);
        hold.lock();
        signal.wait(hold, [&] { return filled > before; });
        hold.unlock();
        TrellisFrameRecord out{};
        adapter->GetFrame(&out);
        return out;
    }
    // Waits for the next filled record and takes it back.
    TrellisFrameRecord Next()
    {
        std::unique_lock<std::mutex> hold(lock);
        signal.wait(hold, [&] { return filled > taken; });
        ++taken;
        hold.unlock();
        TrellisFrameRecord out{};
        adapter->GetFrame(&out);
        return out;
    }
    void Prime()
    {
        std::lock_guard<std::mutex> hold(lock);
        taken = filled;
        for (auto &record : records)
            adapter->StartFrame(&record, 1);
    }
    void Drain()
    {
        for (int i = 0; i < kInFlight; ++i)
            Next();
    }
    struct Source
    {
        std::vector<std::uint8_t> area;
        std::vector<std::size_t> offsets, sizes;
    };
    std::unique_ptr<CCameraModelAdapter> adapter;
    std::vector<std::vector<std::uint8_t>> buffers;
    TrellisFrameRecord records[kInFlight]{};
    std::vector<Source> sources;
    std::mutex lock;
    std::condition_variable signal;
    int filled = 0;
    int taken = 0;
};

Rig &TheRig()
{
    static Rig rig;
    return rig;
}

void BM_AdapterRoundTrip(benchmark::State &state)
{
    Rig &rig = TheRig();
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.Frame());
    state.SetItemsProcessed(state.iterations());
}

void BM_AdapterFrame(benchmark::State &state)
{
    Rig &rig = TheRig();
    rig.Prime();
    for (auto _ : state) {
        TrellisFrameRecord back = rig.Next();
        benchmark::DoNotOptimize(back);
        rig.adapter->StartFrame(&back, 1);
    }
    rig.Drain();  // after the timed loop
    state.SetItemsProcessed(state.iterations());
}

void BM_MemcpyImages(benchmark::State &state)
{
    Rig &rig = TheRig();
    std::size_t frame = 0;
    for (auto _ : state) {
        // Into the records in turn, as the adapter fills them.
        std::size_t const first = 24 * (frame % kInFlight);
        Rig::Source const &s = rig.sources[frame++ % rig.sources.size()];
        for (std::size_t i = 0; i < 24; ++i)
            std::memcpy(rig.buffers[first + i].data(), s.area.data() + s.offsets[i], s.sizes[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_AdapterRoundTrip)->UseRealTime();
BENCHMARK(BM_AdapterFrame)->UseRealTime();
BENCHMARK(BM_MemcpyImages)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("Frames of %zu bytes in 24 images\n", TheRig().sources[0].area.size());
    reporter.PrintRatio("unpaced frames through the adapter, three records in flight, vs memcpy of their 24 images "
                        "into the records in turn",
                        "BM_AdapterFrame/real_time", "BM_MemcpyImages/real_time", bench::Figure::ItemsPerSecond);
    double const seconds = reporter.Get("BM_AdapterRoundTrip/real_time", bench::Figure::RealTime);
    if (seconds > 0)
        std::printf("head's frame to callback 44: %.3f ms of the 133.333 ms period at 7.5 fps, ratio %.4f (at most "
                    "0.05)\n",
                    1e3 * seconds, 1e3 * seconds / 133.333);
    benchmark::Shutdown();
    TheRig().adapter->StopDma();
    return 0;
}
