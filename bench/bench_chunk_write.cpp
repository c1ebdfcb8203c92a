// Appending packets to a container file against a plain buffered fwrite loop of the same packet
// bytes (a 20-byte header and the payload each). Both run on the same folder in the same run.
//
//   QELTA_BENCH_DIR          folder for the files (default /dev/shm when writable, else $TMPDIR, /tmp)
//   QELTA_BENCH_4K_PACKETS   packets of 4 KiB (default 10000)
//   QELTA_BENCH_1M_PACKETS   packets of 1 MiB (default 256; 10000 writes ~10 GiB per file)
//
// Most of a run is the system copying into the file's pages, which the other work of a shared
// machine slows by 10-20% from one second to the next. Unless the command line says otherwise,
// each benchmark is repeated 9 times in random order with the others and the ratio is that of
// the medians.
#include "container/format/VRIXFileBase.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>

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
// file to file.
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

// The median of each benchmark's repetitions (or its one run's figure).
class RepetitionReporter : public bench::RatioReporter
{
public:
    void ReportRuns(std::vector<Run> const &runs) override
    {
        bench::RatioReporter::ReportRuns(runs);
        for (Run const &r : runs) {
            if (r.error_occurred || r.iterations <= 0)
                continue;
            double const seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
            if (r.run_type == Run::RT_Iteration)
                m_runs[r.run_name.str()].push_back(seconds);
            else if (r.aggregate_name == "median")
                m_medians[r.run_name.str()] = {seconds, static_cast<std::size_t>(r.iterations)};
        }
    }

    // Seconds and the number of repetitions behind them; 0 when the benchmark did not run.
    std::pair<double, std::size_t> Median(std::string const &name) const
    {
        auto m = m_medians.find(name);
        if (m != m_medians.end())
            return m->second;
        auto it = m_runs.find(name);
        if (it == m_runs.end() || it->second.empty())
            return {0, 0};
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        std::size_t const n = v.size();
        return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, n};
    }

private:
    std::map<std::string, std::vector<double>> m_runs;
    std::map<std::string, std::pair<double, std::size_t>> m_medians;
};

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
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 9);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    RepetitionReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nfolder %s\n", folder.c_str());
    for (Size const &s : sizes) {
        std::string const ours = std::string("append/vrix/") + s.label + "/real_time";
        std::string const peer = std::string("append/fwrite/") + s.label + "/real_time";
        auto const mine = reporter.Median(ours), theirs = reporter.Median(peer);
        double const a = mine.first, b = theirs.first;
        if (a <= 0 || b <= 0)
            continue;
        double const mib = static_cast<double>(s.packets) * (s.bytes + 20.0) / 1048576;
        std::printf("%u packets of %s (container %.1f MiB/s, fwrite %.1f MiB/s), median of %zu, time: ours %.1f ms, "
                    "peer %.1f ms, ratio %.3f\n",
                    s.packets, s.label, mib / a, mib / b, std::min(mine.second, theirs.second),
                    a * 1e3, b * 1e3, a / b);
    }
    return 0;
}
