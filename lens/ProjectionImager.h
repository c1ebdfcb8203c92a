#pragma once
// Ties a lens spherical projection to the pixel raster of one lens image: raster points to
// directions and back, and the raster's border as a polygon on the sphere.
#include "geometry/FTransformation.h"
#include "geometry/Raster.h"
#include "geometry/SphericalPolygon.h"
#include "geometry/SphericalProjection.h"

#include <boost/shared_ptr.hpp>

namespace local {

class ProjectionImager : public Raster
{
public:
    ProjectionImager();
    ProjectionImager(RasterVector const &size, RasterPoint const &centre, float factor,
                     boost::shared_ptr<SphericalProjection> projection, RadianAngle const &upAngle);
    ~ProjectionImager() override;

    // A null direction without a projection.
    SphericalVector rasterToSpherical(RasterPoint const &p) const;
    // (0, 0) without a projection; (0x80000000, 0x80000000) for a direction that has no image
    // (behind a perspective plane, or not a number).
    RasterPoint sphericalToRaster(SphericalVector const &v) const;
    SphericalPolygon getBorderOutline() const;
    float getPixelDensityAt(RasterPoint const &p) const;
    boost::shared_ptr<SphericalProjection> getProjection() const { return projection; }

    RasterPoint getCentre() const { return centre; }
    float getScale() const { return scale; }

private:
    boost::shared_ptr<SphericalProjection> projection;
    RasterPoint centre;
    float scale;
    FTransformation forward;
    FTransformation inverse;
    // forward neither scales, turns nor shifts: it gives back finite points (a zero as +0).
    bool upright;
};

}  // namespace local
