/*
 * Feeds core frames and mode reports straight into the process-wide _hub_listener and checks what
 * the registered listeners receive. The hub converts each report to its exported form and passes
 * it to the entries of _listeners, and it keeps the last frame. _mutex guards the list and that
 * frame, so the tests lock it to add, remove or read, and let go of it before they report. The
 * concurrent test does both sides at once from two threads.
 */
#include "sdk/HubListener.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/thread/lock_guard.hpp>

#include "foundation/ZAVException.h"
#include "sdk/SdkState.h"

namespace {

using Norvek::zavsdk::_hub_listener;
using Norvek::zavsdk::_listeners;
using Norvek::zavsdk::_mutex;
using Norvek::zavsdk::HubListener;
using Norvek::zavsdk::Listener;
using Norvek::zavsdk::TrackerMode;

// Records what reaches it; the frame's sequence number stands for the frame.
class Recorder : public Listener {
public:
    void OnTrackerData(const Norvek::zavsdk::TrackerData& data) override {
        frames.push_back(data.seqnumber);
        targets.push_back(data.targets.size());
    }
    void OnTrackerMode(TrackerMode mode) override { modes.push_back(mode); }
    std::vector<int> frames;
    std::vector<std::size_t> targets;
    std::vector<TrackerMode> modes;
};

// Throws something different on each call.
class Thrower : public Listener {
public:
    void OnTrackerData(const Norvek::zavsdk::TrackerData&) override { Throw(); }
    void OnTrackerMode(TrackerMode) override { Throw(); }
    int calls = 0;

private:
    void Throw() {
        // Both callbacks share the counter, so the kinds rotate across them: a library exception,
        // a standard one, then an int, which no handler for exception classes would catch.
        switch (calls++ % 3) {
            case 0:
                throw Norvek::InvalidDataException("from a listener");
            case 1:
                throw std::runtime_error("from a listener");
            default:
                throw 42;
        }
    }
};

class HubListenerTest : public ::testing::Test {
protected:
    // The list holds raw pointers to listeners local to the test body. They are gone by now, so
    // the entries must not stay for the next test's reports.
    void TearDown() override {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _listeners.clear();
    }
    static void Add(Listener* listener) {
        boost::lock_guard<boost::mutex> lock(_mutex);
        _listeners.push_back(listener);
    }
    static void Report(int coreMode) {
        // The cast lets the tests send values such as 100 and -1 as well.
        DoroMode mode = static_cast<DoroMode>(coreMode);
        _hub_listener.OnTrackerMode(mode);
    }
    static void Deliver(int seqnumber, int targets = 0) {
        TrackerData frame;
        frame.seqnumber = seqnumber;
        frame.target_poses.resize(static_cast<std::size_t>(targets));
        _hub_listener.OnTrackerData(frame);
    }
};

TEST_F(HubListenerTest, CoreModesMapToTheExportedModes) {
    const std::vector<std::pair<int, TrackerMode>> table = {
        {0, Norvek::zavsdk::MODE_TRAINING},     {1, Norvek::zavsdk::MODE_TRACKING},
        {2, Norvek::zavsdk::MODE_IMAGE},        {3, Norvek::zavsdk::MODE_PAUSED},
        {4, Norvek::zavsdk::MODE_ERROR},        {5, Norvek::zavsdk::MODE_WAITING},
        {6, Norvek::zavsdk::MODE_DISCONNECTED}, {7, Norvek::zavsdk::MODE_UNKNOWN},
        {100, Norvek::zavsdk::MODE_UNKNOWN},    {-1, Norvek::zavsdk::MODE_UNKNOWN}};
    Recorder recorder;
    Add(&recorder);
    std::vector<TrackerMode> expected;
    for (const auto& row : table) {
        // Checks the mapping by itself, then the same value on its way through the hub.
        EXPECT_EQ(HubListener::ToTrackerMode(row.first), row.second) << row.first;
        Report(row.first);
        expected.push_back(row.second);
    }
    EXPECT_EQ(recorder.modes, expected);
}

TEST_F(HubListenerTest, FramesGoToEveryEntryInOrderAndAreKeptWithoutListeners) {
    Deliver(3, 1);
    {
        // LastFrame is read under the lock because a delivery replaces it.
        boost::lock_guard<boost::mutex> lock(_mutex);
        EXPECT_EQ(_hub_listener.LastFrame().seqnumber, 3);
        EXPECT_EQ(_hub_listener.LastFrame().targets.size(), 1u);
    }
    Recorder once;
    Recorder twice;
    Add(&twice);
    Add(&once);
    // A second registration is kept as an entry of its own, so this listener gets each frame
    // twice: 4, 4, 5, 5.
    Add(&twice);
    Deliver(4);
    Deliver(5, 2);
    EXPECT_EQ(once.frames, (std::vector<int>{4, 5}));
    EXPECT_EQ(twice.frames, (std::vector<int>{4, 4, 5, 5}));
    EXPECT_EQ(once.targets, (std::vector<std::size_t>{0, 2}));
}

TEST_F(HubListenerTest, WhatAListenerThrowsStopsAtTheHub) {
    Thrower thrower;
    Recorder recorder;
    Add(&thrower);
    Add(&recorder);
    // Three rounds make six throws. Frames get calls 0, 2 and 4, modes 1, 3 and 5, so each
    // callback throws all three kinds once.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NO_THROW(Deliver(i));
        EXPECT_NO_THROW(Report(1));
    }
    EXPECT_EQ(thrower.calls, 6);
    // The recorder stands behind the thrower in the list, so full counts show that later entries
    // are still served.
    EXPECT_EQ(recorder.frames, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(recorder.modes.size(), 3u);
    // The lock was released each time.
    EXPECT_TRUE(_mutex.try_lock());
    // Must be released here, since TearDown locks the same mutex.
    _mutex.unlock();
}

// Listeners come and go on one thread while frames and mode reports go out
// on another, as the processing thread sends them.
TEST_F(HubListenerTest, ListenersChangeWhileReportsGoOutConcurrent) {
    Recorder permanent;
    // Registered before the thread starts, so it has to see all 2000 reports of each sort.
    Add(&permanent);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        std::vector<Recorder> passing(8);
        while (!done.load()) {
            for (Recorder& r : passing) Add(&r);
            // Taken only after the adds, because Add locks the same non-recursive mutex. It is
            // held until all eight are removed.
            boost::lock_guard<boost::mutex> lock(_mutex);
            for (Recorder& r : passing) {
                _listeners.erase(std::find(_listeners.begin(), _listeners.end(), &r));
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        Report(i % 7);
        Deliver(i % 32);
    }
    done.store(true);
    // The thread uses done and the shared list, so it has to end before this test returns.
    changer.join();
    EXPECT_EQ(permanent.modes.size(), 2000u);
    EXPECT_EQ(permanent.frames.size(), 2000u);
}

}  // namespace
