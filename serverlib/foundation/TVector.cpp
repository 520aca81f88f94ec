#include "foundation/TVector.h"

#include <ios>

// One per-stream word index for the whole process, reserved at start-up.
template <>
int TVector<float>::m_alloc = std::ios_base::xalloc();
