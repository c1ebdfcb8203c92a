/*
 * Estimates derivatives of a function by finite differences and searches for points where its
 * slope vanishes. Everything rests on evaluate(), called at points displaced by the steps in
 * m_differentials. The first and second derivatives build the gradient and Hessian for
 * Newton-Raphson, the bisections look for a sign change of a slope between two limits, and
 * steepest descent repeats lineSearch along the gradient. Dimension mismatches, limits without a
 * sign change and, in the Newton and descent loops, too many iterations end in
 * RealFunctionException.
 */
#include "geometry/RealFunction.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

namespace local {

namespace {

// Bisection of floats needs fewer than 300 halvings to shrink any bracket to adjacent values;
// the cap only matters for brackets that are not numbers.
int const kMaxHalvings = 300;

Vector Midpoint(Vector const &lo, Vector const &hi) { return lo.sum(hi).scalarProduct(0.5f); }

Vector Unit(int dimension, int i, float h)
{
    Vector e(dimension);
    e.setElement(i, h);
    return e;
}

}  // namespace

RealFunction::RealFunction() : m_dimension(0), m_maxIterations(0), m_tolerance(0), m_iterations(0) {}

// Leaves the differentials at their default, so setDifferentials() has to supply one step per
// variable before derivatives are taken.
RealFunction::RealFunction(int dimension, int maxIterations, float tolerance)
    : m_dimension(dimension), m_maxIterations(maxIterations), m_tolerance(tolerance), m_iterations(0)
{
    if (dimension < 0)
        throw RealFunctionException(__FILE__, __LINE__, "RealFunction::RealFunction: bad dimension");
}

// The dimension comes from the differentials, so the two agree from the start.
RealFunction::RealFunction(Vector const &differentials, int maxIterations, float tolerance)
    : m_dimension(differentials.getDimension()), m_differentials(differentials), m_maxIterations(maxIterations),
      m_tolerance(tolerance), m_iterations(0)
{
}

RealFunction::~RealFunction() {}

void RealFunction::setDifferentials(Vector const &differentials)
{
    if (differentials.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::setDifferentials: differentials dimension incompatible with "
                                    "function dimension");
    m_differentials = differentials;
}

// Central difference with the variable's own step, at a cost of two evaluations. For x squared at
// 3 with a step of 0.5 it gives (12.25 - 6.25) / 1 = 6. The step must not be zero, as it is the
// divisor.
float RealFunction::firstDerivative(int i, Vector const &x)
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::firstDerivative: independentVariables dimension incompatible "
                                    "with function dimension");
    if (i < 0 || i >= m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::firstDerivative: variableIndex incompatible with function "
                                    "dimension");
    float const h = m_differentials.getElement(i);
    Vector const e = Unit(m_dimension, i, h);
    return (evaluate(x.sum(e)) - evaluate(x.difference(e))) / (2 * h);
}

// Uses three points on one axis when i equals j, otherwise the four corners of a rectangle around
// x. For the product of two variables at (1, 2) with steps of 1, the corners are 6, 0, 2 and 0,
// giving (6 - 0 - 2 + 0) / 4 = 1.
float RealFunction::secondDerivative(int i, int j, Vector const &x)
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::firstDerivative: independentVariables dimension incompatible "
                                    "with function dimension");
    if (i < 0 || i >= m_dimension || j < 0 || j >= m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::firstDerivative: variableIndex incompatible with function "
                                    "dimension");
    float const hi = m_differentials.getElement(i);
    Vector const ei = Unit(m_dimension, i, hi);
    if (i == j)
        return (evaluate(x.sum(ei)) - 2 * evaluate(x) + evaluate(x.difference(ei))) / (hi * hi);
    float const hj = m_differentials.getElement(j);
    Vector const ej = Unit(m_dimension, j, hj);
    float const pp = evaluate(x.sum(ei).sum(ej));
    float const mp = evaluate(x.difference(ei).sum(ej));
    float const pm = evaluate(x.sum(ei).difference(ej));
    float const mm = evaluate(x.difference(ei).difference(ej));
    return (pp - mp - pm + mm) / (4 * hi * hj);
}

float RealFunction::directionalDerivative(Vector const &x, Vector const &d)
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::directionalDerivative: independentVariables dimension "
                                    "incompatible with function dimension");
    if (d.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::directionalDerivative: direction vector incompatible with "
                                    "function dimension");
    // Rescales d to the length of the differentials, so only its direction counts and distant
    // limits do not widen the step. With differentials of length 1, (3, 4) becomes (0.6, 0.8). A
    // zero d has no direction and must not be passed.
    Vector const s = d.scalarProduct(m_differentials.length() / d.length());
    float const len = s.length();
    return (evaluate(x.sum(s)) - evaluate(x.difference(s))) / len;
}

Vector RealFunction::gradient(Vector const &x)
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::gradient: independentVariables dimension incompatible with "
                                    "function dimension");
    Vector g(m_dimension);
    for (int i = 0; i < m_dimension; ++i)
        g.setElement(i, firstDerivative(i, x));
    return g;
}

// Computes mirrored elements separately. Two variables take 14 evaluations: three for each
// diagonal element and four for each of the others.
Matrix RealFunction::hessian(Vector const &x)
{
    Matrix h(m_dimension, m_dimension);
    for (int i = 0; i < m_dimension; ++i)
        for (int j = 0; j < m_dimension; ++j)
            h.setElement(i, j, secondDerivative(i, j, x));
    return h;
}

// Looks for a zero of the gradient, which may be a minimum, a maximum or a saddle point. On a
// quadratic one step is enough: for (x - 3) squared from 0, the gradient -6 and second derivative
// 2 lead straight to 3.
Vector RealFunction::optimizeNewtonRaphson(Vector const &start)
{
    if (start.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeNewtonRaphson: startingPoint dimension incompatible "
                                    "with function dimension");
    Vector x = start;
    Vector g = gradient(x);
    float len = g.length();
    for (int k = 0;; ++k) {
        // Written as a negation so that a NaN length also ends the loop.
        if (!(len > m_tolerance))
            return x;
        // Convergence is tested first, so with a limit of 5 the result of a sixth step can still
        // be accepted.
        if (k > m_maxIterations)
            throw RealFunctionException(__FILE__, __LINE__, "RealFunction::optimizeNewtonRaphson:Iterations exceeded\n");
        x = x.difference(g.product(hessian(x).inverse()));
        g = gradient(x);
        len = g.length();
    }
}

// Halves the interval in which the derivative changes sign. For (x - 3) squared on 0 to 4, the
// midpoint 2 has slope -2, like the lower limit, and replaces it; the midpoint 3 has slope 0 and
// becomes the upper limit.
Vector RealFunction::optimizeBisection(Vector const &a, Vector const &b)
{
    if (a.getDimension() != 1 || b.getDimension() != 1)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeBisection: can only do functions of one variable\n");
    float fa = firstDerivative(0, a);
    // A product of zero passes, so a limit may itself be the stationary point.
    if (fa * firstDerivative(0, b) > 0)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeBisection: limits do not bracket root\n");
    Vector lo = a, hi = b;
    Vector m = a;  // limits that already agree give the first one
    for (int k = 0; k < kMaxHalvings && !almostEqual(lo.getElement(0), hi.getElement(0), 10); ++k) {
        m = Midpoint(lo, hi);
        float const fm = firstDerivative(0, m);
        // lo keeps the slope sign of a, and anything else, zero included, moves hi. This keeps the
        // sign change between the two.
        if (fm * fa > 0) {
            lo = m;
            fa = fm;
        } else {
            hi = m;
        }
    }
    return m;
}

// Bisects the segment from a to b on the slope along it. It stops at a slope of at most 0.1 in
// size or after m_maxIterations halvings, and running out is no error: the last midpoint is
// returned.
Vector RealFunction::optimizeDirectionalDerivative(Vector const &a, Vector const &b)
{
    Vector const d = b.difference(a);
    float dA = directionalDerivative(a, d);
    if (dA * directionalDerivative(b, d) > 0)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeDirectionalDerivative: limits do not bracket root\n");
    Vector lo = a, hi = b;
    Vector m = a;  // no step taken (maxIterations <= 0) gives the first limit
    // Starts large so that the first halving is not skipped.
    float dM = std::numeric_limits<float>::max();
    for (int k = 0; std::fabs(dM) > 0.1f && k < m_maxIterations; ++k) {
        m = Midpoint(lo, hi);
        dM = directionalDerivative(m, d);
        if (dM * dA > 0) {
            lo = m;
            dA = dM;
        } else {
            hi = m;
        }
    }
    return m;
}

// Searches along the downhill direction from x, at distances between 0 and maxStep. The slope must
// change sign in that range, so maxStep has to reach past the lowest point; a function still
// falling there causes an exception. log may be null.
Vector RealFunction::lineSearch(Vector const &x, float maxStep, std::ostream *log)
{
    if (x.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeLineSearch: startingPoint dimension incompatible with "
                                    "function dimension");
    if (log)
        *log << "RealFunction::lineSearch gradient being called" << std::endl;
    Vector const u = gradient(x).normalize();
    if (log)
        *log << "RealFunction::lineSearch gradient returned" << std::endl;
    auto g = [&](float t) { return evaluate(x.difference(u.scalarProduct(t))); };
    // Differences over one unit of distance either way, so evaluate() is also called up to 1
    // behind x and 1 beyond maxStep.
    auto slope = [&](float t) { return (g(t + 1.0f) - g(t - 1.0f)) * 0.5f; };

    float lo = 0, hi = maxStep;
    if (log)
        *log << "RealFunction::lineSearch calling evaluate" << std::endl;
    float sL = slope(lo);
    float const sR = slope(hi);
    if (log)
        *log << "RealFunction::lineSearch evaluate leftValue " << sL << " rightValue " << sR << std::endl;
    if (sL * sR > 0) {
        if (log)
            *log << "RealFunction::optimizeLineSearch: limits do not bracket root" << std::endl;
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeLineSearch: limits do not bracket root\n");
    }
    for (int k = 0; k < kMaxHalvings && !almostEqual(lo, hi, 100); ++k) {
        float const mid = (lo + hi) * 0.5f;
        float const sM = (g(mid + 1.0f) - g(mid - 1.0f)) / 2.0f;
        if (log)
            *log << "RealFunction::lineSearch evaluate midValue " << sM << std::endl;
        if (sM * sL > 0) {
            lo = mid;
            sL = sM;
        } else {
            hi = mid;
        }
    }
    // lo is the near end of the bracket, where the slope still had the sign found at x, or x
    // itself if lo never moved.
    return x.difference(u.scalarProduct(lo));
}

// Repeats line searches until a move is shorter than m_tolerance; the comparison is strict, so a
// tolerance of 0 is never met. m_iterations then holds the number of moves before the accepted
// one, 0 if the first was already short enough. Exceptions from lineSearch pass through.
Vector RealFunction::optimizeSteepestDescent(Vector const &start, float maxStep, std::ostream *log)
{
    if (start.getDimension() != m_dimension)
        throw RealFunctionException(__FILE__, __LINE__,
                                    "RealFunction::optimizeSteepestDescent: startingPoint dimension incompatible "
                                    "with function dimension");
    Vector current = start;
    for (m_iterations = 0; m_iterations < m_maxIterations; ++m_iterations) {
        if (log) {
            *log << "RealFunction::lineSearch called ";
            current.printVector("current solution", *log);
            *log << std::endl;
        }
        // The null log keeps the messages of the search itself out of the caller's log.
        Vector const next = lineSearch(current, maxStep, nullptr);
        if (log) {
            *log << "RealFunction::lineSearch returned ";
            next.printVector("new solution", *log);
            *log << std::endl;
        }
        if (next.difference(current).length() < m_tolerance)
            return next;
        current = next;
    }
    throw RealFunctionException(__FILE__, __LINE__, "RealFunction::optimizeSteepestDescent:Iterations exceeded\n");
}

// Tabulates a function of two variables over a square, with y running fastest. A centre of (0, 0),
// halfWidth 1 and step 0.5 give five values per axis and 25 rows. The heading is printed even when
// the step is refused.
void RealFunction::enumerateFunction(Vector const &centre, float halfWidth, float step)
{
    std::printf("\nx, y, value\n");
    float const cx = centre.getElement(0), cy = centre.getElement(1);
    if (!(step > 0))
        return;  // a table that never advances would not end
    for (float x = cx - halfWidth; x <= cx + halfWidth; x += step) {
        for (float y = cy - halfWidth; y <= cy + halfWidth; y += step) {
            Vector p(2);
            p.setElement(0, x);
            p.setElement(1, y);
            std::printf("%e, %e, %e\n", x, y, evaluate(p));
        }
    }
}

}  // namespace local
