/*
 * Converts between pixel positions and heading and pitch in degrees for equidistant,
 * equirectangular and rectilinear pictures. XYtoHP turns a pixel into a direction in the picture's
 * own axes and applies the orientation; HPtoXY applies the transposed orientation and projects,
 * returning whether the point falls in the picture. An equirectangular picture without rotation
 * skips the matrix and works on the angles alone. An equidistant transform made from a lens passes
 * both conversions to that lens. Size, angle and orientation must be set before converting.
 */
#include "lens/TvTransforms.h"

#include "geometry/SphericalVector.h"
#include "lens/Lens.h"

#include <cmath>

namespace {

double const kDegToRad = 0.01745329251994;
double const kRadToDeg = 57.29577951308;
double const kPi = 3.14159265359;
double const kTwoPi = 6.28318530718;
double const kHalfPi = 1.570796326795;

// Takes radians. Heading 0 with pitch 0 is +z, heading 90 degrees is +x, and positive pitch leans
// towards +y.
void Direction(double h, double p, double d[3])
{
    d[0] = std::sin(h) * std::cos(p);
    d[1] = std::sin(p);
    d[2] = std::cos(h) * std::cos(p);
}

// Uses only ratios, so the vector need not have unit length; XYtoHP of the rectilinear picture
// relies on that.
void HeadingPitch(double const w[3], double *h, double *p)
{
    *h = std::atan2(w[0], w[2]);
    *p = std::atan2(w[1], std::sqrt(w[0] * w[0] + w[2] * w[2]));
}

}  // namespace

cTvOrientation::cTvOrientation()
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = i == j ? 1.0 : 0.0;
}

// Takes degrees and builds one matrix that turns by c about z, then b about x, then a about y. The
// forward axis ends at heading a and pitch -b, so b = 30 looks 30 degrees down.
void cTvOrientation::Set(double a, double b, double c)
{
    a *= kDegToRad;
    b *= kDegToRad;
    c *= kDegToRad;
    double const sa = std::sin(a), ca = std::cos(a), sb = std::sin(b), cb = std::cos(b), sc = std::sin(c),
                 cc = std::cos(c);
    m[0][0] = sb * sa * sc + cc * ca;
    m[0][1] = sb * sa * cc - sc * ca;
    m[0][2] = sa * cb;
    m[1][0] = sc * cb;
    m[1][1] = cb * cc;
    m[1][2] = -sb;
    m[2][0] = sb * ca * sc - cc * sa;
    m[2][1] = sb * ca * cc + sc * sa;
    m[2][2] = cb * ca;
}

// Writes w while still reading v, so the two must be different arrays.
void cTvOrientation::Apply(double const v[3], double w[3]) const
{
    for (int i = 0; i < 3; ++i)
        w[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
}

// The transpose undoes Apply only as long as the matrix is a pure rotation.
void cTvOrientation::ApplyTransposed(double const w[3], double v[3]) const
{
    for (int i = 0; i < 3; ++i)
        v[i] = m[0][i] * w[0] + m[1][i] * w[1] + m[2][i] * w[2];
}

// The angle is measured from the axis to half the width, so the default of 90 degrees spans 180
// across the picture.
cTvEquidistant::cTvEquidistant(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), angle(90.0), offsetX(0), offsetY(0), pinAdjust(0), m_lens(nullptr), m_scale(0),
      m_xOffset(0), m_yOffset(0), m_rotationCos(1), m_rotationSin(0)
{
}

cTvEquidistant::cTvEquidistant(std::uint32_t w, std::uint32_t h, double a, double b, double c, double angle_)
    : cTvEquidistant(w, h)
{
    orientation.Set(a, b, c);
    angle = angle_;
}

// The plain path gets the defaults too, so that a transform without a lens is never undefined.
cTvEquidistant::cTvEquidistant(local::Lens const *lens, float scale, float xOffset, float yOffset, float rotation)
    : cTvEquidistant(0, 0)
{
    // Only the pointer is stored, so the lens must stay alive while the transform is in use.
    m_lens = lens;
    m_scale = scale;
    m_xOffset = xOffset;
    m_yOffset = yOffset;
    double const r = rotation * kDegToRad;
    m_rotationCos = static_cast<float>(std::cos(r));
    m_rotationSin = static_cast<float>(std::sin(r));
}

bool cTvEquidistant::XYtoHP(double x, double y, double *heading, double *pitch)
{
    if (m_lens) {
        local::SphericalVector const v =
            m_lens->getSphericalVector(local::CCDPoint(static_cast<float>(x), static_cast<float>(y)));
        *heading = v.longitude().degrees();
        *pitch = v.latitude().degrees();
        return true;
    }
    double const dx = x - width * 0.5 - offsetX, dy = y - height * 0.5 - offsetY;
    double const r = std::sqrt(dx * dx + dy * dy);
    // The angle from the axis grows evenly with the distance: at width 10000 and angle 45, r =
    // 2500 is 22.5 degrees. The half width is an integer division, repeated in HPtoXY so that both
    // agree; a width below 2 would divide by zero.
    double const theta = r * (angle * kDegToRad) / static_cast<double>(width / 2);
    double const alpha = std::atan2(dy, dx);
    double const v[3] = {std::cos(alpha) * std::sin(theta), std::sin(alpha) * std::sin(theta), std::cos(theta)};
    double w[3];
    orientation.Apply(v, w);
    double h, p;
    HeadingPitch(w, &h, &p);
    *heading = h * kRadToDeg;
    *pitch = p * kRadToDeg;
    return true;
}

bool cTvEquidistant::HPtoXY(double heading, double pitch, double *x, double *y)
{
    if (m_lens) {
        float const h = static_cast<float>(heading), p = static_cast<float>(pitch);
        // The vector takes latitude first, so pitch goes before heading.
        local::SphericalVector const v(local::RadianAngle(p * kDegToRad), local::RadianAngle(h * kDegToRad));
        local::CCDPoint const c = m_lens->ImageToCCD(m_lens->getImagePoint(v));
        *x = c.x();
        *y = c.y();
        // The position is written even when the lens does not see the direction; only the result
        // tells.
        return m_lens->isContained(v);
    }
    double d[3], v[3];
    Direction(heading * kDegToRad, pitch * kDegToRad, d);
    orientation.ApplyTransposed(d, v);
    // Directions 90 degrees or more from the axis are refused, and x and y keep their old values.
    if (v[2] <= 1e-12)
        return false;
    double const alpha = std::atan2(v[1], v[0]);
    double const theta = std::acos(v[2]);
    double const R = theta * static_cast<double>(width / 2) * kRadToDeg / angle;
    // Scales to -1 to 1 across the picture, so that the radius adjustment below does not depend on
    // the size.
    double nx = 2 * (R * std::cos(alpha) + width * 0.5 + offsetX) / width - 1;
    double ny = 2 * (R * std::sin(alpha) + height * 0.5 + offsetY) / height - 1;
    double const rho = std::sqrt(nx * nx + ny * ny);
    if (rho > 0) {
        // Leaves the centre and radius 1 in place and moves the radii between: with pinAdjust 0.1,
        // radius 0.5 becomes 0.4625.
        double const k = ((rho * rho * rho - rho) * pinAdjust + rho) / rho;
        nx *= k;
        ny *= k;
    }
    *x = (nx + 1) * width * 0.5;
    *y = (ny + 1) * height * 0.5;
    // Truncation goes towards zero, so x passes from just above -1.5 to just below width + 0.5.
    double const ix = std::trunc(*x + 0.5), iy = std::trunc(*y + 0.5);
    return ix >= 0 && ix <= width && iy >= 0 && iy <= height;
}

bool cTvEquidistant::correctedToRaw(double x, double y, double *rawX, double *rawY)
{
    // Works only for a transform made from a lens; otherwise the outputs stay untouched.
    if (!m_lens)
        return false;
    float const c = m_lens->getLensImageWidth() * 0.5f;
    float const dx = static_cast<float>(x) - c, dy = static_cast<float>(y) - c;
    // Turns the point back by the rotation about the image centre before the lens applies its own
    // correction.
    float const xr = m_rotationCos * dx + m_rotationSin * dy + c;
    float const yr = m_rotationCos * dy - m_rotationSin * dx + c;
    local::FPoint const raw = m_lens->correctedToRaw(local::FPoint(xr, yr));
    *rawX = raw.x();
    *rawY = raw.y();
    return true;
}

// Covers the whole sphere by default; y = 0 is the lowest pitch, and pitch rises with y.
cTvEquiRectangular::cTvEquiRectangular(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), left(-kPi), bottom(-kHalfPi), right(kPi), top(kHalfPi), rotated(false)
{
}

cTvEquiRectangular::cTvEquiRectangular(std::uint32_t w, std::uint32_t h, double a, double b, double, double angle)
    : cTvEquiRectangular(w, h)
{
    // Both bounds start at the centre because SetAngle keeps their midpoint and spreads them
    // around it.
    left = right = a * kDegToRad;
    bottom = top = b * kDegToRad;
    SetAngle(angle);
}

// The angle is half the extent of the longer side, and the shorter side follows the aspect ratio:
// 2000 x 1000 with 90 gives 90 degrees either way across and 45 up and down.
void cTvEquiRectangular::SetAngle(double angle)
{
    double const e = angle * kDegToRad;
    double halfX, halfY;
    if (width >= height) {
        halfX = e;
        halfY = e * height / width;
    } else {
        halfY = e;
        halfX = e * width / height;
    }
    double const cx = (left + right) * 0.5, cy = (bottom + top) * 0.5;
    left = cx - halfX;
    right = cx + halfX;
    bottom = cy - halfY;
    top = cy + halfY;
}

void cTvEquiRectangular::SetOrientation(double a, double b, double c)
{
    // A negligible rotation is switched off, which sends both conversions down the path without
    // the matrix.
    if (std::fabs(a) < 1e-6 && std::fabs(b) < 1e-6 && std::fabs(c) < 1e-6) {
        rotated = false;
        return;
    }
    orientation.Set(a, b, c);
    rotated = true;
}

bool cTvEquiRectangular::XYtoHP(double x, double y, double *heading, double *pitch)
{
    double lambda = left + (right - left) * x / width;
    double phi = bottom + (top - bottom) * y / height;
    if (rotated) {
        double d[3], w[3];
        Direction(lambda, phi, d);
        orientation.Apply(d, w);
        HeadingPitch(w, &lambda, &phi);
    }
    if (heading)
        *heading = lambda * kRadToDeg;
    if (pitch)
        *pitch = phi * kRadToDeg;
    return true;
}

bool cTvEquiRectangular::HPtoXY(double heading, double pitch, double *x, double *y)
{
    double lambda = heading * kDegToRad, phi = pitch * kDegToRad;
    if (rotated) {
        double d[3], v[3];
        Direction(lambda, phi, d);
        orientation.ApplyTransposed(d, v);
        HeadingPitch(v, &lambda, &phi);
    } else {
        // Folds a pitch that runs past a pole: 100 degrees at heading 0 becomes 80 at heading 180.
        // Beyond 270 a full turn is removed instead, so 300 becomes -60.
        phi = std::fmod(phi, kTwoPi);
        if (phi > kHalfPi) {
            if (phi < 4.712388980385) {
                lambda += kPi;
                phi = kPi - phi;
            } else {
                phi -= kTwoPi;
            }
        }
        if (phi < -kHalfPi) {
            if (phi > -4.712388980385) {
                lambda += kPi;
                phi = -kPi - phi;
            } else {
                phi += kTwoPi;
            }
        }
        lambda = std::fmod(lambda, kTwoPi);
        if (lambda < -kPi)
            lambda += kTwoPi;
        if (lambda > kPi)
            lambda -= kTwoPi;
    }
    // Not-a-number angles would never leave these loops.
    if (!std::isfinite(lambda) || !std::isfinite(phi))
        return false;
    // Shifts the heading by full turns towards the window, which may cross 180 degrees: with
    // bounds 170 and 190, -175 becomes 185 and falls inside.
    while (lambda > right + kPi)
        lambda -= kTwoPi;
    while (lambda < left - kPi)
        lambda += kTwoPi;
    double const px = (lambda - left) * width / (right - left);
    double const py = (phi - bottom) * height / (top - bottom);
    if (x)
        *x = px;
    if (y)
        *y = py;
    // Pixel positions count from pixel centres, so -0.5 to width - 0.5 is inside. Points outside
    // have still been written.
    return !(px < -0.5 || px + 0.5 > width || py < -0.5 || py + 0.5 > height);
}

cTvRectilinear::cTvRectilinear(std::uint32_t w, std::uint32_t h)
    : width(w), height(h), focal(256.0), offsetX(0), offsetY(0)
{
}

void cTvRectilinear::SetAngle(double angle)
{
    // The distance to the picture plane in pixels, from half the horizontal view: width 1000 at 45
    // degrees gives 500. The angle must lie between 0 and 90.
    focal = static_cast<double>(width / 2) / std::tan(angle * 3.14159265359 / 180.0);
}

// Copies the matrix unchecked; it must be a rotation for HPtoXY to undo XYtoHP's turn.
void cTvRectilinear::SetMatrix(double m[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            orientation.m[i][j] = m[i][j];
}

void cTvRectilinear::HPtoXYZ(double heading, double pitch, double *x, double *y, double *z)
{
    // The added 90 degrees makes x equal to -sin(heading) * cos(pitch), the opposite sign to
    // Direction.
    double const h = (heading + 90.0) * kDegToRad, p = pitch * kDegToRad;
    *x = std::cos(h) * std::cos(p);
    *y = std::sin(p);
    *z = std::sin(h) * std::cos(p);
}

bool cTvRectilinear::XYtoHP(double x, double y, double *heading, double *pitch)
{
    // The ray from the viewpoint through the pixel, with the focal length as its depth.
    double const v[3] = {x - (width - 1) * 0.5 - offsetX, y - (height - 1) * 0.5 - offsetY, focal};
    double w[3], h, p;
    orientation.Apply(v, w);
    HeadingPitch(w, &h, &p);
    if (heading)
        *heading = h * kRadToDeg;
    if (pitch)
        *pitch = p * kRadToDeg;
    return true;
}

bool cTvRectilinear::HPtoXY(double heading, double pitch, double *x, double *y)
{
    double d[3], v[3];
    Direction(heading * kDegToRad, pitch * kDegToRad, d);
    orientation.ApplyTransposed(d, v);
    // A direction beside or behind the viewpoint never meets the picture plane, so it is refused
    // before the division by depth.
    if (v[2] <= 1e-12)
        return false;
    double const s = focal / v[2];
    double const px = v[0] * s + width * 0.5 + offsetX;
    double const py = v[1] * s + height * 0.5 + offsetY;
    if (x)
        *x = px;
    if (y)
        *y = py;
    return !(px + 0.5 < 0 || py + 0.5 < 0 || px + 0.5 > width || py + 0.5 > height);
}
