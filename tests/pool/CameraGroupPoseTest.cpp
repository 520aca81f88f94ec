// The pose of a camera pair in reference coordinates, on synthetic camera
// poses: the frame's placement, its axes (always a rigid transform), the
// reference's part, and the inputs that give no pose.

#include "pool/CameraGroupPose.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Point = TVector<float>;

// Takes a copy because Normalize works in place; the caller's vector stays as it was.
Point Unit(Point v) {
    v.Normalize();
    return v;
}

// A camera pose (camera-to-unit) at `centre` looking along `forward`, with
// its y axis as near to `down` as the viewing direction allows.
TMatrix<float> Camera(const Point& centre, const Point& forward, const Point& down) {
    const Point z = Unit(forward);
    // The order of the factors makes the axes right-handed: down (0, 1, 0) and z (0, 0, 1) give x
    // (1, 0, 0), and z cross x gives back (0, 1, 0). `down` must not be parallel to `forward`, or
    // the product is zero and has no direction.
    const Point x = Unit(down.Cross(z));
    // Needs no normalising, since z and x are perpendicular unit vectors.
    const Point y = z.Cross(x);
    TMatrix<float> pose = TMatrix<float>::Identity();
    const Point axes[3] = {x, y, z};
    // The axes become columns, which is what makes the matrix map camera coordinates to unit
    // coordinates.
    for (int k = 0; k < 3; ++k) {
        pose(0, k) = axes[k].x;
        pose(1, k) = axes[k].y;
        pose(2, k) = axes[k].z;
    }
    pose.SetTranslation(centre);
    return pose;
}

// Each inner list becomes one group in the same order, so a list's position is the group index the
// tests pass on.
std::vector<CameraGroup> Groups(const std::vector<std::vector<unsigned>>& cameras) {
    std::vector<CameraGroup> groups;
    for (const auto& indices : cameras) {
        CameraGroup group;
        group.name = "pair";
        group.camera_indices = indices;
        groups.push_back(group);
    }
    return groups;
}

TMatrix<float> RotationZ(float degrees, const Point& translation) {
    const float a = degrees * static_cast<float>(M_PI) / 180.0f;
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = std::cos(a);
    m(0, 1) = -std::sin(a);
    m(1, 0) = std::sin(a);
    m(1, 1) = std::cos(a);
    m.SetTranslation(translation);
    return m;
}

// Orthonormal axes, determinant +1 and a last row of 0 0 0 1.
void ExpectRigid(const TMatrix<float>& m) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            float dot = 0.0f;
            // Summing over the rows gives the dot product of two columns: 1 for a column with
            // itself, 0 for two different ones.
            for (int r = 0; r < 3; ++r) dot += m(r, i) * m(r, j);
            EXPECT_NEAR(i == j ? 1.0f : 0.0f, dot, 1e-5f) << "columns " << i << ", " << j;
        }
    }
    const Point x(m(0, 0), m(1, 0), m(2, 0));
    const Point y(m(0, 1), m(1, 1), m(2, 1));
    const Point z(m(0, 2), m(1, 2), m(2, 2));
    // This triple product is the determinant. It is needed besides the dot products because a
    // mirrored frame, say with z negated, passes those but gives -1 here.
    EXPECT_NEAR(1.0f, x.Cross(y).Dot(z), 1e-5f);
    EXPECT_TRUE(m.IsHomogenised());
}

// A converging pair as the simulated rig builds it: both cameras look at a
// point 1.5 m ahead, y axes down, so their y axes are parallel.
struct Rig {
    ExtrinsicParameters extrinsics;
    // Lists the left camera first although its matrix is stored second, so a result that followed
    // storage order instead of the group's indices would have x reversed.
    std::vector<CameraGroup> groups = Groups({{1, 0}});
    Rig() {
        const Point target(0.0f, 0.0f, 1.5f);
        const Point down(0.0f, 1.0f, 0.0f);
        const Point left(-0.15f, 0.0f, 0.0f);
        const Point right(0.15f, 0.0f, 0.0f);
        extrinsics.matrices = {Camera(right, target - right, down),
                               Camera(left, target - left, down)};
    }
};

TEST(CameraGroupPoseTest, ConvergingPairSitsMidwayFacingBackFromTheCameras) {
    const Rig rig;
    TMatrix<float> pose;
    // With an identity reference the result is the pair's frame in unit coordinates, so the
    // expected values can be read straight off the rig.
    ASSERT_EQ(
        0, ComputeCameraGroupPose(TMatrix<float>::Identity(), rig.extrinsics, rig.groups, 0, pose));
    ExpectRigid(pose);
    // The group's first camera is the left one (index 1): x runs from the
    // right camera to the left one.
    EXPECT_NEAR(-1.0f, pose(0, 0), 1e-6f);
    // Follows from the other two axes: with x and z both reversed, only +1 keeps the determinant
    // at +1.
    EXPECT_NEAR(1.0f, pose(1, 1), 1e-6f);
    // z points away from the viewing direction, and the frame sits midway.
    EXPECT_NEAR(-1.0f, pose(2, 2), 1e-6f);
    EXPECT_NEAR(0.0f, pose(0, 3), 1e-7f);
    EXPECT_NEAR(0.0f, pose(1, 3), 1e-7f);
    EXPECT_NEAR(0.0f, pose(2, 3), 1e-7f);
}

TEST(CameraGroupPoseTest, AxesStayRigidForTiltedAndRolledCameras) {
    ExtrinsicParameters extrinsics;
    const Point a(0.3f, -0.1f, 0.05f);
    const Point b(-0.2f, 0.05f, 0.0f);
    // The two `down` vectors differ, so the y axes are neither parallel nor square to the
    // baseline, and the frame cannot simply take over their average.
    extrinsics.matrices = {Camera(a, Point(0.2f, 0.1f, 1.0f), Point(0.1f, 1.0f, 0.0f)),
                           Camera(b, Point(-0.1f, 0.0f, 1.0f), Point(-0.3f, 1.0f, 0.2f))};
    TMatrix<float> pose;
    ASSERT_EQ(0, ComputeCameraGroupPose(TMatrix<float>::Identity(), extrinsics, Groups({{0, 1}}), 0,
                                        pose));
    ExpectRigid(pose);
    const Point x(pose(0, 0), pose(1, 0), pose(2, 0));
    const Point baseline = Unit(a - b);
    // Of the three axes, x has to keep to the line between the cameras exactly. Either direction
    // is accepted here; the converging pair fixes the sign.
    EXPECT_NEAR(1.0f, std::fabs(x.Dot(baseline)), 1e-5f);
    // The midpoint of the two centres, for example (0.3 - 0.2) / 2 = 0.05 for x.
    EXPECT_NEAR(0.05f, pose(0, 3), 1e-6f);
    EXPECT_NEAR(-0.025f, pose(1, 3), 1e-6f);
    EXPECT_NEAR(0.025f, pose(2, 3), 1e-6f);
}

TEST(CameraGroupPoseTest, ResultIsThePairFrameInReferenceCoordinates) {
    const Rig rig;
    TMatrix<float> inUnit;
    ASSERT_EQ(0, ComputeCameraGroupPose(TMatrix<float>::Identity(), rig.extrinsics, rig.groups, 0,
                                        inUnit));
    // Turns and shifts at once, so that leaving out the inverse or swapping the factors changes
    // the result.
    const TMatrix<float> reference = RotationZ(30.0f, Point(0.5f, -1.0f, 2.0f));
    TMatrix<float> inReference;
    ASSERT_EQ(0, ComputeCameraGroupPose(reference, rig.extrinsics, rig.groups, 0, inReference));
    ExpectRigid(inReference);
    // Multiplying by the reference must lead back to the unit frame, which checks the inverse
    // without the test computing one.
    const TMatrix<float> back = reference * inReference;
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(inUnit.m[i], back.m[i], 1e-5f) << "element " << i;
}

TEST(CameraGroupPoseTest, InputsWithoutAPoseAreRefusedAndLeaveThePoseAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const TMatrix<float> identity = TMatrix<float>::Identity();
    TMatrix<float> singular = identity;
    singular(2, 2) = 0.0f;
    TMatrix<float> nearlySingular = identity;
    // The determinant is 1e-9 and not zero, so comparing it with exact zero would let this matrix
    // through.
    nearlySingular(0, 0) = 1e-9f;
    TMatrix<float> notFinite = identity;
    // Sits in the translation; the rotation part stays intact, so a check of that part alone would
    // miss it.
    notFinite(1, 3) = nan;

    struct Row {
        const char* name;
        TMatrix<float> reference;
        std::vector<TMatrix<float>> cameras;  // empty: the rig's
        std::vector<std::vector<unsigned>> groups;
        unsigned index;
    };
    const Rig rig;
    // Keeps its own viewing direction but takes the other camera's place: the baseline has zero
    // length and gives no x axis.
    TMatrix<float> sameSpot = rig.extrinsics.matrices[1];
    sameSpot.SetTranslation(rig.extrinsics.matrices[0].GetTranslation());
    // Negating x and y is a half turn about the viewing direction, so the pose is still rigid. Its
    // y axis becomes (0, -1, 0) against the other camera's (0, 1, 0), and their sum vanishes.
    TMatrix<float> upsideDown = rig.extrinsics.matrices[1];
    for (int r = 0; r < 3; ++r) {
        upsideDown(r, 0) = -upsideDown(r, 0);
        upsideDown(r, 1) = -upsideDown(r, 1);
    }
    TMatrix<float> brokenCamera = rig.extrinsics.matrices[1];
    brokenCamera(0, 1) = nan;
    // Each row spoils one input and leaves the others usable. Camera index 2 is one past the rig's
    // two matrices, as group index 1 is one past the single group.
    const std::vector<Row> rows = {
        {"SingularReference", singular, {}, {{1, 0}}, 0},
        {"NearlySingularReference", nearlySingular, {}, {{1, 0}}, 0},
        {"ReferenceNotFinite", notFinite, {}, {{1, 0}}, 0},
        {"GroupIndexBeyondTheGroups", identity, {}, {{1, 0}}, 1},
        {"GroupOfOneCamera", identity, {}, {{1}}, 0},
        {"CameraWithoutAPose", identity, {}, {{1, 2}}, 0},
        {"BothCamerasAtOnePosition", identity, {rig.extrinsics.matrices[0], sameSpot}, {{0, 1}}, 0},
        {"YAxesCancel", identity, {rig.extrinsics.matrices[0], upsideDown}, {{0, 1}}, 0},
        {"CameraPoseNotFinite", identity, {rig.extrinsics.matrices[0], brokenCamera}, {{0, 1}}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExtrinsicParameters extrinsics = rig.extrinsics;
        if (!row.cameras.empty()) extrinsics.matrices = row.cameras;
        // Starts from a pose that is neither identity nor zero, so a function that resets its
        // output before refusing is caught by the comparison with `before`.
        TMatrix<float> pose = RotationZ(10.0f, Point(1.0f, 2.0f, 3.0f));
        const TMatrix<float> before = pose;
        EXPECT_EQ(
            kCameraGroupPoseInvalid,
            ComputeCameraGroupPose(row.reference, extrinsics, Groups(row.groups), row.index, pose));
        EXPECT_EQ(before, pose);
    }
}

}  // namespace
