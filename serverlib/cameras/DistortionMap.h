#pragma once
// Building and releasing a camera's correction map, the table that turns
// observed pixels into ideal pinhole pixels (see CameraModel.h).
//
// The distortion models are given in the forward direction only (ideal to
// observed). The map inverts them once per camera: a forward table of the
// ideal whole pixels of an area somewhat larger than the image is searched,
// for every observed pixel, for the cell that lands closest to it, and the
// position is refined between that cell and its neighbours.

#include "cameras/CameraModel.h"

// Builds the correction map from the distortion model, unless the camera
// already holds one (then nothing happens, so a new distortion model takes
// effect only after koad_destroy_dist2cormap). A camera without pixels, or a
// map that cannot be allocated, leaves the camera without a map.
void koad_create_dist2cormap(KOA_CAMERA* cam);

// Frees the map and clears the pointer; harmless without a map.
void koad_destroy_dist2cormap(KOA_CAMERA* cam);
