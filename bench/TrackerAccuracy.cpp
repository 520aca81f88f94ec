// Accuracy of the reported target poses on the simulated camera at 0.1 px
// marker noise, against the simulator's ground truth, next to the best that
// the same 3D points allow: the closed-form alignment of every target's
// model onto its markers triangulated from the true 2D correspondences.
//
//   tracker_accuracy [frames]
//
// The rig is a stereo pair 0.3 m apart with 1280 x 1024 pixel cameras of
// 1333 px focal length, looking at targets 1.3 to 1.7 m away; four targets of
// five markers move slowly. Prints RMS position (mm) and orientation
// (degrees) errors.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SimTrackingSetup.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "cameras/PointSetAlign.h"
#include "cameras/StereoRectification.h"
#include "foundation/TQuaternion.h"

namespace {

constexpr int kTargets = 4;

rigfixture::Rig AccuracyRig() {
    rigfixture::StereoOptions options;
    options.intrinsics.width = 1280;
    options.intrinsics.height = 1024;
    options.intrinsics.focal = 8.0f;
    options.intrinsics.cx = 640.0f;
    options.intrinsics.cy = 512.0f;
    options.baseline = 0.3f;
    return rigfixture::MakeStereoRig(options);
}

std::vector<benchsim::TargetSetup> Targets() {
    std::vector<benchsim::TargetSetup> targets;
    for (int i = 0; i < kTargets; ++i) {
        const float x = -0.24f + 0.16f * static_cast<float>(i);
        const float y = (i % 2 == 0) ? -0.08f : 0.08f;
        targets.push_back({benchtargets::Constellation(static_cast<unsigned>(i)),
                           "<motion>random</motion><position>" + std::to_string(x) + " " +
                               std::to_string(y) + " " +
                               std::to_string(1.35f + 0.1f * static_cast<float>(i)) +
                               "</position><amplitude>0.03</amplitude><angle>10</angle>"});
    }
    return targets;
}

// Sums of squared errors.
struct Accumulator {
    double position = 0.0;  // m^2
    double angle = 0.0;     // deg^2
    int count = 0;

    void Add(const TMatrix<float>& pose, const TMatrix<float>& truth) {
        position += std::pow((pose.GetTranslation() - truth.GetTranslation()).Length(), 2);
        TQuaternion<float> a, b;
        a.CreateFromMatrix(pose);
        b.CreateFromMatrix(truth);
        angle += std::pow(a.GetAngularDifference(b), 2);
        ++count;
    }
    double RmsMillimetres() const { return 1000.0 * std::sqrt(position / count); }
    double RmsDegrees() const { return std::sqrt(angle / count); }
};

// The rectified pair, as the system builds it from the calibration files.
struct Pair {
    explicit Pair(const std::string& folder) {
        koa_init_camera(&cameras[0], 0);
        koa_init_camera(&cameras[1], 1);
        ok = koa_read_camera((folder + "/kesa_cam0.cam").c_str(), &cameras[0]) == 1 &&
             koa_read_camera((folder + "/kesa_cam1.cam").c_str(), &cameras[1]) == 1 &&
             koa_get_parcam(&cameras[0], &cameras[1], &pair) == 1;
    }
    ~Pair() {
        koad_destroy_dist2cormap(&cameras[0]);
        koad_destroy_dist2cormap(&cameras[1]);
    }
    KOA_CAMERA cameras[2];
    KOA_PAR_CAMERA pair;
    bool ok = false;
};

// The closed-form pose of every target from its markers triangulated with
// the true correspondences: each marker's corrected 2D positions in the two
// cameras, known by their origin.
void AddTrueCorrespondencePoses(const benchsim::SimTracking& sim,
                                const std::vector<benchsim::TargetSetup>& targets, const Pair& pair,
                                Accumulator& errors) {
    const PointDetector* detector = sim.Detector();
    if (detector == nullptr) return;
    std::map<std::pair<int, int>, TPoint<float>> views[2];
    for (int c = 0; c < 2; ++c) {
        const ProcessedCameraImage& camera = *detector->cameras[static_cast<size_t>(c)];
        for (size_t k = 0; k < camera.markers.size() && k < camera.correctedPoints.size(); ++k) {
            const SimCamMarkerOrigin origin = SimCamOriginOf(camera.markers[k]);
            views[c][{origin.targetId, origin.markerId}] = camera.correctedPoints[k];
        }
    }
    for (int t = 0; t < kTargets; ++t) {
        const int id = t + 1;
        const benchtargets::Points& model = targets[static_cast<size_t>(t)].markers;
        std::vector<TVector<float>> source, target;
        for (size_t m = 0; m < model.size(); ++m) {
            const auto left = views[0].find({id, static_cast<int>(m)});
            const auto right = views[1].find({id, static_cast<int>(m)});
            if (left == views[0].end() || right == views[1].end()) continue;
            TPoint<float> l, r;
            koa_rectify_point(&pair.pair, 0, left->second, l);
            koa_rectify_point(&pair.pair, 1, right->second, r);
            TVector<float> point;
            if (koa_compute_3Dpoint(&pair.pair, l, r, point) != 1) continue;
            source.push_back(model[m]);
            target.push_back(point);
        }
        if (source.size() < 3) continue;
        errors.Add(PointSetAlign(source, target).transform, sim.TruePose(id));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
    const std::string settings =
        "<imageWidth>1280</imageWidth><imageHeight>1024</imageHeight><noise>0.1</noise>";

    Accumulator reported[2];  // unfiltered, filtered
    Accumulator closedForm;
    int found[2] = {0, 0};
    int visible = 0;
    for (int filtered = 0; filtered < 2; ++filtered) {
        const std::vector<benchsim::TargetSetup> targets = Targets();
        benchsim::SimTracking sim(targets, settings, AccuracyRig());
        sim.SetFiltering(filtered == 1);
        Pair pair(sim.folder);
        if (!pair.ok) {
            std::fprintf(stderr, "cannot read the calibration\n");
            return 1;
        }
        for (int f = 0; f < frames; ++f) {
            sim.Pass();
            for (int t = 0; t < kTargets; ++t) {
                if (filtered == 0) ++visible;
                const DevicePose* pose = sim.PoseOf(t + 1);
                if (pose == nullptr) continue;
                ++found[filtered];
                reported[filtered].Add(pose->transformation_matrix, sim.TruePose(t + 1));
            }
            if (filtered == 0) AddTrueCorrespondencePoses(sim, targets, pair, closedForm);
        }
    }

    std::printf("Pose accuracy at 0.1 px noise, %d frames, %d targets of 5 markers\n", frames,
                kTargets);
    std::printf("(stereo pair 0.3 m apart, 1280 x 1024 px, focal 1333 px, targets 1.3-1.7 m)\n\n");
    std::printf("%-52s %10s %10s %8s\n", "", "RMS mm", "RMS deg", "found");
    std::printf("%-52s %10.4f %10.4f %7.1f%%\n", "tracker, unfiltered poses",
                reported[0].RmsMillimetres(), reported[0].RmsDegrees(), 100.0 * found[0] / visible);
    std::printf("%-52s %10.4f %10.4f %7.1f%%\n", "tracker, filtered poses (default strengths)",
                reported[1].RmsMillimetres(), reported[1].RmsDegrees(), 100.0 * found[1] / visible);
    std::printf("%-52s %10.4f %10.4f\n", "closed-form alignment, true correspondences",
                closedForm.RmsMillimetres(), closedForm.RmsDegrees());
    return 0;
}
