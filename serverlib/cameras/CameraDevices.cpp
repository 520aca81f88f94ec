/*
 * Builds the device table from one hard-coded entry.
 */
#include "cameras/CameraDevices.h"

namespace Norvek {

CameraDeviceTable RetrieveAvailableCameraDevices() {
    CameraDeviceTable table;
    CameraModel ace;
    ace.vendor = "Basler";
    ace.model = "Ace";
    ace.count = 2;
    // The first index creates the vendor's inner map.
    table[ace.vendor][ace.model] = ace;
    return table;
}

}  // namespace Norvek
