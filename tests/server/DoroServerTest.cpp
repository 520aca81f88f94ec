// The tracking server's life cycle: Init over a configuration folder with a
// plug-in list for the simulated camera, the errors Init wraps, the callers
// that keep tracking running, mode switches, the SystemCheck codes, health
// and identity, and Shutdown.

#include "server/DoroServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "TestSupport.h"
#include "foundation/FileUtils.h"
#include "foundation/ZAVException.h"
#include "server/GrabberSearch.h"
#include "server/ScriptedStatusCamera.h"
#include "server/SimServerFolder.h"
#include "server/TestServer.h"
#include "simcam/SimCamTruth.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/PoseTestSupport.h"

namespace {

using Norvek::DoroServer;
using processtest::WaitFor;
using servertest::Caught;
using servertest::SimServerFolder;

std::string ProgramFolder() {
    return std::filesystem::path(KOA::GetExecutablePath()).parent_path().string();
}

// A server over a folder whose settings file and model database it opens.
std::unique_ptr<servertest::TestServer> MakeServer(
    const SimServerFolder& folder, const std::string& grabber = SimServerFolder::kGrabber) {
    auto server = std::make_unique<servertest::TestServer>(folder.path(), grabber);
    server->LoadTrackerConfig(folder.settingsFile());
    DeviceModelDB::Inst()->Close();
    server->LoadModelDB(folder.modelsFile());
    return server;
}

// Callers of Start and Pause: only their identity counts.
TrackerListener callerA, callerB, callerC;

// ---------------------------------------------------------------------------
// Init

struct InitFailure {
    const char* grabber;
    // What the folder holds: no plug-in list, a broken one, or one without
    // settings for the camera model.
    enum class Folder { Empty, BrokenList, NoSettings } folder;
    // The inner description that follows the Init line.
    std::string inner;
};

TEST(DoroServerTest, InitWrapsEveryGrabberStartErrorAndStaysUninitialised) {
    SimServerFolder folder(false);
    const std::string cfg = folder.path();
    const std::string prog = ProgramFolder();
    const std::string missing = " could not be found at the following locations:\n";
    const InitFailure cases[] = {
        {"nograbber", InitFailure::Folder::Empty,
         "StartGrabber(894): Suitable grabber configuration file nograbber.xml" + missing + prog +
             "/nograbber.xml\n" + cfg + "/nograbber.xml\nnograbber.xml\n"},
        // A name that ends in a separator becomes empty: the built-in device
        // table is searched, in the name's folder.
        {"sub/", InitFailure::Folder::Empty,
         "StartGrabber(894): Suitable grabber configuration file basler_ace.xml" + missing + prog +
             "/sub/basler_ace.xml\n" + cfg + "/sub/basler_ace.xml\nsub/basler_ace.xml\n"},
        {"/nonexistent/g/mine", InitFailure::Folder::Empty,
         "StartGrabber(894): Suitable grabber configuration file mine.xml" + missing +
             "/nonexistent/g/mine.xml\n"},
        {"simcam", InitFailure::Folder::BrokenList,
         "StartGrabber(905): Unable to load grabber configuration file: "},
        {"simcam", InitFailure::Folder::NoSettings,
         "StartGrabber(925): Could not retrieve settings from grabber configuration matching the "
         "camera model.\n"},
    };
    for (const InitFailure& c : cases) {
        SCOPED_TRACE(c.grabber);
        std::filesystem::remove(folder.file("simcam.xml"));
        if (c.folder == InitFailure::Folder::BrokenList)
            zavtest::WriteFile(folder.file("simcam.xml"), "<grabber><plugin>");
        if (c.folder == InitFailure::Folder::NoSettings) folder.WritePluginList("");
        DoroServer server(cfg, c.grabber);
        const auto caught = Caught<Norvek::TrackerException>([&] { server.Init(); });
        EXPECT_EQ(caught.first, "Init(1536)");
        const std::string name = Norvek::SplitGrabberName(c.grabber).name;
        const std::string head = "Could not start grabbing subsystem (" +
                                 (name.empty() ? std::string("Unknown") : name) +
                                 "). Stopping tracking server.\n";
        if (c.folder == InitFailure::Folder::BrokenList) {
            EXPECT_EQ(caught.second.rfind(head + c.inner, 0), 0u) << caught.second;
            EXPECT_EQ(caught.second.substr(caught.second.size() - 2), ".\n");
        } else {
            EXPECT_EQ(caught.second, head + c.inner);
        }
        EXPECT_FALSE(server.IsInitialized());
        // Without a processing thread nothing reports ready.
        EXPECT_NE(server.SystemCheck(), DoroServer::kCheckReady);
    }
}

// The cameras cannot open without their calibration files: the processing
// thread cannot be initialised, Init says so, and once the files are there a
// second Init succeeds.
TEST(DoroServerTest, FailedTrackerStartLeavesTheServerReinitialisable) {
    SimServerFolder folder(false);
    auto server = MakeServer(folder);
    const auto caught = Caught<Norvek::TrackerException>([&] { server->Init(); });
    EXPECT_EQ(caught.first, "Init(1547)");
    EXPECT_EQ(caught.second,
              "Could not start tracker. Stopping tracking server.\nStartTracker(1512): Unable to "
              "initialize tracker process.\n");
    EXPECT_FALSE(server->IsInitialized());
    EXPECT_THROW(server->AddTrackerListener(&callerA), Norvek::NotInitializedException);

    folder.WriteCalibrations();
    server->Init();
    EXPECT_TRUE(server->IsInitialized());
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);
    EXPECT_EQ(server->SystemCheck(), DoroServer::kCheckReady);
    // A second Init on a running server does nothing.
    EXPECT_NO_THROW(server->Init());
    EXPECT_TRUE(server->IsInitialized());
}

TEST(DoroServerTest, OperationsBeforeInitRaiseNotInitialized) {
    SimServerFolder folder;
    DoroServer server(folder.path(), SimServerFolder::kGrabber);
    EXPECT_FALSE(server.IsInitialized());
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNoPlugin);
    auto add =
        Caught<Norvek::NotInitializedException>([&] { server.AddTrackerListener(&callerA); });
    EXPECT_EQ(add.first, "AddTrackerListener(1492)");
    EXPECT_EQ(add.second,
              "Server has not been initialized. Please call Init() before adding a listener.\n");
    auto remove =
        Caught<Norvek::NotInitializedException>([&] { server.RemoveTrackerListener(&callerA); });
    EXPECT_EQ(remove.first, "RemoveTrackerListener(1500)");
    EXPECT_EQ(remove.second,
              "Server has not been initialized. Please call Init() before removing a listener.\n");
    EXPECT_THROW(server.GetTrackerMode(), Norvek::NotInitializedException);
    EXPECT_THROW(server.GetTrackerData(), Norvek::NotInitializedException);
    EXPECT_THROW(server.GetTrackerStatus(), Norvek::NotInitializedException);
    EXPECT_THROW(server.SwitchMode(CMD_START_IMAGE_MODE), Norvek::NotInitializedException);
    // Start and Pause without a processing thread do nothing and record nothing.
    EXPECT_NO_THROW(server.Start(&callerA));
    EXPECT_NO_THROW(server.Pause(&callerA));
}

// ---------------------------------------------------------------------------
// Callers, modes and health of a running server

class RunningServer : public testing::Test {
protected:
    void SetUp() override {
        server = MakeServer(folder);
        server->Init();
        ASSERT_TRUE(server->IsInitialized());
    }
    void TearDown() override { server.reset(); }

    SimServerFolder folder;
    std::unique_ptr<servertest::TestServer> server;
};

TEST_F(RunningServer, TrackingRunsWhileOneCallerStartedAndNotPaused) {
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);
    server->Start(&callerA);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_TRACKING);
    // The same caller twice is recorded once: one Pause pauses again.
    server->Start(&callerA);
    server->Pause(&callerA);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);

    server->Start(&callerA);
    server->Start(&callerB);
    server->Pause(&callerA);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_TRACKING);
    server->Pause(&callerB);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);

    // Start in image mode records the caller and keeps the mode; the last
    // Pause pauses from any mode.
    server->SwitchMode(CMD_START_IMAGE_MODE);
    server->Start(&callerA);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_IMAGE);
    server->Pause(&callerA);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);

    // A Pause by a caller that never started, with nobody recorded, pauses.
    server->SwitchMode(CMD_START_TRAINING);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_TRAINING);
    server->Pause(&callerC);
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);
}

TEST_F(RunningServer, ResumingFromPausedDropsExternalModelsAndThePing) {
    DeviceModel external = simunit::MakeModel("ext", processtest::Scene()[0].markers);
    external.uuid = "7f0c2f4e-1111-4222-8333-944455556666";
    ASSERT_TRUE(DeviceModelDB::Inst()->AddExtModel(external));
    server->GetTrackerStatus();
    ASSERT_GT(server->GetLastPing(), 0.0);

    server->Start(&callerA);
    EXPECT_TRUE(DeviceModelDB::Inst()->GetExtModels().empty());
    EXPECT_EQ(server->GetLastPing(), -1.0);

    // A Start that does not resume keeps both.
    ASSERT_TRUE(DeviceModelDB::Inst()->AddExtModel(external));
    server->GetTrackerStatus();
    server->Start(&callerB);
    EXPECT_EQ(DeviceModelDB::Inst()->GetExtModels().size(), 1u);
    EXPECT_GT(server->GetLastPing(), 0.0);
    server->Pause(&callerA);
    server->Pause(&callerB);
}

TEST_F(RunningServer, SwitchModeMapsTheFourCommandIdsAndRefusesOthers) {
    const std::pair<DoroCommand, DoroMode> accepted[] = {
        {CMD_START_TRAINING, DORO_MODE_TRAINING},
        {CMD_STOP_TRAINING, DORO_MODE_TRACKING},
        {CMD_START_IMAGE_MODE, DORO_MODE_IMAGE},
        {CMD_STOP_IMAGE_MODE, DORO_MODE_TRACKING},
    };
    for (const auto& c : accepted) {
        server->SwitchMode(c.first);
        EXPECT_EQ(server->GetTrackerMode(), c.second) << c.first;
    }
    for (int id : {5, -1, 0, 132}) {
        const auto caught = Caught<Norvek::InvalidDataException>(
            [&] { server->SwitchMode(static_cast<DoroCommand>(id)); });
        EXPECT_EQ(caught.first, "SwitchMode(1116)");
        EXPECT_EQ(caught.second, "Invalid mode provided (" + std::to_string(id) + ").\n");
        EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_TRACKING);
    }
    server->Pause(&callerA);
}

TEST_F(RunningServer, HealthAndIdentity) {
    const double before =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const TrackerStatus status = server->GetTrackerStatus();
    EXPECT_EQ(status.mode, 2);
    EXPECT_EQ(status.status, 0);
    EXPECT_GE(server->GetLastPing(), before - 0.001);
    EXPECT_LE(server->GetLastPing(), before + 5.0);
    server->ResetLastPing();
    EXPECT_EQ(server->GetLastPing(), -1.0);

    EXPECT_EQ(server->GetVersionInfo(), "6.0.0.0-a7d3b90 (x64)");
    EXPECT_EQ(server->GetCapabilities(), 3u);
    EXPECT_EQ(server->GetConfigPath().string(), folder.path());
    std::string previous, current;
    server->GetLog(previous, current);
    EXPECT_EQ(previous, folder.file("zavtrack.log-"));
    EXPECT_EQ(current, folder.file("zavtrack.log"));
    EXPECT_EQ(server->SystemCheck(), DoroServer::kCheckReady);
}

// The server tracks the simulated targets: every listener sees both with
// their true poses, GetTrackerData hands out the latest frame, and Shutdown
// stops the thread and writes the settings and the model database.
TEST_F(RunningServer, TracksTheSimulatedTargetsUntilShutdown) {
    SimServerFolder::AddSceneModels();
    struct Seen {
        std::mutex mutex;
        std::vector<TrackerData> frames;
        std::vector<SimCamTruth> truths;
    } seen;
    Norvek::ICameraPlugin* camera = server->GetCameraPlugin();
    ASSERT_NE(camera, nullptr);
    const SimCamGroundTruthFunction truthOf =
        SimCamFindGroundTruth(simfixture::LibraryPath().c_str());
    ASSERT_NE(truthOf, nullptr);
    struct Recorder : TrackerListener {
        Recorder(Seen& s, SimCamGroundTruthFunction t, Norvek::ICameraPlugin** c)
            : seen(s), truth(t), camera(c) {}
        void OnTrackerData(TrackerData& data) override {
            SimCamTruth now;
            if (*camera != nullptr) truth(*camera, &now);
            std::lock_guard<std::mutex> lock(seen.mutex);
            seen.frames.push_back(data);
            seen.truths.push_back(now);
        }
        size_t Count() {
            std::lock_guard<std::mutex> lock(seen.mutex);
            return seen.frames.size();
        }
        Seen& seen;
        SimCamGroundTruthFunction truth;
        Norvek::ICameraPlugin** camera;
    } recorder(seen, truthOf, &camera);

    server->AddTrackerListener(&recorder);
    server->Start(&callerA);
    ASSERT_TRUE(WaitFor([&] { return recorder.Count() >= 60; }));
    EXPECT_EQ(server->GetTrackerData().target_poses.size(), 2u);
    server->Pause(&callerA);
    server->RemoveTrackerListener(&recorder);

    std::lock_guard<std::mutex> lock(seen.mutex);
    for (size_t i = 30; i < seen.frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        ASSERT_EQ(seen.frames[i].target_poses.size(), 2u);
        for (const DevicePose& pose : seen.frames[i].target_poses) {
            const int target = pose.name == "model1" ? 1 : 2;
            TMatrix<float> truth = TMatrix<float>::Identity();
            for (const SimCamTruthPose& p : seen.truths[i].poses)
                if (p.targetId == target)
                    for (int k = 0; k < 16; ++k) truth.m[k] = static_cast<float>(p.pose[k]);
            EXPECT_LT(posetest::Distance(pose.transformation_matrix.GetTranslation(),
                                         truth.GetTranslation()),
                      0.0005f)
                << pose.name;
        }
    }

    server->Shutdown();
    EXPECT_FALSE(server->IsInitialized());
    EXPECT_TRUE(KOA::FileExists(folder.settingsFile()));
    EXPECT_NE(zavtest::ReadFile(folder.modelsFile()).find("model1"), std::string::npos);
    // Harmless again, and destruction after it too.
    EXPECT_NO_THROW(server->Shutdown());
    EXPECT_THROW(server->GetTrackerMode(), Norvek::NotInitializedException);
    // A later Init starts again on the same plug-in loader.
    DeviceModelDB::Inst()->Open(folder.modelsFile());
    server->Init();
    EXPECT_TRUE(server->IsInitialized());
    EXPECT_EQ(server->GetTrackerMode(), DORO_MODE_PAUSED);
}

TEST(DoroServerTest, ConstructionLogsTheCapabilities) {
    zavtest::LogCapture log;
    zavtest::TempDir dir;
    { DoroServer server(dir.path(), "g"); }
    const std::string text = log.text();
    const size_t light = text.find(" Capability: Adjust light and shutter\n");
    const size_t inter = text.find(" Capability: Interconnectable\n");
    ASSERT_NE(light, std::string::npos) << text;
    ASSERT_NE(inter, std::string::npos) << text;
    EXPECT_LT(light, inter);
}

// ---------------------------------------------------------------------------
// SystemCheck and callers over a scripted camera

TEST(DoroServerTest, SystemCheckMapsThePluginStatus) {
    zavtest::TempDir dir;
    modetest::ScriptedStatusCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNoPlugin);
    server.SetCameraPlugin(&camera);

    const std::pair<int, int> statuses[] = {{1, 29}, {2, 30}, {3, 31}, {4, 32}, {5, 33},
                                            {6, 34}, {7, 35}, {8, 27}, {9, 28}, {-1, 28}};
    for (const auto& c : statuses) {
        camera.status = c.first;
        EXPECT_EQ(server.SystemCheck(), c.second) << "plug-in status " << c.first;
    }
    // Ready cameras without a running processing thread.
    camera.status = 0;
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNotRunning);
    server.StartTracker();
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckReady);

    // A fault sends the thread into error mode; it stays there when the
    // plug-in reports ready again, and so does the check.
    camera.status = 9;
    ASSERT_TRUE(WaitFor([&] { return server.GetTrackerMode() == DORO_MODE_ERROR; }));
    camera.status = 0;
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNotRunning);
}

// Tracking whose camera start failed for a moment (the cameras read as
// disconnected once, then ready): until the mode is set up again no frame
// flows and the check says so instead of 0; once the cameras start, the
// processing thread sets tracking up by itself and frames flow.
TEST(DoroServerTest, TrackingThatLostItsStartIsReportedAndRepaired) {
    zavtest::TempDir dir;
    modetest::ScriptedStatusCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    server.SetCameraPlugin(&camera);
    server.StartTracker();
    struct FrameCounter : TrackerListener {
        void OnTrackerData(TrackerData&) override { ++frames; }
        std::atomic<int> frames{0};
    } counter;
    server.AddTrackerListener(&counter);

    camera.disconnectOnFailedStart = true;
    camera.startSucceeds = false;
    server.Start(&callerA);
    EXPECT_EQ(server.GetTrackerMode(), DORO_MODE_TRACKING);
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNotRunning);
    server.Start(&callerB);  // sets tracking up again, and fails again
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckNotRunning);
    EXPECT_EQ(counter.frames.load(), 0);

    camera.startSucceeds = true;
    EXPECT_TRUE(WaitFor([&] { return counter.frames.load() > 0; }));
    EXPECT_EQ(server.SystemCheck(), DoroServer::kCheckReady);
    EXPECT_EQ(server.GetTrackerMode(), DORO_MODE_TRACKING);
    server.RemoveTrackerListener(&counter);
    server.Shutdown();
}

TEST(DoroServerTest, FailedThreadStartOverAScriptedCameraKeepsNoThread) {
    zavtest::TempDir dir;
    modetest::ScriptedStatusCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    server.SetCameraPlugin(&camera);
    camera.startSucceeds = false;
    const auto caught = Caught<Norvek::NotInitializedException>([&] { server.StartTracker(); });
    EXPECT_EQ(caught.first, "StartTracker(1512)");
    EXPECT_EQ(caught.second, "Unable to initialize tracker process.\n");
    EXPECT_EQ(server.GetProcess(), nullptr);
    EXPECT_FALSE(server.IsInitialized());
    camera.startSucceeds = true;
    server.StartTracker();
    EXPECT_TRUE(server.IsInitialized());
    EXPECT_TRUE(server.GetProcess()->IsRunning());
}

// Callers start and pause from several threads while others switch modes
// and check the system; when every caller has paused, tracking is paused.
// Shutdown then waits for the callers still inside the server.
TEST(DoroServerThreadTest, ConcurrentStartPauseAndShutdownStayConsistent) {
    zavtest::TempDir dir;
    modetest::ScriptedStatusCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    server.SetCameraPlugin(&camera);
    server.StartTracker();

    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<TrackerListener> callers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                server.Start(&callers[static_cast<size_t>(t)]);
                if (t == 0 && i % 10 == 5) server.SwitchMode(CMD_START_IMAGE_MODE);
                server.SystemCheck();
                server.Pause(&callers[static_cast<size_t>(t)]);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(server.GetTrackerMode(), DORO_MODE_PAUSED);

    // Shutdown while callers keep calling: they find no thread afterwards.
    std::atomic<bool> stop{false};
    std::thread caller([&] {
        while (!stop.load()) {
            server.Start(&callers[0]);
            server.Pause(&callers[0]);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server.Shutdown();
    EXPECT_FALSE(server.IsInitialized());
    stop = true;
    caller.join();
}

// A plug-in that notes when two of its calls overlap. Every call sits in
// the plug-in for a moment, so that calls made without the processing
// thread's lock would overlap the loop's.
class OverlapCamera : public modetest::ScriptedStatusCamera {
public:
    using modetest::ScriptedStatusCamera::ScriptedStatusCamera;
    int GetStatus() override {
        const Inside inside(*this);
        return ScriptedStatusCamera::GetStatus();
    }
    bool HasNewFrame() override {
        const Inside inside(*this);
        return true;
    }
    void GetMarkers(std::map<std::string, MarkerList>& markers) override {
        const Inside inside(*this);
        ScriptedStatusCamera::GetMarkers(markers);
    }
    double GetFramerate() override {
        const Inside inside(*this);
        return 60.0;
    }
    double GetShutter() override {
        const Inside inside(*this);
        return 1.0;
    }
    int GetCameraKey(int index, std::string& key) override {
        const Inside inside(*this);
        return ScriptedStatusCamera::GetCameraKey(index, key);
    }
    int SetFramerate(double) override {
        const Inside inside(*this);
        return 0;
    }

    std::atomic<int> overlaps{0};
    std::atomic<int> calls{0};

private:
    struct Inside {
        explicit Inside(OverlapCamera& camera) : m_camera(camera) {
            ++m_camera.calls;
            if (m_camera.m_inside.fetch_add(1) != 0) ++m_camera.overlaps;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        ~Inside() { m_camera.m_inside.fetch_sub(1); }
        OverlapCamera& m_camera;
    };
    std::atomic<int> m_inside{0};
};

// The server's operations call the plug-in on their callers' threads while
// the processing thread tracks; no such call overlaps one of the loop's.
TEST(DoroServerThreadTest, PluginCallsFromCallersNeverOverlapThePasses) {
    zavtest::TempDir dir;
    OverlapCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    server.SetCameraPlugin(&camera);
    server.StartTracker();
    server.Start(&callerA);
    ASSERT_EQ(server.GetTrackerMode(), DORO_MODE_TRACKING);

    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&server, t] {
            for (int i = 0; i < 60; ++i) {
                switch ((i + t) % 6) {
                    case 0:
                        server.SystemCheck();
                        break;
                    case 1:
                        server.GetTrackerStatus();
                        break;
                    case 2:
                        server.GetFramerate();
                        break;
                    case 3:
                        server.GetCameraConfiguration();
                        break;
                    case 4:
                        server.GetCameraUUID(1);
                        break;
                    default:
                        server.SetFramerate(60.0);
                        break;
                }
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    server.Pause(&callerA);
    server.Shutdown();
    EXPECT_GT(camera.calls.load(), 180);
    EXPECT_EQ(camera.overlaps.load(), 0);
}

// A camera whose panel reading waits until the test lets it go, so that an
// operation stays inside the server, its lock held.
class GateCamera : public modetest::ScriptedStatusCamera {
public:
    using ScriptedStatusCamera::ScriptedStatusCamera;
    double GetPanelIntensity() override {
        inside = true;
        WaitFor([this] { return open.load(); });
        return 1.0;
    }
    std::atomic<bool> inside{false};
    std::atomic<bool> open{false};
};

// Whether the server is initialised, and its version, are answered while an
// operation holds the server lock (a front end asks before every request).
TEST(DoroServerThreadTest, ConcurrentInitialisedAndVersionDoNotWaitForARunningOperation) {
    zavtest::TempDir dir;
    GateCamera camera({"cam0", "cam1"});
    servertest::TestServer server(dir.path(), "scripted");
    server.SetCameraPlugin(&camera);
    server.StartTracker();
    std::thread operation([&] { server.GetPanelIntensity(); });
    ASSERT_TRUE(WaitFor([&] { return camera.inside.load(); }));
    std::atomic<bool> answered{false};
    std::atomic<bool> initialized{false};
    std::thread asker([&] {
        initialized = server.IsInitialized();
        EXPECT_EQ(server.GetVersionInfo(), "6.0.0.0-a7d3b90 (x64)");
        answered = true;
    });
    EXPECT_TRUE(WaitFor([&] { return answered.load(); }, 30.0)) << "waited for the server lock";
    camera.open = true;
    operation.join();
    asker.join();
    EXPECT_TRUE(initialized);
    server.Shutdown();
    EXPECT_FALSE(server.IsInitialized());
}

}  // namespace
