// The lens mappings against the same steps written out plainly with the geometry classes, bit for
// bit on dense grids: the mappings keep per-lens constants and write their steps inline, and none
// of that may change a result.
#include "LensFixtures.h"

#include "geometry/CubicSphericalProjection.h"
#include "geometry/FTransformation.h"
#include "geometry/FloatToInt.h"
#include "geometry/GreatCircleArc.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/Ulp.h"
#include "lens/VertexImageCache.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

using namespace local;
using namespace lenstest;

namespace {

// Compares the bytes and not the values: a NaN matches a NaN of the same pattern, and 0.0f differs
// from -0.0f. With == both would come out the other way, and a changed sign of zero would pass
// unnoticed.
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameBits(FPoint const &a, FPoint const &b) { return sameBits(a.x(), b.x()) && sameBits(a.y(), b.y()); }

bool sameBits(SphericalVector const &a, SphericalVector const &b)
{
    return a.isNull() == b.isNull() && sameBits(a.latitude().radians(), b.latitude().radians()) &&
           sameBits(a.longitude().radians(), b.longitude().radians());
}

FPoint planar(Transformation const &t, FPoint const &p)
{
    return FPoint(CartesianPoint(t.transform(CartesianVector(p.x(), p.y(), 1.0f))));
}

// The upright gnomonic projection, step by step.
struct PlainPerspective
{
    // Turning the centre onto the z axis leaves the roll about that axis open. To settle it, a
    // point 10 degrees north of the centre is carried along and compared with a reference arc that
    // runs from (0, 0) to 10 degrees of latitude; the angle between the two arcs becomes the roll.
    explicit PlainPerspective(SphericalVector const &c) : centre(c)
    {
        CartesianVector const cv(c);
        toForward = RotationalTransformation(cv, CartesianVector(0, 0, 1));
        fromForward = toForward.inverse();
        GreatCircleArc const reference(SphericalVector(0.0f, 0.0f),
                                       SphericalVector(RadianAngle(10 * RADIANS_PER_DEGREE), RadianAngle(0.0f)));
        SphericalVector const north(RadianAngle(c.latitude().radians() + 10 * RADIANS_PER_DEGREE), c.longitude());
        SphericalVector const f(toForward.transform(cv));
        SphericalVector const n(toForward.transform(CartesianVector(north)));
        float theta = reference.angle(GreatCircleArc(f, n)).radians();
        SphericalVector const turned(
            RotationalTransformation(RadianAngle(theta), CartesianVector(0, 0, 1)).transform(CartesianVector(n)));
        // The sense of the turn is found by trial: if turning n by theta misses the end of the
        // reference arc by more than 0.0001, the opposite turn is taken.
        if (!turned.roughlyEquals(reference.getTerminalPoint(), 0.0001f))
            theta = -theta;
        roll = FTransformation(RadianAngle(theta), FVector(0, 0), 1.0f);
        rollBack = FTransformation(RadianAngle(-theta), FVector(0, 0), 1.0f);
    }

    FPoint toPlane(SphericalVector const &v) const
    {
        CartesianVector const vv(v);
        // Directions more than 90 degrees from the centre have no gnomonic image. The NaN is built
        // from a fixed bit pattern because results are compared by bits, and a NaN computed some
        // other way may have another sign or payload.
        if (vv.innerProduct(CartesianVector(centre)) < 0) {
            std::uint32_t const bits = 0xFFFFFFFFu;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return FPoint(f, f);
        }
        return roll.transform(FPoint(CartesianPoint(toForward.transform(vv)))).scale(1.0f);
    }

    SphericalVector fromPlane(FPoint const &p) const
    {
        return SphericalVector(fromForward.transform(CartesianVector(rollBack.transform(p.scale(1.0f / 1.0f)))));
    }

    SphericalVector centre;
    RotationalTransformation toForward, fromForward;
    FTransformation roll, rollBack;
};

// The first model's steps as the lens's values give them.
struct PlainFirstModel
{
    // The projection and the matrices are taken once, here, while sigma, the angles and the shifts
    // are read from the lens at each call. After a setter changes the lens a new object is needed,
    // or the two halves would describe different lenses.
    explicit PlainFirstModel(CurvoLens const &l)
        : lens(l), projection(l.getLensAxis()), map(l.getMapImageExtentTranform()), inverseMap(map.inverse()),
          toCanonical(l.getImagePointToCanonicalTransform()), fromCanonical(toCanonical.inverse()),
          toCCD(l.getImageToCCDTransform())
    {
    }

    double sigma() const { return lens.getSigma(); }
    // For sigma 0.885 this is about 0.846 radians. It scales the radial law so that a canonical
    // radius of 1 stays 1 in both directions, while 0.5 becomes 0.885 * tan(0.423), about 0.40.
    double atanInverseSigma() const { return std::atan2(1.0, sigma()); }
    double shiftX() const { return 2.0 * lens.getOpticalAxisXOffset() / lens.getLensImageWidth(); }
    double shiftY() const { return 2.0 * lens.getOpticalAxisYOffset() / lens.getLensImageHeight(); }

    // From the image to the sphere: canonical units, axis shift, radial law, tilt by rho, tilt by
    // lambda, turn by beta, inverse map, projection. The tilts and the turn do not commute, so
    // their order matters, and imagePoint takes the same steps backwards. Each cast to float is
    // part of the result; holding a value in double instead could change its last bits.
    SphericalVector direction(ImagePoint const &p) const
    {
        FPoint const c = planar(toCanonical, p);
        float const x = float(c.x() - shiftX()), y = float(c.y() - shiftY());
        float const r = std::sqrt(x * x + y * y);
        float const t = float(sigma() * std::tan(atanInverseSigma() * r));
        FPoint q = r == 0 ? FPoint(0, 0) : FPoint(float(double(t) * x / r), float(double(t) * y / r));
        // Adding 0.0f turns an angle of -0.0f into +0.0f, and its sine with it, since the sign of
        // a zero can survive into the bit comparison. The way back in imagePoint has no such step.
        float const sp = std::sin(lens.getRho() + 0.0f), cp = std::cos(lens.getRho() + 0.0f);
        // The point is taken as the ray (x, y, sigma), rotated about the x axis and cut again with
        // the plane at distance sigma; D is the depth after the rotation. The point (0, 0) thus
        // moves to y = -sigma * tan(rho).
        double D = double(q.y()) * sp + sigma() * cp;
        q = FPoint(float(sigma() * q.x() / D), float(sigma() * (double(q.y()) * cp - sigma() * sp) / D));
        float const sh = std::sin(lens.getLambda() + 0.0f), ch = std::cos(lens.getLambda() + 0.0f);
        D = double(q.x()) * sh + sigma() * ch;
        q = FPoint(float(sigma() * (double(q.x()) * ch - sigma() * sh) / D), float(sigma() * q.y() / D));
        double const sb = std::sin(double(lens.getBeta())), cb = std::cos(double(lens.getBeta()));
        q = FPoint(float(q.x() * cb - q.y() * sb), float(q.x() * sb + q.y() * cb));
        return projection.fromPlane(planar(inverseMap, q));
    }

    ImagePoint imagePoint(SphericalVector const &v) const
    {
        FPoint q = planar(map, projection.toPlane(v));
        double const sb = std::sin(double(lens.getBeta())), cb = std::cos(double(lens.getBeta()));
        q = FPoint(float(q.x() * cb + q.y() * sb), float(-(q.x() * sb) + q.y() * cb));
        float const sh = std::sin(lens.getLambda()), ch = std::cos(lens.getLambda());
        // The lambda tilt comes off before the rho tilt, each with the sign of its sine reversed
        // against direction().
        double D = sigma() * ch - double(q.x()) * sh;
        q = FPoint(float(sigma() * (double(q.x()) * ch + sigma() * sh) / D), float(sigma() * q.y() / D));
        float const sp = std::sin(lens.getRho()), cp = std::cos(lens.getRho());
        D = sigma() * cp - double(q.y()) * sp;
        q = FPoint(float(sigma() * q.x() / D), float(sigma() * (double(q.y()) * cp + sigma() * sp) / D));
        float const r = std::sqrt(q.x() * q.x() + q.y() * q.y());
        float const a = float(std::atan2(double(r), sigma()) / atanInverseSigma());
        // Only an exact zero radius needs the guard against 0 / 0. A NaN radius, as for a
        // direction behind the lens, fails the test and stays NaN.
        FPoint const d = r == 0 ? FPoint(0, 0) : FPoint(float(double(a) * q.x() / r), float(double(a) * q.y() / r));
        return ImagePoint(planar(fromCanonical, FPoint(float(d.x() + shiftX()), float(d.y() + shiftY()))));
    }

    CurvoLens const &lens;
    PlainPerspective projection;
    // Members are initialised in this order whatever the constructor's list says: map must stand
    // before inverseMap and toCanonical before fromCanonical, which are computed from them.
    Transformation map, inverseMap, toCanonical, fromCanonical, toCCD;
};

// The second model's laws, step by step.
FPoint alongDirection(CartesianVector const &vp, float r, bool normaliseFirst)
{
    if (!std::isfinite(r))
        return FPoint(0, 0);
    float const z = vp.zComponent();
    FVector d(vp.xComponent() / z, vp.yComponent() / z);
    // Dividing by a negative z has turned both components round; this restores the side on which
    // the direction really lies.
    if (z < 0)
        d = d.negative();
    FPoint out;
    // On paper both branches give the same point, but they round differently, so each law has to
    // keep its own: the linear law uses the single factor, the other two normalise first.
    if (normaliseFirst) {
        FVector const u = d.normalize();
        out = FPoint(u.x() * r, u.y() * r);
    } else {
        float const factor = r / d.length();
        if (!std::isfinite(factor))
            return FPoint(0, 0);
        out = FPoint(d.x() * factor, d.y() * factor);
    }
    if (std::isfinite(out.x()) && std::isfinite(out.y()))
        return out;
    // Reached, for instance, when z is 0 and d has become infinite. The direction is then taken
    // from x and y alone, in double precision. The test !(len > 0) also catches a NaN length.
    double const len = std::sqrt(double(vp.xComponent()) * vp.xComponent() + double(vp.yComponent()) * vp.yComponent());
    if (!(len > 0) || !std::isfinite(len))
        return FPoint(0, 0);
    return FPoint(float(vp.xComponent() / len * r), float(vp.yComponent() / len * r));
}

float offAxisAngle(CartesianVector const &vp)
{
    double const x = vp.xComponent(), y = vp.yComponent(), z = vp.zComponent();
    float const c = float(z / std::sqrt(x * x + y * y + z * z));
    float const a = float(std::acos(double(c)));
    if (std::isfinite(a))
        return a;
    // A cosine rounded to just outside -1 to 1 makes acos return NaN; it stands for an angle of 0
    // or pi. A NaN cosine, as a zero vector gives, is passed on.
    return c > 1 ? 0.0f : c < -1 ? 3.1415927f : a;
}

// All five Newton steps from 0.5; where a sixth would still move r, the root itself, found by a
// scan for the first change of sign and halving (*settled false then).
float solveCubic(float c0, float c1, float theta, bool *settled = nullptr)
{
    float r = 0.5f;
    for (int i = 0; i < 6; ++i) {
        double const rd = r;
        // With coefficients 0.05 and 0.95 and theta 0.5, the first step divides a residual of
        // -0.01875 by a slope of 0.9875 and moves r from 0.5 to about 0.519.
        float const next = float(rd - (double(c0) * rd * rd * rd + double(c1) * rd - theta) / (3.0 * c0 * rd * rd + c1));
        if (i == 5) {
            if (settled)
                *settled = !(std::fabs(double(next) - r) > 2e-6 * std::fabs(double(r)));
            // Written as a negated comparison so that a NaN counts as settled and r is returned as
            // it stands, not sent on to the scan.
            if (!(std::fabs(double(next) - r) > 2e-6 * std::fabs(double(r))))
                return r;
            break;
        }
        r = next;
    }
    // The nearest change of sign either side of zero, in steps of 0.01 split at a turning point
    // of the law, where two roots may lie closer than a step.
    auto law = [&](double x) { return double(c0) * x * x * x + double(c1) * x - theta; };
    // A law whose coefficients differ in sign turns at this r: -0.05 and 0.95 peak at about 1.59
    // where r is 2.52, so larger angles are met only at negative r, beyond -4.36. The value -1 can
    // never pass turn > k * 0.01, which switches the split off.
    double const turn = c0 * c1 < 0 ? std::sqrt(-double(c1) / (3.0 * c0)) : -1;
    // Needs a change of sign between a and b. The midpoint replaces the end that has its sign, so
    // the root stays enclosed; 200 halvings of at most 0.01 go on past what a double can resolve.
    auto halve = [&](double a, double b) {
        bool const rising = law(a) <= 0;
        for (int i = 0; i < 200; ++i) {
            double const m = 0.5 * (a + b);
            ((law(m) <= 0) == rising ? a : b) = m;
        }
        return float(0.5 * (a + b));
    };
    for (int k = 0; k < 2000; ++k)
        for (double way : {1.0, -1.0}) {
            double const near = way * k * 0.01, far = way * (k + 1) * 0.01;
            double const split = turn > k * 0.01 && turn < (k + 1) * 0.01 ? way * turn : far;
            if ((law(near) <= 0) != (law(split) <= 0))
                return halve(near, split);
            if ((law(split) <= 0) != (law(far) <= 0))
                return halve(split, far);
        }
    return r;   // no root: the steps as they are
}

// The cubic law's image and whether its five steps settled.
FPoint plainCubic(SphericalProjection const &p, SphericalVector const &v, bool &settled)
{
    CartesianVector const vp = p.getForward().transform(CartesianVector(v));
    float const c0 = p.getCoefficients().getElement(0), c1 = p.getCoefficients().getElement(1);
    return alongDirection(vp, solveCubic(c0, c1, offAxisAngle(vp), &settled), true);
}

// Expects type 0, 2 or 3; any other number ends in the cubic. For type 2 with the fixture's
// coefficients, theta 1.48 gives c1 * 1.48 / (1 - 0.148), which is the shorter half side.
FPoint plainLaw(int type, SphericalProjection const &p, SphericalVector const &v)
{
    Transformation const forward = p.getForward();
    CartesianVector const vp = forward.transform(CartesianVector(v));
    float const c0 = p.getCoefficients().getElement(0), c1 = p.getCoefficients().getElement(1);
    float const theta = offAxisAngle(vp);
    switch (type) {
    case 0: return alongDirection(vp, c1 * theta, false);
    case 2: return alongDirection(vp, float(double(c1) * theta / (1.0 - double(c0) * theta)), true);
    default: return alongDirection(vp, solveCubic(c0, c1, theta), true);
    }
}

RasterPoint plainRaster(int type, CurvoLensII const &lens, SphericalVector const &v)
{
    ProjectionImager const &imager = *lens.getImager();
    FTransformation const forward(RadianAngle(lens.getLensInformation().upAngle), FVector(0, 0), 1.0f);
    FPoint const r = forward.transform(plainLaw(type, *imager.getProjection(), v));
    float const half = imager.getScale() * 0.5f;
    float const x = float(double(r.x()) * half + imager.getCentre().x());
    float const y = float(imager.getCentre().y() - double(r.y()) * half);
    return RasterPoint(truncateToInt32(double(x) + 0.5), truncateToInt32(double(y) + 0.5));
}

void expectFirstModelSteps(CurvoLens const &lens)
{
    PlainFirstModel const plain(lens);
    float const w = lens.getLensImageWidth(), h = lens.getLensImageHeight();
    float const side = std::min(w, h);
    int mismatches = 0, points = 0;
    for (float y = -20; y < h + 20; y += 6.3f)
        for (float x = -20; x < w + 20; x += 6.3f) {
            ImagePoint const p(x / side, y / side);
            // The lens's own v feeds both sides of the next two checks, so an error in this
            // mapping is not counted again against the others.
            SphericalVector const v = lens.getSphericalVector(p);
            mismatches += !sameBits(v, plain.direction(p));
            mismatches += !sameBits(lens.getImagePoint(v), plain.imagePoint(v));
            mismatches += !sameBits(lens.getCCDImagePoint(v), planar(plain.toCCD, plain.imagePoint(v)));
            ++points;
        }
    // Every direction, also behind the lens and at the poles.
    for (float lat = -1.5708f; lat <= 1.5708f; lat += 0.0131f)
        for (float lon = -3.1416f; lon <= 3.1416f; lon += 0.0137f) {
            SphericalVector const v = dir(lat, lon);
            mismatches += !sameBits(lens.getImagePoint(v), plain.imagePoint(v));
            ++points;
        }
    EXPECT_EQ(0, mismatches) << "of " << points << " points";
}

}  // namespace

TEST(MappingExactness, FirstModelEqualsItsStepsOnADenseGrid)
{
    CurvoLens lens = firstModelLens();
    expectFirstModelSteps(lens);
    // The kept constants follow every setter they come from.
    lens.setFisheyeCorrection(1.07f);
    lens.setOpticalAxisXOffset(-11.5f);
    lens.setOpticalAxisYOffset(7.25f);
    lens.setLensImageWidth(1500);
    lens.setLensImageHeight(1300);
    lens.setLensHeading(-0.03f);
    lens.setLensPitch(0.02f);
    lens.setLensBank(-0.1f);
    lens.setLensAxis(dir(-0.7f, 2.9f));
    // The call builds a new plain model from the changed lens, so a constant the lens failed to
    // renew after one of the setters would show up as mismatches.
    expectFirstModelSteps(lens);
    // Portrait images take the other canonical scale; an identity map skips its division.
    CurvoLens portrait = firstModelLens(1216, 1616);
    portrait.setTransformations(Transformation());
    expectFirstModelSteps(portrait);
}

TEST(MappingExactness, SecondModelEqualsItsStepsOnADenseGrid)
{
    struct Case
    {
        int type;
        float up;
    } const cases[] = {{0, 0}, {0, 0.4f}, {2, -0.2f}, {3, 0}, {3, 0.3f}};
    for (Case const &c : cases) {
        CurvoLensII::LensInfo info = lensInfo(c.type, 1216, 1000);
        info.upAngle = c.up;
        CurvoLensII const lens(info);
        SphericalProjection const &projection = *lens.getImager()->getProjection();
        int mismatches = 0, points = 0;
        for (float lat = -1.5708f; lat <= 1.5708f; lat += 0.0117f)
            for (float lon = -3.1416f; lon <= 3.1416f; lon += 0.0123f) {
                SphericalVector const v = dir(lat, lon);
                // Compared before the up angle and the rounding to whole pixels, which could hide
                // a small difference. The raster check that follows covers those two steps.
                mismatches += !sameBits(projection.sphericalToProjection(v), plainLaw(c.type, projection, v));
                RasterPoint const r = lens.sphericalToRaster(v), q = plainRaster(c.type, lens, v);
                mismatches += r.x() != q.x() || r.y() != q.y();
                ++points;
            }
        EXPECT_EQ(0, mismatches) << "type " << c.type << ", " << points << " directions";
    }
}

TEST(MappingExactness, CubicLawEqualsItsStepsForCoefficientsOfEitherSign)
{
    // Laws with one root per angle start near it; the others take the steps from 0.5. Where those
    // stop short, the root is solved for: within an ulp or two of it, not bit for bit.
    struct Coefficients
    {
        float c0, c1;
        // With 0.0 and 1.2 the law is a straight line and the first step lands on theta / 1.2.
        // With 3.0 and 0.0 the slope vanishes at zero: for theta 0 each step only multiplies r by
        // 2 / 3, so five of them stop at about 0.066 and the root has to be solved for.
        bool shortSteps;   // some directions need the root solved for
    } const cases[] = {{0.05f, 0.95f, false}, {0.2f, 0.7f, true},   {0.0f, 1.2f, false},   {-0.05f, -0.9f, false},
                       {1.5f, 0.01f, true},   {-0.05f, 0.95f, true}, {0.05f, -0.95f, true}, {3.0f, 0.0f, true}};
    for (Coefficients const &c : cases) {
        Vector coefficients(3);
        coefficients.setElement(0, c.c0);
        coefficients.setElement(1, c.c1);
        CubicSphericalProjection const law(dir(0.1f, -0.4f), coefficients, RadianAngle(0.2f));
        int mismatches = 0, points = 0, solved = 0;
        for (float lat = -1.5708f; lat <= 1.5708f; lat += 0.0117f)
            for (float lon = -3.1416f; lon <= 3.1416f; lon += 0.0123f) {
                SphericalVector const v = dir(lat, lon);
                bool settled = true;
                FPoint const ours = law.sphericalToProjection(v), plain = plainCubic(law, v, settled);
                if (settled)
                    mismatches += !sameBits(ours, plain);
                else
                    mismatches += !almostEqual(ours.x(), plain.x(), 2) || !almostEqual(ours.y(), plain.y(), 2);
                solved += !settled;
                ++points;
            }
        EXPECT_EQ(0, mismatches) << "c0 " << c.c0 << ", c1 " << c.c1 << ", " << points << " directions";
        // Keeps the tolerant comparison honest: a law marked false must settle in every direction,
        // and one marked true must really reach the solved case at least once.
        EXPECT_EQ(c.shortSteps, solved > 0) << "c0 " << c.c0 << ", c1 " << c.c1 << ": " << solved << " solved";
    }
}

TEST(MappingExactness, TileSenseAsTheTripleProductGivesIt)
{
    // Triangles of every size and both senses, down to nearly flat ones.
    int checked = 0;
    for (float size : {1.0f, 0.1f, 1e-3f, 1e-5f})
        for (float lat = -1.5f; lat <= 1.5f; lat += 0.37f)
            for (float lon = -3.0f; lon <= 3.0f; lon += 0.41f)
                for (float skew : {-1.0f, 0.0f, 1e-3f, 0.7f}) {
                    SphericalVector const a = dir(lat, lon), b = dir(lat, lon + size),
                                          c = dir(lat + size, lon + size * skew);
                    for (bool reversed : {false, true}) {
                        std::vector<SphericalVector> const v = reversed ? std::vector<SphericalVector>{a, c, b}
                                                                        : std::vector<SphericalVector>{a, b, c};
                        bool plain = true;
                        for (std::size_t i = 0; i < 3; ++i) {
                            CartesianPoint const p0(v[i]), p1(v[(i + 1) % 3]), p2(v[(i + 2) % 3]);
                            CartesianVector const e = p1.difference(p0), f = p2.difference(p1);
                            // At each corner the cross product of the two edges must not point
                            // inwards, against the corner's own direction. All three corners have
                            // to agree, and a product of exactly zero still counts as
                            // counterclockwise.
                            plain = plain && e.crossProduct(f).innerProduct(CartesianVector(p1)) >= 0;
                        }
                        EXPECT_EQ(plain, SphericalPolygon(v).isCounterclockwise());
                        ++checked;
                    }
                }
    EXPECT_GT(checked, 1000);
}

TEST(MappingExactness, VertexImageCacheMapsEachDirectionOnce)
{
    int calls = 0;
    auto const map = [&calls](SphericalVector const &v) {
        ++calls;
        return ImagePoint(v.latitude().radians() * 2, v.longitude().radians() * 3);
    };
    VertexImageCache cache(4);   // far fewer than asked for: the table grows
    // The 1000 latitudes differ, so the first round calls map once per direction. The second round
    // asks for the same keys and must add no calls, even though the table has grown in between.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 1000; ++i) {
            SphericalVector const v = dir(float(i) * 1e-3f, float(i % 7));
            ImagePoint const p = cache.get(v, map);
            EXPECT_EQ(float(i) * 1e-3f * 2, p.x());
            EXPECT_EQ(float(i % 7) * 3, p.y());
        }
    EXPECT_EQ(1000, calls);
    // Signed zeros are different keys; a null direction is mapped every time.
    cache.get(dir(-0.0f, 0.0f), map);
    cache.get(SphericalVector(), map);
    cache.get(SphericalVector(), map);
    EXPECT_EQ(1003, calls);
}
