#pragma once
// Polynomials of several variables over a coefficient tensor, and systems of real functions
// solved by Newton's method.
#include "geometry/RealFunction.h"

#include <vector>

namespace local {

class RealSystemException : public SystemError
{
public:
    using SystemError::SystemError;
};

// The coefficient of the term prod x_k^(e_k) is the tensor element at (e_0, ..., e_(n-1)).
class RealPolynomialFunction : public RealFunction
{
public:
    RealPolynomialFunction(Vector const &differentials, Tensor const &coefficients);
    RealPolynomialFunction(RealPolynomialFunction const &other);
    RealPolynomialFunction &operator=(RealPolynomialFunction const &other);
    ~RealPolynomialFunction() override;

    float evaluate(Vector const &x) const override;
    float evaluateTerm(IndexList const &e, Vector const &x) const;
    RealPolynomialFunction mixedDerivative(IndexList const &orders);
    // x with p(x) = y for a polynomial of one variable.
    float evaluateInverse(float y, float tolerance, float start, int maxIterations) const;

    Tensor const &coefficients() const { return m_coefficients; }

private:
    Tensor m_coefficients;
    Tensor m_unused;
};

// Holds, does not own, its functions.
class RealSystem
{
public:
    explicit RealSystem(int n);

    void addRealFunction(RealFunction *f);
    Vector evaluate(Vector const &x);
    Matrix jacobian(Vector const &x);
    Vector solve(Vector const &start);

private:
    int m_dimension;
    std::vector<RealFunction *> m_functions;
};

}  // namespace local
