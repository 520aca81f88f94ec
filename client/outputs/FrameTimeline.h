#pragma once
// The time stamps the outputs publish, kept from running backwards.
//
// A tracking server stamps its frames with its own clock, which starts
// afresh when the server restarts. Readers of the outputs (DTrack's "ts"
// line, the track log's time column, the block's slots) compute rates and
// intervals from consecutive stamps, so a stamp that jumps back after a
// reconnect looks like time running backwards. Each unit's stamps are
// therefore moved by an offset: zero until the unit's clock restarts, then
// chosen so that the stamp continues from the last one published, plus the
// time that really passed since that frame arrived.
//
// Published stamps increase strictly: a reader that drops a repeated stamp
// as a frame it has seen must lose none. A stamp that would not move the time
// on starts a new clock (a restart) when it steps back more than
// kRestartStep, or when it comes after a pause in the unit's frames longer
// than kRestartStep (a reconnection: the server started anew, and an offset
// left by an earlier restart may put its stamps anywhere near the last one).
// Otherwise it is a running server's jitter of a few milliseconds: the time
// moves on by kLeastStep only and the offset stays, so the published time
// runs ahead of the server's own by no more than that step.
//
// Not thread-safe: the fan-out calls it on the pool thread only.

#include <chrono>
#include <cstdint>
#include <map>

class FrameTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Seconds a unit's stamp must step back to count as its server's
    // restart. A restarted server's clock starts near 0, far below the
    // stamps of any run that lasted longer; stamps of a running server step
    // back by a few frame times (milliseconds) at most.
    static constexpr double kRestartStep = 1.0;
    // The least step between two published stamps: 1 us, which the text
    // outputs' eight decimals still show.
    static constexpr double kLeastStep = 1e-6;

    // The stamp to publish for a frame of `unitId` stamped `raw` that
    // arrived at `now`. Above the unit's previous result, and never more
    // than kLeastStep above the unit's latest stamp moved by the offset of
    // its last restart.
    double Publish(std::uint32_t unitId, double raw, Clock::time_point now = Clock::now());

private:
    struct UnitTime {
        double offset = 0.0;
        double lastPublished = 0.0;
        Clock::time_point lastArrival;
    };
    std::map<std::uint32_t, UnitTime> m_units;
};
