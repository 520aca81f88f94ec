#include "connection/SilenceClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Clock = SilenceClock::Clock;
using std::chrono::milliseconds;

// One look of a scripted run: the time since the previous look, whether a
// stream message waits, and the silence expected after it.
struct Step {
    int afterMs;
    bool messageWaits;
    double expected;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(SilenceClockTest, CountsOnlyTimeTheClientRanAndHoldsForAWaitingMessage) {
    const std::vector<Case> cases = {
        {"looks every 10 ms add up", {{10, false, 0.01}, {10, false, 0.02}, {480, false, 0.5}}},
        // SIGSTOP for 4 s: the step across the stop adds nothing, and the
        // count goes on from where it stood.
        {"a pause of the client is no silence",
         {{100, false, 0.1}, {4000, false, 0.1}, {10, false, 0.11}}},
        {"a step just within the pause bound counts", {{2000, false, 2.0}, {2001, false, 2.0}}},
        // A loaded machine: the judging thread runs only now and then, but
        // runs; its steps are the server's silence all the same.
        {"a starved client's late looks add up",
         {{700, false, 0.7}, {900, false, 1.6}, {1200, false, 2.8}, {600, false, 3.4}}},
        // Right after a pause the judging thread may look before the reader
        // took the waiting frame: that frame holds the count.
        {"a waiting message holds the count for the grace",
         {{100, false, 0.1}, {200, true, 0.1}, {300, true, 0.1}, {100, true, 0.2}}},
        {"the grace starts again once nothing waits",
         {{400, true, 0.0}, {100, false, 0.1}, {400, true, 0.1}, {50, true, 0.1}}},
    };
    for (const Case& c : cases) {
        Clock::time_point now{};
        SilenceClock clock(now);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            now += milliseconds(c.steps[i].afterMs);
            EXPECT_NEAR(clock.Look(c.steps[i].messageWaits, now), c.steps[i].expected, 1e-9)
                << c.name << ", look " << i;
        }
    }
}

TEST(SilenceClockTest, HearingStartsTheCountAgainAndLateLooksMoveNothingBack) {
    Clock::time_point now{};
    SilenceClock clock(now);
    clock.Look(false, now + milliseconds(300));
    clock.Look(false, now + milliseconds(600));
    clock.Heard(now + milliseconds(650));
    EXPECT_DOUBLE_EQ(clock.Look(false, now + milliseconds(650)), 0.0);
    // A thread that took its time before another's look adds nothing.
    EXPECT_NEAR(clock.Look(false, now + milliseconds(900)), 0.25, 1e-9);
    EXPECT_NEAR(clock.Look(false, now + milliseconds(800)), 0.25, 1e-9);
    EXPECT_NEAR(clock.Look(false, now + milliseconds(950)), 0.30, 1e-9);
}

}  // namespace
