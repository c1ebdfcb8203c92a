#pragma once
// Lenses that are views of composed images, so that the sensor and display machinery can show
// them: a whole equirectangular panorama, and a planar (ribbon) window one unit in front.
#include "lens/CurvoLens.h"

namespace local {

// Image points are normalised by the image height: x over [0, 2] (longitude -180 to 180),
// y over [0, 1] (latitude -90 to 90, or 90 to -90 when flipped).
class EquirectangularLens : public CurvoLens
{
public:
    EquirectangularLens();
    EquirectangularLens(unsigned lensNumber, unsigned lensCount, float width, float height, unsigned char drawOrder,
                        bool flipped);
    EquirectangularLens(EquirectangularLens const &) = default;
    EquirectangularLens &operator=(EquirectangularLens const &) = default;

    using CurvoLens::operator==;
    virtual bool operator==(EquirectangularLens const &other) const { return objectEqual(other); }

    FPoint correctedToRaw(FPoint const &p) const override { return p; }
    FPoint rawToCorrected(FPoint const &p) const override { return p; }
    ImagePoint getImagePoint(SphericalVector const &v) const override;
    // The inverses of getImagePoint and getCCDImagePoint.
    SphericalVector getSphericalVector(CCDPoint const &p) const override;
    SphericalVector getSphericalVector(ImagePoint const &p) const override;
    CCDPoint getCCDImagePoint(SphericalVector const &v) const override;
    float getRightImageLimit() const override { return 2.0f; }
    float getTopImageLimit() const override { return 0.0f; }
    float getLeftImageLimit() const override { return 0.0f; }
    float getBottomImageLimit() const override { return 1.0f; }
    void setLensRightImageLimit(float) override {}
    void setLensTopImageLimit(float) override {}
    void setLensLeftImageLimit(float) override {}
    void setLensBottomImageLimit(float) override {}
    void setImageExtent(SphericalPolygon const &) override {}
    SphericalPolygon getImageExtent() const override;
    bool isContained(SphericalVector const &) const override { return true; }
    float getPixelDensity() const override;
    bool isPTZ() const override { return false; }
    bool isMirrored() const override { return false; }
    bool isRotating() const override { return false; }
    SphericalVector getLensAxis() const override;
    // Moves the optical-axis offset to the direction's CCD point.
    void setLensAxis(SphericalVector const &v) override;

    bool isFlipped() const { return m_flipped; }

protected:
    void printOn(std::ostream &os) const override;

private:
    bool m_flipped;
};

// A window on the plane z = m_RibbonZ: -1 to 1 along the longer image side, centred on the other.
class RibbonLens : public CurvoLens
{
public:
    static constexpr float m_RibbonZ = 1.0f;

    RibbonLens();
    RibbonLens(unsigned lensNumber, unsigned lensCount, float width, float height, unsigned char drawOrder,
               SphericalPolygon &extent);
    RibbonLens(RibbonLens const &) = default;
    RibbonLens &operator=(RibbonLens const &) = default;

    using CurvoLens::operator==;
    virtual bool operator==(RibbonLens const &other) const { return objectEqual(other); }

    FPoint correctedToRaw(FPoint const &p) const override { return p; }
    FPoint rawToCorrected(FPoint const &p) const override { return p; }
    ImagePoint getImagePoint(SphericalVector const &v) const override;
    SphericalVector getSphericalVector(CCDPoint const &p) const override;
    SphericalVector getSphericalVector(ImagePoint const &p) const override;
    CCDPoint getCCDImagePoint(SphericalVector const &v) const override;

    // The source lens's mirror flips and rotation (degrees), kept for the ribbon sensor.
    bool horizontalFlip;
    bool verticalFlip;
    float rotation;

protected:
    void printOn(std::ostream &os) const override;

private:
    void window(float &ratio, float &shiftX, float &shiftY) const;
};

}  // namespace local
