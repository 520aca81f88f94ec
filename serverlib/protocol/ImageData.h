#pragma once
// The 2D markers of one frame in image mode: per camera, the raw (not
// undistorted) marker positions in pixels.

#include <vector>

#include "foundation/TPoint.h"
#include "protocol/GeometrySerialization.h"
#include "protocol/RecordTraits.h"
#include "protocol/VectorSerialization.h"

struct ImageData {
    double timestamp = 0.0;  // the point detector's frame time
    int seqnumber = 0;       // frame sequence number, 0 to 31
    // Index i holds the markers of the camera plug-in's camera i.
    std::vector<std::vector<TPoint<float>>> image_points;
};

template <class Archive>
void serialize(Archive& ar, ImageData& d, const unsigned int /*version*/) {
    ar& d.timestamp;
    ar& d.seqnumber;
    ar& d.image_points;
}

ZAV_PROTOCOL_RECORD(ImageData)
