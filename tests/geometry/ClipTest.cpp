/*
 * Checks clipping, slicing, triangulation and tiling of spherical polygons, and the polygons built
 * around a centre. The helpers build polygons from latitude and longitude pairs, and results are
 * judged by vertices, by containment and by area() summed over a list. Vertex order matters, since
 * it decides which side of an edge clipping keeps.
 */
#include "TestGeometry.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"

#include <random>

using namespace local;
using namespace geomtest;

namespace {

SphericalPolygon poly(std::initializer_list<std::pair<double, double>> v)
{
    SphericalPolygon p;
    for (auto const &d : v)
        p.addVertex(dir(d.first, d.second));
    return p;
}

// Corners run from lower left to lower right, upper right and upper left, which is
// counterclockwise seen from outside the sphere. h is half a side, in radians of latitude and
// longitude.
SphericalPolygon square(double phi, double lambda, double h)
{
    return poly({{phi - h, lambda - h}, {phi - h, lambda + h}, {phi + h, lambda + h}, {phi + h, lambda - h}});
}

double area(SphericalPolygonList const &l)
{
    double a = 0;
    for (auto const &p : l)
        a += p.sphericalArea().steradians();
    return a;
}

}  // namespace

TEST(Clip, EqualDisjointAndNested)
{
    SphericalPolygon const a = square(0, 0, 0.2);
    SphericalPolygonList const same = a.intersection(a);
    ASSERT_EQ(same.size(), 1u);
    EXPECT_NEAR(area(same), a.sphericalArea().steradians(), 1e-5);
    EXPECT_TRUE(a.intersection(square(0, 1, 0.2)).empty());
    SphericalPolygon const inner = square(0.05, 0.05, 0.05);
    // The result must be the inner square whichever of the two does the clipping.
    for (auto const &r : {a.intersection(inner), inner.intersection(a)}) {
        ASSERT_EQ(r.size(), 1u);
        EXPECT_NEAR(area(r), inner.sphericalArea().steradians(), 1e-6);
    }
    // Overlapping corners: about a quarter of each, around the common corner region.
    SphericalPolygonList const overlap = a.intersection(square(0.2, 0.2, 0.2));
    ASSERT_EQ(overlap.size(), 1u);
    // The common part is 0.2 by 0.2 out of 0.4 by 0.4, a quarter on a flat map; the tolerance
    // takes up the curvature.
    EXPECT_NEAR(area(overlap) / a.sphericalArea().steradians(), 0.25, 0.02);
    EXPECT_TRUE(overlap[0].isContained(dir(0.1, 0.1)));
    EXPECT_FALSE(overlap[0].isContained(dir(-0.1, 0.1)));
}

TEST(Clip, ClockwiseClipTriesTheOtherOrder)
{
    // The corners of square(0, 0, 0.2) in reverse order, so the inside of each edge lies on the
    // other side.
    SphericalPolygon const cw = poly({{0.2, -0.2}, {0.2, 0.2}, {-0.2, 0.2}, {-0.2, -0.2}});
    SphericalPolygon const subject = square(0, 0, 0.05);
    SphericalPolygonList const r = cw.intersection(subject);
    // The first order clips everything away; the second keeps the subject.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].GetNumberOfVertices(), 4u);
}

TEST(Clip, VertexOnTheClipCircleIsOutside)
{
    // The subject's vertex (0, -0.2) lies on the great circle of the clip square's west edge.
    SphericalPolygon const clip = square(0, 0, 0.2);
    SphericalPolygon const subject = poly({{0, -0.2}, {-0.1, 0}, {0.1, 0}});
    SphericalPolygonList const r = clip.intersection(subject);
    ASSERT_EQ(r.size(), 1u);
    for (auto const &v : r[0].getVertices())
        EXPECT_NE(v, dir(0, -0.2));
}

TEST(Clip, ArcThroughPolygon)
{
    SphericalPolygon const p = square(0, 0, 0.2);
    std::vector<SphericalVector> const x = p.intersection(GreatCircleArc(dir(0, -0.5), dir(0, 0.5)));
    ASSERT_EQ(x.size(), 2u);
    // Crossings come in the direction of the arc, entry before exit.
    EXPECT_NEAR(x[0].longitude().radians(), -0.2, 1e-3);
    EXPECT_NEAR(x[1].longitude().radians(), 0.2, 1e-3);
    std::vector<SphericalVector> const in = p.intersection(GreatCircleArc(dir(0, -0.1), dir(0.1, 0.1)));
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0], dir(0, -0.1));
    // Both ends outside the same edge: nothing, though the middle may cross.
    EXPECT_TRUE(p.intersection(GreatCircleArc(dir(0, -0.5), dir(0.05, -0.3))).empty());
    EXPECT_TRUE(p.intersection(GreatCircleArc()).empty());
}

TEST(Clip, SliceAtTheAntimeridian)
{
    double const pi = static_cast<float>(PI);
    GreatCircleArc const west(dir(-1.5, -pi), dir(1.5, -pi)), east(dir(-1.5, pi), dir(1.5, pi));
    // From longitude 3.0 to -3.0 the polygon takes the short way over the antimeridian, about 0.28
    // wide, and not the long way through 0.
    SphericalPolygon const straddling = poly({{-0.1, 3.0}, {-0.1, -3.0}, {0.1, -3.0}, {0.1, 3.0}});
    SphericalPolygonList const pieces = straddling.slice(west, east);
    ASSERT_EQ(pieces.size(), 2u);
    for (auto const &piece : pieces) {
        EXPECT_EQ(piece.GetNumberOfVertices(), 4u);
        bool positive = false, negative = false, plusPi = false, minusPi = false;
        for (auto const &v : piece.getVertices()) {
            float const l = v.longitude().radians();
            // The original corners are at 3.0 and the cut at about 3.1416, so 3.1 tells them
            // apart.
            if (std::fabs(l) > 3.1f) {
                (l > 0 ? plusPi : minusPi) = true;
                EXPECT_NEAR(std::fabs(l), PI, 1e-6);
            } else {
                (l > 0 ? positive : negative) = true;
            }
        }
        // The piece of positive longitudes carries +pi at its cut, the other -pi.
        EXPECT_EQ(positive, plusPi);
        EXPECT_EQ(negative, minusPi);
        EXPECT_NE(positive, negative);
    }
    // Not crossed: an empty list.
    EXPECT_TRUE(square(0, 0, 0.1).slice(west, east).empty());
}

TEST(Clip, SliceSharesTheCrossings)
{
    // slice() takes two arcs; far lies away from the square so that only cut can take effect.
    GreatCircleArc const cut(dir(-0.5, 0), dir(0.5, 0)), far(dir(1.0, 2.0), dir(1.1, 2.0));
    SphericalPolygonList const pieces = square(0, 0, 0.2).slice(cut, far);
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].GetNumberOfVertices(), 4u);
    EXPECT_EQ(pieces[1].GetNumberOfVertices(), 4u);
    int shared = 0;
    for (auto const &v : pieces[0].getVertices())
        for (auto const &w : pieces[1].getVertices())
            shared += v == w;
    // Both crossings belong to both pieces and must compare equal, so the pieces meet without a
    // gap.
    EXPECT_EQ(shared, 2);
    // Crossed once: an open cut through one edge only.
    GreatCircleArc const once(dir(-0.5, 0), dir(0, 0));
    EXPECT_TRUE(square(0, 0, 0.2).slice(once, far).empty());
}

TEST(Clip, TriangulateAndTile)
{
    SphericalPolygon const sq = square(0, 0, 0.2);
    SphericalPolygonList const fan = sq.triangulate();
    ASSERT_EQ(fan.size(), 4u);
    for (auto const &t : fan) {
        EXPECT_EQ(t.getVertex(0u), sq.barycenter());
        EXPECT_TRUE(t.isCounterclockwise());
    }
    EXPECT_TRUE(SphericalPolygon().triangulate().empty());
    SphericalPolygonList out;
    // Two vertices make no triangle, so nothing is added to the list.
    poly({{0, 0}, {0, 0.1}}).tileTriangle(2, out);
    EXPECT_TRUE(out.empty());
    for (unsigned n : {3u, 4u, 6u}) {
        SphericalPolygon p;
        for (unsigned i = 0; i < n; ++i)
            p.addVertex(dir(0.2 * std::sin(2 * PI * i / n), 0.2 * std::cos(2 * PI * i / n)));
        EXPECT_EQ(p.tile(0).size(), n);
        // Level 0 is the plain fan. Each level splits a triangle into four, so level 2 gives 4 * 4
        // = 16 for each of the n edges, stored together: those of fan triangle k start at index 16
        // * k.
        SphericalPolygonList const t2 = p.tile(2);
        EXPECT_EQ(t2.size(), 16 * n);
        // The first sub-triangle of every fan triangle starts at that triangle's first vertex.
        for (unsigned k = 0; k < n; ++k)
            EXPECT_EQ(t2[16 * k].getVertex(0u), p.barycenter());
    }
}

TEST(Clip, TilesAddUpToTheArea)
{
    // The fixed seed repeats the same caps from run to run, so a reported i can be traced again.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> c(-1, 1), r(0.05, 0.6);
    for (int i = 0; i < 20; ++i) {
        SphericalPolygon const cap(dir(c(rng), 3 * c(rng)), RadianAngle(r(rng)), RadianAngle(r(rng)));
        double const whole = cap.sphericalArea().steradians();
        for (int level : {0, 1, 3}) {
            // Each tile's excess is a small difference of float angles: its rounding adds up.
            SphericalPolygonList const tiles = cap.tile(level);
            // The tolerance grows with the number of tiles: at level 3 a cap has 4 * 64 = 256 of
            // them, which allows 2.56e-5 beyond the relative part.
            EXPECT_NEAR(area(tiles), whole, 1e-4 * whole + 1e-7 * double(tiles.size())) << i << " level " << level;
        }
    }
}

TEST(Clip, Caps)
{
    double const quarter = PI / 2;
    SphericalPolygon const sq(dir(0, 0), RadianAngle(quarter));
    ASSERT_EQ(sq.GetNumberOfVertices(), 4u);
    // The edges stand PI / 4 from the centre, so a corner points along (1, 1, 1). Its latitude is
    // atan(1 / sqrt(2)), the same as atan(sin(PI / 4)), about 0.6155 and so less than PI / 4.
    double const corner = std::atan(std::sin(PI / 4));
    double const expected[4][2] = {{-corner, -PI / 4}, {-corner, PI / 4}, {corner, PI / 4}, {corner, -PI / 4}};
    for (unsigned i = 0; i < 4; ++i)
        expectDirection(sq.getVertex(i), expected[i][0], expected[i][1], 1e-5);
    EXPECT_TRUE(sq.isCounterclockwise());

    // Around (0.5, 1.0) the middle of the upper edge lies on the centre's meridian.
    SphericalVector const c = dir(0.5, 1.0);
    SphericalPolygon const moved(c, RadianAngle(0.4));
    GreatCircleArc const upper(moved.getVertex(2u), moved.getVertex(3u));
    SphericalVector const mid = upper.arcPoint(0.5f);
    EXPECT_NEAR(mid.longitude().radians(), 1.0, 1e-5);
    EXPECT_GT(mid.latitude().radians(), 0.5);
    EXPECT_TRUE(moved.isContained(c));
    EXPECT_TRUE(moved.isCounterclockwise());

    SphericalPolygon const rect(c, RadianAngle(0.6), RadianAngle(0.2));
    // Width comes first, then height. The lower edge runs 0.1 from the centre, which shortens it
    // by about cos(0.1), to 0.597.
    EXPECT_NEAR(apart(rect.getVertex(0u), rect.getVertex(1u)), 0.6 * std::cos(0.1), 0.02);
    SphericalPolygon const aspect1(c, RadianAngle(0.4), 1.0f);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_LT(apart(aspect1.getVertex(i), moved.getVertex(i)), 1e-6);
}
