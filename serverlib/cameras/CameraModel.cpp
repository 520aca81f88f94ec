#include "cameras/CameraModel.h"

#include <cmath>

#include "foundation/koa_vecmat.h"

int koa_init_camera(KOA_CAMERA* cam, int index) {
    if (cam == nullptr) return 0;
    cam->focal = 3.5f;
    cam->pixelsize = 0.006f;
    cam->sx = 1.0f;
    cam->sy = 1.0f;
    cam->cx = 320.0f;
    cam->cy = 240.0f;
    cam->width = 640;
    cam->height = 480;
    koa_ident_mat44(cam->cam2world);
    // The two cameras of a default pair sit 0.2 m apart, even index on the left.
    cam->cam2world[12] = (index % 2 == 0) ? -0.1f : 0.1f;
    koa_invert_mat44(cam->cam2world, cam->world2cam);
    koa_zero_vect4(cam->distortion);
    cam->fisheye = 0;
    cam->dist2cormap = nullptr;
    cam->storedmap = 0;
    koa_compute_im2cam(cam);
    return 1;
}

void koa_compute_im2cam(KOA_CAMERA* cam) {
    const float fx = cam->sx * cam->focal / cam->pixelsize;
    const float fy = cam->sy * cam->focal / cam->pixelsize;
    koa_ident_mat33(cam->cam2im);
    cam->cam2im[0] = fx;
    cam->cam2im[4] = fy;
    cam->cam2im[6] = cam->cx;
    cam->cam2im[7] = cam->cy;
    koa_ident_mat33(cam->im2cam);
    cam->im2cam[0] = 1.0f / fx;
    cam->im2cam[4] = 1.0f / fy;
    cam->im2cam[6] = -cam->cx / fx;
    cam->im2cam[7] = -cam->cy / fy;
}

int koa_set_extrinsic(KOA_CAMERA* cam, const float* pose) {
    koa_copy_mat44(pose, cam->cam2world);
    koa_invert_mat44(cam->cam2world, cam->world2cam);
    return 1;
}

namespace {

// Radial-tangential model on normalised camera coordinates.
void DistortRadialTangential(const float* k, float x, float y, float* out) {
    const float r2 = x * x + y * y;
    const float f = k[0] * r2 + k[1] * r2 * r2;
    out[0] = x * (1 + f) + 2 * k[2] * x * y + k[3] * (r2 + 2 * x * x);
    out[1] = y * (1 + f) + 2 * k[3] * x * y + k[2] * (r2 + 2 * y * y);
}

// Equidistant fisheye model on normalised camera coordinates.
void DistortFisheye(const float* k, float x, float y, float* out) {
    const float r = std::sqrt(x * x + y * y);
    out[0] = x;
    out[1] = y;
    if (r > 1e-8f) {
        const float theta = std::atan(r);
        const float t2 = theta * theta;
        const float thetad = theta * (1 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 +
                                      k[3] * t2 * t2 * t2 * t2);
        const double inverseR = 1.0 / static_cast<double>(r);
        out[0] = static_cast<float>(x * thetad * inverseR);
        out[1] = static_cast<float>(y * thetad * inverseR);
    }
}

bool HasMap(const KOA_CAMERA* cam) {
    return cam->dist2cormap != nullptr && cam->width > 0 && cam->height > 0;
}

// Whether a coordinate truncates toward zero into [0, size); NaN is outside.
bool InsideAfterTruncation(float v, int size) {
    return v > -1.0f && v < static_cast<float>(size);
}

// Asks for the map samples that koad_CorrectPixel will read for the
// observed pixel (x, y), without waiting for them.
void PrefetchSamples(const KOA_CAMERA* cam, float x, float y) {
    if (!InsideAfterTruncation(x, cam->width) || !InsideAfterTruncation(y, cam->height)) return;
    const size_t h = static_cast<size_t>(cam->height);
    const size_t entry =
        static_cast<size_t>(static_cast<int>(x)) * h + static_cast<size_t>(static_cast<int>(y));
    const size_t entries = static_cast<size_t>(cam->width) * h;
    // The sample of the pixel and that of the next row lie side by side, as
    // do the two of the next column.
    __builtin_prefetch(cam->dist2cormap + entry);
    if (entry + 1 < entries) __builtin_prefetch(cam->dist2cormap + entry + 1);
    if (entry + h < entries) __builtin_prefetch(cam->dist2cormap + entry + h);
    if (entry + h + 1 < entries) __builtin_prefetch(cam->dist2cormap + entry + h + 1);
}

}  // namespace

void koad_DistortPixel(const KOA_CAMERA* cam, const float* ideal, float* observed) {
    float normalised[2];
    koa_mult_mat33vect2(cam->im2cam, ideal, normalised);
    float distorted[2];
    if (cam->fisheye) {
        DistortFisheye(cam->distortion, normalised[0], normalised[1], distorted);
    } else {
        DistortRadialTangential(cam->distortion, normalised[0], normalised[1], distorted);
    }
    koa_mult_mat33vect2(cam->cam2im, distorted, observed);
}

void koad_CorrectPixel(const KOA_CAMERA* cam, int interpolate, const float* observed,
                       float* ideal) {
    if (!HasMap(cam)) return;
    const float x = observed[0];
    const float y = observed[1];
    if (!InsideAfterTruncation(x, cam->width) || !InsideAfterTruncation(y, cam->height)) return;
    const int ix = static_cast<int>(x);
    const int iy = static_cast<int>(y);
    const size_t h = static_cast<size_t>(cam->height);
    const float* s00 = cam->dist2cormap[ix * h + iy];
    if (!interpolate) {
        ideal[0] = s00[0];
        ideal[1] = s00[1];
        return;
    }
    float fx = x - static_cast<float>(ix);
    float fy = y - static_cast<float>(iy);
    // At the last column or row (or left of column 0) there is no right or
    // lower neighbour: the sample of the pixel itself stands in for it.
    int nx = ix;
    int ny = iy;
    if (fx > 0 && ix < cam->width - 1) {
        nx = ix + 1;
    } else {
        fx = 0;
    }
    if (fy > 0 && iy < cam->height - 1) {
        ny = iy + 1;
    } else {
        fy = 0;
    }
    const float* s10 = cam->dist2cormap[nx * h + iy];
    const float* s01 = cam->dist2cormap[ix * h + ny];
    const float* s11 = cam->dist2cormap[nx * h + ny];
    for (int k = 0; k < 2; ++k) {
        const float top = s00[k] + (s10[k] - s00[k]) * fx;
        const float bottom = s01[k] + (s11[k] - s01[k]) * fx;
        ideal[k] = top + (bottom - top) * fy;
    }
}

void koa_distort_points(const KOA_CAMERA* cam, const float (*in)[2], int n, float (*out)[2]) {
    for (int i = 0; i < n; ++i) koad_DistortPixel(cam, in[i], out[i]);
}

void koa_correct_points(const KOA_CAMERA* cam, int interpolate, const float (*in)[2], int n,
                        float (*out)[2]) {
    for (int i = 0; i < n; ++i) {
        const float observed[2] = {in[i][0], in[i][1]};
        out[i][0] = observed[0];
        out[i][1] = observed[1];
        koad_CorrectPixel(cam, interpolate, observed, out[i]);
    }
}

void koa_correct_points(const KOA_CAMERA* cam, int interpolate,
                        const std::vector<TPoint<float>>& in, std::vector<TPoint<float>>& out) {
    out.resize(in.size());
    // The map is far larger than the caches, so most points' samples come
    // from memory. Asking for all of them first lets those loads overlap
    // instead of each point waiting for its own in turn.
    if (HasMap(cam)) {
        for (const TPoint<float>& p : in) PrefetchSamples(cam, p.x, p.y);
    }
    for (size_t i = 0; i < in.size(); ++i) {
        const float observed[2] = {in[i].x, in[i].y};
        float ideal[2] = {observed[0], observed[1]};
        koad_CorrectPixel(cam, interpolate, observed, ideal);
        out[i] = TPoint<float>(ideal[0], ideal[1]);
    }
}

void koa_compute_3Dlines(const KOA_CAMERA* cam, const float (*pixels)[2], int n, float* origin,
                         float (*directions)[3]) {
    const float zero[3] = {0, 0, 0};
    koa_mult_mat44vect3(cam->cam2world, zero, origin);
    for (int i = 0; i < n; ++i) {
        float normalised[3];
        koa_mult_mat33vect2(cam->im2cam, pixels[i], normalised);
        normalised[2] = 1.0f;
        float onRay[3];
        koa_mult_mat44vect3(cam->cam2world, normalised, onRay);
        float direction[3];
        koa_subtract_vect3(onRay, origin, direction);
        koa_normalize_vect3(direction, directions[i]);
    }
}
