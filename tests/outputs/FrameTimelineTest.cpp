// The published time line of a unit's frames: stamps increase strictly; a
// running server's small steps back move the time on by the least step only,
// and a step back beyond the restart bound, or a stamp that does not move on
// after a pause in the frames, carries the time on from the last stamp.

#include "outputs/FrameTimeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = FrameTimeline::Clock;
using std::chrono::milliseconds;

// 100 frames 10 ms apart (1 s), every other one stamped `back` seconds
// before the frame it follows. Published stamps increase strictly, run ahead
// of the latest stamp the server sent by no more than the least step, and end
// on the server's time.
TEST(FrameTimelineTest, SmallStepsBackMoveOnByTheLeastStep) {
    for (double back : {0.0, 0.0005, 0.001, 0.009, 0.5, FrameTimeline::kRestartStep}) {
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
            EXPECT_GT(published, previous) << k;
            latestRaw = std::max(latestRaw, raw);
            EXPECT_LE(published, latestRaw + FrameTimeline::kLeastStep) << k;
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

// A stamp that does not move the time on after a pause in the unit's frames
// longer than the restart bound comes from a server started anew (the pause
// is the reconnection), even when it lies less than the bound below the last
// stamp: a restart after an earlier one leaves an offset that can put the new
// server's first stamps just below the last published one. The time goes on
// from the last stamp by the pause, never repeating it.
TEST(FrameTimelineTest, StampThatStandsAfterAPauseStartsANewClock) {
    struct Case {
        const char* name;
        double before;  // the last stamp before the pause
        double after;   // the first stamp after it, as the unit sends it
        int pauseMs;
        double published;  // the first stamp published after the pause
    };
    const Case cases[] = {
        {"the same stamp again", 24.908, 24.908, 3000, 27.908},
        {"just below the last", 24.908, 24.2, 3000, 27.908},
        {"a stamp that moves on", 24.908, 25.1, 3000, 25.1},
        {"a short pause holds the time line", 24.908, 24.908, 500, 24.908 + 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameTimeline timeline;
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(timeline.Publish(1, c.before, start), c.before);
        const double first = timeline.Publish(1, c.after, start + milliseconds(c.pauseMs));
        EXPECT_NEAR(first, c.published, 1e-9);
        EXPECT_GT(first, c.before);
        // The next frame moves on as the server's stamps do.
        const double next =
            timeline.Publish(1, c.after + 0.02, start + milliseconds(c.pauseMs + 20));
        EXPECT_GT(next, first);
    }
}

// The reconnection of the field: a server started after an earlier restart,
// whose offset puts its stamps just below the last one, runs on a second
// later; no stamp is published twice.
TEST(FrameTimelineTest, RestartAfterARestartNeverRepeatsAStamp) {
    FrameTimeline timeline;
    Clock::time_point at = Clock::now();
    std::vector<double> published;
    const auto frame = [&](double raw, int afterMs) {
        at += milliseconds(afterMs);
        published.push_back(timeline.Publish(1, raw, at));
    };
    for (int k = 0; k < 100; ++k) frame(20.0 + 0.016 * k, 16);          // the first server
    for (int k = 0; k < 50; ++k) frame(0.016 * k, k == 0 ? 3000 : 16);  // restarted
    for (int k = 0; k < 50; ++k) frame(0.016 * k, k == 0 ? 3000 : 16);  // again
    for (std::size_t i = 1; i < published.size(); ++i) {
        EXPECT_GT(published[i], published[i - 1]) << i;
    }
}

}  // namespace
