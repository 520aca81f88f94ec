#pragma once
// Writes a simulated tracking unit to disk: one calibration file per camera
// and a plug-in list that loads the simulated camera plug-in with a matching
// scene.

#include <cstdint>
#include <string>
#include <vector>

namespace simcam {

enum class RigKind {
    Stereo,      // two cameras 0.2 m apart
    FourCamera,  // four cameras on a 0.6 m x 0.4 m rectangle
};

struct RigOptions {
    RigKind kind = RigKind::Stereo;
    std::string folder = ".";             // for the calibration files and the list
    std::string listName = "simcam.xml";  // file name of the plug-in list
    std::string library;                  // the plug-in library the list names
    std::string pacing = "realtime";      // or lockstep
    std::uint64_t seed = 1;
    double framerate = 60.0;
    double noise = 0.0;
    double dropout = 0.0;
    int ghosts = 0;
    bool shuffle = false;
    float distortion[4] = {0, 0, 0, 0};
    bool fisheye = false;
};

// The camera keys of a rig, in camera index order.
std::vector<std::string> RigCameraKeys(RigKind kind);

// Writes "kesa_<key>.cam" for every camera and the plug-in list into the
// folder. False with a readable error when a file cannot be written.
bool WriteRig(const RigOptions& options, std::string& error);

}  // namespace simcam
