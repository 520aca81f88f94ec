#pragma once
// Target constellations and synthetic frames for the tracking benchmarks.

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cameras/Point3D.h"
#include "foundation/TMatrix.h"
#include "foundation/TQuaternion.h"
#include "foundation/TVector.h"
#include "simcam/SimTrackingUnit.h"
#include "tracking/DeviceModel.h"

namespace benchtargets {

using Points = std::vector<TVector<float>>;

using simunit::Constellation;
using simunit::MakeModel;

// Pose of target i of a scene: on a grid 25 cm apart around (0, 0, 1.5),
// each turned its own way.
inline TMatrix<float> GridPose(int i) {
    const float angle = 0.4f + 0.7f * static_cast<float>(i);
    TVector<float> axis(std::cos(angle), std::sin(angle), 0.5f);
    axis.Normalize();
    const float half = 0.5f * angle;
    TQuaternion<float> q(std::cos(half), axis.x * std::sin(half), axis.y * std::sin(half),
                         axis.z * std::sin(half));
    TMatrix<float> pose = q.ToRotationMatrix();
    pose.SetTranslation(TVector<float>(-0.5f + 0.25f * static_cast<float>(i % 5),
                                       -0.15f + 0.25f * static_cast<float>(i / 5), 1.5f));
    return pose;
}

// Random points in the volume around the targets, at least 2 cm from each
// target marker.
inline Points LoosePoints(int count, const Points& markers, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-0.7f, 0.7f), y(-0.4f, 0.5f), z(1.3f, 1.8f);
    Points points;
    while (static_cast<int>(points.size()) < count) {
        const TVector<float> p(x(random), y(random), z(random));
        bool clear = true;
        for (const TVector<float>& m : markers) clear = clear && (m - p).Length() >= 0.02f;
        if (clear) points.push_back(p);
    }
    return points;
}

// A frame: the markers of `targets` targets at their grid poses, then the
// loose points, with identifiers 0, 1, 2, ... in that order.
struct SyntheticScene {
    SyntheticScene(int targets, int loose, int markers = 5) {
        Points placed;
        for (int i = 0; i < targets; ++i) {
            const Points shape = Constellation(static_cast<unsigned>(i), markers);
            models.push_back(MakeModel("target" + std::to_string(i), shape));
            const TMatrix<float> pose = GridPose(i);
            for (const TVector<float>& m : shape) placed.push_back(pose.TransformPoint(m));
        }
        Points all = placed;
        const Points extra = LoosePoints(loose, placed);
        all.insert(all.end(), extra.begin(), extra.end());
        for (size_t i = 0; i < all.size(); ++i) {
            Point3D p;
            p.position = all[i];
            p.id = static_cast<int>(i);
            p.rowDistance = 0.3f;
            points.push_back(p);
        }
    }

    std::vector<DeviceModel> models;
    std::vector<Point3D> points;
};

}  // namespace benchtargets
