#pragma once
// The measure of a registration: how far the fixed points, projected through
// the cameras (pinhole model, no lens distortion), land from the measured
// undistorted image positions.

#include <optional>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "pool/registration/BundleAdjustmentTypes.h"

// Pixel position (u, v) of `point` in a camera with these intrinsics and
// this unit-to-camera transform (rows 0 to 2), in double precision. False,
// with nothing written, when the point lies on the camera's plane.
bool ProjectPinhole(const BundleIntrinsics& intrinsics, const TMatrix<float>& unitToCamera,
                    const TVector<float>& point, double* u, double* v);

// Mean over the measurements of the distance between the projected and the
// measured position, pixels: each distance in float, the sum in double.
// None when there is no measurement, a measurement's point or camera index is
// out of range, or the mean is not finite (a point on a camera's plane, a
// value that is not a number): an error that cannot be stated.
std::optional<double> MeanReprojectionError(const std::vector<BundleIntrinsics>& intrinsics,
                                            const std::vector<TMatrix<float>>& extrinsics,
                                            const std::vector<TVector<float>>& points,
                                            const std::vector<BundleMeasurement>& measurements);
