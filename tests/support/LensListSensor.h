#pragma once
// A sensor over a list of lenses, found by their numbers, that answers every geometry question
// with nothing: the base of test sensors that look at one question or two.
#include "lens/Lens.h"
#include "lens/Sensor.h"

#include <boost/shared_ptr.hpp>

#include <utility>
#include <vector>

namespace testsupport {

class LensListSensor : public local::Sensor
{
public:
    explicit LensListSensor(std::vector<boost::shared_ptr<local::Lens>> l = {}) : lenses(std::move(l)) {}
    local::Lens *getLens(int id) const override
    {
        for (auto const &l : lenses)
            if (int(l->getLensNumber()) == id)
                return l.get();
        return nullptr;
    }
    int getNumberOfLenses() const override { return int(lenses.size()); }
    local::Lens *getLensByIndex(unsigned i) const override { return i < lenses.size() ? lenses[i].get() : nullptr; }
    bool isContained(local::SphericalVector const &, bool) const override { return false; }
    float getPixelDensity(local::SphericalPolygon const &) const override { return 0; }
    float getPixelCount(local::SphericalPolygon const &) const override { return 0; }
    float getIntersectingArea(local::SphericalPolygon const &, bool) const override { return 0; }
    local::SphericalVector sensorStartingPoint() const override { return local::SphericalVector(); }
    float scaleFactor(float, local::SphericalPolygon const &) const override { return 1; }
    bool GenerateTiles(local::LensIdType, local::ProjectionType, unsigned long,
                       std::vector<local::DisplayPolygon> &) const override
    {
        return false;
    }

private:
    std::vector<boost::shared_ptr<local::Lens>> lenses;
};

}  // namespace testsupport
