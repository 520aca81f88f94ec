#pragma once
// Whether the rotation part (upper-left 3 x 3) of a rigid transformation is
// a proper rotation, within the tolerances of float arithmetic. The server
// applies it to every reference it takes and the desktop client to the
// reference a user types in, so that both refuse the same matrices.

#include "foundation/TMatrix.h"

namespace KOA {

// Allowed deviation of a column's squared length from 1 and of two columns'
// dot product from 0.
constexpr float kRotationColumnTolerance = 0.001f;
// Allowed deviation of the determinant from +1 (a mirror has -1).
constexpr float kRotationDeterminantTolerance = 0.01f;

// Columns of unit length, pairwise orthogonal; a NaN or infinite component
// fails.
bool RotationColumnsAreOrthonormal(const TMatrix<float>& m);

// Orthonormal columns and a determinant near +1: a rotation, not a mirror.
bool IsProperRotation(const TMatrix<float>& m);

}  // namespace KOA
