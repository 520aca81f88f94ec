/*
 * These tests pin down the contracts of the SVD, Eigenvectors, Determinant, SelectRow and
 * SelectColumn wrappers around NEWMAT matrices. Inputs are small matrices, mostly built from
 * row-ordered lists by one helper. Decompositions are judged mainly by multiplying the factors
 * back together or by the eigenvalue equation, because the signs of the vectors are not unique.
 * Tests share no state, so they can run in any order.
 */
#include "foundation/DenseLinearAlgebra.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

NEWMAT::Matrix MakeMatrix(int rows, int columns, const std::vector<double>& byRows) {
    NEWMAT::Matrix m(rows, columns);
    for (int r = 0; r < rows; ++r) {
        // NEWMAT's parentheses count from 1 while the vector counts from 0. The list must hold at
        // least rows * columns values, as its length is not checked.
        for (int c = 0; c < columns; ++c) m(r + 1, c + 1) = byRows[r * columns + c];
    }
    return m;
}

// Checks the shapes and that U * diag(s) * V^T gives back m.
void ExpectReconstructs(const SVD& svd, const NEWMAT::Matrix& m) {
    const int k = std::min(m.Nrows(), m.Ncols());
    // A failed ASSERT leaves only this helper, which keeps the loops below from indexing factors
    // of the wrong shape.
    ASSERT_EQ(static_cast<int>(svd.singularValues.size()), k);
    ASSERT_EQ(svd.U.Nrows(), m.Nrows());
    ASSERT_EQ(svd.U.Ncols(), k);
    ASSERT_EQ(svd.V.Nrows(), m.Ncols());
    ASSERT_EQ(svd.V.Ncols(), k);
    for (int i = 1; i < k; ++i) EXPECT_GE(svd.singularValues[i - 1], svd.singularValues[i]);
    for (int r = 1; r <= m.Nrows(); ++r) {
        for (int c = 1; c <= m.Ncols(); ++c) {
            double sum = 0;
            for (int i = 1; i <= k; ++i) {
                // V is stored untransposed, so column i of V supplies the i-th row of V^T.
                sum += svd.U(r, i) * svd.singularValues[i - 1] * svd.V(c, i);
            }
            EXPECT_NEAR(sum, m(r, c), 1e-12) << r << "," << c;
        }
    }
}

TEST(NewmatSvd, WideAndTallMatricesReconstruct) {
    const NEWMAT::Matrix wide = MakeMatrix(2, 3, {3, 1, 2, -1, 4, 0.5});
    const SVD wideSvd(wide, false);
    ExpectReconstructs(wideSvd, wide);

    const NEWMAT::Matrix tall = MakeMatrix(4, 2, {1, 2, 3, 4, 5, 6, 7, 9});
    SVD tallSvd;
    EXPECT_TRUE(tallSvd.Compute(tall, true));
    ExpectReconstructs(tallSvd, tall);
    // A second run replaces the first.
    EXPECT_TRUE(tallSvd.Compute(wide, false));
    // U goes from 4x2 to 2x2 and V from 2x2 to 3x2, so leftover shapes would fail.
    ExpectReconstructs(tallSvd, wide);
}

TEST(NewmatSvd, CleanZeroesTinyElements) {
    const NEWMAT::Matrix m = MakeMatrix(2, 2, {1, 0, 0, 1e-12});
    const SVD cleaned(m, true);
    EXPECT_DOUBLE_EQ(cleaned.singularValues[0], 1.0);
    // Exact comparison: cleaning must store a true zero, not just a small number.
    EXPECT_EQ(cleaned.singularValues[1], 0.0);
    const SVD kept(m, false);
    EXPECT_DOUBLE_EQ(kept.singularValues[1], 1e-12);
}

TEST(NewmatSvd, NormalizedSingularValues) {
    const SVD svd(MakeMatrix(2, 2, {1, 0, 0, 3}), false);
    ASSERT_EQ(svd.normalizedSingularValues.size(), 2u);
    EXPECT_DOUBLE_EQ(svd.singularValues[0], 3.0);
    // Each value is divided by the sum of all of them: 3 / (3 + 1) = 0.75.
    EXPECT_DOUBLE_EQ(svd.normalizedSingularValues[0], 0.75);
    EXPECT_DOUBLE_EQ(svd.normalizedSingularValues[1], 0.25);
}

TEST(NewmatEigenvectors, DiagonalMatrix) {
    NEWMAT::SymmetricMatrix m(2);
    // Sets the off-diagonal element too, which the two assignments below leave alone.
    m = 0.0;
    m(1, 1) = 2;
    m(2, 2) = 1;
    const Eigenvectors e(m);
    ASSERT_EQ(e.eigenvalues.size(), 2u);
    // Eigenvalues ascend, whereas singular values descend.
    EXPECT_DOUBLE_EQ(e.eigenvalues[0], 1.0);
    EXPECT_DOUBLE_EQ(e.eigenvalues[1], 2.0);
    EXPECT_DOUBLE_EQ(e.eigenvectors[0][0], 0.0);
    // The first index picks the vector, the second its component. An eigenvector may come out
    // negated, hence fabs.
    EXPECT_DOUBLE_EQ(std::fabs(e.eigenvectors[0][1]), 1.0);
    EXPECT_DOUBLE_EQ(std::fabs(e.eigenvectors[1][0]), 1.0);
    EXPECT_DOUBLE_EQ(e.eigenvectors[1][1], 0.0);
}

TEST(NewmatEigenvectors, EachVectorBelongsToItsValue) {
    NEWMAT::SymmetricMatrix m(3);
    const double values[3][3] = {{4, 1, -2}, {1, 2, 0}, {-2, 0, 3}};
    for (int r = 1; r <= 3; ++r) {
        // Filling the lower triangle is enough, since a SymmetricMatrix stores each mirrored pair
        // once.
        for (int c = 1; c <= r; ++c) m(r, c) = values[r - 1][c - 1];
    }
    Eigenvectors e;
    // Success is 0 here, unlike SVD's Compute, which returns true.
    EXPECT_EQ(e.Compute(m), 0);
    ASSERT_EQ(e.eigenvectors.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            EXPECT_LE(e.eigenvalues[i - 1], e.eigenvalues[i]);
        }
        for (int r = 0; r < 3; ++r) {
            double product = 0;
            for (int c = 0; c < 3; ++c) product += values[r][c] * e.eigenvectors[i][c];
            // Checks A * v = lambda * v one row at a time, which holds for either sign of v.
            EXPECT_NEAR(product, e.eigenvalues[i] * e.eigenvectors[i][r], 1e-12);
        }
    }
}

TEST(NewmatDeterminant, SmallMatrices) {
    NEWMAT::IdentityMatrix identity(3);
    EXPECT_DOUBLE_EQ(Determinant(NEWMAT::Matrix(identity)), 1.0);
    // Non-square input yields 0 instead of throwing, as does the empty matrix below.
    EXPECT_EQ(Determinant(MakeMatrix(2, 3, {1, 2, 3, 4, 5, 6})), 0.0);
    EXPECT_DOUBLE_EQ(Determinant(MakeMatrix(1, 1, {-2.5})), -2.5);
    EXPECT_EQ(Determinant(NEWMAT::Matrix()), 0.0);
    EXPECT_DOUBLE_EQ(Determinant(MakeMatrix(2, 2, {1, 2, 3, 4})), -2.0);
    const NEWMAT::Matrix m4 = MakeMatrix(4, 4, {2, 0, 1, 3, 1, 4, 0, -1, 0, 2, 5, 1, 1, 0, 0, 2});
    // NEWMAT's own result is the reference; expanding along the last row gives 2 * 42 - 54 = 30.
    EXPECT_NEAR(Determinant(m4), m4.Determinant(), 1e-9);
}

TEST(NewmatSelect, RowsAndColumns) {
    const NEWMAT::Matrix m = MakeMatrix(3, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    std::vector<double> out(10, -1);
    SelectRow(m, 2, out);
    // Comparing whole vectors also proves that the ten old entries were cut to four.
    EXPECT_EQ(out, (std::vector<double>{5, 6, 7, 8}));
    SelectColumn(m, 4, out);
    EXPECT_EQ(out, (std::vector<double>{4, 8, 12}));
    // Indices start at 1, so row 4 of 3 and column 0 are both out of range.
    EXPECT_ANY_THROW(SelectRow(m, 4, out));
    EXPECT_ANY_THROW(SelectColumn(m, 0, out));
}

}  // namespace
