/*
 * Converts between NEWMAT's matrices, indexed from 1, and standard vectors, indexed from 0. The
 * two decomposition classes let NEWMAT do the numerical work into local or member matrices, then
 * copy the diagonal of values out element by element; the eigenvector columns go through
 * SelectColumn. The determinant is computed here, by recursion on a flat row-by-row copy of the
 * matrix.
 */
#include "foundation/DenseLinearAlgebra.h"

#include <cmath>

#include <newmatap.h>

SVD::SVD(const NEWMAT::Matrix& m, bool clean) {
    Compute(m, clean);
}

SVD::~SVD() = default;

bool SVD::Compute(const NEWMAT::Matrix& m, bool clean) {
    // The caller's matrix is const, so small elements are zeroed in a copy.
    NEWMAT::Matrix work = m;
    if (clean) {
        for (int r = 1; r <= work.Nrows(); ++r) {
            for (int c = 1; c <= work.Ncols(); ++c) {
                if (std::fabs(work(r, c)) < 1e-10) {
                    work(r, c) = 0.0;
                }
            }
        }
    }
    NEWMAT::DiagonalMatrix values;
    // NEWMAT needs at least as many rows as columns; a wide matrix is
    // decomposed through its transpose, whose factors swap roles.
    if (work.Nrows() < work.Ncols()) {
        NEWMAT::Matrix transposed = work.t();
        // With transposed = A * D * B^T, m is B * D * A^T, so the first factor belongs in V and
        // the second in U.
        NEWMAT::SVD(transposed, values, V, U, true, true);
    } else {
        NEWMAT::SVD(work, values, U, V, true, true);
    }
    const int count = values.Nrows();
    singularValues.assign(count, 0.0);
    double sum = 0.0;
    for (int i = 0; i < count; ++i) {
        singularValues[i] = values(i + 1);
        sum += singularValues[i];
    }
    normalizedSingularValues.assign(count, 0.0);
    for (int i = 0; i < count; ++i) {
        // Singular values of 3 and 1 become 0.75 and 0.25.
        normalizedSingularValues[i] = singularValues[i] / sum;
    }
    return true;
}

Eigenvectors::Eigenvectors(const NEWMAT::SymmetricMatrix& m) {
    Compute(m);
}

Eigenvectors::~Eigenvectors() = default;

int Eigenvectors::Compute(const NEWMAT::SymmetricMatrix& m) {
    NEWMAT::DiagonalMatrix values;
    NEWMAT::Matrix vectors;
    NEWMAT::EigenValues(m, values, vectors);
    const int count = values.Nrows();
    eigenvalues.assign(count, 0.0);
    eigenvectors.assign(count, std::vector<double>());
    for (int i = 0; i < count; ++i) {
        eigenvalues[i] = values(i + 1);
        // NEWMAT stores the eigenvectors as columns, column i + 1 belonging to values(i + 1).
        SelectColumn(vectors, i + 1, eigenvectors[i]);
    }
    return 0;
}

namespace {

// Laplace expansion of an n x n matrix held row by row.
double LaplaceDeterminant(const std::vector<double>& a, int n) {
    if (n == 1) {
        return a[0];
    }
    if (n == 2) {
        return a[0] * a[3] - a[1] * a[2];
    }
    double sum = 0.0;
    // One buffer serves every j: k restarts at 0 and each pass overwrites all (n - 1) * (n - 1)
    // elements.
    std::vector<double> minor((n - 1) * (n - 1));
    for (int j = 0; j < n; ++j) {
        int k = 0;
        for (int r = 1; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                if (c != j) {
                    // Row 0 and column j are left out: for n = 3 and j = 1 the minor takes a[3],
                    // a[5], a[6], a[8].
                    minor[k++] = a[r * n + c];
                }
            }
        }
        const double sign = (j % 2 == 0) ? 1.0 : -1.0;
        sum += sign * a[j] * LaplaceDeterminant(minor, n - 1);
    }
    return sum;
}

}  // namespace

double Determinant(const NEWMAT::Matrix& m) {
    const int n = m.Nrows();
    if (n == 0 || n != m.Ncols()) {
        return 0.0;
    }
    std::vector<double> a(n * n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
            a[r * n + c] = m(r + 1, c + 1);
        }
    }
    // The expansion relies on n * n elements, which the check for a square matrix ensures.
    return LaplaceDeterminant(a, n);
}

void SelectRow(const NEWMAT::Matrix& m, int row, std::vector<double>& out) {
    out.resize(m.Ncols());
    for (int c = 1; c <= m.Ncols(); ++c) {
        out[c - 1] = m(row, c);
    }
}

void SelectColumn(const NEWMAT::Matrix& m, int column, std::vector<double>& out) {
    out.resize(m.Nrows());
    for (int r = 1; r <= m.Nrows(); ++r) {
        out[r - 1] = m(r, column);
    }
}
