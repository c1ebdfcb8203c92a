// The repair scan of a chunk without index against a plain sequential read() of the same file.
//
//   QELTA_BENCH_RECOVERY_MB   size of each test file in MiB (default 256; 1024 for the 1 GiB class)
//   QELTA_BENCH_DIR           where the files go (bench/BenchFiles.h)
//
// Two files: a recording (a video frame of 60..250 KiB, an audio packet of 4 KiB and a metadata
// packet of 200 bytes every 40 ms) and a file of 4 KiB packets only (the most headers per byte).
// The chunk is opened read-only, so the scan indexes it in memory and the file stays without
// index from one iteration to the next. Peers: a plain read() of the whole file, and a walk that
// reads only each packet header (what a scan of an intact file needs at least). The two files
// are written in alternation, so that neither lies in fresher pages, and every program run is
// read once before measuring (the first pass over a fresh file costs more).
#include "container/format/VRIXLevel1Chunk.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"
#include "tests/container/format/VrixBytes.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;

std::uint64_t FileBytes()
{
    char const *mb = std::getenv("QELTA_BENCH_RECOVERY_MB");
    std::uint64_t n = mb ? std::strtoull(mb, nullptr, 10) : 256;
    return (n ? n : 256) << 20;
}

class Writer
{
public:
    explicit Writer(std::string const &path) : m_fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600))
    {
        if (m_fd < 0) {
            std::perror(path.c_str());
            std::exit(1);
        }
        // Chunk header: index offset 0, as after a crash.
        std::vector<std::uint8_t> const h = vrixbytes::ChunkHeader(0);
        Raw(h.data(), h.size());
    }
    ~Writer()
    {
        Flush();
        close(m_fd);
    }
    std::uint64_t Size() const { return m_size; }
    void Packet(std::uint16_t stream, std::uint32_t time, std::uint32_t duration, std::uint8_t flags,
                std::uint32_t length)
    {
        vrixbytes::PacketHeader(m_pending, stream, time, duration, flags, length);
        std::size_t const at = m_pending.size();
        m_pending.resize(at + length);
        for (std::uint32_t i = 0; i < length; i += 64)
            m_pending[at + i] = static_cast<std::uint8_t>(time + i);
        m_size += 20 + length;
        if (m_pending.size() > (8u << 20))
            Flush();
    }

private:
    void Raw(std::uint8_t const *p, std::size_t n)
    {
        while (n) {
            ssize_t w = write(m_fd, p, n);
            if (w <= 0) {
                std::perror("write");
                std::exit(1);
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
    }
    void Flush()
    {
        Raw(m_pending.data(), m_pending.size());
        m_pending.clear();
    }

    int m_fd;
    std::uint64_t m_size = 25;
    std::vector<std::uint8_t> m_pending;
};

struct TestFile
{
    std::string path;
    std::uint64_t size;
    std::uint64_t packets;
};

// Writes the two files a group of packets at a time, in alternation.
std::vector<TestFile> MakeFiles()
{
    std::string const folder = bench::ScratchFolder();
    TestFile rec{folder + "/qelta-bench-recovery-recording.vrix", 0, 0};
    TestFile small{folder + "/qelta-bench-recovery-small.vrix", 0, 0};
    std::uint64_t const want = FileBytes();
    {
        Writer r(rec.path), w(small.path);
        for (std::uint16_t s = 0; s < 3; ++s, ++rec.packets)
            r.Packet(s, 0xFFFFFFFFu, 0, 0, 64);
        w.Packet(0, 0xFFFFFFFFu, 0, 0, 64);
        small.packets = 1;
        std::uint32_t seed = 12345, t = 0, n = 0;
        while (r.Size() < want || w.Size() < want) {
            if (r.Size() < want) {
                seed = seed * 1103515245u + 12345u;
                r.Packet(0, t, 40, t % 1000 ? 1 : 0, 60 * 1024 + (seed >> 8) % (190 * 1024));
                r.Packet(1, t, 40, 0, 4096);
                r.Packet(2, t, 40, 0, 200);
                rec.packets += 3;
                t += 40;
            }
            for (int k = 0; k < 40 && w.Size() < want; ++k, ++n, ++small.packets)
                w.Packet(0, n, 1, 0, 4096 - 20);
        }
        rec.size = r.Size();
        small.size = w.Size();
    }
    return {rec, small};
}

std::vector<TestFile> g_files;

// The packets the scan indexed (stream headers included).
std::uint64_t ScanOnce(TestFile const &f)
{
    FileChunk chunk(Vrix::eReadOnly);
    chunk.InitFile(f.path.c_str(), Vrix::eReadOnly);
    chunk.InitChunk(Vrix::eReadOnly, nullptr);
    std::uint64_t n = 0;
    for (std::uint16_t s : chunk.GetActiveStreams())
        n += chunk.GetNumSamples(s) + 1;
    return n;
}

void BM_RepairScan(benchmark::State &state)
{
    TestFile const &f = g_files[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        std::uint64_t const n = ScanOnce(f);
        if (n != f.packets)
            state.SkipWithError("the scan missed packets");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void BM_PlainRead(benchmark::State &state)
{
    TestFile const &f = g_files[static_cast<std::size_t>(state.range(0))];
    std::vector<std::uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        int fd = open(f.path.c_str(), O_RDONLY);
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        std::uint64_t total = 0;
        ssize_t n;
        while ((n = read(fd, buffer.data(), buffer.size())) > 0)
            total += static_cast<std::uint64_t>(n);
        close(fd);
        if (total != f.size)
            state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

// Reads each packet header and jumps over the payload: one small read per packet.
std::uint64_t WalkHeaders(TestFile const &f)
{
    int fd = open(f.path.c_str(), O_RDONLY);
    std::uint64_t at = 25, packets = 0;
    std::uint8_t h[20];
    while (pread(fd, h, sizeof h, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof h)) {
        std::uint32_t const length = h[3] | h[4] << 8 | h[5] << 16 | static_cast<std::uint32_t>(h[6]) << 24;
        if (h[12] != 0x62 || at + 20 + length > f.size)
            break;
        at += 20 + length;
        ++packets;
    }
    close(fd);
    return packets;
}

// The scan and the walk one after the other in every iteration, each first every other time:
// both meet the same state of a shared machine, whose memory speed drifts within minutes (a
// scan of a recording takes a few milliseconds, and runs measured apart swing by a fifth).
// Counters: each one's throughput over the run.
void BM_PairedScanWalk(benchmark::State &state)
{
    TestFile const &f = g_files[static_cast<std::size_t>(state.range(0))];
    typedef std::chrono::steady_clock Clock;
    Clock::duration ours{}, peer{};
    std::uint64_t i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            bool const oursNow = (k == 0) == (i % 2 == 0);
            Clock::time_point const t0 = Clock::now();
            std::uint64_t const n = oursNow ? ScanOnce(f) : WalkHeaders(f);
            (oursNow ? ours : peer) += Clock::now() - t0;
            if (n != f.packets)
                state.SkipWithError(oursNow ? "the scan missed packets" : "the walk missed packets");
        }
        ++i;
    }
    double const mb = static_cast<double>(state.iterations()) * static_cast<double>(f.size) / 1e6;
    state.counters["ours_MBps"] = mb / std::chrono::duration<double>(ours).count();
    state.counters["peer_MBps"] = mb / std::chrono::duration<double>(peer).count();
}

void BM_HeaderWalk(benchmark::State &state)
{
    TestFile const &f = g_files[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        std::uint64_t n = WalkHeaders(f);
        if (n != f.packets)
            state.SkipWithError("the walk missed packets");
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("making test files of %llu MiB in %s ...\n", static_cast<unsigned long long>(FileBytes() >> 20),
                bench::ScratchFolder().c_str());
    g_files = MakeFiles();
    // Warm-up, not measured: every page read once.
    for (TestFile const &f : g_files) {
        WalkHeaders(f);
        FileChunk chunk(Vrix::eReadOnly);
        chunk.InitFile(f.path.c_str(), Vrix::eReadOnly);
        chunk.InitChunk(Vrix::eReadOnly, nullptr);
    }
    char const *names[] = {"recording", "4 KiB packets"};
    for (std::size_t i = 0; i < g_files.size(); ++i) {
        benchmark::RegisterBenchmark("BM_RepairScan", BM_RepairScan)->Arg(static_cast<int>(i))->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_HeaderWalk", BM_HeaderWalk)->Arg(static_cast<int>(i))->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead)->Arg(static_cast<int>(i))->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PairedScanWalk", BM_PairedScanWalk)
            ->Arg(static_cast<int>(i))
            ->Unit(benchmark::kMillisecond)
            ->MinTime(2.0);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (std::size_t i = 0; i < g_files.size(); ++i) {
        std::string const scan = "BM_RepairScan/" + std::to_string(i), plain = "BM_PlainRead/" + std::to_string(i),
                          walk = "BM_HeaderWalk/" + std::to_string(i);
        reporter.PrintRatio(std::string(names[i]) + ", repair scan vs a walk over the headers", scan, walk,
                            bench::Figure::BytesPerSecond, bench::kMBPerSecond);
        std::string const paired = "BM_PairedScanWalk/" + std::to_string(i) + "/min_time:2.000";
        double const ours = reporter.GetCounter(paired, "ours_MBps"), peer = reporter.GetCounter(paired, "peer_MBps");
        if (ours > 0 && peer > 0)
            std::printf("%s, repair scan vs a walk over the headers, each time next to it: ours %.0f MB/s, peer %.0f "
                        "MB/s, ratio %.3f\n",
                        names[i], ours, peer, ours / peer);
        if (!reporter.PrintRatio(std::string(names[i]) + ", repair scan vs plain read()", scan, plain,
                                 bench::Figure::BytesPerSecond, bench::kMBPerSecond))
            continue;
        std::printf("%s: scan %.3f s per GiB, %llu packets (the old estimate: 60 s per GiB)\n", names[i],
                    1073741824.0 / reporter.Get(scan, bench::Figure::BytesPerSecond),
                    static_cast<unsigned long long>(g_files[i].packets));
    }
    for (TestFile const &f : g_files)
        unlink(f.path.c_str());
    benchmark::Shutdown();
    return 0;
}
