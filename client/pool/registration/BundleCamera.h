#pragma once
// Moves a camera slot's model into the form the bundle adjustment takes and
// its adjusted pose back: the adjustment works on pinhole intrinsics and
// unit-to-camera transforms, the camera model keeps focal length, pixel size
// and scales, and both directions of the pose.

#include "cameras/CameraModel.h"
#include "foundation/TMatrix.h"
#include "pool/registration/BundleAdjustmentTypes.h"

// fx = x scale * focal length / pixel size, fy = focal length * y scale /
// pixel size, no skew, the principal point, no distortion. A slot without a
// usable focal length (a zero-filled slot, a pixel size of 0, or a focal
// length that does not come out finite) gets fx = fy = 0, which leaves it
// out of the adjustment instead of handing it a division by zero.
BundleIntrinsics MakeBundleIntrinsics(const KOA_CAMERA& camera);

// The slot's unit-to-camera transform.
TMatrix<float> MakeBundleExtrinsic(const KOA_CAMERA& camera);

// Stores an adjusted unit-to-camera transform in the slot and its inverse as
// the slot's pose; focal length, principal point, distortion and correction
// map stay. False, with the slot unchanged, when the transform is not a
// rotation and translation (for example singular): such a transform has no
// pose to store.
bool StoreBundleExtrinsic(KOA_CAMERA& camera, const TMatrix<float>& unitToCamera);
