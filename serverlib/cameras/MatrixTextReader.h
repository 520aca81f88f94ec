#pragma once
// Tolerant reader for the text form in which a 4x4 matrix is written
// ("[" then 16 components row by row, separated by ", " and line breaks, then
// "]"). Words are split at any white space, so line breaks and blanks do not
// matter; a comma ends a component and the closing bracket is ignored.

#include <istream>

#include "foundation/TMatrix.h"

// Reads one matrix from `in` into `m`. Returns true when m was set. The read
// fails, leaving m unchanged, when a component is exactly "nan" or the input
// ends before 16 components. A component whose text does not start with a
// number (for example "inf" or "-nan") reads as 0, and so does an empty one
// (a comma standing alone as a word).
bool RobustReadMatrix(std::istream& in, TMatrix<float>& m);
