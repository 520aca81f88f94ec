#pragma once
// A group of a unit's cameras as the camera plug-in reports it. The system
// reads the camera indices and keys and passes the other texts on unread.

#include <string>
#include <vector>

struct CameraGroup {
    std::string name;
    std::string info;  // second text of the group, as the plug-in supplies it
    // The plug-in's camera index of each camera of the group.
    std::vector<unsigned int> camera_indices;
    // Key text of each camera, the text that names its calibration file.
    std::vector<std::string> camera_keys;
    std::vector<std::string> camera_infos;  // a second text per camera
};
