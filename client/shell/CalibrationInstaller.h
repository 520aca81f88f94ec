#pragma once
// The calibration initializer's entry point, in its minimal form until the
// three installation sources are built.

#include <string>

// True when nothing needs installing (no connected camera lacks its
// calibration file, or `allCameras` is false and every camera has one).
// Otherwise asks the question and, as no source can install yet, returns
// false: the caller treats that as a cancelled initialisation.
bool InitializeCalibration(const std::string& question, bool allCameras);
