#pragma once
// The check that a calibration file chosen for the left or the right camera
// of a stereo pair belongs to that side. A calibration file is a text of
// numbers: two integers, three pairs, then the camera's pose block of four
// lines of three numbers. The first value of the pose block's fourth line
// (the 18th number) is the camera's offset along the pair's baseline:
// at most 0 for the left camera, greater than 0 for the right one.

#include <string>

namespace zavclient {

enum class CameraSide { kLeft, kRight };

// The 18th number of the file, or 0 when the file cannot be read or holds
// fewer than 18 numbers before anything that is not a number.
double ReadCalibrationSideValue(const std::string& path);

// True when the value points at the other side than `side`.
bool SideLooksWrong(CameraSide side, double value);

}  // namespace zavclient
