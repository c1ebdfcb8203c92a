#pragma once
// One render tile: its outline on the sphere and the image point (texture coordinate) of each vertex.
#include "geometry/SphericalPolygon.h"
#include "lens/ImagePoint.h"

#include <utility>
#include <vector>

namespace local {

class DisplayPolygon
{
public:
    DisplayPolygon() {}
    DisplayPolygon(SphericalPolygon p, std::vector<ImagePoint> points)
        : polygon(std::move(p)), imagePoints(std::move(points))
    {
    }

    SphericalPolygon polygon;
    std::vector<ImagePoint> imagePoints;
};

}  // namespace local
