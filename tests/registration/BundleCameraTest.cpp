/*
 * Checks the exchange between a KOA_CAMERA slot and the bundle adjustment in both directions. On
 * the way in, MakeBundleIntrinsics and MakeBundleExtrinsic must project points as
 * CalculateProjection does. On the way back, StoreBundleExtrinsic must write a rigid transform as
 * the slot's new pose, or refuse it and leave the slot as it was. The tests start from PosedCamera
 * and compare against a copy taken before the call, with ExpectSameModel covering the model and
 * SameTransforms the pose.
 */
#include "pool/registration/BundleCamera.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "cameras/Triangulation.h"
#include "pool/registration/ReprojectionError.h"
#include "pool/registration/RigidTransform.h"
#include "registration/BundleScene.h"

namespace {

// A calibrated camera, posed away from the unit's origin.
KOA_CAMERA PosedCamera() {
    KOA_CAMERA camera;
    koa_init_camera(&camera, 0);
    camera.sx = 1.02f;
    camera.sy = 0.98f;
    camera.cx = 331.5f;
    camera.cy = 236.25f;
    // Comes after the scale and centre are changed, so that im2cam is computed from the new
    // values.
    koa_compute_im2cam(&camera);
    const TMatrix<float> unitToCamera =
        bundletest::LookAt(Eigen::Vector3d(0.4, -0.3, -2.0), Eigen::Vector3d(0.1, 0.0, 0.2));
    float pose[16];
    // LookAt gives unit-to-camera, while koa_set_extrinsic is handed the camera's pose in the
    // unit, hence the inverse.
    InvertRigidTransform(unitToCamera).ToColumnMajor(pose);
    koa_set_extrinsic(&camera, pose);
    return camera;
}

// Everything of the camera model but its two transforms.
void ExpectSameModel(const KOA_CAMERA& a, const KOA_CAMERA& b) {
    EXPECT_EQ(a.focal, b.focal);
    EXPECT_EQ(a.pixelsize, b.pixelsize);
    EXPECT_EQ(a.sx, b.sx);
    EXPECT_EQ(a.sy, b.sy);
    EXPECT_EQ(a.cx, b.cx);
    EXPECT_EQ(a.cy, b.cy);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    // Compared byte by byte, so even a rounding difference from a needless recomputation counts as
    // a change.
    EXPECT_EQ(0, std::memcmp(a.cam2im, b.cam2im, sizeof a.cam2im));
    EXPECT_EQ(0, std::memcmp(a.im2cam, b.im2cam, sizeof a.im2cam));
    EXPECT_EQ(0, std::memcmp(a.distortion, b.distortion, sizeof a.distortion));
    EXPECT_EQ(a.fisheye, b.fisheye);
    // Compares the address of the map, not its contents.
    EXPECT_EQ(a.dist2cormap, b.dist2cormap);
    EXPECT_EQ(a.storedmap, b.storedmap);
}

bool SameTransforms(const KOA_CAMERA& a, const KOA_CAMERA& b) {
    return std::memcmp(a.world2cam, b.world2cam, sizeof a.world2cam) == 0 &&
           std::memcmp(a.cam2world, b.cam2world, sizeof a.cam2world) == 0;
}

// The adjustment's projection through a slot's intrinsics and transform is
// the camera model's own pinhole projection.
TEST(BundleCameraTest, ProjectsAsTheCameraModelDoes) {
    const KOA_CAMERA camera = PosedCamera();
    const BundleIntrinsics intrinsics = MakeBundleIntrinsics(camera);
    // The factors may be multiplied in another order than here, so the comparison allows a few
    // units in the last float place.
    EXPECT_FLOAT_EQ(intrinsics.fx, camera.sx * camera.focal / camera.pixelsize);
    EXPECT_FLOAT_EQ(intrinsics.fy, camera.focal * camera.sy / camera.pixelsize);
    EXPECT_EQ(intrinsics.skew, 0.0f);
    EXPECT_EQ(intrinsics.distortion[0], 0.0);
    EXPECT_EQ(intrinsics.distortion[1], 0.0);
    const TMatrix<float> extrinsic = MakeBundleExtrinsic(camera);
    for (const TVector<float>& p : {TVector<float>(0, 0, 0), TVector<float>(0.3f, -0.2f, 0.5f),
                                    TVector<float>(-0.25f, 0.1f, -0.3f)}) {
        TPoint<float> expected;
        CalculateProjection(camera, p, expected);
        double u = 0;
        double v = 0;
        // Asserted because u and v mean nothing for a point that does not project.
        ASSERT_TRUE(ProjectPinhole(intrinsics, extrinsic, p, &u, &v));
        EXPECT_NEAR(u, expected.x, 1e-3);
        EXPECT_NEAR(v, expected.y, 1e-3);
    }
}

// A slot that belongs to no camera group, or whose focal length does not
// come out finite, is marked as having none rather than carrying NaN.
TEST(BundleCameraTest, SlotsWithoutFocalLengthGetNone) {
    // The three cameras reach the missing focal length differently: 0 / 0 is NaN, a focal length
    // over a zero pixel size is infinite, and a zero focal length gives a plain 0.
    KOA_CAMERA zero;
    std::memset(&zero, 0, sizeof zero);
    KOA_CAMERA noPixelSize = PosedCamera();
    noPixelSize.pixelsize = 0;
    KOA_CAMERA noFocal = PosedCamera();
    noFocal.focal = 0;
    for (const KOA_CAMERA* camera : {&zero, &noPixelSize, &noFocal}) {
        const BundleIntrinsics intrinsics = MakeBundleIntrinsics(*camera);
        EXPECT_EQ(intrinsics.fx, 0.0f);
        EXPECT_EQ(intrinsics.fy, 0.0f);
    }
}

TEST(BundleCameraTest, StoresTheAdjustedPoseAndNothingElse) {
    KOA_CAMERA camera = PosedCamera();
    // One entry is enough: the test needs a real address here, so that clearing or replacing the
    // pointer shows up.
    camera.dist2cormap = static_cast<float(*)[2]>(std::malloc(sizeof(float[2])));
    // A shallow copy that shares dist2cormap with the camera, which is why the map is freed once,
    // at the end.
    const KOA_CAMERA before = camera;
    // A turn of 0.02 rad about y and a shift of 1 cm along x keep the transform rigid, so it has a
    // pose to store.
    const TMatrix<float> moved = bundletest::Perturb(
        MakeBundleExtrinsic(camera), 0.02, Eigen::Vector3d(0, 1, 0), Eigen::Vector3d(0.01, 0, 0));

    ASSERT_TRUE(StoreBundleExtrinsic(camera, moved));

    EXPECT_EQ(MakeBundleExtrinsic(camera), moved);
    // Camera-to-unit times unit-to-camera must be the identity; this shows that both stored
    // transforms were updated together.
    const TMatrix<float> product =
        TMatrix<float>::FromColumnMajor(camera.cam2world) * MakeBundleExtrinsic(camera);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(product.m[i], TMatrix<float>::Identity().m[i], 1e-6f) << i;
    }
    ExpectSameModel(before, camera);
    std::free(camera.dist2cormap);
}

// A singular transform has no inverse to store as the pose: refused, the
// slot keeps what it had.
TEST(BundleCameraTest, RefusesTransformsThatAreNoPose) {
    KOA_CAMERA camera = PosedCamera();
    const KOA_CAMERA before = camera;
    TMatrix<float> singular = MakeBundleExtrinsic(camera);
    // Clears the rotation part of the third row but keeps its translation, so the determinant is 0
    // while the matrix still looks partly filled.
    for (int c = 0; c < 3; ++c) singular(2, c) = 0;
    TMatrix<float> zero;
    std::fill(zero.m, zero.m + 16, 0.0f);
    // Both matrices go to the same camera, so the second refusal is also checked against the
    // original state.
    for (const TMatrix<float>& m : {singular, zero}) {
        EXPECT_FALSE(StoreBundleExtrinsic(camera, m));
        EXPECT_TRUE(SameTransforms(before, camera));
        ExpectSameModel(before, camera);
    }
}

}  // namespace
