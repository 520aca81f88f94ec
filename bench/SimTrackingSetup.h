#pragma once
// The simulated tracking unit for the benchmarks, in a temporary folder that
// is removed with it. Target i of the list gets the simulator id i + 1 and
// the model "model<i+1>". SimTracking runs the processing thread over the
// simulated cameras; SimCameras is the cameras alone, for benchmarks that
// drive a point detector and tracker of their own to time their steps.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchTargets.h"
#include "simcam/SimCameraUnit.h"
#include "simcam/SimTrackingUnit.h"

namespace benchsim {

// One target of the scene: its markers and the simulator's motion settings.
struct TargetSetup {
    benchtargets::Points markers;
    std::string motion;
};

// How the simulated cameras deliver their frames.
struct Pacing {
    std::string mode = "lockstep";  // or "realtime"
    double frameRate = 60.0;        // Hz
};

namespace detail {
// Made before the unit and removed after it.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = "/tmp/zavbench.XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};
}  // namespace detail

template <class Unit>
class BenchUnit : private detail::BenchFolder, public Unit {
public:
    // `extra` holds further simulator settings (noise, loose markers, image
    // size).
    BenchUnit(const std::vector<TargetSetup>& targets, const std::string& extra, rigfixture::Rig r,
              const Pacing& pacing = Pacing())
        : Unit(path, Numbered(targets), Options(extra, std::move(r), pacing)) {
        if (!this->ok) throw std::runtime_error("the simulated cameras did not start");
    }

private:
    static std::vector<simunit::TargetSetup> Numbered(const std::vector<TargetSetup>& targets) {
        std::vector<simunit::TargetSetup> numbered;
        for (size_t i = 0; i < targets.size(); ++i) {
            numbered.push_back({static_cast<int>(i) + 1, targets[i].markers, targets[i].motion});
        }
        return numbered;
    }
    static simunit::UnitOptions Options(const std::string& extra, rigfixture::Rig r,
                                        const Pacing& pacing) {
        simunit::UnitOptions options;
        options.rig = std::move(r);
        options.extra = extra;
        options.seed = 11;
        options.pacing = pacing.mode;
        options.frameRate = pacing.frameRate;
        return options;
    }
};

// The processing thread over the simulated cameras.
using SimTracking = BenchUnit<simunit::SimTrackingUnit>;
// The simulated cameras alone.
using SimCameras = BenchUnit<simunit::SimCameraUnit>;

// Four targets of 5 markers orbiting slowly, 1.35 to 1.65 m ahead.
inline std::vector<TargetSetup> FourTargets() {
    std::vector<TargetSetup> targets;
    for (int i = 0; i < 4; ++i) {
        const float x = -0.3f + 0.2f * static_cast<float>(i);
        const float y = (i % 2 == 0) ? -0.1f : 0.1f;
        targets.push_back(
            {benchtargets::Constellation(static_cast<unsigned>(i)),
             "<motion>orbit</motion><position>" + std::to_string(x) + " " + std::to_string(y) +
                 " " + std::to_string(1.35f + 0.1f * static_cast<float>(i)) +
                 "</position><radius>0.05</radius><period>4</period><axis>0.3 1 0.2</axis>"});
    }
    return targets;
}

// 20 loose markers spread through the volume, some of them moving.
inline std::string LooseMarkers() {
    std::string xml;
    for (int i = 0; i < 20; ++i) {
        const float x = -0.55f + 0.055f * static_cast<float>(i);
        const float y = ((i * 7) % 10) * 0.08f - 0.36f;
        const float z = 1.25f + ((i * 3) % 7) * 0.1f;
        xml += "<looseMarker>";
        if (i % 4 == 0) xml += "<motion>random</motion><amplitude>0.03</amplitude>";
        xml += "<position>" + std::to_string(x) + " " + std::to_string(y) + " " +
               std::to_string(z) + "</position></looseMarker>";
    }
    return xml;
}

}  // namespace benchsim
