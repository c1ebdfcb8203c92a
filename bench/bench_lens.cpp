// Lens mappings against a plain closed-form equidistant fisheye (one fixed orientation), on the
// same pixels and directions: pixel to direction and back per call for a 1216 x 1216 first-model
// lens and 1216 x 1216 second-model lenses (fisheye, cubic), and the lens mesh against the peer
// mapping the same tile vertices. Unless the command line says otherwise each benchmark is
// repeated 5 times.
#include "BenchRatio.h"

#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace local;

constexpr float kSide = 1216;

// The peer: r = f theta about a fixed axis, rotated into place by one 3 x 3 matrix.
struct PlainFisheye
{
    float cx = kSide / 2, cy = kSide / 2, f = kSide / 2 / 1.48f;
    float m[3][3];   // lens frame to world, rows

    PlainFisheye()
    {
        float const a = 0.5f, b = 0.2f;   // heading and pitch of the axis
        float const ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
        float const r[3][3] = {{ca, 0, -sa}, {-sa * sb, cb, -ca * sb}, {sa * cb, sb, ca * cb}};
        std::memcpy(m, r, sizeof m);
    }

    void toDirection(float x, float y, float &lat, float &lon) const
    {
        float const dx = (x - cx) / f, dy = (cy - y) / f;
        float const t = std::sqrt(dx * dx + dy * dy);
        float const s = t > 0 ? std::sin(t) / t : 1.0f;
        float const v[3] = {dx * s, dy * s, std::cos(t)};
        float w[3];
        for (int c = 0; c < 3; ++c)
            w[c] = v[0] * m[0][c] + v[1] * m[1][c] + v[2] * m[2][c];
        lat = std::atan2(w[1], std::sqrt(w[0] * w[0] + w[2] * w[2]));
        lon = std::atan2(w[0], w[2]);
    }

    void toPixel(float lat, float lon, float &x, float &y) const
    {
        float const cl = std::cos(lat);
        float const w[3] = {std::sin(lon) * cl, std::sin(lat), std::cos(lon) * cl};
        float v[3];
        for (int r = 0; r < 3; ++r)
            v[r] = w[0] * m[r][0] + w[1] * m[r][1] + w[2] * m[r][2];
        float const t = std::acos(std::fmin(1.0f, std::fmax(-1.0f, v[2])));
        float const h = std::sqrt(v[0] * v[0] + v[1] * v[1]);
        float const k = h > 0 ? f * t / h : 0.0f;
        x = cx + v[0] * k;
        y = cy - v[1] * k;
    }
};

CurvoLens firstModel()
{
    SphericalVector const axis(RadianAngle(0.2f), RadianAngle(0.5f));
    CurvoLens lens(1, 6, kSide, kSide, 0.885f, 0.01f, -0.02f, 0.03f, 3, -2, axis,
                   SphericalPolygon(axis, RadianAngle(1.5f), 1.0f), 1, false, false, false);
    return lens;
}

CurvoLensII secondModel(int type)
{
    CurvoLensII::LensInfo i;
    std::memset(&i, 0, sizeof i);
    i.projectionType = type;
    i.imageWidth = i.imageHeight = int(kSide);
    if (type == 0)
        i.projectionParameter1 = 1 / 1.48f;
    else {
        i.projectionParameter0 = 0.05f;
        i.projectionParameter1 = 0.95f;
    }
    i.opticalAxisXOffset = i.opticalAxisYOffset = int(kSide / 2);
    i.lensPhi = 0.2f;
    i.lensLambda = 0.5f;
    i.effectiveImageRadius = int(kSide / 2 - 8);
    // Corners at a sixth of the image from its edges, counter-clockwise on the sphere.
    CurvoLensII const probe(i);
    int const lo = int(kSide / 6), hi = int(kSide * 5 / 6);
    RasterPoint const corners[4] = {RasterPoint(lo, hi), RasterPoint(hi, hi), RasterPoint(hi, lo), RasterPoint(lo, lo)};
    float *slots[8] = {&i.phi0, &i.lambda0, &i.phi1, &i.lambda1, &i.phi2, &i.lambda2, &i.phi3, &i.lambda3};
    for (int k = 0; k < 4; ++k) {
        SphericalVector const v = probe.rasterToSpherical(corners[k]);
        *slots[2 * k] = v.latitude().radians();
        *slots[2 * k + 1] = v.longitude().radians();
    }
    return CurvoLensII(i);
}

// 32 x 32 pixels inside the image circle.
std::vector<CCDPoint> const &pixels()
{
    static std::vector<CCDPoint> const points = [] {
        std::vector<CCDPoint> p;
        for (int i = 0; i < 32; ++i)
            for (int j = 0; j < 32; ++j)
                p.push_back(CCDPoint(kSide / 2 + (i - 16) * 20.5f, kSide / 2 + (j - 16) * 20.5f));
        return p;
    }();
    return points;
}

template <class L>
void pixelToDirection(benchmark::State &state, L const &lens)
{
    for (auto _ : state)
        for (CCDPoint const &p : pixels())
            benchmark::DoNotOptimize(lens.getSphericalVector(p));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels().size()));
}

template <class L>
void directionToPixel(benchmark::State &state, L const &lens)
{
    std::vector<SphericalVector> directions;
    for (CCDPoint const &p : pixels())
        directions.push_back(lens.getSphericalVector(p));
    for (auto _ : state)
        for (SphericalVector const &v : directions)
            benchmark::DoNotOptimize(lens.getCCDImagePoint(v));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(directions.size()));
}

void BM_Peer_PixelToDirection(benchmark::State &state)
{
    PlainFisheye const peer;
    for (auto _ : state)
        for (CCDPoint const &p : pixels()) {
            float lat, lon;
            peer.toDirection(p.x(), p.y(), lat, lon);
            benchmark::DoNotOptimize(lat);
            benchmark::DoNotOptimize(lon);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pixels().size()));
}

void BM_Peer_DirectionToPixel(benchmark::State &state)
{
    PlainFisheye const peer;
    std::vector<std::pair<float, float>> directions;
    for (CCDPoint const &p : pixels()) {
        float lat, lon;
        peer.toDirection(p.x(), p.y(), lat, lon);
        directions.emplace_back(lat, lon);
    }
    for (auto _ : state)
        for (auto const &d : directions) {
            float x, y;
            peer.toPixel(d.first, d.second, x, y);
            benchmark::DoNotOptimize(x);
            benchmark::DoNotOptimize(y);
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(directions.size()));
}

void BM_First_PixelToDirection(benchmark::State &state) { pixelToDirection(state, firstModel()); }
void BM_First_DirectionToPixel(benchmark::State &state) { directionToPixel(state, firstModel()); }
void BM_SecondFisheye_PixelToDirection(benchmark::State &state) { pixelToDirection(state, secondModel(0)); }
void BM_SecondFisheye_DirectionToPixel(benchmark::State &state) { directionToPixel(state, secondModel(0)); }
void BM_SecondCubic_PixelToDirection(benchmark::State &state) { pixelToDirection(state, secondModel(3)); }
void BM_SecondCubic_DirectionToPixel(benchmark::State &state) { directionToPixel(state, secondModel(3)); }

template <class L>
void mesh(benchmark::State &state, L const &lens)
{
    for (auto _ : state) {
        std::vector<DisplayPolygon> tiles;
        lens.generateTiles(tiles);
        benchmark::DoNotOptimize(tiles.data());
    }
}

// The peer maps the vertices of the same mesh, once each as the lens does.
template <class L>
void peerMesh(benchmark::State &state, L const &lens)
{
    std::vector<DisplayPolygon> tiles;
    lens.generateTiles(tiles);
    std::vector<std::pair<float, float>> vertices;
    for (DisplayPolygon const &t : tiles)
        for (SphericalVector const &v : t.polygon.getVertices())
            vertices.emplace_back(v.latitude().radians(), v.longitude().radians());
    PlainFisheye const peer;
    for (auto _ : state) {
        std::vector<float> out;
        out.reserve(vertices.size() * 2);
        for (auto const &d : vertices) {
            float x, y;
            peer.toPixel(d.first, d.second, x, y);
            out.push_back(x);
            out.push_back(y);
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_First_Mesh(benchmark::State &state) { mesh(state, firstModel()); }
void BM_Peer_FirstMesh(benchmark::State &state) { peerMesh(state, firstModel()); }
void BM_SecondFisheye_Mesh(benchmark::State &state) { mesh(state, secondModel(0)); }
void BM_Peer_SecondFisheyeMesh(benchmark::State &state) { peerMesh(state, secondModel(0)); }
void BM_SecondCubic_Mesh(benchmark::State &state) { mesh(state, secondModel(3)); }
void BM_Peer_SecondCubicMesh(benchmark::State &state) { peerMesh(state, secondModel(3)); }

}  // namespace

BENCHMARK(BM_Peer_PixelToDirection);
BENCHMARK(BM_Peer_DirectionToPixel);
BENCHMARK(BM_First_PixelToDirection);
BENCHMARK(BM_First_DirectionToPixel);
BENCHMARK(BM_SecondFisheye_PixelToDirection);
BENCHMARK(BM_SecondFisheye_DirectionToPixel);
BENCHMARK(BM_SecondCubic_PixelToDirection);
BENCHMARK(BM_SecondCubic_DirectionToPixel);
BENCHMARK(BM_First_Mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_FirstMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondFisheye_Mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_SecondFisheyeMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SecondCubic_Mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_SecondCubicMesh)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Ours and the peer alternate in random order and the ratios are those of the medians: on a
    // shared host the peer's own time drifts by half between runs a minute apart.
    std::vector<char *> args = bench::WithRepetitions(argc, argv, 5);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    using bench::Figure;
    bench::Unit const perPoint{"ns/point", 1e9 / double(pixels().size())};
    char const *const models[] = {"First", "SecondFisheye", "SecondCubic"};
    char const *const names[] = {"first model", "second model fisheye", "second model cubic"};
    for (int i = 0; i < 3; ++i) {
        std::string const m = models[i];
        reporter.PrintRatio(std::string(names[i]) + ", pixel to direction",
                            "BM_" + m + "_PixelToDirection", "BM_Peer_PixelToDirection", Figure::RealTime, perPoint);
        reporter.PrintRatio(std::string(names[i]) + ", direction to pixel",
                            "BM_" + m + "_DirectionToPixel", "BM_Peer_DirectionToPixel", Figure::RealTime, perPoint);
    }
    for (int i = 0; i < 3; ++i) {
        std::string const m = models[i];
        std::string const ours = "BM_" + m + "_Mesh", peer = "BM_Peer_" + m + "Mesh";
        if (reporter.PrintRatio(std::string(names[i]) + ", lens mesh (generateTiles vs mapping its vertices)", ours,
                                peer, Figure::RealTime))
            std::printf("%s: six meshes take %.1f%% of a 33.3 ms frame\n", names[i],
                        100.0 * 6 * reporter.Get(ours, Figure::RealTime) / 0.0333);
    }
    return 0;
}
