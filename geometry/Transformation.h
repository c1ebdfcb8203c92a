#pragma once
// 3x3 linear maps of row vectors (v M), and rotations about an axis.
#include "geometry/Angle.h"
#include "geometry/CartesianVector.h"

#include <vector>

namespace local {

class Matrix;
class SphericalVector;

class Transformation
{
public:
    Transformation();
    explicit Transformation(float const elements[3][3]);
    // Planar homogeneous translation by (v.x / v.z, v.y / v.z).
    explicit Transformation(CartesianVector const &v);
    // Scale, turn counter-clockwise, then shift homogeneous planar points.
    Transformation(float sx, float sy, RadianAngle const &a, float tx, float ty);
    // Heading a1 (about y), pitch a2 (about x), bank a3 (about z).
    Transformation(RadianAngle const &a1, RadianAngle const &a2, RadianAngle const &a3);
    // Throws SystemError unless m is 3 x 3.
    explicit Transformation(Matrix const &m);
    // Least squares: the map that takes the second list onto the first.
    Transformation(std::vector<CartesianVector> const &first, std::vector<CartesianVector> const &second);
    // Takes q1 onto p1 and the great circle towards q2 onto the one towards p2.
    Transformation(SphericalVector const &p1, SphericalVector const &p2, SphericalVector const &q1,
                   SphericalVector const &q2);
    Transformation(Transformation const &) = default;
    Transformation &operator=(Transformation const &) = default;

    float GetElement(int r, int c) const { return matrixElements[r][c]; }
    void setElement(int r, int c, float value) { matrixElements[r][c] = value; }

    virtual CartesianVector transform(CartesianVector const &v) const;
    // this * other: this one applies first.
    Transformation concatenate(Transformation const &other) const;
    // A singular matrix lets MatrixException "Matrix::inverse: singular matrix" through.
    Transformation inverse() const;
    Transformation transpose() const;
    bool finite() const;
    bool operator==(Transformation const &o) const;
    bool operator!=(Transformation const &o) const { return !(*this == o); }
    // The square of the sum of the distances |a_i - transform(b_i)|.
    float residual(std::vector<CartesianVector> const &first, std::vector<CartesianVector> const &second) const;
    // Heading, pitch and bank in degrees; always true.
    bool CalcRotationAngles(float &a1, float &a2, float &a3) const;

protected:
    CartesianVector product(CartesianVector const &v) const;

    float matrixElements[3][3];
};

class RotationalTransformation : public Transformation
{
public:
    RotationalTransformation();
    // Right-hand rule; a zero axis is kept and leaves the identity.
    RotationalTransformation(RadianAngle const &angle, CartesianVector const &axis);
    // Turns the direction of u into that of w; parallel and antiparallel vectors give the identity.
    RotationalTransformation(CartesianVector const &u, CartesianVector const &w);
    RotationalTransformation(float sine, float cosine, CartesianVector const &axis);
    RotationalTransformation(RotationalTransformation const &) = default;
    RotationalTransformation &operator=(RotationalTransformation const &) = default;

    float rotationAxisLength() const { return rotationAxis.length(); }
    RadianAngle getAngle() const;
    CartesianVector getRotationAxis() const { return rotationAxis; }
    CartesianVector transform(CartesianVector const &v) const override;
    RotationalTransformation inverse() const;

private:
    void setAxis(CartesianVector const &axis);
    void initialize();

    CartesianVector rotationAxis;
    float sine;
    float cosine;
};

}  // namespace local
