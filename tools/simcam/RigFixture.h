#pragma once
// Consistent calibrated camera rigs for tests: a stereo pair 0.2 m apart
// looking at a volume 1 to 2 m ahead, and a three-camera and a four-camera
// rig around the same volume, with helpers to see 3D points through them.

#include <vector>

#include "cameras/CameraModel.h"
#include "cameras/CameraRig.h"
#include "cameras/Triangulation.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

namespace rigfixture {

// Camera records that release their correction maps with the rig.
class Rig {
public:
    explicit Rig(size_t count);
    ~Rig();
    Rig(Rig&&) = default;
    Rig& operator=(Rig&&) = default;
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    KOA_CAMERA& operator[](size_t i) { return cameras_[i]; }
    const KOA_CAMERA& operator[](size_t i) const { return cameras_[i]; }
    size_t size() const { return cameras_.size(); }

    // Builds the correction map of every camera.
    void BuildMaps();

private:
    std::vector<KOA_CAMERA> cameras_;
};

// Options of the stereo pair. The defaults: 0.2 m baseline along x, both
// cameras toed in towards a point 1.5 m ahead, image rows growing along the
// unit's +y axis as with the default camera model.
struct StereoOptions {
    KOA::CameraIntrinsics intrinsics;
    float baseline = 0.2f;     // metres, along the unit's x axis
    float convergence = 1.5f;  // distance of the point both cameras look at
    // Rotation of the second camera about its own viewing axis, and a height
    // offset of it, for pairs that are not side by side.
    float rollDegrees = 0.0f;
    float heightOffset = 0.0f;
};

// Camera 0 at x = -baseline/2, camera 1 at +baseline/2, both looking at
// (0, 0, convergence).
Rig MakeStereoRig(const StereoOptions& options = StereoOptions());

// Three cameras at three corners of the four-camera rig's rectangle (its
// cameras 0, 1 and 3), all looking at (0, 0, 1.5): the pairs' baselines run
// across, up and diagonally, so each pair has its epipolar rows at another
// angle.
Rig MakeThreeCameraRig(const KOA::CameraIntrinsics& intrinsics = KOA::CameraIntrinsics());

// Four cameras on a 0.6 m x 0.4 m rectangle around the unit's origin, all
// looking at (0, 0, 1.5).
Rig MakeFourCameraRig(const KOA::CameraIntrinsics& intrinsics = KOA::CameraIntrinsics());

// A small grid of points in the volume 1 to 2 m ahead of the unit.
std::vector<TVector<float>> VolumePoints();

// Ideal (undistorted) pixel of a point, in double precision.
TPoint<double> IdealPixel(const KOA_CAMERA& camera, const TVector<float>& point);

// The camera's projection matrix (ConstructProjectionMatrix) in double
// precision.
ProjectionMatrix Projection(const KOA_CAMERA& camera);

// Whether the pixel lies inside the camera's image.
bool InImage(const KOA_CAMERA& camera, const TPoint<double>& pixel);

}  // namespace rigfixture
