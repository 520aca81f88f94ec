#pragma once
// Interval timers in microseconds: UTimer on the time of day, PTimer on the
// processor's time-stamp counter (a few instructions per reading, for timing
// inside a frame).

#include <cstdint>

namespace KOA {

class AbstractTimer {
public:
    virtual ~AbstractTimer() = default;
    // Same as Reset().
    virtual void Init() = 0;
    // Restarts the timer.
    virtual void Reset() = 0;
    // Microseconds since the last Reset() (or construction); keeps running.
    virtual double GetDelta() = 0;
};

class PTimer : public AbstractTimer {
public:
    // The first PTimer of a process measures the counter's speed, which
    // blocks the constructing thread for one second; later ones reuse it.
    PTimer();

    void Init() override;
    void Reset() override;
    double GetDelta() override;

    // Measures the counter ticks per microsecond over one second of sleep and
    // stores them in m_cpu_mhz.
    static void CalculateCPUSpeed();

    // Counter ticks per microsecond and per second (0 until calibrated).
    static double m_cpu_mhz;
    static double m_cpu_hz;

private:
    std::uint64_t m_start = 0;
};

class UTimer : public AbstractTimer {
public:
    // Starts timing at once.
    UTimer();

    void Init() override;
    void Reset() override;
    double GetDelta() override;

private:
    double m_start = 0.0;  // time of day in microseconds at the last reset
};

}  // namespace KOA
