#pragma once
// The first calibration model's camera: an ordered list of Curvo lenses, read from and written
// to the calibration CSV, with coverage questions over the sphere and cached render tiles.
#include "lens/CurvoLens.h"
#include "lens/CurvoSensorBase.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace local {

extern template class CurvoSensorBase<CurvoLens>;

class CurvoSensor : public CurvoSensorBase<CurvoLens>
{
public:
    // The calibration CSV's header line (33 names), without its newline.
    static char const *const csvHeader;

    CurvoSensor();
    explicit CurvoSensor(std::vector<boost::shared_ptr<CurvoLens>> const &lenses);
    // isFile: text is the path of a CSV file; otherwise the CSV text itself.
    CurvoSensor(char const *text, bool isFile);
    CurvoSensor(CurvoSensor const &other);
    // Also empties the tile cache: the cached tiles belong to the old lenses.
    CurvoSensor &operator=(CurvoSensor const &other);
    ~CurvoSensor() override;

    bool operator==(CurvoSensor const &other) const;
    bool operator!=(CurvoSensor const &other) const { return !(*this == other); }

    void outputCal(std::string &text, int sensorId) const;
    void outputCal(char const *path, int sensorId) const;
    static RCPtr<CurvoSensor> fromBuffer(char const *text);
    static RCPtr<CurvoSensor> idealCubic(unsigned int size, float fisheye);
    static RCPtr<CurvoSensor> idealPerspective(unsigned int size);

    bool GenerateOpenGLProjectionParametersRectilinear(LensIdType lens, unsigned long numberOfSteps,
                                                       std::vector<DisplayPolygon> &tiles) const;

    bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                       std::vector<DisplayPolygon> &tiles) const override;

protected:
    void printOn(std::ostream &os) const override;
    virtual bool GenerateOpenGLProjectionParametersDefisheye(LensIdType lens, unsigned long numberOfSteps,
                                                             std::vector<DisplayPolygon> &tiles) const;
    virtual void getHorizVertFlipRotation(CurvoLens *lens, bool &horizontalFlip, bool &verticalFlip,
                                          DegreeAngle &rotation);
    void ReadCalString(std::string const &text);
    void clearTileCache();

    mutable std::map<unsigned, boost::shared_ptr<std::vector<DisplayPolygon>>> m_TileCache;

private:
    void adoptLenses(std::vector<boost::shared_ptr<CurvoLens>> const &lenses);
    void ReadCalFile(char const *path);

    // Tile requests may come from several threads that share the sensor.
    mutable std::mutex m_TileCacheLock;
};

}  // namespace local
