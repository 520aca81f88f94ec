#pragma once
// The text of one frame in the DTrack tracking-data line format: one datagram
// of "\r\n"-ended lines ("fr", then "ts", "6d", "3d" and "6dcal" as chosen).
// Numbers other than counts and ids have exactly 8 decimals and a "." as
// decimal point whatever the process locale; positions are in millimetres.

#include <cstdint>
#include <string>

#include "foundation/TMatrix.h"

struct TrackerData;

// Which lines a frame's datagram carries besides the frame line.
struct DTrackLineFlags {
    bool timestamp = true;     // "ts"
    bool targets = true;       // "6d"
    bool markers = false;      // "3d"
    bool targetCount = false;  // "6dcal"
};

// A pose's rotation as the angles rx, ry, rz in degrees, computed in single
// precision and then brought into [0, 360) in double precision, such that
// each also prints (with 8 decimals) within [0, 360); a negative zero is
// kept as it is.
struct DTrackAngles {
    double rx = 0.0;
    double ry = 0.0;
    double rz = 0.0;
};
DTrackAngles DTrackRotationAngles(const TMatrix<float>& pose);

// What one frame's text needs besides the frame itself.
struct DTrackFrameInfo {
    std::int64_t frameNumber = 0;
    double relativeTime = 0.0;  // the frame's time minus the first frame's
    int knownTargets = 0;       // for the "6dcal" line
};

// Replaces `text` with the frame's datagram. The string keeps its capacity,
// so a caller that reuses it allocates nothing once it has grown.
void FormatDTrackFrame(const TrackerData& frame, const DTrackFrameInfo& info,
                       const DTrackLineFlags& flags, std::string& text);
