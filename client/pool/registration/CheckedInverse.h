#pragma once
// Inversion of general 4x4 matrices (references) that reports a singular
// matrix instead of handing back the matrix itself or a scaled adjugate.

#include "foundation/TMatrix.h"

// The inverse of `matrix` in `out`. False, with `out` untouched, when the
// matrix is singular or not finite.
bool CheckedInverse(const TMatrix<float>& matrix, TMatrix<float>* out);
