#pragma once
// A direction on the unit sphere by latitude and longitude, or no direction at all (null).
#include "geometry/Angle.h"

namespace local {

class CartesianVector;

class SphericalVector
{
public:
    SphericalVector() : null(true), phi(0), lambda(0) {}
    SphericalVector(RadianAngle const &latitude, RadianAngle const &longitude)
        : null(false), phi(latitude.radians()), lambda(longitude.radians())
    {
    }
    // Null for the zero vector; the vector need not be of unit length.
    SphericalVector(CartesianVector v);
    // The direction at the distance from start, turned about start by turn; never null.
    SphericalVector(SphericalVector const &start, RadianAngle const &distance, RadianAngle const &turn);

    bool isNull() const { return null; }
    RadianAngle latitude() const { return null ? RadianAngle() : RadianAngle(phi); }
    RadianAngle longitude() const { return null ? RadianAngle() : RadianAngle(lambda); }

    // False when either is null; otherwise each unit-vector component closer than tolerance.
    bool roughlyEquals(SphericalVector const &other, float tolerance) const;
    // (-phi, -lambda): a mirror image, not the antipode.
    SphericalVector negative() const { return SphericalVector(RadianAngle(-phi), RadianAngle(-lambda)); }

    bool operator==(SphericalVector const &other) const
    {
        return null == other.null && phi == other.phi && lambda == other.lambda;
    }
    bool operator!=(SphericalVector const &other) const { return !(*this == other); }

private:
    bool null;
    float phi;
    float lambda;
};

}  // namespace local
