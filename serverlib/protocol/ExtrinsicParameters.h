#pragma once
// The cameras' poses in the unit.

#include <vector>

#include "foundation/TMatrix.h"

struct ExtrinsicParameters {
    // One camera-to-world transformation per camera, in the plug-in's
    // camera index order.
    std::vector<TMatrix<float>> matrices;
};
