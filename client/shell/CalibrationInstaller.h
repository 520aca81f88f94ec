#pragma once
// The calibration initializer: finds the cameras that need a calibration
// file, has the user pick a source (download from the maker, a folder on
// this computer, or the left and right files one by one; or the source
// chosen on the command line), installs the files and asks what to do when
// cameras are still missing. Runs on the FLTK main thread; the transfers
// run on a worker thread behind a progress window with a Cancel button.

#include <string>

#include "shell/CalibrationTransfer.h"

// The whole flow over every connected unit: the cameras without a
// calibration file, or every camera when `allCameras` is set. True when done
// or when nothing needed installing, false when the user cancelled (the
// source question, or "No" to a failure question).
bool InitializeCalibration(const std::string& question, bool allCameras);

namespace zavclient {

// The sources; each replaces the map with the cameras still pending and
// answers an InstallResult.
int DownloadCalibration(PendingCalibration& pending);
// From the folder named on the command line (initialisation mode 2) or
// chosen by the user.
int InstallCalibrationFromLocation(PendingCalibration& pending);
// From a left and a right file chosen by the user (one unit, at most two
// pending cameras).
int InstallCalibrationFromFiles(PendingCalibration& pending);

}  // namespace zavclient
