#pragma once
// The simulated tracking unit for the benchmarks, in a temporary folder that
// is removed with it. Target i of the list gets the simulator id i + 1 and
// the model "model<i+1>".

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchTargets.h"
#include "simcam/SimTrackingUnit.h"

namespace benchsim {

// One target of the scene: its markers and the simulator's motion settings.
struct TargetSetup {
    benchtargets::Points markers;
    std::string motion;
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

class SimTracking : private detail::BenchFolder, public simunit::SimTrackingUnit {
public:
    // `extra` holds further simulator settings (noise, loose markers, image
    // size).
    SimTracking(const std::vector<TargetSetup>& targets, const std::string& extra,
                rigfixture::Rig r)
        : simunit::SimTrackingUnit(path, Numbered(targets), Options(extra, std::move(r))) {
        if (!ok) throw std::runtime_error("the simulated cameras did not start");
    }

private:
    static std::vector<simunit::TargetSetup> Numbered(const std::vector<TargetSetup>& targets) {
        std::vector<simunit::TargetSetup> numbered;
        for (size_t i = 0; i < targets.size(); ++i) {
            numbered.push_back({static_cast<int>(i) + 1, targets[i].markers, targets[i].motion});
        }
        return numbered;
    }
    static simunit::UnitOptions Options(const std::string& extra, rigfixture::Rig r) {
        simunit::UnitOptions options;
        options.rig = std::move(r);
        options.extra = extra;
        options.seed = 11;
        return options;
    }
};

}  // namespace benchsim
