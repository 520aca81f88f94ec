#include "outputs/FrameTimeline.h"

#include <algorithm>
#include <cmath>

double FrameTimeline::Publish(std::uint32_t unitId, double raw, Clock::time_point now) {
    // A stamp that is no number cannot be ordered: it is passed on as it is
    // and leaves the unit's timeline alone.
    if (!std::isfinite(raw)) return raw;
    const auto found = m_units.find(unitId);
    if (found == m_units.end()) {
        UnitTime& unit = m_units[unitId];
        unit.lastPublished = raw;
        unit.lastArrival = now;
        return raw;
    }
    UnitTime& unit = found->second;
    const double pause = std::chrono::duration<double>(now - unit.lastArrival).count();
    double published = raw + unit.offset;
    if (published < unit.lastPublished - kRestartStep ||
        (published <= unit.lastPublished && pause > kRestartStep)) {
        // The server's clock started again (a restarted server): continue
        // from the last stamp, by the time that passed meanwhile.
        unit.offset = unit.lastPublished + std::max(pause, kLeastStep) - raw;
        published = raw + unit.offset;
    } else if (published <= unit.lastPublished) {
        // A running server's small step back: the time moves on by the
        // least step until the server's clock has passed the last stamp.
        published = unit.lastPublished + kLeastStep;
    }
    unit.lastPublished = published;
    unit.lastArrival = now;
    return published;
}
