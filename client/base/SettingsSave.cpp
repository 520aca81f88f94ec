/*
 * Turns a failed save into one sentence that is both written to the report and returned. An empty
 * return means success, so a caller can test the text alone.
 */
#include "base/SettingsSave.h"

#include "base/ClientSettings.h"

namespace zavclient {

std::string SaveSettings(ClientSettings& settings, std::ostream& report) {
    std::string error;
    if (settings.Save(&error)) return std::string();
    const std::string path = settings.GetFilePath();
    const std::string text = "The settings could not be saved to " +
                             (path.empty() ? std::string("the settings file") : path) + " (" +
                             error + "); the file keeps what it held before.";
    report << "Settings: " << text << std::endl;
    return text;
}

}  // namespace zavclient
