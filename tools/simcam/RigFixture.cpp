/*
 * Builds small sets of calibrated cameras with known geometry and projects 3D points through them.
 * Each Make function fills a Rig through PlaceCamera, which aims a camera at a target, rolls it
 * and turns the pose into a camera record. The record's projection matrix then feeds Projection
 * and IdealPixel, and InImage tests a pixel so obtained.
 */
#include "simcam/RigFixture.h"

#include <cmath>
#include <stdexcept>

#include "cameras/DistortionMap.h"
#include "foundation/TMatrix.h"

namespace rigfixture {

namespace {

const float kDown[3] = {0, 1, 0};

// Turns the camera about its own viewing axis (columns of the pose).
void Roll(float degrees, float* pose) {
    // The axes lie in elements 0 to 2 and 4 to 6. At 90 degrees the new x axis is the old y axis
    // and the new y axis is the old x axis negated. The viewing axis and the position stay
    // untouched, so the camera keeps looking at its target.
    const float a = degrees * static_cast<float>(M_PI) / 180.0f;
    const float c = std::cos(a);
    const float s = std::sin(a);
    for (int r = 0; r < 3; ++r) {
        const float x = pose[r];
        const float y = pose[4 + r];
        pose[r] = c * x + s * y;
        pose[4 + r] = -s * x + c * y;
    }
}

void PlaceCamera(const KOA::CameraIntrinsics& intrinsics, const float* eye, const float* target,
                 float rollDegrees, KOA_CAMERA* cam) {
    float pose[16];
    if (!KOA::LookAtPose(eye, target, kDown, pose)) {
        throw std::logic_error("rig camera cannot look at its target");
    }
    Roll(rollDegrees, pose);
    KOA::BuildCamera(intrinsics, pose, cam);
}

}  // namespace

Rig::Rig(size_t count) : cameras_(count) {
    for (size_t i = 0; i < count; ++i) koa_init_camera(&cameras_[i], static_cast<int>(i));
}

Rig::~Rig() {
    // Moving a rig out of a Make function leaves the source vector empty, so each map is released
    // by one rig.
    for (KOA_CAMERA& cam : cameras_) koad_destroy_dist2cormap(&cam);
}

void Rig::BuildMaps() {
    for (KOA_CAMERA& cam : cameras_) koad_create_dist2cormap(&cam);
}

Rig MakeStereoRig(const StereoOptions& options) {
    Rig rig(2);
    const float half = options.baseline / 2;
    const float target[3] = {0, 0, options.convergence};
    // With the default options the eyes sit at x = -0.1 and 0.1, and each camera turns in by
    // atan(0.1 / 1.5), about 3.8 degrees.
    const float left[3] = {-half, 0, 0};
    const float right[3] = {half, options.heightOffset, 0};
    PlaceCamera(options.intrinsics, left, target, 0, &rig[0]);
    PlaceCamera(options.intrinsics, right, target, options.rollDegrees, &rig[1]);
    return rig;
}

Rig MakeThreeCameraRig(const KOA::CameraIntrinsics& intrinsics) {
    Rig rig(3);
    const float target[3] = {0, 0, 1.5f};
    const float corners[3][3] = {{-0.3f, -0.2f, 0}, {0.3f, -0.2f, 0}, {0.3f, 0.2f, 0}};
    for (size_t i = 0; i < 3; ++i) PlaceCamera(intrinsics, corners[i], target, 0, &rig[i]);
    return rig;
}

Rig MakeFourCameraRig(const KOA::CameraIntrinsics& intrinsics) {
    Rig rig(4);
    const float target[3] = {0, 0, 1.5f};
    const float corners[4][3] = {
        {-0.3f, -0.2f, 0}, {0.3f, -0.2f, 0}, {-0.3f, 0.2f, 0}, {0.3f, 0.2f, 0}};
    for (size_t i = 0; i < 4; ++i) PlaceCamera(intrinsics, corners[i], target, 0, &rig[i]);
    return rig;
}

std::vector<TVector<float>> VolumePoints() {
    std::vector<TVector<float>> points;
    // This gives 27 points, with x changing fastest and z slowest; index 13 is the centre, (0, 0,
    // 1.5).
    for (float z : {1.0f, 1.5f, 2.0f}) {
        for (float y : {-0.15f, 0.0f, 0.15f}) {
            for (float x : {-0.2f, 0.0f, 0.2f}) points.emplace_back(x, y, z);
        }
    }
    return points;
}

ProjectionMatrix Projection(const KOA_CAMERA& camera) {
    const TMatrix<float> p = ConstructProjectionMatrix(camera);
    ProjectionMatrix result;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) result(r, c) = p(r, c);
    }
    return result;
}

TPoint<double> IdealPixel(const KOA_CAMERA& camera, const TVector<float>& point) {
    const Eigen::Vector3d p = Projection(camera) * Eigen::Vector4d(point.x, point.y, point.z, 1);
    return TPoint<double>(p(0) / p(2), p(1) / p(2));
}

bool InImage(const KOA_CAMERA& camera, const TPoint<double>& pixel) {
    // The bounds are those of pixel centres: at width 640, x = 639 is inside and 639.5 is not. A
    // NaN coordinate fails the comparisons and counts as outside.
    return pixel.x >= 0 && pixel.y >= 0 && pixel.x <= camera.width - 1 &&
           pixel.y <= camera.height - 1;
}

}  // namespace rigfixture
