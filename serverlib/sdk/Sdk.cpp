/*
 * Library-wide functions that are called without a Tracker object: console logging, the version
 * text and the calibration download addresses for a list of camera keys. GetCameraUrls returns one
 * address per key in the given order and, unless silent, also prints them with the folder the
 * files belong in.
 */
#include "zavsdk/Sdk.h"

#include <iostream>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/Logger.h>

#include "foundation/QuotedFolder.h"
#include "remote/rest/CalibrationDownload.h"
#include "sdk/SdkState.h"

namespace Norvek {
namespace zavsdk {

void EnableLogging() {
    Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel);
    Poco::Logger& root = Poco::Logger::root();
    // The logger holds its own reference to the channel, so the console outlives the local
    // AutoPtr. Loggers created later inherit this channel and level.
    root.setChannel(console);
    root.setLevel("debug");
}

const char* GetSdkVersion() {
    return "6.0.0.0-4f18c6e (x64)";
}

Utils::ZavVector<Utils::ZavString> GetCameraUrls(const std::vector<std::string>& cameraKeys,
                                                 bool silent) {
    Utils::ZavVector<Utils::ZavString> urls;
    // Without keys nothing is printed, not even the heading.
    if (cameraKeys.empty()) return urls;
    if (!silent) std::cout << "Calibration information for the cameras:\n";
    for (const std::string& key : cameraKeys) {
        const std::string url = CalibrationDownloadUrl(key);
        urls.push_back(Utils::ZavString(url.c_str()));
        if (!silent) std::cout << key << ": download location: " << url << "\n";
    }
    if (silent) return urls;
    // Before the first Tracker there is no configuration folder to name.
    const std::shared_ptr<TrackerInterface> tracker = CurrentTracker();
    const std::string folder = tracker ? tracker->GetConfigPath() : std::string();
    std::cout << "Please download these files and copy them to your config directory at "
              << QuotedFolder(folder) << "\n";
    return urls;
}

}  // namespace zavsdk
}  // namespace Norvek
