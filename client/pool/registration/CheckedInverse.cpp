/*
 * Inverts in double precision by LU with full pivoting, and writes the result as float only after
 * the input, the rank and the inverse have all passed their checks.
 */
#include "pool/registration/CheckedInverse.h"

#include <Eigen/LU>

bool CheckedInverse(const TMatrix<float>& matrix, TMatrix<float>* out) {
    Eigen::Matrix4d m;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) m(r, c) = matrix(r, c);
    }
    if (!m.allFinite()) return false;
    const Eigen::FullPivLU<Eigen::Matrix4d> lu(m);
    if (!lu.isInvertible()) return false;
    const Eigen::Matrix4d inverse = lu.inverse();
    if (!inverse.allFinite()) return false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) (*out)(r, c) = static_cast<float>(inverse(r, c));
    }
    return true;
}
