/*
 * Wraps single-precision angles in types that carry their unit, so a degree value handed to a
 * radian parameter converts instead of being misread. The degree and radian types construct from
 * each other implicitly, while a bare number is taken in the unit of the type it initialises.
 * Sums, differences and scalings work in double and round once to float at the end. Nothing is
 * reduced to a full turn: 350 plus 20 degrees stays 370.
 */
#pragma once
// Plane and solid angles: single-precision values, converted in double precision.

namespace local {

constexpr double DEGREES_PER_RADIAN = 57.29577951308232;
constexpr double RADIANS_PER_DEGREE = 1.0 / DEGREES_PER_RADIAN;
constexpr double SQUARE_DEGREES_PER_STERADIAN = DEGREES_PER_RADIAN * DEGREES_PER_RADIAN;

// Declared ahead because the two classes name each other; the DegreeAngle members that need the
// complete type are defined below RadianAngle.
class RadianAngle;

class DegreeAngle
{
public:
    DegreeAngle(float degrees) : value(degrees) {}
    DegreeAngle(double degrees) : value(static_cast<float>(degrees)) {}
    DegreeAngle(int degrees) : value(static_cast<float>(degrees)) {}
    DegreeAngle(RadianAngle const &angle);

    float degrees() const { return value; }
    float radians() const { return static_cast<float>(value * RADIANS_PER_DEGREE); }
    DegreeAngle negative() const;
    DegreeAngle sum(DegreeAngle const &other) const { return DegreeAngle(double(value) + other.value); }
    DegreeAngle scalarProduct(float factor) const { return DegreeAngle(double(value) * factor); }

private:
    float value;
};

class RadianAngle
{
public:
    RadianAngle() : value(0) {}
    RadianAngle(float radians) : value(radians) {}
    RadianAngle(double radians) : value(static_cast<float>(radians)) {}
    RadianAngle(int radians) : value(static_cast<float>(radians)) {}
    RadianAngle(DegreeAngle const &angle) : value(static_cast<float>(angle.degrees() * RADIANS_PER_DEGREE)) {}

    float radians() const { return value; }
    float degrees() const { return static_cast<float>(value * DEGREES_PER_RADIAN); }
    float sine() const;
    float cosine() const;
    RadianAngle sum(RadianAngle const &other) const { return RadianAngle(double(value) + other.value); }
    RadianAngle difference(RadianAngle const &other) const { return RadianAngle(double(value) - other.value); }
    RadianAngle negative() const { return RadianAngle(-value); }
    RadianAngle abs() const { return RadianAngle(value < 0 ? -value : value); }
    RadianAngle scalarProduct(float factor) const { return RadianAngle(double(value) * factor); }

    // Exact comparison: the same angle reached by two computations can differ in its last bit,
    // which angleAlmostEquals tolerates.
    bool operator==(RadianAngle const &other) const { return value == other.value; }
    bool operator!=(RadianAngle const &other) const { return !(*this == other); }
    // At most 100 units in the last place apart.
    bool angleAlmostEquals(RadianAngle const &other) const;

private:
    float value;
};

inline DegreeAngle::DegreeAngle(RadianAngle const &angle)
    : value(static_cast<float>(angle.radians() * DEGREES_PER_RADIAN))
{
}

// Negates by way of radians, with a float rounding in each direction, so the result can differ
// from -degrees() in the last bits.
inline DegreeAngle DegreeAngle::negative() const
{
    return DegreeAngle(RadianAngle(radians()).negative());
}

class SphericalAngle
{
public:
    SphericalAngle() : value(0) {}
    SphericalAngle(float steradians) : value(steradians) {}
    // The radian value is taken as steradians unchanged.
    SphericalAngle(RadianAngle const &angle) : value(angle.radians()) {}

    float steradians() const { return value; }
    // The factor is the square of degrees per radian, so 1 steradian gives about 3282.8.
    float solidDegrees() const { return static_cast<float>(value * SQUARE_DEGREES_PER_STERADIAN); }
    // Plain float division: a zero divisor gives an infinity, or NaN for 0 / 0.
    float quotient(SphericalAngle const &other) const { return value / other.value; }
    SphericalAngle scalarProduct(float factor) const { return SphericalAngle(float(double(value) * factor)); }
    SphericalAngle sum(SphericalAngle const &other) const { return SphericalAngle(float(double(value) + other.value)); }
    SphericalAngle difference(SphericalAngle const &other) const
    {
        return SphericalAngle(float(double(value) - other.value));
    }

private:
    float value;
};

}  // namespace local
