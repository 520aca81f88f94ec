#include "outputs/FrameAge.h"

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

FrameAge::Clock::time_point FrameAge::Taken(std::uint32_t unitId, Clock::time_point now) {
    const auto last = m_lastDone.find(unitId);
    if (last == m_lastDone.end()) return now;
    const Clock::time_point previous = last->second;
    if (Current(previous, now) || !PausedSince(previous, now)) return now;
    return previous;
}

void FrameAge::Done(std::uint32_t unitId, Clock::time_point now) {
    m_lastDone[unitId] = now;
}
