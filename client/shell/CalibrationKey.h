#pragma once
// Camera keys as they go into calibration file names and download
// locations. A unit reports each camera's key; the key names the camera's
// calibration file "kesa_<key>.cam". A key is taken only when it consists of
// letters, digits, '_' and '-', so that it can neither leave a folder ("/",
// "..") nor change what a URL asks for ("?", "#", "%", blanks).

#include <string>

namespace zavclient {

// True when the key is not empty and holds only [A-Za-z0-9_-].
bool IsValidCameraKey(const std::string& key);

// "kesa_" + key + ".cam". The caller checks the key first.
std::string CalibrationFileName(const std::string& key);

}  // namespace zavclient
