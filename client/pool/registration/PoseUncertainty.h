#pragma once
// How firmly an adjustment's measurements pin down where a camera stands.
// With the points held fixed, each camera's pose is fitted on its own; the
// spread of its residuals and the geometry of the points it saw give the
// standard deviation of its position, the usual least-squares estimate.

#include <optional>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "pool/registration/BundleAdjustmentTypes.h"

// The standard deviation (metres) of the camera's centre along its least
// certain direction, estimated from the camera's measurements (those whose
// camera index is `camera`) of the fixed points, after the fit. None when
// the measurements cannot fix the six pose values (fewer than four points,
// points in a degenerate arrangement, a point on the camera's plane).
std::optional<double> CameraPositionUncertainty(const BundleIntrinsics& intrinsics,
                                                const TMatrix<float>& unitToCamera,
                                                const std::vector<TVector<float>>& points,
                                                const std::vector<BundleMeasurement>& measurements,
                                                int camera);
