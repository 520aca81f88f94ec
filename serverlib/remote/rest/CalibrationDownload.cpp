/*
 * Builds a camera's calibration address around its key, inserted unchanged: key "7" ends in
 * "kesa_7.cam".
 */
#include "remote/rest/CalibrationDownload.h"

namespace Norvek {

const char* const kCalibrationDownloadHost = "http://www.norvek.example";

std::string CalibrationDownloadUrl(const std::string& cameraKey) {
    return std::string(kCalibrationDownloadHost) + "/zavsw/calibrations/kesa_" + cameraKey + ".cam";
}

}  // namespace Norvek
