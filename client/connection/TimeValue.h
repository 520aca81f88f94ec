#pragma once
// A time value of seconds and microseconds with the arithmetic of the
// network link: differences, sums, division into equal parts, comparison and
// a tab-separated text. Once normalised the microseconds lie in 0..999,999;
// a negative value has negative seconds and borrows one second for a
// non-zero microsecond part (-1.5 s is -2 s and 500,000 µs).

#include <cstdint>

#include <sys/time.h>

class TimeValue {
public:
    TimeValue() = default;
    explicit TimeValue(const timeval& value);
    // Any microsecond count is carried into the seconds.
    TimeValue(int64_t seconds, int64_t microseconds);

    int64_t Seconds() const { return m_seconds; }
    int64_t Microseconds() const { return m_microseconds; }
    bool IsZero() const { return m_seconds == 0 && m_microseconds == 0; }

    // "%li\t%06li" of seconds and microseconds; a negative value as "-"
    // and its magnitude. The text lives in this object until the next call.
    const char* ToString();

    static TimeValue Difference(const TimeValue& a, const TimeValue& b);
    static TimeValue Sum(const TimeValue& a, const TimeValue& b);
    // a / n, the microseconds rounded to the nearest; a negative value is
    // divided by its magnitude and negated. Throws Norvek::OutOfRangeException
    // for n = 0.
    static TimeValue Divide(const TimeValue& a, int n);

    bool operator<(const TimeValue& other) const;
    bool operator>(const TimeValue& other) const { return other < *this; }
    bool operator<=(const TimeValue& other) const { return !(other < *this); }
    bool operator>=(const TimeValue& other) const { return !(*this < other); }
    bool operator==(const TimeValue& other) const;
    bool operator!=(const TimeValue& other) const { return !(*this == other); }

private:
    // The value with the sign removed, and its negation back.
    TimeValue Magnitude() const;
    TimeValue Negated() const;
    // Division of a value that is not negative by n > 0.
    static TimeValue DivideMagnitude(const TimeValue& a, int64_t n);

    int64_t m_seconds = 0;
    int64_t m_microseconds = 0;
    // Room for a sign, the 20 digits of any 64-bit count twice and a tab.
    char m_text[48] = {};
};
