#pragma once
// Refinement of a rigid pose so that a set of points, moved by the pose,
// lands as closely as possible on a set of target points: a derivative-free
// (Nelder-Mead simplex) minimisation of the root-mean-square distance over
// six pose parameters, starting from a given pose.
//
// The six parameters, in order: tx, ty, tz (metres), ax, ay, az (degrees,
// rotations about x, y and z with R = Rx(ax) * Ry(ay) * Rz(az), the
// convention of TMatrix::GetEulerAngles).
//
// Failures reach the caller as standard exceptions: std::bad_alloc when the
// optimiser cannot be created or runs out of memory, std::invalid_argument
// for unusable input or an argument the optimiser rejects, and
// std::runtime_error ("nlopt failure") for any other failure of the
// optimiser, nlopt::roundoff_limited and nlopt::forced_stop (both derived from
// std::runtime_error). Every regular end of the minimisation counts as
// success.

#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"

struct PoseOptimData {
    std::vector<TVector<float>> sourcePoints;  // moved by the pose; w is taken as 1
    std::vector<TVector<float>> targetPoints;  // where each source point should land
};

struct WeightedPoseOptimData {
    std::vector<TVector<float>> sourcePoints;
    std::vector<TVector<float>> targetPoints;
    std::vector<float> weights;  // one per pair
};

constexpr unsigned kPoseParameterCount = 6;

// The relative parameter tolerance that ends the minimisation.
constexpr double kPoseOptimTolerance = 1e-10;

// The pose of six parameters (tx, ty, tz, ax, ay, az).
TMatrix<float> DecodePoseParameters(const double* parameters);

// The six parameters of a pose: its translation and the angles of
// TMatrix::GetEulerAngles, each in [0, 360). Decoding them gives the pose
// back up to float rounding.
void EncodePoseParameters(const TMatrix<float>& pose, double* parameters);

// The objectives handed to the optimiser: the root-mean-square distance
// between the moved source points and their targets. The weighted form
// multiplies each squared distance by its weight and still divides by the
// number of points, not by the sum of the weights. `gradient` is ignored;
// `data` points to a PoseOptimData or a WeightedPoseOptimData.
double PoseObjective(unsigned n, const double* parameters, double* gradient, void* data);
double WeightedPoseObjective(unsigned n, const double* parameters, double* gradient, void* data);

// The refined pose. `data` must hold at least one source point, at least as
// many targets (and weights) as source points, and finite numbers only, and
// `start` must be finite; otherwise std::invalid_argument is thrown before the
// minimisation starts.
TMatrix<float> OptimizePose(const PoseOptimData& data, const TMatrix<float>& start);
TMatrix<float> OptimizeWeightedPose(const WeightedPoseOptimData& data, const TMatrix<float>& start);
