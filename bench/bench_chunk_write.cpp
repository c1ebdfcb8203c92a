// Appending packets to a container file against a plain buffered fwrite loop of the same packet
// bytes (a 20-byte header and the payload each). Both run on the same folder in the same run.
//
//   QELTA_BENCH_DIR          folder for the files (default /dev/shm when writable, else $TMPDIR, /tmp)
//   QELTA_BENCH_4K_PACKETS   packets of 4 KiB (default 10000)
//   QELTA_BENCH_1M_PACKETS   packets of 1 MiB (default 256; 10000 writes ~10 GiB per file)
#include "container/format/VRIXFileBase.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::uint32_t EnvCount(char const *name, std::uint32_t fallback)
{
    char const *v = std::getenv(name);
    if (!v || !*v)
        return fallback;
    unsigned long n = std::strtoul(v, nullptr, 10);
    return n ? static_cast<std::uint32_t>(n) : fallback;
}

// Fewer packets when the folder cannot hold one file (with room to spare for the other's).
std::uint32_t FitCount(std::string const &folder, std::uint32_t packets, std::uint32_t size)
{
    struct statvfs st;
    if (::statvfs(folder.c_str(), &st) != 0)
        return packets;
    unsigned long long const room = static_cast<unsigned long long>(st.f_bavail) * st.f_frsize / 2;
    unsigned long long const per = size + 64ull;
    if (per * packets <= room)
        return packets;
    std::uint32_t const fit = static_cast<std::uint32_t>(room / per);
    std::fprintf(stderr, "note: %s holds only %u packets of %u bytes; using that many\n", folder.c_str(), fit, size);
    return fit ? fit : 1;
}

struct Job
{
    std::string path;
    std::uint32_t packets;
    std::uint32_t size;
};

void AppendToContainer(benchmark::State &state, Job job)
{
    std::vector<unsigned char> payload(job.size, 0x5A);
    unsigned char const header[] = {'b', 'e', 'n', 'c', 'h'};
    for (auto _ : state) {
        {
            Vrix::CVRIXFile f(job.path.c_str(), Vrix::eCreateOrTruncate, nullptr);
            f.AddStream(0, header, sizeof header);
            for (std::uint32_t i = 0; i < job.packets; ++i)
                f.AppendPacket(0, i * 33, 33, i % 30 ? 1 : 0, payload.data(), job.size);
        }   // closing writes the index
        state.PauseTiming();
        ::unlink(job.path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * job.packets * (job.size + 20ll));
}

// The peer a user would pick: stdio with the same 16 MiB buffer as the container's, kept from
// file to file as the container keeps its own.
void FwriteLoop(benchmark::State &state, Job job)
{
    std::vector<unsigned char> payload(job.size, 0x5A);
    unsigned char header[20] = {2};
    unsigned char chunkHeader[25] = {0x78, 0x69, 0x72, 0x56, 1};
    static std::vector<char> buffer(16u << 20);
    for (auto _ : state) {
        std::FILE *f = std::fopen(job.path.c_str(), "wb");
        if (!f) {
            state.SkipWithError("cannot create the file");
            break;
        }
        std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
        std::fwrite(chunkHeader, 1, sizeof chunkHeader, f);
        for (std::uint32_t i = 0; i < job.packets; ++i) {
            header[7] = static_cast<unsigned char>(i);
            std::fwrite(header, 1, sizeof header, f);
            std::fwrite(payload.data(), 1, job.size, f);
        }
        std::fclose(f);
        state.PauseTiming();
        ::unlink(job.path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * job.packets * (job.size + 20ll));
}

} // namespace

int main(int argc, char **argv)
{
    std::string const folder = bench::ScratchFolder();
    std::string const base = folder + "/bench_chunk_write." + std::to_string(::getpid());
    struct Size
    {
        char const *label;
        std::uint32_t bytes;
        std::uint32_t packets;
    } sizes[] = {
        {"4KiB", 4096, EnvCount("QELTA_BENCH_4K_PACKETS", 10000)},
        {"1MiB", 1048576, EnvCount("QELTA_BENCH_1M_PACKETS", 256)},
    };
    for (Size &s : sizes) {
        s.packets = FitCount(folder, s.packets, s.bytes);
        Job const job{base + "." + s.label + ".vrix", s.packets, s.bytes};
        benchmark::RegisterBenchmark((std::string("append/vrix/") + s.label).c_str(), AppendToContainer, job)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("append/fwrite/") + s.label).c_str(), FwriteLoop, job)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nfolder %s\n", folder.c_str());
    for (Size const &s : sizes) {
        std::string const ours = std::string("append/vrix/") + s.label + "/real_time";
        std::string const peer = std::string("append/fwrite/") + s.label + "/real_time";
        char label[160];
        std::snprintf(label, sizeof label, "%u packets of %s (container %.1f MiB/s, fwrite %.1f MiB/s), time", s.packets,
                      s.label, reporter.Get(ours, bench::Figure::BytesPerSecond) / 1048576,
                      reporter.Get(peer, bench::Figure::BytesPerSecond) / 1048576);
        reporter.PrintRatio(label, ours, peer, bench::Figure::RealTime);
    }
    return 0;
}
