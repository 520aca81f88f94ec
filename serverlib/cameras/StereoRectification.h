#pragma once
// Rectification of a stereo pair: two calibrated cameras are replaced by two
// virtual cameras with the same orientation and focal length, side by side
// along their x axis. A marker seen by both then lies on the same row of the
// two rectified images, and its depth follows from the difference of its x
// coordinates (the disparity), which turns the search for a marker's partner
// into a search along one row.
//
// Camera index 0 is the pair's first (left) camera, 1 the second. Rectified
// pixel coordinates have their origin at the rectified principal point.
// Inputs are ideal pixels (already corrected for lens distortion).

#include <vector>

#include "cameras/CameraModel.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"

struct KOA_PAR_CAMERA {
    float focal;            // focal length of camera 0, millimetres
    float baseline;         // distance between the two optical centres, metres
    float pixelsize;        // pixel size of camera 0, millimetres
    KOA_CAMERA cam[2];      // the two rectified cameras (no correction maps)
    float rectify[2][9];    // ideal pixel of camera k to its rectified pixel
    float derectify[2][9];  // the inverses
    // p0^T * fundamental * p1 = 0 for ideal pixels p0 of camera 0 and p1 of
    // camera 1 (as (x, y, 1)) that see the same point.
    float fundamental[9];
};

// The rectifying homography of camera `cam` for the rectified frame whose
// axes are the columns of `frame` (3x3, column-major) and the rectified focal
// length fr in pixels.
void koa_compute_rectification(const KOA_CAMERA* cam, const float* frame, float fr, float* h);

// Fills every field of the pair from the two cameras.
void koa_make_parcam(const KOA_CAMERA* cam0, const KOA_CAMERA* cam1, KOA_PAR_CAMERA* pair);

// Builds the correction maps of both cameras when cam0 has none (keeping a
// map a camera already holds), then koa_make_parcam. Returns 1.
int koa_get_parcam(KOA_CAMERA* cam0, KOA_CAMERA* cam1, KOA_PAR_CAMERA* pair);

// Sets both poses (column-major camera-to-unit), then koa_make_parcam.
// Returns 1.
int koa_set_extrinsic(KOA_CAMERA* cam0, const float* pose0, KOA_CAMERA* cam1, const float* pose1,
                      KOA_PAR_CAMERA* pair);

// Ideal pixel of camera k to rectified pixel and back; for k other than 0
// and 1 nothing is written.
void koa_rectify_point(const KOA_PAR_CAMERA* pair, int k, const TPoint<float>& in,
                       TPoint<float>& out);
void koa_derectify_point(const KOA_PAR_CAMERA* pair, int k, const TPoint<float>& in,
                         TPoint<float>& out);
void koa_rectify_points(const KOA_PAR_CAMERA* pair, int k, const float (*in)[2], int n,
                        float (*out)[2]);
// Resizes `out` to the length of `in`, then maps every point (for k other
// than 0 and 1 only the resize happens).
void koa_rectify_points(const KOA_PAR_CAMERA* pair, int k, const std::vector<TPoint<float>>& in,
                        std::vector<TPoint<float>>& out);
void koa_derectify_points(const KOA_PAR_CAMERA* pair, int k, const float (*in)[2], int n,
                          float (*out)[2]);

// The 3D point (unit coordinates) of a rectified left/right pair; the two
// rows are averaged. Only a point in front of the cameras is a point: with a
// disparity (left x minus right x) that is not positive, or a non-finite
// result, nothing is written and the result is 0; otherwise x, y and z of
// `out` are written and the result is 1.
int koa_compute_3Dpoint(const KOA_PAR_CAMERA* pair, const TPoint<float>& left,
                        const TPoint<float>& right, TVector<float>& out);

// The same for n pairs. A pair without a point gets NaN coordinates; the
// result is 1 when every pair gave a point, else 0.
int koa_compute_3Dpoints(const KOA_PAR_CAMERA* pair, const float (*left)[2],
                         const float (*right)[2], int n, float (*out)[3]);

// Rectified image positions of a 3D point (unit coordinates) in both cameras;
// the row is the same in both.
void koa_compute_2Dpoint(const KOA_PAR_CAMERA* pair, const TVector<float>& point,
                         TPoint<float>& left, TPoint<float>& right);
void koa_compute_2Dpoints(const KOA_PAR_CAMERA* pair, const float (*points)[3], int n,
                          float (*left)[2], float (*right)[2]);
// Resizes left and right to n, then projects the first n points.
void koa_compute_2Dpoints(const KOA_PAR_CAMERA* pair, const std::vector<TVector<float>>& points,
                          int n, std::vector<TPoint<float>>& left,
                          std::vector<TPoint<float>>& right);
