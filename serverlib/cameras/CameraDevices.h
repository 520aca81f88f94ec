#pragma once
// The table of camera devices the tracking server knows, from which it derives
// the name of the plug-in list to load for a tracking unit.

#include <map>
#include <string>

namespace Norvek {

struct CameraModel {
    std::string vendor;
    std::string vendorInfo;  // free text about the vendor; empty in the built-in table
    std::string model;
    std::string modelInfo;  // free text about the model; empty in the built-in table
    int count = 0;          // cameras of one unit of this model
};

// Vendor name -> model name -> model, both ordered by name.
using CameraDeviceTable = std::map<std::string, std::map<std::string, CameraModel>>;

// A new table on every call.
CameraDeviceTable RetrieveAvailableCameraDevices();

}  // namespace Norvek
