// The playback core's hot paths against what a user would write without it: the sample cache
// (store plus covering fetch per sample, six streams at 30 fps, a 10 s window) against a
// mutex-guarded std::map doing the same, and the bitmap composite's alpha blend against a
// plain per-pixel loop.
#include "BenchRatio.h"

#include "playback/RCBitmap.h"
#include "playback/RCSample.h"
#include "playback/SampleCache.h"
#include "playback/StreamHeader.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

// Times two hot paths, each beside a hand-written peer doing the same work, and prints the ratios
// at the end. In the cache pair every iteration builds a fresh cache and its samples with the
// clock paused, then stores one sample per stream and frame and fetches it back at once. In the
// blend pair a buffer of fixed random bytes is blended again and again into one target. Both
// halves of a pair must keep the same times, sizes and item counts, or the ratio compares
// different work.
constexpr int kStreams = 6;
constexpr std::uint32_t kFrameMs = 33;  // 30 fps
constexpr std::uint32_t kWindowMs = 10000;
constexpr int kFrames = 900;            // 30 s of playback per iteration

// Answers a request for data with an empty error and delivers nothing, so the cache holds only
// what the timed loop puts into it.
class NoRequests : public SampleCacheOwner
{
public:
    ZEB::ErrorPtr requestStreamData(boost::shared_ptr<ZEB::ISampleRequest>) override { return {}; }
};

class PlayingForward : public SampleCachePlayState
{
public:
    PlayState getPlayState() const override { return eForwardByTime; }
};

void BM_SampleCache(benchmark::State &state)
{
    NoRequests owner;
    PlayingForward controller;
    for (auto _ : state) {
        state.PauseTiming();  // set-up writes debug lines; not what is measured
        auto cache = std::make_unique<SampleCache>(&owner, kWindowMs / 1000);
        for (unsigned short id = 1; id <= kStreams; ++id) {
            StreamHeader header(id, nullptr, "lens", ZEB::sLensSampleStream, "", 0, 0);
            cache->addStream(&header);
        }
        cache->SetController(&controller);
        // The samples are the source's work, made before the clock runs (for the peer too).
        std::vector<RCSample *> samples;
        samples.reserve(kFrames * kStreams);
        for (int f = 0; f < kFrames; ++f)
            for (int id = 0; id < kStreams; ++id)
                samples.push_back(new RCSample(0, static_cast<std::uint32_t>(f) * kFrameMs + kFrameMs));
        state.ResumeTiming();
        std::size_t next = 0;
        for (int f = 0; f < kFrames; ++f) {
            // Store times and the ends given to the samples meet without gap or overlap: frame 0
            // runs from 1 to 33, frame 1 from 34 to 66. A fetch at t therefore has the sample just
            // stored as its match.
            std::uint32_t const t = static_cast<std::uint32_t>(f) * kFrameMs + 1;
            for (unsigned short id = 1; id <= kStreams; ++id) {
                RCSample *sample = samples[next++];
                cache->PutSample(t, id, sample);
                // Gives up the loop's own reference once the cache has the sample; a successful
                // fetch hands out another, which is released in turn.
                sample->Release();
                RCSample *found = nullptr;
                std::uint32_t key;
                if (cache->GetLatestSampleAtOrBefore(id, t, &found, &key) == SampleCache::eCacheFound)
                    found->Release();
                benchmark::DoNotOptimize(found);
            }
        }
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * kStreams);
}

// The peer: one mutex, a map per stream of shared samples, the same window kept by time.
struct PeerSample
{
    std::uint32_t end;
};

class PeerCache
{
public:
    // Stores, then trims this stream to the window around the last fetch of any stream. After a
    // fetch at 10033 the keys below 33 go, so the sample at 1 is dropped and the one at 34 stays.
    // The test against kWindowMs keeps the unsigned subtraction from wrapping early in playback. A
    // key already present keeps its old sample, since emplace does not overwrite.
    void Put(unsigned short id, std::uint32_t t, std::shared_ptr<PeerSample> sample)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto &stream = m_streams[id];
        stream.emplace(t, std::move(sample));
        if (m_lastFetch > kWindowMs)
            stream.erase(stream.begin(), stream.lower_bound(m_lastFetch - kWindowMs));
        stream.erase(stream.upper_bound(m_lastFetch + kWindowMs), stream.end());
    }
    // Steps back from the first key after t to the latest one at or before it, and returns that
    // sample only if its end, counted as inside, reaches t. At the beginning of the map there is
    // nothing to step back to, hence the early return. Stored pointers must not be null. The
    // returned shared pointer keeps the sample alive even if a later Put trims it.
    std::shared_ptr<PeerSample> Covering(unsigned short id, std::uint32_t t)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastFetch = t;
        auto &stream = m_streams[id];
        auto it = stream.upper_bound(t);
        if (it == stream.begin())
            return {};
        --it;
        return it->second->end >= t ? it->second : nullptr;
    }

private:
    std::mutex m_mutex;
    std::uint32_t m_lastFetch = 0;
    std::map<unsigned short, std::map<std::uint32_t, std::shared_ptr<PeerSample>>> m_streams;
};

void BM_MutexMap(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<PeerCache>();
        std::vector<std::shared_ptr<PeerSample>> samples;
        samples.reserve(kFrames * kStreams);
        for (int f = 0; f < kFrames; ++f)
            for (int id = 0; id < kStreams; ++id)
                samples.push_back(std::make_shared<PeerSample>(PeerSample{static_cast<std::uint32_t>(f) * kFrameMs +
                                                                          kFrameMs}));
        state.ResumeTiming();
        std::size_t next = 0;
        for (int f = 0; f < kFrames; ++f) {
            std::uint32_t const t = static_cast<std::uint32_t>(f) * kFrameMs + 1;
            for (unsigned short id = 1; id <= kStreams; ++id) {
                // The move leaves the map as the only owner, so samples that fall out of the
                // window are freed on the clock, inside Put.
                cache->Put(id, t, std::move(samples[next++]));
                auto found = cache->Covering(id, t);
                benchmark::DoNotOptimize(found);
            }
        }
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kFrames * kStreams);
}

constexpr std::uint32_t kSide = 1024;

// The fixed seed makes each call repeatable: both blend benchmarks start from identical source and
// target bytes, and each byte is the low 8 bits of one draw.
std::vector<unsigned char> RandomPixels(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<unsigned char> pixels(kSide * kSide * 4);
    for (auto &p : pixels)
        p = static_cast<unsigned char>(random());
    return pixels;
}

void BM_CompositeGrunt(benchmark::State &state)
{
    std::vector<unsigned char> const source = RandomPixels(1);
    std::vector<unsigned char> const start = RandomPixels(2);
    auto *target = new RCBitmap(kSide, kSide, 32, 0, 0);
    // Copies 4 MiB, 1024 x 1024 x 4 bytes, so the bitmap's buffer must be at least that large.
    std::copy(start.begin(), start.end(), target->GetSampleBuffer());
    for (auto _ : state) {
        target->CompositeGrunt(kSide, kSide, 32, 0, source.data(), 0, 0, kSide, kSide, 0, 0, kSide, kSide);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
    target->Release();
}

// The plain loop over the same pixels: one blend per colour byte, nothing skipped.
void BM_PlainBlendLoop(benchmark::State &state)
{
    std::vector<unsigned char> const source = RandomPixels(1);
    std::vector<unsigned char> target = RandomPixels(2);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < kSide * kSide; ++i) {
            unsigned char const *s = &source[i * 4];
            unsigned char *d = &target[i * 4];
            unsigned const a = s[0];
            // Byte 0 is the alpha and is not written to the target. With alpha 128, source 200 and
            // target 100 the result is (25600 + 12700) / 255 = 150, rounded down; alpha 0 keeps
            // the target and 255 takes the source.
            for (int k = 1; k <= 3; ++k)
                d[k] = static_cast<unsigned char>((s[k] * a + d[k] * (255 - a)) / 255);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_SampleCache)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexMap)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompositeGrunt)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainBlendLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered ones exactly; UseRealTime is what adds the /real_time
    // suffix.
    reporter.PrintRatio("sample cache, store + covering fetch, 6 streams at 30 fps, 10 s window, vs mutex + std::map",
                        "BM_SampleCache/real_time", "BM_MutexMap/real_time", bench::Figure::ItemsPerSecond,
                        bench::Unit{"samples/s", 1});
    reporter.PrintRatio("CompositeGrunt 32-bit alpha blend vs plain per-pixel loop", "BM_CompositeGrunt/real_time",
                        "BM_PlainBlendLoop/real_time", bench::Figure::ItemsPerSecond, bench::Unit{"Mpx/s", 1e-6});
    benchmark::Shutdown();
    return 0;
}
