/*
 * Maps directions on the sphere to raster pixels and back for a lens described by a LensInfo, and
 * cuts the lens image into tiles for display. The constructors that take a calibration fill
 * lensInformation and then run initProjections, which builds the imager the mappings go through;
 * copies of a lens share it. The extent and its pixel density are caches, made from the four
 * stored corners when first needed and guarded by cacheLock. That mutex is not recursive, so a
 * method releases it before calling another that takes it. generateTiles clips the extent, splits
 * it and hands the pieces to appendTiles, which adds the image points.
 */
#include "lens/CurvoLensII.h"

#include "core/DebugOutput.h"
#include "geometry/CubicSphericalProjection.h"
#include "geometry/FisheyeSphericalProjection.h"
#include "geometry/FloatToInt.h"
#include "geometry/GeometryText.h"
#include "geometry/PerspectiveSphericalProjection.h"
#include "geometry/WideAngleSphericalProjection.h"
#include "lens/ProjectionImager.h"
#include "lens/RecordWords.h"
#include "lens/VertexImageCache.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>

namespace local {

namespace {

// Uses the wall clock, so a clock adjustment during the work distorts the result; it feeds trace
// lines only.
double millisecondsSince(std::chrono::system_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now() - start).count();
}

// Pixels per steradian: 1920 x 1080 pixels over an extent of 2 steradians give 1036800.
float densityOf(double pixels, SphericalPolygon const &extent)
{
    return float(pixels / extent.sphericalArea().steradians());
}

}  // namespace

// Leaves imager null, so the mappings return their zero values and generateTiles returns false.
CurvoLensII::CurvoLensII() : pixelDensity(0), flags(0) { std::memset(&lensInformation, 0, sizeof lensInformation); }

CurvoLensII::CurvoLensII(unsigned lensNumber, CurvoLensIICalibrationUint32Type_v1 const &r, bool)
    : pixelDensity(0), flags(0)
{
    // The record carries no camera ID, so clearing first leaves cameraID an empty string for
    // printOn.
    std::memset(&lensInformation, 0, sizeof lensInformation);
    setLensNumber(lensNumber);
    LensInfo &i = lensInformation;
    // initProjections takes the lens number back from lensID, so it has to be stored here as well
    // as in the base class.
    i.lensID = lensNumber;
    i.imageWidth = getRecordInt(r.imageWidth);
    i.imageHeight = getRecordInt(r.imageHeight);
    i.projectionType = getRecordInt(r.projectionType);
    i.projectionParameter0 = getRecordFloat(r.projectionParameter[0]);
    i.projectionParameter1 = getRecordFloat(r.projectionParameter[1]);
    i.projectionParameter2 = getRecordFloat(r.projectionParameter[2]);
    i.projectionParameter3 = getRecordFloat(r.projectionParameter[3]);
    i.projectionParameter4 = getRecordFloat(r.projectionParameter[4]);
    i.upAngle = getRecordFloat(r.upAngle);
    i.opticalAxisXOffset = getRecordInt(r.opticalAxisXOffset);
    i.opticalAxisYOffset = getRecordInt(r.opticalAxisYOffset);
    i.lensPhi = getRecordFloat(r.lensPhi);
    i.lensLambda = getRecordFloat(r.lensLambda);
    i.effectiveImageRadius = getRecordInt(r.effectiveImageRadius);
    // The matrix travels row by row: k = 5 lands in a[1][2].
    for (int k = 0; k < 9; ++k)
        i.a[k / 3][k % 3] = getRecordFloat(r.a[k]);
    // isPTZFlag holds the whole flag byte, mirrored and rotating bits included, not just the PTZ
    // bit. initProjections copies it into flags.
    i.isPTZFlag = r.flags;
    flags = r.flags;
    i.drawOrder = r.drawOrder;
    setLensCount(r.lensCount);
    // The order of these pointers is the order of the record, phi before lambda for each corner;
    // PackInto lists the corners in the same order and the two must stay in step.
    float *corners[8] = {&i.phi0, &i.lambda0, &i.phi1, &i.lambda1, &i.phi2, &i.lambda2, &i.phi3, &i.lambda3};
    for (int k = 0; k < 8; ++k)
        *corners[k] = getRecordFloat(r.corners[k]);
    initProjections();
}

// The lens number comes from info.lensID, set by initProjections.
CurvoLensII::CurvoLensII(LensInfo const &info) : lensInformation(info), pixelDensity(0), flags(0)
{
    initProjections();
}

// The mutex is not copied; the new lens has its own. The caches are read in the body rather than
// the initialiser list because the source's lock must be held, while the new object needs no lock
// as no other thread can reach it yet.
CurvoLensII::CurvoLensII(CurvoLensII const &o)
    : CurvoLensBase(o), lensInformation(o.lensInformation), imager(o.imager), lensAxis(o.lensAxis), flags(o.flags)
{
    std::lock_guard<std::mutex> lock(o.cacheLock);
    imageExtent = o.imageExtent;
    pixelDensity = o.pixelDensity;
}

// Takes the two locks one after the other, never together, so two threads assigning a = b and b =
// a cannot deadlock. The source's caches pass through local copies in between.
CurvoLensII &CurvoLensII::operator=(CurvoLensII const &o)
{
    if (this == &o)
        return *this;
    SphericalPolygon extent;
    float density;
    {
        std::lock_guard<std::mutex> lock(o.cacheLock);
        extent = o.imageExtent;
        density = o.pixelDensity;
    }
    Lens::operator=(o);
    lensInformation = o.lensInformation;
    imager = o.imager;
    lensAxis = o.lensAxis;
    flags = o.flags;
    std::lock_guard<std::mutex> lock(cacheLock);
    imageExtent = extent;
    pixelDensity = density;
    return *this;
}

CurvoLensII::~CurvoLensII() {}

// Derives the lens number, flags, axis and imager from lensInformation, which must be filled
// beforehand. It overwrites flags, so running it again would drop changes made through the flag
// setters.
void CurvoLensII::initProjections()
{
    LensInfo const &i = lensInformation;
    setLensNumber(i.lensID);
    flags = i.isPTZFlag;
    lensAxis = SphericalVector(RadianAngle(i.lensPhi), RadianAngle(i.lensLambda));
    // The wide-angle and cubic projections take coefficients 0 to 2 as a vector; fisheye and
    // perspective take only coefficient 1. Coefficients 3 and 4 are stored and packed but do not
    // enter the projection.
    Vector three(3);
    three.setElement(0, i.projectionParameter0);
    three.setElement(1, i.projectionParameter1);
    three.setElement(2, i.projectionParameter2);
    boost::shared_ptr<SphericalProjection> projection;
    switch (i.projectionType) {
    case 0: projection.reset(new FisheyeSphericalProjection(lensAxis, i.projectionParameter1, RadianAngle())); break;
    case 1:
        projection.reset(new PerspectiveSphericalProjection(lensAxis, i.projectionParameter1, RadianAngle()));
        break;
    case 2: projection.reset(new WideAngleSphericalProjection(lensAxis, three, RadianAngle())); break;
    case 3: projection.reset(new CubicSphericalProjection(lensAxis, three, RadianAngle())); break;
    // An unknown type still gets an imager, but one with a null projection. That is why
    // generateTiles tests the projection as well as the imager.
    default: break;
    }
    imager.reset(new ProjectionImager(RasterVector(i.imageWidth, i.imageHeight),
                                      RasterPoint(i.opticalAxisXOffset, i.opticalAxisYOffset), 1.0f, projection,
                                      RadianAngle(i.upAngle)));
}

// A lens of another model fails the cast and compares unequal.
bool CurvoLensII::operator==(Lens const &other) const
{
    CurvoLensII const *o = dynamic_cast<CurvoLensII const *>(&other);
    return o && *this == *o;
}

bool CurvoLensII::operator==(CurvoLensII const &o) const
{
    LensInfo const &x = lensInformation, &y = o.lensInformation;
    // Written as !(a == b) so that a NaN element makes the lenses unequal, even when a lens is
    // compared with itself.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(x.a[r][c] == y.a[r][c]))
                return false;
    return x.lensID == y.lensID && x.imageWidth == y.imageWidth && x.imageHeight == y.imageHeight &&
           x.projectionType == y.projectionType && x.projectionParameter0 == y.projectionParameter0 &&
           x.projectionParameter1 == y.projectionParameter1 && x.projectionParameter2 == y.projectionParameter2 &&
           x.projectionParameter3 == y.projectionParameter3 && x.upAngle == y.upAngle &&
           x.opticalAxisXOffset == y.opticalAxisXOffset && x.opticalAxisYOffset == y.opticalAxisYOffset &&
           x.lensPhi == y.lensPhi && x.lensLambda == y.lensLambda &&
           x.effectiveImageRadius == y.effectiveImageRadius && x.isPTZFlag == y.isPTZFlag &&
           x.drawOrder == y.drawOrder && x.phi0 == y.phi0 && x.lambda0 == y.lambda0 && x.phi1 == y.phi1 &&
           x.lambda1 == y.lambda1 && x.phi2 == y.phi2 && x.lambda2 == y.lambda2 && x.phi3 == y.phi3 &&
           x.lambda3 == y.lambda3;
}

// Both planar corrections ignore their argument and return the origin; this model goes directly
// between directions and raster points.
FPoint CurvoLensII::correctedToRaw(FPoint const &) const { return FPoint(0, 0); }
FPoint CurvoLensII::rawToCorrected(FPoint const &) const { return FPoint(0, 0); }

RasterPoint CurvoLensII::sphericalToRaster(SphericalVector const &v) const
{
    return imager ? imager->sphericalToRaster(v) : RasterPoint(0, 0);
}

SphericalVector CurvoLensII::rasterToSpherical(RasterPoint const &p) const
{
    return imager ? imager->rasterToSpherical(p) : SphericalVector();
}

// The unit of image points. Dividing both coordinates by the same side keeps the scale equal along
// x and y: for 1920 x 1080 the unit is 1080 pixels, so the width spans about 1.78.
static float shorterSideOf(CurvoLensII::LensInfo const &i)
{
    return float(i.imageWidth < i.imageHeight ? i.imageWidth : i.imageHeight);
}

// With a 1920 x 1080 image, raster point (960, 540) becomes about (0.889, 0.5).
ImagePoint CurvoLensII::getImagePoint(SphericalVector const &v) const
{
    RasterPoint const p = sphericalToRaster(v);
    float const s = shorterSideOf(lensInformation);
    return ImagePoint(float(p.x()) / s, float(p.y()) / s);
}

SphericalVector CurvoLensII::getSphericalVector(ImagePoint const &p) const
{
    double const s = shorterSideOf(lensInformation);
    // The product is formed in double and rounded to float before truncation, which can lift a
    // value just under a whole pixel back onto it: 539.999999 becomes 540 as a float and gives
    // pixel 540, not 539.
    return rasterToSpherical(RasterPoint(truncateToInt32(float(p.x() * s)), truncateToInt32(float(p.y() * s))));
}

// CCD coordinates are already raster pixels, so only the fraction is dropped: 12.9 addresses pixel
// 12.
SphericalVector CurvoLensII::getSphericalVector(CCDPoint const &c) const
{
    return rasterToSpherical(RasterPoint(truncateToInt32(c.x()), truncateToInt32(c.y())));
}

CCDPoint CurvoLensII::getCCDImagePoint(SphericalVector const &v) const
{
    RasterPoint const p = sphericalToRaster(v);
    return CCDPoint(float(p.x()), float(p.y()));
}

float CurvoLensII::getLensImageWidth() const { return float(lensInformation.imageWidth); }
float CurvoLensII::getLensImageHeight() const { return float(lensInformation.imageHeight); }
// Keeps the low byte only: a stored 300 reads as 44.
unsigned char CurvoLensII::getDrawOrder() const { return static_cast<unsigned char>(lensInformation.drawOrder); }

// The new width has to be stored first because the density is computed from it. The recomputation
// also generates the extent if there is none yet.
void CurvoLensII::setLensImageWidth(float w)
{
    lensInformation.imageWidth = truncateToInt32(w);
    computePixelDensity();
}

void CurvoLensII::setLensImageHeight(float h)
{
    lensInformation.imageHeight = truncateToInt32(h);
    computePixelDensity();
}

SphericalVector CurvoLensII::getLensAxis() const { return lensAxis; }
void CurvoLensII::setLensAxis(SphericalVector const &axis) { lensAxis = axis; }
bool CurvoLensII::isPTZ() const { return flags & 1; }
bool CurvoLensII::isMirrored() const { return flags & 2; }
bool CurvoLensII::isRotating() const { return flags & 4; }
unsigned CurvoLensII::getLensID() const { return lensInformation.lensID; }
// The setters change one bit of flags and leave the others: with 5 (PTZ and rotating), setting
// mirrored gives 7 and clearing it gives 5 again. lensInformation.isPTZFlag keeps its value from
// construction; PackInto writes flags, so the changes do reach the record.
void CurvoLensII::setPTZFlag(bool f) { flags = f ? flags | 1u : flags & ~1u; }
void CurvoLensII::setMirroredFlag(bool f) { flags = f ? flags | 2u : flags & ~2u; }
void CurvoLensII::setRotatingFlag(bool f) { flags = f ? flags | 4u : flags & ~4u; }

// Returns a copy, so the caller holds no reference into the guarded cache. An extent without
// vertices counts as not generated yet.
SphericalPolygon CurvoLensII::getImageExtent() const
{
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        if (imageExtent.GetNumberOfVertices() > 0)
            return imageExtent;
    }
    // The lock is released by now because generateImageExtent takes it itself. Two threads may
    // both get here; they compute the same extent from the same corners, so the second store does
    // no harm.
    generateImageExtent();
    std::lock_guard<std::mutex> lock(cacheLock);
    return imageExtent;
}

// The given extent stays until generateImageExtent next runs, which generateTiles does on every
// call that has a projection; the extent is then made from the corners again.
void CurvoLensII::setImageExtent(SphericalPolygon const &extent) { constSetImageExtent(extent); }

// Can be const because it changes only the mutable caches. Passing an empty extent acts as a
// reset: computePixelDensity asks getImageExtent, which finds no vertices and generates the extent
// from the corners.
void CurvoLensII::constSetImageExtent(SphericalPolygon const &extent) const
{
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        imageExtent = extent;
    }
    computePixelDensity();
}

bool CurvoLensII::isContained(SphericalVector const &v) const
{
    std::lock_guard<std::mutex> lock(cacheLock);
    return imageExtent.isContained(v);
}

// The cached density is valid only once there is an extent, so the vertex count decides, not the
// density value; a density of 0 is just the initial state.
float CurvoLensII::getPixelDensity() const
{
    {
        std::lock_guard<std::mutex> lock(cacheLock);
        if (imageExtent.GetNumberOfVertices() > 0)
            return pixelDensity;
    }
    generateImageExtent();
    computePixelDensity();
    std::lock_guard<std::mutex> lock(cacheLock);
    return pixelDensity;
}

void CurvoLensII::computePixelDensity() const
{
    // Converting the width to double first keeps the product from overflowing 32 bits.
    // getImageExtent locks on its own, so the lock below may be taken only after it has returned.
    float const density =
        densityOf(double(lensInformation.imageWidth) * lensInformation.imageHeight, getImageExtent());
    std::lock_guard<std::mutex> lock(cacheLock);
    pixelDensity = density;
}

// Reads the stored corners only and touches no cache, so it needs no lock. An extent given to
// setImageExtent has no influence here.
SphericalPolygon CurvoLensII::makeImageExtent() const
{
    LensInfo const &i = lensInformation;
    SphericalPolygon corners;
    corners.addVertex(SphericalVector(RadianAngle(i.phi0), RadianAngle(i.lambda0)));
    corners.addVertex(SphericalVector(RadianAngle(i.phi1), RadianAngle(i.lambda1)));
    corners.addVertex(SphericalVector(RadianAngle(i.phi2), RadianAngle(i.lambda2)));
    corners.addVertex(SphericalVector(RadianAngle(i.phi3), RadianAngle(i.lambda3)));
    return corners.sanitize();
}

// Recomputes and replaces the extent even if one is cached; callers that want the cached one go
// through getImageExtent.
void CurvoLensII::generateImageExtent() const
{
    CTraceStream ts;
    ts << "CurvoLensII::generateImageExtent() lens: " << getLensID() << std::endl;
    ts.trace(4, "INFO: ");
    auto const start = std::chrono::system_clock::now();
    // Computed outside the lock; the same corners always give the same extent and density.
    SphericalPolygon const extent = makeImageExtent();
    float const density = densityOf(double(lensInformation.imageWidth) * lensInformation.imageHeight, extent);
    {
        // Both caches change under one lock, so a reader does not see the new extent with the old
        // density. Tracing stays outside to keep the lock short.
        std::lock_guard<std::mutex> lock(cacheLock);
        imageExtent = extent;
        pixelDensity = density;
    }
    ts << "CurvoLensII::generateImageExtent() lens : " << getLensID() << ", image extents: "
       << FmtSphericalPolygon(extent);
    ts.trace(4, "INFO: ");
    // Wrong vertex order is only reported; the extent is stored and used as it is.
    if (!extent.isCounterclockwise()) {
        // A warning for the debug output: the library never writes the standard output.
        std::ostringstream warning;
        warning << "CurvoLensII::generateImageExtent() lens : " << getLensID()
                << ", is not counter clockwise, poly: " << FmtSphericalPolygon(extent) << '\n';
        // The text goes in as an argument, not as the format, so a percent sign in it is not
        // interpreted.
        displayDebugString("%s", warning.str().c_str());
    }
    ts << "CurvoLensII::generateImageExtent() took " << millisecondsSince(start) << "ms";
    ts.trace(4, "INFO: ");
}

// Adds the tiles behind whatever the list already holds and returns true even when there are none.
// Afterwards the tiles are moved-from, but their number is unchanged.
bool CurvoLensII::appendTiles(SphericalPolygonList &tiles, std::vector<DisplayPolygon> &list) const
{
    list.reserve(list.size() + tiles.size());
    // Neighbouring tiles share corners; the cache is there so that a repeated vertex need not go
    // through the projection again.
    VertexImageCache cache(tiles.size());
    auto const map = [this](SphericalVector const &v) { return getImagePoint(v); };
    unsigned number = 0;
    for (SphericalPolygon &tile : tiles) {
        ++number;
        // A tile with the wrong sense is reported by its number, counted from 1, and still
        // appended.
        if (!tile.isCounterclockwise()) {
            CTraceStream ts;
            ts << "CurvoLensII::generateTiles(): wrong sense polygon number: " << number;
            ts.trace(0, "ERROR: ");
        }
        unsigned const n = tile.GetNumberOfVertices();
        std::vector<ImagePoint> points;
        points.reserve(n);
        for (unsigned k = 0; k < n; ++k)
            points.push_back(cache.get(tile.getVertex(k), map));
        // The move must come last, since the loop above reads the tile's vertices.
        list.push_back(DisplayPolygon(std::move(tile), std::move(points)));
    }
    return true;
}

// Works on a local polygon in a fixed order: corners, image circle, sensor border, tiling. The
// cached extent is refreshed but is not clipped.
bool CurvoLensII::generateTiles(std::vector<DisplayPolygon> &list) const
{
    if (!imager || !imager->getProjection())
        return false;
    LensInfo const &info = lensInformation;
    CTraceStream ts;
    ts << "CurvoLensII::generateTiles() lens: " << getLensID() << std::endl;
    ts.trace(4, "INFO: ");
    auto const start = std::chrono::system_clock::now();
    generateImageExtent();
    SphericalPolygon poly = makeImageExtent();
    ts << "CurvoLensII::generateTiles() lens: " << getLensNumber()
       << ", image_extent number vert: " << poly.GetNumberOfVertices() << ", poly: " << FmtSphericalPolygon(poly);
    ts.trace(4, "INFO: ");

    if (info.effectiveImageRadius > 0) {
        ts << "CurvoLensII::generateTiles() lensInformation.effectiveImageRadius: " << info.effectiveImageRadius;
        ts.trace(4, "INFO: ");
        // The image circle is approximated by a regular decagon, ten steps of 36 degrees starting
        // at (radius, 0). Its corners lie on the circle, so its sides run slightly inside: with
        // radius 1000 a side's midpoint is about 951 from the centre.
        float x = float(info.effectiveImageRadius), y = 0;
        float const c = std::cos(float(RadianAngle(DegreeAngle(36.0)).radians()));
        float const s = std::sin(float(RadianAngle(DegreeAngle(36.0)).radians()));
        SphericalPolygon circle;
        for (int k = 0; k < 10; ++k) {
            // The offset from the centre is truncated before the centre is added, and the sum is
            // formed in double so it cannot overflow an int. With radius 500 and centre (960, 540)
            // the second corner is (404.5, -293.9), cut to (404, -293), giving raster point (1364,
            // 247).
            circle.addVertex(rasterToSpherical(
                RasterPoint(truncateToInt32(double(truncateToInt32(x)) + info.opticalAxisXOffset),
                            truncateToInt32(double(truncateToInt32(y)) + info.opticalAxisYOffset))));
            // Clockwise in raster rows (y down), so counter-clockwise on the sphere like the extent.
            float const nx = x * c + y * s, ny = y * c - x * s;
            // Assigned only after both new coordinates exist, because each is computed from the
            // old x and y.
            x = nx;
            y = ny;
        }
        SphericalPolygonList const clipped = circle.intersection(poly);
        // Only a single piece replaces the polygon. If the intersection is empty or falls apart
        // into several pieces, the extent goes on unclipped by the circle.
        if (clipped.size() == 1) {
            poly = clipped[0].sanitize();
            ts << "CurvoLensII::generateTiles() lens: " << getLensNumber()
               << ", after clip against image radius number vert: " << poly.GetNumberOfVertices();
            ts.trace(4, "INFO: ");
        }
    }

    SphericalPolygon const ccdBoundary = imager->getBorderOutline();
    ts << "CurvoLensII::generateTiles() lens: " << getLensNumber()
       << ", ccdBoundary number vert: " << ccdBoundary.GetNumberOfVertices();
    ts.trace(4, "INFO: ");
    // The same rule holds for the sensor border: anything but one piece leaves the polygon as it
    // was.
    SphericalPolygonList const clipped = poly.intersection(ccdBoundary);
    if (clipped.size() == 1) {
        poly = clipped[0];
        ts << "CurvoLensII::generateTiles() lens: " << getLensNumber()
           << ", after clip against ccdBoundary number vert: " << poly.GetNumberOfVertices();
        ts.trace(4, "INFO: ");
    }
    ts << "CurvoLensII::generateTiles() lens: " << getLensNumber()
       << ", final project boundary number vert: " << poly.GetNumberOfVertices();
    ts.trace(4, "INFO: ");

    // Clipping can add corners. A polygon with more than four gets the smaller argument: an
    // unclipped quadrilateral is tiled with 4, one clipped to six corners with 3.
    SphericalPolygonList tiles = poly.tile(poly.GetNumberOfVertices() > 4 ? 3 : 4);
    ts << "CurvoLensII::generateTiles(): got " << tiles.size() << " tiles";
    ts.trace(4, "INFO: ");
    appendTiles(tiles, list);
    // The size is still valid here because appendTiles moves the elements out without shrinking
    // the list.
    ts << "CurvoLensII::generateTiles(): triangle count = " << tiles.size();
    ts.trace(4, "INFO: ");
    ts << "CurvoLensII::generateTiles() took " << millisecondsSince(start) << "ms";
    ts.trace(4, "INFO: ");
    return true;
}

// Appends the whole extent as one tile, without the circle and border clipping of generateTiles.
bool CurvoLensII::generateImageExtentTile(std::vector<DisplayPolygon> &list) const
{
    generateImageExtent();
    SphericalPolygonList only;
    only.push_back(makeImageExtent());
    return appendTiles(only, list);
}

// The counterpart of the record constructor. The lens ID and camera ID are not written, so the
// reader must supply the lens number. An extent set through setImageExtent is not packed either;
// the stored corners are.
void CurvoLensII::PackInto(CurvoLensIICalibrationUint32Type_v1 &r) const
{
    // Cleared first so that bytes no line below writes go out as zero, not as leftover memory.
    std::memset(&r, 0, sizeof r);
    LensInfo const &i = lensInformation;
    setRecordInt(r.imageWidth, i.imageWidth);
    setRecordInt(r.imageHeight, i.imageHeight);
    setRecordInt(r.projectionType, i.projectionType);
    setRecordFloat(r.projectionParameter[0], i.projectionParameter0);
    setRecordFloat(r.projectionParameter[1], i.projectionParameter1);
    setRecordFloat(r.projectionParameter[2], i.projectionParameter2);
    setRecordFloat(r.projectionParameter[3], i.projectionParameter3);
    setRecordFloat(r.projectionParameter[4], i.projectionParameter4);
    setRecordFloat(r.upAngle, i.upAngle);
    setRecordInt(r.opticalAxisXOffset, i.opticalAxisXOffset);
    setRecordInt(r.opticalAxisYOffset, i.opticalAxisYOffset);
    setRecordFloat(r.lensPhi, i.lensPhi);
    setRecordFloat(r.lensLambda, i.lensLambda);
    setRecordInt(r.effectiveImageRadius, i.effectiveImageRadius);
    for (int k = 0; k < 9; ++k)
        setRecordFloat(r.a[k], i.a[k / 3][k % 3]);
    // These three are cut to their low byte, so a lens count of 256 would be written as 0. The
    // count comes from the base class, not from lensInformation.
    r.flags = static_cast<std::uint8_t>(flags);
    r.drawOrder = static_cast<std::uint8_t>(i.drawOrder);
    r.lensCount = static_cast<std::uint8_t>(getLensCount());
    r.cornerCount = 4;
    float const corners[8] = {i.phi0, i.lambda0, i.phi1, i.lambda1, i.phi2, i.lambda2, i.phi3, i.lambda3};
    for (int k = 0; k < 8; ++k)
        setRecordFloat(r.corners[k], corners[k]);
}

// Not a pure read: getImageExtent may generate the extent, which takes the lock and writes trace
// lines.
void CurvoLensII::printOn(std::ostream &os) const
{
    Lens::printOn(os);
    LensInfo const &i = lensInformation;
    os << "CurvoLensII" << std::endl;
    os << "lensAxis:              " << FmtSphericalVector(lensAxis) << std::endl;
    SphericalPolygon const extent = getImageExtent();
    os << "imageExtent:           " << FmtSphericalPolygon(extent) << std::endl;
    os << "isPTZ:                 " << int(isPTZ()) << std::endl;
    os << "isMirrored:            " << int(isMirrored()) << std::endl;
    os << "isRotating:            " << int(isRotating()) << std::endl;
    os << "lensID:               " << i.lensID << std::endl;
    os << "projectionType:       " << i.projectionType << std::endl;
    // cameraID may fill all 16 bytes without a terminator, so the length is bounded by the array
    // size.
    os << "cameraID:             " << std::string(i.cameraID, strnlen(i.cameraID, sizeof i.cameraID)) << std::endl;
    os << "imageWidth:           " << i.imageWidth << std::endl;
    os << "imageHeight:          " << i.imageHeight << std::endl;
    os << "projectionParameter0: " << i.projectionParameter0 << std::endl;
    os << "projectionParameter1: " << i.projectionParameter1 << std::endl;
    os << "projectionParameter2: " << i.projectionParameter2 << std::endl;
    os << "projectionParameter3: " << i.projectionParameter3 << std::endl;
    os << "projectionParameter4: " << i.projectionParameter4 << std::endl;
    os << "upAngle:              " << i.upAngle << std::endl;
    os << "opticalAxisXOffset:   " << i.opticalAxisXOffset << std::endl;
    os << "opticalAxisYOffset:   " << i.opticalAxisYOffset << std::endl;
    os << "lensPhi:              " << i.lensPhi << std::endl;
    os << "lensLambda:           " << i.lensLambda << std::endl;
    os << "phi0:                 " << i.phi0 << std::endl;
    os << "lambda0:              " << i.lambda0 << std::endl;
    os << "phi1:                 " << i.phi1 << std::endl;
    os << "lambda1:              " << i.lambda1 << std::endl;
    os << "phi2:                 " << i.phi2 << std::endl;
    os << "lambda2:              " << i.lambda2 << std::endl;
    os << "phi3:                 " << i.phi3 << std::endl;
    os << "lambda3:              " << i.lambda3 << std::endl;
    os << "effectiveImageRadius: " << i.effectiveImageRadius << std::endl;
    os << "a[3][3]:              " << i.a[0][0] << " " << i.a[0][1] << " " << i.a[0][2] << std::endl;
    os << "                      " << i.a[1][0] << " " << i.a[1][1] << " " << i.a[1][2] << std::endl;
    os << "                      " << i.a[2][0] << " " << i.a[2][1] << " " << i.a[2][2] << std::endl;
    os << "drawOrder:            " << i.drawOrder << std::endl;
    // The flag word from construction; it can differ from the isPTZ, isMirrored and isRotating
    // lines above after a setter has been used.
    os << "isPTZFlag:            " << i.isPTZFlag << std::endl;
    os << std::endl;
}

}  // namespace local
