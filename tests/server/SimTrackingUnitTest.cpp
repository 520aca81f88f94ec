// The whole-unit fixture with its processing thread running on its own:
// frames arrive through the thread's listener, each with the simulator's
// truth of that same frame, and the thread's CPU time can be read from
// outside.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "simcam/SimTrackingUnit.h"

namespace {

std::vector<simunit::TargetSetup> TwoTargets() {
    return {{1, simunit::Constellation(0, 5), "<position>-0.15 0 1.4</position>"},
            {2, simunit::Constellation(1, 5),
             "<motion>orbit</motion><position>0.15 0.05 1.6</position><radius>0.03</radius>"
             "<period>2</period><axis>0.3 1 0.2</axis>"}};
}

TEST(SimTrackingUnitTest, ThreadDeliversFramesWithTheTruthOfEachFrame) {
    zavtest::TempDir dir;
    simunit::UnitOptions options;
    options.pacing = "realtime";
    options.frameRate = 120.0;
    simunit::SimTrackingUnit unit(dir.path(), TwoTargets(), std::move(options));
    ASSERT_TRUE(unit.ok);
    unit.StartThread();
    ASSERT_TRUE(unit.WaitForFrames(30));

    TrackerData frame;
    SimCamTruth truth;
    unit.Latest(frame, truth);
    // The truth is of the frame the record was made from.
    EXPECT_EQ(frame.timestamp, truth.time);
    EXPECT_EQ(frame.target_poses.size(), 2u);
    EXPECT_GT(truth.available, 0.0);
    const double cpu = unit.ProcessingCpuSeconds();
    EXPECT_GT(cpu, 0.0);

    // Step by step while the thread runs means waiting for its next frame.
    const long before = unit.FrameCount();
    unit.Pass();
    EXPECT_GT(unit.FrameCount(), before);
    EXPECT_GE(unit.ProcessingCpuSeconds(), cpu);

    unit.StopThread();
    const long stopped = unit.FrameCount();
    EXPECT_FALSE(unit.WaitForFrames(1, 0.1));
    EXPECT_EQ(unit.FrameCount(), stopped);
    // The thread has ended: its CPU clock is gone.
    EXPECT_EQ(unit.ProcessingCpuSeconds(), -1.0);
}

}  // namespace
