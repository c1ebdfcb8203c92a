#include "lens/ProjectionImager.h"

#include "geometry/FloatToInt.h"
#include "geometry/PointSteps.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace local {

namespace {

// The coordinates of a point that a call returned in one register: GCC takes the second out
// through an integer register (two moves and a shift), where a shuffle is one step.
inline void coordinatesOf(FPoint const &p, float &x, float &y)
{
#if defined(__SSE2__)
    static_assert(sizeof(FPoint) == 2 * sizeof(float) && std::is_standard_layout<FPoint>::value,
                  "a point is its two floats, x first");
    __m128 const v = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<__m128i const *>(&p)));
    x = _mm_cvtss_f32(v);
    y = _mm_cvtss_f32(_mm_shuffle_ps(v, v, 1));
#else
    x = p.x();
    y = p.y();
#endif
}

}  // namespace

ProjectionImager::ProjectionImager() : scale(0), upright(false) {}

ProjectionImager::ProjectionImager(RasterVector const &size, RasterPoint const &centrePoint, float factor,
                                   boost::shared_ptr<SphericalProjection> proj, RadianAngle const &upAngle)
    : Raster(RasterPoint(0, 0), size, false), projection(proj), centre(centrePoint),
      scale(float(std::max(size.x(), size.y()))), forward(upAngle, FVector(0, 0), factor),
      inverse(forward.inverse())
{
    FVector const t = forward.getTranslation();
    auto const plusZero = [](float v) { return v == 0 && !std::signbit(v); };
    upright = forward.getScaleFactor() == 1 && forward.getCosAngle() == 1 && forward.getSinAngle() == 0 &&
              plusZero(t.x()) && plusZero(t.y());
}

ProjectionImager::~ProjectionImager() {}

SphericalVector ProjectionImager::rasterToSpherical(RasterPoint const &p) const
{
    if (!projection)
        return SphericalVector();
    // In 64 bits: raster points come from calibrations and must not overflow.
    float const dx = float(int64_t(p.x()) - centre.x()), dy = float(int64_t(centre.y()) - p.y());
    double const k = 2.0 / scale;
    FPoint const n(float(dx * k), float(dy * k));
    return projection->projectionToSpherical(inverse.transform(n));
}

RasterPoint ProjectionImager::sphericalToRaster(SphericalVector const &v) const
{
    if (!projection)
        return RasterPoint(0, 0);
    FPoint q;
    try {
        q = projection->sphericalToProjection(v);
    } catch (SphericalProjectionException const &) {
        return RasterPoint(INT32_MIN, INT32_MIN);
    }
    float qx, qy;
    coordinatesOf(q, qx, qy);
    // Upright, 1 x - 0 y + 0 is x itself but for the sign of a zero, which the raster step below
    // loses anyway (a zero times half plus the integer centre is that centre, +0 for 0).
    bool const asItIs = upright && std::isfinite(qx) && std::isfinite(qy);
    FPoint const r = asItIs ? FPoint(qx, qy) : steps::similarity(forward, qx, qy);
    float const half = scale * 0.5f;
    float const x = roundToFloat(double(r.x()) * half + centre.x());
    float const y = roundToFloat(centre.y() - double(r.y()) * half);
    return RasterPoint(truncateToInt32(double(x) + 0.5), truncateToInt32(double(y) + 0.5));
}

SphericalPolygon ProjectionImager::getBorderOutline() const
{
    int64_t const width = getPixelArrayExtent().x(), height = getPixelArrayExtent().y();
    // At least one pixel per step, so that narrow rasters end their walk too.
    int64_t const sx = std::max<int64_t>(1, width / 10), sy = std::max<int64_t>(1, height / 10);
    SphericalPolygon outline;
    auto add = [&](int64_t x, int64_t y) { outline.addVertex(rasterToSpherical(RasterPoint(int32_t(x), int32_t(y)))); };
    for (int64_t x = 0; x < width - 1; x += sx)
        add(x, height - 1);
    for (int64_t y = height - 1; y >= 1; y -= sy)
        add(width - 1, y);
    for (int64_t x = width - 1; x > 0; x -= sx)
        add(x, 0);
    for (int64_t y = 0; y < height - 1; y += sy)
        add(0, y);
    return outline.sanitize();
}

float ProjectionImager::getPixelDensityAt(RasterPoint const &p) const
{
    SphericalPolygon square;
    square.addVertex(rasterToSpherical(p));
    square.addVertex(rasterToSpherical(p.sum(RasterVector(10, 0))));
    square.addVertex(rasterToSpherical(p.sum(RasterVector(10, 10))));
    square.addVertex(rasterToSpherical(p.sum(RasterVector(0, 10))));
    return float(100.0 / square.sphericalArea().steradians());
}

}  // namespace local
