#include "foundation/MessageSource.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/shared_mutex.hpp>

#include "LogCapture.h"

namespace {

// A listener that records what reached it and may run a hook first.
struct Listener {
    explicit Listener(std::string n) : name(std::move(n)) {}
    std::string name;
    std::function<void(int)> hook;
};

template <class Mutex>
class Source : public KOA::MessageSource<Listener, int, Mutex> {
public:
    // Every delivery as "name:value", in order.
    std::vector<std::string> log;
    std::mutex logMutex;

protected:
    void Notify(Listener* listener, const int& value) override {
        if (listener->hook) listener->hook(value);
        std::lock_guard<std::mutex> lock(logMutex);
        log.push_back(listener->name + ":" + std::to_string(value));
    }
};

template <class Mutex>
class MessageSourceTest : public ::testing::Test {};

using MutexTypes = ::testing::Types<KOA::NullMutex, boost::shared_mutex, std::mutex>;
TYPED_TEST_SUITE(MessageSourceTest, MutexTypes);

// A callback that removes a later listener of the same pass: the removed
// listener (which its owner may destroy at once) gets no call.
TYPED_TEST(MessageSourceTest, ListenerRemovedByAnEarlierCallbackIsSkipped) {
    Source<TypeParam> source;
    Listener a("a");
    auto b = std::make_unique<Listener>("b");
    a.hook = [&](int) {
        source.RemoveListener(b.get());
        b.reset();
    };
    Listener* removed = b.get();
    source.AddListener(&a);
    source.AddListener(removed);
    source.NotifyListeners(1);
    EXPECT_EQ(source.log, std::vector<std::string>{"a:1"});
}

TYPED_TEST(MessageSourceTest, AddsOnceRemovesAndDispatchesInRegistrationOrder) {
    Source<TypeParam> source;
    Listener a("a"), b("b"), c("c");
    EXPECT_TRUE(source.AddListener(&a));
    EXPECT_TRUE(source.AddListener(&b));
    EXPECT_TRUE(source.AddListener(&c));
    EXPECT_FALSE(source.AddListener(&b));       // already listed
    EXPECT_FALSE(source.AddListener(nullptr));  // nothing to call
    EXPECT_EQ(source.ListenerCount(), 3u);

    source.NotifyListeners(1);
    EXPECT_TRUE(source.RemoveListener(&b));
    EXPECT_FALSE(source.RemoveListener(&b));
    source.NotifyListeners(2);
    EXPECT_TRUE(source.AddListener(&b));  // back at the end
    source.NotifyListeners(3);

    const std::vector<std::string> expected = {"a:1", "b:1", "c:1", "a:2",
                                               "c:2", "a:3", "c:3", "b:3"};
    EXPECT_EQ(source.log, expected);
}

TYPED_TEST(MessageSourceTest, FailingListenerIsLoggedAndTheOthersStillReceive) {
    zavtest::LogCapture capture;
    Source<TypeParam> source;
    Listener a("a"), b("b"), c("c");
    a.hook = [](int) { throw std::runtime_error("view gone"); };
    b.hook = [](int) { throw 42; };
    source.AddListener(&a);
    source.AddListener(&b);
    source.AddListener(&c);

    EXPECT_NO_THROW(source.NotifyListeners(7));
    EXPECT_EQ(source.log, std::vector<std::string>{"c:7"});
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("A listener failed: view gone"), std::string::npos) << logged;
    EXPECT_NE(logged.find("A listener failed with an unknown exception"), std::string::npos)
        << logged;
}

TYPED_TEST(MessageSourceTest, ListenerMayChangeTheListFromItsCallback) {
    Source<TypeParam> source;
    Listener a("a"), b("b"), late("late");
    // a removes itself and adds another listener while the pass runs; the
    // pass goes on with the list it started with.
    a.hook = [&](int) {
        source.RemoveListener(&a);
        source.AddListener(&late);
    };
    source.AddListener(&a);
    source.AddListener(&b);

    source.NotifyListeners(1);
    source.NotifyListeners(2);
    const std::vector<std::string> expected = {"a:1", "b:1", "b:2", "late:2"};
    EXPECT_EQ(source.log, expected);
}

// RemoveListener returns only after a pass running on another thread has
// finished with the listener, so the listener's owner may destroy it then.
TEST(MessageSourceThreadTest, RemovalWaitsForAPassThatStillHoldsTheListener) {
    Source<boost::shared_mutex> source;
    Listener slow("slow");
    std::promise<void> entered;
    std::atomic<bool> removed{false};
    std::atomic<bool> removedDuringCall{false};
    slow.hook = [&](int) {
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        removedDuringCall = removed.load();
    };
    source.AddListener(&slow);

    std::thread dispatcher([&] { source.NotifyListeners(1); });
    entered.get_future().wait();
    EXPECT_TRUE(source.RemoveListener(&slow));
    removed = true;
    dispatcher.join();

    EXPECT_FALSE(removedDuringCall.load());
    source.NotifyListeners(2);
    EXPECT_EQ(source.log, std::vector<std::string>{"slow:1"});
}

// Registration from several threads while one thread dispatches: every
// delivery reaches a listener that was listed at some point of the pass,
// and the list ends as the threads left it.
TEST(MessageSourceThreadTest, ConcurrentRegistrationAndDispatch) {
    Source<boost::shared_mutex> source;
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::unique_ptr<Listener>> listeners;
    for (int i = 0; i < kThreads; ++i) {
        listeners.push_back(std::make_unique<Listener>("l" + std::to_string(i)));
    }
    Listener steady("steady");
    source.AddListener(&steady);

    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        int value = 0;
        while (!stop.load()) source.NotifyListeners(value++);
    });
    std::vector<std::thread> registrars;
    for (int i = 0; i < kThreads; ++i) {
        registrars.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                source.AddListener(listeners[i].get());
                source.RemoveListener(listeners[i].get());
            }
            source.AddListener(listeners[i].get());
        });
    }
    for (std::thread& t : registrars) t.join();
    stop = true;
    dispatcher.join();

    EXPECT_EQ(source.ListenerCount(), static_cast<std::size_t>(kThreads + 1));
    EXPECT_FALSE(source.log.empty());
    EXPECT_EQ(source.log.front().rfind("steady:", 0), 0u);
}

}  // namespace
