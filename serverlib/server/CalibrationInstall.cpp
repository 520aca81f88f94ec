/*
 * Handles the steps of putting an uploaded camera calibration in place: vetting the key, building
 * the path, writing the bytes and reading a file back to see whether it parses. The functions
 * share no state. CalibrationFilePath does not check the key itself, so IsSafeCameraKey has to
 * come first.
 */
#include "server/CalibrationInstall.h"

#include <cstdlib>
#include <fstream>

#include "cameras/CalibrationFile.h"
#include "cameras/CameraModel.h"

namespace Norvek {

namespace {

bool IsKeyCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

}  // namespace

bool IsSafeCameraKey(const std::string& key) {
    if (key.empty() || key.find("..") != std::string::npos) return false;
    for (char c : key) {
        if (!IsKeyCharacter(c)) return false;
    }
    return true;
}

std::string CalibrationFilePath(const std::string& configFolder, const std::string& key) {
    return configFolder + "/kesa_" + key + ".cam";
}

bool IsReadableCalibration(const std::string& path) {
    KOA_CAMERA camera{};
    koa_init_camera(&camera, 0);
    const bool readable = koa_readcam(path.c_str(), &camera) != 0;
    // Only the check is wanted, not the record.
    std::free(camera.dist2cormap);
    return readable;
}

bool WriteWholeFile(const std::string& path, const char* bytes, unsigned int length) {
    if (bytes == nullptr && length > 0) return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    if (length > 0) file.write(bytes, static_cast<std::streamsize>(length));
    // Closing flushes the buffered bytes, so a late write error shows in fail() only after this
    // call.
    file.close();
    return !file.fail();
}

}  // namespace Norvek
