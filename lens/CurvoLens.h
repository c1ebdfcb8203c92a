#pragma once
// The first calibration model: a fisheye with one radial coefficient (sigma), three small
// correction angles, an optical-axis offset and a projective map onto the lens-axis plane.
#include "geometry/Transformation.h"
#include "lens/CurvoLensCalibrationUint32Type_v1.h"
#include "lens/CurvoLensBase.h"
#include "lens/OldstyleLensCalibrationDoubleType_t.h"

#include <boost/shared_ptr.hpp>

namespace local {

class PerspectiveProjection;

class CurvoLens : public CurvoLensBase
{
public:
    CurvoLens();
    CurvoLens(unsigned lensNumber, unsigned lensCount, float width, float height, float sigma, float lambda,
              float rho, float beta, float xOffset, float yOffset, SphericalVector const &axis,
              SphericalPolygon const &extent, unsigned char drawOrder, bool ptz, bool mirrored, bool rotating);
    // From the packed record; throws SystemError when it holds more than six extent vertices.
    CurvoLens(unsigned lensNumber, CurvoLensCalibrationUint32Type_v1 const &record, bool isPTZ);
    CurvoLens(unsigned lensNumber, OldstyleLensCalibrationDoubleType_t const &calibration, float width,
              float height, bool flip);
    // The buffer is not read: the default lens with the given number.
    CurvoLens(char *buffer, unsigned lensNumber);
    CurvoLens(CurvoLens const &other);
    CurvoLens &operator=(CurvoLens const &other);
    ~CurvoLens() override;

    bool operator==(Lens const &other) const override;
    FPoint correctedToRaw(FPoint const &p) const override;
    FPoint rawToCorrected(FPoint const &p) const override;
    // (0, 0) before the lens has an axis.
    ImagePoint getImagePoint(SphericalVector const &v) const override;
    // A null direction before the lens has an axis.
    SphericalVector getSphericalVector(CCDPoint const &p) const override;
    SphericalVector getSphericalVector(ImagePoint const &p) const override;
    SphericalPolygon getImageExtent() const override;
    SphericalVector getLensAxis() const override;
    void setLensAxis(SphericalVector const &axis) override;
    void setImageExtent(SphericalPolygon const &extent) override;
    void setLensImageHeight(float height) override;
    void setLensImageWidth(float width) override;
    void setFisheyeCorrection(float sigma) override;
    void setLensPitch(float rho) override;
    void setLensHeading(float lambda) override;
    void setLensBank(float beta) override;
    void setOpticalAxisXOffset(float x) override;
    void setOpticalAxisYOffset(float y) override;
    bool isContained(SphericalVector const &v) const override;
    float getPixelDensity() const override;
    bool isPTZ() const override;
    bool isMirrored() const override;
    bool isRotating() const override;
    CCDPoint getCCDImagePoint(SphericalVector const &v) const override;
    // Appends 256 tiles per extent vertex; false (nothing appended) before the lens has an axis.
    bool generateTiles(std::vector<DisplayPolygon> &tiles) const override;

    virtual bool getSphericalPositionValidFlag() const;
    virtual void setPTZFlag(bool flag);
    virtual void setMirroredFlag(bool flag);
    virtual void setRotatingFlag(bool flag);
    virtual void setSphericalPositionValidFlag(bool flag);

    Transformation getMapImageExtentTranform() const { return mapImageExtent; }
    Transformation getImageToCCDTransform() const { return imageToCCD; }
    Transformation getImagePointToCanonicalTransform() const { return imagePointToCanonical; }
    void setTransformations(Transformation const &m);
    FPoint rawToPerspective(FPoint const &p, float a, float b, float c) const;
    SphericalVector idealCCDToSpherical(CCDPoint const &c) const;
    FPoint correctPitch(FPoint const &q, float dp) const;
    FPoint correctHeading(FPoint const &q, float dh) const;
    FPoint uncorrectPitch(FPoint const &q) const;
    FPoint uncorrectHeading(FPoint const &q) const;
    FPoint correctBank(FPoint const &q) const;
    FPoint uncorrectBank(FPoint const &q) const;
    FPoint correctLimits(FPoint const &q) const { return q; }
    FPoint uncorrectLimits(FPoint const &q) const { return q; }
    void setImageExtents(std::vector<ImagePoint> const &points);
    std::vector<ImagePoint> getExtentsAsImagePoints() const;
    bool operator==(CurvoLens const &other) const;
    bool operator!=(CurvoLens const &other) const { return !(*this == other); }

    // Throws SystemError when the extent has more than six or fewer than three vertices; the
    // record then keeps what was written before the test.
    void PackInto(CurvoLensCalibrationUint32Type_v1 &record) const;
    void PackInto(CurvoLensCalibrationUint32Type_v1 *record) const { PackInto(*record); }

protected:
    void printOn(std::ostream &os) const override;
    // Canonical coordinates to the perspective plane of focal distance sigma, and back.
    virtual FPoint fisheyeToPerspective(FPoint const &c) const;
    FPoint perspectiveToRaw(FPoint const &q) const;
    void computePixelDensity();

private:
    void trace(int line) const;
    // What every mapping reads of the lens, kept with the values it comes from: the sines and
    // cosines of the corrections, atan(1 / sigma), sigma and the optical-axis shift in canonical
    // units.
    void refreshTrigonometry();
    struct Trigonometry
    {
        float sinHeading0, cosHeading0, sinHeading, cosHeading;   // of lambda + 0 and of lambda
        float sinPitch0, cosPitch0, sinPitch, cosPitch;
        double sinBank, cosBank;
        double atanInverseSigma, inverseAtanInverseSigma;
        double sigma, inverseSigma;
        double shiftX, shiftY;   // 2 x offset / width, 2 y offset / height
    } trig;

    // The five planar maps below with their elements widened to double, as every mapping reads them,
    // whether each only scales and shifts each axis, whether it is the identity, and whether float
    // arithmetic gives its floats (with the scales and shifts as floats).
    void refreshPlanarMaps();
    struct PlanarMap
    {
        double m[3][3];
        bool axisAligned;
        bool identity;
        bool inFloat;
        float scale[2], shift[2];
    };
    struct PlanarMaps
    {
        PlanarMap map, inverseMap, toCanonical, fromCanonical, toCCD;
    } planar;

    Transformation mapImageExtent;
    Transformation inverseMapImageExtent;
    SphericalVector lensAxis;
    SphericalPolygon imageExtent;
    Transformation imageToCCD;
    Transformation imagePointToCanonical;
    Transformation canonicalToImagePoint;
    boost::shared_ptr<PerspectiveProjection> projection;
    float pixelDensity;
    bool ptzFlag;
    bool mirroredFlag;
    bool rotatingFlag;
    bool sphericalPositionValidFlag;
};

}  // namespace local
