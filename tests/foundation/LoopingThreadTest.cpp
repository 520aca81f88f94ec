#include "foundation/LoopingThread.h"

#include <atomic>
#include <mutex>
#include <string>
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

}  // namespace
