/*
 * Evaluates polynomials whose coefficients sit in a tensor indexed by exponents, differentiates
 * them exactly, and solves equations by Newton steps. The tensor has one axis per variable.
 * evaluate sums evaluateTerm over the index tuples, and evaluateInverse combines it with a
 * derivative from mixedDerivative. RealSystem gathers up to n functions and needs the full n
 * before jacobian or solve is called.
 */
#include "geometry/RealPolynomial.h"

#include <cmath>
#include <limits>

namespace local {

RealPolynomialFunction::RealPolynomialFunction(Vector const &differentials, Tensor const &coefficients)
    : RealFunction(differentials, 10, 1e-5f)
{
    // evaluateTerm reads one exponent for each variable, so the tensor needs exactly one axis per
    // variable.
    if (coefficients.getRank() != differentials.getDimension())
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealPolynomialFunction::RealPolynomialFunction: bad arguments\n");
    m_coefficients = coefficients;
}

RealPolynomialFunction::RealPolynomialFunction(RealPolynomialFunction const &o) : RealFunction(o)
{
    m_coefficients = o.m_coefficients;
    m_unused = o.m_unused;
}

RealPolynomialFunction &RealPolynomialFunction::operator=(RealPolynomialFunction const &o)
{
    RealFunction::operator=(o);
    m_coefficients = o.m_coefficients;
    m_unused = o.m_unused;
    return *this;
}

RealPolynomialFunction::~RealPolynomialFunction() {}

// Multiplies by repetition, so exponent 0 contributes the factor 1 even where x is 0. Coefficient
// 3 with exponents (2, 1) at x = (2, 5) gives 3 * 2 * 2 * 5 = 60.
float RealPolynomialFunction::evaluateTerm(IndexList const &e, Vector const &x) const
{
    float term = m_coefficients.getElement(e);
    for (int k = 0; k < m_dimension; ++k) {
        float const v = x.getElement(k);
        for (int p = 0; p < e.getElement(k); ++p)
            term *= v;
    }
    return term;
}

float RealPolynomialFunction::evaluate(Vector const &x) const
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealPolynomialFunction::evaluate: independentVariables dimension incompatible "
                                    "with function dimension");
    // An empty tensor counts as the zero polynomial; the do loop below would evaluate one term
    // before testing for the end.
    if (m_coefficients.getRank() == 0)
        return 0;
    IndexList e(m_coefficients.getRank(), m_coefficients.getDimension());
    e.initializeIteration();
    float sum = 0;
    do
        sum += evaluateTerm(e, x);
    while (e.nextIteration(0));
    return sum;
}

// Differentiates orders[k] times in variable k by moving coefficients, without differences. A
// power e turns into e!/(e-o)! times the power e-o: for 5x^3 and order 2 the factor is 6/1, so 30
// is stored at exponent 1.
RealPolynomialFunction RealPolynomialFunction::mixedDerivative(IndexList const &orders)
{
    int const rank = m_coefficients.getRank(), dim = m_coefficients.getDimension();
    Tensor result;
    if (rank > 0) {
        result = Tensor(rank, dim);
        IndexList e(rank, dim), target(rank, dim);
        e.initializeIteration();
        do {
            bool present = true;
            int factor = 1;
            for (int k = 0; k < rank; ++k) {
                int const ek = e.getElement(k), ok = orders.getElement(k);
                // A power below the order differentiates to zero. target may stay half written
                // here, but it is read only when present is true.
                if (ek < ok) {
                    present = false;
                    break;
                }
                factor *= factorial(ek) / factorial(ek - ok);
                target.setElement(k, ek - ok);
            }
            if (present)
                result.setElement(target, result.getElement(target) + m_coefficients.getElement(e) * factor);
        } while (e.nextIteration(0));
    }
    // Sized to pass the constructor's rank check; the derivative does not take over this
    // function's step sizes.
    Vector zeros(m_dimension);
    return RealPolynomialFunction(zeros, result);
}

// Newton's iteration, ended when two successive x differ by no more than tolerance; the residual
// is not tested. For p = x^2, y = 4 and start 3 the first step gives 3 - 5/6 = 2.167.
float RealPolynomialFunction::evaluateInverse(float y, float tolerance, float start, int maxIterations) const
{
    if (m_coefficients.getRank() != 1)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealPolynomialFunction::evaluateInverse: system rank is not 1");
    RealPolynomialFunction self(*this);
    IndexList first(1, m_coefficients.getDimension());
    first.setElement(0, 1);
    RealPolynomialFunction const derivative = self.mixedDerivative(first);
    Vector x(1);
    x.setElement(0, start);
    float previous = std::numeric_limits<float>::max();
    int counter = maxIterations;
    while (std::fabs(x.getElement(0) - previous) > tolerance) {
        previous = x.getElement(0);
        x.setElement(0, previous - (evaluate(x) - y) / derivative.evaluate(x));
        // Counted before the tolerance is tested again, so the step that uses up maxIterations
        // throws even if it has just converged.
        if (--counter == 0)
            throw RealFunctionException(__FILE__, __LINE__,
                                        "RealPolynomialFunction::evaluateInverse: did not converge");
    }
    return x.getElement(0);
}

RealSystem::RealSystem(int n) : m_dimension(n)
{
    if (n < 0)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::RealSystem: bad dimension");
}

// The caller keeps f alive while the system is in use. The order of calls fixes the component in
// evaluate and the row in jacobian.
void RealSystem::addRealFunction(RealFunction *f)
{
    if (static_cast<int>(m_functions.size()) >= m_dimension)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::addRealFunction: overflow function list");
    m_functions.push_back(f);
}

Vector RealSystem::evaluate(Vector const &x)
{
    if (x.getDimension() != m_dimension)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::evaluate:incompatible independentVariables dimension");
    Vector v(static_cast<int>(m_functions.size()));
    for (std::size_t i = 0; i < m_functions.size(); ++i)
        v.setElement(static_cast<int>(i), m_functions[i]->evaluate(x));
    return v;
}

Matrix RealSystem::jacobian(Vector const &x)
{
    if (x.getDimension() != m_dimension)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::jacobian:incompatible independentVariables dimension");
    // solve inverts the matrix, so it must be square: one row per function, one column per
    // variable.
    if (static_cast<int>(m_functions.size()) != m_dimension)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::jacobian: incomplete function list");
    Matrix j(m_dimension, m_dimension);
    for (int r = 0; r < m_dimension; ++r)
        for (int c = 0; c < m_dimension; ++c)
            j.setElement(r, c, m_functions[static_cast<std::size_t>(r)]->firstDerivative(c, x));
    return j;
}

Vector RealSystem::solve(Vector const &start)
{
    if (start.getDimension() != m_dimension)
        throw RealSystemException(__FILE__, __LINE__, "RealSystem::solve: incompatible dimension for startingPoint");
    Vector x = start;
    // Starts above the 1e-5 limit so that at least one step is taken.
    float residual = 2e-5f;
    for (int k = 0;; ++k) {
        if (!(residual > 1e-5f))
            return x;
        if (k > 10)
            throw RealSystemException(__FILE__, __LINE__, "RealSystem::solve:Iterations exceeded\n");
        Vector const f = evaluate(x);
        Matrix const inv = jacobian(x).inverse();
        // x - J^-1 F, formed as F times the transposed inverse (the Jacobian need not be symmetric).
        x = x.difference(f.product(inv.transpose()));
        // Measured at the point before the step, so the x returned is one step further on. The
        // limit is tested before the count, so convergence on the eleventh step (k = 10) is still
        // accepted.
        residual = f.length();
    }
}

}  // namespace local
