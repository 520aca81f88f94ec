#include "foundation/Timer.h"

#include <sys/time.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace KOA {

double PTimer::m_cpu_mhz = 0.0;
double PTimer::m_cpu_hz = 0.0;

namespace {

std::uint64_t ReadCounter() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Without a time-stamp counter, nanoseconds of the steady clock serve as
    // ticks; the calibration then finds about 1000 ticks per microsecond.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

double TimeOfDayMicros() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return (static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_usec) / 1e6) * 1e6;
}

// The calibration runs once per process, also when the first timers are made
// on several threads at the same time.
std::once_flag g_calibrated;

}  // namespace

PTimer::PTimer() {
    std::call_once(g_calibrated, [] {
        if (m_cpu_hz == 0.0) {
            CalculateCPUSpeed();
            m_cpu_hz = 1e6 * m_cpu_mhz;
        }
    });
    Reset();
}

void PTimer::Init() {
    Reset();
}

void PTimer::Reset() {
    m_start = ReadCounter();
}

double PTimer::GetDelta() {
    const std::uint64_t ticks = ReadCounter() - m_start;
    return static_cast<double>(ticks) / m_cpu_mhz;
}

void PTimer::CalculateCPUSpeed() {
    const std::uint64_t counterBefore = ReadCounter();
    const double microsBefore = TimeOfDayMicros();
    // Sleep a full second even when a signal interrupts the sleep.
    timespec remaining{1, 0};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    const std::uint64_t counterAfter = ReadCounter();
    const double elapsedMicros = TimeOfDayMicros() - microsBefore;
    // A time of day that stood still or went backwards (the clock was set
    // during the second) would give no usable speed; fall back to a nominal
    // 1 GHz rather than dividing by zero later.
    m_cpu_mhz = elapsedMicros > 0.0
                    ? static_cast<double>(counterAfter - counterBefore) / elapsedMicros
                    : 1000.0;
}

UTimer::UTimer() {
    Reset();
}

void UTimer::Init() {
    Reset();
}

void UTimer::Reset() {
    m_start = TimeOfDayMicros();
}

double UTimer::GetDelta() {
    return TimeOfDayMicros() - m_start;
}

}  // namespace KOA
