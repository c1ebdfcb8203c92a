#pragma once
// Float vectors and column-major matrices of run-time size, index lists and tensors,
// and the small numeric utilities the numerics share.
#include "core/SystemError.h"
#include "geometry/Ulp.h"

#include <iosfwd>
#include <vector>

namespace local {

class CartesianVector;
class Matrix;
class Transformation;

class VectorException : public SystemError
{
public:
    using SystemError::SystemError;
};

class MatrixException : public SystemError
{
public:
    using SystemError::SystemError;
};

class TensorException : public SystemError
{
public:
    using SystemError::SystemError;
};

class Vector
{
public:
    Vector() : dimension(0) {}
    explicit Vector(int n);
    explicit Vector(CartesianVector const &v);

    int getDimension() const { return dimension; }
    void setElement(int i, float value);
    float getElement(int i) const;
    bool finite() const;
    float innerProduct(Vector const &other) const;
    Vector sum(Vector const &other) const;
    Vector difference(Vector const &other) const;
    Vector scalarProduct(float k) const;
    Vector negative() const;
    float length() const;
    Vector normalize() const;
    bool isZero() const;
    // The row vector times m.
    Vector product(Matrix const &m) const;
    void printVector(char const *name) const;
    // The same text on a stream.
    void printVector(char const *name, std::ostream &os) const;

private:
    std::int32_t dimension;
    std::vector<float> elements;
};

// Elements separated by ", ".
std::ostream &operator<<(std::ostream &os, Vector const &v);

class Matrix
{
public:
    Matrix() : rows(0), columns(0) {}
    Matrix(int rows, int columns);
    // The n x n identity.
    explicit Matrix(int n);
    // 1 x n row matrices.
    explicit Matrix(Vector const &v);
    explicit Matrix(CartesianVector const &v);
    explicit Matrix(Transformation const &t);
    // Element by element, so a negative zero becomes a positive zero.
    Matrix(Matrix const &other);
    Matrix &operator=(Matrix const &other);

    bool isSquare() const { return rows == columns; }
    int rowDimension() const { return rows; }
    int columnDimension() const { return columns; }
    void setElement(int i, int j, float value);
    float getElement(int i, int j) const;
    Vector rowVector(int i) const;
    Vector columnVector(int j) const;
    Matrix transpose() const;
    // Only square results: this rows = other columns and this columns = other rows.
    Matrix product(Matrix const &other) const;
    Matrix sum(Matrix const &other) const;
    Matrix difference(Matrix const &other) const;
    Matrix minorMatrix(int i, int j) const;
    float cofactor(int i, int j) const;
    float determinant() const;
    bool isSingular() const;
    void addRow(int i, Vector const &v);
    void addColumn(int j, Vector const &v);
    // LU decomposition with scaled partial pivoting.
    Matrix inverse() const;
    Matrix gaussianEliminationInverse() const;
    void printMatrix(char const *name) const;

private:
    float &at(int i, int j) { return elements[static_cast<std::size_t>(i + rows * j)]; }
    float at(int i, int j) const { return elements[static_cast<std::size_t>(i + rows * j)]; }

    std::int32_t rows;
    std::int32_t columns;
    std::vector<float> elements;
};

// Each row's elements separated by ",", a newline after each row and one at the end.
std::ostream &operator<<(std::ostream &os, Matrix const &m);

// n indices of range d; also an odometer over all d^n lists, the first index running fastest.
class IndexList
{
public:
    IndexList(int n, int d);

    int rankOf() const { return length; }
    int getElement(int k) const { return indices[static_cast<std::size_t>(k)]; }
    void setElement(int k, int value) { indices[static_cast<std::size_t>(k)] = value; }
    void initializeIteration();
    // False once every list has been visited.
    bool nextIteration(int k);

private:
    std::int32_t length;
    std::int32_t dimension;
    std::vector<std::int32_t> indices;
};

class Tensor
{
public:
    Tensor() : rank(0), dimension(0) {}
    Tensor(int rank, int dimension);
    explicit Tensor(Vector const &v);
    Tensor(Tensor const &) = default;
    Tensor &operator=(Tensor const &other);

    int getRank() const { return rank; }
    int getDimension() const { return dimension; }
    void setElement(IndexList const &index, float value);
    float getElement(IndexList const &index) const;
    void printTensor(char const *name) const;

private:
    std::size_t position(IndexList const &index) const;

    std::int32_t rank;
    std::int32_t dimension;
    std::vector<float> elements;
};

// n! for n >= 2, else 1 (32-bit).
int factorial(int n);
bool isEven(int n);
bool isOdd(int n);

}  // namespace local
