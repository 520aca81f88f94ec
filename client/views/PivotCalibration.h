#pragma once
// Pivot calibration: the one point of a rigid device that stays fixed in the
// world while the device is turned about it (its tip resting in a dimple),
// found by least squares from the device's recorded poses, with the
// root-mean-square scatter of that point in the world and the checks that
// decide whether the result may be applied to the device's model.
//
// Plain computations without GL or the tracker interface, so that they can
// be checked and timed on their own.

#include <array>
#include <cstddef>
#include <vector>

#include "foundation/TMatrix.h"

namespace zavclient {

// Fewest recorded poses a pivot calibration is computed from.
constexpr std::size_t kMinPivotSamples = 20;
// Least turn (radians, about 2 degrees) the poses must spread over about
// every axis. Less than that leaves the tip undetermined along the axis the
// device was not turned about (or entirely, when it was only moved), and
// tracking noise alone then decides where the solution lands.
constexpr double kMinPivotSpread = 0.035;

// Solves R_k * p + t_k = w for all samples k (R_k and t_k the rotation and
// translation of sample k) as the homogeneous system whose rows 3k .. 3k+2
// are [R_k | t_k | I3], in single precision: p is the right singular vector
// of the smallest singular value, its first three components divided by its
// fourth. Returns p in device coordinates; no check of the samples is made
// (see CalibratePivot), so a degenerate set gives whatever the division
// gives, non-finite values included. With no samples the result is not a
// number.
std::array<float, 3> SolvePivot(const std::vector<TMatrix<float>>& samples);

// The root-mean-square distance of the world positions w_k = R_k * p + t_k
// from their mean, in metres; not a number without samples.
double PivotRmse(const std::vector<TMatrix<float>>& samples, const std::array<float, 3>& tip);

// How far the samples' rotations spread about the least-turned axis: the
// square root of the smallest eigenvalue of the mean of
// (R_k - mean R)^T (R_k - mean R). Roughly the root-mean-square turn in
// radians about that axis; 0 when the device was only moved or turned about
// one axis. Not a number without samples.
double PivotRotationSpread(const std::vector<TMatrix<float>>& samples);

// What CalibratePivot found.
enum class PivotStatus {
    kSolved,         // tip and RMSE are finite and may be applied
    kTooFewSamples,  // fewer than kMinPivotSamples poses
    kNotFinite,      // a sample, the tip or the RMSE is not a finite number
    kTooLittleTurn,  // the rotations spread less than kMinPivotSpread
};

struct PivotResult {
    PivotStatus status = PivotStatus::kTooFewSamples;
    std::array<float, 3> tip{{0.0f, 0.0f, 0.0f}};  // device coordinates, metres
    double rmse = 0.0;                             // metres
    double spread = 0.0;                           // PivotRotationSpread
};

// The whole calibration with its checks: enough samples, all of them finite,
// enough turn about every axis, then SolvePivot and PivotRmse, whose results
// must be finite too. Tip and RMSE are filled in only when the solve ran.
PivotResult CalibratePivot(const std::vector<TMatrix<float>>& samples);

}  // namespace zavclient
