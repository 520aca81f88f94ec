#pragma once
// The pose of a unit's camera pair in reference coordinates: the pair's
// frame sits midway between the two cameras, its x axis along the baseline,
// its y axis the mean of the cameras' y axes (made orthogonal to x), and its
// z axis pointing away from the first camera's viewing direction.

#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"

// Writes reference^-1 * pair frame into `pose` and returns 0. Returns
// kCameraGroupPoseInvalid and leaves `pose` alone when the reference is
// singular or not finite, when `groupIndex` names no group of at least two
// cameras with poses in `extrinsics`, or when the pair has no frame (both
// cameras at one position, or y axes that cancel or lie along the
// baseline).
int ComputeCameraGroupPose(const TMatrix<float>& reference, const ExtrinsicParameters& extrinsics,
                           const std::vector<CameraGroup>& groups, unsigned groupIndex,
                           TMatrix<float>& pose);

// The tracking server's status for invalid data.
constexpr int kCameraGroupPoseInvalid = 7;
