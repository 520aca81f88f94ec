#pragma once
// The simulated tracking unit in a temporary folder, with the tests' model
// database helper over the same models.db.

#include <string>
#include <vector>

#include "simcam/SimTrackingUnit.h"
#include "TestSupport.h"
#include "tracking/TrackerTestSupport.h"

namespace trackertest {

using simunit::MarkerXml;
using SimTargetSetup = simunit::TargetSetup;

namespace detail {
// Holds the folder so that it exists before the unit is built in it and
// outlives it.
struct UnitFolder {
    zavtest::TempDir dir;
};
}  // namespace detail

class SimTrackingUnit : private detail::UnitFolder, public simunit::SimTrackingUnit {
public:
    static constexpr double kFrameRate = 60.0;

    // `extra` holds further simulator settings (noise, loose markers, ...).
    SimTrackingUnit(const std::vector<SimTargetSetup>& targets, const std::string& extra,
                    rigfixture::Rig r = rigfixture::MakeStereoRig())
        : simunit::SimTrackingUnit(dir.path(), targets, Options(extra, std::move(r))) {}

    // The tests' handle on the process-wide model database the unit uses.
    struct {
        static DeviceModelDB* db() { return DeviceModelDB::Inst(); }
    } db;

private:
    static simunit::UnitOptions Options(const std::string& extra, rigfixture::Rig r) {
        simunit::UnitOptions options;
        options.rig = std::move(r);
        options.extra = extra;
        options.frameRate = kFrameRate;
        return options;
    }
};

}  // namespace trackertest
