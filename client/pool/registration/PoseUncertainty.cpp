/*
 * Estimates how uncertain a camera's position is from its reprojection errors.
 * CameraPositionUncertainty projects each measured point with the fitted pose, sums the squared
 * errors, and calls Project on slightly Moved cameras to see how the pixel reacts to each pose
 * value. These sensitivities add up to a 6x6 matrix whose inverse, scaled by the error variance,
 * is the covariance of the pose; its position part gives the answer.
 */
#include "pool/registration/PoseUncertainty.h"

#include <cmath>
#include <cstddef>

#include <Eigen/Dense>

namespace {

struct Camera {
    BundleIntrinsics intrinsics;
    Eigen::Matrix3d rotation;  // unit to camera
    Eigen::Vector3d centre;    // in unit coordinates
};

// Pixel position of `point`; false on the camera's plane.
bool Project(const Camera& camera, const Eigen::Vector3d& point, Eigen::Vector2d* pixel) {
    const Eigen::Vector3d c = camera.rotation * (point - camera.centre);
    // Only a depth of exactly zero is refused, for the divisions below; a point behind the camera
    // still gets a pixel.
    if (c.z() == 0.0) return false;
    const BundleIntrinsics& k = camera.intrinsics;
    const double x = c.x() / c.z();
    const double y = c.y() / c.z();
    *pixel = Eigen::Vector2d(k.fx * x + k.skew * y + k.cx, k.fy * y + k.cy);
    return true;
}

// The camera turned by the small rotation `angles` (radians, about the unit's
// axes, around its centre) and moved by `shift` (metres).
Camera Moved(const Camera& camera, const Eigen::Vector3d& angles, const Eigen::Vector3d& shift) {
    Camera moved = camera;
    if (angles.norm() > 0) {
        const Eigen::AngleAxisd turn(angles.norm(), angles.normalized());
        // The turn applies to the inverse rotation, camera to unit, from the left; transposed
        // back, it stands transposed on the right.
        moved.rotation = camera.rotation * turn.toRotationMatrix().transpose();
    }
    moved.centre = camera.centre + shift;
    return moved;
}

}  // namespace

std::optional<double> CameraPositionUncertainty(const BundleIntrinsics& intrinsics,
                                                const TMatrix<float>& unitToCamera,
                                                const std::vector<TVector<float>>& points,
                                                const std::vector<BundleMeasurement>& measurements,
                                                int camera) {
    Camera base;
    base.intrinsics = intrinsics;
    Eigen::Vector3d translation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) base.rotation(r, c) = unitToCamera(r, c);
        translation(r) = unitToCamera(r, 3);
    }
    // Solves rotation * centre + translation = 0 with the transpose as the inverse, so the 3x3
    // part must be a pure rotation. With no rotation, a translation of (0, 0, 2) puts the centre
    // at (0, 0, -2).
    base.centre = -base.rotation.transpose() * translation;

    // Residuals and their derivatives by the six pose values (central
    // differences).
    constexpr double kAngleStep = 1e-6;
    constexpr double kShiftStep = 1e-6;
    Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
    double squares = 0;
    int count = 0;
    for (const BundleMeasurement& m : measurements) {
        if (m.camera != camera) continue;
        if (m.point < 0 || static_cast<std::size_t>(m.point) >= points.size()) return std::nullopt;
        const TVector<float>& p = points[m.point];
        const Eigen::Vector3d point(p.x, p.y, p.z);
        Eigen::Vector2d pixel;
        if (!Project(base, point, &pixel)) return std::nullopt;
        squares += (pixel - Eigen::Vector2d(m.x, m.y)).squaredNorm();
        Eigen::Matrix<double, 2, 6> jacobian;
        // Columns 0 to 2 are the angles and 3 to 5 the shift, so j = 4 steps shift(1).
        for (int j = 0; j < 6; ++j) {
            Eigen::Vector3d angles = Eigen::Vector3d::Zero();
            Eigen::Vector3d shift = Eigen::Vector3d::Zero();
            const double step = j < 3 ? kAngleStep : kShiftStep;
            (j < 3 ? angles : shift)(j % 3) = step;
            Eigen::Vector2d plus;
            Eigen::Vector2d minus;
            if (!Project(Moved(base, angles, shift), point, &plus) ||
                !Project(Moved(base, -angles, -shift), point, &minus)) {
                return std::nullopt;
            }
            jacobian.col(j) = (plus - minus) / (2 * step);
        }
        information += jacobian.transpose() * jacobian;
        ++count;
    }
    // Each point gives two values; six of them go to the pose.
    const int freedom = 2 * count - 6;
    // Three points give six values and freedom 0, which would divide by zero below; four give
    // eight and leave 2.
    if (count < 4 || freedom <= 0) return std::nullopt;
    const double variance = squares / freedom;
    const Eigen::FullPivLU<Eigen::Matrix<double, 6, 6>> lu(information);
    if (!lu.isInvertible()) return std::nullopt;
    // The whole matrix is inverted before the position block is cut out, so that rotation errors
    // which resemble a shift count as well. Inverting the block alone would treat the rotation as
    // known and understate the spread.
    const Eigen::Matrix3d position = (variance * lu.inverse()).bottomRightCorner<3, 3>();
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> eigen(position);
    const double largest = eigen.eigenvalues().maxCoeff();
    if (!std::isfinite(largest) || largest < 0) return std::nullopt;
    return std::sqrt(largest);
}
