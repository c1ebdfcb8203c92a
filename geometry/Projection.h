#pragma once
// Projections between the sphere and a plane, centred on a direction: plate carree, Mercator,
// fisheye (plane to sphere only) and perspective with the view kept upright.
#include "geometry/FPoint.h"
#include "geometry/FTransformation.h"
#include "geometry/SphericalVector.h"
#include "geometry/Transformation.h"

namespace local {

class Projection
{
public:
    virtual ~Projection();

    virtual SphericalVector projectionToSpherical(FPoint const &p) const;
    virtual SphericalVector projectionToSpherical(FPoint const &p, bool &valid) const = 0;
    virtual FPoint sphericalToProjection(SphericalVector const &v) const;
    virtual FPoint sphericalToProjection(SphericalVector const &v, bool &valid) const = 0;
    // A projection of another class is unequal.
    virtual bool operator==(Projection const &other) const = 0;
    virtual bool operator!=(Projection const &other) const { return !(*this == other); }
};

class PlateCarreeProjection : public Projection
{
public:
    PlateCarreeProjection() : scale(1.0f) {}
    PlateCarreeProjection(SphericalVector const &centre, float scale) : centre(centre), scale(scale) {}

    using Projection::projectionToSpherical;
    using Projection::sphericalToProjection;
    SphericalVector projectionToSpherical(FPoint const &p, bool &valid) const override;
    FPoint sphericalToProjection(SphericalVector const &v, bool &valid) const override;
    bool operator==(Projection const &other) const override;

private:
    SphericalVector centre;
    float scale;
};

// The equator is the sphere's: only the centre's longitude counts.
class MercatorProjection : public Projection
{
public:
    MercatorProjection(SphericalVector const &centre, float scale) : centre(centre), scale(scale) {}

    using Projection::projectionToSpherical;
    using Projection::sphericalToProjection;
    SphericalVector projectionToSpherical(FPoint const &p, bool &valid) const override;
    FPoint sphericalToProjection(SphericalVector const &v, bool &valid) const override;
    bool operator==(Projection const &other) const override;

private:
    SphericalVector centre;
    float scale;
};

class FisheyeProjection : public Projection
{
public:
    FisheyeProjection() : planarRange(1.0f), thirdValue(0.0f) {}
    FisheyeProjection(SphericalVector const &centre, RadianAngle const &angularRange, float planarRange,
                      float thirdValue)
        : centre(centre), angularRange(angularRange), planarRange(planarRange), thirdValue(thirdValue)
    {
    }

    using Projection::projectionToSpherical;
    using Projection::sphericalToProjection;
    SphericalVector projectionToSpherical(FPoint const &p, bool &valid) const override;
    // Not supported: (0, 0), invalid.
    FPoint sphericalToProjection(SphericalVector const &v, bool &valid) const override;
    bool operator==(Projection const &other) const override;

private:
    SphericalVector centre;
    RadianAngle angularRange;
    float planarRange;
    float thirdValue;   // stored, copied and compared only
};

// Gnomonic; north at the centre points along +y of the image plane.
class PerspectiveProjection : public Projection
{
public:
    PerspectiveProjection();
    PerspectiveProjection(SphericalVector const &centre, float scale);

    using Projection::projectionToSpherical;
    using Projection::sphericalToProjection;
    SphericalVector projectionToSpherical(FPoint const &p, bool &valid) const override;
    // Invalid with NaN coordinates for a direction behind the viewer.
    FPoint sphericalToProjection(SphericalVector const &v, bool &valid) const override;
    // The same inline, for the per-point mappings (defined in geometry/PerspectiveSteps.h).
    inline FPoint toPlane(SphericalVector const &v, bool &valid) const;
    bool operator==(Projection const &other) const override;

private:
    RotationalTransformation toForward;
    RotationalTransformation fromForward;
    FTransformation roll;
    FTransformation rollBack;
    SphericalVector centre;
    // Kept for the per-point mappings: the centre's unit vector (a null centre as (0, 0)), whether
    // each rotation turns at all and its elements widened to double, and 1 / scale.
    CartesianVector centreVector;
    bool forwardTurns;
    bool backTurns;
    double forwardElements[3][3];
    double backElements[3][3];
    float scale;
    float inverseScale;
};

}  // namespace local
