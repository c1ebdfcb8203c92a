// The capture preview's lookup table of a 1216 x 1216 lens image: every pixel through
// cTvEquidistant::XYtoHP with a first-model lens, against the same table from the transform's
// closed-form (lens-less) path.
#include "lens/CurvoSensor.h"
#include "lens/TvTransforms.h"

#include "bench/BenchRatio.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Equals the ccd width and height in the calibration below, so pixel indices 0 to 1215 span the
// whole lens image.
constexpr unsigned kSide = 1216;

// A calibrated front lens: fisheye 2.5, small corrections, an offset axis and a mild matrix.
std::string const kCalibration =
    "sensor id,camera,date,time,ccd width,ccd height, fisheye,heading,pitch,bank,xoffset,yoffset,phi0,lambda0,"
    "phi1,lambda1,phi2,lambda2,phi3,lambda3,lens phi,lens lambda,a00,a01,a02,a10,a11,a12,a20,a21,a22,"
    "rendering order, PTZ\n"
    "0,1,,,,\n"
    "0,1,No Date,No Time,1216,1216,2.5,0.01,-0.02,0.015,4.5,-3.25,-35.264,-45,-35.264,45,35.264,45,35.264,-45,"
    "0,0,1.01,0.005,0,-0.004,0.99,0,0.0002,-0.0001,1,1,0\n";

// Both benchmarks pass a cTvEquidistant through this same loop, so a difference in time comes from
// the path XYtoHP takes inside t.
template <class Transform>
void FillTable(benchmark::State &state, Transform &t)
{
    // Allocated once, outside the timed loop: 1216 * 1216 * 2 = 2957312 floats, about 11.8 MB.
    std::vector<float> table(std::size_t(kSide) * kSide * 2);
    for (auto _ : state) {
        float *out = table.data();
        for (unsigned y = 0; y < kSide; ++y)
            for (unsigned x = 0; x < kSide; ++x) {
                double h, p;
                t.XYtoHP(x, y, &h, &p);
                *out++ = static_cast<float>(h);
                *out++ = static_cast<float>(p);
            }
        // Nothing reads the table, so the compiler could drop the stores; exposing its address and
        // clobbering memory forces them in every iteration.
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    // One item is a pixel, that is an h and p pair: 1478656 per iteration.
    state.SetItemsProcessed(state.iterations() * std::int64_t(kSide) * kSide);
}

void BM_LensTable(benchmark::State &state)
{
    local::RCPtr<local::CurvoSensor> sensor = local::CurvoSensor::fromBuffer(kCalibration.c_str());
    cTvEquidistant t(sensor->getLens(1), 1.0f, 0, 0, 0);
    FillTable(state, t);
}
BENCHMARK(BM_LensTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ClosedFormTable(benchmark::State &state)
{
    cTvEquidistant t(kSide, kSide);
    t.angle = 95;
    // The same axis offset as xoffset and yoffset in kCalibration.
    t.offsetX = 4.5;
    t.offsetY = -3.25;
    t.SetOrientation(0.6, 1.1, -0.9);
    FillTable(state, t);
}
BENCHMARK(BM_ClosedFormTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // UseRealTime appends "/real_time" to the registered names, and the strings here have to match
    // them.
    reporter.PrintRatio("1216x1216 preview table, lens model vs closed form", "BM_LensTable/real_time",
                        "BM_ClosedFormTable/real_time", bench::Figure::RealTime);
    benchmark::Shutdown();
    return 0;
}
