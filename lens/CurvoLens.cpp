/*
 * Maps between directions on the sphere and points of a fisheye image, and converts a lens to and
 * from its packed calibration record. From image to sphere a point is scaled to canonical
 * coordinates, freed of the fisheye, turned by pitch, heading and bank, sent through the inverse
 * extent map and projected around the lens axis; getImagePoint undoes these steps in reverse
 * order. The mappings read derived state: trig follows the angles, sigma, offsets and image size,
 * and planar follows the matrices. Whoever changes a source value must refresh what derives from
 * it before the next mapping.
 */
#include "lens/CurvoLens.h"

#include "core/Logger.h"
#include "geometry/FloatRounding.h"
#include "geometry/FloatToInt.h"
#include "geometry/GeometryText.h"
#include "geometry/Matrix.h"
#include "geometry/PerspectiveSteps.h"
#include "geometry/PointSteps.h"
#include "geometry/Projection.h"
#include "lens/FloatDegrees.h"
#include "lens/RecordWords.h"
#include "lens/VertexImageCache.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace local {

namespace {

// (p.x, p.y, 1) M, then divided by the third component: Transformation::transform and the FPoint
// of the CartesianPoint, written out (every transformation here is a plain one). A third
// component of exactly 1 (an affine map) leaves the quotients as they are.
inline FPoint applyPlanar(double const (&m)[3][3], FPoint const &p)
{
    // The sums run in double and each component is rounded once; the divisions that follow are
    // done in float.
    double const x = p.x(), y = p.y();
    float out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = roundToFloat(x * m[0][c] + y * m[1][c] + 1.0 * m[2][c]);
    if (out[2] == 1.0f)
        return FPoint(out[0], out[1]);
    return FPoint(out[0] / out[2], out[1] / out[2]);
}

// A map that only scales and shifts each axis, with shifts that are not -0: for finite
// coordinates the zero terms add only zeros and the third component is exactly 1, so that
// x a + tx is what the whole product gives, to the sign of a zero.
// The identity adds only +0 (which turns -0 into +0, as the product does).
template <class Map>
inline FPoint applyPlanar(Map const &map, FPoint const &p)
{
    // An infinite coordinate has to take the whole product: there infinity times a zero entry
    // gives NaN, which this short cut would lose.
    if (map.axisAligned && std::isfinite(p.x()) && std::isfinite(p.y())) {
        if (map.identity)
            return FPoint(p.x() + 0.0f, p.y() + 0.0f);
        if (map.inFloat)
            return FPoint(p.x() * map.scale[0] + map.shift[0], p.y() * map.scale[1] + map.shift[1]);
        // Reached for scales such as 0.3, where float steps might round differently; product and
        // sum stay in double and are rounded once.
        return FPoint(roundToFloat(double(p.x()) * map.m[0][0] + map.m[2][0]),
                      roundToFloat(double(p.y()) * map.m[1][1] + map.m[2][1]));
    }
    return applyPlanar(map.m, p);
}

// Whether float arithmetic gives for x a + b (x a finite float, a and b floats, b not -0) the float
// that the double steps round to: with b = +0 and |a| >= 1 the product is exact in double, rounded
// once either way and never to a zero of another sign; with a a power of two it is exact in float
// too, and b either lies within 28 binades of it (the sum then exact in double) or so far off that
// both round to the larger term.
bool sameInFloat(double a, double b)
{
    // Below 1 the product can underflow. With x = -1e-45 and a = 0.3 the float product is -0 and
    // adding +0 makes it +0, while the double steps keep a tiny negative number that rounds to -0.
    if (b == 0)
        return std::isfinite(a) && std::fabs(a) >= 1;
    int e;
    // frexp returns a fraction from 0.5 up to 1, so exactly the powers of two give 0.5: a = 2
    // yields 0.5 with e = 2 and qualifies, a = 3 yields 0.75 and does not. Zero yields 0 and fails
    // too.
    bool const powerOfTwo = std::fabs(std::frexp(a, &e)) == 0.5 && e >= -24 && e <= 25;
    return powerOfTwo && std::fabs(b) >= 0x1p-100 && std::fabs(b) <= 0x1p100;
}

// Widens a matrix once and sorts it into the cases applyPlanar tells apart, so that the choice
// costs only a few flag tests per point. It must run again whenever the matrix changes.
template <class Map>
inline void setPlanar(Map &map, Transformation const &t)
{
    steps::widen(t, map.m);
    double const(&m)[3][3] = map.m;
    auto const plusZeroOrNot = [](double v) { return v != 0 || !std::signbit(v); };
    // The comparisons are exact on purpose, as the short cuts must give the same floats as the
    // whole product. A NaN entry fails them, so an inverse filled with NaN by safeInverse takes
    // the whole product and its NaN reaches the result.
    map.axisAligned = m[0][1] == 0 && m[1][0] == 0 && m[0][2] == 0 && m[1][2] == 0 && m[2][2] == 1 &&
                      plusZeroOrNot(m[2][0]) && plusZeroOrNot(m[2][1]);
    map.identity = map.axisAligned && m[0][0] == 1 && m[1][1] == 1 && m[2][0] == 0 && m[2][1] == 0;
    map.inFloat = map.axisAligned && sameInFloat(m[0][0], m[2][0]) && sameInFloat(m[1][1], m[2][1]);
    map.scale[0] = float(m[0][0]);
    map.scale[1] = float(m[1][1]);
    map.shift[0] = float(m[2][0]);
    map.shift[1] = float(m[2][1]);
}

// The steps of the mappings, shared by the public step operations and the whole mappings so
// that both compute the same.
// The divisions by atan(1 / sigma) and by r are multiplications by inverses (kept, or computed
// while the arc tangent is): within an ulp of a double of the quotients, below what the float
// rounding that follows keeps.
inline FPoint perspectiveToRawOf(FPoint const &q, double sigma, double inverseSigma, double inverseAtanInverseSigma,
                                 double shiftX, double shiftY)
{
    // The law makes the new radius atan(r / sigma) / atan(1 / sigma). Radius 1 therefore stays 1
    // for a positive sigma; with sigma = 1, radius 0.5 becomes 0.4636 / 0.7854 = 0.590.
    float const r = std::sqrt(q.x() * q.x() + q.y() * q.y());
    // Infinite when r is 0, but then it is not used: the test below leaves d at the origin, and
    // the result is the shift alone.
    double const inverseR = 1.0 / r;
    float const a = roundToFloat(trig::atan2Below(double(r), sigma, inverseSigma) * inverseAtanInverseSigma);
    FPoint d(0, 0);
    if (r != 0)
        d = FPoint(roundToFloat(double(a) * q.x() * inverseR), roundToFloat(double(a) * q.y() * inverseR));
    return FPoint(roundToFloat(d.x() + shiftX), roundToFloat(d.y() + shiftY));
}

// Turns the ray (q.x, q.y, sigma) about the vertical axis and cuts it again with the plane at
// distance sigma. With sigma = 1 and 45 degrees, (1, 0) gives D = 1.414 and lands on (0, 0). D
// reaches 0 when the turned ray runs parallel to the plane, and the division then gives no finite
// point.
inline FPoint headingOf(FPoint const &q, float s, float c, double sigma)
{
    double const D = double(q.x()) * s + sigma * c;
    return FPoint(roundToFloat(sigma * (double(q.x()) * c - sigma * s) / D), roundToFloat(sigma * q.y() / D));
}

// The same turn with the sine negated, which undoes headingOf for equal s and c: with sigma = 1
// and 45 degrees, (0, 0) goes back to (1, 0).
inline FPoint unheadingOf(FPoint const &q, float s, float c, double sigma)
{
    double const D = sigma * c - double(q.x()) * s;
    return FPoint(roundToFloat(sigma * (double(q.x()) * c + sigma * s) / D), roundToFloat(sigma * q.y() / D));
}

// headingOf with x and y exchanged: the ray turns about the horizontal axis, so y takes part in D
// and x is only rescaled.
inline FPoint pitchOf(FPoint const &q, float s, float c, double sigma)
{
    double const D = double(q.y()) * s + sigma * c;
    return FPoint(roundToFloat(sigma * q.x() / D), roundToFloat(sigma * (double(q.y()) * c - sigma * s) / D));
}

// Undoes pitchOf for the same sine and cosine, again by negating the sine.
inline FPoint unpitchOf(FPoint const &q, float s, float c, double sigma)
{
    double const D = sigma * c - double(q.y()) * s;
    return FPoint(roundToFloat(sigma * q.x() / D), roundToFloat(sigma * (double(q.y()) * c + sigma * s) / D));
}

// FPoint::rotate about the origin, with the bank's sine and cosine kept.
inline FPoint bankOf(FPoint const &q, double s, double c)
{
    return FPoint(roundToFloat(q.x() * c - q.y() * s), roundToFloat(q.x() * s + q.y() * c));
}

// Applies the transposed rotation, which is the inverse of bankOf for the same sine and cosine.
inline FPoint unbankOf(FPoint const &q, double s, double c)
{
    return FPoint(roundToFloat(q.x() * c + q.y() * s), roundToFloat(-(q.x() * s) + q.y() * c));
}

// A singular matrix cannot be inverted: its inverse maps everything to NaN rather than throwing
// out of an operation that reports nothing.
Transformation safeInverse(Transformation const &m)
{
    try {
        return m.inverse();
    } catch (MatrixException const &) {
        float const nan = std::numeric_limits<float>::quiet_NaN();
        float const e[3][3] = {{nan, nan, nan}, {nan, nan, nan}, {nan, nan, nan}};
        return Transformation(e);
    }
}

char const kCannotUnpack[] = "Curvo calibration image extent is longer than supported, can't unpack";
char const kCannotPack[] = "Curvo calibration image extent is longer than supported, can't pack";
char const kNotAPolygon[] = "Curvo calibration image extent is not a valid polygon <= 2 points";

}  // namespace

void CurvoLens::trace(int line) const { LogTrace(4, "CurvoLens::CurvoLens(), line: %d, this: %p", line, (void const *)this); }

// No lens axis is set here, and without a projection getSphericalVector returns a default vector,
// getImagePoint returns (0, 0) and generateTiles returns false. With sigma 0 the kept inverse of
// sigma is infinite, so real values have to be set before mapping.
CurvoLens::CurvoLens()
    : CurvoLensBase(6, 6, 1616, 1216, 0, 0, 0, 0, 0, 0, 0), pixelDensity(0), ptzFlag(false), mirroredFlag(false),
      rotatingFlag(false), sphericalPositionValidFlag(true)
{
    trace(__LINE__);
    refreshTrigonometry();
    refreshPlanarMaps();
}

// The base and the extent are initialised before the body runs, which the calls below rely on: the
// trigonometry and the matrices read the image size and angles, the density reads size and extent.
CurvoLens::CurvoLens(unsigned lensNumber, unsigned lensCount, float width, float height, float sigma, float lambda,
                     float rho, float beta, float xOffset, float yOffset, SphericalVector const &axis,
                     SphericalPolygon const &extent, unsigned char drawOrder, bool ptz, bool mirrored,
                     bool rotating)
    : CurvoLensBase(lensNumber, lensCount, width, height, sigma, lambda, rho, beta, xOffset, yOffset, drawOrder),
      imageExtent(extent), pixelDensity(0), ptzFlag(ptz), mirroredFlag(mirrored), rotatingFlag(rotating),
      sphericalPositionValidFlag(true)
{
    trace(__LINE__);
    refreshTrigonometry();
    setLensAxis(axis);
    setTransformations(Transformation());
    computePixelDensity();
}

// Unpacks what PackInto writes. The lens number is not part of the record and comes from the
// caller. isPTZ can switch the PTZ flag on but not off, since it is or-ed with bit 0x01. Bit 0x40
// is stored inverted: a record with flags 0 means a valid spherical position.
CurvoLens::CurvoLens(unsigned lensNumber, CurvoLensCalibrationUint32Type_v1 const &r, bool isPTZ)
    : CurvoLensBase(lensNumber, r.lensCount, float(getRecordWord(r.imageWidth)), float(getRecordWord(r.imageHeight)),
           getRecordFloat(r.sigma), getRecordFloat(r.lambda), getRecordFloat(r.rho), getRecordFloat(r.beta),
           getRecordFloat(r.opticalAxisXOffset), getRecordFloat(r.opticalAxisYOffset), r.drawOrder),
      pixelDensity(0), ptzFlag(isPTZ || (r.flags & 0x01)), mirroredFlag(r.flags & 0x02),
      rotatingFlag(r.flags & 0x04), sphericalPositionValidFlag(!(r.flags & 0x40))
{
    trace(__LINE__);
    refreshTrigonometry();
    setLensAxis(SphericalVector(RadianAngle(getRecordFloat(r.lensAxisLatitude)),
                                RadianAngle(getRecordFloat(r.lensAxisLongitude))));
    // The count is tested before the loop because it decides how far r.extent is read. Vertices
    // are stored as latitude, longitude pairs in radians, so vertex 2 sits in elements 4 and 5.
    unsigned const n = r.extentVertexCount;
    if (n > 6)
        throw SystemError(__FILE__, __LINE__, kCannotUnpack);
    SphericalPolygon extent;
    for (unsigned i = 0; i < n; ++i)
        extent.addVertex(SphericalVector(RadianAngle(getRecordFloat(r.extent[2 * i])),
                                         RadianAngle(getRecordFloat(r.extent[2 * i + 1]))));
    imageExtent = extent;
    computePixelDensity();
    // The nine floats are stored row by row: element 5 becomes m[1][2].
    float m[3][3];
    for (int i = 0; i < 9; ++i)
        m[i / 3][i % 3] = getRecordFloat(r.mapImageExtent[i]);
    setTransformations(Transformation(m));
}

// Builds a lens from the old calibration, whose angles are in degrees. It starts as a default lens
// and is then assigned a complete one with sigma 1 and the three correction angles 0; the lens
// number also serves as draw order.
CurvoLens::CurvoLens(unsigned lensNumber, OldstyleLensCalibrationDoubleType_t const &cal, float width, float height,
                     bool flip)
    : CurvoLens()
{
    RadianAngle const fov = RadiansOfFloatDegrees(cal.LensFOV);
    // A direction half the field of view off the axis meets the plane at distance 1 at tan(fov /
    // 2), and f scales that to 1. A field of 90 degrees gives f = 1, one of 60 degrees gives
    // 1.732.
    float const f = 1.0f / std::tan(fov.radians() / 2);
    SphericalVector const axis(RadiansOfFloatDegrees(cal.LensPitch), RadiansOfFloatDegrees(cal.LensHeading));
    float const m[3][3] = {{f, 0, 0}, {0, flip ? -f : f, 0}, {0, 0, 1}};
    Transformation const M(m);
    SphericalPolygon const extent(axis, fov, float(height / width));
    *this = CurvoLens(lensNumber, 6, width, height, 1.0f, 0, 0, 0, float(cal.LensXoffset), float(cal.LensYoffset),
                      axis, extent, static_cast<unsigned char>(lensNumber), false, false, false);
    setTransformations(M);
    // The corners are read while the map is still without roll. Once the roll is in, the same
    // image points are mapped back to the sphere, so the extent turns with the image. Reading them
    // after the roll is set would only give back the old extent.
    std::vector<ImagePoint> const points = getExtentsAsImagePoints();
    // The bank goes into the extent map as a rotation about z, not into beta, which stays 0;
    // applying it in both places would turn the image twice.
    RotationalTransformation const roll(RadianAngle(-RadiansOfFloatDegrees(cal.LensBank).radians()),
                                        CartesianVector(0, 0, 1));
    setTransformations(M.concatenate(roll));
    setImageExtents(points);
}

CurvoLens::CurvoLens(char *, unsigned lensNumber) : CurvoLens() { setLensNumber(lensNumber); }

void CurvoLens::refreshTrigonometry()
{
    // Adding +0 changes only an angle of -0, which becomes +0. The values from h0 and p0 are thus
    // exactly those of correctHeading and correctPitch for a correction of +0, while the others
    // keep the sign of the angle.
    float const h0 = getLambda() + 0.0f, h = getLambda(), p0 = getRho() + 0.0f, p = getRho();
    trig.sinHeading0 = std::sin(h0);
    trig.cosHeading0 = std::cos(h0);
    trig.sinHeading = std::sin(h);
    trig.cosHeading = std::cos(h);
    trig.sinPitch0 = std::sin(p0);
    trig.cosPitch0 = std::cos(p0);
    trig.sinPitch = std::sin(p);
    trig.cosPitch = std::cos(p);
    trig.sinBank = std::sin(double(getBeta()));
    trig.cosBank = std::cos(double(getBeta()));
    // Equals atan(1 / sigma) for a positive sigma and gives a quarter turn at sigma 0 without a
    // division.
    trig.atanInverseSigma = std::atan2(1.0, double(getSigma()));
    trig.sigma = getSigma();
    trig.inverseSigma = 1.0 / trig.sigma;
    trig.inverseAtanInverseSigma = 1.0 / trig.atanInverseSigma;
    // The offsets become fractions of half the image size: 80.8 on a width of 1616 gives 0.1. This
    // is why the size setters refresh the trigonometry as well.
    trig.shiftX = 2.0 * getOpticalAxisXOffset() / getLensImageWidth();
    trig.shiftY = 2.0 * getOpticalAxisYOffset() / getLensImageHeight();
}

// The base setter has to come first, because refreshTrigonometry reads the new value back through
// the getters. The setters of the angles and offsets below keep the same order.
void CurvoLens::setFisheyeCorrection(float sigma)
{
    Lens::setFisheyeCorrection(sigma);
    refreshTrigonometry();
}

void CurvoLens::setLensPitch(float rho)
{
    Lens::setLensPitch(rho);
    refreshTrigonometry();
}

void CurvoLens::setLensHeading(float lambda)
{
    Lens::setLensHeading(lambda);
    refreshTrigonometry();
}

void CurvoLens::setLensBank(float beta)
{
    Lens::setLensBank(beta);
    refreshTrigonometry();
}

void CurvoLens::setOpticalAxisXOffset(float x)
{
    Lens::setOpticalAxisXOffset(x);
    refreshTrigonometry();
}

void CurvoLens::setOpticalAxisYOffset(float y)
{
    Lens::setOpticalAxisYOffset(y);
    refreshTrigonometry();
}

CurvoLens::CurvoLens(CurvoLens const &o) = default;
CurvoLens &CurvoLens::operator=(CurvoLens const &o) = default;

CurvoLens::~CurvoLens() { LogTrace(4, "CurvoLens::~CurvoLens(), line: %d, this: %p", __LINE__, (void const *)this); }

// A lens of another kind compares unequal. A derived lens such as CurvoCubicLens passes the cast,
// and then only its CurvoLens part is compared. The dereferenced operands pick the CurvoLens
// overload, so this does not call itself.
bool CurvoLens::operator==(Lens const &other) const
{
    CurvoLens const *o = dynamic_cast<CurvoLens const *>(&other);
    return o && *this == *o;
}

bool CurvoLens::operator==(CurvoLens const &o) const
{
    if (!objectEqual(o) || lensAxis != o.lensAxis || !(imageExtent == o.imageExtent) ||
        imageToCCD != o.imageToCCD || imagePointToCanonical != o.imagePointToCanonical)
        return false;
    // Projections are compared by value, not by pointer: copies with their own objects can be
    // equal, and a lens without one equals only another without one.
    if (bool(projection) != bool(o.projection) || (projection && *projection != *o.projection))
        return false;
    return mapImageExtent == o.mapImageExtent && inverseMapImageExtent == o.inverseMapImageExtent &&
           ptzFlag == o.ptzFlag && mirroredFlag == o.mirroredFlag && rotatingFlag == o.rotatingFlag;
}

FPoint CurvoLens::correctedToRaw(FPoint const &) const { return FPoint(0, 0); }
FPoint CurvoLens::rawToCorrected(FPoint const &) const { return FPoint(0, 0); }

// Sets the extent map together with everything derived from it and from the image size, which must
// be known by now. The inverse is kept so that getSphericalVector need not invert for each point.
void CurvoLens::setTransformations(Transformation const &m)
{
    mapImageExtent = m;
    inverseMapImageExtent = safeInverse(m);
    float const w = getLensImageWidth(), h = getLensImageHeight();
    // Image points are measured in units of the shorter side. For 1616 by 1216 the CCD factor is
    // 1216 and the shifts are -1.3289 and -1, so the image centre (0.6645, 0.5) lands on (0, 0) in
    // canonical coordinates.
    if (w > h) {
        imageToCCD = Transformation(h, h, RadianAngle(0.0f), 0, 0);
        imagePointToCanonical = Transformation(2, 2, RadianAngle(0.0f), -float(double(w) / h), -1);
    } else {
        imageToCCD = Transformation(w, w, RadianAngle(0.0f), 0, 0);
        imagePointToCanonical = Transformation(2, 2, RadianAngle(0.0f), -1, -float(double(h) / w));
    }
    canonicalToImagePoint = safeInverse(imagePointToCanonical);
    // Must stay last: it copies the five matrices set above into the form applyPlanar reads, and
    // run earlier it would keep old ones.
    refreshPlanarMaps();
}

void CurvoLens::refreshPlanarMaps()
{
    setPlanar(planar.map, mapImageExtent);
    setPlanar(planar.inverseMap, inverseMapImageExtent);
    setPlanar(planar.toCanonical, imagePointToCanonical);
    setPlanar(planar.fromCanonical, canonicalToImagePoint);
    setPlanar(planar.toCCD, imageToCCD);
}

// Inverse of perspectiveToRaw: takes off the shift, then makes the radius sigma * tan(r * atan(1 /
// sigma)). With sigma = 1, radius 0.5 becomes tan(22.5 degrees) = 0.414, 1 stays 1, and toward
// radius 2 the tangent grows without bound.
FPoint CurvoLens::fisheyeToPerspective(FPoint const &c) const
{
    double const sigma = trig.sigma;
    float const x = roundToFloat(c.x() - trig.shiftX);
    float const y = roundToFloat(c.y() - trig.shiftY);
    float const r = std::sqrt(x * x + y * y);
    float const t = roundToFloat(sigma * std::tan(trig.atanInverseSigma * r));
    // At the centre there is no direction to scale, and the division by r below would give NaN.
    if (r == 0)
        return FPoint(0, 0);
    return FPoint(roundToFloat(double(t) * x / r), roundToFloat(double(t) * y / r));
}

// getImagePoint calls the shared helper itself, not this method, so a change made only here would
// leave that mapping as it was.
FPoint CurvoLens::perspectiveToRaw(FPoint const &q) const
{
    return perspectiveToRawOf(q, trig.sigma, trig.inverseSigma, trig.inverseAtanInverseSigma, trig.shiftX,
                              trig.shiftY);
}

FPoint CurvoLens::correctHeading(FPoint const &q, float dh) const
{
    float s = trig.sinHeading0, c = trig.cosHeading0;
    // A correction of -0 is computed too, because it leaves an angle of -0 unchanged, whereas the
    // kept values belong to the angle plus +0.
    if (dh != 0 || std::signbit(dh)) {
        float const a = getLambda() + dh;
        s = std::sin(a);
        c = std::cos(a);
    }
    return headingOf(q, s, c, trig.sigma);
}

FPoint CurvoLens::uncorrectHeading(FPoint const &q) const
{
    return unheadingOf(q, trig.sinHeading, trig.cosHeading, trig.sigma);
}

FPoint CurvoLens::correctPitch(FPoint const &q, float dp) const
{
    float s = trig.sinPitch0, c = trig.cosPitch0;
    if (dp != 0 || std::signbit(dp)) {
        float const a = getRho() + dp;
        s = std::sin(a);
        c = std::cos(a);
    }
    return pitchOf(q, s, c, trig.sigma);
}

FPoint CurvoLens::uncorrectPitch(FPoint const &q) const
{
    return unpitchOf(q, trig.sinPitch, trig.cosPitch, trig.sigma);
}

FPoint CurvoLens::correctBank(FPoint const &q) const { return bankOf(q, trig.sinBank, trig.cosBank); }
FPoint CurvoLens::uncorrectBank(FPoint const &q) const { return unbankOf(q, trig.sinBank, trig.cosBank); }

// Goes through fisheyeToPerspective as a method, so a derived lens's override takes effect here;
// the other steps use the inline helpers with the kept sines and cosines.
SphericalVector CurvoLens::getSphericalVector(ImagePoint const &p) const
{
    if (!projection)
        return SphericalVector();
    FPoint q = fisheyeToPerspective(applyPlanar(planar.toCanonical, p));
    // Pitch is applied before heading. Rotations do not commute, so this order and the reverse one
    // in getImagePoint have to change together.
    q = headingOf(pitchOf(q, trig.sinPitch0, trig.cosPitch0, trig.sigma), trig.sinHeading0, trig.cosHeading0,
                  trig.sigma);
    q = bankOf(q, trig.sinBank, trig.cosBank);
    bool valid;
    // Naming the class in the call rules out virtual dispatch.
    return projection->PerspectiveProjection::projectionToSpherical(applyPlanar(planar.inverseMap, q), valid);
}

SphericalVector CurvoLens::getSphericalVector(CCDPoint const &p) const { return getSphericalVector(CCDToImage(p)); }

ImagePoint CurvoLens::getImagePoint(SphericalVector const &v) const
{
    if (!projection)
        return ImagePoint(0, 0);
    bool valid;
    FPoint q = applyPlanar(planar.map, projection->toPlane(v, valid));
    // Bank, heading and pitch are taken off in the reverse of the order in which
    // getSphericalVector puts them on; otherwise a point would not come back to where it started.
    q = unbankOf(q, trig.sinBank, trig.cosBank);
    q = unpitchOf(unheadingOf(q, trig.sinHeading, trig.cosHeading, trig.sigma), trig.sinPitch, trig.cosPitch,
                  trig.sigma);
    return ImagePoint(applyPlanar(planar.fromCanonical,
                                  perspectiveToRawOf(q, trig.sigma, trig.inverseSigma, trig.inverseAtanInverseSigma,
                                                     trig.shiftX, trig.shiftY)));
}

// flatten: GCC calls getImagePoint here directly where the virtual slot holds this class's own;
// inline there, its point does not come back through memory. Any other override is called.
__attribute__((flatten)) CCDPoint CurvoLens::getCCDImagePoint(SphericalVector const &v) const
{
    return CCDPoint(applyPlanar(planar.toCCD, getImagePoint(v)));
}


SphericalPolygon CurvoLens::getImageExtent() const { return imageExtent; }

void CurvoLens::setImageExtent(SphericalPolygon const &extent)
{
    imageExtent = extent;
    computePixelDensity();
}

SphericalVector CurvoLens::getLensAxis() const { return lensAxis; }

// The projection is built around one axis, so a new axis needs a new one. The extent is not turned
// along with it; a caller who wants it moved has to set it as well.
void CurvoLens::setLensAxis(SphericalVector const &axis)
{
    lensAxis = axis;
    projection.reset(new PerspectiveProjection(axis, 1.0f));
}

void CurvoLens::setLensImageWidth(float w)
{
    Lens::setLensImageWidth(w);
    refreshTrigonometry();
    computePixelDensity();
}

void CurvoLens::setLensImageHeight(float h)
{
    Lens::setLensImageHeight(h);
    refreshTrigonometry();
    computePixelDensity();
}

bool CurvoLens::isContained(SphericalVector const &v) const { return imageExtent.isContained(v); }
float CurvoLens::getPixelDensity() const { return pixelDensity; }
bool CurvoLens::isPTZ() const { return ptzFlag; }
bool CurvoLens::isMirrored() const { return mirroredFlag; }
bool CurvoLens::isRotating() const { return rotatingFlag; }
bool CurvoLens::getSphericalPositionValidFlag() const { return sphericalPositionValidFlag; }
void CurvoLens::setPTZFlag(bool flag) { ptzFlag = flag; }
void CurvoLens::setMirroredFlag(bool flag) { mirroredFlag = flag; }
void CurvoLens::setRotatingFlag(bool flag) { rotatingFlag = flag; }
void CurvoLens::setSphericalPositionValidFlag(bool flag) { sphericalPositionValidFlag = flag; }

// Pixels of the whole image per steradian of the extent: 1616 by 1216 pixels over 2 steradians
// give 982528. The result is stored, so each change of size or extent has to call this again.
void CurvoLens::computePixelDensity()
{
    double const pixels = double(getLensImageHeight()) * getLensImageWidth();
    pixelDensity = float(pixels / getImageExtent().sphericalArea().steradians());
}

FPoint CurvoLens::rawToPerspective(FPoint const &p, float a, float b, float c) const
{
    double const hw = getLensImageWidth() * 0.5, hh = getLensImageHeight() * 0.5;
    float const x = float(p.x() - getOpticalAxisXOffset() - b - hw);
    float const y = float(p.y() - getOpticalAxisYOffset() - c - hh);
    float const r = std::sqrt(x * x + y * y);
    // The fisheye law of fisheyeToPerspective in pixels, with half the width as unit radius and a
    // added to sigma for this call only. For width 1616 and a sum of 1, f is 808 and a radius of
    // 404 becomes 808 * tan(22.5 degrees) = 334.7.
    double const f = (double(getSigma()) + a) * hw;
    float const t = float(std::tan(std::atan2(hw, f) * r / hw));
    FPoint d(0, 0);
    if (r != 0)
        d = FPoint(float(t * f * x / r), float(t * f * y / r));
    return FPoint(float(d.x() + hw), float(d.y() + hw));
}

SphericalVector CurvoLens::idealCCDToSpherical(CCDPoint const &c) const
{
    double const w = getLensImageWidth(), h = getLensImageHeight();
    // Radians per pixel if the width spans 60 degrees, used for both axes. Neither sigma nor the
    // correction angles enter here.
    double const k = RadianAngle(DegreeAngle(60.0)).radians() / w;
    float const dx = float((c.x() - w / 2) * k), dy = float((c.y() - h / 2) * k);
    float const theta = std::atan2(dy, dx), r = std::sqrt(dx * dx + dy * dy);
    // At the middle of the right edge dx is 0.5236, which is 30 degrees, and dy is 0: the vector
    // gets r = 0.5236 and an angle of pi.
    return SphericalVector(lensAxis, RadianAngle(r), RadianAngle(float(3.141592653589793 - theta)));
}

// The points are mapped with the transformations and angles in force now, so those have to be set
// first. Setting the extent at the end also renews the pixel density.
void CurvoLens::setImageExtents(std::vector<ImagePoint> const &points)
{
    SphericalPolygon extent;
    for (ImagePoint const &p : points)
        extent.addVertex(getSphericalVector(p));
    setImageExtent(extent);
}

std::vector<ImagePoint> CurvoLens::getExtentsAsImagePoints() const
{
    std::vector<ImagePoint> points;
    for (SphericalVector const &v : imageExtent.getVertices())
        points.push_back(getImagePoint(v));
    return points;
}

// Appends to the list and leaves its existing entries in place; without a projection it returns
// false and adds nothing.
bool CurvoLens::generateTiles(std::vector<DisplayPolygon> &list) const
{
    if (!projection)
        return false;
    SphericalPolygonList tiles = getImageExtent().tile(4);
    CTraceStream ts;
    ts << "CurvoLens::generateTiles() this: " << (void const *)this << " lens: " << getLensNumber() << " got "
       << tiles.size() << " tiles";
    ts.trace(4, "INFO: ");
    list.reserve(list.size() + tiles.size());
    // The cache lives for this call only, so no image point outlasts a later change of the lens.
    VertexImageCache cache(tiles.size());
    auto const map = [this](SphericalVector const &v) { return getImagePoint(v); };
    for (SphericalPolygon &tile : tiles) {
        unsigned const n = tile.GetNumberOfVertices();
        std::vector<ImagePoint> points;
        points.reserve(n);
        for (unsigned k = 0; k < n; ++k)
            points.push_back(cache.get(tile.getVertex(k), map));
        // The tile is moved from here, so its vertices have to be read before this point; that is
        // also why the loop takes the tiles by non-const reference.
        list.push_back(DisplayPolygon(std::move(tile), std::move(points)));
    }
    return true;
}

void CurvoLens::PackInto(CurvoLensCalibrationUint32Type_v1 &r) const
{
    // Clearing first leaves zeros in the extent entries beyond the last vertex, so equal lenses do
    // not differ by leftover memory there.
    std::memset(&r, 0, sizeof r);
    // The fraction is dropped: a width of 1616.7 is stored as 1616.
    setRecordWord(r.imageWidth, truncateToUint32(getLensImageWidth()));
    setRecordWord(r.imageHeight, truncateToUint32(getLensImageHeight()));
    setRecordFloat(r.sigma, getSigma());
    setRecordFloat(r.lambda, getLambda());
    setRecordFloat(r.rho, getRho());
    setRecordFloat(r.beta, getBeta());
    setRecordFloat(r.opticalAxisXOffset, getOpticalAxisXOffset());
    setRecordFloat(r.opticalAxisYOffset, getOpticalAxisYOffset());
    // A rotating PTZ lens gives 1 + 4 = 5 when its position is valid and 0x45 when it is not. The
    // constructor that reads the record tests the same bits.
    r.flags = static_cast<std::uint8_t>((isPTZ() ? 1 : 0) | (isMirrored() ? 2 : 0) | (isRotating() ? 4 : 0) |
                                        (sphericalPositionValidFlag ? 0 : 0x40));
    r.drawOrder = getDrawOrder();
    r.lensCount = static_cast<std::uint8_t>(getLensCount());
    setRecordFloat(r.lensAxisLatitude, lensAxis.latitude().radians());
    setRecordFloat(r.lensAxisLongitude, lensAxis.longitude().radians());
    unsigned const n = imageExtent.GetNumberOfVertices();
    r.extentVertexCount = static_cast<std::uint8_t>(n);
    // The test uses n and not the stored byte, which would turn 260 into 4. Both this and the next
    // check throw with the record already partly filled, so a caller must not use it after an
    // exception.
    if (n > 6)
        throw SystemError(__FILE__, __LINE__, kCannotPack);
    if (n < 3)
        throw SystemError(__FILE__, __LINE__, kNotAPolygon);
    for (unsigned i = 0; i < n; ++i) {
        SphericalVector const v = imageExtent.getVertex(i);
        setRecordFloat(r.extent[2 * i], v.latitude().radians());
        setRecordFloat(r.extent[2 * i + 1], v.longitude().radians());
    }
    // Only the extent map is stored, row by row; its inverse and the image scalings are rebuilt by
    // setTransformations when the record is read.
    for (int i = 0; i < 9; ++i)
        setRecordFloat(r.mapImageExtent[i], mapImageExtent.GetElement(i / 3, i % 3));
}

// The base part comes first. The flags are cast to int so that they print as 0 or 1 even on a
// stream set to boolalpha.
void CurvoLens::printOn(std::ostream &os) const
{
    Lens::printOn(os);
    os << "CurvoLens" << std::endl;
    os << "lensAxis:                   " << lensAxis << std::endl;
    os << "imageExtent:                " << imageExtent << std::endl;
    os << "mapImageExtent:             " << mapImageExtent << std::endl;
    os << "imageToCCD:                 " << imageToCCD << std::endl;
    os << "imagePointToCanonical:      " << imagePointToCanonical << std::endl;
    os << "canonicalToImagePoint:      " << canonicalToImagePoint << std::endl;
    os << "isPTZ:                      " << int(ptzFlag) << std::endl;
    os << "isMirrored:                 " << int(mirroredFlag) << std::endl;
    os << "isRotating:                 " << int(rotatingFlag) << std::endl;
    os << "isSphericalPositionValid    " << int(sphericalPositionValidFlag) << std::endl;
}

}  // namespace local
