#pragma once
// Planar points of a lens image: CCD points in pixels, image points in units of the shorter side.
#include "geometry/FPoint.h"

namespace local {

class CCDPoint : public FPoint
{
public:
    CCDPoint() {}
    CCDPoint(float x, float y) : FPoint(x, y) {}
    CCDPoint(FPoint const &p) : FPoint(p) {}
};

class ImagePoint : public FPoint
{
public:
    ImagePoint() {}
    ImagePoint(float x, float y) : FPoint(x, y) {}
    ImagePoint(FPoint const &p) : FPoint(p) {}
};

}  // namespace local
