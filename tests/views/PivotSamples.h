#pragma once
// Synthesised poses of a device turned about a fixed tip, for the pivot
// calibration's tests and benchmark: the device's tip (in device
// coordinates) stays at one world point while the device swings in a cone,
// turns about one axis only, or is only moved. Free of GoogleTest, so that
// the benchmark can use it too.

#include <cmath>
#include <cstddef>
#include <vector>

#include "foundation/TMatrix.h"

namespace pivotsamples {

enum class Motion {
    kCone,       // tilted up to 30 degrees in every direction, turned about its axis
    kOneAxis,    // turned about the world's z axis only
    kTranslate,  // not turned at all, only moved about
};

// Rotation Rz(c) * Ry(b) * Rx(a) (radians) into a pose's upper left.
inline void SetRotation(TMatrix<float>& pose, double a, double b, double c) {
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b),
                 cc = std::cos(c), sc = std::sin(c);
    const double r[3][3] = {{cc * cb, cc * sb * sa - sc * ca, cc * sb * ca + sc * sa},
                            {sc * cb, sc * sb * sa + cc * ca, sc * sb * ca - cc * sa},
                            {-sb, cb * sa, cb * ca}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) pose(i, j) = static_cast<float>(r[i][j]);
}

// `count` poses of a device whose point `tip` (device coordinates) rests at
// `world` while it moves as `motion` says; the translation-only motion moves
// the device up to 5 cm about instead, so no point of it stays put.
inline std::vector<TMatrix<float>> Poses(std::size_t count, Motion motion,
                                         const double tip[3] = nullptr,
                                         const double world[3] = nullptr) {
    const double defaultTip[3] = {0.0, 0.0, 0.1};
    const double defaultWorld[3] = {0.1, -0.05, 1.5};
    if (tip == nullptr) tip = defaultTip;
    if (world == nullptr) world = defaultWorld;
    std::vector<TMatrix<float>> poses;
    poses.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const double s = static_cast<double>(k) / static_cast<double>(count);
        TMatrix<float> pose = TMatrix<float>::Identity();
        double a = 0.0, b = 0.0, c = 0.0;
        switch (motion) {
            case Motion::kCone: {
                // Three swings round the cone while the tilt grows and shrinks.
                const double around = 6.0 * M_PI * s;
                const double tilt = (0.15 + 0.35 * std::sin(M_PI * s));
                a = tilt * std::cos(around);
                b = tilt * std::sin(around);
                c = 0.5 * std::sin(2.0 * M_PI * s);
                break;
            }
            case Motion::kOneAxis:
                c = 1.2 * std::sin(2.0 * M_PI * s);
                break;
            case Motion::kTranslate:
                break;
        }
        SetRotation(pose, a, b, c);
        for (int r = 0; r < 3; ++r) {
            double t = world[r];
            for (int j = 0; j < 3; ++j) t -= pose(r, j) * tip[j];
            pose(r, 3) = static_cast<float>(t);
        }
        if (motion == Motion::kTranslate) {
            pose(0, 3) += static_cast<float>(0.05 * std::sin(2.0 * M_PI * s));
            pose(1, 3) += static_cast<float>(0.05 * std::cos(6.0 * M_PI * s));
            pose(2, 3) += static_cast<float>(0.03 * std::sin(4.0 * M_PI * s));
        }
        poses.push_back(pose);
    }
    return poses;
}

}  // namespace pivotsamples
