#include "shell/CalibrationTransfer.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>

#include "pool/ZAVInterface.h"
#include "shell/BoundedFileRead.h"
#include "shell/CalibrationKey.h"
#include "shell/CalibrationLocation.h"
#include "shell/CalibrationStaging.h"
#include "shell/FileRetriever.h"

namespace zavclient {

namespace {

// Stages the file of one camera into the folder and answers its path; false
// when the camera must stay pending.
using StageCamera = std::function<bool(std::uint32_t unit, std::uint32_t camera,
                                       CalibrationStaging& folder, std::string& path)>;

bool IsCancelled(const std::atomic<bool>* cancel) {
    return cancel != nullptr && cancel->load();
}

void Report(std::uint32_t unit, std::uint32_t camera, const std::string& why) {
    std::cerr << "Calibration of unit " << unit << ", camera " << camera << ": " << why
              << std::endl;
}

// The list without repeated cameras (a camera may belong to two groups), in
// its order.
std::vector<std::uint32_t> Unique(const std::vector<std::uint32_t>& cameras) {
    std::vector<std::uint32_t> unique;
    for (const std::uint32_t camera : cameras) {
        bool seen = false;
        for (const std::uint32_t kept : unique) seen = seen || kept == camera;
        if (!seen) unique.push_back(camera);
    }
    return unique;
}

bool ReadCameraKey(ZAVInterface& zav, std::uint32_t unit, std::uint32_t camera, std::string& key) {
    if (zav.GetCameraUUID(unit, static_cast<int>(camera), key) != 0) {
        Report(unit, camera, "the camera's key could not be read");
        return false;
    }
    if (!IsValidCameraKey(key)) {
        Report(unit, camera, "the camera's key is not a valid key");
        return false;
    }
    return true;
}

// Stages and uploads unit by unit. The staging list of a unit has one entry
// per camera of the unit, so entry i is camera i's file whatever cameras are
// pending (a list of only camera 1 stays in bounds); the entries of cameras
// that are not staged stay empty.
//
// With `fillGaps`, the cameras in front of the last pending one that are not
// pending themselves are staged as well (for files the user chose for each
// camera), so that the upload reaches the pending ones.
int StageAndUploadEach(ZAVInterface& zav, PendingCalibration& pending,
                       const std::atomic<bool>* cancel, bool fillGaps, const StageCamera& stage) {
    PendingCalibration failures;
    int result = kInstallDone;
    for (const auto& entry : pending) {
        const std::uint32_t unit = entry.first;
        const std::vector<std::uint32_t> cameras = Unique(entry.second);
        if (cameras.empty()) continue;
        int count = 0;
        CalibrationStaging folder;
        std::string why;
        if (IsCancelled(cancel)) {
            failures[unit] = cameras;
            continue;
        }
        if (zav.GetNumCameras(unit, count) != 0 || count <= 0) {
            Report(unit, cameras.front(), "the unit's camera count could not be read");
            failures[unit] = cameras;
            result = kInstallUploadFailed;
            continue;
        }
        if (!folder.Create(why)) {
            Report(unit, cameras.front(), why);
            failures[unit] = cameras;
            result = kInstallUploadFailed;
            continue;
        }
        std::vector<std::string> staging(static_cast<std::size_t>(count));
        std::vector<std::uint32_t> toStage = cameras;
        if (fillGaps) {
            const std::uint32_t last = *std::max_element(cameras.begin(), cameras.end());
            toStage.clear();
            for (std::uint32_t camera = 0; camera <= last; ++camera) toStage.push_back(camera);
        }
        for (const std::uint32_t camera : toStage) {
            if (IsCancelled(cancel)) break;
            // A camera that is not staged leaves its entry empty.
            if (camera >= staging.size()) {
                Report(unit, camera, "the unit has no such camera");
            } else if (!stage(unit, camera, folder, staging[camera])) {
                staging[camera].clear();
            }
        }
        if (IsCancelled(cancel)) {
            failures[unit] = cameras;
            continue;
        }
        // The server installs the entries in order and stops at the first it
        // cannot read, so only the leading run of staged entries goes up: an
        // empty entry would fail the whole upload though every file in front
        // of it is fine. The cameras from the first empty entry on stay
        // pending.
        std::size_t staged = 0;
        while (staged < staging.size() && !staging[staged].empty()) ++staged;
        std::vector<std::uint32_t> left;
        for (const std::uint32_t camera : cameras) {
            if (camera >= staged) left.push_back(camera);
        }
        staging.resize(staged);
        if (!staging.empty() && zav.UploadCalibrationFiles(unit, staging) != 0) {
            left = cameras;
            result = kInstallUploadFailed;
        }
        if (!left.empty()) failures[unit] = left;
    }
    pending = failures;
    return IsCancelled(cancel) ? static_cast<int>(kInstallCancelled) : result;
}

}  // namespace

int FetchAndUploadCalibration(ZAVInterface& zav, IFileRetriever& retriever,
                              PendingCalibration& pending, const std::atomic<bool>* cancel) {
    return StageAndUploadEach(
        zav, pending, cancel, false,
        [&](std::uint32_t unit, std::uint32_t camera, CalibrationStaging& folder,
            std::string& path) {
            std::string key;
            if (!ReadCameraKey(zav, unit, camera, key)) return false;
            const std::string name = CalibrationFileName(key);
            std::ostringstream content;
            if (!retriever.RetrieveFile(name, content)) {
                const auto* url = dynamic_cast<UrlFileRetriever*>(&retriever);
                Report(unit, camera, url != nullptr ? url->LastError() : name + " not retrieved");
                return false;
            }
            std::string why;
            if (!folder.WriteFile(name, content.str(), path, why)) {
                Report(unit, camera, why);
                return false;
            }
            return true;
        });
}

int StageAndUploadCalibration(ZAVInterface& zav, const std::vector<std::string>& chosen,
                              PendingCalibration& pending, const std::atomic<bool>* cancel) {
    return StageAndUploadEach(
        zav, pending, cancel, true,
        [&](std::uint32_t unit, std::uint32_t camera, CalibrationStaging& folder,
            std::string& path) {
            if (camera >= chosen.size() || chosen[camera].empty()) return false;
            std::string key;
            if (zav.GetCameraUUID(unit, static_cast<int>(camera), key) != 0) {
                Report(unit, camera, "the camera's key could not be read");
                return false;
            }
            const std::string& source = chosen[camera];
            std::string content;
            std::string why;
            if (!ReadRegularFile(source, kMaxCalibrationFileBytes, content, why)) {
                Report(unit, camera, source + ": " + why);
                return false;
            }
            // The copy keeps the file's own name; the two sides may have the
            // same name in different folders, so a second one gets a prefix.
            const std::string name = source.substr(source.find_last_of('/') + 1);
            if (folder.WriteFile(name, content, path, why)) return true;
            if (folder.WriteFile("camera" + std::to_string(camera) + "_" + name, content, path,
                                 why))
                return true;
            Report(unit, camera, why);
            return false;
        });
}

std::vector<std::string> ListCalibrationUrls(ZAVInterface& zav, const std::string& location,
                                             const PendingCalibration& pending) {
    std::vector<std::string> urls;
    for (const auto& entry : pending) {
        for (const std::uint32_t camera : entry.second) {
            std::string key;
            if (ReadCameraKey(zav, entry.first, camera, key))
                urls.push_back(JoinLocation(location, CalibrationFileName(key)));
        }
    }
    return urls;
}

}  // namespace zavclient
