/*
 * Lays the image extents of lenses out as textured tiles on a flat strip. Each extent is cut into
 * pieces, the texture points are taken from the lens, and the vertices are unwrapped in degrees
 * before StripPoint places them. Unwrapping has to come first, because a piece crossing the
 * longitude seam would otherwise be stretched across the whole strip.
 */
#include "lens/OculonCurvoSensor.h"

#include "core/DebugOutput.h"
#include "geometry/CartesianVector.h"

#include <cstdio>

namespace local {

OculonCurvoSensor::OculonCurvoSensor() {}

OculonCurvoSensor::OculonCurvoSensor(char const *path) : CurvoSensor(path, true) {}

OculonCurvoSensor::OculonCurvoSensor(std::vector<boost::shared_ptr<CurvoLens>> const &lenses) : CurvoSensor(lenses)
{
}

// Longitude 90 lands at x = 0, and -180 to 180 covers -0.6 to 0.2. The third coordinate is fixed,
// so the points lie on one plane.
SphericalVector OculonCurvoSensor::StripPoint(float longitude, float latitude)
{
    float const x = static_cast<float>(double(longitude) / 450.0 - 0.2);
    float const y = static_cast<float>(double(latitude) / 450.0);
    return SphericalVector(CartesianVector(x, y, 0.5f));
}

// Takes five floats where the Sensor function takes seven, so it is a separate overload and does
// not override that one.
SphericalPolygonList OculonCurvoSensor::getIntersectionWithViewportForLens(int lensId, float, float, float, float,
                                                                           float)
{
    SphericalPolygonList out;
    if (Lens const *lens = getLens(lensId))
        out.push_back(lens->getImageExtent());
    return out;
}

bool OculonCurvoSensor::GenerateOpenGLProjectionParametersDefisheye(LensIdType lensId, unsigned long,
                                                                    std::vector<DisplayPolygon> &tiles) const
{
    Lens const *lens = getLens(lensId);
    if (!lens) {
        displayDebugString("CurvoSensor::GenerateOpenGLProjectionParametersDefisheye(): WhichLens=%u, no "
                           "calibration for lens, returning\n ",
                     static_cast<unsigned>(lensId));
        // The caller's tiles are untouched here; on success new tiles are appended to those
        // already present.
        return false;
    }
    SphericalPolygonList const pieces = lens->getImageExtent().tile(4);
    tiles.reserve(tiles.size() + pieces.size());
    for (SphericalPolygon const &tile : pieces) {
        std::vector<SphericalVector> const vertices = tile.getVertices();
        // The unwrapping below reads the first vertex, so there must be one.
        if (vertices.empty())
            continue;
        std::vector<ImagePoint> texture;
        for (SphericalVector const &v : vertices)
            texture.push_back(lens->getImagePoint(v));

        // Unwrap against the first vertex; a later vertex's wrap replaces an earlier one's.
        std::vector<float> lon, lat;
        float wrapLon = 0, wrapLat = 0;
        float const lon0 = vertices[0].longitude().degrees(), lat0 = vertices[0].latitude().degrees();
        for (SphericalVector const &v : vertices) {
            float l = v.longitude().degrees(), p = v.latitude().degrees();
            // Keeps each vertex within half a turn of the first: with lon0 = 170, a vertex at -175
            // differs by 345, becomes 185 and sets wrapLon to 360.
            if (lon0 - l < -180) {
                l -= 360;
                wrapLon = -360;
            } else if (lon0 - l > 180) {
                l += 360;
                wrapLon = 360;
            }
            if (lat0 - p < -90) {
                p -= 180;
                wrapLat = -180;
            } else if (lat0 - p > 90) {
                p += 180;
                wrapLat = 180;
            }
            lon.push_back(l);
            lat.push_back(p);
        }
        // Only the outline moves between copies; each tile gets its own copy of the same texture
        // points, in vertex order.
        auto copy = [&](float dLon, float dLat) {
            std::vector<SphericalVector> placed;
            for (std::size_t k = 0; k < lon.size(); ++k)
                placed.push_back(StripPoint(lon[k] + dLon, lat[k] + dLat));
            tiles.emplace_back(SphericalPolygon(placed), texture);
        };
        copy(0, 0);
        // A full turn is 360 / 450 = 0.8 units, so this copy continues the strip from 0.2 to 1.0.
        copy(360, 0);
        // A piece over the seam must show at both ends of the strip. With wrapLon 360 the shift by
        // -360 fills the left end; with -360 the shift by 720 fills the right end.
        if (wrapLon != 0) {
            copy(-wrapLon, 0);
            copy(360 - wrapLon, 0);
        }
        if (wrapLat != 0) {
            copy(0, -wrapLat);
            copy(360, -wrapLat);
            if (wrapLon != 0) {
                copy(-wrapLon, -wrapLat);
                copy(360 - wrapLon, -wrapLat);
            }
        }
    }
    return true;
}

}  // namespace local
