/*
 * Finds the point of a tracked device that stays put in the world while the device is turned about
 * it. CalibratePivot is the guarded entry: it checks the poses, measures how widely they turn, and
 * then lets SolvePivot find the point and PivotRmse measure its scatter. The helpers keep no state
 * between calls. The solve runs in single precision, while the spread and the scatter are computed
 * in double.
 */
#include "views/PivotCalibration.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zavclient {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool AllFinite(const TMatrix<float>& pose) {
    for (float value : pose.m) {
        if (!std::isfinite(value)) return false;
    }
    return true;
}

// R * p + t of one pose, in double precision.
Eigen::Vector3d WorldPoint(const TMatrix<float>& pose, const std::array<float, 3>& tip) {
    Eigen::Vector3d w;
    for (int r = 0; r < 3; ++r) {
        w[r] = static_cast<double>(pose(r, 0)) * tip[0] + static_cast<double>(pose(r, 1)) * tip[1] +
               static_cast<double>(pose(r, 2)) * tip[2] + static_cast<double>(pose(r, 3));
    }
    return w;
}

Eigen::Matrix3d Rotation(const TMatrix<float>& pose) {
    Eigen::Matrix3d rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) rotation(r, c) = pose(r, c);
    }
    return rotation;
}

}  // namespace

// For the true tip p and its world point w, each pose satisfies R * p + t - w = 0, so the 7-vector
// (p, 1, -w) is sent to zero by all rows at once. With noisy poses the best unit vector is the one
// the matrix shrinks most.
std::array<float, 3> SolvePivot(const std::vector<TMatrix<float>>& samples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (samples.empty()) return {{nan, nan, nan}};
    using System = Eigen::Matrix<float, Eigen::Dynamic, 7>;
    System a = System::Zero(static_cast<Eigen::Index>(3 * samples.size()), 7);
    for (std::size_t k = 0; k < samples.size(); ++k) {
        const TMatrix<float>& pose = samples[k];
        for (int r = 0; r < 3; ++r) {
            const Eigen::Index row = static_cast<Eigen::Index>(3 * k) + r;
            a(row, 0) = pose(r, 0);
            a(row, 1) = pose(r, 1);
            a(row, 2) = pose(r, 2);
            a(row, 3) = pose(r, 3);
            a(row, 4 + r) = 1.0f;
        }
    }
    // A = Q R with Q orthonormal, so R (7 x 7, zero rows added below when A
    // has fewer than 7) has A's singular values and right singular vectors;
    // decomposing R is far cheaper than decomposing the tall A itself.
    const Eigen::HouseholderQR<System> qr(a);
    // matrixQR keeps the Householder vectors below the diagonal, so the upper triangular view is
    // needed to drop them. One sample gives 3 rows, and rows 3 to 6 then stay zero.
    Eigen::Matrix<float, 7, 7> r = Eigen::Matrix<float, 7, 7>::Zero();
    const Eigen::Index rows = std::min<Eigen::Index>(a.rows(), 7);
    r.topRows(rows) = qr.matrixQR().topRows(rows).triangularView<Eigen::Upper>();
    // The singular values come in decreasing order: the last column of V
    // belongs to the smallest.
    const Eigen::JacobiSVD<Eigen::Matrix<float, 7, 7>> svd(r, Eigen::ComputeFullV);
    // v is (p, 1, -w) up to an unknown scale and sign. Dividing by v[3] removes both: (0, 0,
    // -0.05, -0.5, ...) gives the tip (0, 0, 0.1).
    const Eigen::Matrix<float, 7, 1> v = svd.matrixV().col(6);
    return {{v[0] / v[3], v[1] / v[3], v[2] / v[3]}};
}

// Needs two passes, because the distances are taken from the mean of all world points. Two points
// 2 mm apart lie 1 mm from their mean, so the result is 1 mm.
double PivotRmse(const std::vector<TMatrix<float>>& samples, const std::array<float, 3>& tip) {
    if (samples.empty()) return kNaN;
    std::vector<Eigen::Vector3d> points;
    points.reserve(samples.size());
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const TMatrix<float>& pose : samples) {
        points.push_back(WorldPoint(pose, tip));
        mean += points.back();
    }
    mean /= static_cast<double>(samples.size());
    double sum = 0.0;
    for (const Eigen::Vector3d& w : points) sum += (w - mean).squaredNorm();
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

double PivotRotationSpread(const std::vector<TMatrix<float>>& samples) {
    if (samples.empty()) return kNaN;
    Eigen::Matrix3d mean = Eigen::Matrix3d::Zero();
    for (const TMatrix<float>& pose : samples) mean += Rotation(pose);
    mean /= static_cast<double>(samples.size());
    Eigen::Matrix3d scatter = Eigen::Matrix3d::Zero();
    for (const TMatrix<float>& pose : samples) {
        // For poses turned by +a and -a about z, d holds only sines of a in its x/y block, so d^T
        // * d is diag(sin² a, sin² a, 0). The smallest eigenvalue, 0, shows that the z axis never
        // moved.
        const Eigen::Matrix3d d = Rotation(pose) - mean;
        scatter += d.transpose() * d;
    }
    scatter /= static_cast<double>(samples.size());
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(scatter, Eigen::EigenvaluesOnly);
    if (eigen.info() != Eigen::Success) return kNaN;
    // Eigenvalues come in increasing order; rounding may leave the smallest
    // a little below 0.
    return std::sqrt(std::max(0.0, eigen.eigenvalues()[0]));
}

// Callers must look at the status before the tip: the early returns leave the tip at zero, which
// is a valid-looking point.
PivotResult CalibratePivot(const std::vector<TMatrix<float>>& samples) {
    PivotResult result;
    if (samples.size() < kMinPivotSamples) {
        result.status = PivotStatus::kTooFewSamples;
        return result;
    }
    for (const TMatrix<float>& pose : samples) {
        if (!AllFinite(pose)) {
            result.status = PivotStatus::kNotFinite;
            return result;
        }
    }
    result.spread = PivotRotationSpread(samples);
    // This test must precede the threshold below: a comparison with a non-number is false, so such
    // a spread would pass as enough turn.
    if (!std::isfinite(result.spread)) {
        result.status = PivotStatus::kNotFinite;
        return result;
    }
    if (result.spread < kMinPivotSpread) {
        result.status = PivotStatus::kTooLittleTurn;
        return result;
    }
    result.tip = SolvePivot(samples);
    result.rmse = PivotRmse(samples, result.tip);
    const bool finite = std::isfinite(result.tip[0]) && std::isfinite(result.tip[1]) &&
                        std::isfinite(result.tip[2]) && std::isfinite(result.rmse);
    // Finite samples can still give a non-finite tip when v[3] in SolvePivot is zero, so the
    // results are tested again.
    result.status = finite ? PivotStatus::kSolved : PivotStatus::kNotFinite;
    return result;
}

}  // namespace zavclient
