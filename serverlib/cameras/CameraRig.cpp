#include "cameras/CameraRig.h"

#include "foundation/koa_vecmat.h"

namespace KOA {

bool LookAtPose(const float* eye, const float* target, const float* down, float* pose) {
    float view[3];
    koa_subtract_vect3(target, eye, view);
    if (koa_length_vect3(view) == 0) return false;
    float z[3];
    koa_normalize_vect3(view, z);
    // x = down x z points to the right of the image; y = z x x then lies in
    // the plane of z and `down`, on the side of `down`.
    float xRaw[3];
    koa_crossprod_vect3(down, z, xRaw);
    if (koa_length_vect3(xRaw) < 1e-6f) return false;
    float x[3];
    koa_normalize_vect3(xRaw, x);
    float y[3];
    koa_crossprod_vect3(z, x, y);
    koa_ident_mat44(pose);
    koa_copy_vect3(x, &pose[0]);
    koa_copy_vect3(y, &pose[4]);
    koa_copy_vect3(z, &pose[8]);
    koa_copy_vect3(eye, &pose[12]);
    return true;
}

void BuildCamera(const CameraIntrinsics& intrinsics, const float* pose, KOA_CAMERA* cam) {
    float(*map)[2] = cam->dist2cormap;
    const unsigned char stored = cam->storedmap;
    koa_init_camera(cam, 0);
    cam->dist2cormap = map;
    cam->storedmap = stored;
    cam->width = intrinsics.width;
    cam->height = intrinsics.height;
    cam->focal = intrinsics.focal;
    cam->pixelsize = intrinsics.pixelsize;
    cam->sx = intrinsics.sx;
    cam->sy = intrinsics.sy;
    cam->cx = intrinsics.cx;
    cam->cy = intrinsics.cy;
    koa_copy_vect4(intrinsics.distortion, cam->distortion);
    cam->fisheye = intrinsics.fisheye ? 1 : 0;
    koa_compute_im2cam(cam);
    koa_set_extrinsic(cam, pose);
}

}  // namespace KOA
