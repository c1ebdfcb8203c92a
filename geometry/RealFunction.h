#pragma once
// Real functions of several variables with numerical derivatives, and local optimisers on them.
#include "core/SystemError.h"
#include "geometry/Matrix.h"

#include <iosfwd>

namespace local {

class RealFunctionException : public SystemError
{
public:
    using SystemError::SystemError;
};

class RealFunction
{
public:
    RealFunction();
    RealFunction(int dimension, int maxIterations, float tolerance);
    RealFunction(Vector const &differentials, int maxIterations, float tolerance);
    RealFunction(RealFunction const &) = default;
    RealFunction &operator=(RealFunction const &) = default;
    virtual ~RealFunction();

    virtual float evaluate(Vector const &x) const = 0;
    // Central differences over the step sizes of setDifferentials.
    virtual float firstDerivative(int i, Vector const &x);
    virtual float secondDerivative(int i, int j, Vector const &x);
    // Divided by |s| and not by 2|s|: twice the slope along d.
    virtual float directionalDerivative(Vector const &x, Vector const &d);

    void setDifferentials(Vector const &differentials);
    int iterations() const { return m_iterations; }
    Vector gradient(Vector const &x);
    Matrix hessian(Vector const &x);

    Vector optimizeNewtonRaphson(Vector const &start);
    Vector optimizeBisection(Vector const &a, Vector const &b);
    Vector optimizeDirectionalDerivative(Vector const &a, Vector const &b);
    Vector lineSearch(Vector const &x, float maxStep, std::ostream *log);
    Vector optimizeSteepestDescent(Vector const &start, float maxStep, std::ostream *log);
    // A table of a function of two variables on standard output.
    void enumerateFunction(Vector const &centre, float halfWidth, float step);

protected:
    int m_dimension;
    Vector m_differentials;
    int m_maxIterations;
    float m_tolerance;
    int m_iterations;
};

}  // namespace local
