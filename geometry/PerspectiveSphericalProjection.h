/*
 * Maps between plane points and directions on the sphere, in both directions, for a view given by
 * its centre, one scale and a roll angle.
 */
#pragma once
#include "geometry/SphericalProjection.h"

namespace local {

class PerspectiveSphericalProjection : public SphericalProjection
{
public:
    // Centre (0, 0), roll 0, coefficients {0, 1}.
    PerspectiveSphericalProjection();
    PerspectiveSphericalProjection(SphericalVector const &centre, float scale, RadianAngle const &roll);

    SphericalVector projectionToSpherical(FPoint const &p) const override;
    FPoint sphericalToProjection(SphericalVector const &v) const override;
};

}  // namespace local
