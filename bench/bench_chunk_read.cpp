// Reading a large chunk packet by packet against a plain sequential read() of the same file,
// and index look-ups by time against a binary search over a sorted vector of the same times.
// The floors read with the same system calls as reading in file order and by stream, without
// making packets: how close to read() each can come here, whatever the work per packet.
//   QELTA_BENCH_CHUNK_MIB   size of the chunk made for the run (default 256; 1024 for a 1 GiB chunk)
//   QELTA_BENCH_DIR         folder for the chunk (bench/BenchFiles.h); removed at the end
// Unless the command line says otherwise, each benchmark is repeated 7 times in random order with
// the others and the ratios are those of the medians: single runs swing by 10%.
#include "container/format/PlacementTrial.h"
#include "container/format/ReadRing.h"
#include "container/format/VRIXLevel1Chunk.h"

#include "bench/BenchFiles.h"
#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>
#include <vector>

namespace {

typedef Vrix::CVRIXLevel1Chunk<Vrix::VrixFileIO> FileChunk;

const std::uint32_t kFrameBytes = 64 * 1024;   // stream 0: one frame every 40 ms
const std::uint32_t kAudioBytes = 1024;        // stream 1: one block every 40 ms

// A packet as it lies in the file: its bytes up to the payload (its header, and whatever the
// reader skipped in front of it), then the payload.
struct Laid
{
    std::uint64_t start;
    std::uint32_t lead;
    std::uint32_t payload;
};

struct Fixture
{
    std::string path;
    std::uint64_t fileBytes = 0;
    std::uint32_t packets = 0;
    std::vector<std::uint32_t> times;   // stream 0
    std::vector<Laid> layout;           // every packet read in file order
};

std::uint32_t WriteChunk(std::string const &path, std::uint64_t wanted)
{
    FileChunk c(Vrix::eCreateOrTruncate);
    c.InitFile(path.c_str(), Vrix::eCreateOrTruncate);
    c.InitChunk(Vrix::eCreateOrTruncate, nullptr);
    unsigned char const hdr[16] = {0};
    c.AddStream(0, hdr, sizeof hdr);
    c.AddStream(1, hdr, sizeof hdr);
    std::vector<unsigned char> frame(kFrameBytes, 0x5A), audio(kAudioBytes, 0xA5);
    std::uint64_t end = 0;
    std::uint32_t frames = 0;
    for (std::uint32_t t = 0; end < wanted; t += 40, ++frames) {
        end = c.AppendPacket(0, t, 40, (t / 40) % 12 == 0 ? 0 : 1, frame.data(), kFrameBytes);
        end = c.AppendPacket(1, t, 40, 0, audio.data(), kAudioBytes);
    }
    c.CloseChunk();
    return frames;
}

// The chunk is written by a child process: writing leaves this process's allocator tuned (a large
// buffer freed raises its thresholds), which would hide what a reader starting afresh, as a
// player or the tool does, pays for its memory.
Fixture &TheChunk()
{
    static Fixture f;
    if (!f.path.empty())
        return f;
    char const *mib = std::getenv("QELTA_BENCH_CHUNK_MIB");
    std::uint64_t const wanted = (mib && std::atoi(mib) > 0 ? std::atoi(mib) : 256) * 1048576ull;
    std::string const dir = bench::ScratchFolder();
    f.path = dir + "/bench_chunk_read." + std::to_string(::getpid()) + ".vrix";
    int fds[2];
    std::uint32_t frames = 0;
    if (::pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    pid_t const child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        frames = WriteChunk(f.path, wanted);
        bool const sent = ::write(fds[1], &frames, sizeof frames) == sizeof frames;
        std::_Exit(sent ? 0 : 1);
    }
    ::close(fds[1]);
    int status = 0;
    bool const got = child > 0 && ::read(fds[0], &frames, sizeof frames) == sizeof frames;
    ::close(fds[0]);
    if (child > 0)
        ::waitpid(child, &status, 0);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "making the chunk failed\n");
        std::remove(f.path.c_str());
        std::exit(1);
    }
    for (std::uint32_t i = 0; i < frames; ++i)
        f.times.push_back(i * 40);
    f.packets = 2 * frames;
    {
        FileChunk c(Vrix::eReadOnly);
        c.InitFile(f.path.c_str(), Vrix::eReadOnly);
        c.InitChunk(Vrix::eReadOnly, nullptr);
        Vrix::VrixChunkHeader header;
        c.ReadVrixHeader(header);
        try {
            for (;;) {
                std::uint64_t const at = c.LowLevelLtell("");
                Vrix::VrixPacketPtr p = c.GetNextPacketSequential();
                std::uint64_t const end = c.LowLevelLtell("");
                f.layout.push_back(Laid{at, static_cast<std::uint32_t>(end - at - p->GetPayloadSize()), p->GetPayloadSize()});
            }
        } catch (Vrix::VrixError const &) {
        }
    }
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    f.fileBytes = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
    ::close(fd);
    std::atexit([] { std::remove(TheChunk().path.c_str()); });
    return f;
}

// Every packet in file order; views: payloads may share the read-ahead block (a caller that
// reads on in file order). Whether all came.
bool ReadEveryPacketOnce(Fixture const &f, bool views)
{
    FileChunk c(Vrix::eReadOnly);
    c.SetReadViews(views);
    c.InitFile(f.path.c_str(), Vrix::eReadOnly);
    c.InitChunk(Vrix::eReadOnly, nullptr);
    Vrix::VrixChunkHeader header;
    c.ReadVrixHeader(header);   // leaves the byte stream at the first packet
    std::uint32_t n = 0;
    try {
        for (;;) {
            Vrix::VrixPacketPtr p = c.GetNextPacketSequential();
            benchmark::DoNotOptimize(p->GetPayloadData());
            ++n;
        }
    } catch (Vrix::VrixError const &) {
    }
    return n == f.packets + 2;
}

void ReadByStreamOnce(Fixture const &f)
{
    FileChunk c(Vrix::eReadOnly);
    c.InitFile(f.path.c_str(), Vrix::eReadOnly);
    c.InitChunk(Vrix::eReadOnly, nullptr);
    for (std::uint16_t s = 0; s < 2; ++s) {
        c.SeekStreamToPresentationTime(s, 0);
        while (Vrix::VrixPacketPtr p = c.GetNextPacketForStream(s))
            benchmark::DoNotOptimize(p->GetPayloadData());
    }
}

// The whole file with read() into a 1 MiB buffer; whether all came.
bool PlainReadOnce(Fixture const &f)
{
    // Page-aligned, as a reader picks its buffer for read(): the kernel's copy then lands on page
    // offsets equal to its source's, its fast case. Kept for the process, as a reader keeps it
    // (freeing it would tune the allocator for what runs next).
    std::size_t const blockBytes = 1 << 20;
    static unsigned char *const block = static_cast<unsigned char *>(std::aligned_alloc(4096, blockBytes));
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::uint64_t total = 0;
    ssize_t n;
    while ((n = ::read(fd, block, blockBytes)) > 0) {
        benchmark::DoNotOptimize(block);
        total += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    return total == f.fileBytes;
}

// Where the reader places payloads read from the chunk's file system, as its trial has settled.
ManagedBufferPtrType::Placement ReaderPlacement(Fixture const &f)
{
    struct stat st;
    return Vrix::PlacementTrialFor(::stat(f.path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_dev) : ~0ull)
        .Choice();
}

// The reader's system calls and nothing else: every packet in file order with one preadv() per
// batch of up to 512 KiB (the reader's), headers into one array and each payload into a buffer of its own placed
// as the reader places it, but no packet, count or check. What reading in file order can reach
// at best on this machine. pastAudio: the audio packets' bytes land over each other in one
// scratch area, as where the reader reads a stream by itself.
bool ScatterFloorOnce(Fixture const &f, bool pastAudio = false)
{
    ManagedBufferPtrType::Placement const placement = ReaderPlacement(f);
    static std::vector<unsigned char> leads(64 * 1024);
    static std::vector<unsigned char> scratch(64 * 1024 + 63);
    unsigned char *const past = scratch.data() + ((0 - reinterpret_cast<std::uintptr_t>(scratch.data())) & 63);
    // Payloads one behind the other, each placed as the reader places it; kept for the process,
    // as the reader's pool keeps its blocks.
    static std::vector<unsigned char> arena((2u << 20) + 64 * 1024);
    std::vector<struct iovec> pieces;
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < f.layout.size();) {
        pieces.clear();
        std::uint64_t const from = f.layout[i].start;
        std::uint64_t bytes = 0;
        std::size_t leadUsed = 0, arenaUsed = 0, k = 0;
        for (; i < f.layout.size(); ++i, ++k) {
            Laid const &l = f.layout[i];
            if (k && (bytes + l.lead + l.payload > (1u << 19) || pieces.size() + 2 > 1024 ||
                      leadUsed + l.lead > leads.size() || arenaUsed + l.payload + 64 > arena.size()))
                break;
            if (pastAudio && l.payload == kAudioBytes) {
                pieces.push_back(iovec{past, l.lead + l.payload});
                bytes += l.lead + l.payload;
                continue;
            }
            pieces.push_back(iovec{&leads[leadUsed], l.lead});
            leadUsed += l.lead;
            if (l.payload) {
                unsigned char *at = &arena[arenaUsed];
                at += ManagedBufferPtrType::PlacementShift(reinterpret_cast<std::uintptr_t>(at), l.payload,
                                                           l.start + l.lead, placement);
                pieces.push_back(iovec{at, l.payload});
                arenaUsed = static_cast<std::size_t>(at - arena.data()) + l.payload;
            }
            bytes += l.lead + l.payload;
        }
        ssize_t const n = ::preadv(fd, pieces.data(), static_cast<int>(pieces.size()), static_cast<off_t>(from));
        if (n <= 0)
            break;
        total += static_cast<std::uint64_t>(n);
        benchmark::DoNotOptimize(pieces.data());
    }
    ::close(fd);
    std::uint64_t want = 0;
    for (Laid const &l : f.layout)
        want += l.lead + l.payload;
    return total == want && !f.layout.empty();
}

// The same for reading by stream: stream 0 lies so close together that its reading reads
// everything in file order (the floor above, reading past the audio); then stream 1's packets,
// far apart, each header and payload into a buffer of its own, as many at once as the reader
// hands to the system.
bool StreamFloorOnce(Fixture const &f)
{
    if (!ScatterFloorOnce(f, true))
        return false;
    ManagedBufferPtrType::Placement const placement = ReaderPlacement(f);
    static std::vector<std::vector<unsigned char>> buffers(Vrix::ReadRing::m_scMaxReads,
                                                           std::vector<unsigned char>(kAudioBytes + 128));
    Vrix::ReadRing ring;
    int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    Vrix::ReadRing::Read reads[Vrix::ReadRing::m_scMaxReads];
    int n = 0;
    bool ok = true;
    auto const flush = [&] {
        if (n && ring.ReadAll(fd, reads, n)) {
            for (int k = 0; k < n; ++k)
                ok = ok && reads[k].result == static_cast<std::int64_t>(reads[k].length);
        } else if (n) {
            for (int k = 0; k < n; ++k)
                ok = ok && ::pread(fd, reads[k].destination, reads[k].length, static_cast<off_t>(reads[k].offset)) ==
                               static_cast<ssize_t>(reads[k].length);
        }
        n = 0;
    };
    for (Laid const &l : f.layout) {
        if (l.payload != kAudioBytes)
            continue;
        unsigned char *at = buffers[static_cast<std::size_t>(n)].data();
        at += ManagedBufferPtrType::PlacementShift(reinterpret_cast<std::uintptr_t>(at), l.lead + l.payload, l.start,
                                                   placement);
        reads[n++] = Vrix::ReadRing::Read{at, l.lead + l.payload, l.start, 0};
        if (n == Vrix::ReadRing::m_scMaxReads)
            flush();
    }
    flush();
    ::close(fd);
    return ok;
}

void BM_ChunkReadEveryPacket(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state)
        if (!ReadEveryPacketOnce(f, false))
            state.SkipWithError("packet count differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

void BM_ChunkReadEveryPacketViews(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state)
        if (!ReadEveryPacketOnce(f, true))
            state.SkipWithError("packet count differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

void BM_ChunkReadByStream(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state)
        ReadByStreamOnce(f);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

void BM_PlainSequentialRead(benchmark::State &state)
{
    Fixture &f = TheChunk();
    for (auto _ : state)
        if (!PlainReadOnce(f))
            state.SkipWithError("short read");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.fileBytes));
}

// Ours and the peer's plain read() one after the other in every iteration, each first every other
// time: both meet the same state of a shared machine, whose memory speed drifts by a third
// within minutes. Counters: each one's throughput over the run.
enum class Ours { EveryPacket, ByStream, ScatterFloor, StreamFloor };

void Paired(benchmark::State &state, Ours what)
{
    Fixture &f = TheChunk();
    typedef std::chrono::steady_clock Clock;
    Clock::duration ours{}, peer{};
    std::uint64_t i = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            bool const oursNow = (k == 0) == (i % 2 == 0);
            Clock::time_point const t0 = Clock::now();
            bool ok = true;
            if (!oursNow)
                ok = PlainReadOnce(f);
            else if (what == Ours::ByStream)
                ReadByStreamOnce(f);
            else if (what == Ours::ScatterFloor)
                ok = ScatterFloorOnce(f);
            else if (what == Ours::StreamFloor)
                ok = StreamFloorOnce(f);
            else
                ok = ReadEveryPacketOnce(f, false);
            (oursNow ? ours : peer) += Clock::now() - t0;
            if (!ok)
                state.SkipWithError("short read");
        }
        ++i;
    }
    double const mib = static_cast<double>(state.iterations()) * static_cast<double>(f.fileBytes) / 1048576.0;
    state.counters["ours_MiBps"] = mib / std::chrono::duration<double>(ours).count();
    state.counters["peer_MiBps"] = mib / std::chrono::duration<double>(peer).count();
}

void BM_PairedEveryPacket(benchmark::State &state) { Paired(state, Ours::EveryPacket); }
void BM_PairedByStream(benchmark::State &state) { Paired(state, Ours::ByStream); }
void BM_PairedScatterFloor(benchmark::State &state) { Paired(state, Ours::ScatterFloor); }
void BM_PairedStreamFloor(benchmark::State &state) { Paired(state, Ours::StreamFloor); }

std::vector<std::uint32_t> LookupTimes(Fixture const &f)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::uint32_t> pick(0, f.times.back() + 39);
    std::vector<std::uint32_t> q(4096);
    for (std::uint32_t &t : q)
        t = pick(rng);
    return q;
}

void BM_ChunkIndexLookupByTime(benchmark::State &state)
{
    Fixture &f = TheChunk();
    FileChunk c(Vrix::eReadOnly);
    c.InitFile(f.path.c_str(), Vrix::eReadOnly);
    c.InitChunk(Vrix::eReadOnly, nullptr);
    std::vector<std::uint32_t> const q = LookupTimes(f);
    std::size_t i = 0;
    for (auto _ : state) {
        std::uint32_t start = 0, duration = 0;
        std::uint8_t flags = 0;
        benchmark::DoNotOptimize(c.GetPacketDetailsAt(0, q[i++ & 4095], &start, &duration, &flags));
        benchmark::DoNotOptimize(start);
    }
}

void BM_SortedVectorLookupByTime(benchmark::State &state)
{
    Fixture &f = TheChunk();
    std::vector<std::uint32_t> const q = LookupTimes(f);
    std::vector<std::uint32_t> durations(f.times.size(), 40);
    std::size_t i = 0;
    for (auto _ : state) {
        std::uint32_t const t = q[i++ & 4095];
        auto it = std::upper_bound(f.times.begin(), f.times.end(), t);
        bool covered = it != f.times.begin() && t < *(it - 1) + durations[static_cast<std::size_t>(it - 1 - f.times.begin())];
        benchmark::DoNotOptimize(covered);
    }
}

BENCHMARK(BM_ChunkReadEveryPacket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkReadEveryPacketViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkReadByStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainSequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedEveryPacket)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedByStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedScatterFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedStreamFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChunkIndexLookupByTime);
BENCHMARK(BM_SortedVectorLookupByTime);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 7);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    Fixture const &f = TheChunk();
    std::printf("chunk: %s, %.1f MiB, %u packets\n", f.path.c_str(), f.fileBytes / 1048576.0, f.packets);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("read every packet in file order, vs plain read()", "BM_ChunkReadEveryPacket/real_time",
                        "BM_PlainSequentialRead/real_time", bench::Figure::BytesPerSecond, bench::kMiBPerSecond);
    reporter.PrintRatio("read every packet in file order as views of the read-ahead, vs plain read()",
                        "BM_ChunkReadEveryPacketViews/real_time", "BM_PlainSequentialRead/real_time",
                        bench::Figure::BytesPerSecond, bench::kMiBPerSecond);
    reporter.PrintRatio("read every packet by stream, vs plain read()", "BM_ChunkReadByStream/real_time",
                        "BM_PlainSequentialRead/real_time", bench::Figure::BytesPerSecond, bench::kMiBPerSecond);
    for (auto const &paired : {std::make_pair("file order", "BM_PairedEveryPacket/real_time"),
                               std::make_pair("by stream", "BM_PairedByStream/real_time"),
                               std::make_pair("file order with the reader's system calls alone (the floor)",
                                              "BM_PairedScatterFloor/real_time"),
                               std::make_pair("by stream with the reader's system calls alone (the floor)",
                                              "BM_PairedStreamFloor/real_time")}) {
        double const ours = reporter.GetCounter(paired.second, "ours_MiBps");
        double const peer = reporter.GetCounter(paired.second, "peer_MiBps");
        if (ours > 0 && peer > 0)
            std::printf("read every packet %s, each time next to a plain read(): ours %.0f MiB/s, peer %.0f MiB/s, "
                        "ratio %.3f\n",
                        paired.first, ours, peer, ours / peer);
    }
    std::printf("payloads placed %s (the reader's trial on this file system)\n",
                ReaderPlacement(TheChunk()) == ManagedBufferPtrType::Placement::eAtSource
                    ? "at their file offset within a cache line"
                    : "on a cache line");
    reporter.PrintRatio("look-up by time, vs a sorted vector (time)", "BM_ChunkIndexLookupByTime",
                        "BM_SortedVectorLookupByTime", bench::Figure::RealTime, bench::kNanoseconds);
    benchmark::Shutdown();
    return 0;
}
