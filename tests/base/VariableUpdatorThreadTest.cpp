#include "base/VariableUpdator.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "base/FltkLock.h"
namespace {

using zavclient::VariableUpdator;
using Clock = std::chrono::steady_clock;

// Waits (with a generous deadline) until the condition holds.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    const auto end = Clock::now() + deadline;
    while (!condition()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct StepCase {
    float start, step, minimum, maximum;
    int passes;
    float expected;
};

TEST(VariableUpdatorTest, StepsAndClampsToTheLimits) {
    const StepCase cases[] = {
        {1.0f, 0.02f, 0.01f, 1000000.0f, 10, 1.2f},                    // plain ramp
        {-999999.5f, -1.0f, -1000000.0f, 1000000.0f, 3, -1000000.0f},  // stops at the minimum
        {0.5f, 0.3f, 0.0f, 1.0f, 5, 1.0f},                             // stops at the maximum
        {0.0f, 0.0f, 5.0f, 2.0f, 1, 2.0f},    // minimum > maximum: maximum wins
        {3.0f, -0.5f, -1.0f, 4.0f, 2, 2.0f},  // negative step inside limits
    };
    for (const StepCase& c : cases) {
        float value = c.start;
        for (int i = 0; i < c.passes; ++i)
            value = VariableUpdator::StepValue(value, c.step, c.minimum, c.maximum);
        EXPECT_NEAR(value, c.expected, 1e-4f) << "start " << c.start << " step " << c.step;
    }
}

// The thread ramps the value while it runs and stops changing it at most
// one pass after Stop.
TEST(VariableUpdatorThreadTest, RampsWhileRunningAndAtMostOncePastStop) {
    std::atomic<float> value{0.0f};
    VariableUpdator updator;
    updator.Start(nullptr, &value, 1.0f, 0.0f, 1000000.0f);
    ASSERT_TRUE(WaitFor([&] { return value.load() >= 3.0f; }));
    updator.Stop();
    const float atStop = value.load();
    ASSERT_TRUE(WaitFor([&] { return !updator.IsRunning(); }));
    EXPECT_LE(value.load(), atStop + 1.0f);
    const float settled = value.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(value.load(), settled);
}

// A Start while running replaces the parameters on the same thread: the
// value turns round and heads for the new limit.
TEST(VariableUpdatorThreadTest, StartWhileRunningReplacesTheParameters) {
    std::atomic<float> value{0.0f};
    VariableUpdator updator;
    updator.Start(nullptr, &value, 1.0f, 0.0f, 100.0f);
    ASSERT_TRUE(WaitFor([&] { return value.load() >= 2.0f; }));
    updator.Start(nullptr, &value, -1.0f, -5.0f, 100.0f);
    EXPECT_TRUE(WaitFor([&] { return value.load() == -5.0f; }));
    updator.Stop();
}

// Destroying a running updater stops and joins its thread before the
// variable goes: the value is not written after the destructor returns
// (under AddressSanitizer a late write to the freed value would be reported).
TEST(VariableUpdatorThreadTest, DestroyWhileRunningJoinsTheThread) {
    for (int round = 0; round < 20; ++round) {
        auto value = std::make_unique<std::atomic<float>>(0.0f);
        auto updator = std::make_unique<VariableUpdator>();
        updator->Start(nullptr, value.get(), 0.5f, 0.0f, 1e6f);
        if (round % 2 == 0) {
            ASSERT_TRUE(WaitFor([&] { return value->load() > 0.0f; }));
        }
        updator.reset();
        value.reset();
    }
}

// Stop and Start in quick succession, also while the last pass sleeps,
// leave exactly one running thread that a later Stop ends.
TEST(VariableUpdatorThreadTest, StopThenStartKeepsRunning) {
    std::atomic<float> value{0.0f};
    VariableUpdator updator;
    for (int i = 0; i < 50; ++i) {
        updator.Start(nullptr, &value, 1.0f, 0.0f, 1e6f);
        updator.Stop();
    }
    updator.Start(nullptr, &value, 1.0f, 0.0f, 1e6f);
    const float before = value.load();
    EXPECT_TRUE(WaitFor([&] { return value.load() >= before + 3.0f; }));
    updator.Stop();
    EXPECT_TRUE(WaitFor([&] { return !updator.IsRunning(); }));
}

// The redraw reaches the widget on the main thread through the event loop;
// a request still queued when its updater has gone does nothing.
TEST(VariableUpdatorThreadTest, RedrawsTheWidgetOnTheMainThread) {
    zavclient::LockFltkForThreads();  // enables Fl::awake from other threads
    struct CountingBox : Fl_Box {
        CountingBox() : Fl_Box(0, 0, 10, 10) {}
        std::thread::id redrawThread;
        int redraws = 0;
        void Check() {
            if (damage() != 0) {
                ++redraws;
                redrawThread = std::this_thread::get_id();
                clear_damage();
            }
        }
    };
    CountingBox box;
    box.clear_damage();
    std::atomic<float> value{0.0f};
    {
        VariableUpdator updator;
        updator.Start(&box, &value, 1.0f, 0.0f, 1e6f);
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (box.redraws < 3 && Clock::now() < end) {
            Fl::wait(0.01);
            box.Check();
        }
        updator.Stop();
    }
    EXPECT_GE(box.redraws, 3);
    EXPECT_EQ(box.redrawThread, std::this_thread::get_id());
    // Requests left in the queue belong to an updater that is gone.
    box.clear_damage();
    for (int i = 0; i < 5; ++i) Fl::wait(0.005);
    EXPECT_EQ(box.damage(), 0);
    Fl::unlock();
}

}  // namespace
