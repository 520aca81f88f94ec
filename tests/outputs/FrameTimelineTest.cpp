// The published time line of a unit's frames: small steps back of a running
// server's stamps hold the last stamp, and only a step back beyond the
// restart bound carries the time on from the last stamp.

#include "outputs/FrameTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = FrameTimeline::Clock;
using std::chrono::milliseconds;

// 100 frames 10 ms apart (1 s), every other one stamped `back` seconds
// before the frame it follows. Published stamps never go back, never run
// ahead of the latest stamp the server sent, and end on the server's time.
TEST(FrameTimelineTest, SmallStepsBackHoldTheLastStamp) {
    for (double back : {0.0005, 0.001, 0.009, 0.5, FrameTimeline::kRestartStep}) {
        SCOPED_TRACE(back);
        FrameTimeline timeline;
        const Clock::time_point start = Clock::now();
        double previous = -1.0;
        double latestRaw = -1.0;
        double last = 0.0, lastRaw = 0.0;
        for (int k = 0; k <= 100; ++k) {
            const double base = 100.0 + 0.01 * (k - k % 2);
            const double raw = k % 2 == 1 ? base - back : base;
            const double published = timeline.Publish(7, raw, start + milliseconds(10 * k));
            EXPECT_GE(published, previous) << k;
            latestRaw = std::max(latestRaw, raw);
            EXPECT_LE(published, latestRaw) << k;
            previous = published;
            last = published;
            lastRaw = raw;
        }
        EXPECT_EQ(last, lastRaw);
    }
}

// A step back beyond the bound is a restarted server: the stamps go on from
// the last one by the time that passed, then as the server sends them.
TEST(FrameTimelineTest, StepBackBeyondTheBoundCarriesTheTimeOn) {
    struct Case {
        double before;  // the last stamp before the restart
        double after;   // the restarted server's first stamp
    };
    const Case cases[] = {
        {284.07, 0.0},
        {284.07, -0.3},
        {2.0, 2.0 - FrameTimeline::kRestartStep - 0.001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.after));
        FrameTimeline timeline;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(timeline.Publish(1, c.before, start), c.before);
        const double first = timeline.Publish(1, c.after, start + milliseconds(250));
        EXPECT_NEAR(first, c.before + 0.25, 1e-9);
        const double next = timeline.Publish(1, c.after + 0.02, start + milliseconds(270));
        EXPECT_NEAR(next - first, 0.02, 1e-9);
        // Another unit keeps a time line of its own.
        EXPECT_EQ(timeline.Publish(2, 1.0, start), 1.0);
    }
}

}  // namespace
