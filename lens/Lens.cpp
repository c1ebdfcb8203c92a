/*
 * Holds one lens's calibration values and converts between pixel coordinates and image coordinates
 * that don't depend on resolution. The setters store what they are given, without checking it or
 * recomputing anything else. Both conversions scale by the shorter image side, read through the
 * virtual size getters on each call, so a new size takes effect at once. The size must therefore
 * be set before any point is converted.
 */
#include "lens/Lens.h"

#include <ostream>

namespace local {

Lens::Lens() : Lens(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) {}

Lens::Lens(unsigned number, unsigned count, float w, float h, float s, float l, float r, float b, float xOffset,
           float yOffset, unsigned char order)
    : lensNumber(number), lensCount(count), width(w), height(h), sigma(s), lambda(l), rho(r), beta(b),
      opticalAxisOffset(xOffset, yOffset), drawOrder(order)
{
}

Lens::~Lens() {}

unsigned Lens::getLensCount() const { return lensCount; }
void Lens::setLensCount(unsigned count) { lensCount = count; }
// Half the image width times sigma, worked out in double and narrowed once at the end: width 640
// with sigma 1 gives 320.
float Lens::getFocalDistance() const { return float(double(getLensImageWidth()) * sigma * 0.5); }
float Lens::getLensImageWidth() const { return width; }
float Lens::getLensImageHeight() const { return height; }
float Lens::getSigma() const { return sigma; }
float Lens::getRho() const { return rho; }
float Lens::getLambda() const { return lambda; }
float Lens::getBeta() const { return beta; }
float Lens::getOpticalAxisXOffset() const { return opticalAxisOffset.x(); }
float Lens::getOpticalAxisYOffset() const { return opticalAxisOffset.y(); }
unsigned char Lens::getDrawOrder() const { return drawOrder; }
void Lens::setLensImageHeight(float h) { height = h; }
void Lens::setLensImageWidth(float w) { width = w; }
void Lens::setFisheyeCorrection(float s) { sigma = s; }
void Lens::setLensPitch(float r) { rho = r; }
void Lens::setLensHeading(float l) { lambda = l; }
void Lens::setLensBank(float b) { beta = b; }
// The offset vector is replaced whole, so the other coordinate has to be carried over; the y
// setter does the same.
void Lens::setOpticalAxisXOffset(float x) { opticalAxisOffset = FVector(x, opticalAxisOffset.y()); }
void Lens::setOpticalAxisYOffset(float y) { opticalAxisOffset = FVector(opticalAxisOffset.x(), y); }
void Lens::setDrawOrder(unsigned char order) { drawOrder = order; }

// Floats are compared exactly, with no tolerance, so values that went through a rounding
// conversion can differ. Only the base class's own values take part.
bool Lens::objectEqual(Lens const &o) const
{
    return lensNumber == o.lensNumber && getLensCount() == o.getLensCount() && height == o.height &&
           width == o.width && sigma == o.sigma && lambda == o.lambda && rho == o.rho && beta == o.beta &&
           opticalAxisOffset.x() == o.opticalAxisOffset.x() && opticalAxisOffset.y() == o.opticalAxisOffset.y() &&
           drawOrder == o.drawOrder;
}

float Lens::shorterSide() const
{
    float const w = getLensImageWidth(), h = getLensImageHeight();
    return h > w ? w : h;
}

// One factor serves both axes, which keeps the aspect ratio: in a 1280 by 960 image, pixel (960,
// 480) becomes (1, 0.5). ImageToCCD multiplies by the same side to go back.
ImagePoint Lens::CCDToImage(CCDPoint const &p) const
{
    float const s = shorterSide();
    return ImagePoint(p.x() / s, p.y() / s);
}

CCDPoint Lens::ImageToCCD(ImagePoint const &p) const
{
    float const s = shorterSide();
    return CCDPoint(p.x() * s, p.y() * s);
}

void Lens::printOn(std::ostream &os) const
{
    os << "Lens" << std::endl;
    os << "LensNumber:                 " << lensNumber << std::endl;
    os << "LensCount:                  " << getLensCount() << std::endl;
    os << "LensImageWidth:             " << width << std::endl;
    os << "LensImageHeight:            " << height << std::endl;
    os << "Sigma (FisheyeCorrection):  " << sigma << std::endl;
    os << "Lambda (LensHeading):       " << lambda << std::endl;
    os << "Rho (LensPitch):            " << rho << std::endl;
    os << "Beta (LensBank):            " << beta << std::endl;
    os << "opticalAxisOffset.x:        " << opticalAxisOffset.x() << std::endl;
    os << "opticalAxisOffset.y:        " << opticalAxisOffset.y() << std::endl;
    // Without the cast the stream would print the unsigned char as a character instead of a
    // number.
    os << "drawOrder:                  " << unsigned(getDrawOrder()) << std::endl;
}

std::ostream &operator<<(std::ostream &os, Lens const &lens)
{
    lens.printOn(os);
    return os;
}

}  // namespace local
