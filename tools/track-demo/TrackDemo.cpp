// zav-track-demo: the road of a frame on the simulated camera, in real time.
// A stereo unit sees rigid targets moving about and a few loose markers; the
// processing thread runs as in a server: every frame the point detector turns
// the cameras' 2D markers into 3D points, the tracker recognises the targets
// and estimates their poses, and the frame record goes to the listeners. Once
// a second the demo prints the last frame record next to the simulator's
// truth of that frame: position in millimetres, rotation as x, y and z
// angles in degrees (turned about x first, signed, as simcam-summary shows
// them).
//
//   zav-track-demo [--seconds N] [--targets 1..4] [--noise PIXELS] [--framerate HZ]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include "foundation/TQuaternion.h"
#include "simcam/MeasurementSummary.h"
#include "simcam/SimTrackingUnit.h"

namespace {

struct DemoOptions {
    double seconds = 10.0;
    int targets = 3;
    double noise = 0.02;
    double frameRate = 60.0;
};

const char* const kUsage =
    "usage: zav-track-demo [--seconds N] [--targets 1..4] [--noise PIXELS] [--framerate HZ]\n";

bool ParseNumber(const char* text, double low, double high, double& out) {
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(value) || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool ParseOptions(int argc, char** argv, DemoOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        double number = 0;
        if (name == "--seconds" && ParseNumber(value, 0.1, 86400, number)) {
            options.seconds = number;
        } else if (name == "--targets" && ParseNumber(value, 1, 4, number) &&
                   number == std::floor(number)) {
            options.targets = static_cast<int>(number);
        } else if (name == "--noise" && ParseNumber(value, 0, 5, number)) {
            options.noise = number;
        } else if (name == "--framerate" && ParseNumber(value, 1, 1000, number)) {
            options.frameRate = number;
        } else {
            return false;
        }
    }
    return true;
}

// Targets in random smooth motion, spread across the volume 1.3 to 1.6 m
// ahead of the unit, with eight loose markers around them.
std::vector<simunit::TargetSetup> Scene(int count) {
    std::vector<simunit::TargetSetup> targets;
    for (int i = 0; i < count; ++i) {
        const float x = -0.2f + 0.14f * static_cast<float>(i);
        const float y = (i % 2 == 0) ? -0.06f : 0.06f;
        targets.push_back({i + 1, simunit::Constellation(static_cast<unsigned>(i)),
                           "<motion>random</motion><position>" + std::to_string(x) + " " +
                               std::to_string(y) + " " +
                               std::to_string(1.3f + 0.1f * static_cast<float>(i)) +
                               "</position><amplitude>0.04</amplitude><angle>15</angle>"});
    }
    return targets;
}

std::string LooseMarkers() {
    std::string xml;
    for (int i = 0; i < 8; ++i) {
        const float x = -0.35f + 0.1f * static_cast<float>(i);
        const float y = (i % 3) * 0.12f - 0.2f;
        xml += "<looseMarker><position>" + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(1.7f + 0.05f * static_cast<float>(i % 4)) +
               "</position></looseMarker>";
    }
    return xml;
}

TMatrix<float> TruePose(const SimCamTruth& truth, int id) {
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (const SimCamTruthPose& p : truth.poses) {
        if (p.targetId != id) continue;
        for (int k = 0; k < 16; ++k) pose.m[k] = static_cast<float>(p.pose[k]);
    }
    return pose;
}

const DevicePose* PoseOf(const TrackerData& frame, int id) {
    for (const DevicePose& pose : frame.target_poses) {
        if (pose.name == simunit::ModelName(id)) return &pose;
    }
    return nullptr;
}

void PrintTarget(const TrackerData& frame, const SimCamTruth& frameTruth, int id) {
    const DevicePose* found = PoseOf(frame, id);
    if (found == nullptr) {
        std::printf("  model%d: not found\n", id);
        return;
    }
    const TMatrix<float>& pose = found->transformation_matrix;
    const TMatrix<float> truth = TruePose(frameTruth, id);
    const TVector<float> position = pose.GetTranslation();
    const float error = (position - truth.GetTranslation()).Length();
    TQuaternion<float> reported, expected;
    reported.CreateFromMatrix(pose);
    expected.CreateFromMatrix(truth);
    // The angles as simcam-summary shows them: signed, turned about x first.
    const Eigen::Vector3d angles =
        simsummary::EulerDegrees(simsummary::PoseFromRowMajor(pose.m).topLeftCorner<3, 3>());
    std::printf(
        "  model%d: position %7.1f %7.1f %7.1f mm  rotation %6.1f %6.1f %6.1f deg"
        "  error %.2f mm %.2f deg\n",
        id, 1000 * position.x, 1000 * position.y, 1000 * position.z, angles.x(), angles.y(),
        angles.z(), 1000 * error, reported.GetAngularDifference(expected));
}

size_t PointCount(const TrackerData& frame) {
    size_t count = frame.data_points.size();
    for (const DevicePose& pose : frame.target_poses) count += pose.points.size();
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    DemoOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << kUsage;
        return 2;
    }

    std::string pattern = (std::filesystem::temp_directory_path() / "zavdemo.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "zav-track-demo: cannot create a working folder in the temporary folder\n";
        return 1;
    }
    const std::string folder = pattern;
    int status = 0;
    {
        simunit::UnitOptions unitOptions;
        unitOptions.pacing = "realtime";
        unitOptions.frameRate = options.frameRate;
        unitOptions.extra = LooseMarkers() + "<noise>" + std::to_string(options.noise) + "</noise>";
        simunit::SimTrackingUnit unit(folder, Scene(options.targets), std::move(unitOptions));
        if (!unit.ok) {
            std::cerr << "zav-track-demo: the simulated cameras did not start\n";
            status = 1;
        } else {
            std::printf("Tracking %d targets on a simulated stereo unit at %.0f Hz for %.0f s\n",
                        options.targets, options.frameRate, options.seconds);
            unit.StartThread();
            const auto start = std::chrono::steady_clock::now();
            const int reports = static_cast<int>(std::ceil(options.seconds));
            TrackerData frame;
            SimCamTruth frameTruth;
            for (int second = 1; second <= reports; ++second) {
                std::this_thread::sleep_until(
                    start +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::min<double>(second, options.seconds))));
                unit.Latest(frame, frameTruth);
                const long frames = unit.FrameCount();
                // The processing thread's CPU also covers the simulator
                // making its frames, which happens on that thread.
                const double cpu = unit.ProcessingCpuSeconds();
                std::printf(
                    "t = %.0f s: %ld frames, %zu points, %zu unassigned, %.0f us of CPU per "
                    "frame\n",
                    std::min<double>(second, options.seconds), frames, PointCount(frame),
                    frame.data_points.size(),
                    frames > 0 && cpu >= 0 ? 1e6 * cpu / static_cast<double>(frames) : 0.0);
                for (int id = 1; id <= options.targets; ++id) PrintTarget(frame, frameTruth, id);
                std::fflush(stdout);
            }
            unit.StopThread();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
