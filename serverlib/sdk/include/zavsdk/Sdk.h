#pragma once
// The library's free functions.

#include <string>
#include <vector>

#include "zavsdk/Export.h"
#include "zavsdk/ZavString.h"
#include "zavsdk/ZavVector.h"

namespace Norvek {
namespace zavsdk {

// Sends the log of the tracking core to the standard error stream, level
// "debug".
ZAVSDK_API void EnableLogging();

// The library's version text; a static, zero-terminated text.
ZAVSDK_API const char* GetSdkVersion();

// The download location of the calibration file of each camera key, in the
// given order. Unless `silent`, prints the locations and where to copy the
// files on the standard output (nothing at all for an empty list).
ZAVSDK_API Utils::ZavVector<Utils::ZavString> GetCameraUrls(
    const std::vector<std::string>& cameraKeys, bool silent);

}  // namespace zavsdk
}  // namespace Norvek
