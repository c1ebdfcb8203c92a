// The MPEG-4 encoder's macroblock search over an 808x608 P-VOP and a B-VOP (one forward and one
// backward search a macroblock) of moving content: two regions moving apart over smooth detail.
// Macroblocks per second for the SSE2 form and the portable form, which find the same vectors; and
// the field search of interlaced VOPs (both fields against both reference fields) in both forms.
// (libavcodec's motion search cannot be called on its own; whole encoders are compared elsewhere.)
#include "BenchRatio.h"
#include "imaging/mpeg4/InverseDCT.h"
#include "imaging/mpeg4/VideoObjectEncoder.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

constexpr int kW = 808, kH = 608, kBorder = 32, kRange = 16;

struct Picture {
    int pitch = kW + 2 * kBorder, cpitch = kW / 2 + kBorder;
    std::vector<std::uint8_t> y = std::vector<std::uint8_t>(std::size_t(pitch) * (kH + 2 * kBorder));
    std::vector<std::uint8_t> u = std::vector<std::uint8_t>(std::size_t(cpitch) * (kH / 2 + kBorder));
    std::vector<std::uint8_t> v = u;
    std::uint8_t *Y(int x, int yy) { return y.data() + (yy + kBorder) * pitch + x + kBorder; }
    std::uint8_t *U(int x, int yy) { return u.data() + (yy + kBorder / 2) * cpitch + x + kBorder / 2; }
    std::uint8_t *V(int x, int yy) { return v.data() + (yy + kBorder / 2) * cpitch + x + kBorder / 2; }
};

// Smooth detail: a coarse random grid interpolated bilinearly.
struct Scene {
    std::vector<int> grid;
    static constexpr int gw = 120, gh = 100;
    Scene() : grid(std::size_t(gw * gh))
    {
        std::mt19937 rng(1);
        for (int &g : grid)
            g = int(rng() % 256);
    }
    int At(int x, int y, int plane) const
    {
        x += 200 + 37 * plane, y += 200 + 11 * plane;
        int const cx = x / 8, cy = y / 8, fx = x % 8, fy = y % 8;
        auto g = [&](int i, int j) { return grid[std::size_t((cy + j) % gh * gw + (cx + i) % gw)]; };
        return ((8 - fx) * (8 - fy) * g(0, 0) + fx * (8 - fy) * g(1, 0) + (8 - fx) * fy * g(0, 1) + fx * fy * g(1, 1)) / 64;
    }
};

// Frame t: the left half moves by (3, -2) a frame, the right half by (-5, 1).
void Render(Scene const &s, Picture &p, int t)
{
    for (int y = -kBorder; y < kH + kBorder; ++y)
        for (int x = -kBorder; x < kW + kBorder; ++x) {
            bool const left = x < kW / 2;
            *p.Y(x, y) = std::uint8_t(s.At(x - (left ? 3 : -5) * t, y - (left ? -2 : 1) * t, 0));
        }
    for (int y = -kBorder / 2; y < kH / 2 + kBorder / 2; ++y)
        for (int x = -kBorder / 2; x < kW / 2 + kBorder / 2; ++x) {
            bool const left = x < kW / 4;
            *p.U(x, y) = std::uint8_t(s.At(2 * x - (left ? 3 : -5) * t, 2 * y - (left ? -2 : 1) * t, 1));
            *p.V(x, y) = std::uint8_t(s.At(2 * x - (left ? 3 : -5) * t, 2 * y - (left ? -2 : 1) * t, 2));
        }
}

struct Frames {
    Picture past, current, future;
    Frames()
    {
        Scene const s;
        Render(s, past, 0);
        Render(s, current, 1);
        Render(s, future, 2);
    }
};

Frames &Shared()
{
    static Frames f;
    return f;
}

int SearchAll(CVideoObjectEncoder &enc, Picture &current, Picture &ref, CVideoObjectEncoder::SearchKernel kernel)
{
    int total = 0;
    for (int y = 0; y < kH; y += 16)
        for (int x = 0; x < kW; x += 16) {
            enc.LoadMacroblock(current.Y(x, y), current.U(x / 2, y / 2), current.V(x / 2, y / 2), nullptr, current.pitch,
                               current.cpitch);
            CVideoMV mv;
            int const zero = enc.ZeroVectorCost(ref.Y(x, y));
            total += (enc.*kernel)(mv, x, y, x, y, zero, ref.Y(x, y), ref.U(x / 2, y / 2), ref.V(x / 2, y / 2), kRange);
        }
    return total;
}

void Run(benchmark::State &state, bool simd, bool bvop)
{
    Frames &f = Shared();
    CVideoObjectEncoder enc(nullptr, StreamSyntax::Qe10);
    enc.m_ReferenceRect = CVideoRect(0, 0, kW, kH);
    enc.m_ReferenceLumaPitch = f.past.pitch;
    enc.m_ReferenceChromaPitch = f.past.cpitch;
    auto const kernel = simd ? &CVideoObjectEncoder::SearchMacroblockSIMD : &CVideoObjectEncoder::SearchMacroblock;
    int const mbs = ((kW + 15) / 16) * (kH / 16);
    for (auto _ : state) {
        int cost = SearchAll(enc, f.current, f.past, kernel);
        if (bvop)
            cost += SearchAll(enc, f.current, f.future, kernel);
        benchmark::DoNotOptimize(cost);
    }
    state.SetItemsProcessed(state.iterations() * mbs);
}

// Four field searches a macroblock of the P-VOP, around the zero vector.
void RunField(benchmark::State &state, bool simd)
{
    Frames &f = Shared();
    CVideoObjectEncoder enc(nullptr, StreamSyntax::Standard);
    enc.m_ReferenceRect = CVideoRect(0, 0, kW, kH);
    enc.m_ReferenceLumaPitch = f.past.pitch;
    enc.m_ReferenceChromaPitch = f.past.cpitch;
    enc.m_SearchKernel = simd ? &CVideoObjectEncoder::SearchMacroblockSIMD : &CVideoObjectEncoder::SearchMacroblock;
    int const mbs = ((kW + 15) / 16) * (kH / 16);
    for (auto _ : state) {
        int total = 0;
        for (int y = 0; y < kH; y += 16)
            for (int x = 0; x < kW; x += 16) {
                enc.LoadMacroblock(f.current.Y(x, y), f.current.U(x / 2, y / 2), f.current.V(x / 2, y / 2), nullptr,
                                   f.current.pitch, f.current.cpitch);
                for (int k = 0; k < 4; ++k) {
                    CVideoMV v;
                    total += enc.SearchField(v, x, y, k / 2, k % 2, f.past.Y(0, 0), 0, CVideoMV(), kRange);
                }
            }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * mbs);
}

void BM_SearchField_SSE2(benchmark::State &s) { RunField(s, true); }
void BM_SearchField_Portable(benchmark::State &s) { RunField(s, false); }
BENCHMARK(BM_SearchField_SSE2);
BENCHMARK(BM_SearchField_Portable);

void BM_SearchP_SSE2(benchmark::State &s) { Run(s, true, false); }
void BM_SearchP_Portable(benchmark::State &s) { Run(s, false, false); }
void BM_SearchB_SSE2(benchmark::State &s) { Run(s, true, true); }
void BM_SearchB_Portable(benchmark::State &s) { Run(s, false, true); }
BENCHMARK(BM_SearchP_SSE2);
BENCHMARK(BM_SearchP_Portable);
BENCHMARK(BM_SearchB_SSE2);
BENCHMARK(BM_SearchB_Portable);

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bench::Unit const kmbs{"kMB/s", 1e-3};
    std::printf("processor level %d\n", CpuFeatureLevel());
    reporter.PrintRatio("P-VOP search 808x608, SSE2 vs portable", "BM_SearchP_SSE2", "BM_SearchP_Portable",
                        bench::Figure::ItemsPerSecond, kmbs);
    reporter.PrintRatio("B-VOP search 808x608 (forward + backward), SSE2 vs portable", "BM_SearchB_SSE2",
                        "BM_SearchB_Portable", bench::Figure::ItemsPerSecond, kmbs);
    reporter.PrintRatio("P-VOP field search 808x608 (four fields a macroblock), SSE2 vs portable",
                        "BM_SearchField_SSE2", "BM_SearchField_Portable", bench::Figure::ItemsPerSecond, kmbs);
    benchmark::Shutdown();
    return 0;
}
