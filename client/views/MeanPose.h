#pragma once
// The mean of several poses of one target: the reference set-up measures a
// resting target for a while and uses the mean of what it saw.

#include <vector>

#include "foundation/TMatrix.h"

namespace zavclient {

// The mean of the poses (row-major 4 x 4, translation in the last column):
// the normalised sum of the rotations' quaternions and the arithmetic mean
// of the translations; bottom row (0, 0, 0, 1). Each quaternion is first
// turned into the hemisphere of the first sample's, because q and -q are the
// same rotation: without that, samples on either side of a half turn would
// cancel out. The sum is thus never zero. The identity for no samples.
TMatrix<float> MeanPose(const std::vector<TMatrix<float>>& samples);

}  // namespace zavclient
