#include "foundation/TMatrix.h"

#include <ios>

// One per-stream word index for the whole process, reserved at start-up.
template <>
int TMatrix<float>::m_alloc = std::ios_base::xalloc();
