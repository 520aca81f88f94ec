/*
 * Translates between a camera slot and the values the bundle adjustment works on. The two Make
 * functions only read the slot; StoreBundleExtrinsic is the way back and writes both pose
 * directions together.
 */
#include "pool/registration/BundleCamera.h"

#include <cmath>

#include "pool/registration/RigidTransform.h"

BundleIntrinsics MakeBundleIntrinsics(const KOA_CAMERA& camera) {
    BundleIntrinsics intrinsics;
    intrinsics.cx = camera.cx;
    intrinsics.cy = camera.cy;
    if (camera.pixelsize != 0.0f) {
        // Focal length and pixel size share a unit, which cancels: 8 / 0.004 with a scale of 1
        // gives 2000 pixels.
        const float fx = camera.sx * camera.focal / camera.pixelsize;
        const float fy = camera.focal * camera.sy / camera.pixelsize;
        if (std::isfinite(fx) && std::isfinite(fy)) {
            intrinsics.fx = fx;
            intrinsics.fy = fy;
        }
    }
    return intrinsics;
}

TMatrix<float> MakeBundleExtrinsic(const KOA_CAMERA& camera) {
    return TMatrix<float>::FromColumnMajor(camera.world2cam);
}

bool StoreBundleExtrinsic(KOA_CAMERA& camera, const TMatrix<float>& unitToCamera) {
    if (!IsRigidTransform(unitToCamera)) return false;
    TMatrix<float> world2cam = unitToCamera;
    // The last row is made exact before the inverse is computed, so rounding left in it is not
    // stored.
    world2cam(3, 0) = 0;
    world2cam(3, 1) = 0;
    world2cam(3, 2) = 0;
    world2cam(3, 3) = 1;
    world2cam.ToColumnMajor(camera.world2cam);
    InvertRigidTransform(world2cam).ToColumnMajor(camera.cam2world);
    return true;
}
