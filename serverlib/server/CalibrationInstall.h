#pragma once
// File helpers of the calibration operations of the tracking server: the
// name of a camera's calibration file, the check that a camera key is fit to
// go into that name, the check that a file reads as a calibration, and a
// complete write of uploaded bytes.

#include <string>

namespace Norvek {

// True when the key can go into a file name in the configuration folder: not
// empty, only letters, digits, '_', '-' and '.', and no "..". A key from a
// plug-in that does not pass could write outside the folder or over another
// camera's file.
bool IsSafeCameraKey(const std::string& key);

// configuration folder + "/kesa_" + key + ".cam".
std::string CalibrationFilePath(const std::string& configFolder, const std::string& key);

// True when the file reads as a camera calibration.
bool IsReadableCalibration(const std::string& path);

// Writes exactly `length` bytes to the file, replacing it; false when the
// file cannot be opened or not every byte reached it.
bool WriteWholeFile(const std::string& path, const char* bytes, unsigned int length);

}  // namespace Norvek
