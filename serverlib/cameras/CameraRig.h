#pragma once
// Building camera records from intrinsics and a pose, for rigs that are
// designed rather than calibrated (the simulated camera and tests).

#include "cameras/CameraModel.h"

namespace KOA {

// The intrinsic values and lens model of one camera.
struct CameraIntrinsics {
    int width = 640;
    int height = 480;
    float focal = 3.5f;        // millimetres
    float pixelsize = 0.006f;  // millimetres
    float sx = 1.0f;
    float sy = 1.0f;
    float cx = 320.0f;
    float cy = 240.0f;
    float distortion[4] = {0, 0, 0, 0};
    bool fisheye = false;
};

// Camera-to-unit pose (column-major, as KOA_CAMERA::cam2world) of a camera
// at `eye` looking at `target`: its z axis points at the target and its y
// axis (image rows growing) lies as close to `down` as possible. False, with
// `pose` untouched, when eye and target coincide or the view is parallel to
// `down`.
bool LookAtPose(const float* eye, const float* target, const float* down, float* pose);

// Fills `cam` with the intrinsics and the pose (derived matrices included).
// Builds no correction map; a map the record held is not freed.
void BuildCamera(const CameraIntrinsics& intrinsics, const float* pose, KOA_CAMERA* cam);

}  // namespace KOA
