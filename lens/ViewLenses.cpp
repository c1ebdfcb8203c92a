/*
 * Maps directions to image points and back for two synthetic views: a whole panorama, where
 * longitude and latitude scale straight to x and y, and a flat window, where directions are
 * projected onto a plane at z = 1. The pixel methods are thin layers over the image-point methods,
 * so a change to one direction of a mapping needs the matching change in the other. The window
 * lens takes its aspect handling from one shared helper and then applies the base class's
 * transformation, which is how flips and turns enter the picture.
 */
#include "lens/ViewLenses.h"

#include "geometry/CartesianVector.h"
#include "lens/FloatDegrees.h"

#include <algorithm>
#include <ostream>

namespace local {

namespace {
SphericalVector Degrees(double latitude, double longitude)
{
    return SphericalVector(RadiansOfFloatDegrees(latitude), RadiansOfFloatDegrees(longitude));
}
}  // namespace

EquirectangularLens::EquirectangularLens()
    : CurvoLens(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SphericalVector(), SphericalPolygon(), 0, false, false, false),
      m_flipped(false)
{
}

EquirectangularLens::EquirectangularLens(unsigned lensNumber, unsigned lensCount, float width, float height,
                                         unsigned char drawOrder, bool flipped)
    : CurvoLens(lensNumber, lensCount, width, height, 0, 0, 0, 0, 0, 0, SphericalVector(), SphericalPolygon(),
                drawOrder, false, false, false),
      m_flipped(flipped)
{
}

ImagePoint EquirectangularLens::getImagePoint(SphericalVector const &v) const
{
    // Longitude 90, latitude 45 gives lon 270 and lat 135, so x = 1.5 and y = 0.75, or y = 0.25
    // when flipped.
    float const lon = v.longitude().degrees() + 180.0f;  // a null direction counts as (0, 0)
    float const lat = v.latitude().degrees() + 90.0f;
    float const x = 2 * (lon / 360.0f);
    float const y = m_flipped ? 1 - lat / 180.0f : lat / 180.0f;
    return ImagePoint(x, y);
}

SphericalVector EquirectangularLens::getSphericalVector(ImagePoint const &p) const
{
    double const lon = p.x() * 0.5 * 360.0 - 180.0;
    double const y = m_flipped ? 1.0 - p.y() : p.y();
    return Degrees(y * 180.0 - 90.0, lon);
}

SphericalVector EquirectangularLens::getSphericalVector(CCDPoint const &c) const
{
    return getSphericalVector(ImagePoint(c.x() / (0.5f * getLensImageWidth()), c.y() / getLensImageHeight()));
}

CCDPoint EquirectangularLens::getCCDImagePoint(SphericalVector const &v) const
{
    ImagePoint const i = getImagePoint(v);
    return CCDPoint(i.x() * 0.5f * getLensImageWidth(), i.y() * getLensImageHeight());
}

SphericalPolygon EquirectangularLens::getImageExtent() const
{
    // Four equal corners enclose no area; isContained in this class answers true without looking
    // at the extent.
    SphericalVector const centre = Degrees(0, 0);
    std::vector<SphericalVector> const corners(4, centre);
    return SphericalPolygon(corners);
}

// Pixels per degree of longitude: a width of 2048 gives about 5.69.
float EquirectangularLens::getPixelDensity() const { return static_cast<float>(getLensImageWidth() / 360.0); }

SphericalVector EquirectangularLens::getLensAxis() const
{
    return getSphericalVector(CCDPoint(getOpticalAxisXOffset(), getOpticalAxisYOffset()));
}

void EquirectangularLens::setLensAxis(SphericalVector const &v)
{
    // The axis is kept as a pixel position, and getLensAxis turns it back into a direction, so the
    // result depends on the image size and the flip at the time of each call.
    CCDPoint const c = getCCDImagePoint(v);
    setOpticalAxisXOffset(c.x());
    setOpticalAxisYOffset(c.y());
}

void EquirectangularLens::printOn(std::ostream &os) const
{
    os << "EquirectangularLens" << std::endl;
    CurvoLens::printOn(os);
}

// Before C++17 a static constexpr member needs this definition outside the class as soon as
// something binds a reference to it.
constexpr float RibbonLens::m_RibbonZ;

RibbonLens::RibbonLens()
    : CurvoLens(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SphericalVector(), SphericalPolygon(), 0, false, false, false),
      horizontalFlip(false), verticalFlip(false), rotation(0)
{
}

RibbonLens::RibbonLens(unsigned lensNumber, unsigned lensCount, float width, float height, unsigned char drawOrder,
                       SphericalPolygon &extent)
    : CurvoLens(lensNumber, lensCount, width, height, 0, 0, 0, 0, 0, 0, SphericalVector(), extent, drawOrder, false,
                false, false),
      horizontalFlip(false), verticalFlip(false), rotation(0)
{
}

// Fits the window to the image with the shorter side as the unit. For 200 by 100, ratio is 2 and
// shiftY is -0.25: plane y from -0.5 to 0.5 becomes 0.25 to 0.75, then 0 to 0.5, then 0 to 1,
// while x runs from 0 to 2. A square image gives ratio 1 and no shift.
void RibbonLens::window(float &ratio, float &shiftX, float &shiftY) const
{
    float const w = getLensImageWidth(), h = getLensImageHeight();
    if (w > h) {
        ratio = w / h;
        shiftX = 0;
        shiftY = (h - w) / (2 * w);
    } else {
        ratio = h / w;
        shiftX = (w - h) / (2 * h);
        shiftY = 0;
    }
}

ImagePoint RibbonLens::getImagePoint(SphericalVector const &v) const
{
    float ratio, shiftX, shiftY;
    window(ratio, shiftX, shiftY);
    CartesianVector const u(v);
    float const px = u.xComponent() / u.zComponent() * m_RibbonZ, py = u.yComponent() / u.zComponent() * m_RibbonZ;
    float X = ((px + 1) * 0.5f + shiftX) * ratio, Y = ((py + 1) * 0.5f + shiftY) * ratio;
    // Points beyond the low edges are held at 0 before the transformation, so the inverse mapping
    // cannot recover their directions.
    if (X < 0)
        X = 0;
    if (Y < 0)
        Y = 0;
    CartesianVector const m = getMapImageExtentTranform().transform(CartesianVector(X, Y, 1));
    return ImagePoint(m.xComponent(), m.yComponent());
}

SphericalVector RibbonLens::getSphericalVector(ImagePoint const &p) const
{
    float ratio, shiftX, shiftY;
    window(ratio, shiftX, shiftY);
    // Undoes getImagePoint in reverse order. With an identity transformation and a 200 by 100
    // image, (2, 1) returns to the plane point (1, 0.5).
    CartesianVector const u = getMapImageExtentTranform().inverse().transform(CartesianVector(p.x(), p.y(), 1));
    float const X = 2 * (u.xComponent() / ratio - shiftX) - 1, Y = 2 * (u.yComponent() / ratio - shiftY) - 1;
    return SphericalVector(CartesianVector(X, Y, m_RibbonZ));
}

SphericalVector RibbonLens::getSphericalVector(CCDPoint const &c) const
{
    return getSphericalVector(ImagePoint(c.x() / getLensImageWidth(), c.y() / getLensImageHeight()));
}

CCDPoint RibbonLens::getCCDImagePoint(SphericalVector const &v) const
{
    ImagePoint const i = getImagePoint(v);
    float const w = getLensImageWidth(), h = getLensImageHeight();
    return CCDPoint(std::min(i.x() * (w - 1), w - 1), std::min(i.y() * (h - 1), h - 1));
}

void RibbonLens::printOn(std::ostream &os) const
{
    os << "RibbonLens" << std::endl;
    CurvoLens::printOn(os);
}

}  // namespace local
