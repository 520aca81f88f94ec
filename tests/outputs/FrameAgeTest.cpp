// When a frame counts as taken, and how long it stays current: a frame
// that reaches the fan-out long after its unit's previous one, with a pause
// of the process in between, may have been taken before that pause and
// counts as taken with the previous one; a unit that was merely silent
// loses nothing.

#include "outputs/FrameAge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

using Clock = FrameAge::Clock;
using std::chrono::milliseconds;

// The stamp of a frame that the server sent `at` after the start, as fresh
// as its arrival there.
double StampAt(milliseconds at) {
    return std::chrono::duration<double>(at).count();
}

// Unit 1's first frame, stamped `stamp`, taken and passed on at `start`.
void FirstFrame(FrameAge& age, Clock::time_point start, double stamp) {
    EXPECT_EQ(start, age.Taken(1, stamp, start));
    age.Done(1, start);
}

// The watch looks every 100 ms from `from` to `to` after `start`.
void LookEvery100ms(FrameAge& age, Clock::time_point start, milliseconds from, milliseconds to) {
    for (milliseconds at = from; at <= to; at += milliseconds(100)) age.Look(start + at);
}

TEST(FrameAgeTest, FrameAfterAPauseOfTheProcessCountsAsTakenWithThePreviousOne) {
    const milliseconds bound = FrameAge::kCurrentFor;
    const milliseconds gap = FrameAge::kLookGap;
    // The watch looks every 100 ms from 0 to `until`, then (a pause of the
    // process) once more at `resumed` when that is set.
    const struct {
        const char* what;
        milliseconds until;
        milliseconds resumed;     // 0: no look after the pause
        milliseconds arrival;     // of the unit's second frame
        milliseconds takenAfter;  // when it counts as taken
    } cases[] = {
        {"frames 16 ms apart", milliseconds(100), milliseconds(0), milliseconds(16),
         milliseconds(16)},
        {"a silent unit, the process running", milliseconds(7600), milliseconds(0),
         milliseconds(7600), milliseconds(7600)},
        {"a pause, the watch has looked since", milliseconds(0), milliseconds(7500),
         milliseconds(7600), milliseconds(0)},
        {"a pause, the watch has not looked yet", milliseconds(0), milliseconds(0),
         milliseconds(7600), milliseconds(0)},
        {"a pause shorter than the bound", milliseconds(0), bound - milliseconds(100), bound,
         bound},
        {"watch looks just within the gap", milliseconds(0), gap, bound + milliseconds(500),
         bound + milliseconds(500)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point start = Clock::now();
        FrameAge age(start);
        FirstFrame(age, start, 0.0);
        LookEvery100ms(age, start, milliseconds(100), c.until);
        // The looks after the pause go on every 100 ms.
        if (c.resumed.count() > 0) LookEvery100ms(age, start, c.resumed, c.arrival);
        const Clock::time_point taken = age.Taken(1, StampAt(c.arrival), start + c.arrival);
        EXPECT_EQ(start + c.takenAfter, taken);
        age.Done(1, start + c.arrival);
        // The unit's next frame 16 ms later counts from its own arrival.
        const Clock::time_point next = start + c.arrival + milliseconds(16);
        EXPECT_EQ(next, age.Taken(1, StampAt(c.arrival + milliseconds(16)), next));
    }
}

// Each unit's frames count from when the fan-out was done with that unit's
// previous frame: a pause while it worked on a frame is no pause before the
// next one.
TEST(FrameAgeTest, EachUnitCountsFromWhenItsPreviousFrameWasDone) {
    const Clock::time_point start = Clock::now();
    FrameAge age(start);
    EXPECT_EQ(start, age.Taken(1, 0.0, start));
    EXPECT_EQ(start, age.Taken(2, 0.0, start));
    age.Done(2, start);
    // A pause of the process from 0 to 7.5 s while the fan-out had unit 1's
    // frame; unit 2's next frame was taken before it.
    age.Done(1, start + milliseconds(7500));
    age.Look(start + milliseconds(7500));
    EXPECT_EQ(start, age.Taken(2, 7.51, start + milliseconds(7510)));
    EXPECT_EQ(start + milliseconds(7520), age.Taken(1, 7.52, start + milliseconds(7520)));
}

// A frame held up on its way while the process ran (a server that stalled
// between its cameras and its stream) comes late with the stamp it had:
// it counts as taken when its stamp says, from its unit's previous frame.
// A unit that was silent and sends a fresh frame loses nothing, and a stamp
// that steps back or is no number says nothing.
TEST(FrameAgeTest, FrameWhoseStampLagsItsArrivalCountsAsTakenByItsStamp) {
    const struct {
        const char* what;
        milliseconds arrival;  // of the unit's second frame; the first at 0
        double stamp;          // of the second frame; the first's is 100 s
        milliseconds takenAfter;
    } cases[] = {
        {"the next frame, 16 ms on", milliseconds(16), 100.016, milliseconds(16)},
        {"a fresh frame after 5.7 s of silence", milliseconds(5700), 105.7, milliseconds(5700)},
        {"held 5.5 s on its way", milliseconds(5700), 100.2, milliseconds(200)},
        {"the same stamp again", milliseconds(5700), 100.0, milliseconds(0)},
        {"a restarted server's clock", milliseconds(5700), 0.5, milliseconds(5700)},
        {"a stamp that is no number", milliseconds(5700), std::nan(""), milliseconds(5700)},
        {"a stamp far ahead", milliseconds(20), 1e300, milliseconds(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Clock::time_point start = Clock::now();
        FrameAge age(start);
        FirstFrame(age, start, 100.0);
        // The process ran throughout: the watch looked every 100 ms.
        LookEvery100ms(age, start, milliseconds(100), c.arrival);
        EXPECT_EQ(start + c.takenAfter, age.Taken(1, c.stamp, start + c.arrival));
        age.Done(1, start + c.arrival);
        // The frame after it counts from that one's arrival and stamp.
        const Clock::time_point next = start + c.arrival + milliseconds(16);
        if (c.stamp < 1e300) {
            EXPECT_EQ(next, age.Taken(1, c.stamp + 0.016, next));
        }
    }
}

TEST(FrameAgeTest, CurrentUpToTheBound) {
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(FrameAge::Current(start, start));
    EXPECT_TRUE(FrameAge::Current(start, start + FrameAge::kCurrentFor));
    EXPECT_FALSE(FrameAge::Current(start, start + FrameAge::kCurrentFor + milliseconds(1)));
}

}  // namespace
