#pragma once
// A first-model sensor that renders its lenses onto one flat panorama strip in front of the
// viewer (450 degrees to one unit), each tile twice and with extra copies across the seams.
#include "lens/CurvoSensor.h"

namespace local {

class OculonCurvoSensor : public CurvoSensor
{
public:
    OculonCurvoSensor();
    // Reads the first-model calibration CSV file at path.
    explicit OculonCurvoSensor(char const *path);
    explicit OculonCurvoSensor(std::vector<boost::shared_ptr<CurvoLens>> const &lenses);

    using CurvoSensor::getIntersectionWithViewportForLens;
    // The lens's whole image extent, whatever the angles; empty without the lens.
    virtual SphericalPolygonList getIntersectionWithViewportForLens(int lensId, float, float, float, float, float);

    // The strip position of a direction of longitude and latitude in degrees.
    static SphericalVector StripPoint(float longitude, float latitude);

protected:
    // Not cached: computed afresh on each call.
    bool GenerateOpenGLProjectionParametersDefisheye(LensIdType lens, unsigned long numberOfSteps,
                                                     std::vector<DisplayPolygon> &tiles) const override;
};

}  // namespace local
