/*
 * Checks arcs of great circles, and the hemispheres and half-planes that cut them, against
 * positions that can be worked out by hand. Many arcs run along the equator or a meridian, where a
 * distance is simply a difference of longitude or latitude. Null input is tried as well: it comes
 * out as a null result, a zero distance or a failed containment, while a hemisphere made of two
 * null directions still contains a point.
 */
#include "TestGeometry.h"

#include "geometry/GreatCircleArc.h"

using namespace local;
using namespace geomtest;

TEST(GreatCircleArc, DistancesAndPoints)
{
    GreatCircleArc const arc(dir(0, 0), dir(0, PI / 2));
    EXPECT_FLOAT_EQ(arc.distance().radians(), static_cast<float>(PI / 2));
    expectDirection(arc.arcPoint(0.5f), 0, PI / 4);
    // Fractions beyond 1 run on past the end: twice PI / 2 is PI. The distance is compared because
    // longitudes PI and -PI name the same direction.
    EXPECT_LT(apart(arc.arcPoint(2), dir(0, PI)), 1e-6);
    expectDirection(arc.arcPoint(0), 0, 0);
    expectDirection(arc.arcPoint(1), 0, PI / 2);
    // Coinciding ends: linear interpolation of the coordinates, also beyond the ends.
    expectDirection(GreatCircleArc(dir(0.3, 0.2), dir(0.3, 0.2)).arcPoint(0.5f), 0.3, 0.2);
    expectDirection(GreatCircleArc(dir(0.3, 0.2), dir(0.3, 0.2)).arcPoint(3), 0.3, 0.2);
    // Antipodal ends likewise.
    expectDirection(GreatCircleArc(dir(0, 0), dir(0, PI)).arcPoint(0.25f), 0, PI / 4);

    GreatCircleArc const null(SphericalVector(), dir(0.1, 0.1));
    EXPECT_TRUE(null.isNull());
    EXPECT_EQ(null.distance().radians(), 0.0f);
    EXPECT_TRUE(null.arcPoint(0.3f).isNull());
    EXPECT_TRUE(null.getTerminalPoint().isNull());

    SphericalVector const p = dir(0.7, -0.4);
    EXPECT_EQ(GreatCircleArc::distance(p, p).radians(), 0.0f);
    EXPECT_FLOAT_EQ(GreatCircleArc::distance(dir(0, 0), dir(0, 1)).radians(), 1);
    EXPECT_FLOAT_EQ(GreatCircleArc::quickDistance(dir(0, 0), dir(0, 1)).radians(), 1);
    // Both directions are the north pole, where longitude has no effect.
    EXPECT_LT(GreatCircleArc::quickDistance(dir(PI / 2, 0), dir(PI / 2, 1)).radians(), 1e-6);
    EXPECT_EQ(GreatCircleArc::quickDistance(SphericalVector(), dir(0, 1)).radians(), 0.0f);
    // A const arc fills its cache, and a copy keeps it.
    GreatCircleArc const copy = arc;
    EXPECT_EQ(copy.distance(), arc.distance());
}

TEST(GreatCircleArc, Containment)
{
    GreatCircleArc const arc(dir(0, 0), dir(0, 0.5));
    // The loose column belongs to correctedIsContained(), which is the stricter of the two here:
    // 0.00005 past the end passes both tests, 0.0002 passes isContained() only, and 0.2 passes
    // neither.
    struct Case {
        double lambda, phi;
        bool tight, loose;
    } const cases[] = {
        {0.25, 0, true, true},
        {0.5 + 0.00005, 0, true, true},
        {0.5 + 0.0002, 0, true, false},
        {0.7, 0, false, false},
        {0.25, 0.3, false, false},
        {-0.1, 0, false, false},
    };
    for (auto const &c : cases) {
        SCOPED_TRACE(testing::Message() << c.lambda << " " << c.phi);
        EXPECT_EQ(arc.correctedIsContained(dir(c.phi, c.lambda)), c.loose);
        EXPECT_EQ(arc.isContained(dir(c.phi, c.lambda)), c.tight || c.lambda == 0.5 + 0.0002);
    }
    EXPECT_FALSE(GreatCircleArc().isContained(dir(0, 0)));
}

TEST(GreatCircleArc, AnglesAndIntersections)
{
    GreatCircleArc const equator(dir(0, -0.2), dir(0, 0.2));
    GreatCircleArc const meridian(dir(-0.2, 0.05), dir(0.2, 0.05));
    EXPECT_NEAR(equator.angle(meridian).radians(), PI / 2, 1e-6);
    EXPECT_NEAR(equator.directedAngle(meridian).radians(), PI / 2, 1e-6);
    GreatCircleArc const reversed(dir(0, 0.2), dir(0, -0.2));
    // An opposite heading gives -PI and not +PI.
    EXPECT_NEAR(equator.directedAngle(reversed).radians(), -PI, 1e-6);
    EXPECT_NEAR(equator.directedAngle(equator).radians(), 0, 1e-6);

    // Whichever antipode intersection() gives, the crossing on both arcs comes back.
    for (auto const &m : {meridian, GreatCircleArc(dir(0.2, 0.05), dir(-0.2, 0.05))}) {
        SphericalVector const x = equator.correctedIntersection(m);
        expectDirection(x, 0, 0.05);
        SphericalVector const y = m.correctedIntersection(equator);
        expectDirection(y, 0, 0.05);
    }
    EXPECT_TRUE(equator.correctedIntersection(GreatCircleArc(dir(0.3, 1), dir(0.5, 1.2))).isNull());
    // Arcs on one great circle have no single crossing, so the result is null.
    EXPECT_TRUE(equator.correctedIntersection(equator).isNull());
    EXPECT_TRUE(equator.intersection(equator).isNull());
}

TEST(GreatCircleArc, Extending)
{
    GreatCircleArc const arc(dir(0, 0), dir(0, 0.5));
    GreatCircleArc const f = arc.extendForward(RadianAngle(0.25));
    expectDirection(f.getTerminalPoint(), 0, 0.75);
    EXPECT_EQ(f.getInitialPoint(), arc.getInitialPoint());
    GreatCircleArc const b = arc.extendBackward(RadianAngle(0.25));
    expectDirection(b.getInitialPoint(), 0, -0.25);
    GreatCircleArc const same(dir(0.1, 0.1), dir(0.1, 0.1));
    // Coinciding ends give no heading to extend along, so the arc stays as it is.
    EXPECT_EQ(same.extendForward(RadianAngle(0.3)).getTerminalPoint(), dir(0.1, 0.1));
    EXPECT_TRUE(GreatCircleArc().extendBackward(RadianAngle(0.3)).isNull());
}

TEST(GreatCircleArc, HemispheresAndHalfPlanes)
{
    SphericalVector const a = dir(0, 0), b = dir(0, PI / 2);
    // The first point crossed with the second gives the pole: (0, 0, 1) x (1, 0, 0) = (0, 1, 0),
    // so this is the northern half.
    Hemisphere const h(a, b);
    EXPECT_TRUE(h.isContained(a));
    EXPECT_TRUE(h.isContained(dir(0.5, 0.3)));
    EXPECT_FALSE(h.isContained(dir(-0.5, 0.3)));
    EXPECT_FALSE(h.isContained(SphericalVector()));
    HomogeneousHalfPlane const hp(h);
    // The bounding circle belongs to the hemisphere but not to the half-plane, though both have
    // the same pole.
    EXPECT_FALSE(hp.isContained(a));
    EXPECT_TRUE(hp.isContained(dir(0.5, 0.3)));
    EXPECT_FALSE(hp.isContained(SphericalVector()));
    expectVector(CartesianVector(hp.getNormal()), 0, 1, 0);
    Hemisphere const nulls{SphericalVector(), SphericalVector()};
    EXPECT_TRUE(nulls.isContained(dir(-1.2, 2.5)));
    EXPECT_TRUE(Hemisphere(GreatCircleArc()).getInitialPoint().isNull());

    // Two half-planes: the direction of unit(N2) x unit(N1); parallel normals give null.
    HomogeneousHalfPlane const east(dir(0, PI / 2));
    // N2 = (1, 0, 0) crossed with N1 = (0, 1, 0) is (0, 0, 1), the direction (0, 0).
    expectDirection(hp.intersection(east), 0, 0);
    EXPECT_TRUE(hp.intersection(hp).isNull());
    // The chord from (0.2, 0.1) to (-0.2, 0.1) crosses the equator on the meridian 0.1.
    expectDirection(hp.intersection(GreatCircleArc(dir(0.2, 0.1), dir(-0.2, 0.1))), 0, 0.1);
}

TEST(GreatCircleArc, ClipArcToHemisphere)
{
    Hemisphere const north(dir(0, 0), dir(0, PI / 2));
    GreatCircleArc const across(dir(-0.2, 0.3), dir(0.2, 0.3));
    // Only the end south of the equator is replaced, by the crossing at longitude 0.3. The
    // direction of travel is kept, so which end changes depends on the way the arc runs.
    GreatCircleArc const kept = north.clipArc(across);
    expectDirection(kept.getInitialPoint(), 0, 0.3, 1e-5);
    expectDirection(kept.getTerminalPoint(), 0.2, 0.3);
    GreatCircleArc const back = north.clipArc(GreatCircleArc(dir(0.2, 0.3), dir(-0.2, 0.3)));
    expectDirection(back.getTerminalPoint(), 0, 0.3, 1e-5);
    GreatCircleArc const inside(dir(0.1, 0), dir(0.3, 0.2));
    EXPECT_EQ(north.clipArc(inside).getTerminalPoint(), inside.getTerminalPoint());
    // An arc wholly on the far side leaves nothing, which is reported as a null arc.
    EXPECT_TRUE(north.clipArc(GreatCircleArc(dir(-0.1, 0), dir(-0.3, 0.2))).isNull());
    EXPECT_TRUE(north.clipArc(GreatCircleArc()).isNull());
}
