#pragma once
// Finding the grabber configuration (the camera plug-in list) that a tracking
// server loads. A grabber name names the file without its ".xml"; "default"
// or an empty name asks for the camera devices the system knows, each tried
// as vendor_model in lower case. A name is looked for in the program's
// folder, the configuration folder and the working folder, in that order,
// or only in its own folder when that is absolute.

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "cameras/CameraDevices.h"

namespace Norvek {

// A grabber name split as a path: the folder before its last component
// (possibly empty) and the last component, empty when the name ends in a
// separator.
struct GrabberName {
    boost::filesystem::path folder;
    std::string name;
};
GrabberName SplitGrabberName(const std::string& grabber);

// True for the names that select the search by camera devices.
bool IsDeviceSearchName(const std::string& name);

// The candidate names of the device table: vendor + "_" + model in lower
// case for every entry with more than one camera, vendors and models in
// ascending name order.
std::vector<std::string> DeviceCandidateNames(const CameraDeviceTable& devices);

// Where one search looks and what it has tried; shared across the candidates
// of one grabber start so that an error can list every path.
struct GrabberSearch {
    boost::filesystem::path programFolder;
    boost::filesystem::path configFolder;
    boost::filesystem::path grabberFolder;
    // The file name of the last candidate tried, with its extension.
    std::string fileName;
    // Every path tested, each followed by "\n", in the order tried.
    std::string searched;
};

// Looks for `name` + ".xml" in the search's folders; the first path at which
// anything exists, or an empty text. Records each path in `search` before
// testing it.
std::string FindGrabberConfig(const std::string& name, GrabberSearch& search);

}  // namespace Norvek
