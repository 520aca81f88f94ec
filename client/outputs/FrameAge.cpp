/*
 * Works out the moment from which a frame's age counts. Taken starts from the arrival and moves it
 * back by two independent limits, a process pause and the step of the stamps, then stores arrival
 * and stamp for the unit's next frame; Done later sets the time the pause limit falls back to.
 * Look leaves its findings in two atomics, which PausedSince reads.
 */
#include "outputs/FrameAge.h"

#include <cmath>

namespace {

FrameAge::Clock::rep Count(FrameAge::Clock::time_point at) {
    return at.time_since_epoch().count();
}

FrameAge::Clock::time_point At(FrameAge::Clock::rep count) {
    return FrameAge::Clock::time_point(FrameAge::Clock::duration(count));
}

}  // namespace

FrameAge::FrameAge(Clock::time_point start) : m_lastLook(Count(start)) {}

bool FrameAge::Current(Clock::time_point takenAt, Clock::time_point now) {
    return now - takenAt <= kCurrentFor;
}

void FrameAge::Look(Clock::time_point now) {
    const Clock::time_point previous = At(m_lastLook.exchange(Count(now)));
    if (now - previous > kLookGap) m_lastGapEnd = Count(now);
}

bool FrameAge::PausedSince(Clock::time_point since, Clock::time_point now) const {
    return At(m_lastGapEnd.load()) > since || now - At(m_lastLook.load()) > kLookGap;
}

FrameAge::Clock::time_point FrameAge::TakenByStamp(const UnitFrames& previous, double stamp,
                                                   Clock::time_point now) {
    const double step = stamp - previous.stamp;
    const double passed = std::chrono::duration<double>(now - previous.arrival).count();
    // Compared in seconds first: a step beyond the arrivals' (however far)
    // sets no limit and is never converted.
    if (!std::isfinite(step) || step < 0.0 || step >= passed) return now;
    // With stamps 0.1 s apart and arrivals 4 s apart, the frame counts as taken 3.9 s ago, which
    // Current rejects.
    return previous.arrival +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step));
}

FrameAge::Clock::time_point FrameAge::Taken(std::uint32_t unitId, double stamp,
                                            Clock::time_point now) {
    const auto found = m_units.find(unitId);
    Clock::time_point taken = now;
    if (found != m_units.end()) {
        const UnitFrames& previous = found->second;
        if (!Current(previous.done, now) && PausedSince(previous.done, now)) taken = previous.done;
        taken = std::min(taken, TakenByStamp(previous, stamp, now));
    }
    // Overwritten only now: `previous` refers to this same entry, and both limits need its old
    // values.
    UnitFrames& unit = m_units[unitId];
    // A new unit has no finished frame yet, so its first arrival serves until Done is called.
    if (found == m_units.end()) unit.done = now;
    unit.arrival = now;
    unit.stamp = stamp;
    return taken;
}

void FrameAge::Done(std::uint32_t unitId, Clock::time_point now) {
    m_units[unitId].done = now;
}
