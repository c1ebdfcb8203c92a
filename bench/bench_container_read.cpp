// Reading a six-lens recording frame by frame through the container file object into a read
// callback, against a plain sequential read() of the same file.
//   QELTA_BENCH_CONTAINER_MIB   size of the recording made for the run (default 1024)
// The recording is made under /dev/shm when it is writable, else under $TMPDIR, and removed at the
// end. Each lens frame holds four JPEG-sized planes; a GPS fix comes once a second.
#include "container/file/VRIX.h"
#include "container/format/MetadataMap.h"
#include "container/format/VRIXFileBase.h"
#include "core/Logger.h"

#include "bench/BenchRatio.h"
#include "tests/support/EmptyReadCallback.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::uint32_t kPlaneBytes = 40 * 1024;
const int kLenses = 6;

struct Fixture
{
    // An empty path means the recording has not been made yet.
    std::string path;
    std::uint64_t fileBytes = 0;
    // Counts time steps, each of which holds one packet per lens, so lens packets number frames *
    // kLenses.
    std::uint32_t frames = 0;
};

ManagedBufferPtrType Header(Vrix::MetadataMap const &map) { return map.PackIntoBuffer(); }

Fixture &TheRecording()
{
    static Fixture f;
    if (!f.path.empty())
        return f;
    char const *mib = std::getenv("QELTA_BENCH_CONTAINER_MIB");
    // Unset, non-numeric, zero or negative values fall back to 1024, which gives 1,073,741,824
    // bytes. The ull factor makes the product 64-bit.
    std::uint64_t const wanted = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 1024) * 1048576ull;
    std::string dir = "/dev/shm";
    if (::access(dir.c_str(), W_OK) != 0) {
        char const *tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    // The process id keeps runs at the same time from sharing a file. Setting the path also marks
    // the recording as made for later calls.
    f.path = dir + "/bench_container_read." + std::to_string(::getpid()) + ".vrix";
    {
        // The inner block closes the container before its size is taken below, so the size covers
        // what closing writes.
        Vrix::CVRIXFile file(f.path.c_str(), Vrix::eCreateOrTruncate, nullptr);
        for (int ccd = 0; ccd < kLenses; ++ccd) {
            Vrix::MetadataMap h;
            h["stream type"] = Vrix::KLVValue("video");
            h["codec"] = Vrix::KLVValue(0x4A504547ul, true);
            h["packaging"] = Vrix::KLVValue(static_cast<unsigned short>(0));
            h["CCD"] = Vrix::KLVValue(ccd);
            h["nColorPlanes"] = Vrix::KLVValue(4);
            h["nComponents"] = Vrix::KLVValue(1);
            ManagedBufferPtrType b = Header(h);
            // Lens streams take numbers 1 to 6 for CCD values 0 to 5, which leaves 7 for GPS. The
            // AppendPacket calls below rely on the same numbering.
            file.AddStream(static_cast<std::uint16_t>(1 + ccd), b.get(), b.size());
        }
        Vrix::MetadataMap gps;
        gps["stream type"] = Vrix::KLVValue("metadata");
        gps["metadata type"] = Vrix::KLVValue("GPS metadata");
        ManagedBufferPtrType g = Header(gps);
        file.AddStream(7, g.get(), g.size());

        // The plane table is a count byte, then five bytes per plane: its index and its size, 21
        // bytes for four planes.
        std::vector<unsigned char> table(1 + 5 * 4);
        table[0] = 4;
        for (int i = 0; i < 4; ++i) {
            table[1 + 5 * i] = static_cast<unsigned char>(i);
            // The size is stored low byte first: 40960 is 0xA000, so the bytes are 00 A0 00 00.
            for (int k = 0; k < 4; ++k)
                table[2 + 5 * i + k] = static_cast<unsigned char>(kPlaneBytes >> (8 * k));
        }
        std::vector<unsigned char> plane(kPlaneBytes, 0x5A);
        // The same plane buffer is listed four times, so one lens payload is 21 + 4 * 40960 =
        // 163861 bytes without being assembled first. The sizes below must keep the same order and
        // count.
        std::vector<unsigned char const *> pieces = {table.data(), plane.data(), plane.data(), plane.data(),
                                                     plane.data()};
        std::vector<std::uint32_t> sizes = {static_cast<std::uint32_t>(table.size()), kPlaneBytes, kPlaneBytes,
                                            kPlaneBytes, kPlaneBytes};
        Vrix::MetadataMap fix;
        fix["gps sentence"] = Vrix::KLVValue("$GPGGA,120000.00,4722.6140,N,00832.5020,E,1,08,0.9,410.0,M,,,,*47");
        ManagedBufferPtrType fixBytes = fix.PackIntoBuffer();
        std::uint64_t end = 0;
        // The target is tested only between time steps, so the last step still gets its six lens
        // packets and the recording may run slightly past the wanted size.
        for (std::uint32_t t = 0; end < wanted; t += 66, ++f.frames) {
            for (int ccd = 0; ccd < kLenses; ++ccd)
                end = file.AppendPacket(static_cast<std::uint16_t>(1 + ccd), t, 0, 0, pieces, sizes);
            // Fifteen steps of 66 make 990, close to a second in milliseconds. Step 0 gets a fix
            // too.
            if (f.frames % 15 == 0)
                end = file.AppendPacket(7, t, 0, 0, fixBytes.get(), fixBytes.size());
        }
        file.CommitChanges();
    }
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    f.fileBytes = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    ::close(fd);
    // Registered after the static fixture is constructed, so it runs before the fixture is
    // destroyed and the path is still valid. The call inside returns at once because the path is
    // set.
    std::atexit([] { std::remove(TheRecording().path.c_str()); });
    return f;
}

// What a source does with a frame: looks at every plane, copies nothing.
class Sink : public testsupport::EmptyReadCallback
{
public:
    void SetLens_Frame(Vrix::LensFrameHolder const &h) override
    {
        for (Vrix::LensFrameHolder::const_iterator it = h.begin(); it != h.end(); ++it) {
            // Only the pointer and size are taken; the plane's bytes are not read here, so the
            // time measured is that of delivering the frame.
            benchmark::DoNotOptimize(it.GetData());
            bytes += it.GetSize();
        }
        ++lensFrames;
    }
    void SetGPSData(Vrix::GPSDataHolder const &h) override { benchmark::DoNotOptimize(h.GetPresentationTime()); }

    std::uint64_t bytes = 0;
    std::uint32_t lensFrames = 0;
};

void BM_ReadNextFrame(benchmark::State &state)
{
    Fixture &f = TheRecording();
    for (auto _ : state) {
        // Opening and closing fall inside the timed iteration, as they do in the other two
        // benchmarks.
        Vrix::CVRIX v(f.path.c_str(), false, true, nullptr);
        Sink sink;
        while (!v.EndOfPresentation())
            v.ReadNextFrame(&sink);
        // Checks that nothing was dropped: 1000 time steps must give 6000 lens frames of 163840
        // plane bytes each. The 21-byte table is not part of that sum.
        if (sink.lensFrames != f.frames * kLenses || sink.bytes != 4ull * kPlaneBytes * sink.lensFrames)
            state.SkipWithError("frame count differs");
    }
    // The three benchmarks report the file's size per pass rather than the payload delivered, so
    // their throughput ratios are plain ratios of time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

// The container core's merged reading of the same file, without the file object above it.
void BM_CoreGetNextPacket(benchmark::State &state)
{
    Fixture &f = TheRecording();
    for (auto _ : state) {
        Vrix::CVRIXFile file(f.path.c_str(), Vrix::eReadOnly, nullptr);
        std::uint32_t n = 0;
        while (!file.EndOfPresentation()) {
            Vrix::VrixPacketPtr p = file.GetNextPacket();
            benchmark::DoNotOptimize(p->GetPayloadData());
            ++n;
        }
        // The count includes GPS packets, so it may exceed the lens total: 30 steps give 180 lens
        // packets and 2 fixes.
        if (n < f.frames * kLenses)
            state.SkipWithError("packet count differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

void BM_PlainSequentialRead(benchmark::State &state)
{
    Fixture &f = TheRecording();
    std::vector<unsigned char> block(1 << 20);
    for (auto _ : state) {
        int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::uint64_t total = 0;
        ssize_t n;
        // Both end of file and a read error end the loop; the comparison of totals below tells
        // them apart.
        while ((n = ::read(fd, block.data(), block.size())) > 0) {
            benchmark::DoNotOptimize(block.data());
            total += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        if (total != f.fileBytes)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

BENCHMARK(BM_ReadNextFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CoreGetNextPacket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    local::CLogger::DebugOn(false);
    // Making the recording here keeps its cost out of the timed runs, which then get the finished
    // fixture back.
    Fixture const &f = TheRecording();
    std::printf("recording: %s, %.1f MiB, %u frames of %d lenses\n", f.path.c_str(), f.fileBytes / 1048576.0,
                f.frames, kLenses);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("ReadNextFrame over six lenses, vs plain read()", "BM_ReadNextFrame/real_time",
                        "BM_PlainSequentialRead/real_time", bench::Figure::BytesPerSecond, bench::kMBPerSecond);
    reporter.PrintRatio("ReadNextFrame, vs the core's own merged reading", "BM_ReadNextFrame/real_time",
                        "BM_CoreGetNextPacket/real_time", bench::Figure::BytesPerSecond, bench::kMBPerSecond);
    benchmark::Shutdown();
    return 0;
}
