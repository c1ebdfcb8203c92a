/*
 * Checks a polygon on the unit sphere through its vertex access, containment, orientation, area,
 * scaling, rotation and edge crossing. Angles are in radians, and a vertex pair gives latitude
 * first, then longitude. The tests share no state: most build small polygons with poly() near the
 * direction (0, 0), where the sphere is almost flat and the expected result can be worked out on
 * paper. Vertex order matters throughout, because it decides which side of the edges counts as
 * inside.
 */
#include "TestGeometry.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Transformation.h"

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

}  // namespace

TEST(SphericalPolygon, VertexAccess)
{
    SphericalPolygon const p = poly({{0, 0}, {0, 0.1}, {0.1, 0}});
    EXPECT_EQ(p.GetNumberOfVertices(), 3u);
    // Indexes below zero, equal to the count and beyond it give a null vector rather than an
    // error, so a caller has to test the result.
    for (int i : {-1, 3, 8})
        EXPECT_TRUE(p.getVertex(i).isNull());
    EXPECT_EQ(p.getVertex(1u), dir(0, 0.1));
    EXPECT_EQ(p.GetCartesianPoint(3), CartesianPoint());
    // The direction (0, 0) is the +z axis; the plane and rotation checks further down rest on
    // this.
    EXPECT_EQ(p.GetCartesianPoint(0), CartesianPoint(0, 0, 1));
    std::vector<SphericalVector> const v = p.getVertices();
    EXPECT_EQ(SphericalPolygon(v), p);
    EXPECT_EQ(SphericalPolygon(v.data(), 3), p);
    EXPECT_EQ(SphericalPolygon(v.data(), 0).GetNumberOfVertices(), 0u);
    // Same vertices in another cyclic order are another polygon.
    EXPECT_NE(poly({{0, 0.1}, {0.1, 0}, {0, 0}}), p);
}

TEST(SphericalPolygon, Containment)
{
    // The slanted side runs close to phi + lambda = 0.1, so (0.05, 0.06) with its sum of 0.11
    // falls just outside.
    SphericalPolygon const ccw = poly({{0, 0}, {0, 0.1}, {0.1, 0}});
    // Reversing the order swaps the inner side of each edge. A point inside the triangle is then
    // on the wrong side of all three edges, and the point opposite it on the sphere is on the
    // right side of all three, as the last check shows.
    SphericalPolygon const cw = poly({{0.1, 0}, {0, 0.1}, {0, 0}});
    struct Case {
        double phi, lambda;
        bool inCcw;
    } const cases[] = {{0.03, 0.03, true}, {0, 0, true}, {-0.01, 0.05, false}, {0.05, 0.06, false}};
    for (auto const &c : cases) {
        EXPECT_EQ(ccw.isContained(dir(c.phi, c.lambda)), c.inCcw) << c.phi << "," << c.lambda;
        // The shared vertex (0, 0) is exempt: it lies on two of the edges, so either answer
        // passes.
        EXPECT_FALSE(cw.isContained(dir(c.phi, c.lambda)) && !(c.phi == 0 && c.lambda == 0));
    }
    EXPECT_FALSE(ccw.isContained(SphericalVector()));
    EXPECT_TRUE(SphericalPolygon().isContained(dir(-1, 2)));
    EXPECT_FALSE(SphericalPolygon().isContained(SphericalVector()));
    // A small clockwise polygon admits its antipodal image.
    EXPECT_TRUE(cw.isContained(dir(-0.03, 0.03 - PI)));
}

TEST(SphericalPolygon, OrientationAndConvexity)
{
    SphericalPolygon const square = poly({{-0.1, -0.1}, {-0.1, 0.1}, {0.1, 0.1}, {0.1, -0.1}});
    EXPECT_TRUE(square.isConvex());
    EXPECT_TRUE(square.isCounterclockwise());
    SphericalPolygon const reversed = poly({{0.1, -0.1}, {0.1, 0.1}, {-0.1, 0.1}, {-0.1, -0.1}});
    EXPECT_TRUE(reversed.isConvex());
    EXPECT_FALSE(reversed.isCounterclockwise());
    // The corner (0, 0) lies on the great circle through its two neighbours, so it is straight,
    // and the test expects such a corner not to count as convex.
    SphericalPolygon const dented = poly({{-0.1, -0.1}, {-0.1, 0.1}, {0, 0}, {0.1, -0.1}});
    EXPECT_FALSE(dented.isConvex());
    // A repeated vertex makes an edge of length zero, which must not spoil convexity.
    EXPECT_TRUE(poly({{0, 0}, {0, 0.1}, {0, 0.1}, {0.1, 0}}).isConvex());
    EXPECT_TRUE(SphericalPolygon().isConvex());
    EXPECT_TRUE(SphericalPolygon().isCounterclockwise());
}

TEST(SphericalPolygon, Sanitize)
{
    // Distance is taken from the last vertex kept: 0.00003 is dropped as too close to 0, but
    // 0.00006 stays, although it is only 0.00003 from the dropped one.
    SphericalPolygon const a3 = poly({{0, 0}, {0.00003, 0}, {0.00006, 0}, {0, 0.1}});
    SphericalPolygon const s = a3.sanitize();
    ASSERT_EQ(s.GetNumberOfVertices(), 3u);
    EXPECT_EQ(s.getVertex(1u), dir(0.00006, 0));
    // At 0.00005 a vertex still counts as a duplicate, which puts the limit between 0.00005 and
    // 0.00006.
    SphericalPolygon const a2 = poly({{0, 0}, {0.00005, 0}, {0, 0.1}, {0.1, 0}});
    EXPECT_EQ(a2.sanitize(), poly({{0, 0}, {0, 0.1}, {0.1, 0}}));
    // The last vertex is never removed, even when it repeats the first.
    EXPECT_EQ(poly({{0, 0}, {0, 0.1}, {0.1, 0}, {0, 0}}).sanitize().GetNumberOfVertices(), 4u);
    EXPECT_EQ(SphericalPolygon().sanitize().GetNumberOfVertices(), 0u);
}

TEST(SphericalPolygon, Area)
{
    // This triangle covers an eighth of the sphere. Its three right angles exceed the flat sum by
    // 3 * PI / 2 - PI = PI / 2, which is its area.
    EXPECT_FLOAT_EQ(poly({{0, 0}, {0, PI / 2}, {PI / 2, 0}}).sphericalArea().steradians(), float(PI / 2));
    double const small = 0.01;
    EXPECT_NEAR(poly({{0, 0}, {0, small}, {small, 0}}).sphericalArea().steradians(), small * small / 2, 1e-7);
    EXPECT_EQ(SphericalPolygon().sphericalArea().steradians(), 0.0f);
    EXPECT_EQ(poly({{0, 0}, {0, 0.1}}).sphericalArea().steradians(), 0.0f);
}

TEST(SphericalPolygon, BarycenterScalingAndTransform)
{
    SphericalPolygon const p = poly({{-0.1, -0.1}, {-0.1, 0.1}, {0.1, 0.1}, {0.1, -0.1}});
    expectDirection(p.barycenter(), 0, 0);
    // Empty: zero divided by zero.
    EXPECT_TRUE(std::isnan(SphericalPolygon().barycenter().latitude().radians()));
    SphericalPolygon const same(p, 1.0f);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_LT(apart(same.getVertex(i), p.getVertex(i)), 1e-6);
    // Scaling works about the barycenter: 1 leaves the vertices in place and 0 draws all of them
    // onto it.
    SphericalPolygon const dot(p, 0.0f);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_LT(apart(dot.getVertex(i), p.barycenter()), 1e-6);
    // Doubling the lengths gives about four times the area; 3.5 leaves room for the sphere's
    // curvature.
    SphericalPolygon const big(p, 2.0f);
    EXPECT_GT(big.sphericalArea().steradians(), 3.5f * p.sphericalArea().steradians());

    // A quarter turn about +y carries +z to +x, which is longitude PI / 2, and a rotation leaves
    // the area alone.
    RotationalTransformation const turn(RadianAngle(PI / 2), CartesianVector(0, 1, 0));
    SphericalPolygon const moved(p, turn);
    expectDirection(moved.barycenter(), 0, PI / 2);
    EXPECT_NEAR(moved.sphericalArea().steradians(), p.sphericalArea().steradians(), 1e-6);
}

TEST(SphericalPolygon, CrossingEdgeAndPlane)
{
    SphericalPolygon const p = poly({{-0.1, -0.1}, {-0.1, 0.1}, {0.1, 0.1}, {0.1, -0.1}});
    EXPECT_EQ(p.crossingEdge(GreatCircleArc(dir(-0.5, 0), dir(0.5, 0))), 0);
    // This arc meets edge 3 at longitude -0.1 before edge 1 at 0.1, yet the result is 1: the
    // lowest edge index wins, not the first crossing along the arc. Edge i starts at vertex i.
    EXPECT_EQ(p.crossingEdge(GreatCircleArc(dir(0, -0.5), dir(0, 0.5))), 1);
    EXPECT_EQ(SphericalPolygon().crossingEdge(GreatCircleArc(dir(0, -0.5), dir(0, 0.5))), -1);
    EXPECT_EQ(p.crossingEdge(GreatCircleArc(dir(0.5, 1.0), dir(0.5, 1.3))), -1);

    CartesianPlane const plane(poly({{0, 0}, {0, 0.1}, {0.1, 0}}));
    EXPECT_FALSE(plane.isNull());
    EXPECT_GT(plane.normalVector().zComponent(), 0.99f);
    EXPECT_TRUE(CartesianPlane(poly({{0, 0}, {0, 0.1}})).isNull());
}

TEST(SphericalPolygon, ConvexHullAsSketched)
{
    std::vector<SphericalVector> const d = {dir(0, 0), dir(0, 0.1), dir(0.1, 0)};
    ConvexHull const h(d);
    ASSERT_EQ(h.GetNumberOfVertices(), 1u);
    EXPECT_EQ(h.getVertex(5), dir(0, 0));
    EXPECT_EQ(ConvexHull().GetNumberOfVertices(), 0u);
    EXPECT_TRUE(ConvexHull().getVertex(3).isNull());
}
