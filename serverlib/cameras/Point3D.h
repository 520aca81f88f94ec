#pragma once
// One reconstructed 3D marker point of a processing pass.

#include <cstdint>

#include "foundation/TVector.h"

struct Point3D {
    // Position in the reference system, metres, w = 1; in the previous pass's
    // list: the predicted position.
    TVector<float> position;
    // In the previous pass's list only: the measured position before
    // prediction.
    TVector<float> measuredPosition;
    // Consecutive passes in which the point was matched to a point of the
    // pass before.
    int64_t age = 0;
    // Absolute difference of the rows of the point's two rectified image
    // points, pixels.
    float rowDistance = -1;
    // Index of the matched point in the previous pass's list.
    int previousIndex = -1;
    // Identifier, kept while the point is matched from pass to pass.
    int id = -1;
    // Displacement since the matched point of the previous pass, metres per
    // pass, w = 1.
    TVector<float> velocity;
    // Indices of the point's 2D points in the left and right camera of the
    // pair that produced it.
    int leftIndex = -1;
    int rightIndex = -1;
    // Target model and point within it that the tracker assigned.
    int modelIndex = -1;
    int modelPointIndex = -1;
    // Score of the stereo match of the point's two 2D points.
    float matchCost = -1;
};
