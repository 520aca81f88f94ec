#pragma once
// Thin wrappers over the NEWMAT matrix library that hand their results back
// as standard vectors of double: a singular value decomposition, the
// eigen-decomposition of a symmetric matrix, a determinant for small
// matrices, and the copying of one row or column. NEWMAT counts rows and
// columns from 1. The wrappers catch nothing: NEWMAT's own exceptions (an
// index outside the matrix, a decomposition that does not converge) reach the
// caller unchanged.

#include <vector>

#include <newmat.h>

// Singular value decomposition m = U * diag(singularValues) * V^T of any
// matrix, also one with fewer rows than columns.
class SVD {
public:
    SVD() = default;
    SVD(const NEWMAT::Matrix& m, bool clean);
    ~SVD();

    // Replaces the results by the decomposition of m. With `clean` set,
    // elements whose absolute value is below 1e-10 count as exactly 0.
    // Returns true.
    bool Compute(const NEWMAT::Matrix& m, bool clean);

    NEWMAT::Matrix U;                              // rows of m x number of singular values
    NEWMAT::Matrix V;                              // columns of m x number of singular values
    std::vector<double> singularValues;            // min(rows, columns), descending
    std::vector<double> normalizedSingularValues;  // each divided by their sum
};

// Eigen-decomposition of a symmetric matrix: eigenvalues in ascending order,
// eigenvectors[i] belonging to eigenvalues[i]. Signs are NEWMAT's.
class Eigenvectors {
public:
    Eigenvectors() = default;
    explicit Eigenvectors(const NEWMAT::SymmetricMatrix& m);
    ~Eigenvectors();

    // Replaces both results by the decomposition of m; returns 0.
    int Compute(const NEWMAT::SymmetricMatrix& m);

    std::vector<std::vector<double>> eigenvectors;
    std::vector<double> eigenvalues;
};

// Determinant by Laplace expansion along the first row; its cost grows with
// the factorial of the size, so it serves small matrices only. A matrix that
// is not square, or has no rows, gives 0.
double Determinant(const NEWMAT::Matrix& m);

// Resizes `out` to the number of columns and fills it with row `row`
// (counted from 1).
void SelectRow(const NEWMAT::Matrix& m, int row, std::vector<double>& out);

// Resizes `out` to the number of rows and fills it with column `column`
// (counted from 1).
void SelectColumn(const NEWMAT::Matrix& m, int column, std::vector<double>& out);
