#pragma once
// The fixed cube lens of the largest camera system: six square 1216-pixel lenses on the faces of a
// cube, each with a fisheye coefficient, three small correction angles, an optical-axis offset and
// the four pixel limits of its usable image.
#include "lens/Lens.h"

namespace local {

class TrellisMaxLens : public Lens
{
public:
    // Lens number 6 (no face yet), 1216 x 1216, everything else 0.
    TrellisMaxLens();

    bool operator==(Lens const &other) const override;
    FPoint correctedToRaw(FPoint const &p) const override;
    FPoint rawToCorrected(FPoint const &p) const override;
    // Scaled to the 1216-pixel reference side; (0, 0) for a lens without a face (numbers above 5).
    ImagePoint getImagePoint(SphericalVector const &v) const override;
    SphericalVector getSphericalVector(CCDPoint const &p) const override;
    SphericalVector getSphericalVector(ImagePoint const &p) const override;
    float getRightImageLimit() const override { return m_rightImageLimit; }
    float getTopImageLimit() const override { return m_topImageLimit; }
    float getLeftImageLimit() const override { return m_leftImageLimit; }
    float getBottomImageLimit() const override { return m_bottomImageLimit; }
    void setLensRightImageLimit(float v) override { m_rightImageLimit = v; }
    void setLensTopImageLimit(float v) override { m_topImageLimit = v; }
    void setLensLeftImageLimit(float v) override { m_leftImageLimit = v; }
    void setLensBottomImageLimit(float v) override { m_bottomImageLimit = v; }
    // The face's four cube corners; empty for a lens without a face.
    SphericalPolygon getImageExtent() const override;
    SphericalVector getLensAxis() const override { return SphericalVector(); }
    void setLensAxis(SphericalVector const &) override {}
    void setImageExtent(SphericalPolygon const &) override {}
    bool isContained(SphericalVector const &v) const override;
    float getPixelDensity() const override;
    bool isPTZ() const override { return getLensNumber() == 4; }
    bool isMirrored() const override { return getLensNumber() == 4; }
    bool isRotating() const override { return getLensNumber() == 4; }
    CCDPoint getCCDImagePoint(SphericalVector const &) const override { return CCDPoint(0, 0); }
    // 1024 triangles of the face, textured through an equidistant picture of the face.
    bool generateTiles(std::vector<DisplayPolygon> &tiles) const override;

protected:
    void printOn(std::ostream &os) const override;

private:
    bool hasFace() const { return getLensNumber() <= 5; }

    float m_rightImageLimit;
    float m_topImageLimit;
    float m_leftImageLimit;
    float m_bottomImageLimit;
};

}  // namespace local
