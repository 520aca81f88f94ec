/*
 * Tests whether a matrix is a usable camera pose and inverts such a pose by transposing, without a
 * general matrix inverse.
 */
#include "pool/registration/RigidTransform.h"

#include <cmath>

#include <Eigen/Core>
#include <Eigen/LU>

namespace {

Eigen::Matrix3d Rotation(const TMatrix<float>& transform) {
    Eigen::Matrix3d r;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) r(row, col) = transform(row, col);
    }
    return r;
}

// Reads the first twelve elements as rows 0 to 2, which relies on row-by-row storage.
bool RowsFinite(const TMatrix<float>& transform) {
    for (int i = 0; i < 12; ++i) {
        if (!std::isfinite(transform.m[i])) return false;
    }
    return true;
}

}  // namespace

bool IsRigidTransform(const TMatrix<float>& transform, double tolerance) {
    if (!RowsFinite(transform)) return false;
    const Eigen::Matrix3d r = Rotation(transform);
    const double orthonormality =
        (r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff();
    // Orthonormal columns alone would admit a mirror: diag(1, 1, -1) passes the first test, but
    // its determinant is 2 away from 1.
    return orthonormality <= tolerance && std::abs(r.determinant() - 1.0) <= tolerance;
}

TMatrix<float> InvertRigidTransform(const TMatrix<float>& transform) {
    TMatrix<float> inverse = TMatrix<float>::Identity();
    for (int row = 0; row < 3; ++row) {
        // Builds one element of the negated, back-rotated translation; without rotation, (1, 2, 3)
        // becomes (-1, -2, -3).
        float t = 0;
        for (int col = 0; col < 3; ++col) {
            inverse(row, col) = transform(col, row);
            t -= transform(col, row) * transform(col, 3);
        }
        inverse(row, 3) = t;
    }
    return inverse;
}
