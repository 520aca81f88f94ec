#pragma once
// Small quaternion steps shared by the pose predictor and the tremor filter.
// Both carry an orientation on by a fraction (or a multiple) of a measured
// rotation, and both rebuild a pose from an orientation and a translation.
// The code depends on the foundation's geometry headers only, because the
// desktop client builds the pose filters into its own program.

#include "foundation/TMatrix.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"

// The rotation d (w, x, y, z), about the same axis, with its angle scaled by
// `factor`: factor 1 gives about d again, 0 the identity and 2 about d (x) d.
//
// The axis vector is taken as (x, y, z) * sin(h) / h with h = acos(w); for
// the small rotations of one frame this is the rotation vector, and the
// filters' gains were tuned with exactly this scaling. The cosine is clamped
// to [-1, 1] first: rounding leaves |w| a little above 1 for tiny rotations,
// and acos would then yield NaN.
TQuaternion<float> ScaleRotationStep(const TQuaternion<float>& d, float factor);

// The pose with the rotation matrix of q, the translation (t.x, t.y, t.z) in
// components 3, 7 and 11 and the last row 0, 0, 0, 1.
TMatrix<float> ComposePose(const TQuaternion<float>& q, const TVector<float>& t);

// The normalised orientation quaternion of the rotation part of a pose.
TQuaternion<float> OrientationOfPose(const TMatrix<float>& pose);

// True when all 16 components are finite numbers.
bool IsFinitePose(const TMatrix<float>& pose);
