/*
 * Reads one number from a calibration file and tells by its sign whether the file fits the chosen
 * side.
 */
#include "shell/CalibrationSideCheck.h"

#include <sstream>

#include "shell/BoundedFileRead.h"

namespace zavclient {

namespace {

constexpr int kSideValuePosition = 18;

}  // namespace

double ReadCalibrationSideValue(const std::string& path) {
    std::string content;
    std::string why;
    if (!ReadRegularFile(path, kMaxCalibrationFileBytes, content, why)) return 0.0;
    std::istringstream file(content);
    double value = 0.0;
    for (int i = 0; i < kSideValuePosition; ++i) {
        if (!(file >> value)) return 0.0;
    }
    return value;
}

bool SideLooksWrong(CameraSide side, double value) {
    // Zero counts as left, so the 0.0 of an unreadable file looks wrong only for the right camera.
    return side == CameraSide::kLeft ? value > 0.0 : !(value > 0.0);
}

}  // namespace zavclient
