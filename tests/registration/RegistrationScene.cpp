/*
 * Builds synthetic registration scenes: units of two cameras around a volume, a three-marker
 * device moving through it, and the marker images each camera would record. MakeRegistrationScene
 * first places the units and writes their calibration, then computes the device's path, then
 * projects it into every camera through FrameMaker. Device positions are in world coordinates and
 * camera poses in their unit's, so points are moved into the unit's frame before projection.
 * TruePose and the two distance functions let tests measure a result against the scene.
 */
#include "registration/RegistrationScene.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include <Eigen/Geometry>

#include "TestSupport.h"
#include "cameras/CalibrationFile.h"
#include "cameras/CameraModel.h"
#include "cameras/Triangulation.h"

namespace regtest {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kFrameInterval = 1.0 / 60.0;
constexpr double kBaseline = 0.3;  // metres between a unit's two cameras
constexpr double kDistance = 2.2;  // metres from a unit to the volume's centre

// Copies the upper three rows only; the last row stays that of the identity, as for any rigid
// pose.
TMatrix<float> ToMatrix(const Eigen::Isometry3d& pose) {
    TMatrix<float> m = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) m(r, c) = static_cast<float>(pose.matrix()(r, c));
    }
    return m;
}

Eigen::Isometry3d ToIsometry(const TMatrix<float>& m) {
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) pose.matrix()(r, c) = m(r, c);
    }
    return pose;
}

// A frame at `eye` whose z axis looks at `target`, x to the right and y
// downwards (along the world's +y), as cameras and units see.
Eigen::Isometry3d Looking(const Eigen::Vector3d& eye, const Eigen::Vector3d& target) {
    const Eigen::Vector3d z = (target - eye).normalized();
    // The line from eye to target must not run along the world's y axis, or this cross product is
    // zero and the frame has no x axis.
    const Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z).normalized();
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    pose.linear().col(0) = x;
    pose.linear().col(1) = y;
    pose.linear().col(2) = z;
    pose.translation() = eye;
    return pose;
}

// The pose is relative to the unit, so what the camera structure calls world is here the unit's
// frame.
KOA_CAMERA MakeCamera(int index, const TMatrix<float>& pose, float distortion) {
    KOA_CAMERA camera;
    std::memset(&camera, 0, sizeof(camera));
    koa_init_camera(&camera, index);
    float columns[16];
    pose.ToColumnMajor(columns);
    koa_set_extrinsic(&camera, columns);
    // Set after koa_init_camera, so the initialisation cannot overwrite it.
    camera.distortion[0] = distortion;
    return camera;
}

// Writes the camera out and reads the text back, so the scene carries calibration in the library's
// own file format. The index must differ between cameras to keep their files apart.
std::string CalibrationText(const KOA_CAMERA& camera, const zavtest::TempDir& folder, int index) {
    const std::string path = folder.file("camera" + std::to_string(index) + ".cam");
    koa_writecam(path.c_str(), &camera);
    return zavtest::ReadFile(path);
}

// The device's three markers at moment i: the middle of the bar wanders
// through the volume while the bar turns, mostly upright so that its
// markers fall on different image rows.
std::array<TVector<float>, 3> DeviceAt(int i) {
    // The amplitudes keep the middle within 0.35 m of the origin in x and z and 0.2 m in y, around
    // the point the units look at.
    const Eigen::Vector3d middle(0.35 * std::sin(0.11 * i), 0.2 * std::cos(0.07 * i),
                                 0.35 * std::sin(0.05 * i + 1.0));
    // The bar turns 0.3 rad per moment, about 21 moments a turn, at a steady tilt of some 31
    // degrees from the vertical (the arctangent of 0.6).
    const double a = 0.3 * i;
    const Eigen::Vector3d direction =
        Eigen::Vector3d(0.6 * std::cos(a), 1.0, 0.6 * std::sin(a)).normalized();
    // P1 lies 0.1435 m from P0 and 0.2 m from P2.
    const double offsets[3] = {-0.17175, -0.17175 + 0.1435, 0.17175};
    // The offsets put the end markers equally far from the middle, with P1 off centre at -0.02825;
    // the unequal gaps tell the two ends apart.
    std::array<TVector<float>, 3> device;
    for (int k = 0; k < 3; ++k) {
        const Eigen::Vector3d p = middle + offsets[k] * direction;
        device[k] = TVector<float>(static_cast<float>(p.x()), static_cast<float>(p.y()),
                                   static_cast<float>(p.z()));
    }
    return device;
}

// Makes marker images with one random generator shared by all of them. The images depend on the
// order of the calls, so changing that order changes a noisy scene even with the same seed.
class FrameMaker {
public:
    FrameMaker(const SceneOptions& options) : m_options(options), m_random(options.seed) {}

    std::vector<TPoint<float>> Markers(const KOA_CAMERA& camera,
                                       const std::array<TVector<float>, 3>& device) {
        std::normal_distribution<double> noise(0.0, m_options.noisePixels);
        std::vector<TPoint<float>> markers;
        for (const TVector<float>& point : device) {
            const TVector<float> inCamera =
                TMatrix<float>::FromColumnMajor(camera.world2cam).TransformPoint(point);
            // A point behind the camera would still project to some pixel, so it is dropped first.
            // An image can therefore hold fewer than three true markers.
            if (inCamera.z <= 0) continue;
            TPoint<float> ideal;
            CalculateProjection(camera, point, ideal);
            float observed[2];
            const float idealArray[2] = {ideal.x, ideal.y};
            // The projection gives the ideal pixel; a real camera reports the distorted one, so
            // the lens model is applied before the noise.
            koad_DistortPixel(&camera, idealArray, observed);
            TPoint<float> marker(observed[0], observed[1]);
            if (m_options.noisePixels > 0) {
                marker.x += static_cast<float>(noise(m_random));
                marker.y += static_cast<float>(noise(m_random));
            }
            // Tested after distortion and noise, since either can push a marker over the edge of
            // the image.
            if (marker.x < 0 || marker.y < 0 || marker.x >= camera.width ||
                marker.y >= camera.height) {
                continue;
            }
            markers.push_back(marker);
        }
        std::uniform_real_distribution<float> column(0.0f, static_cast<float>(camera.width));
        std::uniform_real_distribution<float> row(0.0f, static_cast<float>(camera.height));
        for (int s = 0; s < m_options.strayMarkers; ++s) {
            markers.emplace_back(column(m_random), row(m_random));
        }
        // Shuffled so that neither the order of the markers nor a place at the end of the list
        // gives away which are strays.
        std::shuffle(markers.begin(), markers.end(), m_random);
        return markers;
    }

private:
    SceneOptions m_options;
    std::mt19937 m_random;
};

}  // namespace

TMatrix<float> RegistrationScene::TruePose(std::size_t unit, std::size_t camera) const {
    const Eigen::Isometry3d rootToWorld = ToIsometry(units[0].unitToWorld);
    const Eigen::Isometry3d unitToWorld = ToIsometry(units[unit].unitToWorld);
    const Eigen::Isometry3d cameraToUnit = ToIsometry(units[unit].cameraPoses[camera]);
    // Read from the right: camera to unit, unit to world, world to first unit. For the first unit
    // the two outer steps cancel, leaving the camera's own pose in its unit.
    return ToMatrix(rootToWorld.inverse() * unitToWorld * cameraToUnit);
}

RegistrationScene MakeRegistrationScene(const SceneOptions& options) {
    RegistrationScene scene;
    zavtest::TempDir folder;
    FrameMaker maker(options);
    const double headings[4] = {0.0, 55.0, -50.0, 180.0};
    for (int u = 0; u < options.units; ++u) {
        SceneUnit unit;
        // The ids run 11, 14, 17, so code that mistakes an id for an index finds no unit.
        unit.id = 11u + 3u * static_cast<unsigned>(u);
        // The second unit, at 55 degrees, stands at about (1.80, -0.15, -1.26). A fifth unit would
        // reuse the first heading, only higher or lower by 0.6 m.
        const double heading = headings[u % 4] * kPi / 180.0;
        const Eigen::Vector3d position(kDistance * std::sin(heading), -0.3 + 0.15 * u,
                                       -kDistance * std::cos(heading));
        unit.unitToWorld = ToMatrix(Looking(position, Eigen::Vector3d::Zero()));
        std::vector<KOA_CAMERA> cameras;
        for (int c = 0; c < 2; ++c) {
            // The cameras sit 0.15 m to either side of the unit's origin and turn inwards to meet
            // at the point 2.2 m ahead.
            const Eigen::Vector3d eye((c == 0 ? -0.5 : 0.5) * kBaseline, 0, 0);
            unit.cameraPoses.push_back(ToMatrix(Looking(eye, Eigen::Vector3d(0, 0, kDistance))));
            cameras.push_back(MakeCamera(c, unit.cameraPoses.back(), options.distortion));
            unit.calibration.push_back(CalibrationText(cameras.back(), folder, 10 * u + c));
        }
        CameraGroup group;
        group.name = "pair";
        group.camera_indices = {0, 1};
        group.camera_keys = {"left", "right"};
        unit.groups.push_back(group);
        // Differs from unit to unit and is never the identity, so tests can see whose reference a
        // unit holds.
        unit.reference = ToMatrix(Eigen::Translation3d(0.1 * u, 0.2, 0.3) *
                                  Eigen::AngleAxisd(0.2 + 0.1 * u, Eigen::Vector3d::UnitY()));
        scene.units.push_back(unit);
    }
    for (int i = 0; i < options.moments; ++i) scene.device.push_back(DeviceAt(i));

    for (int u = 0; u < options.units; ++u) {
        SceneUnit& unit = scene.units[u];
        std::vector<KOA_CAMERA> cameras;
        for (int c = 0; c < 2; ++c) {
            // Built from the same pose and distortion as the calibration text, so images and
            // calibration agree.
            cameras.push_back(MakeCamera(c, unit.cameraPoses[c], options.distortion));
        }
        const Eigen::Isometry3d worldToUnit = ToIsometry(unit.unitToWorld).inverse();
        for (int i = 0; i < options.moments; ++i) {
            std::array<TVector<float>, 3> inUnit;
            for (int k = 0; k < 3; ++k) {
                const TVector<float>& w = scene.device[i][k];
                const Eigen::Vector3d p = worldToUnit * Eigen::Vector3d(w.x, w.y, w.z);
                inUnit[k] = TVector<float>(static_cast<float>(p.x()), static_cast<float>(p.y()),
                                           static_cast<float>(p.z()));
            }
            ImageData frame;
            // Units photograph the same device position but stamp it differently: at an offset of
            // 0.0004, moment 60 is 2.0 for the first unit and 2.0008 for the third.
            frame.timestamp = 1.0 + i * kFrameInterval + u * options.timeOffset;
            frame.seqnumber = i % 32;
            for (const KOA_CAMERA& camera : cameras) {
                frame.image_points.push_back(maker.Markers(camera, inUnit));
            }
            // Added even when no marker was visible, so that index i means the same moment in
            // every unit.
            unit.frames.push_back(frame);
        }
    }
    return scene;
}

double AngleBetweenDegrees(const TMatrix<float>& a, const TMatrix<float>& b) {
    const Eigen::Matrix3d ra = ToIsometry(a).linear();
    const Eigen::Matrix3d rb = ToIsometry(b).linear();
    // |Ra - Rb| is 2 sqrt(2) sin(angle / 2); unlike the trace it keeps its
    // precision for small angles.
    const double s = (ra - rb).norm() / (2.0 * std::sqrt(2.0));
    // Rounding can lift s just above 1 for a half turn, where asin would return NaN.
    return 2.0 * std::asin(std::min(1.0, s)) * 180.0 / kPi;
}

double TranslationDistance(const TMatrix<float>& a, const TMatrix<float>& b) {
    return (ToIsometry(a).translation() - ToIsometry(b).translation()).norm();
}

}  // namespace regtest
