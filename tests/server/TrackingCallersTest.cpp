// Start and Pause of several callers over the processing thread on the
// simulated camera: tracking runs while at least one caller wants it.

#include <gtest/gtest.h>

#include "server/SimProcessUnit.h"
#include "server/TrackingCallers.h"
#include "simcam/SimTrackingUnit.h"
#include "tracking/DeviceModelDB.h"

namespace {

using processtest::SimProcessUnit;

TEST(TrackingCallersTest, TrackingRunsWhileAnyCallerWantsIt) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    TrackingCallers callers(process);
    TrackerListener a, b, never;

    // Pausing with no caller recorded pauses (it already is: nothing changes).
    callers.Pause(&never);
    EXPECT_EQ(process.GetMode(), DORO_MODE_PAUSED);

    EXPECT_TRUE(callers.Start(&a));
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
    EXPECT_FALSE(callers.Start(&a));  // recorded once
    EXPECT_FALSE(callers.Start(&b));
    EXPECT_EQ(callers.Count(), 2u);
    callers.Pause(&a);  // b still wants tracking
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
    callers.Pause(&never);
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
    callers.Pause(&b);
    EXPECT_EQ(process.GetMode(), DORO_MODE_PAUSED);
    EXPECT_EQ(callers.Count(), 0u);

    // A Start in another mode records the caller and leaves the mode; the
    // last Pause pauses from any mode.
    process.SetMode(DORO_MODE_TRAINING);
    EXPECT_FALSE(callers.Start(&a));
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRAINING);
    callers.Pause(&a);
    EXPECT_EQ(process.GetMode(), DORO_MODE_PAUSED);
}

// Resuming tracking drops the external models of the last run.
TEST(TrackingCallersTest, ResumingDropsExternalModels) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    ASSERT_TRUE(unit.process->InitTrackerProcess());
    TrackingCallers callers(*unit.process);
    TrackerListener caller;
    DeviceModel external = simunit::MakeModel("external", simunit::Constellation(3, 4));
    external.uuid = "123e4567-e89b-12d3-a456-426614174000";
    ASSERT_TRUE(DeviceModelDB::Inst()->AddExtModel(external));
    ASSERT_EQ(DeviceModelDB::Inst()->GetExtModels().size(), 1u);
    EXPECT_TRUE(callers.Start(&caller));
    EXPECT_TRUE(DeviceModelDB::Inst()->GetExtModels().empty());
    callers.Pause(&caller);
}

}  // namespace
