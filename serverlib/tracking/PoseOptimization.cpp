/*
 * Fits a rigid pose to point pairs by searching over six numbers instead of matrix entries, so
 * every candidate is a rotation plus a translation. The public entry points check their input,
 * encode the start pose and hand an objective to NLopt. For each candidate the optimiser calls
 * that objective, which decodes the parameters, moves the source points and returns one error
 * value. The best parameters are finally decoded into the returned pose. The input data is only
 * read, and no state is kept between runs.
 */
#include "tracking/PoseOptimization.h"

#include <nlopt.hpp>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "tracking/RotationStep.h"

namespace {

bool IsFinite(const TVector<float>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Rejects input that the minimisation cannot use. A start pose that is not
// finite would keep the simplex from ever meeting the tolerance, so the run
// would never end; points that are not finite make every value of the
// objective NaN and the result meaningless.
void CheckInput(const std::vector<TVector<float>>& sources,
                const std::vector<TVector<float>>& targets, const TMatrix<float>& start) {
    if (sources.empty()) {
        throw std::invalid_argument("pose optimisation needs at least one source point");
    }
    // Pairs are formed by index over the source points, so surplus targets are allowed and
    // ignored.
    if (targets.size() < sources.size()) {
        throw std::invalid_argument("pose optimisation has fewer target points than source points");
    }
    for (size_t i = 0; i < sources.size(); ++i) {
        if (!IsFinite(sources[i]) || !IsFinite(targets[i])) {
            throw std::invalid_argument(
                "pose optimisation got a point that is not a finite number");
        }
    }
    if (!IsFinitePose(start)) {
        throw std::invalid_argument("pose optimisation got a start pose that is not finite");
    }
}

float SquaredDistance(const TMatrix<float>& pose, const TVector<float>& source,
                      const TVector<float>& target) {
    const TVector<float> d = pose.TransformPoint(source) - target;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

// NLopt's object interface turns every failure code into its exception:
// std::bad_alloc, std::invalid_argument, std::runtime_error ("nlopt failure"),
// nlopt::roundoff_limited or nlopt::forced_stop. Positive results (a tolerance
// reached) are successes.
TMatrix<float> Minimise(nlopt::func objective, void* data, const TMatrix<float>& start) {
    nlopt::opt opt(nlopt::LN_NELDERMEAD, kPoseParameterCount);
    opt.set_min_objective(objective, data);
    // This tolerance is the only stopping rule set here, so CheckInput must have accepted the
    // input before this runs.
    opt.set_xtol_rel(kPoseOptimTolerance);
    std::vector<double> x(kPoseParameterCount);
    // x carries the start in and the best parameters out. No bounds are set, so an angle starting
    // at 359.9 may move on to 360.1; sine and cosine wrap, and the decoded pose stays continuous.
    EncodePoseParameters(start, x.data());
    double minimum = 0.0;
    opt.optimize(x, minimum);
    return DecodePoseParameters(x.data());
}

}  // namespace

// Writes out the product Rx * Ry * Rz directly. With az = 90 and the other angles 0, s3 is 1 and
// c3 about 0, so entry (1, 0) becomes 1 and entry (0, 1) becomes -1: the x axis turns onto the y
// axis.
TMatrix<float> DecodePoseParameters(const double* p) {
    const double toRadians = 3.141592653589793 / 180.0;
    float s[3];
    float c[3];
    for (int i = 0; i < 3; ++i) {
        // Angles are narrowed to float before the sine and cosine, so parameter changes finer than
        // float spacing leave the pose, and with it the objective, unchanged.
        const double angle = static_cast<double>(static_cast<float>(p[3 + i])) * toRadians;
        s[i] = static_cast<float>(std::sin(angle));
        c[i] = static_cast<float>(std::cos(angle));
    }
    const float s1 = s[0], s2 = s[1], s3 = s[2];
    const float c1 = c[0], c2 = c[1], c3 = c[2];
    TMatrix<float> pose = TMatrix<float>::Identity();
    pose(0, 0) = c2 * c3;
    pose(0, 1) = -c2 * s3;
    pose(0, 2) = s2;
    pose(1, 0) = c1 * s3 + s1 * s2 * c3;
    pose(1, 1) = c1 * c3 - s1 * s2 * s3;
    pose(1, 2) = -s1 * c2;
    pose(2, 0) = s1 * s3 - c1 * s2 * c3;
    pose(2, 1) = s1 * c3 + c1 * s2 * s3;
    pose(2, 2) = c1 * c2;
    pose.SetTranslation(TVector<float>(static_cast<float>(p[0]), static_cast<float>(p[1]),
                                       static_cast<float>(p[2])));
    return pose;
}

void EncodePoseParameters(const TMatrix<float>& pose, double* p) {
    float ax = 0;
    float ay = 0;
    float az = 0;
    pose.GetEulerAngles(ax, ay, az);
    // The translation is the last column of the matrix. The order written here must match what
    // DecodePoseParameters reads.
    p[0] = pose(0, 3);
    p[1] = pose(1, 3);
    p[2] = pose(2, 3);
    p[3] = ax;
    p[4] = ay;
    p[5] = az;
}

double PoseObjective(unsigned /*n*/, const double* parameters, double* /*gradient*/, void* data) {
    const auto& d = *static_cast<const PoseOptimData*>(data);
    const TMatrix<float> pose = DecodePoseParameters(parameters);
    double sum = 0.0;
    const size_t count = d.sourcePoints.size();
    for (size_t i = 0; i < count; ++i) {
        sum += SquaredDistance(pose, d.sourcePoints[i], d.targetPoints[i]);
    }
    // Distances of 3 and 4 give sqrt((9 + 16) / 2), about 3.54. The count must not be zero, which
    // CheckInput ensures for both objectives.
    return std::sqrt(sum / static_cast<double>(count));
}

double WeightedPoseObjective(unsigned /*n*/, const double* parameters, double* /*gradient*/,
                             void* data) {
    const auto& d = *static_cast<const WeightedPoseOptimData*>(data);
    const TMatrix<float> pose = DecodePoseParameters(parameters);
    double sum = 0.0;
    const size_t count = d.sourcePoints.size();
    for (size_t i = 0; i < count; ++i) {
        sum += d.weights[i] * SquaredDistance(pose, d.sourcePoints[i], d.targetPoints[i]);
    }
    // Scaling all weights by one positive factor scales every value by its square root and leaves
    // the best pose where it is. Weights 1 and 4 with both distances 1 give sqrt(5 / 2), about
    // 1.58.
    return std::sqrt(sum / static_cast<double>(count));
}

TMatrix<float> OptimizePose(const PoseOptimData& data, const TMatrix<float>& start) {
    CheckInput(data.sourcePoints, data.targetPoints, start);
    // NLopt takes a plain void pointer, hence the cast; the objective reads the data as const. The
    // objective and the struct type must match, since nothing checks the pointer's type.
    return Minimise(PoseObjective, const_cast<PoseOptimData*>(&data), start);
}

TMatrix<float> OptimizeWeightedPose(const WeightedPoseOptimData& data,
                                    const TMatrix<float>& start) {
    CheckInput(data.sourcePoints, data.targetPoints, start);
    if (data.weights.size() < data.sourcePoints.size()) {
        throw std::invalid_argument("pose optimisation has fewer weights than source points");
    }
    for (size_t i = 0; i < data.sourcePoints.size(); ++i) {
        // One NaN weight would turn the whole sum, and so every objective value, into NaN.
        if (!std::isfinite(data.weights[i])) {
            throw std::invalid_argument(
                "pose optimisation got a weight that is not a finite number");
        }
    }
    return Minimise(WeightedPoseObjective, const_cast<WeightedPoseOptimData*>(&data), start);
}
