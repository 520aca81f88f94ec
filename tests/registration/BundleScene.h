#pragma once
// A synthetic scene for the bundle adjustment: two or three stereo units
// standing around a common volume, each camera looking at its centre, and a
// reference device (three markers on a line, 0.1435 m and 0.2 m apart)
// moving through the volume. Every camera that sees all three markers of a
// moment well inside its image measures them, with optional Gaussian pixel
// noise. Shared by the tests and the benchmark.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "pool/registration/BundleAdjustmentTypes.h"
#include "pool/registration/ReprojectionError.h"

namespace bundletest {

struct BundleScene {
    std::vector<BundleIntrinsics> intrinsics;
    std::vector<TMatrix<float>> truth;  // unit-to-camera transforms
    std::vector<TVector<float>> points;
    std::vector<BundleMeasurement> measurements;
};

constexpr int kImageWidth = 640;
constexpr int kImageHeight = 480;

inline BundleIntrinsics SceneIntrinsics() {
    BundleIntrinsics k;
    k.fx = 583.3f;  // a 3.5 mm lens on 6 um pixels
    k.fy = 583.3f;
    k.cx = 320.0f;
    k.cy = 240.0f;
    return k;
}

// Unit-to-camera transform of a camera at `eye` looking at `target` (x to the
// right, y down, z along the view).
inline TMatrix<float> LookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    const Eigen::Vector3d z = (target - eye).normalized();
    const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d r;
    r.row(0) = x;
    r.row(1) = y;
    r.row(2) = z;
    const Eigen::Vector3d t = -r * eye;
    TMatrix<float> m = TMatrix<float>::Identity();
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) m(row, col) = static_cast<float>(r(row, col));
        m(row, 3) = static_cast<float>(t(row));
    }
    return m;
}

// Pushes the unit-to-camera transform by a rotation of `angle` radians about
// `axis` (camera coordinates) and a shift of the camera frame.
inline TMatrix<float> Perturb(const TMatrix<float>& m, double angle, const Eigen::Vector3d& axis,
                              const Eigen::Vector3d& shift) {
    const Eigen::Matrix3d turn = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
    TMatrix<float> out = m;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 4; ++col) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += turn(row, k) * m(k, col);
            out(row, col) = static_cast<float>(sum + (col == 3 ? shift(row) : 0.0));
        }
    }
    return out;
}

// Angle (radians) of the rotation between the two transforms' rotations.
inline double RotationAngleBetween(const TMatrix<float>& a, const TMatrix<float>& b) {
    Eigen::Matrix3d ra;
    Eigen::Matrix3d rb;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            ra(row, col) = a(row, col);
            rb(row, col) = b(row, col);
        }
    }
    // |Ra - Rb| (Frobenius) is 2 sqrt(2) sin(angle / 2); unlike the trace,
    // it keeps its precision for small angles.
    const double s = (ra - rb).norm() / (2.0 * std::sqrt(2.0));
    return 2.0 * std::asin(std::min(1.0, s));
}

// Distance (metres) between the two transforms' camera centres.
inline double CentreDistance(const TMatrix<float>& a, const TMatrix<float>& b) {
    Eigen::Vector3d ca;
    Eigen::Vector3d cb;
    for (int k = 0; k < 3; ++k) {
        ca(k) = -(a(0, k) * a(0, 3) + a(1, k) * a(1, 3) + a(2, k) * a(2, 3));
        cb(k) = -(b(0, k) * b(0, 3) + b(1, k) * b(1, 3) + b(2, k) * b(2, 3));
    }
    return (ca - cb).norm();
}

inline bool WellInside(double u, double v) {
    return u >= 10 && u <= kImageWidth - 10 && v >= 10 && v <= kImageHeight - 10;
}

// `units` stereo units (two cameras each, 0.3 m apart) about 2 m from the
// volume's centre, 70 degrees apart around it; `moments` device positions.
inline BundleScene MakeBundleScene(int units, int moments, double noisePixels = 0.0,
                                   unsigned seed = 1) {
    BundleScene scene;
    const Eigen::Vector3d centre(0, 0, 0);
    for (int u = 0; u < units; ++u) {
        const double heading = u * 70.0 * M_PI / 180.0;
        const Eigen::Vector3d unit(2.0 * std::sin(heading), -0.4, -2.0 * std::cos(heading));
        const Eigen::Vector3d side(std::cos(heading), 0, std::sin(heading));
        for (int c = 0; c < 2; ++c) {
            scene.intrinsics.push_back(SceneIntrinsics());
            scene.truth.push_back(LookAt(unit + side * (c == 0 ? -0.15 : 0.15), centre));
        }
    }

    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, noisePixels > 0 ? noisePixels : 1.0);
    const double offsets[3] = {-0.17175, -0.17175 + 0.1435, 0.17175};
    for (int i = 0; i < moments; ++i) {
        const Eigen::Vector3d middle(0.3 * std::sin(0.13 * i), 0.15 * std::cos(0.07 * i),
                                     0.3 * std::sin(0.05 * i + 1.0));
        const double a = 0.7 * i;
        const double b = 0.4 * std::sin(0.5 * i);
        const Eigen::Vector3d d(std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b));
        const int first = static_cast<int>(scene.points.size());
        for (double s : offsets) {
            const Eigen::Vector3d p = middle + s * d;
            scene.points.emplace_back(static_cast<float>(p.x()), static_cast<float>(p.y()),
                                      static_cast<float>(p.z()));
        }
        for (int cam = 0; cam < static_cast<int>(scene.truth.size()); ++cam) {
            BundleMeasurement seen[3];
            bool all = true;
            for (int k = 0; k < 3; ++k) {
                double x = 0;
                double y = 0;
                all = all &&
                      ProjectPinhole(scene.intrinsics[cam], scene.truth[cam],
                                     scene.points[first + k], &x, &y) &&
                      WellInside(x, y);
                if (noisePixels > 0) {
                    x += noise(random);
                    y += noise(random);
                }
                seen[k] = {static_cast<float>(x), static_cast<float>(y), first + k, cam};
            }
            if (!all) continue;
            for (const BundleMeasurement& m : seen) scene.measurements.push_back(m);
        }
    }
    return scene;
}

// Every camera pushed by a different small rotation (about 0.5 to 1 degree)
// and shift (about 1 to 2 cm).
inline std::vector<TMatrix<float>> PerturbAll(const std::vector<TMatrix<float>>& truth) {
    std::vector<TMatrix<float>> out;
    for (std::size_t c = 0; c < truth.size(); ++c) {
        const double k = static_cast<double>(c);
        out.push_back(Perturb(truth[c], (0.5 + 0.1 * k) * M_PI / 180.0,
                              Eigen::Vector3d(1.0, 0.3 * k - 0.5, 0.7),
                              Eigen::Vector3d(0.01 + 0.002 * k, -0.015, 0.02 - 0.003 * k)));
    }
    return out;
}

}  // namespace bundletest
