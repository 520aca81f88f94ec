// The tracker view's plain computations: the reference inverse, the camera
// pyramids and their intersection into a pair's tracking volume, the
// housing's colour and lift, and the choice of the picked pair.

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cameras/CameraModel.h"
#include "views/HousingModel.h"
#include "views/TrackerTestSupport.h"
#include "views/TrackerViewGeometry.h"

namespace {

using namespace zavclient;
using viewstest::Place;

// Rotation about x by `degrees`, then the translation.
TMatrix<float> Pose(float degrees, float x, float y, float z) {
    TMatrix<float> m = Place(x, y, z);
    const float a = degrees * 3.14159265f / 180.f;
    m(1, 1) = std::cos(a);
    m(1, 2) = -std::sin(a);
    m(2, 1) = std::sin(a);
    m(2, 2) = std::cos(a);
    return m;
}

// Signed distance of p from the face's plane (positive outside).
float Outside(const ConvexPolygon& face, const ConvexPoint& p) {
    const ConvexPoint& q = face.vertices[0];
    return face.normal[0] * (p[0] - q[0]) + face.normal[1] * (p[1] - q[1]) +
           face.normal[2] * (p[2] - q[2]);
}

bool Inside(const ConvexSolid& solid, const ConvexPoint& p, float tolerance) {
    for (const ConvexPolygon& face : solid.faces) {
        if (Outside(face, p) > tolerance) return false;
    }
    return true;
}

KOA_CAMERA Camera(int index) {
    KOA_CAMERA camera{};
    koa_init_camera(&camera, index);
    camera.dist2cormap = nullptr;
    return camera;
}

TEST(TrackerViewGeometryTest, InverseUndoesARigidPoseAndRefusesASingularMatrix) {
    const TMatrix<float> pose = Pose(35.f, 0.2f, -1.f, 3.f);
    TMatrix<float> inverse = pose;
    ASSERT_TRUE(InvertMatrix(inverse));
    const TMatrix<float> product = pose * inverse;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(product(r, c), r == c ? 1.f : 0.f, 1e-5f);
    }

    TMatrix<float> singular = pose;
    for (int c = 0; c < 4; ++c) singular(3, c) = 0.f;
    const TMatrix<float> before = singular;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InvertMatrix(singular));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Singular matrix in Matrix::Inverse()\n");
    for (int i = 0; i < 16; ++i) EXPECT_EQ(singular.m[i], before.m[i]);
}

// A pyramid faces outwards, reaches 3 m and is turned by its pose: with an
// identity camera pose the 90 degree turn puts the wider (image width)
// opening along y.
TEST(TrackerViewGeometryTest, PyramidFacesOutwardsAndFollowsItsPose) {
    const float wide = 2.f * std::atan2(0.5f, 1.f), narrow = 2.f * std::atan2(0.25f, 1.f);
    const ConvexSolid pyramid = CameraPyramid(RotationZ90(), wide, narrow);
    ASSERT_EQ(pyramid.faces.size(), 5u);
    EXPECT_TRUE(Inside(pyramid, {0.f, 0.f, 1.5f, 1.f}, 0.f));
    EXPECT_FALSE(Inside(pyramid, {0.f, 0.f, -0.1f, 1.f}, 0.f));
    EXPECT_FALSE(Inside(pyramid, {0.f, 0.f, 3.1f, 1.f}, 0.f));
    float maxX = 0.f, maxY = 0.f;
    for (const ConvexPolygon& face : pyramid.faces) {
        for (const ConvexPoint& v : face.vertices) {
            EXPECT_LE(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), kVolumeDepth + 1e-4f);
            maxX = std::max(maxX, std::fabs(v[0]));
            maxY = std::max(maxY, std::fabs(v[1]));
        }
        EXPECT_EQ(face.colour, kVolumeColour);
    }
    EXPECT_NEAR(
        maxY,
        kVolumeDepth * std::sin(wide / 2.f) /
            std::sqrt(std::pow(std::sin(wide / 2.f), 2.f) + std::pow(std::sin(narrow / 2.f), 2.f) +
                      std::pow(std::cos(wide / 2.f), 2.f)),
        1e-4f);
    EXPECT_GT(maxY, maxX);

    // Turned upside down about x and moved: the pyramid looks along -z.
    const ConvexSolid moved =
        CameraPyramid(Pose(180.f, 1.f, 2.f, 0.f) * RotationZ90(), wide, narrow);
    EXPECT_TRUE(Inside(moved, {1.f, 2.f, -1.5f, 1.f}, 0.f));
    EXPECT_FALSE(Inside(moved, {1.f, 2.f, 1.5f, 1.f}, 0.f));
}

// The volume of a pair 0.3 m apart lies inside both cameras' pyramids,
// covers the space in front of both, and moves with the inverse reference.
TEST(TrackerViewGeometryTest, VolumeIsTheIntersectionOfBothPyramids) {
    const KOA_CAMERA a = Camera(0), b = Camera(1);
    const TMatrix<float> poseA = Place(-0.15f, 0.f, 0.f);
    const TMatrix<float> poseB = Place(0.15f, 0.f, 0.f);
    const ConvexSolid volume = BuildVolumeSolid(TMatrix<float>::Identity(), poseA, poseB, a, b);
    ASSERT_FALSE(volume.faces.empty());

    const auto openingW = 2.f * std::atan2(a.width * a.pixelsize, 2.f * a.focal);
    const auto openingH = 2.f * std::atan2(a.height * a.pixelsize, 2.f * a.focal);
    const ConvexSolid pyramidA = CameraPyramid(poseA * RotationZ90(), openingW, openingH);
    const ConvexSolid pyramidB = CameraPyramid(poseB * RotationZ90(), openingW, openingH);
    for (const ConvexPolygon& face : volume.faces) {
        for (const ConvexPoint& v : face.vertices) {
            EXPECT_TRUE(Inside(pyramidA, v, 1e-3f));
            EXPECT_TRUE(Inside(pyramidB, v, 1e-3f));
        }
    }
    EXPECT_TRUE(Inside(volume, {0.f, 0.f, 1.5f, 1.f}, 0.f));
    // Right in front of one camera the other does not see.
    EXPECT_FALSE(Inside(volume, {-0.15f, 0.f, 0.1f, 1.f}, 0.f));

    // A reference 1 m along z moves the whole volume 1 m back.
    TMatrix<float> inverse = Place(0.f, 0.f, 1.f);
    ASSERT_TRUE(InvertMatrix(inverse));
    const ConvexSolid moved = BuildVolumeSolid(inverse, poseA, poseB, a, b);
    ASSERT_EQ(moved.faces.size(), volume.faces.size());
    for (std::size_t f = 0; f < volume.faces.size(); ++f) {
        ASSERT_EQ(moved.faces[f].vertices.size(), volume.faces[f].vertices.size());
        for (std::size_t v = 0; v < volume.faces[f].vertices.size(); ++v) {
            EXPECT_NEAR(moved.faces[f].vertices[v][2], volume.faces[f].vertices[v][2] - 1.f, 1e-4f);
        }
    }
}

// Each camera's pyramid uses its own focal length: a longer lens on the
// second camera narrows the volume.
TEST(TrackerViewGeometryTest, LongerFocalLengthNarrowsTheVolume) {
    KOA_CAMERA a = Camera(0), b = Camera(1);
    const TMatrix<float> poseA = Place(-0.15f, 0.f, 0.f);
    const TMatrix<float> poseB = Place(0.15f, 0.f, 0.f);
    const ConvexSolid wide = BuildVolumeSolid(TMatrix<float>::Identity(), poseA, poseB, a, b);
    b.focal *= 3.f;
    const ConvexSolid narrow = BuildVolumeSolid(TMatrix<float>::Identity(), poseA, poseB, a, b);
    const ConvexPoint nearEdge{0.f, 0.9f, 2.0f, 1.f};
    EXPECT_TRUE(Inside(wide, nearEdge, 0.f));
    EXPECT_FALSE(Inside(narrow, nearEdge, 0.f));
}

TEST(TrackerViewGeometryTest, HousingColourAndLift) {
    const std::array<float, 4> red{{1.f, 0.f, 0.f, 1.f}}, grey{{0.8f, 0.8f, 0.8f, 1.f}};
    const struct {
        bool selection;
        int index, selected;
        std::size_t pairs;
        std::array<float, 4> colour;
        const char* what;
    } cases[] = {{true, 1, 1, 2, red, "selected pair of two"},
                 {true, 0, 1, 2, grey, "the other pair"},
                 {true, 0, 0, 1, grey, "the only pair"},
                 {false, 1, 1, 2, grey, "picking off"},
                 {true, 0, -1, 3, grey, "nothing selected"}};
    for (const auto& c : cases) {
        EXPECT_EQ(HousingColour(c.selection, c.index, c.selected, c.pairs), c.colour) << c.what;
    }
    EXPECT_FLOAT_EQ(HousingLift(HousingModel::kLarge), 0.05f);
    EXPECT_FLOAT_EQ(HousingLift(HousingModel::kMiddle), 0.095f);
    EXPECT_FLOAT_EQ(HousingLift(HousingModel::kSmall), 0.02f);
}

TEST(TrackerViewGeometryTest, PickChoosesTheNearestPairWithin20Centimetres) {
    const std::vector<TMatrix<float>> poses{Place(0.f, 0.f, 0.f), Place(1.f, 0.f, 0.f),
                                            Place(1.25f, 0.f, 0.f)};
    const struct {
        std::array<float, 3> point;
        int chosen;
        const char* what;
    } cases[] = {{{0.f, 0.25f, 0.f}, -1, "0.25 m from every pair"},
                 {{0.f, 0.f, 0.19f}, 0, "0.19 m from the first"},
                 {{1.05f, 0.f, 0.f}, 1, "nearer to the second"},
                 {{1.125f, 0.f, 0.f}, 1, "equally near: the earlier"},
                 {{1.2f, 0.f, 0.f}, 2, "nearer to the third"},
                 {{0.f, 0.2f, 0.f}, -1, "exactly 0.2 m"}};
    for (const auto& c : cases) EXPECT_EQ(NearestPair(c.point, poses), c.chosen) << c.what;

    // A pair without a pose (not a number) is never chosen.
    std::vector<TMatrix<float>> missing{Place(std::numeric_limits<float>::quiet_NaN(), 0, 0),
                                        Place(0.1f, 0.f, 0.f)};
    EXPECT_EQ(NearestPair({0.f, 0.f, 0.f}, missing), 1);
    EXPECT_EQ(NearestPair({0.f, 0.f, 0.f}, {}), -1);
}

}  // namespace
