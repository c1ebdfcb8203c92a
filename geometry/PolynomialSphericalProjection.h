#pragma once
#include "geometry/SphericalProjection.h"

namespace local {

// The cubic law, with the coefficients kept once more as a tensor.
class PolynomialSphericalProjection : public SphericalProjection
{
public:
    PolynomialSphericalProjection(SphericalVector const &centre, Vector const &coefficients,
                                  RadianAngle const &roll);

    SphericalVector projectionToSpherical(FPoint const &p) const override;
    FPoint sphericalToProjection(SphericalVector const &v) const override;
    Tensor const &getTensor() const { return tensor; }

private:
    Tensor tensor;
};

}  // namespace local
