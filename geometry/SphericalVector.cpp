/*
 * Works out directions by passing between latitude/longitude and Cartesian form, and leaves
 * turning and comparing to the Cartesian side, where poles and full turns of longitude need no
 * special case.
 */
#include "geometry/SphericalVector.h"

#include "geometry/CartesianVector.h"
#include "geometry/Transformation.h"

#include <cmath>

namespace local {

SphericalVector::SphericalVector(CartesianVector v) : null(false), phi(0), lambda(0)
{
    double const x = v.xComponent(), y = v.yComponent(), z = v.zComponent();
    if (x == 0.0 && y == 0.0 && z == 0.0) {
        null = true;
        return;
    }
    // Longitude counts from z towards x: (1, 0, 0) gives latitude 0 and longitude pi/2. The square
    // root is never negative, so latitude stays within -pi/2 to pi/2.
    phi = static_cast<float>(std::atan2(y, std::sqrt(z * z + x * x)));
    lambda = static_cast<float>(std::atan2(x, z));
}

SphericalVector::SphericalVector(SphericalVector const &start, RadianAngle const &distance, RadianAngle const &turn)
    : null(false), phi(0), lambda(0)
{
    SphericalVector const moved(RadianAngle(double(start.latitude().radians()) + distance.radians()),
                                start.longitude());
    CartesianVector p(moved);
    CartesianVector const axis(start);
    if (!axis.isZero())
        p = RotationalTransformation(turn, axis).transform(p);
    // Going back through the vector constructor brings a latitude that passed the pole into range
    // again.
    SphericalVector const result(p);
    if (!result.isNull()) {
        phi = result.phi;
        lambda = result.lambda;
    }
}

bool SphericalVector::roughlyEquals(SphericalVector const &other, float tolerance) const
{
    if (null || other.null)
        return false;
    CartesianVector const a(*this), b(other);
    return std::fabs(a.xComponent() - b.xComponent()) < tolerance &&
           std::fabs(a.yComponent() - b.yComponent()) < tolerance &&
           std::fabs(a.zComponent() - b.zComponent()) < tolerance;
}

}  // namespace local
