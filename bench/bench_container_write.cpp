// Recording six lenses of four-plane frames through the container file object (WriteJPEG, one
// call per plane) against writev() of the same frame bytes, one call per frame, to a plain file.
//   QELTA_BENCH_CONTAINER_WRITE_MIB   frame bytes written per run (default 256)
// Files go under /dev/shm when it is writable, else under $TMPDIR, and are removed after each run.
#include "container/file/VRIX.h"
#include "core/Logger.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

// Two benchmarks store the same frames, one through CVRIX::WriteJPEG and one through writev(), and
// main prints how their byte rates compare. Folder() and Frames() settle the place and the length
// of a run for both. Each benchmark fills its planes with the same pattern before the timed loop
// and reports its bytes by FrameBytes(), so the two rates stand for equal payloads. The reporter
// has to see the runs before PrintRatio can look them up by name.
const std::uint32_t kPlaneBytes = 40 * 1024;
const int kLenses = 6;
const int kPlanes = 4;

std::string Folder()
{
    if (::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    char const *tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; both cases end at /tmp.
    return tmp && *tmp ? tmp : "/tmp";
}

std::uint32_t Frames()
{
    char const *mib = std::getenv("QELTA_BENCH_CONTAINER_WRITE_MIB");
    // Unset, non-numeric, zero and negative values all fall back to 256. The ull factor makes the
    // product 64 bits wide, so 4096 MiB does not wrap.
    const std::uint64_t wanted = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 256) * 1048576ull;
    // A frame of all lenses holds 6 * 4 * 40960 = 983040 plane bytes, so 256 MiB gives 273 + 1 =
    // 274 frames. The added one makes up for the rounding down and keeps the count above zero.
    return static_cast<std::uint32_t>(wanted / (static_cast<std::uint64_t>(kLenses) * kPlanes * kPlaneBytes)) + 1;
}

// The bytes of one lens frame as stored: count, plane table, planes.
std::uint64_t FrameBytes() { return 1 + 5 * kPlanes + static_cast<std::uint64_t>(kPlanes) * kPlaneBytes; }

void BM_WriteJPEG(benchmark::State &state)
{
    const std::string path = Folder() + "/bench_container_write." + std::to_string(::getpid()) + ".vrix";
    const std::uint32_t frames = Frames();
    std::vector<ManagedBufferPtrType> planes;
    for (int p = 0; p < kPlanes; ++p) {
        planes.emplace_back(kPlaneBytes);
        for (std::uint32_t i = 0; i < kPlaneBytes; ++i)
            planes.back().get()[i] = static_cast<unsigned char>(i * 7 + p);
    }
    const local::tagColorPlaneIdType ids[kPlanes] = {local::eRed, local::eGreen1, local::eGreen2, local::eBlue};
    for (auto _ : state) {
        // The recording lives for one iteration, so its construction and its destruction at the
        // end of the loop body are both timed.
        Vrix::CVRIX rec(path.c_str(), 1, 15.0, true, true);
        if (!rec.IsInitialized()) {
            state.SkipWithError("cannot create the recording");
            break;
        }
        for (int ccd = 0; ccd < kLenses; ++ccd)
            rec.CreateVideoStream(0x4A504547ul, static_cast<unsigned short>(ccd), kPlanes, 1);
        // WriteJPEG stands to the left of &&, so after a failed plane the rest are still handed
        // over and the failure is remembered.
        bool ok = true;
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int ccd = 0; ccd < kLenses; ++ccd)
                for (int p = 0; p < kPlanes; ++p)
                    ok = rec.WriteJPEG(f * 66ul, ccd, 0, ids[p], planes[static_cast<std::size_t>(p)]) && ok;
        if (!ok)
            state.SkipWithError("a frame was not written");
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * kLenses * FrameBytes()));
}

void BM_Writev(benchmark::State &state)
{
    const std::string path = Folder() + "/bench_container_writev." + std::to_string(::getpid()) + ".bin";
    const std::uint32_t frames = Frames();
    std::vector<unsigned char> table(1 + 5 * kPlanes);
    table[0] = kPlanes;
    for (int i = 0; i < kPlanes; ++i) {
        // Each table entry is the plane's index and then its size, low byte first: 40960 becomes
        // 00 A0 00 00.
        table[1 + 5 * i] = static_cast<unsigned char>(i);
        for (int k = 0; k < 4; ++k)
            table[2 + 5 * i + k] = static_cast<unsigned char>(kPlaneBytes >> (8 * k));
    }
    std::vector<std::vector<unsigned char> > planes(kPlanes, std::vector<unsigned char>(kPlaneBytes));
    for (int p = 0; p < kPlanes; ++p)
        for (std::uint32_t i = 0; i < kPlaneBytes; ++i)
            planes[p][i] = static_cast<unsigned char>(i * 7 + p);
    // The entries point into table and planes, so neither may be resized while the loop runs.
    iovec iov[1 + kPlanes];
    iov[0] = {table.data(), table.size()};
    for (int p = 0; p < kPlanes; ++p)
        iov[1 + p] = {planes[p].data(), kPlaneBytes};
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        for (std::uint32_t f = 0; f < frames; ++f)
            for (int ccd = 0; ccd < kLenses; ++ccd)
                if (::writev(fd, iov, 1 + kPlanes) != static_cast<ssize_t>(FrameBytes()))
                    state.SkipWithError("short write");
        ::close(fd);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frames * kLenses * FrameBytes()));
}

// UseRealTime adds "/real_time" to the benchmark's name; the names given to PrintRatio in main
// must carry the same suffix.
BENCHMARK(BM_WriteJPEG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Writev)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    local::CLogger::DebugOn(false);
    std::printf("writing %u frames of %d lenses, %d planes of %u bytes, under %s\n", Frames(), kLenses, kPlanes,
                kPlaneBytes, Folder().c_str());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("WriteJPEG of six four-plane lenses, vs writev()", "BM_WriteJPEG/real_time",
                        "BM_Writev/real_time", bench::Figure::BytesPerSecond, bench::kMBPerSecond);
    benchmark::Shutdown();
    return 0;
}
