#pragma once
// A short readable summary of one tracker frame as the REST server answers
// "GetSingleMeasurement": per target its model name, position in millimetres
// and rotation in degrees, next to the simulated scene's true pose of the
// same moment where the scene is known.
//
// The simulated scene is a pure function of time, and a frame's time stamp
// is the simulated camera's time of that frame, so the truth of any frame
// can be recomputed from the plug-in list the server ran with. A model named
// "model<N>" (the demo's names) is the scene's target N.

#include <memory>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "simcam/SimScene.h"

namespace simsummary {

struct PoseReading {
    std::string name;
    bool finite = true;  // false when the answer held null (a value that was no number)
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
};

struct Measurement {
    bool timeKnown = true;
    double timestamp = 0.0;
    int seqnumber = 0;
    std::vector<PoseReading> poses;
    std::size_t loosePoints = 0;
};

// Reads a "GetSingleMeasurement" answer (a JSON object with the member
// "TrackerData"). Throws std::runtime_error with a readable message when the
// text is no such answer.
Measurement ParseMeasurement(const std::string& json);

// The x, y and z angles (degrees) of a rotation composed as the simulator's
// settings are: first about x, then y, then z (R = Rz * Ry * Rx).
Eigen::Vector3d EulerDegrees(const Eigen::Matrix3d& rotation);

// A frame record's pose (16 floats, row by row, translation in elements 3,
// 7 and 11), so that a program reading frame records shows its angles the
// way the summary does (EulerDegrees: signed, in (-180, 180]).
Eigen::Matrix4d PoseFromRowMajor(const float* values);

// The target id of a model named "model<N>", or -1 for any other name.
int TargetIdOf(const std::string& modelName);

// The scene of the simulated camera configured in a plug-in list file
// (the first simulated camera instance's settings). Throws
// std::runtime_error when the file cannot be read or holds no such camera.
simcam::SimScene LoadScene(const std::string& pluginListPath);

// The summary text; `scene` may be null (truth not known).
std::string Summarise(const Measurement& measurement, const simcam::SimScene* scene);

}  // namespace simsummary
