/*
 * Checks the planar points, vectors, transformations, lines, half-planes and the least squares
 * line. Expected values come from right angles and short integer vectors, compared with a
 * tolerance where rounding enters and exactly where it must not. Degenerate input has two
 * outcomes: the vector, line and transformation cases give NaN or infinity without throwing, while
 * the line fit throws.
 */
#include "TestGeometry.h"

#include "geometry/FLine.h"
#include "geometry/FPoint.h"
#include "geometry/FTransformation.h"

#include <limits>
#include <sstream>

using namespace local;
using namespace geomtest;

namespace {

void expectPoint(FPoint const &p, double x, double y, double tol = 1e-6)
{
    EXPECT_NEAR(p.x(), x, tol);
    EXPECT_NEAR(p.y(), y, tol);
}

std::string messageOf(SystemError const &e)
{
    return e.getStackTrace().at(0).message;
}

}  // namespace

TEST(Planar, PointsAndVectors)
{
    EXPECT_EQ(FPoint(1, 2), FPoint(1, 2));
    FPoint const nan(std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_NE(nan, nan);
    expectPoint(FPoint(1, 0).rotate(static_cast<float>(PI / 2), FPoint(0, 0)), 0, 1);
    // Turning a point about itself must return it exactly, hence no tolerance.
    EXPECT_EQ(FPoint(3, 4).rotate(1.2f, FPoint(3, 4)), FPoint(3, 4));
    // The third coordinate divides the other two: (2 / 2, 4 / 2) = (1, 2).
    expectPoint(FPoint(CartesianPoint(2, 4, 2)), 1, 2);
    expectPoint(FPoint(PolarFPoint(2, RadianAngle(PI / 2))), 0, 2);
    PolarFPoint const polar(FPoint(-1, 0));
    EXPECT_FLOAT_EQ(polar.getAngle().radians(), static_cast<float>(PI));
    EXPECT_FLOAT_EQ(polar.getRadius(), 1);
    EXPECT_FLOAT_EQ(FPoint(0, 0).distance(FPoint(3, 4)), 5);
    // A zero vector has no direction, and normalising it yields NaN instead of an exception.
    EXPECT_TRUE(std::isnan(FVector().normalize().x()));
    EXPECT_FALSE(FVector(std::numeric_limits<float>::infinity(), 0).finite());
}

TEST(Planar, SignedAngles)
{
    struct Case {
        FVector a, b;
        double angle;
    } const cases[] = {
        {{1, 0}, {0, 1}, PI / 2},
        {{0, 1}, {1, 0}, -PI / 2},
        {{1, 0}, {-1, 0}, 0},
        {{1, 0}, {-1, 1}, PI / 4},   // the supplementary angle, not 3 pi / 4
        {{2, 2}, {-3, 3}, PI / 2},
    };
    // The expected angles equal the arc sine of the cross product over both lengths, so they stay
    // within -pi / 2 to pi / 2. For (1, 0) and (-1, 1) that is asin(1 / sqrt(2)) = pi / 4, and
    // opposite vectors give 0.
    for (auto const &c : cases)
        EXPECT_NEAR(c.a.angle(c.b), c.angle, 1e-6);
    EXPECT_TRUE(std::isnan(FVector().angle(FVector(1, 0))));
}

TEST(Planar, Transformations)
{
    FTransformation const id;
    EXPECT_EQ(FPoint(3, -2).transform(id), FPoint(3, -2));
    FTransformation const t(RadianAngle(PI / 2), FVector(1, 0), 2);
    // The translation comes last and is not scaled: (1, 0) turns to (0, 1), doubles to (0, 2) and
    // shifts to (1, 2).
    expectPoint(t.transform(FPoint(1, 0)), 1, 2);
    FTransformation const back = t.concatenate(t.inverse());
    EXPECT_EQ(back.getRotation().radians(), 0.0f);
    for (FPoint const p : {FPoint(0, 0), FPoint(1, 2), FPoint(-3, 5)})
        expectPoint(back.transform(p), p.x(), p.y(), 1e-5);
    FTransformation const three(RadianAngle(3.0), FVector(), 1);
    // Rotations add up without being brought back into one turn around zero: 3 + 3 stays 6,
    // although that is more than pi.
    EXPECT_EQ(three.concatenate(three).getRotation().radians(), 6.0f);
    // Concatenation applies this one first.
    FTransformation const shift(RadianAngle(0.0), FVector(1, 0), 1), turn(RadianAngle(PI / 2), FVector(), 1);
    // Shifting first gives (1, 0), which turns to (0, 1). The other order would end at (1, 0).
    expectPoint(shift.concatenate(turn).transform(FPoint(0, 0)), 0, 1);
    // A scale of zero has no inverse; the result carries an infinite scale and nothing is thrown.
    EXPECT_TRUE(std::isinf(FTransformation(RadianAngle(0.0), FVector(), 0).inverse().getScaleFactor()));
    EXPECT_NE(t, id);
    EXPECT_EQ(t, FTransformation(RadianAngle(PI / 2), FVector(1, 0), 2));
}

TEST(Planar, LinesAndHalfplanes)
{
    // The half-plane lies to the left of the direction from the first point to the second and
    // includes the boundary line.
    Halfplane const h(FPoint(0, 0), FPoint(1, 0));
    EXPECT_TRUE(h.isContained(FPoint(0, 1)));
    EXPECT_TRUE(h.isContained(FPoint(5, 0)));
    EXPECT_FALSE(h.isContained(FPoint(0, -1)));
    FLine const a(FPoint(0, 0), FPoint(2, 0)), b(FPoint(1, -1), FPoint(1, 1));
    // The parameter is a fraction of line a, which is 2 long, so 0.5 means the point (1, 0).
    EXPECT_FLOAT_EQ(a.intersectionParameter(b), 0.5f);
    expectPoint(a.intersectionPoint(b), 1, 0);
    // Parallel lines have no crossing, so callers must test the parameter for being finite.
    EXPECT_FALSE(std::isfinite(a.intersectionParameter(FLine(FPoint(0, 1), FPoint(3, 1)))));
    EXPECT_FLOAT_EQ(FLine(FPoint(0, 0), FPoint(1, 0)).distance(FPoint(5, 3)), 3);
    EXPECT_TRUE(std::isnan(FLine().distance(FPoint(1, 1))));
    EXPECT_EQ(FLine(h).terminalPoint(), FPoint(1, 0));
    // Parameters outside 0 to 1 run on past the end points: -1 * 2 = -2.
    expectPoint(a.parametricPoint(-1), -2, 0);
}

TEST(Planar, LeastSquaresLine)
{
    struct Fit {
        std::vector<FPoint> points;
        FPoint centroid;
        FVector direction;
    } const fits[] = {
        {{{0, 0}, {2, 1}, {4, 2}}, {2, 1}, {float(2 / std::sqrt(5.0)), float(1 / std::sqrt(5.0))}},
        {{{0, 0}, {1, 0}, {2, 0}}, {1, 0}, {1, 0}},
        {{{0, 0}, {0, 1}, {0, 2}}, {0, 1}, {0, 1}},
    };
    // The fits cover a slope of 1/2, a horizontal and a vertical line, so the method cannot rest
    // on y being a function of x.
    for (auto const &f : fits) {
        LeastSquaresLine const l(f.points);
        expectPoint(l.getCentroid(), f.centroid.x(), f.centroid.y());
        EXPECT_NEAR(l.getDirection().x(), f.direction.x(), 1e-6);
        EXPECT_NEAR(l.getDirection().y(), f.direction.y(), 1e-6);
        EXPECT_NEAR(l.getError(), 0, 1e-5);
    }
    // Off the line by +-1: the sum of squared distances.
    LeastSquaresLine const off({{0, 1}, {1, -1}, {2, 1}, {3, -1}, {4, 1}, {5, -1}});
    EXPECT_GT(off.getError(), 1);
    // No points and one point fix no direction. In the other two sets the spread in x equals that
    // in y (1 and 1 for the square, 2 and 2 for the diagonal), so points exactly on a 45 degree
    // line are refused as well.
    std::vector<FPoint> const failing[] = {
        {}, {{1, 2}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {{0, 0}, {1, 1}, {2, 2}},
    };
    for (auto const &pts : failing) {
        try {
            LeastSquaresLine const l(pts);
            ADD_FAILURE() << "no throw for " << pts.size() << " points";
        } catch (FLineException const &e) {
            EXPECT_EQ(messageOf(e), "LeastSquaresLine: failed");
        }
    }
}

TEST(Planar, TextForms)
{
    std::ostringstream os;
    os << FPoint(1.5, 2) << FVector(-1, 0);
    // The text has a space after "x:" but none after "y:", and the transformation's translation
    // repeats that form.
    EXPECT_EQ(os.str(), "{x: 1.5, y:2}{x: -1, y:0}");
    std::ostringstream t;
    t << FTransformation(RadianAngle(0.5), FVector(1, 2), 3);
    EXPECT_EQ(t.str(), "{rotation: 0.5, translation: {x: 1, y:2}, scaleFactor: 3}");
}
