/*
 * Checks a matrix in two stages: column dot products first, then the determinant, needed because a
 * mirror also has orthonormal columns.
 */
#include "foundation/RotationCheck.h"

#include <cmath>

#include "foundation/koa_vecmat.h"

namespace KOA {

bool RotationColumnsAreOrthonormal(const TMatrix<float>& m) {
    for (int a = 0; a < 3; ++a) {
        // Starting b at a visits each of the six column pairs once; a == b gives the squared
        // length, so a column of length 1.001 yields about 1.002 and fails.
        for (int b = a; b < 3; ++b) {
            const float dot = m(0, a) * m(0, b) + m(1, a) * m(1, b) + m(2, a) * m(2, b);
            const float expected = a == b ? 1.0f : 0.0f;
            // Written so that a NaN fails.
            if (!(dot - kRotationColumnTolerance < expected &&
                  dot + kRotationColumnTolerance > expected))
                return false;
        }
    }
    return true;
}

namespace {

// The determinant of the rotation part.
float RotationDeterminant(const TMatrix<float>& m) {
    float r[9];
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) r[3 * row + column] = m(row, column);
    return koa_determinant_mat33(r);
}

}  // namespace

bool IsProperRotation(const TMatrix<float>& m) {
    return RotationColumnsAreOrthonormal(m) &&
           std::fabs(RotationDeterminant(m) - 1.0f) < kRotationDeterminantTolerance;
}

}  // namespace KOA
