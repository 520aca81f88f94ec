#include "foundation/Thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/thread/exceptions.hpp>

#include "foundation/ThreadGroup.h"

namespace {

// A thread whose body counts its runs and then waits for the test to open a
// gate, so that the test decides when the body ends.
class GatedThread : public KOA::Thread {
public:
    explicit GatedThread(bool gateOpen = true) {
        if (gateOpen) OpenGate();
    }
    void Run() override {
        ++runs;
        entered.store(true);
        gate.wait();
        finished.store(true);
    }
    void OpenGate() { gateOpener.set_value(); }
    void WaitUntilFinished() const {
        while (!finished.load()) Sleep(1);
    }

    std::atomic<int> runs{0};
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};

private:
    std::promise<void> gateOpener;
    std::shared_future<void> gate{gateOpener.get_future().share()};
};

TEST(ThreadBasics, StartRunsBodyOnceAndJoinWaitsForIt) {
    GatedThread thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.StartThread();
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
    EXPECT_TRUE(thread.finished.load());
    EXPECT_FALSE(thread.IsRunning());
    // A second join, and a start after the end, behave.
    thread.Join();
    thread.StartThread();
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST(ThreadBasics, JoinWithoutSystemThreadReturnsAtOnce) {
    GatedThread neverStarted;
    neverStarted.Join();
    EXPECT_EQ(neverStarted.runs.load(), 0);

    // After KillThread the body still runs, detached; Join has nothing to wait for.
    GatedThread killed(false);
    killed.StartThread();
    killed.KillThread();
    killed.Join();
    EXPECT_FALSE(killed.finished.load());
    killed.OpenGate();
    killed.WaitUntilFinished();
    // The detached body still clears the running flag after Run returns; the
    // object must outlive that, as every owner of a killed thread must wait.
    while (killed.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ThreadBasics, StartWhileRunningDoesNothing) {
    GatedThread thread(false);
    thread.StartThread();
    thread.StartThread();
    EXPECT_TRUE(thread.IsRunning());
    thread.OpenGate();
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
}

class SelfJoiningThread : public KOA::Thread {
public:
    void Run() override {
        // Wait until StartThread has stored the system thread object.
        started.get_future().wait();
        try {
            Join();
        } catch (const boost::thread_resource_error& error) {
            code = error.code().value();
            message = error.what();
        }
        // The thread goes on after the failed join.
        continued = true;
    }
    std::promise<void> started;
    int code = 0;
    std::string message;
    bool continued = false;
};

TEST(ThreadBasics, JoinFromTheThreadItselfRaisesDeadlockError) {
    SelfJoiningThread thread;
    thread.StartThread();
    thread.started.set_value();
    thread.Join();
    EXPECT_EQ(thread.code, static_cast<int>(boost::system::errc::resource_deadlock_would_occur));
    EXPECT_NE(thread.message.find("boost thread: trying joining itself"), std::string::npos);
    EXPECT_TRUE(thread.continued);
}

// Makes every new system thread ask for an impossibly large stack, so that
// creating one fails, until the object goes out of scope.
class ThreadCreationBlocker {
public:
    ThreadCreationBlocker() {
        pthread_getattr_default_np(&saved_);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        blocked_ = pthread_attr_setstacksize(&huge, std::size_t(1) << 46) == 0 &&
                   pthread_setattr_default_np(&huge) == 0;
        pthread_attr_destroy(&huge);
    }
    ~ThreadCreationBlocker() {
        pthread_setattr_default_np(&saved_);
        pthread_attr_destroy(&saved_);
    }
    bool blocked() const { return blocked_; }

private:
    pthread_attr_t saved_;
    bool blocked_ = false;
};

TEST(ThreadBasics, FailedStartLeavesThreadStartable) {
    GatedThread thread;
    {
        ThreadCreationBlocker blocker;
        if (!blocker.blocked()) GTEST_SKIP() << "cannot make thread creation fail here";
        EXPECT_THROW(thread.StartThread(), boost::thread_resource_error);
        EXPECT_FALSE(thread.IsRunning());
    }
    thread.StartThread();
    thread.Join();
    EXPECT_EQ(thread.runs.load(), 1);
}

TEST(ThreadBasics, SleepDeadlineCoversLongAndInvalidDurations) {
    using namespace std::chrono;
    struct Case {
        float milliseconds;
        double expectedSeconds;  // how far ahead the deadline lies
    };
    // Sleeps longer than about 2.1 s do not fit a 32-bit nanosecond count.
    const Case cases[] = {{10.0f, 0.010},       {0.5f, 0.0005}, {2500.0f, 2.5}, {5000.0f, 5.0},
                          {3600000.0f, 3600.0}, {0.0f, 0.0},    {-20.0f, 0.0}};
    for (const Case& c : cases) {
        const auto before = system_clock::now();
        const auto deadline = KOA::Thread::SleepDeadline(c.milliseconds);
        const double ahead = duration<double>(deadline - before).count();
        EXPECT_GE(ahead, c.expectedSeconds - 1e-6) << c.milliseconds;
        EXPECT_LT(ahead, c.expectedSeconds + 1.0) << c.milliseconds;
    }
    // Absurd durations neither wrap into the past nor overflow the clock.
    const float absurd[] = {1e30f, std::numeric_limits<float>::infinity()};
    for (float milliseconds : absurd) {
        const auto deadline = KOA::Thread::SleepDeadline(milliseconds);
        EXPECT_GT(deadline, system_clock::now() + hours(24 * 365)) << milliseconds;
    }
    const auto nanDeadline = KOA::Thread::SleepDeadline(std::numeric_limits<float>::quiet_NaN());
    EXPECT_LT(nanDeadline, system_clock::now() + seconds(1));
}

TEST(ThreadBasics, SleepBlocksAtLeastTheGivenTime) {
    GatedThread thread;
    const auto before = std::chrono::steady_clock::now();
    thread.Sleep(20.0f);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::microseconds(19000));
    EXPECT_EQ(thread.SetPriority(5), 0);
}

// ---- thread groups -------------------------------------------------------

class CountedThread : public KOA::Thread {
public:
    explicit CountedThread(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~CountedThread() override { ++destroyed_; }
    void Run() override { ++runs; }
    std::atomic<int> runs{0};

private:
    std::atomic<int>& destroyed_;
};

TEST(ThreadGroup, StartsJoinsAndDeletesEachThreadOnce) {
    std::atomic<int> destroyed{0};
    auto* first = new CountedThread(destroyed);
    auto* second = new CountedThread(destroyed);
    auto* outsider = new CountedThread(destroyed);
    KOA::ThreadGroup group;
    group.AddThread(first);
    group.AddThread(second);
    group.AddThread(first);        // already there
    group.RemoveThread(outsider);  // never there
    group.StartAll();
    group.JoinAll();
    EXPECT_EQ(first->runs.load(), 1);
    EXPECT_EQ(second->runs.load(), 1);

    group.RemoveThread(second);
    group.DeleteAll();  // deletes `first` once, although it was added twice
    EXPECT_EQ(destroyed.load(), 1);
    delete second;
    delete outsider;
    EXPECT_EQ(destroyed.load(), 3);
}

}  // namespace
