#pragma once
// The 2D markers that a camera plug-in delivers for one camera and frame.

#include <vector>

// One marker as the plug-in's blob detection reports it. Only the position is
// read; the remaining bytes belong to the plug-in and are carried along.
struct Marker {
    float x;
    float y;
    unsigned char extra[32];
};

static_assert(sizeof(Marker) == 40, "a marker is a 40-byte record");

// One camera's markers of a frame, with the frame's time in the plug-in's clock.
struct MarkerList {
    std::vector<Marker> markers;
    double time = 0.0;
};
