/*
 * Maps directions to pixels and back for one face of a cube, chosen by the lens number.
 * getImagePoint projects a direction onto the face's plane, runs correctedToRaw, flips the axes
 * and scales the result; getSphericalVector takes the same path backwards through rawToCorrected.
 * The two corrections undo each other step by step, so a change in one needs its mirror in the
 * other. Both read the angles and offsets kept by Lens and the four image limits, which must be
 * set before a conversion means anything. Extent, density and tiles come from the fixed face
 * table.
 */
#include "lens/TrellisMaxLens.h"

#include "geometry/CartesianVector.h"
#include "lens/TvTransforms.h"

#include <cmath>
#include <ostream>

namespace local {

namespace {

// Corners lie on a cube reaching from -1 to 1 on each axis, and axis is the unit normal through
// the face's centre. The two angles give that same normal in degrees, for the picture in
// generateTiles.
struct Face
{
    double axisLatitude, axisLongitude;  // degrees
    float corners[4][3];
    float axis[3];
};

// Indexed by lens number, so the order must agree with the switches in getImagePoint and
// getSphericalVector.
Face const kFaces[6] = {
    {90, 180, {{1, 1, 1}, {1, 1, -1}, {-1, 1, -1}, {-1, 1, 1}}, {0, 1, 0}},
    {0, 0, {{1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}}, {0, 0, 1}},
    {-90, 0, {{-1, -1, 1}, {-1, -1, -1}, {1, -1, -1}, {1, -1, 1}}, {0, -1, 0}},
    {0, 180, {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}}, {0, 0, -1}},
    {0, -90, {{-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}, {-1, -1, -1}}, {-1, 0, 0}},
    {0, 90, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}}, {1, 0, 0}},
};

double const kReferenceSide = 1216.0;

// The corner directions, made once.
std::vector<SphericalPolygon> const &FaceExtents()
{
    // Built on the first call and shared by all lenses afterwards; the initialisation of a local
    // static is thread-safe.
    static std::vector<SphericalPolygon> const extents = [] {
        std::vector<SphericalPolygon> out;
        for (Face const &f : kFaces) {
            std::vector<SphericalVector> v;
            for (auto const &c : f.corners)
                v.push_back(SphericalVector(CartesianVector(c[0], c[1], c[2])));
            out.push_back(SphericalPolygon(v));
        }
        return out;
    }();
    return extents;
}

}  // namespace

// Number 6 makes hasFace false, so until a number from 0 to 5 is set the extent is empty, the
// density 0 and generateTiles adds nothing.
TrellisMaxLens::TrellisMaxLens()
    : Lens(6, 6, 1216, 1216, 0, 0, 0, 0, 0, 0, 0), m_rightImageLimit(0), m_topImageLimit(0), m_leftImageLimit(0),
      m_bottomImageLimit(0)
{
}

// A lens of another class fails the cast and compares unequal. The limits are compared exactly,
// without a tolerance.
bool TrellisMaxLens::operator==(Lens const &other) const
{
    TrellisMaxLens const *o = dynamic_cast<TrellisMaxLens const *>(&other);
    return o && objectEqual(*o) && m_rightImageLimit == o->m_rightImageLimit &&
           m_topImageLimit == o->m_topImageLimit && m_leftImageLimit == o->m_leftImageLimit &&
           m_bottomImageLimit == o->m_bottomImageLimit;
}

FPoint TrellisMaxLens::rawToCorrected(FPoint const &p) const
{
    double const w = getLensImageWidth(), h = getLensImageHeight(), hw = w / 2;
    double const sigma = getSigma(), F = sigma * w / 2;
    double const lambda = getLambda(), rho = getRho();
    // Fisheye to perspective.
    double x = p.x() - getOpticalAxisXOffset() - hw, y = p.y() - getOpticalAxisYOffset() - hw;
    // The angle from the optical axis grows evenly with r, and its tangent gives the flat
    // distance. With sigma 1 and half width 608, r = 304 is 22.5 degrees and becomes about 251.8,
    // while r = 608 stays 608.
    double const r = std::sqrt(x * x + y * y), f = sigma * hw;
    // The centre has no direction to stretch along, and dividing by r would give not-a-number.
    if (r == 0) {
        x = hw;
        y = hw;
    } else {
        double const t = std::tan(std::atan2(hw, f) * r / hw);
        x = t * f * x / r + hw;
        y = t * f * y / r + hw;
    }
    // Pitch.
    double dx = x - w / 2, dy = y - h / 2;
    // Turns the ray (dx, dy, F) by rho radians and projects it back onto the plane at distance F.
    // D is the turned ray's depth and must stay positive, which holds for small angles. With F =
    // 608 and rho = 0.01 the centre moves by about 6 pixels.
    double D = dy * std::sin(rho) + F * std::cos(rho);
    x = dx * F / D + w / 2;
    y = (dy * std::cos(rho) - F * std::sin(rho)) * F / D + h / 2;
    // Heading.
    dx = x - w / 2;
    dy = y - h / 2;
    // The same turn across the width, by lambda. Rotations do not commute, so it has to stay
    // between pitch and bank.
    D = dx * std::sin(lambda) + F * std::cos(lambda);
    x = (dx * std::cos(lambda) - F * std::sin(lambda)) * F / D + w / 2;
    y = dy * F / D + h / 2;
    // Bank.
    FPoint const b = FPoint(float(x), float(y)).rotate(getBeta(), FPoint(float(w / 2), float(h / 2)));
    // Limits.
    double const R = m_rightImageLimit, T = m_topImageLimit, L = m_leftImageLimit, B = m_bottomImageLimit;
    // Stretches the usable rectangle to the whole image: with L = 0, R = 1200 and w = 1216, x =
    // 600 becomes 608. Left and right, and top and bottom, must differ.
    return FPoint(float((b.x() - L) * w / (R - L)), float((b.y() - T) * h / (B - T)));
}

// Undoes rawToCorrected by taking its steps in reverse order, each with the opposite sign of its
// angle.
FPoint TrellisMaxLens::correctedToRaw(FPoint const &p) const
{
    double const w = getLensImageWidth(), h = getLensImageHeight(), hw = w / 2;
    double const sigma = getSigma(), F = sigma * w / 2;
    double const lambda = getLambda(), rho = getRho();
    double const R = m_rightImageLimit, T = m_topImageLimit, L = m_leftImageLimit, B = m_bottomImageLimit;
    // Limits.
    FPoint q(float(L + (R - L) * p.x() / w), float(T + (B - T) * p.y() / h));
    // Bank.
    q = q.rotate(-getBeta(), FPoint(float(w / 2), float(h / 2)));
    // Heading.
    double dx = q.x() - w / 2, dy = q.y() - h / 2;
    // The heading formula with lambda negated; the pitch step below does the same with rho.
    double D = F * std::cos(lambda) - dx * std::sin(lambda);
    double x = (dx * std::cos(lambda) + F * std::sin(lambda)) * F / D + w / 2;
    double y = dy * F / D + h / 2;
    // Pitch.
    dx = x - w / 2;
    dy = y - h / 2;
    D = F * std::cos(rho) - dy * std::sin(rho);
    x = dx * F / D + w / 2;
    y = (dy * std::cos(rho) + F * std::sin(rho)) * F / D + h / 2;
    // Perspective to fisheye.
    double const fx = x - hw, fy = y - hw, r = std::sqrt(fx * fx + fy * fy), f = sigma * hw;
    double const ox = getOpticalAxisXOffset(), oy = getOpticalAxisYOffset();
    // The corrected centre falls on the optical axis, which the offsets shift away from the raw
    // image's centre.
    if (r == 0)
        return FPoint(float(ox + hw), float(oy + hw));
    // The inverse of the tangent step: the ray's angle as a share of the edge angle, times the
    // half width. For sigma 1, 251.8 gives 22.5 / 45 * 608 = 304.
    double const a = std::atan2(r, f) * hw / std::atan2(hw, f);
    return FPoint(float(ox + a * fx / r + hw), float(oy + a * fy / r + hw));
}

ImagePoint TrellisMaxLens::getImagePoint(SphericalVector const &v) const
{
    unsigned const lens = getLensNumber();
    if (!hasFace())
        return ImagePoint(0, 0);
    double const w = getLensImageWidth(), hw = w / 2;
    float const *A = kFaces[lens].axis;
    CartesianVector const V(v);
    double const aa = double(A[0]) * A[0] + double(A[1]) * A[1] + double(A[2]) * A[2];
    double const av = A[0] * double(V.xComponent()) + A[1] * double(V.yComponent()) + A[2] * double(V.zComponent());
    // Scales the direction until it meets the face's plane at distance hw. On face 1 the direction
    // (0.5, 0, 1) reaches px = 304. A direction pointing away from the face gives a negative t and
    // still yields a point, so use isContained to tell whether the lens sees it.
    double const t = hw * aa / av;
    double const px = t * V.xComponent(), py = t * V.yComponent(), pz = t * V.zComponent();
    double u, e;
    // Picks the two in-plane axes of each face. getSphericalVector rebuilds the direction from the
    // same choice, so both switches must change together.
    switch (lens) {
    case 0: u = px; e = pz; break;
    case 1: u = px; e = -py; break;
    case 2: u = -px; e = pz; break;
    case 3: u = -px; e = -py; break;
    case 4: u = py; e = pz; break;
    default: u = -py; e = pz; break;
    }
    FPoint const r = correctedToRaw(FPoint(float(u + hw), float(e + hw)));
    // Raw y runs opposite to image y, and lens 2 is also mirrored left to right. Using w for both
    // axes relies on a square image.
    double const X = lens == 2 ? w - r.x() : r.x(), Y = w - r.y();
    return ImagePoint(float(kReferenceSide * X / w), float(kReferenceSide * Y / w));
}

// Takes sensor pixels, without the 1216 reference scaling. A number above 5 falls into the default
// case and is treated as face 1.
SphericalVector TrellisMaxLens::getSphericalVector(CCDPoint const &c) const
{
    unsigned const lens = getLensNumber();
    double const w = getLensImageWidth(), hw = w / 2;
    double const X0 = lens == 2 ? w - c.x() : c.x(), Y0 = w - c.y();
    FPoint const r = rawToCorrected(FPoint(float(X0), float(Y0)));
    float const u = float(r.x() - hw), e = float(r.y() - hw), s = float(hw);
    switch (lens) {
    case 0: return SphericalVector(CartesianVector(u, s, e));
    case 2: return SphericalVector(CartesianVector(-u, -s, e));
    case 3: return SphericalVector(CartesianVector(-u, -e, -s));
    case 4: return SphericalVector(CartesianVector(-s, u, e));
    case 5: return SphericalVector(CartesianVector(s, -u, e));
    default: return SphericalVector(CartesianVector(u, -e, s));
    }
}

SphericalVector TrellisMaxLens::getSphericalVector(ImagePoint const &p) const
{
    return getSphericalVector(ImageToCCD(p));
}

SphericalPolygon TrellisMaxLens::getImageExtent() const
{
    // The check keeps the index inside the six-entry table.
    return hasFace() ? FaceExtents()[getLensNumber()] : SphericalPolygon();
}

bool TrellisMaxLens::isContained(SphericalVector const &v) const { return getImageExtent().isContained(v); }

float TrellisMaxLens::getPixelDensity() const
{
    if (!hasFace())
        return 0;
    // Pixels per steradian: a cube face covers a sixth of the sphere, about 2.094, so 1216 x 1216
    // gives roughly 706000.
    return float(double(getLensImageWidth()) * getLensImageHeight() / getImageExtent().sphericalArea().steradians());
}

bool TrellisMaxLens::generateTiles(std::vector<DisplayPolygon> &tiles) const
{
    if (!hasFace())
        return false;
    unsigned const lens = getLensNumber();
    std::vector<SphericalVector> rebuilt;
    for (SphericalVector const &v : getImageExtent().getVertices())
        rebuilt.push_back(SphericalVector(CartesianVector(v)));
    // An equidistant picture of 10000 units centred on the face's axis; its 45-degree half angle
    // puts the face's edges at texture coordinates 0 and 1.
    cTvEquidistant picture(10000, 10000);
    picture.SetAngle(45.0);
    // A positive second angle turns the picture's axis downwards, so the latitude is negated to
    // point it at the face.
    picture.SetOrientation(kFaces[lens].axisLongitude, -kFaces[lens].axisLatitude, 0);
    for (SphericalPolygon const &tile : SphericalPolygon(rebuilt).tile(4)) {
        std::vector<ImagePoint> texture;
        for (SphericalVector const &v : tile.getVertices()) {
            double X = 0, Y = 0;
            // The result can be ignored: points of the face lie at most about 54.7 degrees from
            // its axis, so X and Y are always set.
            picture.HPtoXY(v.longitude().degrees(), v.latitude().degrees(), &X, &Y);
            // The texture of faces 2 to 5 is turned half a turn against that of faces 0 and 1.
            if (lens <= 1)
                texture.emplace_back(float(X / 10000), float(1 - Y / 10000));
            else
                texture.emplace_back(float(1 - X / 10000), float(Y / 10000));
        }
        // Tiles are appended, so whatever the caller's list already holds stays.
        tiles.emplace_back(tile, texture);
    }
    return true;
}

void TrellisMaxLens::printOn(std::ostream &os) const
{
    Lens::printOn(os);
    // The cast prints the draw order as a number even if its type is a character type.
    os << "id: " << getLensNumber() << std::endl
       << "lensImageWidth: " << getLensImageWidth() << std::endl
       << "lensImageHeight: " << getLensImageHeight() << std::endl
       << "sigma: " << getSigma() << std::endl
       << "lambda: " << getLambda() << std::endl
       << "rho: " << getRho() << std::endl
       << "beta: " << getBeta() << std::endl
       << "opticalAxisOffset.x: " << getOpticalAxisXOffset() << std::endl
       << "opticalAxisOffset.y: " << getOpticalAxisYOffset() << std::endl
       << "drawOrder: " << static_cast<unsigned>(getDrawOrder()) << std::endl
       << "rightImageLimit: " << m_rightImageLimit << std::endl
       << "topImageLimit: " << m_topImageLimit << std::endl
       << "leftImageLimit: " << m_leftImageLimit << std::endl
       << "bottomImageLimit: " << m_bottomImageLimit << std::endl;
}

}  // namespace local
