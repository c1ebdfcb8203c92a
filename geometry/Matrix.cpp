/*
 * Implements run-time sized float vectors, matrices and tensors, with matrix inversion and a small
 * linear solver on top. Failed size and subscript checks end in exceptions, and most operations
 * return a new object instead of changing their operands. Matrix elements lie column by column in
 * one flat array. A linear system is filled through addEquation and then solved by inverting its
 * matrix, so a failed inversion reaches the caller as an exception. Tensors are addressed through
 * an index list, which also serves as the counter that walks over their elements.
 */
#include "geometry/Matrix.h"

#include "geometry/CartesianVector.h"
#include "geometry/LinearSystem.h"
#include "geometry/Transformation.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <ostream>
#include <sstream>
#include <utility>

namespace local {

namespace {

// Since __LINE__ expands inside this helper, each vector error carries the same line number; the
// message is what tells which check failed.
[[noreturn]] void vectorError(char const *message)
{
    throw VectorException("Matrix", __LINE__, message);
}

// Throws the type that isSingular catches, so a check reported through here inside inverse also
// counts as singular there.
[[noreturn]] void matrixError(char const *message)
{
    throw MatrixException("Matrix", __LINE__, message);
}

}  // namespace

Vector::Vector(int n) : dimension(n)
{
    // This must come before the cast below, which would turn a negative n into a huge unsigned
    // size.
    if (n < 0)
        vectorError("Vector::Vector: negative dimension for vector");
    elements.assign(static_cast<std::size_t>(n), 0.0f);
}

Vector::Vector(CartesianVector const &v) : dimension(3), elements{v.xComponent(), v.yComponent(), v.zComponent()} {}

void Vector::setElement(int i, float value)
{
    if (i < 0 || i >= dimension)
        vectorError("Vector::setElement: invalid subscript");
    elements[static_cast<std::size_t>(i)] = value;
}

float Vector::getElement(int i) const
{
    if (i < 0 || i >= dimension)
        vectorError("Vector::getElement: invalid subscript");
    return elements[static_cast<std::size_t>(i)];
}

bool Vector::finite() const
{
    for (float e : elements)
        if (!std::isfinite(e))
            return false;
    return true;
}

float Vector::innerProduct(Vector const &o) const
{
    if (dimension != o.dimension)
        vectorError("Vector::innerProduct: incompatible vector dimensions");
    // The products are summed in double and rounded to float once at the end, so long vectors
    // don't collect a rounding error per term.
    double s = 0;
    for (std::size_t i = 0; i < elements.size(); ++i)
        s += double(elements[i]) * o.elements[i];
    return static_cast<float>(s);
}

Vector Vector::sum(Vector const &o) const
{
    if (dimension != o.dimension)
        vectorError("Vector::sum: incompatible vector dimensions");
    Vector r(*this);
    for (std::size_t i = 0; i < elements.size(); ++i)
        r.elements[i] += o.elements[i];
    return r;
}

Vector Vector::difference(Vector const &o) const
{
    if (dimension != o.dimension)
        vectorError("Vector::difference: incompatible vector dimensions");
    Vector r(*this);
    for (std::size_t i = 0; i < elements.size(); ++i)
        r.elements[i] -= o.elements[i];
    return r;
}

Vector Vector::scalarProduct(float k) const
{
    Vector r(*this);
    for (float &e : r.elements)
        e *= k;
    return r;
}

Vector Vector::negative() const
{
    Vector r(*this);
    for (float &e : r.elements)
        e = -e;
    return r;
}

float Vector::length() const
{
    return std::sqrt(innerProduct(*this));
}

// Needs a non-zero length: for a vector of zeros the factor is infinite and each element becomes
// NaN.
Vector Vector::normalize() const
{
    return scalarProduct(1.0f / length());
}

bool Vector::isZero() const
{
    // The squared length is rounded to float before the test, so very small elements count as zero
    // too: 1e-30 squared is 1e-60, which rounds to 0.
    return innerProduct(*this) == 0.0f;
}

// Element k of the result is this vector times column k of m. The check here compares the
// dimension with the columns of m, and innerProduct compares it with the rows, so only a square m
// gets through.
Vector Vector::product(Matrix const &m) const
{
    if (dimension != m.columnDimension())
        vectorError("Vector::product: incompatible vector dimensions");
    Vector r(dimension);
    for (int k = 0; k < dimension; ++k)
        r.setElement(k, innerProduct(m.columnVector(k)));
    return r;
}

void Vector::printVector(char const *name) const
{
    // Goes through the stream overload, so the text on stdout and on a stream can't drift apart.
    std::ostringstream text;
    printVector(name, text);
    std::fputs(text.str().c_str(), stdout);
}

void Vector::printVector(char const *name, std::ostream &os) const
{
    os << name << ":\n";
    for (std::size_t i = 0; i < elements.size(); ++i) {
        char number[40];
        // The comma leads each element but the first, so no separator is left at the end of the
        // line.
        std::snprintf(number, sizeof number, i ? ",%e  " : "%e  ", double(elements[i]));
        os << number;
    }
    os << '\n';
}

// Numbers follow the format settings of the stream, unlike the fixed %e of printVector.
std::ostream &operator<<(std::ostream &os, Vector const &v)
{
    for (int i = 0; i < v.getDimension(); ++i)
        os << (i ? ", " : "") << v.getElement(i);
    return os;
}

Matrix::Matrix(int r, int c) : rows(r), columns(c)
{
    // A size of zero or less is not an error: the dimensions are kept as given and no elements are
    // allocated. Both factors are widened first so that the product is not computed in int.
    if (r > 0 && c > 0)
        elements.assign(static_cast<std::size_t>(r) * static_cast<std::size_t>(c), 0.0f);
}

// The delegated constructor has already zeroed the elements, so only the diagonal is left to set.
Matrix::Matrix(int n) : Matrix(n, n)
{
    for (int i = 0; i < n; ++i)
        at(i, i) = 1.0f;
}

Matrix::Matrix(Vector const &v) : Matrix(1, v.getDimension())
{
    for (int j = 0; j < columns; ++j)
        at(0, j) = v.getElement(j);
}

Matrix::Matrix(CartesianVector const &v) : Matrix(Vector(v)) {}

Matrix::Matrix(Transformation const &t) : Matrix(3, 3)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            setElement(r, c, t.GetElement(r, c));
}

Matrix::Matrix(Matrix const &o) : Matrix(o.rows, o.columns)
{
    for (int j = 0; j < columns; ++j)
        for (int i = 0; i < rows; ++i)
            setElement(i, j, o.at(i, j));
}

// Copies the storage as it is, so a negative zero survives assignment, while the copy constructor
// turns it into a positive one.
Matrix &Matrix::operator=(Matrix const &o)
{
    if (this != &o) {
        rows = o.rows;
        columns = o.columns;
        elements = o.elements;
    }
    return *this;
}

void Matrix::setElement(int i, int j, float value)
{
    if (i < 0 || i >= rows || j < 0 || j >= columns)
        matrixError("Matrix::setElement: invalid subscript(s)");
    // A negative zero compares equal to 0.0f, so this stores positive zero for both. Writes
    // through at() skip this step.
    at(i, j) = value == 0.0f ? 0.0f : value;
}

float Matrix::getElement(int i, int j) const
{
    if (i < 0 || i >= rows || j < 0 || j >= columns)
        matrixError("Matrix::getElement: invalid subscript(s)");
    return at(i, j);
}

Vector Matrix::rowVector(int i) const
{
    if (i < 0 || i >= rows)
        matrixError("Matrix::rowVector: invalid subscript");
    Vector v(columns);
    for (int j = 0; j < columns; ++j)
        v.setElement(j, at(i, j));
    return v;
}

Vector Matrix::columnVector(int j) const
{
    if (j < 0 || j >= columns)
        matrixError("Matrix::columnVector: invalid subscript");
    Vector v(rows);
    for (int i = 0; i < rows; ++i)
        v.setElement(i, at(i, j));
    return v;
}

Matrix Matrix::transpose() const
{
    Matrix t(columns, rows);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j)
            t.at(j, i) = at(i, j);
    return t;
}

Matrix Matrix::product(Matrix const &b) const
{
    if (rows != b.columns || columns != b.rows)
        matrixError("Matrix::product: incompatible argument sizes");
    Matrix r(rows, b.columns);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < b.columns; ++j)
            r.setElement(i, j, rowVector(i).innerProduct(b.columnVector(j)));
    // Each element was computed from fresh copies of a row and a column, so the operands may be
    // the same matrix.
    return r;
}

Matrix Matrix::sum(Matrix const &b) const
{
    if (rows != b.rows || columns != b.columns)
        matrixError("Matrix::sum: incompatible argument sizes");
    Matrix r(*this);
    for (std::size_t k = 0; k < elements.size(); ++k)
        r.elements[k] = elements[k] + b.elements[k];
    return r;
}

Matrix Matrix::difference(Matrix const &b) const
{
    if (rows != b.rows || columns != b.columns)
        matrixError("Matrix::difference: incompatible argument sizes");
    Matrix r(*this);
    for (std::size_t k = 0; k < elements.size(); ++k)
        r.elements[k] = elements[k] - b.elements[k];
    return r;
}

Matrix Matrix::minorMatrix(int i, int j) const
{
    if (i < 0 || i >= rows || j < 0 || j >= columns)
        matrixError("Matrix::minor: invalid subscript(s)");
    Matrix m(rows - 1, columns - 1);
    // mr and mc count only the kept rows and columns, closing the gap. With i = 1 in a matrix of
    // three rows, rows 0 and 2 land in rows 0 and 1.
    for (int r = 0, mr = 0; r < rows; ++r) {
        if (r == i)
            continue;
        for (int c = 0, mc = 0; c < columns; ++c) {
            if (c == j)
                continue;
            m.at(mr, mc++) = at(r, c);
        }
        ++mr;
    }
    return m;
}

// Returns the element itself with the checkerboard sign, not multiplied by the determinant of its
// minor; determinant does that multiplication.
float Matrix::cofactor(int i, int j) const
{
    if (i < 0 || i >= rows || j < 0 || j >= columns)
        matrixError("Matrix::cofactor: invalid subscript(s)");
    return isEven(i + j) ? at(i, j) : -at(i, j);
}

// Expands recursively along the first column, so the work grows factorially with the size. For
// rows (1, 2) and (3, 4) the terms are 1 * 4 and -3 * 2, giving -2. An empty matrix gives 0.
float Matrix::determinant() const
{
    if (!isSquare())
        matrixError("Matrix::determinant: non-square matrix");
    if (rows == 0)
        return 0;
    if (rows == 1)
        return at(0, 0);
    double s = 0;
    for (int i = 0; i < rows; ++i) {
        float const t = cofactor(i, 0);
        // Skipping a zero element saves the whole recursion into its minor.
        if (t != 0)
            s += double(t) * minorMatrix(i, 0).determinant();
    }
    return static_cast<float>(s);
}

// Runs a complete inversion and discards the result, so it costs as much as inverse. A non-square
// matrix also yields true, because inverse reports it with the same exception type.
bool Matrix::isSingular() const
{
    try {
        inverse();
    } catch (MatrixException const &) {
        return true;
    }
    return false;
}

void Matrix::addRow(int i, Vector const &v)
{
    if (i < 0 || i >= rows || v.getDimension() > columns)
        matrixError("Matrix::addRow: invalid subscript(s)");
    for (int j = 0; j < columns; ++j)
        setElement(i, j, v.getElement(j));
}

void Matrix::addColumn(int j, Vector const &v)
{
    if (j < 0 || j >= columns || v.getDimension() > rows)
        matrixError("Matrix::addColumn: invalid subscript(s)");
    for (int i = 0; i < rows; ++i)
        setElement(i, j, v.getElement(i));
}

// Factors a copy into L and U, both stored in a, then solves once for each column of the identity.
// L sits below the diagonal with its ones left implicit, and U sits on and above it. A non-square
// matrix, or a row or pivot too close to zero, throws MatrixException.
Matrix Matrix::inverse() const
{
    if (!isSquare())
        matrixError("Matrix::inverse: non-square matrix");
    int const n = rows;
    Matrix a(*this);
    std::vector<float> vv(static_cast<std::size_t>(n));
    std::vector<float> indx(static_cast<std::size_t>(n));
    // Records the reciprocal of the largest magnitude in each row, so that pivots are judged
    // relative to their own row.
    for (int i = 0; i < n; ++i) {
        float big = 0;
        for (int j = 0; j < n; ++j)
            big = std::max(big, std::fabs(a.at(i, j)));
        if (almostEqual(big, 0.0f, 10))
            matrixError("Matrix::inverse: singular matrix");
        vv[static_cast<std::size_t>(i)] = 1.0f / big;
    }
    // Works column by column: the entries above the diagonal come first, because the sums from the
    // diagonal down use them.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < j; ++i) {
            float sum = a.at(i, j);
            for (int k = 0; k < i; ++k)
                sum -= a.at(i, k) * a.at(k, j);
            a.at(i, j) = sum;
        }
        float big = 0;
        int imax = j;
        for (int i = j; i < n; ++i) {
            float sum = a.at(i, j);
            for (int k = 0; k < j; ++k)
                sum -= a.at(i, k) * a.at(k, j);
            a.at(i, j) = sum;
            // With rows (1, 100) and (1, 2) the scales are 0.01 and 0.5, so the second row becomes
            // the pivot although both candidates are 1. On equal merit the lower row wins because
            // of >=.
            float const merit = vv[static_cast<std::size_t>(i)] * std::fabs(sum);
            if (merit >= big) {
                big = merit;
                imax = i;
            }
        }
        // Whole rows are exchanged, including the multipliers already stored on the left, to keep
        // L consistent. Only vv[imax] needs updating, since later columns never look at row j's
        // scale again.
        if (imax != j) {
            for (int k = 0; k < n; ++k)
                std::swap(a.at(imax, k), a.at(j, k));
            vv[static_cast<std::size_t>(imax)] = vv[static_cast<std::size_t>(j)];
        }
        // Remembers the exchange made at step j; the substitution below must replay these in the
        // same order. The row number is held as a float, which is exact up to 2^24.
        indx[static_cast<std::size_t>(j)] = static_cast<float>(imax);
        if (almostEqual(a.at(j, j), 0.0f, 1000))
            matrixError("Matrix::inverse: singular matrix");
        // Dividing the entries below the pivot by it turns them into the multipliers of L.
        float const r = 1.0f / a.at(j, j);
        for (int i = j + 1; i < n; ++i)
            a.at(i, j) *= r;
    }
    Matrix result(n);
    std::vector<float> b(static_cast<std::size_t>(n));
    for (int c = 0; c < n; ++c) {
        for (int i = 0; i < n; ++i)
            b[static_cast<std::size_t>(i)] = i == c ? 1.0f : 0.0f;
        // ii is the first row with a non-zero right-hand side. Until it is found the inner sum
        // would only add zeros, so it is skipped.
        int ii = -1;
        for (int i = 0; i < n; ++i) {
            // Replays the row exchange while substituting forwards: the value meant for row i is
            // taken from ip, and the displaced one moves there.
            auto const ip = static_cast<std::size_t>(indx[static_cast<std::size_t>(i)]);
            float s = b[ip];
            b[ip] = b[static_cast<std::size_t>(i)];
            if (ii >= 0) {
                for (int k = ii; k < i; ++k)
                    s -= a.at(i, k) * b[static_cast<std::size_t>(k)];
            } else if (s != 0) {
                ii = i;
            }
            b[static_cast<std::size_t>(i)] = s;
        }
        // Back substitution runs from the last row up, because each row needs the unknowns after
        // it. U keeps its diagonal, so each row ends with a division.
        for (int i = n - 1; i >= 0; --i) {
            float s = b[static_cast<std::size_t>(i)];
            for (int k = i + 1; k < n; ++k)
                s -= a.at(i, k) * b[static_cast<std::size_t>(k)];
            b[static_cast<std::size_t>(i)] = s / a.at(i, i);
        }
        for (int i = 0; i < n; ++i)
            result.setElement(i, c, b[static_cast<std::size_t>(i)]);
    }
    return result;
}

// Reduces a copy to diagonal form while applying the same row operations to an identity matrix,
// which thereby becomes the inverse. Unlike inverse, it picks pivots by plain magnitude without
// row scaling and reports a singular matrix only when the best pivot is exactly zero.
Matrix Matrix::gaussianEliminationInverse() const
{
    if (!isSquare())
        matrixError("Matrix::inverse: non-square matrix");
    int const n = rows;
    Matrix a(*this);
    Matrix r(n);
    // Does the arithmetic in double and rounds once per element when storing.
    auto subtractRow = [n](Matrix &m, int target, int source, double f) {
        for (int c = 0; c < n; ++c)
            m.at(target, c) = static_cast<float>(m.at(target, c) - f * m.at(source, c));
    };
    for (int k = 0; k < n; ++k) {
        int p = k;
        float best = std::fabs(a.at(k, k));
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(a.at(i, k)) > best) {
                best = std::fabs(a.at(i, k));
                p = i;
            }
        if (best == 0.0f)
            matrixError("Matrix::inverse: singular matrix");
        // Both matrices must swap the same rows, or r would no longer match the operations done on
        // a.
        if (p != k)
            for (int c = 0; c < n; ++c) {
                std::swap(a.at(p, c), a.at(k, c));
                std::swap(r.at(p, c), r.at(k, c));
            }
        for (int i = k + 1; i < n; ++i) {
            // f is fixed before the rows change, since subtractRow overwrites the element it was
            // computed from.
            double const f = double(a.at(i, k)) / a.at(k, k);
            if (f != 0) {
                subtractRow(a, i, k, f);
                subtractRow(r, i, k, f);
            }
        }
    }
    // Clears the entries above the diagonal from the last column backwards; row k is already zero
    // to the right of its diagonal by then, so cleared columns stay clear.
    for (int k = n - 1; k >= 0; --k)
        for (int i = k - 1; i >= 0; --i) {
            double const f = double(a.at(i, k)) / a.at(k, k);
            if (f != 0) {
                subtractRow(a, i, k, f);
                subtractRow(r, i, k, f);
            }
        }
    // Only the diagonal is left in a, so dividing each row of r by it completes the inverse.
    for (int i = 0; i < n; ++i) {
        float const d = a.at(i, i);
        for (int c = 0; c < n; ++c)
            r.at(i, c) /= d;
    }
    return r;
}

void Matrix::printMatrix(char const *name) const
{
    std::printf("%s:\n", name);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j)
            std::printf(j ? ",%e  " : "%e  ", double(at(i, j)));
        std::printf("\n");
    }
    std::printf("\n");
}

std::ostream &operator<<(std::ostream &os, Matrix const &m)
{
    for (int i = 0; i < m.rowDimension(); ++i) {
        for (int j = 0; j < m.columnDimension(); ++j)
            os << (j ? "," : "") << m.getElement(i, j);
        os << '\n';
    }
    return os << '\n';
}

IndexList::IndexList(int n, int d) : length(n), dimension(d), indices(static_cast<std::size_t>(n > 0 ? n : 0), 0) {}

// Needed before a second pass: when nextIteration returns false, the last index is still at its
// top value.
void IndexList::initializeIteration()
{
    for (auto &i : indices)
        i = 0;
}

// Call with k = 0 to step to the next list. An index at its top is reset along with those before
// it and the carry goes to k + 1. With two indices of range 2 the lists run (0,0), (1,0), (0,1),
// (1,1), and then the call returns false.
bool IndexList::nextIteration(int k)
{
    // Terminates: each recursion moves k one place towards length - 1.
    if (k >= length)
        return true;
    if (indices[static_cast<std::size_t>(k)] < dimension - 1) {
        ++indices[static_cast<std::size_t>(k)];
        return true;
    }
    if (k == length - 1)
        return false;
    for (int i = 0; i <= k; ++i)
        indices[static_cast<std::size_t>(i)] = 0;
    return nextIteration(k + 1);
}

Tensor::Tensor(int r, int d) : rank(r), dimension(d)
{
    if (r < 1 || d < 1)
        throw TensorException("Matrix", __LINE__, "Tensor::Tensor: invalid rank or dimension");
    // Counts d^r elements: rank 2 and dimension 3 go 1, 3, 9.
    std::size_t count = 1;
    for (int i = 0; i < r; ++i) {
        // d^r beyond memory: an allocation failure, not a wrapped size.
        if (count > elements.max_size() / static_cast<std::size_t>(d))
            throw std::bad_alloc();
        count *= static_cast<std::size_t>(d);
    }
    elements.assign(count, 0.0f);
}

Tensor::Tensor(Vector const &v) : rank(1), dimension(v.getDimension())
{
    for (int i = 0; i < dimension; ++i)
        elements.push_back(v.getElement(i));
}

Tensor &Tensor::operator=(Tensor const &o)
{
    // Must return here, as clear() below would otherwise empty the source as well.
    if (this == &o)
        return *this;
    rank = o.rank;
    dimension = o.dimension;
    elements.clear();
    // An empty index list makes nextIteration return true every time, so the loop below would
    // never end for rank 0.
    if (rank < 1)
        return *this;
    std::size_t count = 1;
    for (int i = 0; i < rank; ++i)
        count *= static_cast<std::size_t>(dimension);
    elements.assign(count, 0.0f);
    IndexList index(rank, dimension);
    index.initializeIteration();
    do
        setElement(index, o.getElement(index));
    while (index.nextIteration(0));
    return *this;
}

// Reads the indices as digits in base dimension, the first being the most significant: in
// dimension 3, (1, 2) gives 1 * 3 + 2 = 5. Neither the indices nor the list's length are checked.
// IndexList runs its first index fastest, so its walk does not follow storage order.
std::size_t Tensor::position(IndexList const &index) const
{
    std::size_t p = 0;
    for (int k = 0; k < rank; ++k)
        p = p * static_cast<std::size_t>(dimension) + static_cast<std::size_t>(index.getElement(k));
    return p;
}

void Tensor::setElement(IndexList const &index, float value)
{
    elements[position(index)] = value;
}

float Tensor::getElement(IndexList const &index) const
{
    return elements[position(index)];
}

void Tensor::printTensor(char const *name) const
{
    std::printf("%s:\n\n", name);
}

int factorial(int n)
{
    // Unsigned arithmetic wraps on overflow where int would be undefined. 12! = 479001600 is the
    // last exact result.
    std::uint32_t f = 1;
    for (int i = 2; i <= n; ++i)
        f *= static_cast<std::uint32_t>(i);
    return static_cast<int>(f);
}

bool isEven(int n)
{
    // Division truncates towards zero, so negative numbers work too: -3 / 2 is -1, and -2 differs
    // from -3.
    return (n / 2) * 2 == n;
}

bool isOdd(int n)
{
    return !isEven(n);
}

LinearSystem::LinearSystem(int n_, int m_) : n(n_), m(m_), matrix(n_, m_), constants(m_) {}

void LinearSystem::addEquation(int k, NonHomogeneousLinearEquation const &e)
{
    if (k < 0 || k >= m || e.getDimension() > n)
        throw LinearSystemException("Matrix", __LINE__, "LinearSystem::addEquation: invalid index or dimension");
    matrix.addRow(k, e.getCoefficients());
    constants.setElement(k, e.getConstant());
}

// Solves A x + c = 0, with the constants on the same side as the unknowns. Multiplying the row
// vector c by the transposed inverse equals the inverse times c, and the negation moves it across.
// For 2x - 6 = 0 that is -6 * 0.5 = -3, negated to 3. A singular matrix throws from inverse.
Vector LinearSystem::solve() const
{
    return constants.product(matrix.inverse().transpose()).negative();
}

}  // namespace local
