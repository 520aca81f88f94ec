#pragma once
// The true poses of the targets in front of the cameras, as the camera
// simulation placed them, and the comparison of a frame with them.

#include <string>
#include <vector>

#include "zavsdk/TrackerData.h"

namespace example {

struct ExpectedPose {
    std::string name;
    // The first three rows of the 4x4 pose, row-major, translation last.
    float rows[12];
};

// Reads one target a line: its name and the 12 numbers of the first three
// rows of its pose, separated by blanks; empty lines and lines starting with
// '#' are skipped. Throws std::runtime_error naming the file and line for
// a file that cannot be read or a line that does not have this form.
std::vector<ExpectedPose> ReadExpectedPoses(const std::string& path);

// Empty when the frame holds exactly the expected targets, each once, at
// its true pose: translation within 1 mm, rotation entries within 0.01, the
// last row 0 0 0 1, and its points in ascending id. Otherwise the first
// difference found.
std::string CompareWithTruth(const Norvek::zavsdk::TrackerData& frame,
                             const std::vector<ExpectedPose>& truth);

}  // namespace example
