#pragma once
// The simulated tracking unit in a temporary folder, with the tests' model
// database helper over the same models.db, and the checks of its frames.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// A frame record that holds together: every found target has at least three
// points with distinct model point indices and a finite pose, and no 3D
// point of the frame belongs to two targets or to a target and the
// unassigned points.
inline void ExpectConsistentFrame(const TrackerData& frame) {
    std::vector<std::pair<TVector<float>, std::string>> owners;
    auto claim = [&owners](const TVector<float>& p, const std::string& owner) {
        for (const auto& [q, other] : owners) {
            EXPECT_GT((p - q).Length(), 1e-6f) << "one point in " << other << " and " << owner;
        }
        owners.emplace_back(p, owner);
    };
    for (const DevicePose& pose : frame.target_poses) {
        EXPECT_GE(pose.points.size(), 3u) << pose.name;
        EXPECT_TRUE(posetest::IsFinite(pose.transformation_matrix)) << pose.name;
        for (const DataPoint& p : pose.points) claim(p.position, pose.name);
    }
    std::set<int> ids;
    for (const DataPoint& p : frame.data_points) {
        claim(p.position, "the unassigned points");
        EXPECT_TRUE(ids.insert(p.id).second) << "track id " << p.id << " twice";
    }
}

}  // namespace trackertest
