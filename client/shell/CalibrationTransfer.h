#pragma once
// The work of a calibration installation without any window: fetching or
// copying each pending camera's calibration file into a private staging
// folder and having the unit's tracking server install the staged files.
// These functions may run on a worker thread; a cancel flag set from another
// thread stops them between transfers (and ends a running download).

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class ZAVInterface;

namespace zavclient {

class IFileRetriever;

// Unit id → indices of the unit's cameras that still need a calibration file.
using PendingCalibration = std::map<std::uint32_t, std::vector<std::uint32_t>>;

// Results of an installer.
enum InstallResult {
    kInstallDone = 0,            // the pending map tells which cameras are still missing
    kInstallCancelled = 1,       // the user cancelled or declined
    kInstallUploadFailed = 2,    // the tracking server refused the files of a unit
    kInstallTooManyCameras = 3,  // more than two cameras for individual files
};

// For every unit of the map: fetches "kesa_<key>.cam" of each pending camera
// from `retriever`, stages the files and uploads them. A camera whose key is
// unreadable or not a valid key, or whose file cannot be had, stays pending,
// and so does every camera after it (the server installs a unit's files in
// camera order and stops at a missing one); the cameras in front of it are
// installed. A refused upload leaves the whole list of the unit pending and
// gives kInstallUploadFailed. The map is replaced by the cameras still
// pending.
int FetchAndUploadCalibration(ZAVInterface& zav, IFileRetriever& retriever,
                              PendingCalibration& pending,
                              const std::atomic<bool>* cancel = nullptr);

// As FetchAndUploadCalibration, with the files the user chose: chosen[i] is
// the file of camera i (left, then right). A camera in front of a pending
// one gets its chosen file too, so that a unit with only its right camera
// pending can be installed.
int StageAndUploadCalibration(ZAVInterface& zav, const std::vector<std::string>& chosen,
                              PendingCalibration& pending,
                              const std::atomic<bool>* cancel = nullptr);

// The download address of every pending camera whose key is readable and
// valid, in map and list order: location + "/kesa_" + key + ".cam".
std::vector<std::string> ListCalibrationUrls(ZAVInterface& zav, const std::string& location,
                                             const PendingCalibration& pending);

}  // namespace zavclient
