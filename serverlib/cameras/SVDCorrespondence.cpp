#include "cameras/SVDCorrespondence.h"

#include <cmath>

#include <newmat.h>

#include "foundation/Logger.h"

namespace {

// Searches start below any entry of an orthogonalised matrix; only a strictly
// greater value replaces the best, so the first of equal maxima wins.
constexpr double kSearchStart = -1000000;
// Singular values below this count as zero when orthogonalising.
constexpr float kZeroSingularValue = 1e-6f;

// Column of the largest entry of row r (0-based), or -1.
int LargestInRow(const NEWMAT::Matrix& p, int r) {
    double best = kSearchStart;
    int column = -1;
    for (int c = 0; c < p.Ncols(); ++c) {
        if (p(r + 1, c + 1) > best) {
            best = p(r + 1, c + 1);
            column = c;
        }
    }
    return column;
}

// Row of the largest entry of column c (0-based), or -1.
int LargestInColumn(const NEWMAT::Matrix& p, int c) {
    double best = kSearchStart;
    int row = -1;
    for (int r = 0; r < p.Nrows(); ++r) {
        if (p(r + 1, c + 1) > best) {
            best = p(r + 1, c + 1);
            row = r;
        }
    }
    return row;
}

}  // namespace

SVDCorrespondence::SVDCorrespondence(unsigned left, unsigned right, double limit)
    : nLeft(left), nRight(right), threshold(limit) {}

SVDCorrespondence::~SVDCorrespondence() = default;

void SVDCorrespondence::Run() {
    if (nLeft == 0 || nRight == 0) {
        return;
    }
    const int rows = static_cast<int>(nLeft);
    const int columns = static_cast<int>(nRight);
    NEWMAT::Matrix g(rows, columns);
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            g(i + 1, j + 1) = CalcCost(i, j);
        }
    }

    result.assign(rows, -1);
    try {
        svd.Compute(g, false);
    } catch (const NEWMAT::BaseException& e) {
        // A decomposition that does not converge (weights that are not
        // finite) matches nothing rather than ending the process.
        LOG << "Point correspondence: singular value decomposition failed: " << e.what()
            << std::endl;
        return;
    }

    const int count = static_cast<int>(svd.singularValues.size());
    NEWMAT::DiagonalMatrix e(count);
    for (int k = 0; k < count; ++k) {
        e(k + 1) =
            std::fabs(static_cast<float>(svd.singularValues[k])) < kZeroSingularValue ? 0 : 1;
    }
    const NEWMAT::Matrix p = (svd.U * e) * svd.V.t();

    for (int k = 0; k < rows; ++k) {
        const int l = LargestInRow(p, k);
        if (l < 0) {
            continue;
        }
        const int r = LargestInColumn(p, l);
        if (r == k && p(k + 1, l + 1) > threshold) {
            result[k] = l;
        }
    }
}
