// The repair scan of a chunk without index against a plain sequential read() of the same file.
//
//   QELTA_BENCH_RECOVERY_MB   size of each test file in MiB (default 256; 1024 for the 1 GiB class)
//   QELTA_BENCH_DIR           where the files go (default /dev/shm, else $TMPDIR, else /tmp)
//
// Two files: a recording (a video frame of 60..250 KiB, an audio packet of 4 KiB and a metadata
// packet of 200 bytes every 40 ms) and a file of 4 KiB packets only (the most headers per byte).
// The chunk is opened read-only, so the scan indexes it in memory and the file stays without
// index from one iteration to the next.
#include "container/format/VRIXLevel1Chunk.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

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

std::string Folder()
{
    if (char const *d = std::getenv("QELTA_BENCH_DIR"))
        return d;
    if (access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    char const *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

void Put(std::vector<std::uint8_t> &b, std::uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PacketHeader(std::vector<std::uint8_t> &out, std::uint16_t stream, std::uint32_t length, std::uint32_t time,
                  std::uint8_t flags, std::uint32_t duration)
{
    std::size_t const at = out.size();
    out.push_back(2);
    Put(out, stream, 2);
    Put(out, length, 4);
    Put(out, time, 4);
    out.push_back(flags);
    out.push_back(0x62);
    out.push_back(0xFF);
    out.push_back(0xBB);
    out.push_back(0);
    Put(out, duration, 4);
    unsigned sum = 0;
    for (std::size_t i = at; i < at + 20; ++i)
        if (i != at + 15)
            sum += out[i];
    out[at + 15] = static_cast<std::uint8_t>(sum);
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
        std::vector<std::uint8_t> h = {0x78, 0x69, 0x72, 0x56, 1};
        Put(h, 25, 4);
        Put(h, 0, 8);
        h.resize(25, 0);
        Raw(h.data(), h.size());
    }
    ~Writer()
    {
        Flush();
        close(m_fd);
    }
    std::uint64_t Size() const { return m_size; }
    void Packet(std::uint16_t stream, std::uint32_t time, std::uint32_t length, std::uint8_t flags,
                std::uint32_t duration)
    {
        PacketHeader(m_pending, stream, length, time, flags, duration);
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

TestFile MakeRecording()
{
    TestFile f{Folder() + "/qelta-bench-recovery-recording.vrix", 0, 0};
    Writer w(f.path);
    std::uint64_t const want = FileBytes();
    for (std::uint16_t s = 0; s < 3; ++s, ++f.packets)
        w.Packet(s, 0xFFFFFFFFu, 64, 0, 0);
    std::uint32_t seed = 12345;
    for (std::uint32_t t = 0; w.Size() < want; t += 40) {
        seed = seed * 1103515245u + 12345u;
        w.Packet(0, t, 60 * 1024 + (seed >> 8) % (190 * 1024), t % 1000 ? 1 : 0, 40);
        w.Packet(1, t, 4096, 0, 40);
        w.Packet(2, t, 200, 0, 40);
        f.packets += 3;
    }
    f.size = w.Size();
    return f;
}

TestFile MakeSmallPackets()
{
    TestFile f{Folder() + "/qelta-bench-recovery-small.vrix", 0, 0};
    Writer w(f.path);
    std::uint64_t const want = FileBytes();
    w.Packet(0, 0xFFFFFFFFu, 64, 0, 0);
    f.packets = 1;
    for (std::uint32_t t = 0; w.Size() < want; ++t, ++f.packets)
        w.Packet(0, t, 4096 - 20, 0, 1);
    f.size = w.Size();
    return f;
}

std::vector<TestFile> g_files;

void BM_RepairScan(benchmark::State &state)
{
    TestFile const &f = g_files[static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) {
        FileChunk chunk(Vrix::eReadOnly);
        chunk.InitFile(f.path.c_str(), Vrix::eReadOnly);
        chunk.InitChunk(Vrix::eReadOnly, nullptr);
        std::uint64_t n = 0;
        for (std::uint16_t s : chunk.GetActiveStreams())
            n += chunk.GetNumSamples(s) + 1;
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

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::printf("making test files of %llu MiB in %s ...\n", static_cast<unsigned long long>(FileBytes() >> 20),
                Folder().c_str());
    g_files.push_back(MakeRecording());
    g_files.push_back(MakeSmallPackets());
    char const *names[] = {"recording", "4 KiB packets"};
    for (std::size_t i = 0; i < g_files.size(); ++i) {
        benchmark::RegisterBenchmark("BM_RepairScan", BM_RepairScan)->Arg(static_cast<int>(i))->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_PlainRead", BM_PlainRead)->Arg(static_cast<int>(i))->Unit(benchmark::kMillisecond);
    }
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (std::size_t i = 0; i < g_files.size(); ++i) {
        std::string const scan = "BM_RepairScan/" + std::to_string(i), plain = "BM_PlainRead/" + std::to_string(i);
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
