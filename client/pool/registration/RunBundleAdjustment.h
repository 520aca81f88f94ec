#pragma once
// Joint refinement of camera poses by sparse bundle adjustment: every camera
// slot's rotation and translation move so that the points, projected through
// the pinhole cameras, land on the measured undistorted image positions.
// The optimiser is Ceres Solver's Levenberg-Marquardt with a Huber loss of
// 2 pixels, so that a few bad measurements do not drag the poses.

#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "pool/registration/BundleAdjustmentTypes.h"

// mode: 0 refines rotations and translations only; modes 1 to 4, which would
// also refine intrinsics, are refused (NotSupported); any other mode is
// taken as 0.
// intrinsics, extrinsics: one per camera slot; extrinsics are unit-to-camera
// transforms (rotation in rows 0 to 2, translation in the last column).
// points: the 3D points the measurements refer to.
// varyPoints: false holds every point fixed; true lets the points move with
// the cameras, and the moved points are written back.
// iterations: at most that many optimiser iterations (0: the poses stay,
// only the error is measured).
//
// Only camera slots with a focal length (fx and fy not 0) and at least one
// measurement take part; the others, and the intrinsics of all, are left
// exactly as they were (mode 0 refines no intrinsics), and measurements of slots without a focal
// length are counted as skipped. Every input that takes part must be finite, indices must be in
// range and every taking-part extrinsic must be a rotation and translation (a singular one is
// refused, never inverted); otherwise nothing changes and the status says what was wrong. With no
// measurement of a slot that takes part the run fails with NoMeasurements and an error of 0.
//
// The mean reprojection error never grows: when the optimised poses project
// worse than the given ones (a least-squares optimum need not have the
// smallest mean distance), the given poses are kept.
BundleAdjustmentResult RunBundleAdjustment(int mode,
                                           const std::vector<BundleIntrinsics>& intrinsics,
                                           std::vector<TMatrix<float>>& extrinsics,
                                           std::vector<TVector<float>>& points,
                                           const std::vector<BundleMeasurement>& measurements,
                                           bool varyPoints, int iterations);
