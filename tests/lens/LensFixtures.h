#pragma once
// Small calibrations shared by the lens tests: a first-model lens with every correction in use
// and second-model lenses of each projection type.
#include "geometry/CartesianVector.h"
#include "lens/CurvoLens.h"
#include "lens/CurvoLensII.h"
#include "lens/ProjectionImager.h"

#include <cmath>
#include <cstring>

namespace lenstest {

using namespace local;

// In double precision: the float acos cannot resolve angles below about 3e-4.
inline double angleBetween(SphericalVector const &a, SphericalVector const &b)
{
    CartesianVector const u(a), v(b);
    double const cx = double(u.yComponent()) * v.zComponent() - double(u.zComponent()) * v.yComponent();
    double const cy = double(u.zComponent()) * v.xComponent() - double(u.xComponent()) * v.zComponent();
    double const cz = double(u.xComponent()) * v.yComponent() - double(u.yComponent()) * v.xComponent();
    double const dot = double(u.xComponent()) * v.xComponent() + double(u.yComponent()) * v.yComponent() +
                       double(u.zComponent()) * v.zComponent();
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), dot);
}

inline SphericalVector dir(float phi, float lambda) { return SphericalVector(RadianAngle(phi), RadianAngle(lambda)); }

// 1616 x 1216, sigma 0.885, small corrections, an offset axis and a mild projective map.
inline CurvoLens firstModelLens(float width = 1616, float height = 1216)
{
    SphericalVector const axis = dir(0.2f, 0.5f);
    SphericalPolygon const extent(axis, RadianAngle(1.4f), 0.75f);
    CurvoLens lens(2, 6, width, height, 0.885f, 0.01f, -0.02f, 0.03f, 5, -3, axis, extent, 3, false, false, false);
    float const m[3][3] = {{1.02f, 0.01f, 0}, {-0.01f, 0.98f, 0}, {0.002f, -0.001f, 1}};
    lens.setTransformations(Transformation(m));
    return lens;
}

// Coefficients that put roughly 85 degrees at the shorter half side of a w x h image (63 for the
// cubic, whose inverse holds only below 90 degrees, also in the image corners).
inline CurvoLensII::LensInfo lensInfo(int type, int w, int h)
{
    CurvoLensII::LensInfo i;
    std::memset(&i, 0, sizeof i);
    i.lensID = 1;
    i.projectionType = type;
    i.imageWidth = w;
    i.imageHeight = h;
    float const shortHalf = float(std::min(w, h)) / float(std::max(w, h));
    switch (type) {
    case 0: i.projectionParameter1 = shortHalf / 1.48f; break;                 // r = c1 theta
    case 1: i.projectionParameter1 = shortHalf / std::tan(0.9f); break;        // r = c1 tan theta
    case 2: i.projectionParameter0 = 0.1f; i.projectionParameter1 = shortHalf * (1 - 0.148f) / 1.48f; break;
    case 3: i.projectionParameter0 = 0.05f; i.projectionParameter1 = 1.1f / shortHalf - 0.05f * shortHalf * shortHalf; break;
    }
    i.upAngle = 0;
    i.opticalAxisXOffset = w / 2;
    i.opticalAxisYOffset = h / 2;
    i.lensPhi = 0.1f;
    i.lensLambda = -0.4f;
    i.drawOrder = 2;
    return i;
}

// The same lens with its four extent corners at the given raster points (counter-clockwise on the
// sphere: lower left, lower right, upper right, upper left in the image).
inline CurvoLensII::LensInfo withCorners(CurvoLensII::LensInfo i, RasterPoint const (&corners)[4])
{
    CurvoLensII const probe(i);
    float *slots[8] = {&i.phi0, &i.lambda0, &i.phi1, &i.lambda1, &i.phi2, &i.lambda2, &i.phi3, &i.lambda3};
    for (int k = 0; k < 4; ++k) {
        SphericalVector const v = probe.rasterToSpherical(corners[k]);
        *slots[2 * k] = v.latitude().radians();
        *slots[2 * k + 1] = v.longitude().radians();
    }
    return i;
}

inline CurvoLensII::LensInfo insetCorners(CurvoLensII::LensInfo i)
{
    int const w = i.imageWidth, h = i.imageHeight;
    RasterPoint const c[4] = {RasterPoint(w / 6, h * 5 / 6), RasterPoint(w * 5 / 6, h * 5 / 6),
                              RasterPoint(w * 5 / 6, h / 6), RasterPoint(w / 6, h / 6)};
    return withCorners(i, c);
}

}  // namespace lenstest
