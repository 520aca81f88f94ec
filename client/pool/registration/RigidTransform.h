#pragma once
// Checks and inverts the rigid transforms that stand for camera poses:
// a rotation in rows and columns 0 to 2 and a translation in the last column.

#include "foundation/TMatrix.h"

// True when every element of rows 0 to 2 is finite and their 3x3 part is a
// proper rotation: its columns are orthonormal and its determinant is +1,
// each within `tolerance`. A singular or mirroring matrix is no pose. Row 3
// is not looked at.
bool IsRigidTransform(const TMatrix<float>& transform, double tolerance = 1e-3);

// The inverse of a rigid transform: the transposed rotation and the
// translation moved back through it; the last row is 0, 0, 0, 1. Only
// meaningful when IsRigidTransform holds.
TMatrix<float> InvertRigidTransform(const TMatrix<float>& transform);
