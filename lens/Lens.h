/*
 * Defines the interface through which sensors work with a lens and stores the calibration values
 * that lens models share. Derived classes supply the mapping between directions and image points,
 * the image limits and extent, and equality. The base supplies the stored values, their accessors
 * and the scaling between pixels and image units. Sensor code selects a lens by containment and
 * draw order, then asks it for the image point of a direction.
 */
#pragma once
// The abstract lens calibration model: which direction each pixel of one lens image looks at.
#include "geometry/SphericalPolygon.h"
#include "geometry/SphericalVector.h"
#include "lens/CameraEnums.h"
#include "lens/CTraceStream.h"
#include "lens/DisplayPolygon.h"
#include "lens/ImagePoint.h"
#include "lens/LensException.h"

#include <iosfwd>
#include <vector>

namespace local {

class Lens
{
public:
    Lens();
    // Lambda comes before rho, that is heading before pitch. The values from width to yOffset are
    // all floats, so a swapped pair still compiles.
    Lens(unsigned lensNumber, unsigned lensCount, float width, float height, float sigma, float lambda, float rho,
         float beta, float xOffset, float yOffset, unsigned char drawOrder);
    Lens(Lens const &) = default;
    Lens &operator=(Lens const &) = default;

    virtual ~Lens();
    // Left to the derived class, which knows its own extra values; operator!= negates this result,
    // so the two always agree.
    virtual bool operator==(Lens const &other) const = 0;
    virtual unsigned getLensCount() const;
    virtual void setLensCount(unsigned count);
    virtual FPoint correctedToRaw(FPoint const &p) const = 0;
    virtual FPoint rawToCorrected(FPoint const &p) const = 0;
    virtual ImagePoint getImagePoint(SphericalVector const &v) const = 0;
    // The overloads differ only in the unit of the point. A plain FPoint converts to either type,
    // so callers must name the one they mean.
    virtual SphericalVector getSphericalVector(CCDPoint const &p) const = 0;
    virtual SphericalVector getSphericalVector(ImagePoint const &p) const = 0;
    virtual float getFocalDistance() const;
    virtual float getLensImageWidth() const;
    virtual float getLensImageHeight() const;
    virtual float getSigma() const;
    virtual float getRho() const;
    virtual float getLambda() const;
    virtual float getBeta() const;
    virtual float getOpticalAxisXOffset() const;
    virtual float getOpticalAxisYOffset() const;
    // Where several lenses contain a direction, LensSphericalVector::getLensID takes the one with
    // the highest value.
    virtual unsigned char getDrawOrder() const;
    virtual float getRightImageLimit() const = 0;
    virtual float getTopImageLimit() const = 0;
    virtual float getLeftImageLimit() const = 0;
    virtual float getBottomImageLimit() const = 0;
    // The region of the sphere that the sensor code intersects with viewports and cuts into tiles.
    virtual SphericalPolygon getImageExtent() const = 0;
    virtual SphericalVector getLensAxis() const = 0;
    virtual void setLensAxis(SphericalVector const &axis) = 0;
    virtual void setImageExtent(SphericalPolygon const &extent) = 0;
    virtual void setLensImageHeight(float height);
    virtual void setLensImageWidth(float width);
    virtual void setFisheyeCorrection(float sigma);
    virtual void setLensPitch(float rho);
    virtual void setLensHeading(float lambda);
    virtual void setLensBank(float beta);
    virtual void setOpticalAxisXOffset(float x);
    virtual void setOpticalAxisYOffset(float y);
    virtual void setDrawOrder(unsigned char order);
    virtual void setLensRightImageLimit(float limit) = 0;
    virtual void setLensTopImageLimit(float limit) = 0;
    virtual void setLensLeftImageLimit(float limit) = 0;
    virtual void setLensBottomImageLimit(float limit) = 0;
    virtual bool isContained(SphericalVector const &v) const = 0;
    virtual float getPixelDensity() const = 0;
    // Sensor::getIntersection can leave out lenses that answer true here.
    virtual bool isPTZ() const = 0;
    virtual bool isMirrored() const = 0;
    virtual bool isRotating() const = 0;
    virtual CCDPoint getCCDImagePoint(SphericalVector const &v) const = 0;
    virtual bool generateTiles(std::vector<DisplayPolygon> &tiles) const = 0;

    unsigned getLensNumber() const { return lensNumber; }
    void setLensNumber(unsigned n) { lensNumber = n; }
    // Not virtual and limited to the base values, so a derived operator== can use it for the
    // common part and add its own comparisons.
    bool objectEqual(Lens const &other) const;
    bool operator!=(Lens const &other) const { return !(*this == other); }
    // Convert explicitly with this pair: a CCDPoint also turns into an ImagePoint implicitly
    // through FPoint, and that route does no scaling.
    ImagePoint CCDToImage(CCDPoint const &p) const;
    CCDPoint ImageToCCD(ImagePoint const &p) const;

    friend std::ostream &operator<<(std::ostream &os, Lens const &lens);

protected:
    // Derived classes extend the output here; operator<< calls it virtually, so streaming a Lens
    // reference prints the actual type.
    virtual void printOn(std::ostream &os) const;

private:
    float shorterSide() const;

    unsigned lensNumber;
    unsigned lensCount;
    float width;
    float height;
    float sigma;
    float lambda;
    float rho;
    float beta;
    FVector opticalAxisOffset;
    unsigned char drawOrder;
};

std::ostream &operator<<(std::ostream &os, Lens const &lens);

}  // namespace local
