#include "pool/registration/RunBundleAdjustment.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include <ceres/ceres.h>
#include <ceres/rotation.h>

#include "pool/registration/ReprojectionError.h"
#include "pool/registration/RigidTransform.h"

namespace {

// Residual threshold (pixels) above which a measurement counts linearly
// rather than quadratically.
constexpr double kHuberPixels = 2.0;

// A camera's pose as the optimiser varies it: a small rotation applied after
// the camera's starting rotation, and the translation. Starting every
// rotation at zero keeps the angle-axis far from its singular half turn,
// whatever way the camera faces.
struct CameraBlock {
    double start[9];  // the starting rotation, row by row
    double params[6] = {0, 0, 0, 0, 0, 0};
};

// Pixel residual of a point, already turned by the camera's starting
// rotation, through the camera's current pose (pinhole, no distortion).
template <typename T>
bool Residual(const BundleIntrinsics& k, const T* camera, const T* turned, double x, double y,
              T* residual) {
    T p[3];
    ceres::AngleAxisRotatePoint(camera, turned, p);
    p[0] += camera[3];
    p[1] += camera[4];
    p[2] += camera[5];
    if (p[2] == T(0)) return false;  // on the camera plane: no projection
    const T u = p[0] / p[2];
    const T v = p[1] / p[2];
    residual[0] = double(k.fx) * u + double(k.skew) * v + double(k.cx) - x;
    residual[1] = double(k.fy) * v + double(k.cy) - y;
    return true;
}

// One measurement of a fixed point: only the camera varies, so the point is
// turned by the starting rotation once, here.
class FixedPointResidual {
public:
    FixedPointResidual(const BundleIntrinsics& k, const double* start, const TVector<float>& point,
                       double x, double y)
        : m_k(k), m_x(x), m_y(y) {
        const double p[3] = {point.x, point.y, point.z};
        for (int row = 0; row < 3; ++row) {
            m_turned[row] =
                start[3 * row] * p[0] + start[3 * row + 1] * p[1] + start[3 * row + 2] * p[2];
        }
    }

    template <typename T>
    bool operator()(const T* camera, T* residual) const {
        const T turned[3] = {T(m_turned[0]), T(m_turned[1]), T(m_turned[2])};
        return Residual(m_k, camera, turned, m_x, m_y, residual);
    }

private:
    BundleIntrinsics m_k;
    double m_turned[3];
    double m_x, m_y;
};

// One measurement of a point that varies with the camera.
class MovingPointResidual {
public:
    MovingPointResidual(const BundleIntrinsics& k, const double* start, double x, double y)
        : m_k(k), m_start(start), m_x(x), m_y(y) {}

    template <typename T>
    bool operator()(const T* camera, const T* point, T* residual) const {
        T turned[3];
        for (int row = 0; row < 3; ++row) {
            turned[row] = m_start[3 * row] * point[0] + m_start[3 * row + 1] * point[1] +
                          m_start[3 * row + 2] * point[2];
        }
        return Residual(m_k, camera, turned, m_x, m_y, residual);
    }

private:
    BundleIntrinsics m_k;
    const double* m_start;  // the camera's starting rotation, alive for the run
    double m_x, m_y;
};

bool Finite(const BundleIntrinsics& k) {
    return std::isfinite(k.fx) && std::isfinite(k.fy) && std::isfinite(k.skew) &&
           std::isfinite(k.cx) && std::isfinite(k.cy);
}

bool Finite(const TVector<float>& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool HasFocalLength(const BundleIntrinsics& k) {
    return k.fx != 0.0f && k.fy != 0.0f;
}

BundleAdjustmentResult Refuse(BundleAdjustmentStatus status, std::string message) {
    BundleAdjustmentResult result;
    result.status = status;
    result.message = std::move(message);
    return result;
}

// What takes part in a run: the measurements of cameras with a focal length,
// and those cameras.
struct Selection {
    std::vector<BundleMeasurement> used;
    std::vector<bool> adjusted;
    int skipped = 0;
};

// Checks the indices and values of the measurements. Empty when all are fine.
std::string CheckMeasurements(const std::vector<BundleMeasurement>& measurements,
                              std::size_t cameras, std::size_t points) {
    for (std::size_t i = 0; i < measurements.size(); ++i) {
        const BundleMeasurement& m = measurements[i];
        const std::string which = "measurement " + std::to_string(i);
        if (m.camera < 0 || static_cast<std::size_t>(m.camera) >= cameras) {
            return which + ": camera slot " + std::to_string(m.camera) + " does not exist";
        }
        if (m.point < 0 || static_cast<std::size_t>(m.point) >= points) {
            return which + ": point " + std::to_string(m.point) + " does not exist";
        }
        if (!std::isfinite(m.x) || !std::isfinite(m.y)) {
            return which + ": image position is not a number";
        }
    }
    return {};
}

// Picks the cameras and measurements that take part and checks their values.
// Empty message on success.
std::string Select(const std::vector<BundleIntrinsics>& intrinsics,
                   const std::vector<TMatrix<float>>& extrinsics,
                   const std::vector<TVector<float>>& points,
                   const std::vector<BundleMeasurement>& measurements, Selection& selection) {
    std::vector<int> counts(intrinsics.size(), 0);
    for (const BundleMeasurement& m : measurements) ++counts[m.camera];
    selection.adjusted.assign(intrinsics.size(), false);
    for (std::size_t c = 0; c < intrinsics.size(); ++c) {
        if (counts[c] == 0) continue;
        const std::string which = "camera slot " + std::to_string(c);
        if (!Finite(intrinsics[c])) return which + ": intrinsics are not numbers";
        if (!HasFocalLength(intrinsics[c])) {
            selection.skipped += counts[c];
            continue;
        }
        if (!IsRigidTransform(extrinsics[c])) {
            return which + ": unit-to-camera transform is not a rotation and translation";
        }
        selection.adjusted[c] = true;
    }
    for (const BundleMeasurement& m : measurements) {
        if (!selection.adjusted[m.camera]) continue;
        if (!Finite(points[m.point])) {
            return "point " + std::to_string(m.point) + " is not a number";
        }
        selection.used.push_back(m);
    }
    return {};
}

CameraBlock MakeCameraBlock(const TMatrix<float>& extrinsic) {
    CameraBlock block;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) block.start[3 * row + col] = extrinsic(row, col);
        block.params[3 + row] = extrinsic(row, 3);
    }
    return block;
}

// The block's pose as a unit-to-camera transform; row 3 is taken from
// `original`.
TMatrix<float> ToExtrinsic(const CameraBlock& block, const TMatrix<float>& original) {
    double delta[9];
    ceres::AngleAxisToRotationMatrix(block.params, ceres::RowMajorAdapter3x3(delta));
    TMatrix<float> result = original;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += delta[3 * row + k] * block.start[3 * k + col];
            result(row, col) = static_cast<float>(sum);
        }
        result(row, 3) = static_cast<float>(block.params[3 + row]);
    }
    return result;
}

ceres::Solver::Options SolverOptions(bool varyPoints, int iterations) {
    ceres::Solver::Options options;
    // With fixed points only the cameras' few parameters vary: the normal
    // equations are a small dense matrix, much cheaper than a QR of the tall
    // Jacobian. With moving points the points are eliminated first (Schur
    // complement) and the cameras solved densely.
    options.linear_solver_type = varyPoints ? ceres::DENSE_SCHUR : ceres::DENSE_NORMAL_CHOLESKY;
    options.max_num_iterations = iterations;
    options.function_tolerance = 1e-12;
    options.parameter_tolerance = 1e-10;
    options.gradient_tolerance = 1e-12;
    // Levenberg-Marquardt's damping starts at 1e-3.
    options.initial_trust_region_radius = 1e3;
    options.num_threads = 1;
    options.logging_type = ceres::SILENT;
    options.minimizer_progress_to_stdout = false;
    return options;
}

// The optimised poses and points of one run.
struct Solution {
    std::vector<TMatrix<float>> extrinsics;
    std::vector<TVector<float>> points;
    int iterations = 0;
};

// Runs the optimiser; none when it could not produce a usable solution.
std::optional<Solution> Solve(const std::vector<BundleIntrinsics>& intrinsics,
                              const std::vector<TMatrix<float>>& extrinsics,
                              const std::vector<TVector<float>>& points, const Selection& selection,
                              bool varyPoints, int iterations) {
    std::vector<CameraBlock> cameras(extrinsics.size());
    for (std::size_t c = 0; c < extrinsics.size(); ++c) {
        if (selection.adjusted[c]) cameras[c] = MakeCameraBlock(extrinsics[c]);
    }
    // Moving points get a double copy the optimiser works on.
    std::vector<std::array<double, 3>> pointParams(varyPoints ? points.size() : 0);
    for (std::size_t i = 0; i < pointParams.size(); ++i) {
        pointParams[i] = {points[i].x, points[i].y, points[i].z};
    }

    ceres::Problem::Options problemOptions;
    problemOptions.loss_function_ownership = ceres::DO_NOT_TAKE_OWNERSHIP;
    ceres::Problem problem(problemOptions);
    ceres::HuberLoss loss(kHuberPixels);
    for (const BundleMeasurement& m : selection.used) {
        CameraBlock& camera = cameras[m.camera];
        if (varyPoints) {
            auto* cost = new ceres::AutoDiffCostFunction<MovingPointResidual, 2, 6, 3>(
                new MovingPointResidual(intrinsics[m.camera], camera.start, m.x, m.y));
            problem.AddResidualBlock(cost, &loss, camera.params, pointParams[m.point].data());
        } else {
            auto* cost =
                new ceres::AutoDiffCostFunction<FixedPointResidual, 2, 6>(new FixedPointResidual(
                    intrinsics[m.camera], camera.start, points[m.point], m.x, m.y));
            problem.AddResidualBlock(cost, &loss, camera.params);
        }
    }

    ceres::Solver::Summary summary;
    ceres::Solve(SolverOptions(varyPoints, iterations), &problem, &summary);
    if (!summary.IsSolutionUsable()) return std::nullopt;

    Solution solution{extrinsics, points,
                      summary.num_successful_steps + summary.num_unsuccessful_steps};
    for (std::size_t c = 0; c < extrinsics.size(); ++c) {
        if (selection.adjusted[c]) solution.extrinsics[c] = ToExtrinsic(cameras[c], extrinsics[c]);
    }
    if (varyPoints) {
        for (const BundleMeasurement& m : selection.used) {
            const std::array<double, 3>& p = pointParams[m.point];
            solution.points[m.point] =
                TVector<float>(static_cast<float>(p[0]), static_cast<float>(p[1]),
                               static_cast<float>(p[2]), points[m.point].w);
        }
    }
    return solution;
}

}  // namespace

BundleAdjustmentResult RunBundleAdjustment(int mode,
                                           const std::vector<BundleIntrinsics>& intrinsics,
                                           std::vector<TMatrix<float>>& extrinsics,
                                           std::vector<TVector<float>>& points,
                                           const std::vector<BundleMeasurement>& measurements,
                                           bool varyPoints, int iterations) {
    if (mode >= 1 && mode <= 4) {
        return Refuse(BundleAdjustmentStatus::NotSupported,
                      "mode " + std::to_string(mode) + " would refine intrinsics");
    }
    if (iterations < 0) {
        return Refuse(BundleAdjustmentStatus::InvalidInput, "negative iteration count");
    }
    if (intrinsics.size() != extrinsics.size()) {
        return Refuse(BundleAdjustmentStatus::InvalidInput,
                      "intrinsics and extrinsics differ in their number of camera slots");
    }
    std::string problem = CheckMeasurements(measurements, intrinsics.size(), points.size());
    Selection selection;
    if (problem.empty()) problem = Select(intrinsics, extrinsics, points, measurements, selection);
    if (!problem.empty()) return Refuse(BundleAdjustmentStatus::InvalidInput, problem);

    BundleAdjustmentResult result;
    result.adjusted = selection.adjusted;
    result.skippedMeasurements = selection.skipped;
    result.usedMeasurements = static_cast<int>(selection.used.size());
    if (selection.used.empty()) {
        result.status = BundleAdjustmentStatus::NoMeasurements;
        result.message = "no measurement of a camera with a focal length";
        return result;
    }
    const std::optional<double> before =
        MeanReprojectionError(intrinsics, extrinsics, points, selection.used);
    if (!before) {
        result.status = BundleAdjustmentStatus::InvalidInput;
        result.message = "a point lies on the plane of a camera that measured it";
        return result;
    }

    std::optional<Solution> solution;
    if (iterations > 0) {
        solution = Solve(intrinsics, extrinsics, points, selection, varyPoints, iterations);
        if (!solution) {
            result.status = BundleAdjustmentStatus::SolverFailed;
            result.message = "the optimiser found no usable solution";
            return result;
        }
        result.iterations = solution->iterations;
    }
    result.status = BundleAdjustmentStatus::Ok;
    result.errorBefore = *before;
    result.errorAfter = *before;
    if (solution) {
        const std::optional<double> after = MeanReprojectionError(intrinsics, solution->extrinsics,
                                                                  solution->points, selection.used);
        if (after && *after <= *before) {
            extrinsics = std::move(solution->extrinsics);
            points = std::move(solution->points);
            result.errorAfter = *after;
        }
    }
    return result;
}
