#include "foundation/Timer.h"

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace {

void SleepMillis(int milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Only lower bounds on elapsed time (a sleep never ends early), with room for
// the calibration's inaccuracy; upper bounds are far above any scheduling delay.
void ExpectMeasuresSleep(KOA::AbstractTimer& timer) {
    timer.Reset();
    const double atReset = timer.GetDelta();
    EXPECT_GE(atReset, 0.0);
    SleepMillis(30);
    const double first = timer.GetDelta();
    EXPECT_GE(first, 30000.0 * 0.8);
    EXPECT_LT(first, 30e6);
    SleepMillis(5);
    EXPECT_GT(timer.GetDelta(), first);  // keeps running

    timer.Init();  // restarts like Reset
    EXPECT_LT(timer.GetDelta(), first);
}

TEST(TimerTest, UTimerMeasuresMicroseconds) {
    KOA::UTimer timer;
    ExpectMeasuresSleep(timer);
}

TEST(TimerTest, PTimerCalibratesOnceAndMeasuresMicroseconds) {
    std::unique_ptr<KOA::AbstractTimer> timer = std::make_unique<KOA::PTimer>();
    EXPECT_GT(KOA::PTimer::m_cpu_mhz, 0.0);
    EXPECT_DOUBLE_EQ(KOA::PTimer::m_cpu_hz, 1e6 * KOA::PTimer::m_cpu_mhz);
    ExpectMeasuresSleep(*timer);

    const double calibrated = KOA::PTimer::m_cpu_mhz;
    KOA::PTimer second;
    EXPECT_EQ(KOA::PTimer::m_cpu_mhz, calibrated);
}

}  // namespace
