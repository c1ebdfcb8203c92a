#pragma once
// Linear equations and systems A x + c = 0.
#include "geometry/Matrix.h"

namespace local {

class LinearSystemException : public SystemError
{
public:
    using SystemError::SystemError;
};

class LinearEquation
{
public:
    explicit LinearEquation(Vector const &coefficients) : coefficients(coefficients) {}

    Vector getCoefficients() const { return coefficients; }
    int getDimension() const { return coefficients.getDimension(); }

private:
    Vector coefficients;
};

// coefficients . x + constant = 0
class NonHomogeneousLinearEquation : public LinearEquation
{
public:
    NonHomogeneousLinearEquation(Vector const &coefficients, float constant)
        : LinearEquation(coefficients), constant(constant)
    {
    }

    float getConstant() const { return constant; }

private:
    float constant;
};

class LinearSystem
{
public:
    // An n x m matrix and m constants.
    LinearSystem(int n, int m);

    void addEquation(int k, NonHomogeneousLinearEquation const &e);
    // x with A x + c = 0; a singular or non-square A throws MatrixException.
    Vector solve() const;

private:
    std::int32_t n;
    std::int32_t m;
    Matrix matrix;
    Vector constants;
};

}  // namespace local
