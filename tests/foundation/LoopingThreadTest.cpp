#include "foundation/LoopingThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Records the calls it receives, in order; stops itself after a given number
// of passes (0: runs until the owner stops it).
class RecordingLoop : public KOA::LoopingThread {
public:
    explicit RecordingLoop(int passesBeforeStop) : passesBeforeStop_(passesBeforeStop) {}

    void Init() override {
        Record("Init");
        passes_ = 0;
    }
    void Run() override {
        Record(IsRunning() ? "Run" : "Run while not running");
        ++passes_;
        if (passesBeforeStop_ > 0 && passes_ == passesBeforeStop_) StopThread();
        ++totalPasses;
        Sleep(0.2f);
    }
    void Shutdown() override { Record("Shutdown"); }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> lock(callsLock_);
        return calls_;
    }
    std::atomic<int> totalPasses{0};

private:
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(callsLock_);
        calls_.push_back(call);
    }
    const int passesBeforeStop_;
    int passes_ = 0;
    std::mutex callsLock_;
    std::vector<std::string> calls_;
};

TEST(ThreadLooping, InitRunsThenShutdownWhenStoppedFromInside) {
    RecordingLoop loop(3);
    EXPECT_TRUE(loop.Alive());
    loop.StartThread();
    loop.Join();
    const std::vector<std::string> once = {"Init", "Run", "Run", "Run", "Shutdown"};
    EXPECT_EQ(loop.Calls(), once);
    EXPECT_FALSE(loop.Alive());
    EXPECT_FALSE(loop.IsRunning());

    // A stopped and joined loop starts again from Init.
    loop.StartThread();
    loop.Join();
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(loop.Calls(), twice);
}

TEST(ThreadLooping, StopFromOwnerEndsLoopAndRunsShutdown) {
    RecordingLoop loop(0);
    loop.StartThread();
    while (loop.totalPasses.load() < 2) loop.Sleep(1.0f);
    EXPECT_TRUE(loop.IsRunning());
    loop.StopThread();
    EXPECT_FALSE(loop.Alive());
    loop.Join();
    const std::vector<std::string> calls = loop.Calls();
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls.front(), "Init");
    EXPECT_EQ(calls.back(), "Shutdown");
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) EXPECT_EQ(calls[i], "Run");
    EXPECT_FALSE(loop.IsRunning());
}

TEST(ThreadLooping, DefaultInitAndShutdownDoNothing) {
    class Minimal : public KOA::LoopingThread {
    public:
        void Run() override {
            ++passes;
            StopThread();
        }
        int passes = 0;
    } loop;
    loop.StartThread();
    loop.Join();
    EXPECT_EQ(loop.passes, 1);
}

// Counts its Init, Run and Shutdown calls; Shutdown can be held until the
// test lets it go, so that a restart lands inside it for certain.
class SlowShutdownLoop : public KOA::LoopingThread {
public:
    void Init() override { ++inits; }
    void Run() override {
        ++passes;
        Sleep(0.05f);
    }
    void Shutdown() override {
        std::unique_lock<std::mutex> lock(gateLock_);
        inShutdown_ = true;
        gateChanged_.notify_all();
        gateChanged_.wait(lock, [this] { return !holdShutdown_; });
        inShutdown_ = false;
        ++shutdowns;
    }

    void HoldShutdown(bool hold) {
        std::lock_guard<std::mutex> lock(gateLock_);
        holdShutdown_ = hold;
        gateChanged_.notify_all();
    }
    // False when the thread did not reach Shutdown within a generous time.
    bool AwaitShutdown() {
        std::unique_lock<std::mutex> lock(gateLock_);
        return gateChanged_.wait_for(lock, std::chrono::seconds(20),
                                     [this] { return inShutdown_; });
    }

    std::atomic<int> inits{0};
    std::atomic<int> passes{0};
    std::atomic<int> shutdowns{0};

private:
    std::mutex gateLock_;
    std::condition_variable gateChanged_;
    bool holdShutdown_ = false;
    bool inShutdown_ = false;
};

// Waits until the predicate holds; false after a generous time, so that a
// lost restart fails the test instead of hanging it.
template <class Predicate>
bool Eventually(Predicate holds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// A restart while the previous loop is still in Shutdown runs the loop again
// from Init instead of being lost.
TEST(ThreadLooping, StartDuringShutdownRunsTheLoopAgain) {
    SlowShutdownLoop loop;
    loop.HoldShutdown(true);
    loop.StartThread();
    ASSERT_TRUE(Eventually([&] { return loop.passes.load() > 0; }));
    loop.StopThread();
    ASSERT_TRUE(loop.AwaitShutdown());
    const int passesBefore = loop.passes.load();
    loop.StartThread();
    EXPECT_TRUE(loop.Alive());
    EXPECT_TRUE(loop.IsRunning());
    loop.HoldShutdown(false);

    EXPECT_TRUE(Eventually([&] { return loop.passes.load() > passesBefore; }));
    EXPECT_EQ(loop.inits.load(), 2);
    EXPECT_TRUE(loop.IsRunning());
    loop.StopThread();
    loop.Join();
    EXPECT_EQ(loop.shutdowns.load(), 2);
    EXPECT_FALSE(loop.IsRunning());
}

// Stop and start again at once, many times, whichever point of Shutdown the
// start hits: every restart runs, and each Init has its Shutdown.
TEST(ThreadLooping, EveryQuickRestartRuns) {
    class ShortShutdown : public KOA::LoopingThread {
    public:
        void Init() override { ++inits; }
        void Run() override { ++passes; }
        void Shutdown() override {
            Sleep(1.0f);
            ++shutdowns;
        }
        std::atomic<int> inits{0}, passes{0}, shutdowns{0};
    } loop;
    loop.StartThread();
    for (int restart = 0; restart < 300; ++restart) {
        SCOPED_TRACE(restart);
        const int passes = loop.passes.load();
        ASSERT_TRUE(Eventually([&] { return loop.passes.load() > passes; }));
        loop.StopThread();
        if (restart % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        loop.StartThread();
    }
    const int passes = loop.passes.load();
    EXPECT_TRUE(Eventually([&] { return loop.passes.load() > passes; }));
    loop.StopThread();
    loop.Join();
    EXPECT_EQ(loop.inits.load(), loop.shutdowns.load());
    EXPECT_FALSE(loop.IsRunning());
}

}  // namespace
