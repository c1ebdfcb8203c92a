#pragma once
// What the two Curvo calibration models' sensors share: an ordered list of their lenses, looked
// up by number and by index, and the coverage questions over the sphere, answered from the
// lenses' extents the same way for either model.
#include "lens/Sensor.h"

#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <vector>

namespace local {

template <class LensT>
class CurvoSensorBase : public Sensor
{
public:
    // The first lens of that number, or null.
    Lens *getLens(int lensId) const override;
    int getNumberOfLenses() const override;
    // Null at or beyond the lens count.
    Lens *getLensByIndex(unsigned int index) const override;
    bool isContained(SphericalVector const &v, bool skipPTZ) const override;
    // Area-weighted over the lenses that cover p; 0 when a lens extent runs clockwise.
    float getPixelDensity(SphericalPolygon const &p) const override;
    float getPixelCount(SphericalPolygon const &p) const override;
    float getIntersectingArea(SphericalPolygon const &p, bool skipPTZ) const override;
    // The first lens's extent centre; (0, 0) without lenses.
    SphericalVector sensorStartingPoint() const override;
    // The scale of p whose pixel count is within 5 of target, by Newton steps (ten at most).
    float scaleFactor(float target, SphericalPolygon const &p) const override;

protected:
    CurvoSensorBase() = default;
    CurvoSensorBase(CurvoSensorBase const &) = default;
    CurvoSensorBase &operator=(CurvoSensorBase const &) = default;
    ~CurvoSensorBase() override = default;

    // Appends the lenses in order, each told how many there are.
    void appendLenses(std::vector<boost::shared_ptr<LensT>> const &lenses);
    // Same count and each lens equal to the one at its index.
    bool sameLenses(CurvoSensorBase const &other) const;
    // The sensor's lines, the model's name, then every lens ("<No Lenses>" without one).
    void printWithLenses(std::ostream &os, char const *model) const;

    std::vector<boost::shared_ptr<LensT>> m_Lenses;

private:
    // S (area-weighted density) and A (covered area); false when an extent is clockwise.
    bool weightedDensity(SphericalPolygon const &p, float &S, float &A) const;
};

}  // namespace local
