// The Tracker operations that report and install the cameras' calibration
// files.

#include <map>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/system/error_code.hpp>

#include "foundation/ZAVException.h"
#include "protocol/CameraGroup.h"
#include "sdk/SdkState.h"
#include "server/CalibrationInstall.h"
#include "zavsdk/Sdk.h"
#include "zavsdk/Tracker.h"

namespace Norvek {
namespace zavsdk {

namespace fs = boost::filesystem;

namespace {

// One calibration file to install: the camera and the file in the source
// folder.
struct CalibrationSource {
    int camera;
    std::string fileName;
    std::string path;
};

// Configuration files renamed aside while their replacements are installed:
// target -> backup, in ascending target order.
using Backups = std::map<fs::path, fs::path>;

// Puts every backup back in place. Runs while a failure is on its way to
// the caller, so it reports nothing of its own and goes on past a rename
// that fails.
void RestoreBackups(const Backups& backups) {
    for (const auto& entry : backups) {
        boost::system::error_code ignored;
        fs::rename(entry.second, entry.first, ignored);
    }
}

std::vector<CalibrationSource> ListSources(const std::vector<CameraGroup>& groups,
                                           const std::string& folder) {
    std::vector<CalibrationSource> sources;
    std::string missing;
    for (const CameraGroup& group : groups) {
        for (std::size_t i = 0; i < group.camera_indices.size(); ++i) {
            const std::string key = i < group.camera_keys.size() ? group.camera_keys[i] : "";
            // The key becomes part of a file name in the configuration
            // folder: it must not reach outside it or name another file.
            if (!IsSafeCameraKey(key)) {
                const std::string message =
                    "The key \"" + key + "\" of camera " + std::to_string(group.camera_indices[i]) +
                    " cannot name a calibration file: only letters, digits, '_', '-' and '.' are "
                    "allowed, and no \"..\".\n";
                throw InvalidDataException(message.c_str());
            }
            const std::string path = CalibrationFilePath(folder, key);
            const std::string fileName = boost::filesystem::path(path).filename().string();
            sources.push_back({static_cast<int>(group.camera_indices[i]), fileName, path});
            if (!fs::exists(path)) {
                missing += "Calibration file " + fileName + " could not be found.\n";
            }
        }
    }
    if (!missing.empty()) throw NotFoundException(missing.c_str());
    return sources;
}

// Renames an existing calibration file of the configuration folder aside
// ("kesa_<key>.temp", replacing an older backup) and records it.
void BackUp(const fs::path& target, Backups& backups) {
    // A camera listed twice would otherwise rename its newly installed file
    // over the backup of the original.
    if (backups.count(target) != 0 || !fs::exists(target)) return;
    fs::path backup = target;
    backup.replace_extension(".temp");
    fs::rename(target, backup);
    backups[target] = backup;
}

// True when both name the same folder, however written ("dir" and "dir/",
// or through a link): the files are then installed where they are, and
// backing them up would move the sources away.
bool IsSameFolder(const fs::path& folder, const fs::path& configFolder) {
    boost::system::error_code error;
    const bool same = fs::equivalent(folder, configFolder, error);
    return error ? folder.lexically_normal() == configFolder.lexically_normal() : same;
}

std::vector<std::string> CameraKeys(TrackerInterface& tracker,
                                    const std::vector<unsigned int>& cameras) {
    std::vector<std::string> keys;
    keys.reserve(cameras.size());
    for (unsigned int camera : cameras) keys.push_back(tracker.GetCameraUUID(camera));
    return keys;
}

}  // namespace

Utils::ZavVector<Utils::ZavString> Tracker::GetUncalibratedCameraUrls(bool silent) {
    std::shared_ptr<TrackerInterface> tracker = RequireTracker();
    std::vector<unsigned int> cameras;
    tracker->GetUncalibratedCameras(cameras);
    return GetCameraUrls(CameraKeys(*tracker, cameras), silent);
}

Utils::ZavVector<Utils::ZavString> Tracker::GetConnectedCameraUrls(bool silent) const {
    std::vector<CameraGroup> groups;
    RequireTracker()->GetCameraGroups(groups);
    std::vector<std::string> keys;
    for (const CameraGroup& group : groups) {
        keys.insert(keys.end(), group.camera_keys.begin(), group.camera_keys.end());
    }
    return GetCameraUrls(keys, silent);
}

void Tracker::LoadCalibrationFromLocalPath(const Utils::ZavString& folder) {
    std::shared_ptr<TrackerInterface> tracker = RequireTracker();
    std::vector<CameraGroup> groups;
    tracker->GetCameraGroups(groups);
    const std::string source = Text(folder);
    // Nothing changes before every file is known to be there.
    const std::vector<CalibrationSource> sources = ListSources(groups, source);

    Backups backups;
    try {
        for (const CalibrationSource& file : sources) {
            const fs::path configFolder(tracker->GetConfigPath());
            if (!IsSameFolder(source, configFolder)) {
                BackUp(configFolder / file.fileName, backups);
            }
            tracker->CalibrationFileUpload(file.camera, file.path);
        }
    } catch (...) {
        // Whatever went wrong, the configuration folder gets its earlier
        // files back and keeps no backup.
        RestoreBackups(backups);
        throw;
    }
    for (const auto& entry : backups) fs::remove(entry.second);
}

}  // namespace zavsdk
}  // namespace Norvek
