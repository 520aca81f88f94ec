/*
 * Does signed arithmetic on times held as whole seconds plus microseconds. Sums, differences and
 * negations treat the two fields separately and hand the raw results to the two-argument
 * constructor, which brings the microseconds back into range. Division and text work on the
 * magnitude, so the second borrowed by a negative value does not distort them.
 */
#include "connection/TimeValue.h"

#include <cinttypes>
#include <cstdio>

#include "foundation/ZAVException.h"

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

}  // namespace

TimeValue::TimeValue(const timeval& value)
    : TimeValue(static_cast<int64_t>(value.tv_sec), static_cast<int64_t>(value.tv_usec)) {}

TimeValue::TimeValue(int64_t seconds, int64_t microseconds) {
    // Floor division, so that a negative microsecond count borrows seconds
    // and the remainder always ends in 0..999,999.
    int64_t carry = microseconds / kMicrosPerSecond;
    int64_t rest = microseconds % kMicrosPerSecond;
    // Integer division truncates towards zero: -1 µs gives carry 0 and rest -1, which become -1 s
    // and 999,999 µs.
    if (rest < 0) {
        rest += kMicrosPerSecond;
        --carry;
    }
    m_seconds = seconds + carry;
    m_microseconds = rest;
}

const char* TimeValue::ToString() {
    // -0.5 s is stored as -1 s and 500,000 µs, so the raw fields would read as -1.5.
    if (m_seconds < 0) {
        const TimeValue magnitude = Magnitude();
        std::snprintf(m_text, sizeof(m_text), "-%" PRId64 "\t%06" PRId64, magnitude.m_seconds,
                      magnitude.m_microseconds);
    } else {
        std::snprintf(m_text, sizeof(m_text), "%" PRId64 "\t%06" PRId64, m_seconds, m_microseconds);
    }
    return m_text;
}

TimeValue TimeValue::Difference(const TimeValue& a, const TimeValue& b) {
    return TimeValue(a.m_seconds - b.m_seconds, a.m_microseconds - b.m_microseconds);
}

TimeValue TimeValue::Sum(const TimeValue& a, const TimeValue& b) {
    return TimeValue(a.m_seconds + b.m_seconds, a.m_microseconds + b.m_microseconds);
}

TimeValue TimeValue::Divide(const TimeValue& a, int divisor) {
    if (divisor == 0) {
        throw Norvek::OutOfRangeException(__func__, __LINE__, "time value divided by zero");
    }
    // -1.5 s by 2: the magnitude's half is 750,000 µs, negated to -1 s and 250,000 µs.
    const bool negate = (divisor < 0) != (a.m_seconds < 0);
    const TimeValue dividend = a.Magnitude();
    // Taken in 64 bits, so that the magnitude of the smallest int fits.
    const int64_t n = divisor < 0 ? -static_cast<int64_t>(divisor) : divisor;
    const TimeValue quotient = DivideMagnitude(dividend, n);
    return negate ? quotient.Negated() : quotient;
}

TimeValue TimeValue::DivideMagnitude(const TimeValue& a, int64_t n) {
    const int64_t seconds = a.m_seconds / n;
    // The remainder is below n, at most 2^31, so the product fits 64 bits. Adding n / 2 rounds:
    // 1.999999 s by 2 gives 1,000,000 µs.
    const int64_t micros = ((a.m_seconds % n) * kMicrosPerSecond + a.m_microseconds + n / 2) / n;
    // Rounding may reach a full second; the constructor carries it.
    return TimeValue(seconds, micros);
}

bool TimeValue::operator<(const TimeValue& other) const {
    // Seconds can decide first because the microseconds are never negative: -1.5 s (-2, 500,000)
    // sorts below -1.2 s (-2, 800,000).
    return m_seconds != other.m_seconds ? m_seconds < other.m_seconds
                                        : m_microseconds < other.m_microseconds;
}

bool TimeValue::operator==(const TimeValue& other) const {
    return m_seconds == other.m_seconds && m_microseconds == other.m_microseconds;
}

TimeValue TimeValue::Magnitude() const {
    return m_seconds < 0 ? Negated() : TimeValue(m_seconds, m_microseconds);
}

TimeValue TimeValue::Negated() const {
    return TimeValue(-m_seconds, -m_microseconds);
}
