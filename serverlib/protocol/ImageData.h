#pragma once
// The 2D markers of one frame in image mode: per camera, the raw (not
// undistorted) marker positions in pixels.

#include <vector>

#include "foundation/TPoint.h"

struct ImageData {
    double timestamp = 0.0;  // the point detector's frame time
    int seqnumber = 0;       // frame sequence number, 0 to 31
    // Index i holds the markers of the camera plug-in's camera i.
    std::vector<std::vector<TPoint<float>>> image_points;
};
