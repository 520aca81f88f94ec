// The two hand-overs into the idle tick from other threads: the
// registration texts (set on the pool thread) and the update offer (set on
// the update thread), written continuously while the main thread ticks.
// Also run under ThreadSanitizer.

#include "ControllerTestFixture.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

class ControllerHandOverThreadTest : public ControllerTest {};

// Waits until the other thread has written once, then ticks `ticks` times,
// checking after each tick.
template <typename Check>
void TickWhile(const std::atomic<bool>& started, int ticks, void* window, Check check) {
    while (!started.load()) std::this_thread::yield();
    for (int i = 0; i < ticks; ++i) {
        OnIdle(window);
        check();
    }
}

}  // namespace

// The point count and the error estimate shown together always come from
// the same call.
TEST_F(ControllerHandOverThreadTest, RegistrationTextsFromAnotherThreadStayPaired) {
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> last{0};
    std::thread writer([&] {
        for (int i = 1; !stop.load(); ++i) {
            SetRegistrationStatus(i, i / 1000.0);
            last = i;
            started = true;
        }
    });
    int shown = 0;
    TickWhile(started, 100, window.get(), [&] {
        int points = -1;
        double error = -1.0;
        ASSERT_EQ(1, std::sscanf(Label(client().usablePointsText).c_str(), "Usable data points: %d",
                                 &points));
        ASSERT_EQ(1, std::sscanf(Label(client().errorEstimateText).c_str(), "Error estimate: %lf",
                                 &error));
        char expected[32];
        std::snprintf(expected, sizeof expected, "Error estimate: %.3f", points / 1000.0);
        EXPECT_EQ(expected, Label(client().errorEstimateText));
        EXPECT_GE(points, shown);
        shown = points;
    });
    stop = true;
    writer.join();
    Tick();
    EXPECT_EQ("Usable data points: " + std::to_string(last.load()),
              Label(client().usablePointsText));
}

// Every offer the tick asks about is one the update thread made, and the
// last offer is asked about once the thread is done.
TEST_F(ControllerHandOverThreadTest, UpdateOffersFromAnotherThread) {
    answerBox = [](zavclient::MessageBoxRequest& box) { return ButtonIndex(box, "Update"); };
    AutoUpdateHandler handler;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::atomic<int> last{0};
    std::thread updater([&] {
        for (int i = 1; !stop.load(); ++i) {
            handler.OnUpdateAvailable("Norvek", "ZAV Client",
                                      "http://updates.example/" + std::to_string(i), "6.0.0.0",
                                      "7." + std::to_string(i));
            last = i;
            started = true;
            std::this_thread::yield();
        }
    });
    TickWhile(started, 100, window.get(), [] {});
    stop = true;
    updater.join();
    Tick();
    ASSERT_FALSE(opened.empty());
    int previous = 0;
    for (const std::string& url : opened) {
        int n = 0;
        ASSERT_EQ(1, std::sscanf(url.c_str(), "http://updates.example/%d", &n)) << url;
        EXPECT_GT(n, previous);
        previous = n;
    }
    EXPECT_EQ(last.load(), previous);
    const size_t asked = boxes.size();
    Tick();
    EXPECT_EQ(asked, boxes.size()) << "asked again without a new offer";
}
