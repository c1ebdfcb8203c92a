// CopyVRIX without re-compression of a large recording on tmpfs, against cp of the same file.
// The recording: six four-plane lenses at 15 frames a second and a GPS stream, about
// QELTA_BENCH_COPY_MIB MiB (1024 unless set).
#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include "container/format/VRIXFileBase.h"
#include "container/tools/VrixTools.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A synthetic recording is written once, then copied over and over by CopyVRIX and by cp, and the
// byte rates are compared. main sets these globals before any benchmark runs: both benchmarks read
// the two paths, and g_bytes, the size of the finished source file, is what each iteration counts
// as copied. Both remove the earlier copy inside the timed loop, so each copy starts without a
// destination file and carries the same extra cost.
std::string g_source;
std::string g_dest;
std::uint64_t g_bytes = 0;

std::uint64_t FileSize(std::string const &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void WriteRecording(std::string const &path, std::uint64_t mib)
{
    Vrix::CVRIXFile file(path.c_str(), Vrix::eCreateOrTruncate, nullptr);
    for (std::uint16_t lens = 0; lens < 6; ++lens) {
        std::vector<unsigned char> h{0x00, 0x01};
        // Appends one header entry: key length in one byte, key, type, value length in four bytes
        // with the low byte first, value. For "CCD" of lens 2 that is 03, the three letters, 05,
        // 04 00 00 00, 02 00 00 00. A key may have at most 255 characters.
        auto klv = [&h](std::string const &key, std::uint8_t type, std::vector<unsigned char> const &v) {
            h.push_back(static_cast<unsigned char>(key.size()));
            h.insert(h.end(), key.begin(), key.end());
            h.push_back(type);
            for (int i = 0; i < 4; ++i)
                h.push_back(static_cast<unsigned char>(v.size() >> (8 * i)));
            h.insert(h.end(), v.begin(), v.end());
        };
        klv("stream type", 13, {'v', 'i', 'd', 'e', 'o'});
        klv("codec", 15, {0x47, 0x45, 0x50, 0x4A});
        klv("CCD", 5, {static_cast<unsigned char>(lens), 0, 0, 0});
        klv("nColorPlanes", 5, {4, 0, 0, 0});
        klv("nComponents", 5, {1, 0, 0, 0});
        // Streams are numbered from 1, and AppendPacket below has to use the same lens + 1.
        file.AddStream(static_cast<std::uint16_t>(lens + 1), h.data(), static_cast<std::uint32_t>(h.size()));
    }
    // A camera's lens frame: four planes of about 40 KiB each.
    std::uint32_t const plane = 40 * 1024;
    std::vector<unsigned char> payload(1 + 4 * 5 + 4 * plane);
    payload[0] = 4;
    for (int p = 0; p < 4; ++p) {
        payload[1 + p * 5] = static_cast<unsigned char>(p);
        for (int i = 0; i < 4; ++i)
            payload[2 + p * 5 + i] = static_cast<unsigned char>(plane >> (8 * i));
    }
    // The first 21 bytes are the plane count and four 5-byte table entries, so the fill starts
    // right behind them.
    for (size_t i = 21; i < payload.size(); ++i)
        payload[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
    // One round of six packets takes 6 * 163861 = 983166 bytes, so 1024 MiB gives 1092 rounds;
    // even 1 MiB still gives one.
    std::uint64_t const frames = mib * 1048576 / (6 * payload.size());
    // The time multiplies before it divides, giving 0, 66, 133, 200, so the rounding error does
    // not add up over the frames.
    for (std::uint64_t f = 0; f < frames; ++f)
        for (std::uint16_t lens = 0; lens < 6; ++lens)
            file.AppendPacket(static_cast<std::uint16_t>(lens + 1), static_cast<std::uint32_t>(f * 1000 / 15), 0, 0,
                              payload.data(), static_cast<std::uint32_t>(payload.size()));
    file.CommitChanges();
}

void BM_CopyVRIX(benchmark::State &state)
{
    for (auto _ : state) {
        ::unlink(g_dest.c_str());
        if (!Vrix::CopyVRIX(g_dest, g_source, 0, 0xFFFFFFFFu, Vrix::eNoCompression, 0, Vrix::VrixCancelFunction(),
                            Vrix::VrixProgressFunction()))
            state.SkipWithError("the copy failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
}

void BM_cp(benchmark::State &state)
{
    std::string const cmd = "cp " + g_source + " " + g_dest;
    for (auto _ : state) {
        ::unlink(g_dest.c_str());
        // The time includes starting a shell and the cp process, and any non-zero status counts as
        // a failure.
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("cp failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g_bytes));
}

// cp works in a child process, whose processor time is not this one's, so wall time is compared.
// Iterations(3) and UseRealTime also shape the names that main looks up.
BENCHMARK(BM_CopyVRIX)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_cp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    std::uint64_t mib = 1024;
    if (char const *m = std::getenv("QELTA_BENCH_COPY_MIB"))
        if (std::atoll(m) > 0)
            mib = static_cast<std::uint64_t>(std::atoll(m));
    std::string const dir = bench::ScratchFolder();
    g_source = dir + "/bench_copy_src.vrix";
    g_dest = dir + "/bench_copy_dst.vrix";
    // The source is written before the benchmark flags are parsed, so even a run that only lists
    // the benchmarks makes it.
    WriteRecording(g_source, mib);
    g_bytes = FileSize(g_source);
    std::printf("recording: %.0f MiB in %s\n", g_bytes / 1048576.0, dir.c_str());

    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("CopyVRIX without re-compression, vs cp", "BM_CopyVRIX/iterations:3/real_time",
                        "BM_cp/iterations:3/real_time", bench::Figure::BytesPerSecond, bench::kMBPerSecond);
    ::unlink(g_source.c_str());
    ::unlink(g_dest.c_str());
    benchmark::Shutdown();
    return 0;
}
