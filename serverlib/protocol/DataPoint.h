#pragma once
// One 3D marker point of a frame record.

#include "foundation/TVector.h"

struct DataPoint {
    // Position in the tracker's reference coordinate system (w = 1).
    TVector<float> position;
    // Frame-to-frame track identifier among a frame's points; the model
    // point index inside a DevicePose.
    int id = 0;
    // Stereo residual of the point in pixels. Only peers of version 2 or
    // later receive it; a reader for an older peer leaves it as it was.
    double residual = 0.0;

    // Points are ordered by identifier alone (DevicePose keeps them in a set).
    bool operator<(const DataPoint& other) const { return id < other.id; }
};
