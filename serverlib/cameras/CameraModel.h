#pragma once
// The camera model: one plain record per calibrated camera (a pinhole camera
// with its image size, intrinsics, pose in the unit and a lens distortion
// model) and the routines that work on it.
//
// Matrices are float arrays stored column by column, as in foundation/
// koa_vecmat.h. Marker positions reported by a camera are observed
// (distorted) pixels; they become ideal pinhole pixels by a lookup in the
// camera's correction map, which is built once from the distortion model
// (DistortionMap.h) or read ready-made from the calibration file.
//
// The routines throw nothing; those with an int result return 1 for success
// and 0 for failure.

#include <vector>

#include "foundation/TPoint.h"

struct KOA_CAMERA {
    float focal;      // focal length, millimetres
    float pixelsize;  // size of one pixel, millimetres
    float sx;         // scale of the focal length along x
    float sy;         // scale of the focal length along y
    float cx;         // principal point, pixels
    float cy;
    int width;  // image size, pixels
    int height;
    float world2cam[16];  // unit coordinates to camera coordinates (inverse of cam2world)
    float cam2world[16];  // the camera's pose: axes in columns 0-2, optical centre at 12-14
    float cam2im[9];      // intrinsic matrix: camera coordinates to pixels
    float im2cam[9];      // pixels to normalised camera coordinates
    // k1, k2, p1, p2 for the radial-tangential model; k1, k2, k3, k4 for fisheye.
    float distortion[4];
    unsigned char fisheye;  // 0 radial-tangential, 1 fisheye
    // Correction map: width x height (x, y) pairs, the entry of the observed
    // whole pixel (x, y) at index x * height + y, each holding the ideal pixel
    // at which that observed pixel lies. One malloc'ed block owned by the
    // record; none when null.
    float (*dist2cormap)[2];
    // Set when dist2cormap came from a calibration file or description rather
    // than from the distortion model, so that rewriting the file keeps it.
    unsigned char storedmap;
};

// Sets every field to its default: a 640 x 480 camera with a 3.5 mm lens and
// 6 um pixels, no distortion, looking along +z from x = -0.1 m (even index)
// or +0.1 m (odd index). Does not free a map the record held. 0 for a null
// record.
int koa_init_camera(KOA_CAMERA* cam, int index);

// Recomputes cam2im and im2cam from focal, pixelsize, sx, sy, cx and cy.
void koa_compute_im2cam(KOA_CAMERA* cam);

// Takes the 16 values of pose (column-major) as cam2world and recomputes
// world2cam. The correction map is left alone. Returns 1.
int koa_set_extrinsic(KOA_CAMERA* cam, const float* pose);

// The observed pixel at which the ideal pixel `ideal` appears.
void koad_DistortPixel(const KOA_CAMERA* cam, const float* ideal, float* observed);

// Looks the observed pixel up in the correction map, interpolated bilinearly
// when `interpolate` is non-zero. A pixel outside the image, or a camera
// without a correction map, leaves `ideal` untouched.
void koad_CorrectPixel(const KOA_CAMERA* cam, int interpolate, const float* observed, float* ideal);

// koad_DistortPixel for each of the n points.
void koa_distort_points(const KOA_CAMERA* cam, const float (*in)[2], int n, float (*out)[2]);

// koad_CorrectPixel for each of the n points. A point that cannot be
// corrected (outside the image, or no correction map) is passed through as
// observed, so every output is defined.
void koa_correct_points(const KOA_CAMERA* cam, int interpolate, const float (*in)[2], int n,
                        float (*out)[2]);

// List form: `out` is resized to the length of `in` and element i receives
// the correction of in[i]; points that cannot be corrected are passed through
// as observed. `in` and `out` may be the same list.
void koa_correct_points(const KOA_CAMERA* cam, int interpolate,
                        const std::vector<TPoint<float>>& in, std::vector<TPoint<float>>& out);

// Viewing rays of ideal pixels: `origin` receives the optical centre in unit
// coordinates, directions[i] the unit direction through pixels[i]. With
// n < 1 only the origin is written.
void koa_compute_3Dlines(const KOA_CAMERA* cam, const float (*pixels)[2], int n, float* origin,
                         float (*directions)[3]);
