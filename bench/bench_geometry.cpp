// The polygon work of a view change: tiling a lens extent into render triangles, and clipping the
// viewport cap against the extents of a six-lens camera. Each is measured against a floor that
// does the same arithmetic on unit vectors in flat arrays, without polygon objects and without
// the latitude/longitude round trips of the polygon types.
#include "bench/BenchRatio.h"
#include "geometry/SphericalPolygon.h"

#include <cmath>
#include <vector>

namespace {

using local::RadianAngle;
using local::SphericalPolygon;
using local::SphericalVector;

// Times two polygon operations and, for each, a floor working on plain float triples. The floors
// take their corners from the same SphericalPolygon objects through unit(), so both sides start
// from equal shapes. subdivide() stands in for tile(), and clipFlat() for intersection(). The
// triangle and piece counters show how much output each side produced, and main() combines the two
// polygon timings into the cost of one view change.
struct V3 {
    float x, y, z;
};

V3 unit(SphericalVector const &s)
{
    local::CartesianVector const c(s);
    return {c.xComponent(), c.yComponent(), c.zComponent()};
}

// Works in double and rounds to float only at the end. The input must not be the zero vector,
// since its length is the divisor.
V3 normalized(double x, double y, double z)
{
    double const l = std::sqrt(x * x + y * y + z * z);
    return {float(x / l), float(y / l), float(z / l)};
}

// The product of two floats is exact in double, so close vectors lose little when the products are
// subtracted. The result is not of unit length.
V3 cross(V3 a, V3 b)
{
    return {float(double(a.y) * b.z - double(a.z) * b.y), float(double(a.z) * b.x - double(a.x) * b.z),
            float(double(a.x) * b.y - double(a.y) * b.x)};
}

float dot(V3 a, V3 b)
{
    return float(double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z);
}

// The normalised sum of two unit vectors is the middle of the shorter arc between them; opposite
// points have no such middle and would sum to zero.
V3 mid(V3 a, V3 b)
{
    return normalized(double(a.x) + b.x, double(a.y) + b.y, double(a.z) + b.z);
}

// A lens extent: a quadrilateral of 110 by 90 degrees.
SphericalPolygon lensExtent(double lambda)
{
    return SphericalPolygon(SphericalVector(RadianAngle(0.1), RadianAngle(lambda)), RadianAngle(1.92),
                            RadianAngle(1.57));
}

// Five extents form a ring, 2 * 3.14159 / 5 = 1.257 rad apart, centred from -3.1 to about 1.93.
// Each is 1.92 rad wide, so neighbours overlap. The sixth is centred at 1.5 rad, close to the
// pole.
std::vector<SphericalPolygon> sixLenses()
{
    std::vector<SphericalPolygon> lenses;
    for (int i = 0; i < 5; ++i)
        lenses.push_back(lensExtent(-3.1 + i * 2 * 3.14159 / 5));
    lenses.push_back(SphericalPolygon(SphericalVector(RadianAngle(1.5), RadianAngle(0.0)), RadianAngle(1.9)));
    return lenses;
}

// As a renderer does: the new tiles replace the ones drawn until now, so the old list is
// released only once the new one exists.
void BM_Tile(benchmark::State &state)
{
    SphericalPolygon const extent = lensExtent(0.4);
    local::SphericalPolygonList drawn;
    for (auto _ : state) {
        drawn = extent.tile(4);
        benchmark::DoNotOptimize(drawn.data());
    }
    state.counters["triangles"] = double(drawn.size());
}

// Splits a triangle at its edge midpoints into four with the same winding, so level n yields 4^n
// triangles: level 4 gives 256, or 768 vectors.
void subdivide(V3 a, V3 b, V3 c, int level, std::vector<V3> &out)
{
    if (level == 0) {
        out.push_back(a);
        out.push_back(b);
        out.push_back(c);
        return;
    }
    V3 const ab = mid(a, b), bc = mid(b, c), ca = mid(c, a);
    subdivide(a, ab, ca, level - 1, out);
    subdivide(ab, b, bc, level - 1, out);
    subdivide(ca, bc, c, level - 1, out);
    subdivide(ab, bc, ca, level - 1, out);
}

void BM_TileFloor(benchmark::State &state)
{
    SphericalPolygon const extent = lensExtent(0.4);
    std::vector<V3> corners;
    for (unsigned i = 0; i < extent.GetNumberOfVertices(); ++i)
        corners.push_back(unit(extent.getVertex(i)));
    std::vector<V3> out;
    for (auto _ : state) {
        out.clear();
        // clear() keeps the capacity, so only the first pass allocates. Four corners need 4 * 256
        // * 3 = 3072 vectors, well within the 6072 reserved.
        out.reserve(3 * 2024);
        double x = 0, y = 0, z = 0;
        for (V3 const &c : corners) {
            x += c.x;
            y += c.y;
            z += c.z;
        }
        V3 const centre = normalized(x, y, z);
        // A fan around the centre with one triangle for each edge; the modulo closes it from the
        // last corner back to the first.
        for (size_t i = 0; i < corners.size(); ++i)
            subdivide(centre, corners[i], corners[(i + 1) % corners.size()], 4, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["triangles"] = double(out.size() / 3);
}

SphericalPolygon viewport()
{
    return SphericalPolygon(SphericalVector(RadianAngle(0.3), RadianAngle(0.5)), RadianAngle(1.4), 0.75f);
}

void BM_Clip(benchmark::State &state)
{
    std::vector<SphericalPolygon> const lenses = sixLenses();
    size_t pieces = 0;
    for (auto _ : state) {
        SphericalPolygon const view = viewport();
        // Reset in each pass, so the counter reports one pass and not the sum of them.
        pieces = 0;
        for (SphericalPolygon const &lens : lenses)
            pieces += view.intersection(lens).size();
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = double(pieces);
}

// Sutherland-Hodgman: keeps what lies left of every edge of clip.
std::vector<V3> clipFlat(std::vector<V3> const &clip, std::vector<V3> subject)
{
    std::vector<V3> out;
    // Each clip edge spans a plane through the sphere's centre, and its normal points to the inner
    // side: for an edge from (1,0,0) to (0,1,0) points with z > 0 stay. This needs a convex clip
    // polygon with its corners in that winding.
    for (size_t e = 0; e < clip.size() && !subject.empty(); ++e) {
        V3 const n = cross(clip[e], clip[(e + 1) % clip.size()]);
        V3 const nn = normalized(n.x, n.y, n.z);
        out.clear();
        for (size_t k = 0; k < subject.size(); ++k) {
            V3 const p = subject[k], q = subject[(k + 1) % subject.size()];
            bool const pIn = dot(p, nn) > 0, qIn = dot(q, nn) > 0;
            if (pIn)
                out.push_back(p);
            if (pIn != qIn) {
                // t is the weight of p. With distances 0.3 for p and -0.1 for q, t = -0.1 / (-0.1
                // - 0.3) = 0.25, and 0.25 * 0.3 - 0.75 * 0.1 = 0 lies on the plane. The divisor
                // cannot be zero, as just one of the two distances is positive.
                float const t = dot(nn, q) / (dot(nn, q) - dot(nn, p));
                out.push_back(normalized(double(t) * p.x + (1.0 - t) * q.x, double(t) * p.y + (1.0 - t) * q.y,
                                         double(t) * p.z + (1.0 - t) * q.z));
            }
        }
        subject.swap(out);
    }
    return subject;
}

void BM_ClipFloor(benchmark::State &state)
{
    std::vector<std::vector<V3>> lenses;
    for (SphericalPolygon const &l : sixLenses()) {
        lenses.emplace_back();
        for (unsigned i = 0; i < l.GetNumberOfVertices(); ++i)
            lenses.back().push_back(unit(l.getVertex(i)));
    }
    size_t pieces = 0;
    for (auto _ : state) {
        // The view change builds the cap's corners too.
        SphericalPolygon const cap = viewport();
        std::vector<V3> view;
        for (unsigned i = 0; i < cap.GetNumberOfVertices(); ++i)
            view.push_back(unit(cap.getVertex(i)));
        pieces = 0;
        for (auto const &lens : lenses) {
            std::vector<V3> r = clipFlat(view, lens);
            // The second clip, with the roles swapped, runs only if the first left nothing. A lens
            // adds at most one piece here, whereas intersection() returns a list that is counted
            // by its size.
            if (r.empty())
                r = clipFlat(lens, view);
            pieces += !r.empty();
        }
        benchmark::DoNotOptimize(pieces);
    }
    state.counters["pieces"] = double(pieces);
}

BENCHMARK(BM_Tile)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TileFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Clip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClipFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("tile(4) of a lens extent (limit 30), polygons vs flat unit vectors", "BM_Tile",
                        "BM_TileFloor", bench::Figure::RealTime, bench::kMicroseconds);
    reporter.PrintRatio("viewport cap clipped by six lens extents (limit 15), polygons vs flat unit vectors",
                        "BM_Clip", "BM_ClipFloor", bench::Figure::RealTime, bench::kMicroseconds);
    double const tile = reporter.Get("BM_Tile", bench::Figure::RealTime);
    double const clip = reporter.Get("BM_Clip", bench::Figure::RealTime);
    // Both times are in seconds. Tilings of 100 us and a clip of 500 us give 6 * 0.1 + 0.5 = 1.1
    // ms, or 3.3% of the frame.
    if (tile > 0 && clip > 0)
        std::printf("view change (six tilings and the clip): %.3f ms, %.1f%% of a 33.3 ms frame\n",
                    (6 * tile + clip) * 1e3, (6 * tile + clip) / 0.0333 * 100);
    benchmark::Shutdown();
    return 0;
}
