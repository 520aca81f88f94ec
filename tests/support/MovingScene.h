#pragma once
// Scenes of moving targets for the simulated cameras, shared by the
// reconstruction tests and benchmarks so that both measure the same frames:
// targets of five markers spread through the volume 1.1 to 1.9 m ahead,
// moving at random, and the simulated rigs of two, three and four cameras.

#include <cmath>
#include <string>

#include "simcam/RigFixture.h"

namespace movingscene {

// The simulator's <target> entries of a scene of `markers` markers (markers
// / 5 targets). The positions follow a fixed low-discrepancy sequence, so a
// scene is the same on every run and every machine.
inline std::string Targets(int markers) {
    auto frac = [](double x) { return x - std::floor(x); };
    std::string scene;
    for (int t = 0; t < markers / 5; ++t) {
        const double x = -0.25 + 0.5 * frac(0.618 * t + 0.3);
        const double y = -0.15 + 0.3 * frac(0.382 * t + 0.1);
        const double z = 1.1 + 0.8 * frac(0.271 * t + 0.05);
        scene +=
            "<target><markerCount>5</markerCount><size>0.1</size><motion>random</motion>"
            "<amplitude>0.05</amplitude><angle>15</angle><position>" +
            std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) +
            "</position></target>";
    }
    return scene;
}

// The simulated rig of 3 or 4 cameras, and the stereo rig for any other
// count.
inline rigfixture::Rig RigOf(int cameras) {
    switch (cameras) {
        case 3:
            return rigfixture::MakeThreeCameraRig();
        case 4:
            return rigfixture::MakeFourCameraRig();
        default:
            return rigfixture::MakeStereoRig();
    }
}

}  // namespace movingscene
