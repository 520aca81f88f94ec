/*
 * Checks the rules by which a TrackerListenerList calls its listeners: order, duplicates,
 * exceptions, and changes made during a dispatch or from other threads. The single-threaded tests
 * let listeners write into one shared journal and compare it with the expected sequence. Two of
 * the concurrent tests cannot predict an order, so they count calls that start or still run after
 * Remove has returned and expect none; the third holds a call open and watches Remove wait for it.
 * That guarantee is what allows a listener to be destroyed right after its removal.
 */
#include "server/TrackerListenerList.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "LogCapture.h"
#include "foundation/Logger.h"
#include "foundation/ZAVException.h"

namespace {

// Appends its name to a shared journal for every frame and mode it receives,
// and runs an optional action inside OnTrackerData.
class JournalListener : public TrackerListener {
public:
    // The journal is held by reference and must outlive the listener; several listeners share one,
    // so their entries show the order of calls across all of them.
    JournalListener(std::string name, std::vector<std::string>& journal)
        : m_name(std::move(name)), m_journal(journal) {}

    void OnTrackerData(TrackerData& data) override {
        m_journal.push_back(m_name + ":" + std::to_string(data.seqnumber));
        // Runs after the entry is written, so a frame whose action removes this listener is still
        // in the journal.
        if (action) action();
    }
    void OnTrackerMode(DoroMode& mode) override {
        m_journal.push_back(m_name + ":mode" + std::to_string(mode));
    }

    std::function<void()> action;

private:
    std::string m_name;
    std::vector<std::string>& m_journal;
};

// Sends one frame to the list. All listeners of the dispatch share one TrackerData, so the number
// is set again before each call and a listener that changed it cannot affect the next one. The
// string names the callback in the log when a listener throws.
void DispatchFrame(TrackerListenerList& list, int seqnumber) {
    TrackerData data;
    list.Dispatch(
        [&](TrackerListener& listener) {
            data.seqnumber = seqnumber;
            listener.OnTrackerData(data);
        },
        "OnTrackerData");
}

TEST(TrackerListenerListTest, DispatchFollowsRegistrationOrderWithDuplicates) {
    std::vector<std::string> journal;
    JournalListener a("a", journal), b("b", journal), c("c", journal);
    TrackerListenerList list;
    list.Add(&a);
    list.Add(&b);
    list.Add(&a);
    list.Add(&c);
    list.Add(nullptr);  // never registered
    // Size counts registrations, not distinct listeners: a twice, b and c make 4, and the null
    // adds nothing.
    EXPECT_EQ(list.Size(), 4u);

    DispatchFrame(list, 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"a:1", "b:1", "a:1", "c:1"}));

    // Removing a drops both of its registrations and keeps b before c;
    // removing an absent or null listener changes nothing.
    list.Remove(&a);
    list.Remove(&a);
    list.Remove(nullptr);
    journal.clear();
    DispatchFrame(list, 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"b:2", "c:2"}));
    EXPECT_EQ(list.Size(), 2u);
}

TEST(TrackerListenerListTest, EachListenerGetsItsOwnCopyOfTheMode) {
    class Changer : public TrackerListener {
    public:
        void OnTrackerMode(DoroMode& mode) override { mode = DORO_MODE_ERROR; }
    } changer;
    std::vector<std::string> journal;
    JournalListener after("after", journal);
    TrackerListenerList list;
    // The changer has to come first: if both listeners were handed the same variable, the second
    // would journal the error mode instead of 1 and 6.
    list.Add(&changer);
    list.Add(&after);
    list.ReportMode(DORO_MODE_TRACKING);
    list.ReportMode(DORO_MODE_CAMERAS_GONE);
    EXPECT_EQ(journal, (std::vector<std::string>{"after:mode1", "after:mode6"}));
}

// A listener that throws whatever its factory makes, once per frame.
class ThrowingListener : public TrackerListener {
public:
    explicit ThrowingListener(std::function<void()> thrower) : m_thrower(std::move(thrower)) {}
    void OnTrackerData(TrackerData&) override { m_thrower(); }

private:
    std::function<void()> m_thrower;
};

TEST(TrackerListenerListTest, ExceptionOfAnyTypeIsLoggedAndDispatchGoesOn) {
    struct ThrowCase {
        const char* kind;
        std::function<void()> thrower;
        const char* logged;
    };
    // Three unrelated kinds of thrown value: a standard exception, the project's own, whose logged
    // text joins its first two arguments as "Consumer(12)", and a plain int that carries no
    // message at all.
    const ThrowCase cases[] = {
        {"std", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
        {"zav", [] { throw Norvek::InvalidDataException("Consumer", 12, "bad frame\n"); },
         "Consumer(12): bad frame"},
        {"other", [] { throw 42; }, "unknown exception"},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.kind);
        zavtest::LogCapture log;
        std::vector<std::string> journal;
        JournalListener before("before", journal), after("after", journal);
        ThrowingListener thrower(c.thrower);
        TrackerListenerList list;
        list.Add(&before);
        list.Add(&thrower);
        list.Add(&after);

        // Two frames, so that the journal also shows the list still dispatching after an earlier
        // dispatch met an exception.
        DispatchFrame(list, 3);
        DispatchFrame(list, 4);
        EXPECT_EQ(journal,
                  (std::vector<std::string>{"before:3", "after:3", "before:4", "after:4"}));
        const std::string text = log.text();
        EXPECT_NE(text.find("OnTrackerData"), std::string::npos) << text;
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;

        // The failed calls are over: removal does not wait for them.
        list.Remove(&thrower);
        EXPECT_EQ(list.Size(), 2u);
    }
}

TEST(TrackerListenerListTest, ChangesDuringDispatchTakeEffectAtOnceForRemovals) {
    std::vector<std::string> journal;
    JournalListener first("first", journal), second("second", journal), late("late", journal);
    TrackerListenerList list;
    list.Add(&first);
    list.Add(&second);
    // The first listener removes the second before its turn and adds a
    // newcomer: the second is skipped at once, the newcomer waits for the
    // next dispatch.
    first.action = [&] {
        list.Remove(&second);
        list.Add(&late);
        first.action = nullptr;
    };
    DispatchFrame(list, 1);
    DispatchFrame(list, 2);
    // Frame 1 reaches only first, since second was removed before its turn and late was added too
    // late; frame 2 reaches first and then late.
    EXPECT_EQ(journal, (std::vector<std::string>{"first:1", "first:2", "late:2"}));
}

TEST(TrackerListenerListTest, ListenerRemovingItselfReturnsAndGetsNoMoreCalls) {
    std::vector<std::string> journal;
    JournalListener self("self", journal), other("other", journal);
    TrackerListenerList list;
    list.Add(&self);
    list.Add(&other);
    list.Add(&self);  // its second registration must not be called either
    // Remove is called here from inside the very call it would otherwise wait for. It must not
    // wait for a call on its own thread, or this dispatch would never end.
    self.action = [&] { list.Remove(&self); };
    DispatchFrame(list, 1);
    DispatchFrame(list, 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"self:1", "other:1", "other:2"}));
}

// Adding a listener again makes a new registration; it does not revive the old one for the
// dispatch under way. So second misses frame 1 although it is registered again before its turn.
TEST(TrackerListenerListTest, ListenerRemovedAndAddedAgainMidDispatchWaitsForNextOne) {
    std::vector<std::string> journal;
    JournalListener first("first", journal), second("second", journal);
    TrackerListenerList list;
    list.Add(&first);
    list.Add(&second);
    first.action = [&] {
        list.Remove(&second);
        list.Add(&second);
        // Acts once only: repeated in frame 2, the removal and new registration would make second
        // miss that frame as well.
        first.action = nullptr;
    };
    DispatchFrame(list, 1);
    DispatchFrame(list, 2);
    EXPECT_EQ(journal, (std::vector<std::string>{"first:1", "first:2", "second:2"}));
}

// Counts its calls and every call that starts after its removal returned.
class GuardedListener : public TrackerListener {
public:
    void OnTrackerData(TrackerData&) override { Called(); }
    void OnTrackerMode(DoroMode&) override { Called(); }

    // Set by the test once Remove has returned, not by the list.
    std::atomic<bool> removed{false};
    std::atomic<int> calls{0};
    std::atomic<int> callsAfterRemoval{0};

private:
    // Reads the flag twice. The first read catches a call that starts after the removal, the
    // second a call that was still running when Remove returned; the yield between them widens the
    // window for such an overlap.
    void Called() {
        if (removed.load()) ++callsAfterRemoval;
        ++calls;
        std::this_thread::yield();
        if (removed.load()) ++callsAfterRemoval;
    }
};

TEST(TrackerListenerListTest, ConcurrentAddRemoveWhileDispatching) {
    constexpr int kThreads = 4;
    constexpr int kIterations = 300;
    TrackerListenerList list;
    // Stays registered throughout, so the dispatcher has a listener to call whatever the changers
    // do, and it is the one registration left at the end.
    GuardedListener resident;
    list.Add(&resident);
    std::atomic<int> finished{0};
    std::atomic<int> violations{0};

    std::thread dispatcher([&] {
        int frame = 0;
        while (finished.load() < kThreads) {
            DispatchFrame(list, ++frame % 32);
            list.ReportMode(DORO_MODE_TRACKING);
        }
    });
    std::vector<std::thread> changers;
    for (int t = 0; t < kThreads; ++t) {
        changers.emplace_back([&] {
            for (int i = 0; i < kIterations; ++i) {
                // A fresh object each time, destroyed right after removal:
                // a call that came later would touch freed memory.
                auto listener = std::make_unique<GuardedListener>();
                list.Add(listener.get());
                // Every second round registers the object twice; a Remove that dropped only one
                // registration would leave a pointer to a destroyed object in the list.
                if (i % 2 == 0) list.Add(listener.get());
                std::this_thread::yield();
                list.Remove(listener.get());
                listener->removed = true;
                // Gives a late call a chance to run and be counted before the count is read and
                // the object destroyed.
                std::this_thread::yield();
                violations += listener->callsAfterRemoval.load();
            }
            ++finished;
        });
    }
    for (std::thread& changer : changers) changer.join();
    dispatcher.join();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(list.Size(), 1u);
    EXPECT_GT(resident.calls.load(), 0);
}

TEST(TrackerListenerListTest, ConcurrentRemoveWaitsForRunningCall) {
    class BlockingListener : public TrackerListener {
    public:
        void OnTrackerData(TrackerData&) override {
            entered = true;
            while (!release.load()) std::this_thread::yield();
            // Set as the last step of the call, so the remover can read it as true only if the
            // call had got this far.
            left = true;
        }
        std::atomic<bool> entered{false}, release{false}, left{false};
    } listener;
    TrackerListenerList list;
    list.Add(&listener);

    // The call must be running before the remover starts; otherwise Remove could drop the listener
    // first, and there would be nothing to wait for.
    std::thread dispatcher([&] { DispatchFrame(list, 1); });
    while (!listener.entered.load()) std::this_thread::yield();

    std::atomic<bool> removed{false};
    // A plain bool is enough, because it is read only after the remover has been joined; the
    // atomic above is read while that thread still runs.
    bool leftBeforeRemoveReturned = false;
    std::thread remover([&] {
        list.Remove(&listener);
        leftBeforeRemoveReturned = listener.left.load();
        removed = true;
    });
    // Removal must still be waiting while the call runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    // Must come before the joins: the dispatcher spins until it is set, and the remover waits for
    // the dispatcher's call.
    listener.release = true;
    remover.join();
    dispatcher.join();
    EXPECT_TRUE(removed.load());
    EXPECT_TRUE(leftBeforeRemoveReturned);
}

TEST(TrackerListenerListTest, ConcurrentSelfRemovalFromCallbacks) {
    constexpr int kIterations = 200;
    TrackerListenerList list;
    std::atomic<bool> done{false};
    std::atomic<int> violations{0};

    // A second dispatcher calls the same listeners while the first one's
    // callbacks remove them, so removal sometimes has to wait for it.
    std::thread other([&] {
        while (!done.load()) list.ReportMode(DORO_MODE_PAUSED);
    });
    for (int i = 0; i < kIterations; ++i) {
        auto listener = std::make_unique<GuardedListener>();
        class SelfRemover : public TrackerListener {
        public:
            SelfRemover(TrackerListenerList& list, GuardedListener& target)
                : m_list(list), m_target(target) {}
            void OnTrackerData(TrackerData&) override {
                // Removes itself from within its own call, then the guarded listener, which the
                // other thread may be calling at that moment; the flag may be set only after that
                // second Remove has returned.
                m_list.Remove(this);
                m_list.Remove(&m_target);
                m_target.removed = true;
            }

        private:
            TrackerListenerList& m_list;
            GuardedListener& m_target;
        };
        auto remover = std::make_unique<SelfRemover>(list, *listener);
        // The remover stands first, so its call takes out the guarded listener and its own second
        // registration before their turn. The list is therefore empty when the dispatch returns,
        // and both objects can be destroyed at the end of the round.
        list.Add(remover.get());
        list.Add(listener.get());
        list.Add(remover.get());
        DispatchFrame(list, i % 32);
        violations += listener->callsAfterRemoval.load();
        EXPECT_EQ(list.Size(), 0u);
    }
    done = true;
    other.join();
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
