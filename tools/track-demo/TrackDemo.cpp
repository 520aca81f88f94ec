// zav-track-demo: the road of a frame on the simulated camera, in real time.
// A stereo unit sees rigid targets moving about and a few loose markers; every
// frame the point detector turns the cameras' 2D markers into 3D points and
// the tracker recognises the targets and estimates their poses. Once a second
// the demo prints what the tracker reports next to the simulator's truth.
//
//   zav-track-demo [--seconds N] [--targets 1..4] [--noise PIXELS] [--framerate HZ]

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "simcam/SimTrackingUnit.h"
#include "foundation/TQuaternion.h"
#include "foundation/Timer.h"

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

void PrintTarget(const simunit::SimTrackingUnit& unit, int id) {
    const int model = unit.ModelOf(id);
    if (model < 0 || !unit.tracker.graphs[static_cast<size_t>(model)].found) {
        std::printf("  model%d: not found\n", id);
        return;
    }
    const TMatrix<float>& pose = unit.tracker.graphs[static_cast<size_t>(model)].match.matchPose;
    const TMatrix<float> truth = unit.TruePose(id);
    const TVector<float> position = pose.GetTranslation();
    const float error = (position - truth.GetTranslation()).Length();
    TQuaternion<float> reported, expected;
    reported.CreateFromMatrix(pose);
    expected.CreateFromMatrix(truth);
    float ax = 0, ay = 0, az = 0;
    pose.GetEulerAngles(ax, ay, az);
    std::printf(
        "  model%d: position %7.1f %7.1f %7.1f mm  angles %6.1f %6.1f %6.1f deg"
        "  error %.2f mm %.2f deg\n",
        id, 1000 * position.x, 1000 * position.y, 1000 * position.z, ax, ay, az, 1000 * error,
        reported.GetAngularDifference(expected));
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
        unitOptions.extra = LooseMarkers() + "<noise>" + std::to_string(options.noise) +
                            "</noise><framerate>" + std::to_string(options.frameRate) +
                            "</framerate>";
        simunit::SimTrackingUnit unit(folder, Scene(options.targets), std::move(unitOptions));
        if (!unit.ok) {
            std::cerr << "zav-track-demo: the simulated cameras did not start\n";
            status = 1;
        } else {
            std::printf("Tracking %d targets on a simulated stereo unit at %.0f Hz for %.0f s\n",
                        options.targets, options.frameRate, options.seconds);
            KOA::UTimer clock;
            double nextReport = 1e6;
            long frames = 0;
            double busy = 0;
            while (clock.GetDelta() < options.seconds * 1e6) {
                unit.Pass();
                ++frames;
                // The 2D step also waits for the camera's next frame, so only
                // the reconstruction, matching and tracking count as work.
                busy += unit.tracker.reconstructionTime + unit.tracker.matchingTime +
                        unit.tracker.trackingTime;
                if (clock.GetDelta() < nextReport) continue;
                nextReport += 1e6;
                std::printf(
                    "t = %.0f s: %ld frames, %zu points, %zu unassigned, %.0f us of work per "
                    "pass\n",
                    clock.GetDelta() / 1e6, frames, unit.detector->points.size(),
                    unit.tracker.unassignedPoints.size(), busy / static_cast<double>(frames));
                for (int id = 1; id <= options.targets; ++id) PrintTarget(unit, id);
                std::fflush(stdout);
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
