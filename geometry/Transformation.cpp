/*
 * Builds 3x3 matrices from angles, point pairs, fitted lists or an axis, and applies them to row
 * vectors, so row r of a matrix is the image of the r-th axis and the left factor of a product
 * acts first. Sums run in double and are narrowed to float once. A rotation keeps its axis, sine
 * and cosine beside the matrix: the constructors set these first and then derive the matrix from
 * them. Where an angle between great circles gives only the size of a turn, the sign is found by
 * trying one and checking where a point lands.
 */
#include "geometry/Transformation.h"

#include "geometry/GreatCircleArc.h"
#include "geometry/Matrix.h"
#include "geometry/SphericalVector.h"

#include <algorithm>
#include <cmath>

namespace local {

namespace {

void setIdentity(float m[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = r == c ? 1.0f : 0.0f;
}

// theta when turning `from` by theta about `about` lands on `target`, else -theta.
float uprightTurn(CartesianVector const &about, SphericalVector const &from, SphericalVector const &target,
                  float theta)
{
    // Only the sign is in question here, so one trial is enough. A null direction on either side
    // compares as false and gives -theta.
    SphericalVector const turned(RotationalTransformation(RadianAngle(theta), about).transform(CartesianVector(from)));
    return turned.roughlyEquals(target, 0.0001f) ? theta : -theta;
}

}  // namespace

Transformation::Transformation()
{
    setIdentity(matrixElements);
}

Transformation::Transformation(float const elements[3][3])
{
    std::copy(&elements[0][0], &elements[0][0] + 9, &matrixElements[0][0]);
}

Transformation::Transformation(CartesianVector const &v)
{
    setIdentity(matrixElements);
    // The shift sits in the last row because points are rows: v = (2, 4, 2) makes that row (1, 2,
    // 1), and (x, y, 1) becomes (x + 1, y + 2, 1). v.z must not be zero, or the elements are not
    // finite.
    matrixElements[2][0] = v.xComponent() / v.zComponent();
    matrixElements[2][1] = v.yComponent() / v.zComponent();
}

Transformation::Transformation(float sx, float sy, RadianAngle const &a, float tx, float ty)
{
    // Each scale multiplies a whole row, which is what puts scaling before the turn. With sx = 2,
    // a quarter turn and a shift of (5, 0), the point (1, 0, 1) goes to (0, 2) and then to (5, 2).
    double const c = std::cos(double(a.radians())), s = std::sin(double(a.radians()));
    matrixElements[0][0] = float(sx * c);
    matrixElements[0][1] = float(sx * s);
    matrixElements[0][2] = 0;
    matrixElements[1][0] = float(-sy * s);
    matrixElements[1][1] = float(sy * c);
    matrixElements[1][2] = 0;
    matrixElements[2][0] = tx;
    matrixElements[2][1] = ty;
    matrixElements[2][2] = 1;
}

Transformation::Transformation(RadianAngle const &a1, RadianAngle const &a2, RadianAngle const &a3)
{
    double const c1 = std::cos(double(a1.radians())), s1 = std::sin(double(a1.radians()));
    double const c2 = std::cos(double(a2.radians())), s2 = std::sin(double(a2.radians()));
    double const c3 = std::cos(double(a3.radians())), s3 = std::sin(double(a3.radians()));
    // The product bank * pitch * heading, so bank acts first. The last row, the image of the z
    // axis, does not depend on a3; CalcRotationAngles relies on that to read heading and pitch
    // before bank.
    double const m[3][3] = {
        {c1 * c3 - s1 * s2 * s3, c2 * s3, -s1 * c3 - c1 * s2 * s3},
        {-c1 * s3 - s1 * s2 * c3, c2 * c3, s1 * s3 - c1 * s2 * c3},
        {s1 * c2, s2, c1 * c2},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrixElements[r][c] = static_cast<float>(m[r][c]);
}

Transformation::Transformation(Matrix const &m)
{
    if (m.rowDimension() != 3 || m.columnDimension() != 3)
        throw SystemError("SphericalGeometry", 2117, "Transformation(const CMatrix) reqiuires a 3x3 matrix");
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            matrixElements[r][c] = m.getElement(r, c);
}

Transformation::Transformation(std::vector<CartesianVector> const &first, std::vector<CartesianVector> const &second)
{
    // Surplus vectors of the longer list are ignored. Minimising the error of b M = a gives S M =
    // C, with S the sum of the products b_r * b_c and C that of b_r * a_c. The second list needs
    // three linearly independent vectors, or S has no inverse.
    std::size_t const n = std::min(first.size(), second.size());
    float s[3][3] = {}, cm[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
        float const a[3] = {first[i].xComponent(), first[i].yComponent(), first[i].zComponent()};
        float const b[3] = {second[i].xComponent(), second[i].yComponent(), second[i].zComponent()};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                s[r][c] += b[r] * b[c];
                cm[r][c] += b[r] * a[c];
            }
    }
    // S^-1 through its cofactors (S is symmetric, so the adjugate is the cofactor matrix).
    float cof[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the indices cyclically builds the cofactor's sign in. For r = 0, c = 1 this
            // is s12 * s20 - s10 * s22, already the negated minor, so no factor of -1 is needed.
            int const r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = static_cast<float>(double(s[r1][c1]) * s[r2][c2] - double(s[r1][c2]) * s[r2][c1]);
        }
    float const det =
        static_cast<float>(double(s[0][0]) * cof[0][0] + double(s[0][1]) * cof[0][1] + double(s[0][2]) * cof[0][2]);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += double(cof[k][r]) * cm[k][c];
            matrixElements[r][c] = static_cast<float>(sum / det);
        }
}

Transformation::Transformation(SphericalVector const &p1, SphericalVector const &p2, SphericalVector const &q1,
                               SphericalVector const &q2)
{
    CartesianVector const P1(p1), Q1(q1), Q2(q2);
    // The first step carries q1 onto p1 by the shortest turn. If the two coincide, the cross
    // product is zero and r1 stays the identity.
    RotationalTransformation const r1(Q1.angle(P1), Q1.crossProduct(P1));
    SphericalVector const q2moved(r1.transform(Q2));
    float const theta = GreatCircleArc(p1, q2moved).angle(GreatCircleArc(p1, p2)).radians();
    // The second turn is about P1, so it leaves the point already brought there in place and only
    // swings q2 round. It must come after r1, since q1 is not on that axis before.
    Transformation m = r1.concatenate(RotationalTransformation(RadianAngle(theta), P1));
    if (!(p1.roughlyEquals(SphericalVector(m.transform(Q1)), 1.0f) &&
          p2.roughlyEquals(SphericalVector(m.transform(Q2)), 1.0f)))
        m = r1.concatenate(RotationalTransformation(RadianAngle(-theta), P1));
    *this = m;
}

CartesianVector Transformation::product(CartesianVector const &v) const
{
    double const x = v.xComponent(), y = v.yComponent(), z = v.zComponent();
    float out[3];
    for (int c = 0; c < 3; ++c)
        out[c] = static_cast<float>(x * matrixElements[0][c] + y * matrixElements[1][c] + z * matrixElements[2][c]);
    return CartesianVector(out[0], out[1], out[2]);
}

CartesianVector Transformation::transform(CartesianVector const &v) const
{
    return product(v);
}

Transformation Transformation::concatenate(Transformation const &o) const
{
    // The result is gathered in a separate array because every element needs a whole row and
    // column of the operands. It is a plain Transformation even when both operands are rotations.
    float m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += double(matrixElements[r][k]) * o.matrixElements[k][c];
            m[r][c] = static_cast<float>(s);
        }
    return Transformation(m);
}

Transformation Transformation::inverse() const
{
    return Transformation(Matrix(*this).inverse());
}

Transformation Transformation::transpose() const
{
    return Transformation(Matrix(*this).transpose());
}

bool Transformation::finite() const
{
    for (auto const &row : matrixElements)
        for (float e : row)
            if (!std::isfinite(e))
                return false;
    return true;
}

bool Transformation::operator==(Transformation const &o) const
{
    // Exact comparison: 0 and -0 are equal, while a matrix holding a NaN differs even from itself.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!(matrixElements[r][c] == o.matrixElements[r][c]))
                return false;
    return true;
}

float Transformation::residual(std::vector<CartesianVector> const &first,
                               std::vector<CartesianVector> const &second) const
{
    std::size_t const n = std::min(first.size(), second.size());
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += first[i].difference(transform(second[i])).length();
    // The sum is squared, not the single distances: distances 1 and 2 give 9, not 5.
    return static_cast<float>(sum * sum);
}

bool Transformation::CalcRotationAngles(float &a1, float &a2, float &a3) const
{
    // The image of the z axis holds heading as its longitude and pitch as its latitude, whatever
    // the bank.
    SphericalVector const f(transform(CartesianVector(0, 0, 1)));
    a1 = f.longitude().degrees();
    a2 = f.latitude().degrees();
    // Bank needs a second point, 10 degrees above the z axis. Its image u is compared with n, the
    // point 10 degrees further up from f, which is where it would land with no bank.
    SphericalVector const ref(RadianAngle(DegreeAngle(10.0)), RadianAngle(0.0f));
    SphericalVector const u(transform(CartesianVector(ref)));
    SphericalVector const n(RadianAngle(double(f.latitude().radians()) + 10.0 * RADIANS_PER_DEGREE), f.longitude());
    float const theta = GreatCircleArc(f, n).angle(GreatCircleArc(f, u)).radians();
    a3 = RadianAngle(uprightTurn(CartesianVector(f), n, u, theta)).degrees();
    return true;
}

RotationalTransformation::RotationalTransformation() : rotationAxis(0, 0, 0), sine(0), cosine(1) {}

RotationalTransformation::RotationalTransformation(RadianAngle const &angle, CartesianVector const &axis)
    : sine(angle.sine()), cosine(angle.cosine())
{
    setAxis(axis);
}

RotationalTransformation::RotationalTransformation(float s, float c, CartesianVector const &axis) : sine(s), cosine(c)
{
    setAxis(axis);
}

RotationalTransformation::RotationalTransformation(CartesianVector const &u, CartesianVector const &w)
    : rotationAxis(0, 0, 0), sine(0), cosine(1)
{
    CartesianVector const a = u.crossProduct(w);
    if (a.isZero())
        return;
    double const lu = u.length(), lw = w.length(), la = a.length();
    rotationAxis = a.scalarProduct(static_cast<float>(1.0 / la));
    // The sine comes from a length and is never negative, so the angle lies between 0 and pi and
    // the axis carries the sense of the turn. From (1, 0, 0) to (0, 1, 0) the axis is (0, 0, 1),
    // the cosine 0 and the sine 1.
    cosine = static_cast<float>(u.innerProduct(w) / (lu * lw));
    sine = static_cast<float>(la / (lu * lw));
    initialize();
}

void RotationalTransformation::setAxis(CartesianVector const &axis)
{
    // The base constructor has already set the identity, so returning early leaves it. Sine and
    // cosine keep the angle passed in, and getAngle still reports it.
    if (axis.isZero()) {
        rotationAxis = axis;
        return;
    }
    rotationAxis = axis.normalize();
    initialize();
}

// Needs a unit axis, with sine and cosine already set. The signs of the sine terms suit row
// vectors: a quarter turn about z gives the first row (0, 1, 0), taking x to y.
void RotationalTransformation::initialize()
{
    double const x = rotationAxis.xComponent(), y = rotationAxis.yComponent(), z = rotationAxis.zComponent();
    double const c = cosine, s = sine, t = 1.0 - c;
    double const m[3][3] = {
        {x * x * t + c, x * y * t + s * z, x * z * t - s * y},
        {x * y * t - s * z, y * y * t + c, y * z * t + s * x},
        {x * z * t + s * y, y * z * t - s * x, z * z * t + c},
    };
    for (int r = 0; r < 3; ++r)
        for (int cl = 0; cl < 3; ++cl)
            matrixElements[r][cl] = static_cast<float>(m[r][cl]);
}

RadianAngle RotationalTransformation::getAngle() const
{
    // The result lies between -pi and pi, so a turn of 270 degrees reads back as -90.
    return RadianAngle(std::atan2(double(sine), double(cosine)));
}

CartesianVector RotationalTransformation::transform(CartesianVector const &v) const
{
    // Without an axis the matrix is not consulted, even if setElement has changed it.
    if (rotationAxis.isZero())
        return v;
    return product(v);
}

RotationalTransformation RotationalTransformation::inverse() const
{
    if (rotationAxis.isZero())
        return RotationalTransformation();
    // Reversing the axis with the same sine and cosine undoes the turn without a matrix inversion.
    // This hides the base method rather than overriding it: a call through a Transformation
    // reference inverts the matrix.
    return RotationalTransformation(sine, cosine, rotationAxis.negative());
}

}  // namespace local
