/*
 * Checks the dense matrix, vector, tensor and linear system classes and a few numeric helpers with
 * small cases that can be worked by hand. The two inversion methods run on the same inputs and
 * must agree on results and on error texts. Failures are compared by exception type and by the
 * message in the first stack trace entry. Some cases also pin what is left behind after a failure
 * or at the end of an iteration.
 */
#include "TestGeometry.h"

#include "geometry/LinearSystem.h"
#include "geometry/Matrix.h"
#include "geometry/Transformation.h"

#include <functional>
#include <sstream>

using namespace local;
using namespace geomtest;

namespace {

// The arguments are given row by row: a and b form row 0, c and d row 1.
Matrix rows2(float a, float b, float c, float d)
{
    Matrix m(2, 2);
    m.setElement(0, 0, a);
    m.setElement(0, 1, b);
    m.setElement(1, 0, c);
    m.setElement(1, 1, d);
    return m;
}

// E must be named by the caller. An exception of another type is not caught here and fails the
// test, so the type is checked along with the message.
template <class E>
std::string thrown(std::function<void()> const &f)
{
    try {
        f();
    } catch (E const &e) {
        return e.getStackTrace().at(0).message;
    }
    return "(nothing thrown)";
}

}  // namespace

TEST(Matrix, ShapeAndStorage)
{
    Matrix m(2, 3);
    EXPECT_EQ(m.rowDimension(), 2);
    EXPECT_EQ(m.columnDimension(), 3);
    EXPECT_EQ(m.getElement(1, 2), 0.0f);
    m.setElement(1, 2, 7);
    // Column-major: (1, 2) lies at 1 + 2 * 2 = 5, that is row 1 of column 2.
    EXPECT_EQ(m.columnVector(2).getElement(1), 7.0f);
    m.setElement(0, 0, -0.0f);
    // Negative zero compares equal to zero, so the sign bit has to be read to show that storing -0
    // gives back +0.
    EXPECT_FALSE(std::signbit(m.getElement(0, 0)));
    EXPECT_EQ(thrown<MatrixException>([&] { m.getElement(2, 0); }), "Matrix::getElement: invalid subscript(s)");
    EXPECT_EQ(thrown<MatrixException>([&] { m.setElement(0, 3, 1); }), "Matrix::setElement: invalid subscript(s)");
    EXPECT_EQ(thrown<MatrixException>([&] { m.rowVector(-1); }), "Matrix::rowVector: invalid subscript");
    EXPECT_EQ(m.transpose().getElement(2, 1), 7.0f);
}

TEST(Matrix, BothInverses)
{
    // The determinant is 4 * 6 - 7 * 2 = 10, so the inverse is {6, -7; -2, 4} / 10.
    Matrix const m = rows2(4, 7, 2, 6);
    for (Matrix const &inv : {m.inverse(), m.gaussianEliminationInverse()}) {
        EXPECT_NEAR(inv.getElement(0, 0), 0.6, 1e-6);
        EXPECT_NEAR(inv.getElement(0, 1), -0.7, 1e-6);
        EXPECT_NEAR(inv.getElement(1, 0), -0.2, 1e-6);
        EXPECT_NEAR(inv.getElement(1, 1), 0.4, 1e-6);
    }
    // The constructor with one size builds the identity, whose inverse must come out exact, hence
    // no tolerance.
    Matrix const id = Matrix(3).inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(id.getElement(i, j), i == j ? 1.0f : 0.0f);
    // A 3x3 with pivoting: A * inverse(A) is the identity.
    Matrix a(3, 3);
    // The zero at (0, 0) cannot serve as a pivot, so elimination has to swap rows first. The
    // determinant is -13, so an inverse exists.
    float const v[3][3] = {{0, 2, 1}, {1, 1, 0}, {3, 0, 5}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a.setElement(i, j, v[i][j]);
    for (Matrix const &inv : {a.inverse(), a.gaussianEliminationInverse()}) {
        Matrix const p = a.product(inv);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(p.getElement(i, j), i == j ? 1 : 0, 1e-6);
    }
}

TEST(Matrix, SingularTexts)
{
    // The singular cases are a zero row and a row that is twice the other. A non-square matrix
    // gets its own message from the inverses, but isSingular answers true for it without throwing.
    struct Case {
        Matrix m;
        char const *lu, *gauss;
    } const cases[] = {
        {rows2(1, 2, 0, 0), "Matrix::inverse: singular matrix", "Matrix::inverse: singular matrix"},
        {rows2(1, 2, 2, 4), "Matrix::inverse: singular matrix", "Matrix::inverse: singular matrix"},
        {Matrix(2, 3), "Matrix::inverse: non-square matrix", "Matrix::inverse: non-square matrix"},
    };
    for (auto const &c : cases) {
        EXPECT_EQ(thrown<MatrixException>([&] { c.m.inverse(); }), c.lu);
        EXPECT_EQ(thrown<MatrixException>([&] { c.m.gaussianEliminationInverse(); }), c.gauss);
        EXPECT_TRUE(c.m.isSingular());
    }
    EXPECT_FALSE(Matrix(3).isSingular());
}

TEST(Matrix, DeterminantAndProducts)
{
    EXPECT_FLOAT_EQ(rows2(1, 2, 3, 4).determinant(), -2);
    EXPECT_FLOAT_EQ(Matrix(3).determinant(), 1);
    Matrix one(1, 1);
    one.setElement(0, 0, 4.5f);
    EXPECT_FLOAT_EQ(one.determinant(), 4.5f);
    // The empty matrix has determinant 0 here, not the 1 of the usual empty product.
    EXPECT_EQ(Matrix().determinant(), 0.0f);
    EXPECT_EQ(thrown<MatrixException>([] { Matrix(2, 3).determinant(); }), "Matrix::determinant: non-square matrix");
    // The inner sizes match (3 and 3), and the result takes the outer ones, 2 by 2.
    Matrix const p = Matrix(2, 3).product(Matrix(3, 2));
    EXPECT_EQ(p.rowDimension(), 2);
    EXPECT_EQ(p.columnDimension(), 2);
    EXPECT_EQ(thrown<MatrixException>([] { Matrix(2, 3).product(Matrix(3, 4)); }),
              "Matrix::product: incompatible argument sizes");
    EXPECT_EQ(thrown<MatrixException>([] { Matrix(2, 3).sum(Matrix(3, 2)); }),
              "Matrix::sum: incompatible argument sizes");
    Matrix const m = rows2(1, 2, 3, 4);
    // Row 1 times column 0 is 3 * 1 + 4 * 3 = 15.
    EXPECT_FLOAT_EQ(m.product(m).getElement(1, 0), 15);
    // Striking out row 0 and column 1 leaves the single element 3.
    EXPECT_FLOAT_EQ(m.minorMatrix(0, 1).getElement(0, 0), 3);
    EXPECT_FLOAT_EQ(m.cofactor(0, 1), -2);
    EXPECT_EQ(thrown<MatrixException>([&] { m.minorMatrix(2, 0); }), "Matrix::minor: invalid subscript(s)");
}

TEST(Matrix, RowsAndColumns)
{
    Matrix m(2, 3);
    Vector v(3);
    v.setElement(0, 1);
    v.setElement(1, 2);
    v.setElement(2, 3);
    // Row 1 is still zero, so this shows where the values land, not whether they replace or add to
    // earlier ones.
    m.addRow(1, v);
    EXPECT_EQ(m.getElement(1, 2), 3.0f);
    EXPECT_EQ(thrown<MatrixException>([&] { m.addRow(2, v); }), "Matrix::addRow: invalid subscript(s)");
    // A short vector passes the test and stops at its first missing element.
    Vector shortV(1);
    shortV.setElement(0, 9);
    EXPECT_EQ(thrown<VectorException>([&] { m.addRow(0, shortV); }), "Vector::getElement: invalid subscript");
    // The element written before the throw stays: a failed addRow can leave a row partly changed.
    EXPECT_EQ(m.getElement(0, 0), 9.0f);
    // Three elements do not fit a column of two, so the length is refused although column 0
    // exists.
    EXPECT_EQ(thrown<MatrixException>([&] { m.addColumn(0, v); }), "Matrix::addColumn: invalid subscript(s)");
    std::ostringstream os;
    os << rows2(1, 2, 3, 4);
    // A newline ends each row and one more follows the matrix.
    EXPECT_EQ(os.str(), "1,2\n3,4\n\n");
}

TEST(Vector, Operations)
{
    EXPECT_EQ(thrown<VectorException>([] { Vector(2).innerProduct(Vector(3)); }),
              "Vector::innerProduct: incompatible vector dimensions");
    EXPECT_EQ(thrown<VectorException>([] { Vector(-1); }), "Vector::Vector: negative dimension for vector");
    EXPECT_EQ(thrown<VectorException>([] { Vector(2).getElement(2); }), "Vector::getElement: invalid subscript");
    EXPECT_EQ(thrown<VectorException>([] { Vector(2).setElement(-1, 0); }), "Vector::setElement: invalid subscript");
    EXPECT_EQ(thrown<VectorException>([] { Vector(2).sum(Vector(1)); }),
              "Vector::sum: incompatible vector dimensions");
    // A 3-4-5 triangle: the length is 5 and the normalised second element is 4 / 5 = 0.8.
    Vector const c(CartesianVector(3, 4, 0));
    EXPECT_FLOAT_EQ(c.length(), 5);
    EXPECT_FLOAT_EQ(c.normalize().getElement(1), 0.8f);
    EXPECT_TRUE(Vector(3).isZero());
    // With no elements there is nothing that could be infinite or NaN.
    EXPECT_TRUE(Vector().finite());
    // Row vector times matrix.
    Vector const r = Vector(CartesianVector(1, 2, 3)).product(Matrix(Transformation(RadianAngle(0.0), RadianAngle(0.0),
                                                                                      RadianAngle(0.0))));
    // Three zero angles give a rotation that changes nothing, so the third element stays 3.
    EXPECT_FLOAT_EQ(r.getElement(2), 3);
    EXPECT_EQ(thrown<VectorException>([] { Vector(2).product(Matrix(2, 3)); }),
              "Vector::product: incompatible vector dimensions");
    std::ostringstream os;
    os << c;
    EXPECT_EQ(os.str(), "3, 4, 0");
}

TEST(Matrix, IndexListAndTensor)
{
    IndexList l(2, 3);
    l.initializeIteration();
    // The count starts at 1 because the position set by initializeIteration is a visit too. Two
    // indices of three values give 3 * 3 = 9.
    int visits = 1;
    while (l.nextIteration(0))
        ++visits;
    EXPECT_EQ(visits, 9);
    // Once the iteration has ended the list does not hold the last position (2, 2): index 0 is
    // back at 0 while index 1 stays at 2.
    EXPECT_EQ(l.getElement(0), 0);
    EXPECT_EQ(l.getElement(1), 2);
    EXPECT_EQ(thrown<TensorException>([] { Tensor(0, 3); }), "Tensor::Tensor: invalid rank or dimension");
    // Rank 64 with dimension 2 needs 2^64 elements, one more than a 64-bit count can hold. The
    // error is std::bad_alloc, not a TensorException.
    EXPECT_THROW(Tensor(64, 2), std::bad_alloc);
    Vector v(3);
    for (int i = 0; i < 3; ++i)
        v.setElement(i, float(i + 1));
    Tensor t;
    // A default tensor takes its shape from the source on assignment; its elements are then read
    // through a list of one index.
    t = Tensor(v);
    IndexList one(1, 3);
    for (int i = 0; i < 3; ++i) {
        one.setElement(0, i);
        EXPECT_EQ(t.getElement(one), float(i + 1));
    }
    Tensor t2(2, 3);
    IndexList two(2, 3);
    two.setElement(0, 1);
    two.setElement(1, 2);
    t2.setElement(two, 5);
    Tensor t3;
    t3 = t2;
    EXPECT_EQ(t3.getElement(two), 5.0f);
    EXPECT_EQ(t3.getRank(), 2);
}

TEST(Matrix, LinearSystems)
{
    LinearSystem s(2, 2);
    Vector a(2), b(2);
    a.setElement(0, 1);
    b.setElement(1, 2);
    // An equation stands for a * x + constant = 0: x0 - 1 = 0 gives 1, and 2 * x1 - 4 = 0 gives 2.
    s.addEquation(0, NonHomogeneousLinearEquation(a, -1));
    s.addEquation(1, NonHomogeneousLinearEquation(b, -4));
    Vector const x = s.solve();
    EXPECT_FLOAT_EQ(x.getElement(0), 1);
    EXPECT_FLOAT_EQ(x.getElement(1), 2);
    EXPECT_EQ(thrown<LinearSystemException>([&] { s.addEquation(2, NonHomogeneousLinearEquation(a, 0)); }),
              "LinearSystem::addEquation: invalid index or dimension");
    EXPECT_EQ(thrown<LinearSystemException>([&] { s.addEquation(0, NonHomogeneousLinearEquation(Vector(3), 0)); }),
              "LinearSystem::addEquation: invalid index or dimension");
    // Without equations the coefficients are not invertible, and the matrix's own exception
    // reaches the caller instead of a LinearSystemException.
    EXPECT_EQ(thrown<MatrixException>([] { LinearSystem(2, 2).solve(); }), "Matrix::inverse: singular matrix");
}

TEST(Matrix, NumericUtilities)
{
    // The tolerance counts steps between neighbouring floats: one step passes with a tolerance of
    // 1, two do not.
    EXPECT_TRUE(almostEqual(1.0f, stepFloat(1.0f, 1), 1));
    EXPECT_FALSE(almostEqual(1.0f, stepFloat(1.0f, 2), 1));
    // The two zeros count as equal even with no tolerance, although their bits differ.
    EXPECT_TRUE(almostEqual(0.0f, -0.0f, 0));
    EXPECT_EQ(factorial(5), 120);
    EXPECT_EQ(factorial(0), 1);
    // A negative argument gives 1, not an exception.
    EXPECT_EQ(factorial(-4), 1);
    EXPECT_FALSE(isEven(-3));
    // In C++ -3 % 2 is -1, so an oddness test that compares the remainder with 1 would miss
    // negative numbers.
    EXPECT_TRUE(isOdd(-3));
    EXPECT_TRUE(isEven(0));
}
