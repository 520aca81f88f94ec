#pragma once
// Camera calibration files: one KOA_CAMERA record as plain text numbers,
// optionally followed by a ready-made correction map in binary.
//
// Layout, numbers separated by any white space (only the order counts):
//   width height
//   pixelsize focal
//   sx sy
//   cx cy
//   the camera's x, y and z axes in unit coordinates (three lines of three)
//   the optical centre in metres
//   the four distortion coefficients
//   the distortion model (0 radial-tangential, 1 fisheye; may be missing)
// and, optionally, "DISTORTIONMAP w h s", a line end and 2 * w * h binary
// 32-bit floats (s = 4) in the map's own order. The map must match the
// camera's image size.
//
// The readers accept a file only when it is complete and consistent; a file
// that fails to read leaves the record exactly as it was. They throw nothing.

#include <string>

#include "cameras/CameraModel.h"
#include "cameras/StereoRectification.h"

// Reads the file into the record: 1 on success, 0 on failure (with a message
// on standard error). A map stored in the file replaces the record's map;
// without one the record keeps the map it held.
int koa_readcam(const char* path, KOA_CAMERA* cam);

// The same format held in a text string (the binary map block included).
int koa_readcamdesc(const std::string& description, KOA_CAMERA* cam);

// The bytes koa_writecam writes for the record: the text and, when the map
// came from a file or description, the map.
std::string koa_camfile_content(const KOA_CAMERA* cam);

// Replaces the file with the record, atomically. A map that came from a file
// or description is written along with it, so rewriting a calibration after
// a pose change keeps it; a map built from the distortion model is not
// stored. 1 when the file now holds the record, 0 when it could not be
// written (the old file is then left as it was).
int koa_writecam(const char* path, const KOA_CAMERA* cam);

// koa_readcam, then on success the correction map from the distortion model
// unless the record holds one. The result of koa_readcam.
int koa_read_camera(const char* path, KOA_CAMERA* cam);

// koa_writecam.
int koa_write_camera(const char* path, const KOA_CAMERA* cam);

// Reads cam0 and, only when that succeeded, cam1; builds no maps. 1 when both
// were read.
int koa_read_cameras(const char* path0, KOA_CAMERA* cam0, const char* path1, KOA_CAMERA* cam1);

// As above, then on success builds the rectified pair (koa_get_parcam, which
// also builds missing correction maps).
int koa_read_cameras(const char* path0, KOA_CAMERA* cam0, const char* path1, KOA_CAMERA* cam1,
                     KOA_PAR_CAMERA* pair);

// Writes both cameras (the second also when the first failed); 1 only when
// both were written.
int koa_write_cameras(const char* path0, const KOA_CAMERA* cam0, const char* path1,
                      const KOA_CAMERA* cam1);
