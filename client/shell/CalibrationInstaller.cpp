#include "shell/CalibrationInstaller.h"

#include <cstdint>
#include <vector>

#include "pool/ZAVInterfaceAccessor.h"
#include "shell/MessageBox.h"

namespace {

bool AnyCameraPending(bool allCameras) {
    ZAVInterface* tracker = GetZAVInterface();
    if (tracker == nullptr) return false;
    const std::vector<std::uint32_t> units = tracker->GetUnitIds();
    if (allCameras) return !units.empty();
    for (const std::uint32_t unit : units) {
        std::vector<unsigned int> cameras;
        tracker->GetUncalibratedCameras(unit, cameras);
        if (!cameras.empty()) return true;
    }
    return false;
}

}  // namespace

bool InitializeCalibration(const std::string& question, bool allCameras) {
    if (!AnyCameraPending(allCameras)) return true;
    zavclient::ShowChoice("ZAV Initialization", "%s", "Cancel", "Specify Files", "Specify Location",
                          "Download", question.c_str());
    return false;
}
