// Rectified stereo pairs: the default pair's geometry, and for toed-in and
// rotated pairs that true correspondences land on equal rows, satisfy the
// epipolar constraint and triangulate back to their point.

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "simcam/RigFixture.h"
#include "cameras/DistortionMap.h"
#include "cameras/StereoRectification.h"
#include "foundation/koa_vecmat.h"

namespace {

// Distance in pixels of the ideal pixel p0 of camera 0 from the epipolar
// line of the ideal pixel p1 of camera 1.
double EpipolarDistance(const KOA_PAR_CAMERA& pair, const TPoint<float>& p0,
                        const TPoint<float>& p1) {
    // With a last coordinate of 1 the pixel is homogeneous, so its product with the fundamental
    // matrix is a line (a, b, c) in image 0: the points where a*x + b*y + c = 0.
    const float h1[3] = {p1.x, p1.y, 1};
    float line[3];
    koa_mult_mat33vect3(pair.fundamental, h1, line);
    const double residual = double(p0.x) * line[0] + double(p0.y) * line[1] + line[2];
    // The residual scales with the matrix; dividing by the length of the normal (a, b) leaves
    // pixels, which the fixed thresholds below rely on.
    return std::fabs(residual) / std::hypot(double(line[0]), double(line[1]));
}

TPoint<float> ToFloat(const TPoint<double>& p) {
    return TPoint<float>(static_cast<float>(p.x), static_cast<float>(p.y));
}

}  // namespace

TEST(RectificationTest, DefaultPairIsAlreadyRectified) {
    rigfixture::Rig rig(2);
    KOA_PAR_CAMERA pair;
    koa_make_parcam(&rig[0], &rig[1], &pair);
    EXPECT_NEAR(pair.baseline, 0.2f, 1e-6);
    EXPECT_NEAR(pair.focal / pair.pixelsize, 583.333f, 1e-3);
    // The rectified frame is the unit's frame: rotation part of world2cam is
    // the identity, and the two cameras differ only in their centre.
    for (int c = 0; c < 3; ++c) {
        // The matrix is stored by columns, element (r, c) at 4 * c + r, so the translation sits in
        // elements 12 to 14.
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(pair.cam[0].world2cam[4 * c + r], r == c ? 1 : 0, 1e-6);
        }
    }
    // With an identity rotation the translation is minus the camera centre: camera 0 sits at x =
    // -0.1 and camera 1 at x = 0.1, hence the baseline of 0.2.
    EXPECT_NEAR(pair.cam[0].world2cam[12], 0.1f, 1e-6);
    EXPECT_NEAR(pair.cam[1].world2cam[12], -0.1f, 1e-6);
    EXPECT_EQ(pair.cam[0].dist2cormap, nullptr);

    for (int k = 0; k < 2; ++k) {
        const TPoint<float> pixel(100.5f, 400.25f);
        TPoint<float> rectified;
        koa_rectify_point(&pair, k, pixel, rectified);
        // Rectified coordinates count from the principal point, not from the image corner. This
        // pair needs no rotation, so only that shift remains: 100.5 - 320 = -219.5 and 400.25 -
        // 240 = 160.25.
        EXPECT_NEAR(rectified.x, 100.5f - 320, 1e-3);
        EXPECT_NEAR(rectified.y, 400.25f - 240, 1e-3);
        TPoint<float> back;
        koa_derectify_point(&pair, k, rectified, back);
        EXPECT_NEAR(back.x, pixel.x, 1e-3);
        EXPECT_NEAR(back.y, pixel.y, 1e-3);
    }
    // Indices 2 and -1 name no camera of the pair, so the output must keep the value it had before
    // the call.
    TPoint<float> untouched(-5, -5);
    koa_rectify_point(&pair, 2, TPoint<float>(1, 1), untouched);
    koa_derectify_point(&pair, -1, TPoint<float>(1, 1), untouched);
    EXPECT_EQ(untouched, TPoint<float>(-5, -5));
    std::vector<TPoint<float>> list = {{1, 2}, {3, 4}};
    std::vector<TPoint<float>> out;
    koa_rectify_points(&pair, 2, list, out);
    // Even for a bad index the list call yields one output per input; the values themselves are
    // not checked.
    EXPECT_EQ(out.size(), 2u);

    TPoint<float> left;
    TPoint<float> right;
    // The point is midway between the cameras at depth 1, so it projects to 583.333 * 0.1 / 1 =
    // 58.333 on the left and to -58.333 on the right. The way back divides focal * baseline by the
    // disparity: 583.333 * 0.2 / 116.667 = 1.
    koa_compute_2Dpoint(&pair, TVector<float>(0, 0, 1), left, right);
    EXPECT_NEAR(left.x, 58.333f, 1e-3);
    EXPECT_NEAR(left.y, 0, 1e-6);
    EXPECT_NEAR(right.x, -58.333f, 1e-3);
    TVector<float> point(9, 9, 9);
    ASSERT_EQ(koa_compute_3Dpoint(&pair, left, right, point), 1);
    EXPECT_NEAR(point.x, 0, 1e-6);
    EXPECT_NEAR(point.y, 0, 1e-6);
    EXPECT_NEAR(point.z, 1, 1e-6);

    // These are the same two views as image pixels, 320 + 58.333 and 320 - 58.333. Epipolar lines
    // of this pair are the rows, so moving one pixel to row 250 gives a distance of 10.
    EXPECT_LT(EpipolarDistance(pair, {378.333f, 240}, {261.667f, 240}), 1e-3);
    EXPECT_NEAR(EpipolarDistance(pair, {378.333f, 240}, {261.667f, 250}), 10.0, 1e-3);
}

TEST(RectificationTest, ToedInAndRotatedPairsPutCorrespondencesOnOneRow) {
    struct Case {
        const char* name;
        rigfixture::StereoOptions options;
        float secondFocal = 0;  // when set, the second camera's own lens
    };
    std::vector<Case> cases(4);
    cases[0].name = "toed in";
    cases[1].name = "second camera rolled and raised";
    cases[1].options.rollDegrees = 5;
    cases[1].options.heightOffset = 0.03f;
    cases[2].name = "wide, strongly rolled";
    cases[2].options.baseline = 0.3f;
    cases[2].options.convergence = 1.2f;
    cases[2].options.rollDegrees = -12;
    cases[3].name = "different focal lengths";
    cases[3].options.intrinsics.focal = 4.0f;
    cases[3].options.intrinsics.cx = 300;
    cases[3].options.rollDegrees = 3;
    cases[3].secondFocal = 3.2f;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        rigfixture::Rig rig = rigfixture::MakeStereoRig(tc.options);
        if (tc.secondFocal > 0) {
            rig[1].focal = tc.secondFocal;
            rig[1].sy = 1.01f;
            // The rig was built with one lens for both cameras, so im2cam has to be computed again
            // after focal and sy change and before the pair is made from it.
            koa_compute_im2cam(&rig[1]);
        }
        KOA_PAR_CAMERA pair;
        koa_make_parcam(&rig[0], &rig[1], &pair);
        // The baseline is the distance between the two centres, so a raised second camera
        // lengthens it, while roll and convergence do not.
        EXPECT_NEAR(pair.baseline, std::hypot(tc.options.baseline, tc.options.heightOffset), 1e-6);
        for (const TVector<float>& p : rigfixture::VolumePoints()) {
            const TPoint<float> ideal0 = ToFloat(rigfixture::IdealPixel(rig[0], p));
            const TPoint<float> ideal1 = ToFloat(rigfixture::IdealPixel(rig[1], p));
            TPoint<float> r0;
            TPoint<float> r1;
            koa_rectify_point(&pair, 0, ideal0, r0);
            koa_rectify_point(&pair, 1, ideal1, r1);
            EXPECT_NEAR(r0.y, r1.y, 0.01) << p.x << " " << p.y << " " << p.z;
            EXPECT_GT(r0.x, r1.x);  // positive disparity in front of the pair
            // The fundamental matrix relates the unrectified images, so the ideal pixels go in
            // here and not r0 and r1.
            EXPECT_LT(EpipolarDistance(pair, ideal0, ideal1), 0.01);

            TVector<float> q;
            ASSERT_EQ(koa_compute_3Dpoint(&pair, r0, r1, q), 1);
            // The result is compared in the rig's own frame, so triangulation also has to undo the
            // rotation that rectification applied.
            EXPECT_NEAR(q.x, p.x, 1e-3);
            EXPECT_NEAR(q.y, p.y, 1e-3);
            EXPECT_NEAR(q.z, p.z, 1e-3);

            TPoint<float> left;
            TPoint<float> right;
            koa_compute_2Dpoint(&pair, p, left, right);
            // Projecting the point straight into the rectified views must agree with projecting it
            // into the real cameras and rectifying the pixels.
            EXPECT_NEAR(left.x, r0.x, 0.01);
            EXPECT_NEAR(left.y, r0.y, 0.01);
            EXPECT_NEAR(right.x, r1.x, 0.01);
            EXPECT_NEAR(right.y, r1.y, 0.01);
        }
        // A pixel one row off is off the epipolar line by about that much.
        const TVector<float> p(0.1f, 0.05f, 1.4f);
        const TPoint<float> ideal0 = ToFloat(rigfixture::IdealPixel(rig[0], p));
        TPoint<float> moved = ToFloat(rigfixture::IdealPixel(rig[1], p));
        moved.y += 2;
        // How far the line moves in image 0 for a shift of 2 rows in image 1 depends on roll and
        // on both focal lengths, so the bound is well below 2.
        EXPECT_GT(EpipolarDistance(pair, ideal0, moved), 1.0);
    }
}

// Observed (distorted) markers go through the correction map before
// rectification; the rows then still agree.
TEST(RectificationTest, CorrectedObservationsOfADistortedPairShareRows) {
    rigfixture::StereoOptions options;
    options.rollDegrees = 4;
    options.intrinsics.distortion[0] = -0.25f;
    options.intrinsics.distortion[1] = 0.08f;
    rigfixture::Rig rig = rigfixture::MakeStereoRig(options);
    KOA_PAR_CAMERA pair;
    ASSERT_EQ(koa_get_parcam(&rig[0], &rig[1], &pair), 1);
    ASSERT_NE(rig[0].dist2cormap, nullptr);
    ASSERT_NE(rig[1].dist2cormap, nullptr);
    int seen = 0;
    for (const TVector<float>& p : rigfixture::VolumePoints()) {
        TPoint<float> rectified[2];
        bool visible = true;
        for (int k = 0; k < 2; ++k) {
            const TPoint<double> ideal = rigfixture::IdealPixel(rig[k], p);
            const float in[2] = {static_cast<float>(ideal.x), static_cast<float>(ideal.y)};
            float observed[2];
            koad_DistortPixel(&rig[k], in, observed);
            // A point counts only if both distorted pixels fall inside their images; one miss in
            // either camera drops it.
            visible =
                visible && rigfixture::InImage(rig[k], TPoint<double>(observed[0], observed[1]));
            std::vector<TPoint<float>> raw = {{observed[0], observed[1]}};
            std::vector<TPoint<float>> corrected;
            koa_correct_points(&rig[k], 1, raw, corrected);
            koa_rectify_point(&pair, k, corrected[0], rectified[k]);
        }
        if (!visible) continue;
        ++seen;
        EXPECT_NEAR(rectified[0].y, rectified[1].y, 0.1);
        TVector<float> q;
        ASSERT_EQ(koa_compute_3Dpoint(&pair, rectified[0], rectified[1], q), 1);
        // The depth tolerance is relative, 0.015 at a depth of 1.5, because the same disparity
        // error costs more depth the farther away a point is.
        EXPECT_NEAR(q.z, p.z, 0.01 * p.z);
    }
    // Without this count the test would pass even if every point had been skipped as invisible.
    EXPECT_GT(seen, 20);

    // The maps exist now, so a second call builds none.
    float(*map)[2] = rig[1].dist2cormap;
    koa_get_parcam(&rig[0], &rig[1], &pair);
    EXPECT_EQ(rig[1].dist2cormap, map);
}

TEST(RectificationTest, NoPointWithoutPositiveDisparity) {
    rigfixture::Rig rig(2);
    KOA_PAR_CAMERA pair;
    koa_make_parcam(&rig[0], &rig[1], &pair);
    struct Case {
        TPoint<float> left, right;
    };
    const Case cases[] = {
        {{10, 5}, {10, 5}},   // zero disparity: at infinity
        {{-20, 5}, {30, 5}},  // negative: behind the cameras
        {{NAN, 5}, {30, 5}},  // not a number
        {{INFINITY, 5}, {30, 5}},
    };
    // Disparity is left.x - right.x, here 0, -50, not a number and infinite. The infinite one
    // would pass a plain "greater than zero" test, so it needs rejecting on its own. The output
    // must stay as it was.
    for (const Case& tc : cases) {
        TVector<float> out(7, 8, 9);
        EXPECT_EQ(koa_compute_3Dpoint(&pair, tc.left, tc.right, out), 0);
        EXPECT_EQ(out, TVector<float>(7, 8, 9));
    }
    const float left[3][2] = {{58.333f, 0}, {10, 0}, {-5, 0}};
    const float right[3][2] = {{-58.333f, 0}, {10, 0}, {5, 0}};
    float out[3][3];
    // One bad row makes the whole call return 0, yet the good row is still written. Unlike the
    // single-point call, bad rows are overwritten with NaN: disparities of 0 and -5 - 5 = -10 give
    // no point.
    EXPECT_EQ(koa_compute_3Dpoints(&pair, left, right, 3, out), 0);
    EXPECT_NEAR(out[0][2], 1.0f, 1e-4);
    EXPECT_TRUE(std::isnan(out[1][0]) && std::isnan(out[1][1]) && std::isnan(out[1][2]));
    EXPECT_TRUE(std::isnan(out[2][2]));
    // With a count of 1 only the good first row is looked at, so the call succeeds.
    EXPECT_EQ(koa_compute_3Dpoints(&pair, left, right, 1, out), 1);
}

TEST(RectificationTest, SetExtrinsicOfAPairRebuildsIt) {
    rigfixture::Rig rig(2);
    KOA_PAR_CAMERA pair;
    float pose0[16];
    float pose1[16];
    koa_ident_mat44(pose0);
    koa_ident_mat44(pose1);
    pose0[12] = -0.2f;
    pose1[12] = 0.2f;
    pose1[13] = 0.1f;
    ASSERT_EQ(koa_set_extrinsic(&rig[0], pose0, &rig[1], pose1, &pair), 1);
    // The poses give camera positions, so the centres differ by 0.4 in x and 0.1 in y. world2cam
    // is the inverse of the pose, which turns the 0.1 in y into -0.1.
    EXPECT_NEAR(pair.baseline, std::hypot(0.4f, 0.1f), 1e-6);
    EXPECT_FLOAT_EQ(rig[1].world2cam[13], -0.1f);
}
