// The locked facade over the tracking server: forwarding under the shared
// lock, the answers without a server, the overloads without a signal, the
// bounded DestroyServer and who deletes the server when.

#include "server/DoroTrackerInterface.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/ZAVException.h"
#include "server/DoroServer.h"

namespace {

using Norvek::DoroServer;
using Norvek::DoroSignal;
using Norvek::DoroTrackerInterface;
using Norvek::TrackerInterface;
using SteadyClock = std::chrono::steady_clock;

// A steady clock never jumps when the wall clock is set, so the lower bounds that tests put on
// waiting times hold.
double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// A server whose SystemCheck runs a hook the test chooses, which records the
// signal its two virtual model operations receive, and which counts its
// destruction.
class ProbeServer : public DoroServer {
public:
    // The counter is borrowed, not owned. It lives in the fixture, so it can still be read after
    // the probe is gone.
    ProbeServer(const std::string& folder, std::atomic<int>* deletions,
                const std::string& grabber = "default")
        : DoroServer(folder, grabber), m_deletions(deletions) {}
    ~ProbeServer() override { ++*m_deletions; }

    // Without a hook the answer is 0, which differs from the 10 that the interface gives when it
    // has no server. Later tests use that difference to tell whether the probe was reached.
    int SystemCheck() override { return systemCheck ? systemCheck() : 0; }
    bool IsInitialized() override {
        // An empty hook falls back to the real server's answer, so a probe that was never
        // initialised reports false.
        return isInitialized ? isInitialized() : DoroServer::IsInitialized();
    }
    // The model data is dropped and the signal is kept only as an address to compare; it is never
    // used through this pointer.
    void SetModelStatus(const std::vector<ModelStatusData>&, DoroSignal* signal) override {
        lastSignal = signal;
    }
    void SetModelID(const ModelIDData&, DoroSignal* signal) override { lastSignal = signal; }

    // The hooks run on whichever thread calls the interface, without a lock of their own. Assign
    // them only while no call can be inside the probe, as the tests do before starting their
    // threads.
    std::function<int()> systemCheck;
    std::function<bool()> isInitialized;
    DoroSignal* lastSignal = nullptr;

private:
    std::atomic<int>* m_deletions;
};

// What a creator shares with its interfaces, and interfaces over a probe
// server put into the slot.
class DoroTrackerInterfaceTest : public testing::Test {
protected:
    // The slot must be filled before NewInterface runs, because an interface adopts the server it
    // finds there. The fixture never deletes the probe: ownership passes to the interfaces, and a
    // probe that no interface picks up would leak.
    ProbeServer* NewProbe(const std::string& grabber = "default") {
        auto* probe = new ProbeServer(m_dir.path(), &m_deletions, grabber);
        m_slot = probe;
        return probe;
    }
    // Each interface gets the same slot, count, signal and mutex, so calling this twice yields two
    // interfaces that share one server. The unique_ptr lets a test end an interface early with
    // reset() and look at the count afterwards.
    std::unique_ptr<DoroTrackerInterface> NewInterface() {
        auto made = std::make_unique<DoroTrackerInterface>(m_dir.path(), "default", &m_slot,
                                                           m_count, m_signal, m_mutex);
        return made;
    }

    zavtest::TempDir m_dir;
    KOA::FairTimedMutex m_mutex;
    // Counts live interfaces, not servers: it stays at 1 after DestroyServer and drops only when
    // the interface itself is destroyed.
    std::uint32_t m_count = 0;
    DoroSignal m_signal;
    DoroServer* m_slot = nullptr;
    // Atomic because the deletion may happen on another thread, such as that of a caller leaving
    // the server last.
    std::atomic<int> m_deletions{0};
};

// Holds the interface lock on a thread of its own until released.
class LockHolder {
public:
    // The constructor returns only once the thread owns the mutex, so whatever the test does next
    // is certain to meet a held lock. Locking and unlocking both happen on that thread, as a mutex
    // must be unlocked by its owner.
    explicit LockHolder(KOA::FairTimedMutex& mutex)
        : m_thread([this, &mutex] {
              mutex.lock();
              m_held = true;
              while (!m_release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
              mutex.unlock();
          }) {
        while (!m_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LockHolder() { Release(); }
    void Release() {
        m_release = true;
        // The joinable check lets a test call Release itself and the destructor call it again
        // without a second join.
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_release{false};
    // Declared after both flags, since members are initialised in declaration order and the thread
    // reads and writes the flags as soon as it starts.
    std::thread m_thread;
};

TEST_F(DoroTrackerInterfaceTest, WithoutAServerEveryOperationAnswersItsDefault) {
    // The slot is empty here, so the interface makes a server of its own, which the next check
    // confirms before it is destroyed.
    auto tracker = NewInterface();
    ASSERT_NE(tracker->GetServer(), nullptr);
    tracker->DestroyServer();
    EXPECT_EQ(tracker->GetServer(), nullptr);
    // A second DestroyServer finds nothing to do; the count is untouched.
    tracker->DestroyServer();
    EXPECT_EQ(m_count, 1u);

    // A const reference to the base admits only const operations; the remaining ones are called
    // through the pointer.
    const TrackerInterface& t = *tracker;
    // This 10 serves as the mark of a missing server in the tests further down.
    EXPECT_EQ(t.SystemCheck(), 10);
    EXPECT_EQ(static_cast<int>(t.GetTrackerMode()), 7);
    EXPECT_EQ(t.GetModelStatus("m"), -1);
    EXPECT_EQ(t.GetModelID("m"), -1);
    EXPECT_FALSE(tracker->IsInitialized());
    EXPECT_FALSE(t.GetExtData());
    EXPECT_EQ(t.GetCapabilities(), 0u);
    EXPECT_EQ(t.GetNumCameras(), 0u);
    const TrackerStatus status = tracker->GetTrackerStatus();
    EXPECT_EQ(status.mode, 0);
    EXPECT_EQ(status.status, 0);
    // The cast on the shutter gives the braced list a single element type, without which the loop
    // could not deduce its list.
    for (double value : {t.GetLastPing(), t.GetPositionFilter(), t.GetOrientationFilter(),
                         t.GetPanelIntensity(), t.GetFramerate(), t.GetMeasuredFramerate(),
                         t.GetSensorPixelSize(), static_cast<double>(t.GetShutter())}) {
        EXPECT_EQ(value, 0.0);
    }
    for (const std::string& text :
         {t.GetModelUUID("m"), t.GetVersionInfo(), tracker->GetCalibrationData(0),
          tracker->GetCalibrationFile(0), t.GetCameraUUID(0), t.GetConfigPath(),
          t.SerializeJSONModel("m")}) {
        EXPECT_EQ(text, "");
    }
    EXPECT_TRUE(t.GetModelList().names.empty());
    const TrackerData data = t.GetTrackerData();
    EXPECT_TRUE(data.target_poses.empty());
    EXPECT_TRUE(data.data_points.empty());
    EXPECT_EQ(data.seqnumber, 0);
    const ModelData model = t.GetModelData("m");
    EXPECT_TRUE(model.name.empty());
    EXPECT_TRUE(model.points.empty());
    EXPECT_EQ(model.id, 0);
    EXPECT_TRUE(t.GetExtendedModelList().names.empty());
    EXPECT_TRUE(t.GetExtrinsicParameters().matrices.empty());
    EXPECT_EQ(t.GetAlgorithmConfiguration().max_blobs, 0u);
    EXPECT_EQ(t.GetCameraConfiguration().trigger_frequency, 0.0f);
    EXPECT_TRUE(t.GetCameraConfiguration().supported_framerates.empty());
    // The neutral reference is the identity, not a zero matrix, so applying it to a pose changes
    // nothing.
    EXPECT_EQ(t.GetReference(), TMatrix<float>::Identity());

    // Out-arguments stay as the caller left them.
    RawImageData images;
    // The width of 5 and the two images are markers: a call that cleared or refilled the argument
    // would change them. The strings, the group list and the 7 below work the same way.
    images.width = 5;
    images.images.resize(2);
    EXPECT_FALSE(t.GetRawImageData(images, nullptr));
    EXPECT_EQ(images.width, 5);
    EXPECT_EQ(images.images.size(), 2u);
    std::string previous = "p";
    std::string current = "c";
    t.GetLog(previous, current);
    EXPECT_EQ(previous, "p");
    EXPECT_EQ(current, "c");
    std::vector<CameraGroup> groups(1);
    t.GetCameraGroups(groups);
    EXPECT_EQ(groups.size(), 1u);
    std::vector<unsigned int> uncalibrated{7};
    tracker->GetUncalibratedCameras(uncalibrated);
    EXPECT_EQ(uncalibrated, std::vector<unsigned int>{7});

    // Operations without a result do nothing, and raise nothing.
    tracker->Init();
    tracker->Start(nullptr);
    tracker->Pause(nullptr);
    tracker->AddModel(ModelData());
    tracker->SwitchMode(static_cast<DoroCommand>(99));
    tracker->SetPositionFilter(5.0);
    tracker->CalibrationFileUpload(0, "/no/such/file");
    tracker->Shutdown();
    // Still null after Init and Start, so neither of them brings a destroyed server back.
    EXPECT_EQ(tracker->GetServer(), nullptr);
}

TEST_F(DoroTrackerInterfaceTest, ForwardsToItsServerAndPassesItsExceptionsThroughUnchanged) {
    ProbeServer* probe = NewProbe();
    auto tracker = NewInterface();
    EXPECT_EQ(tracker->GetServer(), probe);
    EXPECT_EQ(tracker->GetConfigPath(), m_dir.path());
    EXPECT_EQ(tracker->GetCapabilities(), 3u);
    EXPECT_EQ(tracker->GetVersionInfo(), "6.0.0.0-a7d3b90 (x64)");

    // 33 is neither the probe's usual 0 nor the serverless 10, so it can only have come through
    // the hook.
    probe->systemCheck = [] { return 33; };
    EXPECT_EQ(tracker->SystemCheck(), 33);
    probe->systemCheck = []() -> int { throw Norvek::NotFoundException("Probe", 12, "gone.\n"); };
    try {
        tracker->SystemCheck();
        FAIL() << "no exception";
    } catch (const Norvek::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "gone.\n");
        // The exception joins its first two arguments, "Probe" and 12, into "Probe(12)". Finding
        // the type, text and origin intact shows that the interface did not wrap or rebuild it.
        EXPECT_STREQ(e.where(), "Probe(12)");
    }
    // The lock was released on the way out.
    probe->systemCheck = [] { return 0; };
    EXPECT_EQ(tracker->SystemCheck(), 0);
    // Taking the mutex directly proves it is free. It must be given back, because the interface is
    // destroyed after this and shares it.
    EXPECT_TRUE(m_mutex.try_lock());
    m_mutex.unlock();
}

// An interface whose signal overloads record what they are handed.
class RecordingInterface : public DoroTrackerInterface {
public:
    using DoroTrackerInterface::AddExtModel;
    using DoroTrackerInterface::AddModel;
    using DoroTrackerInterface::DoroTrackerInterface;
    using DoroTrackerInterface::GetCalibrationData;
    using DoroTrackerInterface::RemoveExtModel;
    using DoroTrackerInterface::RemoveModel;
    using DoroTrackerInterface::SetExtModelData;
    using DoroTrackerInterface::SetExtModelID;
    using DoroTrackerInterface::SetExtModelStatus;
    using DoroTrackerInterface::SetModelData;
    using DoroTrackerInterface::SetModelID;
    using DoroTrackerInterface::SetModelStatus;

    // Overriding one overload hides the base's others of the same name, hence the using lines
    // above. These overrides do not forward, so a recorded call ends here and never reaches a
    // server.
    void AddModel(const ModelData&, DoroSignal* s) override { Record("AddModel", s); }
    void RemoveModel(const std::string&, DoroSignal* s) override { Record("RemoveModel", s); }
    void AddExtModel(const ModelData&, DoroSignal* s) override { Record("AddExtModel", s); }
    void RemoveExtModel(const std::string&, DoroSignal* s) override { Record("RemoveExtModel", s); }
    std::string GetCalibrationData(int, DoroSignal* s) override {
        Record("GetCalibrationData", s);
        // A recognisable result lets the test check that the overload without a signal also
        // returns what its twin produced.
        return "bytes";
    }
    void SetModelData(const ModelModificationData&, DoroSignal* s) override {
        Record("SetModelData", s);
    }
    void SetModelStatus(const std::vector<ModelStatusData>&, DoroSignal* s) override {
        Record("SetModelStatus", s);
    }
    void SetModelID(const ModelIDData&, DoroSignal* s) override { Record("SetModelID", s); }
    void SetExtModelID(const ModelIDData&, DoroSignal* s) override { Record("SetExtModelID", s); }
    void SetExtModelStatus(const std::vector<ModelStatusData>&, DoroSignal* s) override {
        Record("SetExtModelStatus", s);
    }
    void SetExtModelData(const ModelModificationData&, DoroSignal* s) override {
        Record("SetExtModelData", s);
    }

    std::string called;
    DoroSignal* signal = nullptr;

private:
    void Record(const char* name, DoroSignal* s) {
        called = name;
        signal = s;
    }
};

TEST_F(DoroTrackerInterfaceTest, OverloadsWithoutASignalPassTheCreatorsSignalToTheirTwin) {
    {
        // The inner scope ends this interface before a probe enters the slot, so the second half
        // starts with no live interface.
        RecordingInterface tracker(m_dir.path(), "default", &m_slot, m_count, m_signal, m_mutex);
        struct Case {
            const char* name;
            std::function<void(TrackerInterface&)> call;
        };
        // The calls go through the base reference, so the overload without a signal runs in
        // DoroTrackerInterface and its call to the twin lands, by virtual dispatch, in the
        // recording override.
        const std::vector<Case> cases = {
            {"AddModel", [](TrackerInterface& t) { t.AddModel(ModelData()); }},
            {"RemoveModel", [](TrackerInterface& t) { t.RemoveModel("m"); }},
            {"AddExtModel", [](TrackerInterface& t) { t.AddExtModel(ModelData()); }},
            {"RemoveExtModel", [](TrackerInterface& t) { t.RemoveExtModel("u"); }},
            {"GetCalibrationData",
             [](TrackerInterface& t) { EXPECT_EQ(t.GetCalibrationData(1), "bytes"); }},
            {"SetModelData", [](TrackerInterface& t) { t.SetModelData(ModelModificationData()); }},
            {"SetModelStatus", [](TrackerInterface& t) { t.SetModelStatus({}); }},
            {"SetModelID", [](TrackerInterface& t) { t.SetModelID(ModelIDData()); }},
            {"SetExtModelID", [](TrackerInterface& t) { t.SetExtModelID(ModelIDData()); }},
            {"SetExtModelStatus", [](TrackerInterface& t) { t.SetExtModelStatus({}); }},
            {"SetExtModelData",
             [](TrackerInterface& t) { t.SetExtModelData(ModelModificationData()); }},
        };
        for (const Case& c : cases) {
            // Clearing both records keeps a case that calls nothing from passing on what the
            // previous case left behind.
            tracker.called.clear();
            tracker.signal = nullptr;
            c.call(tracker);
            EXPECT_EQ(tracker.called, c.name);
            EXPECT_EQ(tracker.signal, &m_signal) << c.name;
        }
    }

    // And the twin hands that signal on to the server.
    ProbeServer* probe = NewProbe();
    // A plain interface is needed here, because the recording one would stop the call before the
    // server.
    auto plain = NewInterface();
    plain->SetModelStatus(std::vector<ModelStatusData>{});
    EXPECT_EQ(probe->lastSignal, &m_signal);
    // Reset first, as the pointer already equals the expected address from the call before.
    probe->lastSignal = nullptr;
    plain->SetModelID(ModelIDData());
    EXPECT_EQ(probe->lastSignal, &m_signal);
    // A signal passed explicitly must win over the creator's; a second object makes the two
    // addresses distinguishable.
    DoroSignal own;
    plain->SetModelID(ModelIDData(), &own);
    EXPECT_EQ(probe->lastSignal, &own);
}

// The second call enters the server only after the first has left it, also
// when the first leaves by an exception.
TEST_F(DoroTrackerInterfaceTest, ConcurrentCallsRunOneAtATimeEvenWhenTheFirstThrows) {
    ProbeServer* probe = NewProbe();
    auto tracker = NewInterface();
    // The log has its own mutex, so it stays intact even if the lock under test fails to keep the
    // calls apart.
    std::mutex eventsMutex;
    std::vector<std::string> events;
    auto note = [&](const std::string& e) {
        std::lock_guard<std::mutex> lock(eventsMutex);
        events.push_back(e);
    };
    std::atomic<int> calls{0};
    std::atomic<bool> firstInside{false};
    probe->systemCheck = [&]() -> int {
        const int call = ++calls;
        note("enter " + std::to_string(call));
        if (call == 1) {
            firstInside = true;
            // The pause gives the second thread time to try to enter. Without the lock, "enter 2"
            // would be logged before "leave 1" and the final comparison would fail.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            note("leave 1");
            throw Norvek::OutOfRangeException("Probe", 1, "first fails\n");
        }
        note("leave " + std::to_string(call));
        return 0;
    };

    // The exception has to be caught inside the thread, since one that escapes a thread function
    // ends the whole program.
    std::thread first([&] { EXPECT_THROW(tracker->SystemCheck(), Norvek::OutOfRangeException); });
    while (!firstInside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Started only after the first call is known to be inside, which fixes which call gets number
    // 1 and therefore throws.
    std::thread second([&] { EXPECT_EQ(tracker->SystemCheck(), 0); });
    first.join();
    second.join();
    EXPECT_EQ(events, (std::vector<std::string>{"enter 1", "leave 1", "enter 2", "leave 2"}));
}

// DestroyServer gives up after 2 s while another call holds the lock, and
// the server is deleted only when that call has left it, by its caller.
TEST_F(DoroTrackerInterfaceTest, ConcurrentDestroyServerNeverDeletesUnderARunningCall) {
    ProbeServer* probe = NewProbe();
    auto tracker = NewInterface();
    std::atomic<bool> inside{false};
    std::atomic<bool> destroyReturned{false};
    // The call stays inside until DestroyServer has given up, however late a
    // busy machine lets either thread run (bounded, so that a DestroyServer
    // that never gives up fails the test instead of hanging it).
    probe->systemCheck = [&] {
        inside = true;
        const SteadyClock::time_point entered = SteadyClock::now();
        while (!destroyReturned && SecondsSince(entered) < 60.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    };
    std::thread caller([&] { EXPECT_EQ(tracker->SystemCheck(), 0); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const SteadyClock::time_point start = SteadyClock::now();
    tracker->DestroyServer();
    // The 0.05 s below the 2 s bound allows for small timing differences.
    EXPECT_GE(SecondsSince(start), 1.95);
    EXPECT_EQ(m_deletions, 0);
    // Only now may the hook return. The order matters: the zero deletions above were read while
    // the call was certainly still inside the server.
    destroyReturned = true;
    caller.join();
    // The join comes first because the deletion happens on the caller's thread as its call ends;
    // read earlier, the counter could still be 0.
    EXPECT_EQ(m_deletions, 1);
    EXPECT_EQ(tracker->GetServer(), nullptr);
    EXPECT_EQ(tracker->SystemCheck(), 10);
    tracker.reset();
    // Destroying the interface must not delete the server a second time; it only takes the count
    // from 1 to 0.
    EXPECT_EQ(m_deletions, 1);
    EXPECT_EQ(m_count, 0u);
}

// A front end asks IsInitialized before every request; it and the version
// text are answered while other calls hold the lock and queue for it.
TEST_F(DoroTrackerInterfaceTest, ConcurrentInitialisedAndVersionAreAnsweredWhileCallsHoldTheLock) {
    NewProbe();
    auto tracker = NewInterface();
    LockHolder holder(m_mutex);
    std::vector<std::thread> queued;
    // These calls line up behind the holder, so the asker is tested against waiting callers as
    // well as against an owner.
    for (int i = 0; i < 3; ++i) queued.emplace_back([&] { tracker->SystemCheck(); });
    std::atomic<bool> answered{false};
    // Starts as the opposite of the expected answer, so the later check cannot pass on an
    // untouched variable. It and the version need no atomic, as they are read only after the asker
    // is joined.
    bool initialized = true;
    std::string version;
    std::thread asker([&] {
        initialized = tracker->IsInitialized();
        version = tracker->GetVersionInfo();
        answered = true;
    });
    const SteadyClock::time_point start = SteadyClock::now();
    // The limit turns an asker stuck on the lock into a failed check instead of a hang.
    while (!answered && SecondsSince(start) < 30.0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(answered) << "the asker waited for the lock";
    // Release before joining: an asker that did wait for the lock, and the queued calls, could
    // otherwise never finish.
    holder.Release();
    asker.join();
    for (std::thread& call : queued) call.join();
    EXPECT_FALSE(initialized);
    EXPECT_EQ(version, "6.0.0.0-a7d3b90 (x64)");
}

// A read without the lock may be inside the server when DestroyServer takes
// the lock: the server is deleted only once the read has left it.
TEST_F(DoroTrackerInterfaceTest, ConcurrentDestroyServerWaitsForAReadWithoutTheLock) {
    ProbeServer* probe = NewProbe();
    auto tracker = NewInterface();
    std::atomic<bool> inside{false};
    std::atomic<bool> leave{false};
    probe->isInitialized = [&] {
        inside = true;
        const SteadyClock::time_point entered = SteadyClock::now();
        while (!leave && SecondsSince(entered) < 60.0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    std::thread reader([&] { EXPECT_TRUE(tracker->IsInitialized()); });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> destroyed{false};
    // DestroyServer needs a thread of its own, because it blocks until the reader leaves and this
    // thread has to let the reader go.
    std::thread destroyer([&] {
        tracker->DestroyServer();
        destroyed = true;
    });
    // 200 ms is time enough for DestroyServer to get going, yet far below its 2 s bound, so a
    // return by now could not be a timeout.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(m_deletions, 0);
    EXPECT_FALSE(destroyed);
    leave = true;
    reader.join();
    destroyer.join();
    EXPECT_EQ(m_deletions, 1);
    // Once the server is gone, the reads without the lock must notice it too, and give the
    // serverless answers.
    EXPECT_FALSE(tracker->IsInitialized());
    EXPECT_EQ(tracker->GetVersionInfo(), "");
}

// After a failed Init the bound is 5 s; a deletion left pending is done by
// the next call through the interface.
TEST_F(DoroTrackerInterfaceTest, ConcurrentDestroyServerAfterAFailedInitWaitsFiveSeconds) {
    // Nothing creates the "none" directory under the temporary folder, so the grabber cannot be
    // found and Init throws.
    NewProbe(m_dir.path() + "/none/grabber");
    auto tracker = NewInterface();
    EXPECT_THROW(tracker->Init(), Norvek::TrackerException);
    {
        LockHolder holder(m_mutex);
        const SteadyClock::time_point start = SteadyClock::now();
        tracker->DestroyServer();
        EXPECT_GE(SecondsSince(start), 4.95);
        EXPECT_EQ(m_deletions, 0);
    }
    // Leaving the block frees the mutex directly, not through the interface, so the pending
    // deletion has not run yet.
    EXPECT_EQ(m_deletions, 0);
    // The answer is 10, not the probe's 0: a server waiting for deletion is no longer consulted,
    // and this same call removes it.
    EXPECT_EQ(tracker->SystemCheck(), 10);
    EXPECT_EQ(m_deletions, 1);
}

TEST_F(DoroTrackerInterfaceTest, OnlyTheLastLiveInterfaceDeletesASharedServerOnce) {
    NewProbe();
    auto first = NewInterface();
    auto second = NewInterface();
    // The interfaces keep their own pointer to the server, so clearing the slot does not affect
    // them. It also keeps the slot from pointing at a deleted probe later.
    m_slot = nullptr;
    EXPECT_EQ(m_count, 2u);
    EXPECT_EQ(first->GetServer(), second->GetServer());
    first.reset();
    EXPECT_EQ(m_count, 1u);
    EXPECT_EQ(m_deletions, 0);
    // 0 comes from the probe, where 10 would mean that the first interface had taken the shared
    // server with it.
    EXPECT_EQ(second->SystemCheck(), 0);
    second.reset();
    EXPECT_EQ(m_count, 0u);
    EXPECT_EQ(m_deletions, 1);

    // An interface whose server was destroyed before only leaves the count.
    NewProbe();
    auto third = NewInterface();
    m_slot = nullptr;
    third->DestroyServer();
    // The counter runs on through the test: one deletion from the shared server and one from this
    // probe make 2.
    EXPECT_EQ(m_deletions, 2);
    EXPECT_EQ(m_count, 1u);
    third.reset();
    EXPECT_EQ(m_count, 0u);
    EXPECT_EQ(m_deletions, 2);
}

TEST_F(DoroTrackerInterfaceTest, EmptyFolderMeansTheApplicationDataFolderOthersPassUnchanged) {
    zavtest::TempDir home;
    const char* saved = std::getenv("HOME");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedHome = saved != nullptr ? saved : "";
    setenv("HOME", home.path().c_str(), 1);
    DoroTrackerInterface fromHome("", "default", &m_slot, m_count, m_signal, m_mutex);
    // HOME is restored right after construction, before any check can fail. The path checked below
    // still lies under the temporary home, so the folder was settled in the constructor.
    if (saved != nullptr) {
        setenv("HOME", savedHome.c_str(), 1);
    } else {
        // A variable that was not set is removed again, since an empty HOME is not the same as
        // none.
        unsetenv("HOME");
    }
    EXPECT_EQ(fromHome.GetConfigPath(), home.path() + "/.zavkesa");
    EXPECT_TRUE(std::filesystem::is_directory(home.path() + "/.zavkesa"));

    const std::string missing = m_dir.path() + "/not/made";
    DoroTrackerInterface given(missing, "default", &m_slot, m_count, m_signal, m_mutex);
    EXPECT_EQ(given.GetConfigPath(), missing);
    // A folder given by the caller is not created, unlike the default one above, which exists as
    // soon as the interface does.
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_EQ(m_count, 2u);
}

}  // namespace
