#pragma once
// Where the calibration file of a camera can be fetched from the maker:
// the download host, then "/zavsw/calibrations/kesa_", the camera's key
// text and ".cam".

#include <string>

namespace Norvek {

// Scheme and host of the maker's calibration downloads, without a trailing
// "/".
extern const char* const kCalibrationDownloadHost;

std::string CalibrationDownloadUrl(const std::string& cameraKey);

}  // namespace Norvek
