/*
 * Checks which matrices count as a rotation plus translation, and that inverting such a pose
 * undoes it. Both tests start from one oblique camera pose. The first spoils copies of it in one
 * way at a time, and the second multiplies the inverse with the pose and sends a point there and
 * back.
 */
#include "pool/registration/RigidTransform.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "registration/BundleScene.h"

namespace {

TMatrix<float> Pose() {
    return bundletest::LookAt(Eigen::Vector3d(1.0, -0.5, 2.0), Eigen::Vector3d(0.1, 0.2, 0.0));
}

TEST(RigidTransformTest, TellsPosesFromOtherMatrices) {
    struct Case {
        const char* name;
        TMatrix<float> matrix;
        bool rigid;
    };
    // A row 1% too long must be refused while an error of 1e-5 in one element passes, so the
    // tolerance has to lie between the two.
    TMatrix<float> scaled = Pose();
    for (int c = 0; c < 3; ++c) scaled(1, c) *= 1.01f;
    // Negating a whole row keeps the rows orthogonal and of unit length; the determinant of -1 is
    // what tells a mirror from a rotation.
    TMatrix<float> mirrored = Pose();
    for (int c = 0; c < 4; ++c) mirrored(2, c) = -mirrored(2, c);
    TMatrix<float> singular = Pose();
    for (int c = 0; c < 3; ++c) singular(0, c) = singular(1, c);
    TMatrix<float> zero;
    std::fill(zero.m, zero.m + 16, 0.0f);
    // The NaN sits in the translation, so a check of the rotation part alone would miss it.
    TMatrix<float> nan = Pose();
    nan(0, 3) = std::numeric_limits<float>::quiet_NaN();
    TMatrix<float> rounded = Pose();
    rounded(0, 0) += 1e-5f;  // float rounding of a computed pose
    TMatrix<float> lastRow = Pose();
    lastRow(3, 0) = 5.0f;  // row 3 is no part of the pose
    const std::vector<Case> cases = {
        {"identity", TMatrix<float>::Identity(), true},
        {"camera pose", Pose(), true},
        {"rounded pose", rounded, true},
        {"last row ignored", lastRow, true},
        {"scaled row", scaled, false},
        {"mirror", mirrored, false},
        {"two equal rows", singular, false},
        {"zero-filled", zero, false},
        {"not a number", nan, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsRigidTransform(c.matrix), c.rigid) << c.name;
    }
}

TEST(RigidTransformTest, InverseUndoesTheTransform) {
    const TMatrix<float> pose = Pose();
    const TMatrix<float> inverse = InvertRigidTransform(pose);
    EXPECT_TRUE(inverse.IsHomogenised());
    const TMatrix<float> product = inverse * pose;
    for (int r = 0; r < 3; ++r) {
        // Column 3 is included, so the translation must cancel as well as the rotation.
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(product(r, c), r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
        }
    }
    const TVector<float> p(0.3f, -0.2f, 0.9f);
    const TVector<float> back = inverse.TransformPoint(pose.TransformPoint(p));
    EXPECT_NEAR(back.x, p.x, 1e-6f);
    EXPECT_NEAR(back.y, p.y, 1e-6f);
    EXPECT_NEAR(back.z, p.z, 1e-6f);
}

}  // namespace
