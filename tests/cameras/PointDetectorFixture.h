#pragma once
// A point detector over a scripted camera plug-in and the calibration files
// of a rig, with the tracking-mode settings of the tracking core, and helpers
// to feed it frames of known 3D points.

#include <string>
#include <vector>

#include "simcam/RigFixture.h"
#include "support/ScriptedCamera.h"
#include "simcam/SimCamFixture.h"
#include "TestSupport.h"
#include "cameras/PointDetector.h"

namespace detectorfixture {

// Well-separated points 1.1 to 2 m ahead whose rows differ in both cameras
// of the stereo rig, so every match is unambiguous.
inline std::vector<TVector<float>> SpreadPoints() {
    return {{-0.15f, 0.05f, 1.2f}, {-0.05f, -0.1f, 1.4f}, {0.1f, 0.12f, 1.3f},
            {0.2f, -0.05f, 1.7f},  {0.0f, 0.0f, 1.5f},    {-0.2f, 0.2f, 1.8f},
            {0.12f, -0.17f, 1.1f}, {0.05f, 0.15f, 1.95f}};
}

using simfixture::UseTrackingSettings;

// Keys cam0, cam1, ... for `count` cameras.
inline std::vector<std::string> Keys(std::size_t count) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) keys.push_back("cam" + std::to_string(i));
    return keys;
}

struct DetectorRig {
    // With `calibrate` false no calibration file is written and every camera
    // keeps its default model.
    explicit DetectorRig(rigfixture::Rig r, bool calibrate = true)
        : rig(std::move(r)),
          keys(calibrate ? simfixture::WriteCalibrations(rig, dir.path()) : Keys(rig.size())),
          camera(keys),
          detector(dir.path(), &camera) {}

    // Initialises the detector with the tracking settings.
    bool Init() {
        bool ok = detector.InitCameras("derovazo", false);
        detector.Reset();
        UseTrackingSettings(detector);
        return ok;
    }

    // One pass over a frame of the points.
    const std::vector<Point3D>& Pass(const std::vector<TVector<float>>& truth, double time = 0.0) {
        camera.frame = scripted::FrameOf(rig, keys, truth, time);
        camera.newFrame = true;
        detector.Find3DPoints({});
        return detector.points;
    }

    zavtest::TempDir dir;
    rigfixture::Rig rig;
    std::vector<std::string> keys;
    scripted::ScriptedCamera camera;
    PointDetector detector;
};

// Index of the truth point nearest to p, and its distance.
inline std::size_t Nearest(const std::vector<TVector<float>>& truth, const TVector<float>& p,
                           double* distance) {
    std::size_t best = 0;
    double bestDistance = 1e30;
    for (std::size_t i = 0; i < truth.size(); ++i) {
        double d = std::hypot(truth[i].x - p.x, truth[i].y - p.y, truth[i].z - p.z);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    *distance = bestDistance;
    return best;
}

// Expects every truth point exactly once among the points, within tolerance.
inline void ExpectEachPointOnce(const std::vector<TVector<float>>& truth,
                                const std::vector<Point3D>& points, double tolerance) {
    ASSERT_EQ(points.size(), truth.size());
    std::vector<int> hits(truth.size(), 0);
    for (const Point3D& p : points) {
        double distance;
        std::size_t i = Nearest(truth, p.position, &distance);
        EXPECT_LT(distance, tolerance) << "point " << p.position;
        ++hits[i];
    }
    for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_EQ(hits[i], 1) << "truth point " << i;
}

}  // namespace detectorfixture
