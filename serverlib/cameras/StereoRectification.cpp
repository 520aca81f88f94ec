/*
 * Builds the common rectified geometry of two cameras from their poses and intrinsics, then uses
 * it to move points between raw pixels, rectified pixels and 3D. koa_make_parcam fills the pair
 * with two virtual cameras that share axes and focal length, the homographies to and from their
 * images, and the fundamental matrix. The point functions read that stored pair, so it has to be
 * built first, and built again whenever a camera's pose or intrinsics change. In rectified pixels
 * a physical point has the same row in both images, and its column difference gives the depth.
 */
#include "cameras/StereoRectification.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "cameras/DistortionMap.h"
#include "foundation/koa_vecmat.h"

namespace {

// The rectified frame: e1 from camera 0's optical centre to camera 1's, e3
// camera 0's viewing direction with its e1 component removed, e2 = e3 x e1.
// Columns e1, e2, e3 of `frame` (column-major 3x3).
void RectifiedFrame(const KOA_CAMERA* cam0, const KOA_CAMERA* cam1, float* frame, float* baseline) {
    // Matrices are column-major: elements 12 to 14 of cam2world hold the optical centre and 8 to
    // 10 the viewing axis, both in world coordinates.
    const float* t0 = &cam0->cam2world[12];
    const float* t1 = &cam1->cam2world[12];
    const float* z0 = &cam0->cam2world[8];
    float b[3];
    koa_subtract_vect3(t1, t0, b);
    *baseline = koa_length_vect3(b);
    float e1[3] = {0, 0, 0};
    koa_normalize_vect3(b, e1);
    float zCrossE1[3];
    koa_crossprod_vect3(z0, e1, zCrossE1);
    float e3raw[3];
    // e1 x (z0 x e1) equals z0 - (z0 . e1) e1, the part of the viewing direction perpendicular to
    // the baseline. It vanishes when camera 0 looks along the baseline, so a usable frame needs
    // two distinct centres and a viewing direction not parallel to the line between them.
    koa_crossprod_vect3(e1, zCrossE1, e3raw);
    float e3[3] = {0, 0, 0};
    koa_normalize_vect3(e3raw, e3);
    float e2[3];
    koa_crossprod_vect3(e3, e1, e2);
    koa_copy_vect3(e1, &frame[0]);
    koa_copy_vect3(e2, &frame[3]);
    koa_copy_vect3(e3, &frame[6]);
}

// A rectified camera: camera 0's focal length, pixel size and image size,
// unit focal scales, principal point at the origin, no distortion, and the
// pose with the rectified frame's axes at the optical centre t.
void MakeRectifiedCamera(const KOA_CAMERA* cam0, const float* frame, const float* t,
                         KOA_CAMERA* out) {
    std::memset(out, 0, sizeof(*out));
    out->focal = cam0->focal;
    out->pixelsize = cam0->pixelsize;
    out->width = cam0->width;
    out->height = cam0->height;
    out->sx = 1.0f;
    out->sy = 1.0f;
    out->cx = 0.0f;
    out->cy = 0.0f;
    // world2cam = [M^T | -M^T t]: row r of the rotation is the frame's axis r.
    koa_ident_mat44(out->world2cam);
    // Component c of axis r goes to row r, column c, which turns the frame's columns into rows.
    // The translation -e_r . t then maps the optical centre t to the origin.
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) out->world2cam[4 * c + r] = frame[3 * r + c];
        out->world2cam[12 + r] = -koa_dotprod_vect3(&frame[3 * r], t);
    }
    koa_invert_mat44(out->world2cam, out->cam2world);
    koa_compute_im2cam(out);
}

bool ValidIndex(int k) {
    return k == 0 || k == 1;
}

}  // namespace

// Computes h = diag(fr, fr, 1) * R * K, where K turns a raw pixel (u, v, 1) into the ray ((u - cx)
// / sx, (v - cy) / sy, fk). With R the identity, unit scales, cx = 320, cy = 240 and fk = fr =
// 800, pixel (400, 240) gives (64000, 0, 800), which is rectified pixel (80, 0) after dividing by
// the third component.
void koa_compute_rectification(const KOA_CAMERA* cam, const float* frame, float fr, float* h) {
    const float fk = cam->focal / cam->pixelsize;
    // R(i, j) = e_i . a_j with a_j the camera's axes (columns of cam2world).
    float rows[3][3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            rows[i][j] = koa_dotprod_vect3(&frame[3 * i], &cam->cam2world[4 * j]);
        }
    }
    const float scale[3] = {fr, fr, 1.0f};
    for (int i = 0; i < 3; ++i) {
        const float* r = rows[i];
        const float values[3] = {r[0] / cam->sx, r[1] / cam->sy,
                                 fk * r[2] - r[0] * cam->cx / cam->sx - r[1] * cam->cy / cam->sy};
        // Writes column-major: row i, column c of the homography.
        for (int c = 0; c < 3; ++c) h[3 * c + i] = scale[i] * values[c];
    }
}

void koa_make_parcam(const KOA_CAMERA* cam0, const KOA_CAMERA* cam1, KOA_PAR_CAMERA* pair) {
    pair->focal = cam0->focal;
    pair->pixelsize = cam0->pixelsize;
    const float fr = pair->focal / pair->pixelsize;
    float frame[9];
    RectifiedFrame(cam0, cam1, frame, &pair->baseline);
    // Both virtual cameras take camera 0's intrinsics and the same axes and differ in their
    // optical centre alone. Camera 1's own intrinsics enter through its homography below.
    MakeRectifiedCamera(cam0, frame, &cam0->cam2world[12], &pair->cam[0]);
    MakeRectifiedCamera(cam0, frame, &cam1->cam2world[12], &pair->cam[1]);
    const KOA_CAMERA* cams[2] = {cam0, cam1};
    for (int k = 0; k < 2; ++k) {
        koa_compute_rectification(cams[k], frame, fr, pair->rectify[k]);
        koa_invert_mat33(pair->rectify[k], pair->derectify[k]);
    }
    // Rectified pixels r0, r1 of one point satisfy r0^T * F0 * r1 = 0 with
    // F0 picking the difference of their rows.
    const float f0[9] = {0, 0, 0, 0, 0, -1, 0, 1, 0};
    // With r0 = H0 * p0 and r1 = H1 * p1, the row condition becomes p0^T * (H0^T * F0 * H1) * p1 =
    // 0, so the stored matrix applies to raw pixels, camera 0's on the left.
    float transposed[9];
    koa_transpose_mat33(pair->rectify[0], transposed);
    float product[9];
    koa_mult_mat33mat33(transposed, f0, product);
    koa_mult_mat33mat33(product, pair->rectify[1], pair->fundamental);
}

int koa_get_parcam(KOA_CAMERA* cam0, KOA_CAMERA* cam1, KOA_PAR_CAMERA* pair) {
    if (cam0->dist2cormap == nullptr) {
        koad_create_dist2cormap(cam0);
        koad_create_dist2cormap(cam1);
    }
    koa_make_parcam(cam0, cam1, pair);
    return 1;
}

int koa_set_extrinsic(KOA_CAMERA* cam0, const float* pose0, KOA_CAMERA* cam1, const float* pose1,
                      KOA_PAR_CAMERA* pair) {
    koa_set_extrinsic(cam0, pose0);
    koa_set_extrinsic(cam1, pose1);
    // The pair is derived from both cam2world matrices, so the two poses have to be set before it
    // is computed.
    koa_make_parcam(cam0, cam1, pair);
    return 1;
}

void koa_rectify_point(const KOA_PAR_CAMERA* pair, int k, const TPoint<float>& in,
                       TPoint<float>& out) {
    // An index other than 0 or 1 leaves the output as it was.
    if (!ValidIndex(k)) return;
    const float v[2] = {in.x, in.y};
    float r[2];
    koa_mult_mat33vect2(pair->rectify[k], v, r);
    out = TPoint<float>(r[0], r[1]);
}

void koa_derectify_point(const KOA_PAR_CAMERA* pair, int k, const TPoint<float>& in,
                         TPoint<float>& out) {
    if (!ValidIndex(k)) return;
    const float v[2] = {in.x, in.y};
    float r[2];
    koa_mult_mat33vect2(pair->derectify[k], v, r);
    out = TPoint<float>(r[0], r[1]);
}

void koa_rectify_points(const KOA_PAR_CAMERA* pair, int k, const float (*in)[2], int n,
                        float (*out)[2]) {
    if (!ValidIndex(k)) return;
    for (int i = 0; i < n; ++i) koa_mult_mat33vect2(pair->rectify[k], in[i], out[i]);
}

void koa_rectify_points(const KOA_PAR_CAMERA* pair, int k, const std::vector<TPoint<float>>& in,
                        std::vector<TPoint<float>>& out) {
    // Each point is copied before its slot is written, so both arguments may be the same vector.
    // An invalid k still resizes the output.
    out.resize(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const TPoint<float> point = in[i];
        koa_rectify_point(pair, k, point, out[i]);
    }
}

void koa_derectify_points(const KOA_PAR_CAMERA* pair, int k, const float (*in)[2], int n,
                          float (*out)[2]) {
    if (!ValidIndex(k)) return;
    for (int i = 0; i < n; ++i) koa_mult_mat33vect2(pair->derectify[k], in[i], out[i]);
}

namespace {

// The triangulation of one rectified pair into `out`; false when the point
// would lie at infinity or behind the cameras.
bool Triangulate(const KOA_PAR_CAMERA* pair, float xl, float yl, float xr, float yr, float* out) {
    const float disparity = xl - xr;
    // The negated test also rejects a NaN disparity.
    if (!(disparity > 0)) return false;
    const float fr = pair->focal / pair->pixelsize;
    // The factor is baseline / disparity, metric size per rectified pixel. With baseline 0.5, fr =
    // 800, xl = 80 and xr = 40 it is 0.0125, giving x = 1 and depth 10 in camera 0's rectified
    // frame.
    const float factor = -pair->baseline / (xr - xl);
    // The two rows of a real match differ slightly through noise, so their mean is used.
    const float v[3] = {xl * factor, (yl + yr) / 2 * factor, fr * factor};
    float p[3];
    koa_mult_mat44vect3(pair->cam[0].cam2world, v, p);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return false;
    koa_copy_vect3(p, out);
    return true;
}

}  // namespace

int koa_compute_3Dpoint(const KOA_PAR_CAMERA* pair, const TPoint<float>& left,
                        const TPoint<float>& right, TVector<float>& out) {
    float p[3];
    // On failure the result is 0 and the output point keeps its old value.
    if (!Triangulate(pair, left.x, left.y, right.x, right.y, p)) return 0;
    out.x = p[0];
    out.y = p[1];
    out.z = p[2];
    return 1;
}

int koa_compute_3Dpoints(const KOA_PAR_CAMERA* pair, const float (*left)[2],
                         const float (*right)[2], int n, float (*out)[3]) {
    int all = 1;
    for (int i = 0; i < n; ++i) {
        // A failed pair becomes NaN and the loop goes on, so indices stay aligned with the input;
        // the result is 1 when no pair failed, including for n = 0.
        if (!Triangulate(pair, left[i][0], left[i][1], right[i][0], right[i][1], out[i])) {
            const float none = std::numeric_limits<float>::quiet_NaN();
            out[i][0] = none;
            out[i][1] = none;
            out[i][2] = none;
            all = 0;
        }
    }
    return all;
}

namespace {

void Project(const KOA_PAR_CAMERA* pair, const float* point, float* left, float* right) {
    const float fr = pair->focal / pair->pixelsize;
    float p[3];
    koa_mult_mat44vect3(pair->cam[0].world2cam, point, p);
    left[0] = fr * p[0] / p[2];
    left[1] = fr * p[1] / p[2];
    // The second camera sits one baseline further along the shared x axis, so its x is smaller by
    // the baseline while row and depth are equal. This inverts Triangulate: x = 1, depth 10,
    // baseline 0.5 and fr = 800 give columns 80 and 40. The depth p[2] must not be zero.
    right[0] = fr * (p[0] - pair->baseline) / p[2];
    right[1] = left[1];
}

}  // namespace

void koa_compute_2Dpoint(const KOA_PAR_CAMERA* pair, const TVector<float>& point,
                         TPoint<float>& left, TPoint<float>& right) {
    const float p[3] = {point.x, point.y, point.z};
    float l[2];
    float r[2];
    Project(pair, p, l, r);
    left = TPoint<float>(l[0], l[1]);
    right = TPoint<float>(r[0], r[1]);
}

void koa_compute_2Dpoints(const KOA_PAR_CAMERA* pair, const float (*points)[3], int n,
                          float (*left)[2], float (*right)[2]) {
    for (int i = 0; i < n; ++i) Project(pair, points[i], left[i], right[i]);
}

void koa_compute_2Dpoints(const KOA_PAR_CAMERA* pair, const std::vector<TVector<float>>& points,
                          int n, std::vector<TPoint<float>>& left,
                          std::vector<TPoint<float>>& right) {
    // n sets the output size, with a negative n counting as 0. With n = 5 and three points, both
    // outputs have five entries and the last two are not projected.
    const size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    left.resize(count);
    right.resize(count);
    for (size_t i = 0; i < count && i < points.size(); ++i) {
        koa_compute_2Dpoint(pair, points[i], left[i], right[i]);
    }
}
