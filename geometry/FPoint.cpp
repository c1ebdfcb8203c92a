/*
 * Plane geometry on float coordinates: points, vectors, polar form, similarity transformations,
 * half-planes, lines and a best-fit line. Transformations map points to points, and the line code
 * is built on the difference, sum and innerProduct of points and vectors. Products are mostly
 * formed in double and rounded back to float. Degenerate input such as a zero vector or parallel
 * lines shows up as NaN or infinity in the result, while the line fit throws.
 */
#include "geometry/FPoint.h"

#include "geometry/CartesianVector.h"
#include "geometry/FLine.h"
#include "geometry/FTransformation.h"

#include <cmath>
#include <limits>
#include <ostream>

namespace local {

// Opposite points project alike: (2, 4, 2) and (-2, -4, -2) both give (1, 2). With z zero the
// quotients are infinite or NaN.
FPoint::FPoint(CartesianPoint const &p) : xc(p.x() / p.z()), yc(p.y() / p.z()) {}

FPoint::FPoint(PolarFPoint const &p)
    : xc(p.getRadius() * p.getAngle().cosine()), yc(p.getRadius() * p.getAngle().sine())
{
}

FPoint FPoint::sum(FVector const &v) const
{
    return FPoint(xc + v.x(), yc + v.y());
}

FVector FPoint::difference(FPoint const &o) const
{
    return FVector(xc - o.xc, yc - o.yc);
}

FPoint FPoint::difference(FVector const &v) const
{
    return FPoint(xc - v.x(), yc - v.y());
}

FPoint FPoint::rotate(float angle, FPoint const &centre) const
{
    double const c = std::cos(double(angle)), s = std::sin(double(angle));
    float const dx = xc - centre.xc, dy = yc - centre.yc;
    float const rx = static_cast<float>(dx * c - dy * s);
    float const ry = static_cast<float>(dx * s + dy * c);
    return FPoint(rx + centre.xc, ry + centre.yc);
}

FPoint FPoint::transform(FTransformation const &t) const
{
    return t.transform(*this);
}

float FPoint::distance(FPoint const &o) const
{
    double const dx = double(xc) - o.xc, dy = double(yc) - o.yc;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float FVector::innerProduct(FVector const &o) const
{
    return static_cast<float>(double(xc) * o.xc + double(yc) * o.yc);
}

float FVector::length() const
{
    return static_cast<float>(std::sqrt(double(xc) * xc + double(yc) * yc));
}

FVector FVector::normalize() const
{
    return scalarProduct(1.0f / length());
}

// Takes the arcsine of the cross product over both lengths, so angles beyond a right angle fold
// back: (1, 0) to (-1, 1) gives pi/4, not 3pi/4.
float FVector::angle(FVector const &o) const
{
    float q = static_cast<float>((double(xc) * o.yc - double(o.xc) * yc) / (double(length()) * o.length()));
    // Rounding can push the quotient just past 1 in size, where asin would return NaN. The NaN
    // from a zero vector fails both comparisons and stays NaN.
    if (q < -1)
        q = -1;
    if (q > 1)
        q = 1;
    return static_cast<float>(std::asin(double(q)));
}

bool FVector::finite() const
{
    return std::isfinite(xc) && std::isfinite(yc);
}

PolarFPoint::PolarFPoint(FPoint const &p)
    : angleValue(static_cast<float>(std::atan2(double(p.y()), double(p.x())))),
      radiusValue(static_cast<float>(std::sqrt(double(p.x()) * p.x() + double(p.y()) * p.y())))
{
}

std::ostream &operator<<(std::ostream &os, FPoint const &p)
{
    return os << "{x: " << p.x() << ", y:" << p.y() << "}";
}

std::ostream &operator<<(std::ostream &os, FVector const &v)
{
    return os << "{x: " << v.x() << ", y:" << v.y() << "}";
}

FTransformation::FTransformation()
    : rotation(0), translation(0, 0), sinAngle(0), cosAngle(1), scaleFactor(1)
{
}

FTransformation::FTransformation(RadianAngle const &r, FVector const &t, float k)
    : rotation(r.radians()), translation(t), sinAngle(r.sine()), cosAngle(r.cosine()), scaleFactor(k)
{
}

FPoint FTransformation::transform(FPoint const &p) const
{
    float const sx = scaleFactor * p.x(), sy = scaleFactor * p.y();
    return FPoint(static_cast<float>(double(cosAngle) * sx - double(sinAngle) * sy + translation.x()),
                  static_cast<float>(double(sinAngle) * sx + double(cosAngle) * sy + translation.y()));
}

// The next step also turns and scales this translation before adding its own: translation (1, 0)
// followed by a quarter turn, scale 2 and translation (0, 3) gives (0, 5).
FTransformation FTransformation::concatenate(FTransformation const &b) const
{
    double const tx = translation.x(), ty = translation.y();
    FVector const t(static_cast<float>((tx * b.cosAngle - ty * b.sinAngle) * b.scaleFactor + b.translation.x()),
                    static_cast<float>((tx * b.sinAngle + ty * b.cosAngle) * b.scaleFactor + b.translation.y()));
    return FTransformation(RadianAngle(b.rotation + rotation), t, scaleFactor * b.scaleFactor);
}

// Undoes the steps in reverse, so the new translation is the old one negated, turned back and
// divided by the scale. Scale 2, no rotation and translation (4, 6) invert to scale 0.5 and (-2,
// -3).
FTransformation FTransformation::inverse() const
{
    float const m = 1.0f / scaleFactor;
    double const tx = translation.x(), ty = translation.y();
    FVector const t(static_cast<float>(-(sinAngle * ty + cosAngle * tx) * m),
                    static_cast<float>((sinAngle * tx - cosAngle * ty) * m));
    return FTransformation(RadianAngle(-rotation), t, m);
}

bool FTransformation::operator==(FTransformation const &o) const
{
    return rotation == o.rotation && translation == o.translation && sinAngle == o.sinAngle &&
           cosAngle == o.cosAngle && scaleFactor == o.scaleFactor;
}

std::ostream &operator<<(std::ostream &os, FTransformation const &t)
{
    return os << "{rotation: " << t.getRotation().radians() << ", translation: " << t.getTranslation()
              << ", scaleFactor: " << t.getScaleFactor() << "}";
}

// The sign of a cross product tells the side. For the line (0, 0) to (1, 0), the point (0, 1)
// gives d = 1 and is inside, while (0, -1) gives -1.
bool Halfplane::isContained(FPoint const &p) const
{
    double const x1 = initial.x(), y1 = initial.y(), x2 = terminal.x(), y2 = terminal.y();
    float const d = static_cast<float>((y1 - y2) * p.x() - (x1 - x2) * p.y() + (x1 * y2 - x2 * y1));
    return d >= 0;
}

FPoint FLine::parametricPoint(float t) const
{
    return FPoint(static_cast<float>(initial.x() + double(t) * (terminal.x() - initial.x())),
                  static_cast<float>(initial.y() + double(t) * (terminal.y() - initial.y())));
}

// Crossing both sides with the other line's direction removes its parameter and leaves num / den.
// For (0, 0)-(2, 0) and (1, -1)-(1, 1) that is 2 / 4 = 0.5, the point (1, 0).
float FLine::intersectionParameter(FLine const &o) const
{
    float const du = o.terminal.x() - o.initial.x(), dv = o.terminal.y() - o.initial.y();
    float const ax = o.initial.x() - initial.x(), ay = o.initial.y() - initial.y();
    float const bx = terminal.x() - initial.x(), by = terminal.y() - initial.y();
    float const num = static_cast<float>(double(dv) * ax - double(ay) * du);
    float const den = static_cast<float>(double(dv) * bx - double(du) * by);
    return num / den;
}

FPoint FLine::intersectionPoint(FLine const &o) const
{
    return parametricPoint(intersectionParameter(o));
}

float FLine::distance(FPoint const &p) const
{
    FVector const ab = terminal.difference(initial), ap = p.difference(initial);
    // t is not clamped, so the foot may lie beyond either point: for (0, 0)-(2, 0) and p = (3, 4),
    // t is 1.5 and the distance 4. Coinciding line points give 0 / 0, hence NaN.
    float const t = ap.innerProduct(ab) / ab.innerProduct(ab);
    FPoint const foot = initial.sum(ab.scalarProduct(t));
    return p.distance(foot);
}

LeastSquaresLine::LeastSquaresLine(std::vector<FPoint> const &points) : dx(0), dy(0), error(0)
{
    float sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    for (FPoint const &p : points) {
        sx += p.x();
        sy += p.y();
        sxx += p.x() * p.x();
        syy += p.y() * p.y();
        sxy += p.x() * p.y();
    }
    float const n = static_cast<float>(points.size());
    float const c = static_cast<float>(double(sxy) - double(sx) * sy / n);
    float const d = static_cast<float>((double(sxx) - syy) - (double(sx) * sx - double(sy) * sy) / n);
    // An empty point set divides by n = 0 and ends here too, as do sums that overflowed.
    if (!std::isfinite(c / d))
        throw FLineException(__FILE__, __LINE__, "LeastSquaresLine: failed");
    // The axis of greatest spread lies at half the angle of (d, 2c); the minus sign here is undone
    // by dy = -s. Points (0, 0), (2, 1), (4, 2) give c = 4, d = 6 and direction (0.894, 0.447).
    float const phi = static_cast<float>(std::atan2(-2.0 * c, double(d)));
    double const theta = phi * 0.5;
    double const s = std::sin(theta), co = std::cos(theta);
    centroid = FPoint(sx / n, sy / n);
    dx = static_cast<float>(co);
    dy = static_cast<float>(-s);
    // Sum of the squared distances from the line, not divided by n; zero, up to rounding, for
    // collinear points.
    error = static_cast<float>((sxx - double(sx) * sx / n) * s * s + (syy - double(sy) * sy / n) * co * co +
                               2 * s * co * c);
}

}  // namespace local
