#pragma once
// Sensors over view lenses: one equirectangular panorama covering the sphere, and a ribbon sensor
// that shows every lens of another sensor flat, in front of the viewer.
#include "lens/CurvoSensor.h"
#include "lens/ViewLenses.h"

#include <cstdint>

namespace local {

class EquiRectangularSensor : public CurvoSensor
{
public:
    EquiRectangularSensor();
    EquiRectangularSensor(float width, float height, bool flipped);

    // Lens 0's image point; (0, 0) without lens 0.
    ImagePoint getImagePoint(SphericalVector const &v) const;

    // The viewport cut at the +-180 degree seam; pieces over a pole become bands to the pole.
    SphericalPolygonList getIntersectionWithViewportForLens(int lensId, float longitude, float latitude, float roll,
                                                            float width, float height, float dx, float dy) override;
    // 4680 triangles of 4.5 by 6 degrees over the sphere, appended.
    bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                       std::vector<DisplayPolygon> &tiles) const override;
};

class RibbonSensor : public CurvoSensor
{
public:
    // Ribbon lenses for every lens of source; lastLens is drawn on top and starts selected.
    RibbonSensor(RCPtr<Sensor> source, unsigned long lastLens);
    RibbonSensor(RibbonSensor const &) = default;
    RibbonSensor &operator=(RibbonSensor const &) = default;

    void SetLens(LensIdType lens) { m_SelectedLens = static_cast<std::int32_t>(lens); }
    int GetSelectedLens() const { return m_SelectedLens; }
    void ProcessRibbonLens(RCPtr<Sensor> &source, int lensIndex, int lensCount, float width, float height,
                           int drawOrder, SphericalPolygon &window, bool horizontalFlip, bool verticalFlip,
                           DegreeAngle &rotation);

    bool GenerateTiles(LensIdType lens, ProjectionType type, unsigned long numberOfSteps,
                       std::vector<DisplayPolygon> &tiles) const override;
    // Panning moves the flat picture instead of turning the view.
    void AdjustPanAngleFOVTranslation(SphericalVector &pan, float &fov, float &xTranslation,
                                      float &yTranslation) override;
    void AdjustPanVectorTranslationVector(float &a, float &b, float &xRate, float &yRate) override;

    using CurvoSensor::getIntersectionWithViewportForLens;
    // The selected lens's whole image extent; empty for any other lens. The floats are not used.
    virtual SphericalPolygonList getIntersectionWithViewportForLens(int lensId, float, float, float, float, float);

protected:
    void getHorizVertFlipRotation(CurvoLens *lens, bool &horizontalFlip, bool &verticalFlip,
                                  DegreeAngle &rotation) override;

private:
    // Held as a plain 32-bit number: lastLens may be any lens id, not only a named position.
    std::int32_t m_SelectedLens;
};

}  // namespace local
