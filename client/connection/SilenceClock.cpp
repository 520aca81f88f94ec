#include "connection/SilenceClock.h"

SilenceClock::SilenceClock(Clock::time_point now) : m_lastLook(now) {}

void SilenceClock::Heard(Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_silence = Clock::duration::zero();
    m_held = Clock::duration::zero();
    if (now > m_lastLook) m_lastLook = now;
}

double SilenceClock::Look(bool messageWaits, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Threads take their `now` before the lock: a look that comes late with
    // an earlier time adds nothing and moves nothing back.
    const Clock::duration step = now > m_lastLook ? now - m_lastLook : Clock::duration::zero();
    if (now > m_lastLook) m_lastLook = now;
    if (step <= kPauseStep) {
        if (messageWaits && m_held < kReadGrace) {
            m_held += step;
        } else {
            m_silence += step;
        }
    }
    if (!messageWaits) m_held = Clock::duration::zero();
    return std::chrono::duration<double>(m_silence).count();
}
