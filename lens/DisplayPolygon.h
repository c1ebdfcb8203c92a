#pragma once
// One render tile: its outline on the sphere and the image point (texture coordinate) of each vertex.
#include "geometry/SphericalPolygon.h"
#include "lens/ImagePoint.h"

#include <vector>

namespace local {

class DisplayPolygon
{
public:
    DisplayPolygon() {}
    DisplayPolygon(SphericalPolygon const &p, std::vector<ImagePoint> const &points) : polygon(p), imagePoints(points)
    {
    }

    SphericalPolygon polygon;
    std::vector<ImagePoint> imagePoints;
};

}  // namespace local
