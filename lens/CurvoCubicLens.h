#pragma once
// A first-model lens that carries four cubic coefficients; c0 acts as sigma, c1 to c3 are kept only.
#include "lens/CurvoLens.h"

namespace local {

class CurvoCubicLens : public CurvoLens
{
public:
    CurvoCubicLens(unsigned lensNumber, unsigned lensCount, float width, float height, float c0, float c1, float c2,
                   float c3, float lambda, float rho, float beta, float xOffset, float yOffset,
                   SphericalVector const &axis, SphericalPolygon const &extent, unsigned char drawOrder, bool ptz,
                   bool mirrored, bool rotating);
    CurvoCubicLens(CurvoCubicLens const &) = default;
    CurvoCubicLens &operator=(CurvoCubicLens const &) = default;
    ~CurvoCubicLens() override;

    float getCoefficient(int i) const { return i >= 0 && i < 4 ? coefficients[i] : 0.0f; }

protected:
    FPoint fisheyeToPerspective(FPoint const &c) const override;

private:
    float coefficients[4];
};

}  // namespace local
