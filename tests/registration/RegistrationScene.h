#pragma once
// A synthetic registration scene: two to four stereo tracking units with
// known cameras standing around a common volume, and the reference device
// (three markers on a line, 0.1435 m and 0.2 m apart) moving along a path
// through it. Each unit's frames are delivered as the units send them in
// registration mode: one ImageData per moment with every camera's observed
// (distorted) marker positions in an arbitrary order, optionally with pixel
// noise and stray reflections. Shared by the tests and the benchmark.

#include <array>
#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "protocol/CameraGroup.h"
#include "protocol/ImageData.h"

namespace regtest {

struct SceneOptions {
    int units = 2;
    int moments = 100;
    double noisePixels = 0.0;  // standard deviation of the marker positions
    int strayMarkers = 0;      // extra random markers per camera and frame
    float distortion = 0.0f;   // first radial coefficient of every camera
    // Each unit's frame times are shifted by unit index times this (seconds).
    double timeOffset = 0.0;
    unsigned seed = 7;
};

struct SceneUnit {
    unsigned id = 0;
    TMatrix<float> unitToWorld;               // where the unit stands
    std::vector<TMatrix<float>> cameraPoses;  // camera-to-unit, camera index order
    std::vector<std::string> calibration;     // calibration file text per camera
    std::vector<CameraGroup> groups;
    TMatrix<float> reference;  // the reference the user gave the unit
    std::vector<ImageData> frames;
};

struct RegistrationScene {
    std::vector<SceneUnit> units;
    std::vector<std::array<TVector<float>, 3>> device;  // per moment, world coordinates

    // The true pose of a unit's camera in the first unit's coordinates: what
    // a registration must give it.
    TMatrix<float> TruePose(std::size_t unit, std::size_t camera) const;
};

RegistrationScene MakeRegistrationScene(const SceneOptions& options = SceneOptions());

// Angle (degrees) between the rotations and distance (metres) between the
// translations of two poses.
double AngleBetweenDegrees(const TMatrix<float>& a, const TMatrix<float>& b);
double TranslationDistance(const TMatrix<float>& a, const TMatrix<float>& b);

}  // namespace regtest
