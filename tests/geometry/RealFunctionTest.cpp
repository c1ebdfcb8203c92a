/*
 * Checks numerical derivatives, searches for a minimum, polynomials and a solver for systems of
 * equations. Lambda wraps a small formula as a RealFunction, so the searches call back into code
 * written in the test itself, while polynomials bring their own evaluate. Difference steps,
 * iteration limit and tolerance are fixed when a function is built. Most failures are compared by
 * their message text through MessageOf, so rewording a message breaks these tests.
 */
#include "geometry/RealFunction.h"
#include "geometry/RealPolynomial.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

using namespace local;

namespace {

// Runs f and returns the message in the first stack trace entry of the SystemError it throws.
// Other exception types pass through and fail the test, and a run without an exception gives a
// text that matches none of the expected messages.
template <class F>
std::string MessageOf(F f)
{
    try {
        f();
    } catch (SystemError const &e) {
        return e.getStackTrace().front().message;
    }
    return "<no exception>";
}

Vector V(std::initializer_list<float> values)
{
    Vector v(static_cast<int>(values.size()));
    int i = 0;
    for (float x : values)
        v.setElement(i++, x);
    return v;
}

// Adapts a callable to RealFunction. h holds one difference step per variable, so its length also
// sets the function's dimension.
class Lambda : public RealFunction
{
public:
    Lambda(Vector const &h, int maxIterations, float tolerance, std::function<float(Vector const &)> f)
        : RealFunction(h, maxIterations, tolerance), m_f(std::move(f))
    {
    }
    float evaluate(Vector const &x) const override
    {
        ++calls;
        return m_f(x);
    }
    // Counts evaluations, so that a test can prove no work was done. It is mutable because
    // evaluate is const.
    mutable int calls = 0;

private:
    std::function<float(Vector const &)> m_f;
};

float Sq(float v) { return v * v; }

}  // namespace

TEST(RealFunction, CentralDifferencesAreExactOnAParabola)
{
    // The step 0.5 and the values are exact in binary, which allows EXPECT_EQ on floats. At 3 the
    // slope is (12.25 - 6.25) / 1 = 6 and the second derivative (12.25 - 18 + 6.25) / 0.25 = 2.
    Lambda f(V({0.5f}), 0, 0, [](Vector const &x) { return Sq(x.getElement(0)); });
    EXPECT_EQ(6, f.firstDerivative(0, V({3})));
    EXPECT_EQ(2, f.secondDerivative(0, 0, V({3})));
    EXPECT_EQ(12, f.directionalDerivative(V({3}), V({1})));  // twice the derivative
    EXPECT_EQ(6, f.gradient(V({3})).getElement(0));

    // For x * y the mixed derivative is 1 everywhere and the pure ones are 0, so this tells the
    // diagonal of the Hessian from the rest.
    Lambda g(V({0.5f, 0.25f}), 0, 0, [](Vector const &x) { return x.getElement(0) * x.getElement(1); });
    EXPECT_EQ(1, g.secondDerivative(0, 1, V({2, 3})));
    Matrix h = g.hessian(V({2, 3}));
    EXPECT_EQ(0, h.getElement(0, 0));
    EXPECT_EQ(1, h.getElement(1, 0));
}

TEST(RealFunction, DimensionErrors)
{
    // A function of one variable: two arguments, no arguments or the index 1 must be refused
    // before anything is computed.
    Lambda f(V({0.5f}), 0, 0, [](Vector const &x) { return x.getElement(0); });
    EXPECT_EQ("RealFunction::firstDerivative: independentVariables dimension incompatible with function dimension",
              MessageOf([&] { f.firstDerivative(0, V({1, 2})); }));
    EXPECT_EQ("RealFunction::firstDerivative: variableIndex incompatible with function dimension",
              MessageOf([&] { f.firstDerivative(1, V({1})); }));
    EXPECT_EQ("RealFunction::setDifferentials: differentials dimension incompatible with function dimension",
              MessageOf([&] { f.setDifferentials(V({1, 2})); }));
    EXPECT_EQ("RealFunction::gradient: independentVariables dimension incompatible with function dimension",
              MessageOf([&] { f.gradient(V({})); }));
    EXPECT_EQ("RealFunction::directionalDerivative: direction vector incompatible with function dimension",
              MessageOf([&] { f.directionalDerivative(V({1}), V({1, 1})); }));
}

TEST(RealFunction, NewtonRaphsonReachesTheMinimumInOneStep)
{
    // On a quadratic one Newton step lands on the minimum. At (0, 0) the gradient is (-2, 4) and
    // the Hessian is twice the identity, so the step is (1, -2).
    Lambda f(V({0.5f, 0.5f}), 0, 1e-4f,
             [](Vector const &x) { return Sq(x.getElement(0) - 1) + Sq(x.getElement(1) + 2); });
    Vector x = f.optimizeNewtonRaphson(V({0, 0}));  // maxIterations 0 still allows the first step
    EXPECT_EQ(1, x.getElement(0));
    EXPECT_EQ(-2, x.getElement(1));

    // A straight line has no curvature, so its Hessian cannot be inverted and the matrix error
    // reaches the caller.
    Lambda slope(V({0.5f}), 3, 1e-4f, [](Vector const &x) { return x.getElement(0); });
    EXPECT_THROW(slope.optimizeNewtonRaphson(V({0})), MatrixException);  // zero Hessian
    // On a fourth power a Newton step removes only about a third of the distance: from 5 it
    // reaches about 3.7, still far from 1 when the limit of 1 is used up.
    Lambda quartic(V({0.5f}), 1, 1e-6f, [](Vector const &x) { return Sq(Sq(x.getElement(0) - 1)); });
    EXPECT_EQ("RealFunction::optimizeNewtonRaphson:Iterations exceeded\n",
              MessageOf([&] { quartic.optimizeNewtonRaphson(V({5})); }));
}

TEST(RealFunction, Bisection)
{
    Lambda f(V({0.5f}), 0, 0, [](Vector const &x) { return Sq(x.getElement(0) - 1); });
    // The search needs slopes of opposite sign at its limits: here -2 at 0 and 6 at 4. Halving
    // gives 2, then 1, where the slope is 0. Between 2 and 4 both slopes are positive, hence the
    // bracket error.
    Vector m = f.optimizeBisection(V({0}), V({4}));
    EXPECT_TRUE(almostEqual(1.0f, m.getElement(0), 10)) << m.getElement(0);
    EXPECT_EQ("RealFunction::optimizeBisection: limits do not bracket root\n",
              MessageOf([&] { f.optimizeBisection(V({2}), V({4})); }));
    EXPECT_EQ("RealFunction::optimizeBisection: can only do functions of one variable\n",
              MessageOf([&] { f.optimizeBisection(V({0, 0}), V({4, 4})); }));
    EXPECT_EQ(1, f.optimizeBisection(V({1}), V({1})).getElement(0));  // limits that agree

    Lambda g(V({0.5f}), 50, 0, [](Vector const &x) { return Sq(x.getElement(0) - 1); });
    EXPECT_NEAR(1, g.optimizeDirectionalDerivative(V({0}), V({4})).getElement(0), 0.05);
    EXPECT_EQ("RealFunction::optimizeDirectionalDerivative: limits do not bracket root\n",
              MessageOf([&] { g.optimizeDirectionalDerivative(V({2}), V({4})); }));
}

TEST(RealFunction, LineSearchAndSteepestDescent)
{
    Lambda f(V({0.5f}), 5, 1e-3f, [](Vector const &x) { return Sq(x.getElement(0) - 3); });
    std::ostringstream log;
    // The second argument is how far to search downhill. From 0 a distance of 10 passes the
    // minimum at 3, while a distance of 2 ends before it and leaves nothing bracketed.
    Vector x = f.lineSearch(V({0}), 10, &log);
    EXPECT_NEAR(3, x.getElement(0), 1e-4);
    // Finding the text at position 0 means the log must begin with exactly these lines; midValue
    // may come anywhere later.
    EXPECT_EQ(0u, log.str().find("RealFunction::lineSearch gradient being called\n"
                                 "RealFunction::lineSearch gradient returned\n"
                                 "RealFunction::lineSearch calling evaluate\n"
                                 "RealFunction::lineSearch evaluate leftValue "));
    EXPECT_NE(std::string::npos, log.str().find("RealFunction::lineSearch evaluate midValue "));
    EXPECT_EQ("RealFunction::optimizeLineSearch: limits do not bracket root\n",
              MessageOf([&] { f.lineSearch(V({0}), 2, nullptr); }));

    Vector s = f.optimizeSteepestDescent(V({0}), 10, nullptr);
    EXPECT_NEAR(3, s.getElement(0), 1e-3);

    // An iteration limit of 0 makes steepest descent give up before its first step, unlike
    // optimizeNewtonRaphson, which still takes one.
    Lambda none(V({0.5f}), 0, 1e-3f, [](Vector const &x) { return Sq(x.getElement(0) - 3); });
    EXPECT_EQ("RealFunction::optimizeSteepestDescent:Iterations exceeded\n",
              MessageOf([&] { none.optimizeSteepestDescent(V({0}), 10, nullptr); }));
    EXPECT_EQ(0, none.calls);  // no line search was made
}

// With a log, each step's vectors go to that log; the standard output gets nothing. The vector
// text is printVector's, which alone writes the standard output when asked to.
TEST(RealFunction, SteepestDescentWritesItsStepsToTheLogOnly)
{
    Lambda f(V({0.5f}), 5, 1e-3f, [](Vector const &x) { return Sq(x.getElement(0) - 3); });
    std::ostringstream log;
    // Flushed first so that output buffered earlier does not end up in the capture.
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    Vector s = f.optimizeSteepestDescent(V({0}), 10, &log);
    // Fetching the text also ends the capture, which has to happen before the next CaptureStdout.
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    EXPECT_NEAR(3, s.getElement(0), 1e-3);
    EXPECT_EQ(0u, log.str().find("RealFunction::lineSearch called current solution:\n0.000000e+00  \n\n"
                                 "RealFunction::lineSearch returned new solution:\n"))
        << log.str();

    std::fflush(stdout);
    testing::internal::CaptureStdout();
    V({1, -2}).printVector("v");
    EXPECT_EQ("v:\n1.000000e+00  ,-2.000000e+00  \n", testing::internal::GetCapturedStdout());
}

namespace {
// Coefficients of a polynomial in one variable, with the constant term first: {1, 2, 3} is 1 + 2x
// + 3x^2.
Tensor Coefficients1(std::initializer_list<float> c) { return Tensor(V(c)); }
}  // namespace

TEST(RealPolynomial, EvaluateDeriveInvert)
{
    // At 2 this is 1 + 4 + 12 = 17.
    RealPolynomialFunction p(V({0.01f}), Coefficients1({1, 2, 3}));
    EXPECT_EQ(17, p.evaluate(V({2})));
    IndexList first(1, 3);
    // Element 0 says how often to differentiate by variable 0. The derivative 2 + 6x keeps three
    // coefficients, the highest being 0.
    first.setElement(0, 1);
    RealPolynomialFunction d = p.mixedDerivative(first);
    IndexList e(1, 3);
    float expected[] = {2, 6, 0};
    for (int i = 0; i < 3; ++i) {
        e.setElement(0, i);
        EXPECT_EQ(expected[i], d.coefficients().getElement(e));
    }
    // Solves p(x) = 17 from the starting value 1.5 with at most 20 iterations; with only 1 it
    // cannot settle within 1e-4 and throws.
    EXPECT_NEAR(2, p.evaluateInverse(17, 1e-4f, 1.5f, 20), 1e-4);
    EXPECT_EQ("RealPolynomialFunction::evaluateInverse: did not converge",
              MessageOf([&] { p.evaluateInverse(17, 1e-4f, 1.5f, 1); }));
    EXPECT_EQ("RealPolynomialFunction::RealPolynomialFunction: bad arguments\n",
              MessageOf([&] { RealPolynomialFunction(V({0.1f, 0.1f}), Coefficients1({1})); }));
    EXPECT_EQ("RealPolynomialFunction::evaluate: independentVariables dimension incompatible with function "
              "dimension",
              MessageOf([&] { p.evaluate(V({1, 1})); }));
}

TEST(RealPolynomial, TwoVariables)
{
    // 1 + 2x + 3y + 4xy, highest exponent 1 in each variable
    Tensor c(2, 2);
    IndexList e(2, 2);
    float values[2][2] = {{1, 3}, {2, 4}};  // [ex][ey]
    for (int ex = 0; ex < 2; ++ex)
        for (int ey = 0; ey < 2; ++ey) {
            e.setElement(0, ex);
            e.setElement(1, ey);
            c.setElement(e, values[ex][ey]);
        }
    RealPolynomialFunction p(V({0.5f, 0.5f}), c);
    EXPECT_EQ(1 + 2 * 2 + 3 * 5 + 4 * 10, p.evaluate(V({2, 5})));
    // Only element 0 is set, so the test relies on the other starting at 0. The derivative by x is
    // 2 + 4y, which is 22 at y = 5.
    IndexList dx(2, 2);
    dx.setElement(0, 1);
    EXPECT_EQ(2 + 4 * 5, p.mixedDerivative(dx).evaluate(V({2, 5})));
    EXPECT_EQ("RealPolynomialFunction::evaluateInverse: system rank is not 1",
              MessageOf([&] { p.evaluateInverse(0, 1e-4f, 0, 5); }));
}

TEST(RealSystem, NewtonSolvesLinearSystems)
{
    Lambda f0(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return x.getElement(0) + x.getElement(1) - 3; });
    Lambda f1(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return x.getElement(0) - x.getElement(1) - 1; });
    // The dimension fixes the number of functions: a third is refused here, and the system named
    // half, with one of its two missing, cannot form a Jacobian.
    RealSystem s(2);
    s.addRealFunction(&f0);
    s.addRealFunction(&f1);
    EXPECT_EQ("RealSystem::addRealFunction: overflow function list", MessageOf([&] { s.addRealFunction(&f0); }));
    Vector x = s.solve(V({0, 0}));
    EXPECT_EQ(2, x.getElement(0));
    EXPECT_EQ(1, x.getElement(1));

    // A Jacobian that is not symmetric.
    Lambda g0(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return x.getElement(0) - 2; });
    Lambda g1(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return x.getElement(0) + x.getElement(1) - 3; });
    // The Jacobian has rows (1, 0) and (1, 1). Using it transposed would send the first step from
    // (0, 0) to (-1, 3) instead of (2, 1), a mix-up that the symmetric system above cannot reveal.
    RealSystem t(2);
    t.addRealFunction(&g0);
    t.addRealFunction(&g1);
    Vector y = t.solve(V({0, 0}));
    EXPECT_EQ(2, y.getElement(0));
    EXPECT_EQ(1, y.getElement(1));

    EXPECT_EQ("RealSystem::RealSystem: bad dimension", MessageOf([] { RealSystem(-1); }));
    EXPECT_EQ("RealSystem::solve: incompatible dimension for startingPoint", MessageOf([&] { t.solve(V({0})); }));
    EXPECT_EQ("RealSystem::evaluate:incompatible independentVariables dimension",
              MessageOf([&] { t.evaluate(V({0})); }));
    RealSystem half(2);
    half.addRealFunction(&g0);
    EXPECT_THROW(half.jacobian(V({0, 0})), RealSystemException);

    // No root: the iteration limit.
    Lambda h0(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return Sq(x.getElement(0)) + 1; });
    Lambda h1(V({0.5f, 0.5f}), 0, 0, [](Vector const &x) { return x.getElement(1); });
    RealSystem u(2);
    u.addRealFunction(&h0);
    u.addRealFunction(&h1);
    EXPECT_EQ("RealSystem::solve:Iterations exceeded\n", MessageOf([&] { u.solve(V({0.3f, 0})); }));
}

namespace {
// Reaches the base constructor that takes a plain dimension instead of a vector of steps, the only
// way here to pass a negative one.
class Constant : public RealFunction
{
public:
    explicit Constant(int dimension) : RealFunction(dimension, 0, 0) {}
    float evaluate(Vector const &) const override { return 1; }
};
}  // namespace

TEST(RealFunction, NegativeDimensionIsRefused)
{
    EXPECT_EQ("RealFunction::RealFunction: bad dimension", MessageOf([] { Constant c(-1); }));
}
