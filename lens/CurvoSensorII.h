#pragma once
// The second calibration model's camera: an ordered list of Curvo II lenses read from the
// versioned calibration CSV, and the built-in default characterization of the cubic head.
#include "lens/CurvoLensII.h"
#include "lens/CurvoSensorBase.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace local {

extern template class CurvoSensorBase<CurvoLensII>;

class CurvoSensorII : public CurvoSensorBase<CurvoLensII>
{
public:
    // The only calibration text version accepted.
    static char const *version;

    CurvoSensorII();
    explicit CurvoSensorII(std::vector<boost::shared_ptr<CurvoLensII>> const &lenses);
    CurvoSensorII(char const *text, bool isFile);
    CurvoSensorII(CurvoSensorII const &other);
    CurvoSensorII &operator=(CurvoSensorII const &other);
    ~CurvoSensorII() override;

    static RCPtr<CurvoSensorII> fromBuffer(char const *text);
    static RCPtr<CurvoSensorII> defaultCharacterization();
    // The built-in default text (compact layout).
    static char const *defaultCharacterizationText();

    bool operator==(CurvoSensorII const &other) const;
    bool operator!=(CurvoSensorII const &other) const { return !(*this == other); }

    // 0 for an index at or beyond the lens count.
    unsigned int getLensID(int index) const;
    // The lens of the highest draw order above 0 that sees v, pan-tilt-zoom lenses left out.
    boost::shared_ptr<CurvoLensII> containingLens(SphericalVector const &v) const;

    bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                       std::vector<DisplayPolygon> &tiles) const override;
    virtual bool generateImageExtentTile(LensIdType lens, std::vector<DisplayPolygon> &tiles);

protected:
    void printOn(std::ostream &os) const override;
    void ReadCalString(std::string const &text);

private:
    void ReadCalFile(char const *path);
};

}  // namespace local
