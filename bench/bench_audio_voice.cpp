// Sound capture's work per second of sound: 60 s of 48 kHz 16-bit stereo in the blocks the
// capture loop hands on (an eighth of a second each), through the voice filter into a recording
// on tmpfs, against the 60 s of real time they stand for; and reading a wave file of that sound
// through CWaveFile against fread of the same file in the same pieces.
#include "bench/BenchRatio.h"
#include "capture/AudioThread.h"
#include "capture/WaveFile.h"
#include "container/file/VRIX.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRate = 48000, kChannels = 2, kBits = 16;
constexpr std::size_t kSeconds = 60, kBlock = kRate * kChannels * kBits / 8 / 8;
constexpr std::size_t kPiece = 4096;

std::string Scratch(char const *name) { return std::string("/dev/shm/qelta_bench_") + std::to_string(getpid()) + name; }

// One block per eighth of a second: a second of voice after every two seconds of noise.
std::vector<std::vector<std::uint8_t>> const &Blocks()
{
    static std::vector<std::vector<std::uint8_t>> const blocks = [] {
        std::vector<std::vector<std::uint8_t>> out;
        std::uint32_t seed = 1;
        for (std::size_t b = 0; b < kSeconds * 8; ++b) {
            bool const voice = (b / 8) % 3 == 2;
            std::vector<std::uint8_t> block(kBlock);
            for (std::size_t i = 0; i + 1 < kBlock; i += 2) {
                seed = seed * 1664525u + 1013904223u;
                double v = double(int(seed >> 24) - 128) * 4;
                if (voice)
                    v += 12000 * std::sin(2 * M_PI * 300 * double(b * kBlock / 4 + i / 4) / kRate);
                auto const s = static_cast<std::int16_t>(std::lround(v));
                block[i] = std::uint8_t(s & 0xFF);
                block[i + 1] = std::uint8_t((s >> 8) & 0xFF);
            }
            out.push_back(std::move(block));
        }
        return out;
    }();
    return blocks;
}

void BM_VoiceFilterIntoRecording(benchmark::State &state)
{
    ::setenv("QELTA_AUDIO_SIM", "tone:440,300,700,48000,16,2", 1);
    std::string const path = Scratch("_voice.vrix");
    auto const &blocks = Blocks();
    for (auto _ : state) {
        Vrix::CVRIX out(path.c_str(), 1, 30.0, true, true);
        Qelta::Audio::CVoiceFilterInput filter;
        filter.SetInputFormat(Qelta::Audio::AudioWaveFormat(kRate, kBits, kChannels));
        filter.StartRecording(&out);
        for (auto const &b : blocks)
            filter.Write(std::uint32_t(b.size()), b.data(), nullptr);
        filter.StopRecording();
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(state.iterations());
}

std::string const &WaveOfTheSound()
{
    static std::string const path = [] {
        std::string const p = Scratch("_sound.wav");
        WORD const align = kChannels * kBits / 8;
        WAVEFORMATEX format{1, kChannels, kRate, kRate * align, align, kBits, 0};
        Qelta::Audio::CWaveFile w;
        w.Open(p.c_str(), &format, Qelta::Audio::CWaveFile::eWriteFile);
        for (auto const &b : Blocks()) {
            UINT written = 0;
            w.Write(UINT(b.size()), b.data(), &written);
        }
        w.Close();
        return p;
    }();
    return path;
}

void BM_WaveFileRead(benchmark::State &state)
{
    std::vector<std::uint8_t> piece(kPiece);
    std::size_t total = 0;
    for (auto _ : state) {
        Qelta::Audio::CWaveFile w;
        w.Open(WaveOfTheSound().c_str(), nullptr, Qelta::Audio::CWaveFile::eReadFile);
        DWORD got = 0;
        do {
            w.Read(piece.data(), DWORD(piece.size()), &got);
            total += got;
        } while (got);
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(std::int64_t(total));
}

void BM_Fread(benchmark::State &state)
{
    std::vector<std::uint8_t> piece(kPiece);
    std::size_t total = 0;
    for (auto _ : state) {
        std::FILE *f = std::fopen(WaveOfTheSound().c_str(), "rb");
        std::fseek(f, 56, SEEK_SET);  // the samples of our own layout
        std::size_t got;
        while ((got = std::fread(piece.data(), 1, piece.size(), f)) > 0)
            total += got;
        std::fclose(f);
    }
    benchmark::DoNotOptimize(total);
    state.SetBytesProcessed(std::int64_t(total));
}

BENCHMARK(BM_VoiceFilterIntoRecording)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaveFileRead)->UseRealTime();
BENCHMARK(BM_Fread)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const seconds = reporter.Get("BM_VoiceFilterIntoRecording/real_time", bench::Figure::RealTime);
    std::printf("60 s of 48 kHz 16-bit stereo through the voice filter into a recording: %.3f s, ratio %.4f to real "
                "time (at most 0.01)\n",
                seconds, seconds / double(kSeconds));
    reporter.PrintRatio("CWaveFile::Read vs fread of the same file in 4096-byte pieces", "BM_WaveFileRead/real_time",
                        "BM_Fread/real_time", bench::Figure::BytesPerSecond);
    std::remove(WaveOfTheSound().c_str());
    benchmark::Shutdown();
    return 0;
}
