#pragma once
// Closed-form rigid alignment of two corresponding point lists (rotation and
// translation, no scale), least squares with equal weights, by Horn's method
// with unit quaternions. The result is always a proper rotation, never a
// reflection. Point i of `source` corresponds to point i of `target`; target
// points beyond the length of `source` are ignored.

#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"

class PointSetAlign {
public:
    // Copies both lists and computes the transform at once. `target` must
    // hold at least as many points as `source`.
    PointSetAlign(const std::vector<TVector<float>>& source,
                  const std::vector<TVector<float>>& target);

    // Computes `transform` from the two lists held.
    void CalcTransform();

    // Mean distance between the transformed source points and their targets.
    float GetCost() const;

    std::vector<TVector<float>> source;
    std::vector<TVector<float>> target;
    // Maps source points onto target points: rotation in rows and columns 0
    // to 2, translation in the last column, last row 0, 0, 0, 1.
    TMatrix<float> transform;
};
