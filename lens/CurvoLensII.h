#pragma once
// The second calibration model: a projection type with its coefficients, the lens axis, an up
// angle, the optical centre and the extent corners, mapped through a projection imager.
#include "geometry/RasterPoint.h"
#include "lens/CurvoLensIICalibrationUint32Type_v1.h"
#include "lens/CurvoLensBase.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>

namespace local {

class ProjectionImager;

class CurvoLensII : public CurvoLensBase
{
public:
    struct LensInfo
    {
        std::uint32_t lensID;
        std::int32_t projectionType;   // 0 fisheye, 1 perspective, 2 wide angle, 3 cubic; else none
        char cameraID[16];
        std::int32_t imageWidth;
        std::int32_t imageHeight;
        float projectionParameter0;
        float projectionParameter1;
        float projectionParameter2;
        float projectionParameter3;
        float projectionParameter4;
        float upAngle;
        std::int32_t opticalAxisXOffset;
        std::int32_t opticalAxisYOffset;
        float lensPhi;
        float lensLambda;
        float phi0, lambda0, phi1, lambda1, phi2, lambda2, phi3, lambda3;
        std::int32_t effectiveImageRadius;
        float a[3][3];
        std::uint32_t drawOrder;
        std::uint32_t isPTZFlag;
    };

    CurvoLensII();
    // The bool is not used.
    CurvoLensII(unsigned lensNumber, CurvoLensIICalibrationUint32Type_v1 const &record, bool);
    explicit CurvoLensII(LensInfo const &info);
    CurvoLensII(CurvoLensII const &other);
    CurvoLensII &operator=(CurvoLensII const &other);
    ~CurvoLensII() override;

    bool operator==(Lens const &other) const override;
    FPoint correctedToRaw(FPoint const &p) const override;
    FPoint rawToCorrected(FPoint const &p) const override;
    ImagePoint getImagePoint(SphericalVector const &v) const override;
    SphericalVector getSphericalVector(CCDPoint const &p) const override;
    SphericalVector getSphericalVector(ImagePoint const &p) const override;
    float getLensImageWidth() const override;
    float getLensImageHeight() const override;
    unsigned char getDrawOrder() const override;
    // Generated from the corners on first use.
    SphericalPolygon getImageExtent() const override;
    SphericalVector getLensAxis() const override;
    void setLensAxis(SphericalVector const &axis) override;
    void setImageExtent(SphericalPolygon const &extent) override;
    void setLensImageHeight(float height) override;
    void setLensImageWidth(float width) override;
    bool isContained(SphericalVector const &v) const override;
    float getPixelDensity() const override;
    bool isPTZ() const override;
    bool isMirrored() const override;
    bool isRotating() const override;
    CCDPoint getCCDImagePoint(SphericalVector const &v) const override;
    // The extent clipped by the image circle and the sensor border, tiled; false (nothing
    // appended) when the lens has no projection.
    bool generateTiles(std::vector<DisplayPolygon> &tiles) const override;

    virtual bool generateImageExtentTile(std::vector<DisplayPolygon> &tiles) const;
    virtual unsigned getLensID() const;
    virtual void setPTZFlag(bool flag);
    virtual void setMirroredFlag(bool flag);
    virtual void setRotatingFlag(bool flag);
    // (0, 0) and a null direction without a projection.
    virtual RasterPoint sphericalToRaster(SphericalVector const &v) const;
    virtual SphericalVector rasterToSpherical(RasterPoint const &p) const;

    boost::shared_ptr<ProjectionImager> getImager() const { return imager; }
    LensInfo const &getLensInformation() const { return lensInformation; }
    std::uint32_t getFlags() const { return flags; }
    void constSetImageExtent(SphericalPolygon const &extent) const;
    void PackInto(CurvoLensIICalibrationUint32Type_v1 &record) const;
    void PackInto(CurvoLensIICalibrationUint32Type_v1 *record) const { PackInto(*record); }
    bool operator==(CurvoLensII const &other) const;
    bool operator!=(CurvoLensII const &other) const { return !(*this == other); }
    void computePixelDensity() const;
    void generateImageExtent() const;

protected:
    void printOn(std::ostream &os) const override;

private:
    void initProjections();
    SphericalPolygon makeImageExtent() const;
    // Moves the tiles into the list.
    bool appendTiles(SphericalPolygonList &tiles, std::vector<DisplayPolygon> &list) const;

    LensInfo lensInformation;
    boost::shared_ptr<ProjectionImager> imager;
    SphericalVector lensAxis;
    // Caches that const operations fill; sensors are shared between threads, so they change
    // only under cacheLock.
    mutable SphericalPolygon imageExtent;
    mutable float pixelDensity;
    std::uint32_t flags;
    mutable std::mutex cacheLock;
};

}  // namespace local
