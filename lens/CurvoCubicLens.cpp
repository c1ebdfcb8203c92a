#include "lens/CurvoCubicLens.h"

namespace local {

CurvoCubicLens::CurvoCubicLens(unsigned lensNumber, unsigned lensCount, float width, float height, float c0,
                               float c1, float c2, float c3, float lambda, float rho, float beta, float xOffset,
                               float yOffset, SphericalVector const &axis, SphericalPolygon const &extent,
                               unsigned char drawOrder, bool ptz, bool mirrored, bool rotating)
    : CurvoLens(lensNumber, lensCount, width, height, c0, lambda, rho, beta, xOffset, yOffset, axis, extent,
                drawOrder, ptz, mirrored, rotating),
      coefficients{c0, c1, c2, c3}
{
}

CurvoCubicLens::~CurvoCubicLens() {}

// The cubic terms were never put into the law: the first-model fisheye with sigma = c0.
FPoint CurvoCubicLens::fisheyeToPerspective(FPoint const &c) const { return CurvoLens::fisheyeToPerspective(c); }

}  // namespace local
