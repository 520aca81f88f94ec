#pragma once
// Where calibration files come from: the maker's download location and the
// "file://" location of a folder on this computer. A location never ends in
// "/"; a file's address is the location + "/" + its name.

#include <string>

namespace zavclient {

// The maker's calibration download location. Tests point it elsewhere (a
// server on 127.0.0.1) with the environment variable
// ZAV_CLIENT_CALIBRATION_URL; the product never sets it.
std::string CalibrationDownloadLocation();

// "file://" + the folder as an absolute path (a relative folder is taken
// from the current working folder), without trailing "/", with every byte
// other than letters, digits, "-._~" and "/" written as %XX so that a blank,
// "%", "?" or "#" in a folder name stays part of the path.
std::string FolderLocation(const std::string& folder);

// The location + "/" + the file name.
std::string JoinLocation(const std::string& location, const std::string& name);

}  // namespace zavclient
