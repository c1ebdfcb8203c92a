// Recording the default simulated head (six lenses of four 808x608 JPEG planes) through the
// capture engine: the factory's camera delivers each image through ReadFrame to a container
// recording on tmpfs, with the GPS, attitude and capture-time packets of every frame. Figures:
// frames per second and process CPU per frame, the CPU against the 133 ms frame period, and the
// frames per second against Vrix::CVRIX::WriteJPEG of the same planes alone. The head runs at
// 5000 times its clock, so that its pacing does not limit the run. The recordings start afresh every
// few hundred frames (outside the timing), so that the run's files stay small on tmpfs.
#include "bench/BenchRatio.h"
#include "camera/TrellisLibrary.h"
#include "capture/AVObject.h"
#include "container/file/VRIX.h"
#include "imaging/CameraJpegHeader.h"
#include "platform/ladybug/LadybugSim.h"
#include "platform/parport/ParallelPort.h"
#include "platform/win32/Clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// Frames written into one file before the next starts afresh.
constexpr int kFramesPerFile = 256;

std::string MakeFolder()
{
    char name[] = "/dev/shm/qelta-bench-record-XXXXXX";
    char const *made = mkdtemp(name);
    return std::string(made ? made : "");
}

std::string const &Folder()
{
    static std::string const f = MakeFolder();
    return f;
}

std::string RecordPath() { return Folder() + "/record.vrix"; }
std::string PeerPath() { return Folder() + "/peer.vrix"; }

void RemoveFiles()
{
    std::remove(RecordPath().c_str());
    std::remove(PeerPath().c_str());
    if (!Folder().empty())
        rmdir(Folder().c_str());
}

struct Recorder : CAVUserObject
{
    CAVObject *recording = nullptr;
    std::uint32_t images = 0;
    std::vector<std::vector<std::uint8_t>> kept;  // the first frames' planes, for the peer
    std::vector<std::uint8_t> header;
    void PreviewReady(void *, int) override {}
    void LensPlaneReady(std::intptr_t, int, int, int) override {}
    void LensImageDone(std::uint32_t, int, int) override {}
    // The fix and the attitude go into a copy of the image's header, which is written in front of
    // the rest of the image as it lies in the camera's ring: the image itself is not copied.
    void DeliverJpeg(std::uint8_t const *data, std::uint32_t size, std::uint32_t frame, std::uint32_t lens,
                     std::uint32_t, std::uint32_t plane) override
    {
        std::uint32_t h = 0;
        if (size >= GetSizeofJpegHeader(9) && IsValidTrellisJpeg(data, size))
            h = std::min(size, GetSizeofJpegHeader(GetJpegEncodingVersion(data)));
        header.assign(data, data + h);
        if (h) {
            SetJpegGPSInfo(header.data(), 47.5, -122.25, 10.0, 0.0, 0.0, 0.0);
            SetJpegAttitudeCommentSection(header.data(), 1.0, 2.0, 3.0);
        }
        std::uint8_t *pieces[2] = {header.data(), const_cast<std::uint8_t *>(data) + h};
        std::uint32_t sizes[2] = {h, size - h};
        int const first = h ? 0 : 1;
        recording->WriteCompressedEx(frame, int(lens), 0, static_cast<local::tagColorPlaneIdType>(plane), 2 - first,
                                     pieces + first, sizes + first);
        if (kept.size() < 24 * 8) {
            kept.push_back(header);
            kept.back().insert(kept.back().end(), data + h, data + size);
        }
        ++images;
    }
};

struct Rig
{
    Rig()
    {
        ProcessClock::InstallScaled(5000.0);
        parport::UseInstead(box);
        LadybugSim::ConfigureHead(LadybugSim::HeadSettings());
        camera.reset(CAVObject::CreateAVObject(100, 0.5f, 80, 7.5, 1.0f, 0.5f, 0.5f, 1.0f, 1.0f, AVOBJECT_FULLAUTO,
                                               AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO,
                                               AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, AVOBJECT_FULLAUTO, 0,
                                               CAMERA_FIREWIRE_PRO, nullptr));
        if (Folder().empty() || !camera)
            std::abort();
        Restart();
        camera->SetUserPointer(&user);
        for (int i = 0; i < 24 * 24; ++i)  // every variant of the head's pictures encoded
            Image();
        LadybugSim::WaitForEncoders();
    }
    // A new recording in place of the last one.
    void Restart()
    {
        user.recording = nullptr;
        recording.reset();
        std::remove(RecordPath().c_str());
        std::string path = RecordPath();
        recording.reset(CAVObject::CreateAVObject(&path[0], 1, 4, 1, 7.5, nullptr, nullptr));
        if (!recording)
            std::abort();
        user.recording = recording.get();
    }
    ~Rig()
    {
        camera.reset();
        recording.reset();
        TrellisLibraryDetach();
        parport::UseInstead(nullptr);
        RemoveFiles();
    }
    void Image()
    {
        bool const abort = false;
        std::uint32_t const before = user.images;
        while (user.images == before)
            camera->ReadFrame(1, &abort);
    }
    std::shared_ptr<parport::SimulatedBox> box = std::make_shared<parport::SimulatedBox>();
    std::unique_ptr<CAVObject> camera, recording;
    Recorder user;
};

Rig &TheRig()
{
    static Rig rig;
    return rig;
}

void BM_RecordFrame(benchmark::State &state)
{
    Rig &rig = TheRig();
    double cpu = 0, cpu0 = CpuSeconds();
    int frames = 0;
    for (auto _ : state) {
        for (int i = 0; i < 24; ++i)
            rig.Image();
        if (++frames % kFramesPerFile == 0) {
            cpu += CpuSeconds() - cpu0;
            state.PauseTiming();
            rig.Restart();
            state.ResumeTiming();
            cpu0 = CpuSeconds();
        }
    }
    cpu += CpuSeconds() - cpu0;
    state.SetItemsProcessed(state.iterations());
    state.counters["cpu_ms_per_frame"] = 1e3 * cpu / double(state.iterations());
}

void BM_WriteJPEGAlone(benchmark::State &state)
{
    Rig &rig = TheRig();
    auto open = [] {
        std::remove(PeerPath().c_str());
        std::unique_ptr<Vrix::CVRIX> file(new Vrix::CVRIX(PeerPath().c_str(), 1, 7.5, true, true));
        for (unsigned short l = 0; l < 6; ++l)
            file->CreateVideoStream(0x4A504547u, l, 4, 1);
        return file;
    };
    std::unique_ptr<Vrix::CVRIX> file = open();
    std::size_t const frames = rig.user.kept.size() / 24;
    unsigned long t = 0;
    std::size_t f = 0;
    for (auto _ : state) {
        if (f && f % kFramesPerFile == 0) {
            state.PauseTiming();
            file.reset();
            file = open();
            t = 0;
            state.ResumeTiming();
        }
        for (int i = 0; i < 24; ++i) {
            std::vector<std::uint8_t> &plane = rig.user.kept[(f % frames) * 24 + std::size_t(i)];
            unsigned char *pieces[1] = {plane.data()};
            unsigned long sizes[1] = {plane.size()};
            file->WriteJPEG(t, plane[6], 0, static_cast<local::tagColorPlaneIdType>(plane[7]), 1, pieces, sizes);
        }
        t += 133;
        ++f;
    }
    file.reset();
    std::remove(PeerPath().c_str());
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RecordFrame)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_WriteJPEGAlone)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char **argv)
{
    // The head's pacing sleeps are microseconds at this clock: without the kernel's 50 us of timer
    // slack (inherited by every thread started from here) they do not bound its frame rate.
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 3);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("frames per second recorded through the capture engine vs WriteJPEG of their planes alone",
                        "BM_RecordFrame/min_time:2.000/real_time", "BM_WriteJPEGAlone/min_time:2.000/real_time",
                        bench::Figure::ItemsPerSecond);
    double const cpuMs = reporter.GetCounter("BM_RecordFrame/min_time:2.000/real_time", "cpu_ms_per_frame");
    std::printf("CPU per recorded frame: %.2f ms, %.4f of the 133 ms frame period (goal at most 0.25)\n", cpuMs,
                cpuMs / 133.333);
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        std::printf("load average %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    return 0;
}
