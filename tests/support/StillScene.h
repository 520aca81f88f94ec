#pragma once
// A scene of two targets standing still in front of the simulated stereo
// rig, so that their true poses are known without asking the simulator:
// the targets, their true poses and the simulator's settings for them.

#include <cmath>
#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "simcam/SimCameraUnit.h"

namespace stillscene {

// A target's id (its model is "model<id>"), its markers, its position and
// its rotation in degrees about x, then y, then z.
struct StillTarget {
    int id;
    simunit::Points markers;
    TVector<float> position;
    TVector<float> degrees;  // about x, then y, then z
};

inline std::vector<StillTarget> Scene() {
    return {{1, simunit::Constellation(0, 5), TVector<float>(-0.15f, 0.0f, 1.4f),
             TVector<float>(0.0f, 0.0f, 0.0f)},
            {2, simunit::Constellation(1, 5), TVector<float>(0.15f, 0.05f, 1.6f),
             TVector<float>(10.0f, 30.0f, 0.0f)}};
}

// The simulator's pose of a still target: Rz * Ry * Rx, then the position.
inline TMatrix<float> TruePose(const StillTarget& target) {
    const double degree = M_PI / 180.0;
    const double a = target.degrees.x * degree;
    const double b = target.degrees.y * degree;
    const double c = target.degrees.z * degree;
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    const double ry[9] = {std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b)};
    const double rz[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
    auto product = [](const double* p, const double* q, double* out) {
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) {
                out[3 * r + k] = 0;
                for (int j = 0; j < 3; ++j) out[3 * r + k] += p[3 * r + j] * q[3 * j + k];
            }
    };
    double yx[9];
    double zyx[9];
    product(ry, rx, yx);
    product(rz, yx, zyx);
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) pose(r, k) = static_cast<float>(zyx[3 * r + k]);
    pose.SetTranslation(target.position);
    return pose;
}

inline std::string Vector(const TVector<float>& v) {
    return std::to_string(v.x) + " " + std::to_string(v.y) + " " + std::to_string(v.z);
}
// The simulator settings of the scene: real-time pacing at 60 frames per
// second, the targets standing still.
inline std::string SceneXml() {
    std::string xml =
        "<pacing>realtime</pacing><seed>5</seed><framerates>60 250</framerates>"
        "<framerate>60</framerate>";
    for (const StillTarget& t : Scene()) {
        xml += "<target><id>" + std::to_string(t.id) + "</id>" + simunit::MarkerXml(t.markers) +
               "<position>" + Vector(t.position) + "</position><rotation>" + Vector(t.degrees) +
               "</rotation></target>";
    }
    return xml;
}

}  // namespace stillscene
