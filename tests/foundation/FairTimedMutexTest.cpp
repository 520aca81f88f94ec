// The interface lock's order: waiters take it in the order they came, a
// thread that lets it go and asks again queues behind them, and a timed
// wait that runs out leaves the queue.

#include "foundation/FairTimedMutex.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using KOA::FairTimedMutex;
using namespace std::chrono_literals;

// Waits (generously: CI may be slow) until `count` callers wait for the lock.
void AwaitWaiting(const FairTimedMutex& mutex, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (mutex.Waiting() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(mutex.Waiting(), count);
}

// The order in which threads took the lock.
class Entries {
public:
    void Add(int who) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_order.push_back(who);
    }
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_order;
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_order;
};

// Waiters queue one after the other behind a holder; the holder then lets
// go and asks again at once, as a worker does that goes on to its next
// request: each waiter is served once, in its turn, before the holder again.
TEST(FairTimedMutexTest, ConcurrentWaitersTakeTheLockInTheOrderTheyCame) {
    constexpr int kWaiters = 8;
    FairTimedMutex mutex;
    Entries entries;
    mutex.lock();
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&mutex, &entries, i] {
            std::lock_guard<FairTimedMutex> lock(mutex);
            entries.Add(i);
        });
        AwaitWaiting(mutex, static_cast<std::size_t>(i + 1));
    }
    mutex.unlock();
    mutex.lock();
    entries.Add(kWaiters);
    mutex.unlock();
    for (std::thread& waiter : waiters) waiter.join();

    std::vector<int> expected;
    for (int i = 0; i <= kWaiters; ++i) expected.push_back(i);
    EXPECT_EQ(entries.Order(), expected);
}

TEST(FairTimedMutexTest, ConcurrentTimedWaitThatRunsOutLeavesTheQueueToThoseBehind) {
    FairTimedMutex mutex;
    Entries entries;
    ASSERT_TRUE(mutex.try_lock());
    EXPECT_FALSE(mutex.try_lock());

    std::atomic<bool> timedOut{false};
    std::thread early([&] {
        const auto start = std::chrono::steady_clock::now();
        timedOut = !mutex.try_lock_for(200ms);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    });
    AwaitWaiting(mutex, 1);
    std::thread late([&] {
        std::lock_guard<FairTimedMutex> lock(mutex);
        entries.Add(2);
    });
    AwaitWaiting(mutex, 2);
    early.join();
    EXPECT_TRUE(timedOut);
    AwaitWaiting(mutex, 1);
    // The one left in the queue has it next.
    mutex.unlock();
    late.join();
    EXPECT_EQ(entries.Order(), std::vector<int>{2});

    // A timed wait handed the lock in time has it.
    mutex.lock();
    std::atomic<bool> granted{false};
    std::thread patient([&] {
        granted = mutex.try_lock_for(60s);
        if (granted) mutex.unlock();
    });
    AwaitWaiting(mutex, 1);
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
    patient.join();
    EXPECT_TRUE(granted);
    EXPECT_TRUE(mutex.try_lock());
    mutex.unlock();
}

}  // namespace
