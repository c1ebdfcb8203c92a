/*
 * Converts between plane points and directions on the sphere for the plate carree, Mercator,
 * fisheye and perspective projections. Each conversion reports through a valid flag whether its
 * result can be used, and short overloads drop that flag. The perspective constructor prepares
 * rotations, roll angles and widened matrix elements once, and both of its conversions depend on
 * them. Equality requires the same concrete type before any members are compared.
 */
#include "geometry/Projection.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/PerspectiveSteps.h"
#include "geometry/PointSteps.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <typeinfo>

namespace local {

namespace {

constexpr double QUARTER_PI = 0.7853981633974483;

// A null centre counts as (0, 0).
double latitudeOf(SphericalVector const &c)
{
    return c.latitude().radians();
}

double longitudeOf(SphericalVector const &c)
{
    return c.longitude().radians();
}

// A null centre and an explicit (0, 0) project alike but don't compare equal, because the null
// state is compared too.
bool sameCentre(SphericalVector const &a, SphericalVector const &b)
{
    return a.isNull() == b.isNull() && a.latitude() == b.latitude() && a.longitude() == b.longitude();
}


}  // namespace

Projection::~Projection() {}

SphericalVector Projection::projectionToSpherical(FPoint const &p) const
{
    bool valid;
    return projectionToSpherical(p, valid);
}

// Without the flag, a direction the perspective projection rejects shows up only as a point built
// from NaN coordinates.
FPoint Projection::sphericalToProjection(SphericalVector const &v) const
{
    bool valid;
    return sphericalToProjection(v, valid);
}

SphericalVector PlateCarreeProjection::projectionToSpherical(FPoint const &p, bool &valid) const
{
    valid = true;
    // scale is plane units per radian: with scale 100 and centre (0, 0), the point (50, 20)
    // becomes longitude 0.5 and latitude 0.2.
    return SphericalVector(RadianAngle(double(p.y()) / scale + latitudeOf(centre)),
                           RadianAngle(double(p.x()) / scale + longitudeOf(centre)));
}

FPoint PlateCarreeProjection::sphericalToProjection(SphericalVector const &v, bool &valid) const
{
    valid = true;
    return FPoint(static_cast<float>((v.longitude().radians() - longitudeOf(centre)) * scale),
                  static_cast<float>((v.latitude().radians() - latitudeOf(centre)) * scale));
}

bool PlateCarreeProjection::operator==(Projection const &other) const
{
    // The exact type must match before the static_cast below; a class derived from this one would
    // also compare unequal.
    if (typeid(other) != typeid(*this))
        return false;
    auto const &o = static_cast<PlateCarreeProjection const &>(other);
    return sameCentre(centre, o.centre) && scale == o.scale;
}

// Inverts the logarithm of the forward mapping. Only the centre's longitude enters; latitude is
// measured from the equator.
SphericalVector MercatorProjection::projectionToSpherical(FPoint const &p, bool &valid) const
{
    valid = true;
    return SphericalVector(RadianAngle(std::atan(std::sinh(double(p.y()) / scale))),
                           RadianAngle(double(p.x()) / scale + longitudeOf(centre)));
}

FPoint MercatorProjection::sphericalToProjection(SphericalVector const &v, bool &valid) const
{
    valid = true;
    double const phi = v.latitude().radians();
    // On the equator the tangent of a quarter pi is 1 and its logarithm 0, so y is 0. Towards the
    // poles y grows without bound.
    return FPoint(static_cast<float>((v.longitude().radians() - longitudeOf(centre)) * scale),
                  static_cast<float>(std::log(std::tan(phi / 2 + QUARTER_PI)) * scale));
}

bool MercatorProjection::operator==(Projection const &other) const
{
    if (typeid(other) != typeid(*this))
        return false;
    auto const &o = static_cast<MercatorProjection const &>(other);
    return sameCentre(centre, o.centre) && scale == o.scale;
}

SphericalVector FisheyeProjection::projectionToSpherical(FPoint const &p, bool &valid) const
{
    valid = true;
    // After scaling, the distance from the origin is the angle away from the centre. With an
    // angular range of 2 radians over a planar range of 200, a point 50 units out lies 0.5 radians
    // away.
    PolarFPoint const polar(p.scale(angularRange.radians() / planarRange));
    return SphericalVector(centre, RadianAngle(polar.getRadius()), polar.getAngle());
}

FPoint FisheyeProjection::sphericalToProjection(SphericalVector const &, bool &valid) const
{
    valid = false;
    return FPoint(0, 0);
}

bool FisheyeProjection::operator==(Projection const &other) const
{
    if (typeid(other) != typeid(*this))
        return false;
    auto const &o = static_cast<FisheyeProjection const &>(other);
    return sameCentre(centre, o.centre) && angularRange == o.angularRange && planarRange == o.planarRange &&
           thirdValue == o.thirdValue;
}

PerspectiveProjection::PerspectiveProjection() : PerspectiveProjection(SphericalVector(0.0f, 0.0f), 1.0f) {}

PerspectiveProjection::PerspectiveProjection(SphericalVector const &c, float s) : centre(c), scale(s)
{
    // The geometry needs a real direction, so a null centre is replaced here; the member centre
    // stays null and is compared that way.
    SphericalVector const at = c.isNull() ? SphericalVector(0.0f, 0.0f) : c;
    CartesianVector const cv(at);
    centreVector = cv;
    inverseScale = 1.0f / s;
    // Turns the centre onto the z axis, so that projecting becomes a division by z.
    toForward = RotationalTransformation(cv, CartesianVector(0, 0, 1));
    fromForward = toForward.inverse();
    // Finds the roll by comparing two arcs: one from (0, 0) to 10 degrees north, and the rotated
    // image of the arc from the centre to a point 10 degrees north of it.
    GreatCircleArc const reference(SphericalVector(0.0f, 0.0f),
                                   SphericalVector(RadianAngle(10 * RADIANS_PER_DEGREE), RadianAngle(0.0f)));
    SphericalVector const north(RadianAngle(at.latitude().radians() + 10 * RADIANS_PER_DEGREE), at.longitude());
    SphericalVector const f(toForward.transform(cv));
    SphericalVector const n(toForward.transform(CartesianVector(north)));
    float theta = reference.angle(GreatCircleArc(f, n)).radians();
    // Tries the angle out: if turning n by theta does not bring it onto the end of the reference
    // arc, the opposite sign is taken.
    SphericalVector const turned(RotationalTransformation(RadianAngle(theta), CartesianVector(0, 0, 1))
                                     .transform(CartesianVector(n)));
    if (!turned.roughlyEquals(reference.getTerminalPoint(), 0.0001f))
        theta = -theta;
    roll = FTransformation(RadianAngle(theta), FVector(0, 0), 1.0f);
    rollBack = FTransformation(RadianAngle(-theta), FVector(0, 0), 1.0f);
    // A zero axis means the rotation does not turn, which lets the conversions skip the matrix
    // product.
    forwardTurns = !toForward.getRotationAxis().isZero();
    backTurns = !fromForward.getRotationAxis().isZero();
    // Must follow the final toForward and fromForward, as the conversions read these copies rather
    // than the transformations.
    steps::widen(toForward, forwardElements);
    steps::widen(fromForward, backElements);
}

FPoint PerspectiveProjection::sphericalToProjection(SphericalVector const &v, bool &valid) const
{
    return toPlane(v, valid);
}

SphericalVector PerspectiveProjection::projectionToSpherical(FPoint const &p, bool &valid) const
{
    using namespace steps;
    valid = true;
    // Undoes toPlane in reverse order: scale, then roll, then rotation. The division by z can't be
    // undone, but z = 1 gives a vector along the same direction, and its length doesn't matter.
    FPoint const q = similarity(rollBack, inverseScale * p.x(), inverseScale * p.y());
    Triple const w = backTurns ? product(backElements, Triple{q.x(), q.y(), 1.0f}) : Triple{q.x(), q.y(), 1.0f};
    return directionOf(w);
}

bool PerspectiveProjection::operator==(Projection const &other) const
{
    if (typeid(other) != typeid(*this))
        return false;
    auto const &o = static_cast<PerspectiveProjection const &>(other);
    // The inverse scale, the turn flags and the widened elements are left out because the
    // constructor derives them from members compared here.
    return static_cast<Transformation const &>(toForward) == o.toForward &&
           static_cast<Transformation const &>(fromForward) == o.fromForward && roll == o.roll &&
           rollBack == o.rollBack && centre == o.centre && scale == o.scale;
}

}  // namespace local
