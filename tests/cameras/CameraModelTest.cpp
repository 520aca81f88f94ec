// The camera record, its intrinsics, viewing rays, the two distortion models
// and the correction map.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "simcam/RigFixture.h"
#include "cameras/CameraModel.h"
#include "cameras/DistortionMap.h"
#include "foundation/koa_vecmat.h"

namespace {

// A camera whose correction map is released at scope end.
struct ScopedCamera {
    KOA_CAMERA cam;
    explicit ScopedCamera(int index = 0) { koa_init_camera(&cam, index); }
    ~ScopedCamera() { koad_destroy_dist2cormap(&cam); }
};

// A hand-made map whose entry for observed pixel (x, y) is
// (1000 x + y, 2000 x + 3 y), so that every interpolation weight shows in
// the result.
void InstallLinearMap(KOA_CAMERA* cam) {
    auto* map = static_cast<float(*)[2]>(
        std::malloc(sizeof(float[2]) * static_cast<size_t>(cam->width) * cam->height));
    for (int x = 0; x < cam->width; ++x) {
        for (int y = 0; y < cam->height; ++y) {
            map[x * cam->height + y][0] = 1000.0f * x + y;
            map[x * cam->height + y][1] = 2000.0f * x + 3.0f * y;
        }
    }
    cam->dist2cormap = map;
}

KOA::CameraIntrinsics Barrel() {
    KOA::CameraIntrinsics in;
    const float k[4] = {-0.3f, 0.1f, 0.001f, -0.0005f};
    for (int i = 0; i < 4; ++i) in.distortion[i] = k[i];
    return in;
}

KOA::CameraIntrinsics Pincushion() {
    KOA::CameraIntrinsics in;
    in.distortion[0] = 0.2f;
    in.cx = 331.5f;
    in.cy = 236.25f;
    return in;
}

KOA::CameraIntrinsics Fisheye() {
    KOA::CameraIntrinsics in;
    const float k[4] = {0.05f, -0.01f, 0.002f, -0.0003f};
    for (int i = 0; i < 4; ++i) in.distortion[i] = k[i];
    in.fisheye = true;
    return in;
}

void BuildCamera(const KOA::CameraIntrinsics& in, KOA_CAMERA* cam) {
    float pose[16];
    koa_ident_mat44(pose);
    KOA::BuildCamera(in, pose, cam);
}

}  // namespace

TEST(CameraModelTest, DefaultsPlaceEvenCamerasLeftAndOddRight) {
    ScopedCamera left(0);
    ScopedCamera right(1);
    EXPECT_FLOAT_EQ(left.cam.cam2world[12], -0.1f);
    EXPECT_FLOAT_EQ(right.cam.cam2world[12], 0.1f);
    EXPECT_FLOAT_EQ(left.cam.world2cam[12], 0.1f);
    for (const KOA_CAMERA* cam : {&left.cam, &right.cam}) {
        EXPECT_NEAR(cam->cam2im[0], 583.333f, 1e-3);
        EXPECT_NEAR(cam->cam2im[4], 583.333f, 1e-3);
        EXPECT_FLOAT_EQ(cam->cam2im[6], 320.0f);
        EXPECT_FLOAT_EQ(cam->cam2im[7], 240.0f);
        EXPECT_NEAR(cam->im2cam[0] * cam->cam2im[0], 1.0f, 1e-6);
        EXPECT_NEAR(cam->im2cam[6], -320.0f / 583.333f, 1e-6);
        EXPECT_EQ(cam->width, 640);
        EXPECT_EQ(cam->height, 480);
        EXPECT_EQ(cam->fisheye, 0);
        EXPECT_EQ(cam->dist2cormap, nullptr);
    }
    EXPECT_EQ(koa_init_camera(nullptr, 0), 0);
}

TEST(CameraModelTest, SetExtrinsicUpdatesInverseAndKeepsMap) {
    ScopedCamera c;
    koad_create_dist2cormap(&c.cam);
    float(*map)[2] = c.cam.dist2cormap;
    float pose[16];
    koa_create_rotmat44Y(pose, 0.3f);
    pose[12] = 0.5f;
    pose[13] = -0.2f;
    pose[14] = 0.1f;
    EXPECT_EQ(koa_set_extrinsic(&c.cam, pose), 1);
    float product[16];
    koa_mult_mat44mat44(c.cam.world2cam, c.cam.cam2world, product);
    float identity[16];
    koa_ident_mat44(identity);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(product[i], identity[i], 1e-6) << i;
    EXPECT_EQ(c.cam.dist2cormap, map);
}

TEST(CameraModelTest, ViewingRaysStartAtTheOpticalCentre) {
    auto rig = rigfixture::MakeStereoRig();
    const KOA_CAMERA& cam = rig[1];
    const TVector<float> point(0.05f, -0.1f, 1.2f);
    const TPoint<double> ideal = rigfixture::IdealPixel(cam, point);
    const float pixels[2][2] = {{cam.cx, cam.cy},
                                {static_cast<float>(ideal.x), static_cast<float>(ideal.y)}};
    float origin[3];
    float directions[2][3];
    koa_compute_3Dlines(&cam, pixels, 2, origin, directions);
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(origin[i], cam.cam2world[12 + i]);
    // The principal point looks along the camera's z axis.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(directions[0][i], cam.cam2world[8 + i], 1e-6);
    // The ray through a point's pixel passes through the point.
    const float toPoint[3] = {point.x - origin[0], point.y - origin[1], point.z - origin[2]};
    float unit[3];
    koa_normalize_vect3(toPoint, unit);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(directions[1][i], unit[i], 1e-5);
}

TEST(DistortionTest, WithoutCoefficientsEveryPixelMapsOntoItself) {
    ScopedCamera c;
    const float p[2] = {12.25f, 400.5f};
    float d[2];
    koad_DistortPixel(&c.cam, p, d);
    EXPECT_NEAR(d[0], p[0], 1e-4);
    EXPECT_NEAR(d[1], p[1], 1e-4);
    koad_create_dist2cormap(&c.cam);
    ASSERT_NE(c.cam.dist2cormap, nullptr);
    for (int x = 0; x < c.cam.width; ++x) {
        for (int y = 0; y < c.cam.height; ++y) {
            const float* e = c.cam.dist2cormap[x * c.cam.height + y];
            ASSERT_NEAR(e[0], x, 1e-3) << x << "," << y;
            ASSERT_NEAR(e[1], y, 1e-3) << x << "," << y;
        }
    }
}

TEST(DistortionTest, FisheyeKeepsThePrincipalPoint) {
    ScopedCamera c;
    BuildCamera(Fisheye(), &c.cam);
    const float centre[2] = {320, 240};
    float d[2];
    koad_DistortPixel(&c.cam, centre, d);
    EXPECT_FLOAT_EQ(d[0], 320);
    EXPECT_FLOAT_EQ(d[1], 240);
    koad_create_dist2cormap(&c.cam);
    const float* e = c.cam.dist2cormap[320 * c.cam.height + 240];
    EXPECT_NEAR(e[0], 320, 1e-4);
    EXPECT_NEAR(e[1], 240, 1e-4);
}

// Every observed pixel of the image, corners included, is corrected to an
// ideal pixel that the forward model takes back to it; and ideal pixels
// that the lens puts inside the image come back through the interpolated
// correction. The map refines each axis on its own, so strongly bent image
// regions keep an error of up to about a tenth of a pixel; a fault in the
// map (an index off by one, axes swapped, a table that stops short of the
// corners) is off by far more.
TEST(DistortionTest, RoundTripCoversTheWholeImageForBothModels) {
    struct Case {
        const char* name;
        KOA::CameraIntrinsics intrinsics;
        double tolerance;  // pixels
    };
    KOA::CameraIntrinsics mild;
    mild.distortion[0] = -0.1f;
    mild.distortion[1] = 0.02f;
    const Case cases[] = {{"mild barrel", mild, 0.04},
                          {"strong barrel", Barrel(), 0.15},
                          {"pincushion", Pincushion(), 0.1},
                          {"fisheye", Fisheye(), 0.1}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        ScopedCamera c;
        BuildCamera(tc.intrinsics, &c.cam);
        koad_create_dist2cormap(&c.cam);
        ASSERT_NE(c.cam.dist2cormap, nullptr);
        const int w = c.cam.width;
        const int h = c.cam.height;
        double worst = 0;
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y) {
                const float observed[2] = {static_cast<float>(x), static_cast<float>(y)};
                float ideal[2] = {-1e6f, -1e6f};
                koad_CorrectPixel(&c.cam, 0, observed, ideal);
                float back[2];
                koad_DistortPixel(&c.cam, ideal, back);
                worst = std::max(worst, std::hypot(double(back[0]) - x, double(back[1]) - y));
            }
        }
        EXPECT_LT(worst, tc.tolerance);
        // The corners bend the most; they are part of the sweep above, and
        // here they also go the other way round.
        const float corners[4][2] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}};
        for (const auto& corner : corners) {
            float ideal[2];
            koad_CorrectPixel(&c.cam, 1, corner, ideal);
            float back[2];
            koad_DistortPixel(&c.cam, ideal, back);
            EXPECT_NEAR(back[0], corner[0], tc.tolerance);
            EXPECT_NEAR(back[1], corner[1], tc.tolerance);
        }
        for (float ix = -40; ix < w + 40; ix += 7.3f) {
            for (float iy = -40; iy < h + 40; iy += 6.1f) {
                const float ideal[2] = {ix, iy};
                float observed[2];
                koad_DistortPixel(&c.cam, ideal, observed);
                if (observed[0] < 0 || observed[1] < 0 || observed[0] > w - 1 ||
                    observed[1] > h - 1) {
                    continue;
                }
                float corrected[2];
                koad_CorrectPixel(&c.cam, 1, observed, corrected);
                ASSERT_NEAR(corrected[0], ix, tc.tolerance) << ix << "," << iy;
                ASSERT_NEAR(corrected[1], iy, tc.tolerance) << ix << "," << iy;
            }
        }
    }
}

TEST(DistortionTest, MapOfACameraIsNeverReplaced) {
    ScopedCamera c;
    InstallLinearMap(&c.cam);
    float(*map)[2] = c.cam.dist2cormap;
    koad_create_dist2cormap(&c.cam);
    EXPECT_EQ(c.cam.dist2cormap, map);
    koad_destroy_dist2cormap(&c.cam);
    EXPECT_EQ(c.cam.dist2cormap, nullptr);
    koad_destroy_dist2cormap(&c.cam);  // harmless without a map
}

TEST(DistortionTest, CorrectionTruncatesAndInterpolatesOnlyInsideTheImage) {
    ScopedCamera c;
    InstallLinearMap(&c.cam);
    auto entry = [](float x, float y) {
        return std::vector<float>{1000 * x + y, 2000 * x + 3 * y};
    };
    struct Case {
        float x, y;
        int interpolate;
        std::vector<float> expected;
    };
    const Case cases[] = {
        {-0.5f, 10, 0, entry(0, 10)},           // truncation toward zero
        {-0.5f, 10.5f, 1, entry(0, 10.5f)},     // left of column 0: only along y
        {639.5f, 10.5f, 1, entry(639, 10.5f)},  // last column: only along y
        {20.5f, 10.0f, 1, entry(20.5f, 10)},    // whole row: only along x
        {20.25f, 478.75f, 1, entry(20.25f, 478.75f)},
        {20.25f, 479.5f, 1, entry(20.25f, 479)},  // last row: only along x
        {20.75f, 10.25f, 0, entry(20, 10)},
    };
    for (const Case& tc : cases) {
        const float in[2] = {tc.x, tc.y};
        float out[2] = {-1, -1};
        koad_CorrectPixel(&c.cam, tc.interpolate, in, out);
        EXPECT_FLOAT_EQ(out[0], tc.expected[0]) << tc.x << "," << tc.y;
        EXPECT_FLOAT_EQ(out[1], tc.expected[1]) << tc.x << "," << tc.y;
    }
    // Outside the image (and not a number) nothing is written.
    const float outside[][2] = {{640, 10},   {-1, 10}, {10, 480},
                                {10, -1.5f}, {NAN, 3}, {3, INFINITY}};
    for (const auto& p : outside) {
        float out[2] = {-7, -7};
        koad_CorrectPixel(&c.cam, 1, p, out);
        EXPECT_EQ(out[0], -7) << p[0] << "," << p[1];
        EXPECT_EQ(out[1], -7) << p[0] << "," << p[1];
    }
}

TEST(DistortionTest, PointsThatCannotBeCorrectedPassThroughAsObserved) {
    ScopedCamera c;
    InstallLinearMap(&c.cam);
    // The output list starts longer and full of stale values: nothing of them
    // may survive.
    std::vector<TPoint<float>> in = {{1, 2}, {700, 20}, {-3, 5}, {2, 1}};
    std::vector<TPoint<float>> out(6, TPoint<float>(-99, -99));
    koa_correct_points(&c.cam, 1, in, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], TPoint<float>(1002, 2006));
    EXPECT_EQ(out[1], TPoint<float>(700, 20));
    EXPECT_EQ(out[2], TPoint<float>(-3, 5));
    EXPECT_EQ(out[3], TPoint<float>(2001, 4003));

    // In place, as the client does.
    koa_correct_points(&c.cam, 0, in, in);
    EXPECT_EQ(in[0], TPoint<float>(1002, 2006));
    EXPECT_EQ(in[1], TPoint<float>(700, 20));

    const float arrayIn[2][2] = {{3, 4}, {1000, 1000}};
    float arrayOut[2][2] = {{-9, -9}, {-9, -9}};
    koa_correct_points(&c.cam, 1, arrayIn, 2, arrayOut);
    EXPECT_FLOAT_EQ(arrayOut[0][0], 3004);
    EXPECT_FLOAT_EQ(arrayOut[1][0], 1000);
    EXPECT_FLOAT_EQ(arrayOut[1][1], 1000);

    std::vector<TPoint<float>> empty;
    koa_correct_points(&c.cam, 1, empty, out);
    EXPECT_TRUE(out.empty());
}

TEST(DistortionTest, CameraWithoutMapPassesPointsThrough) {
    ScopedCamera c;
    ASSERT_EQ(c.cam.dist2cormap, nullptr);
    std::vector<TPoint<float>> in = {{10.5f, 20.25f}, {-4, 900}};
    std::vector<TPoint<float>> out;
    koa_correct_points(&c.cam, 1, in, out);
    EXPECT_EQ(out, in);
    const float p[2] = {5, 6};
    float q[2] = {-1, -1};
    koad_CorrectPixel(&c.cam, 1, p, q);
    EXPECT_EQ(q[0], -1);
}

TEST(DistortionTest, AbsurdCoefficientsStillGiveABoundedMap) {
    // A lens whose observed positions fold back into the image and a model
    // that is not a number must neither hang nor ask for a huge table.
    const float coefficients[][4] = {{-4.0f, 4.0f, 0, 0}, {NAN, 0, 0, 0}, {1e30f, 0, 0, 0}};
    for (const auto& k : coefficients) {
        ScopedCamera c;
        // A small image keeps the folded lens's long searches short.
        c.cam.width = 64;
        c.cam.height = 48;
        c.cam.cx = 32;
        c.cam.cy = 24;
        c.cam.focal = 0.35f;
        koa_compute_im2cam(&c.cam);
        for (int i = 0; i < 4; ++i) c.cam.distortion[i] = k[i];
        koad_create_dist2cormap(&c.cam);
        EXPECT_NE(c.cam.dist2cormap, nullptr);
    }
}
