#pragma once
// Loading the simulated camera plug-in in tests: calibration files for a rig,
// plug-in lists around a settings fragment, and the loaded camera.

#include <string>
#include <vector>

#include "simcam/RigFixture.h"
#include "cameras/CameraPluginLoader.h"
#include "cameras/ICameraPlugin.h"
#include "cameras/PointDetector.h"

namespace simfixture {

// The built simulated camera library.
inline std::string LibraryPath() {
    return ZAV_SIMCAM_LIBRARY;
}

// Writes "kesa_cam<i>.cam" for every camera of the rig into the folder and
// returns the keys, cam0, cam1, ...
std::vector<std::string> WriteCalibrations(const rigfixture::Rig& rig, const std::string& folder);

// <camera> keys and the calibration folder, to put in a settings fragment.
std::string CameraSettings(const std::vector<std::string>& keys, const std::string& folder);

// A plug-in list with one SimulatedCamera instance per settings fragment.
std::string PluginList(const std::vector<std::string>& settingsFragments,
                       const std::string& library = LibraryPath());

void WriteFile(const std::string& path, const std::string& content);

// Writes the list to the folder, loads it and returns the first camera
// plug-in (the loader keeps owning it).
Norvek::ICameraPlugin* LoadCamera(Norvek::CameraPluginLoader& loader, const std::string& folder,
                                  const std::string& list);

// The settings the tracking core gives a new point detector in tracking mode
// (DetectorModeSettings), for cameras of the given image height.
void UseTrackingSettings(PointDetector& detector, int imageHeight = 480);

}  // namespace simfixture
