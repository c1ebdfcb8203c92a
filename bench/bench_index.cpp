// Opening a chunk of many packets through its index packet, against decoding the same index
// payload into sorted std::vectors (the least a reader of the index must do), and the memory the
// loaded index holds per entry.
//   QELTA_BENCH_INDEX_ENTRIES   packets in the chunk (default 1000000)
//   QELTA_BENCH_DIR             folder for the chunk (bench/BenchFiles.h); removed at the end
#include "container/format/VRIXLevel1Chunk.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;

struct Fixture
{
    std::string path;
    std::uint32_t entries = 0;
};

Fixture &TheChunk()
{
    static Fixture f;
    if (!f.path.empty())
        return f;
    char const *n = std::getenv("QELTA_BENCH_INDEX_ENTRIES");
    std::uint32_t const wanted = n && std::atoi(n) > 0 ? static_cast<std::uint32_t>(std::atoi(n)) : 1000000u;
    f.path = bench::ScratchFolder() + "/bench_index." + std::to_string(::getpid()) + ".vrix";
    FileChunk c(Vrix::eCreateOrTruncate);
    c.InitFile(f.path.c_str(), Vrix::eCreateOrTruncate);
    c.InitChunk(Vrix::eCreateOrTruncate, nullptr);
    unsigned char const hdr[4] = {1, 2, 3, 4};
    for (std::uint16_t s = 0; s < 4; ++s)
        c.AddStream(s, hdr, sizeof hdr);
    unsigned char const payload[8] = {0};
    for (std::uint32_t i = 0; f.entries < wanted; ++i, ++f.entries)
        c.AppendPacket(static_cast<std::uint16_t>(i % 4), (i / 4) * 40, 40, i % 12 ? 1 : 0, payload, sizeof payload);
    c.CloseChunk();
    std::atexit([] { std::remove(TheChunk().path.c_str()); });
    return f;
}

// The index packet's payload, read as the chunk reads it.
std::vector<std::uint8_t> IndexPayload(std::string const &path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint8_t h[25];
    ::pread(fd, h, 25, 0);
    std::uint64_t const at = Vrix::GetLE64(h + 9);
    std::uint8_t ph[20];
    ::pread(fd, ph, 20, static_cast<off_t>(at));
    std::vector<std::uint8_t> p(Vrix::GetLE32(ph + 3));
    ::pread(fd, p.data(), p.size(), static_cast<off_t>(at + 20));
    ::close(fd);
    return p;
}

struct Entry
{
    std::uint32_t time, length, duration;
    std::uint64_t offset;
    std::uint8_t flags;
};

void BM_OpenThroughIndex(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state) {
        FileChunk c(Vrix::eReadOnly);
        c.InitFile(f.path.c_str(), Vrix::eReadOnly);
        c.InitChunk(Vrix::eReadOnly, nullptr);
        benchmark::DoNotOptimize(c.GetNumSamples(0));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * f.entries);
}

void BM_DecodeIntoSortedVectors(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state) {
        std::vector<std::uint8_t> const p = IndexPayload(f.path);
        std::vector<std::vector<Entry>> streams(255);
        std::size_t at = 1;
        while (at + 6 <= p.size()) {
            std::uint16_t const id = Vrix::GetLE16(p.data() + at);
            std::uint32_t const count = Vrix::GetLE32(p.data() + at + 2);
            at += 6;
            std::vector<Entry> &out = streams[id < 255 ? id : 254];
            out.reserve(count);
            for (std::uint32_t i = 0; i < count && at + 21 <= p.size(); ++i, at += 21)
                out.push_back(Entry{Vrix::GetLE32(p.data() + at + 4), Vrix::GetLE32(p.data() + at),
                                    Vrix::GetLE32(p.data() + at + 17), Vrix::GetLE64(p.data() + at + 8), p[at + 16]});
            if (!std::is_sorted(out.begin(), out.end(), [](Entry const &a, Entry const &b) { return a.time < b.time; }))
                std::sort(out.begin(), out.end(), [](Entry const &a, Entry const &b) { return a.time < b.time; });
        }
        benchmark::DoNotOptimize(streams[0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * f.entries);
}

BENCHMARK(BM_OpenThroughIndex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeIntoSortedVectors)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // Both sides allocate tens of MiB per run: from the heap, so that neither pays for faulting
    // in fresh mappings more than the other (glibc's own threshold moves with what was freed).
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    Fixture const &f = TheChunk();
    // Heap held by an opened chunk, per index entry.
    std::size_t before = mallinfo2().uordblks;
    std::size_t held = 0;
    {
        FileChunk c(Vrix::eReadOnly);
        c.InitFile(f.path.c_str(), Vrix::eReadOnly);
        c.InitChunk(Vrix::eReadOnly, nullptr);
        held = mallinfo2().uordblks - before;
    }
    std::printf("chunk: %s, %u entries; an opened chunk holds %.1f bytes per entry\n", f.path.c_str(), f.entries,
                static_cast<double>(held) / f.entries);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("opening through the index, vs decoding into sorted vectors (time)",
                        "BM_OpenThroughIndex/real_time", "BM_DecodeIntoSortedVectors/real_time",
                        bench::Figure::RealTime, bench::kMilliseconds);
    benchmark::Shutdown();
    return 0;
}
