// The whole tracking server as a program drives it: the interface made by
// the creator over a configuration folder that holds the simulated camera's
// plug-in list and calibrations, server.cfg and models.db; Init, Start,
// tracking data against the scene's truth, a model added, exported as JSON
// and imported again, a calibration upload, SystemCheck, DestroyServer.

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/ConfigFile.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "server/TrackerInterfaceCreator.h"
#include "simcam/SimCamFixture.h"
#include "simcam/SimCameraUnit.h"
#include "support/FlushRecorder.h"
#include "support/StillScene.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/PoseTestSupport.h"

namespace {

using Norvek::TrackerInterface;
using Norvek::TrackerInterfaceCreator;
using Clock = std::chrono::steady_clock;

using stillscene::Scene;
using stillscene::SceneXml;
using stillscene::StillTarget;
using stillscene::TruePose;

// The configuration folder of a tracking unit on the simulated camera: the
// calibrations of a stereo rig, the plug-in list "simgrabber.xml", a
// server.cfg with a frame rate of 60 and a models.db with the scene's models.
class SimConfigFolder {
public:
    SimConfigFolder() {
        const std::vector<std::string> keys =
            simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), m_dir.path());
        simfixture::WriteFile(
            m_dir.file("simgrabber.xml"),
            simfixture::PluginList({simfixture::CameraSettings(keys, m_dir.path()) + SceneXml()}));

        TrackerConfig& settings = TrackerConfig::Inst();
        settings.Load(m_dir.file("server.cfg"));
        settings.SetTriggerFrequency(60.0f);
        EXPECT_TRUE(settings.Save());

        DeviceModelDB* db = DeviceModelDB::Inst();
        db->Close();
        db->Open(m_dir.file("models.db"));
        for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
        for (const StillTarget& t : Scene())
            db->AddModel(simunit::MakeModel("model" + std::to_string(t.id), t.markers));
        db->Close();
    }
    ~SimConfigFolder() { DeviceModelDB::Inst()->Close(); }

    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    zavtest::TempDir m_dir;
};

// Polls the latest frame until both targets are in it, in a frame taken after
// the time `after` (without a listener the record keeps its sequence number,
// so frames are told apart by their time); the frame found, or an empty one
// after 60 s.
TrackerData WaitForBothTargets(TrackerInterface& tracker, double after = -1.0) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end) {
        TrackerData data = tracker.GetTrackerData();
        if (data.target_poses.size() == 2 && data.timestamp > after) return data;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return TrackerData();
}

void ExpectTruePoses(const TrackerData& data) {
    ASSERT_EQ(data.target_poses.size(), 2u);
    for (const DevicePose& pose : data.target_poses) {
        SCOPED_TRACE(pose.name);
        const int id = pose.name == "model1" ? 1 : 2;
        const TMatrix<float> truth = TruePose(Scene()[id - 1]);
        EXPECT_LT(
            posetest::Distance(pose.transformation_matrix.GetTranslation(), truth.GetTranslation()),
            0.0005f);
        EXPECT_LT(posetest::AngleBetween(pose.transformation_matrix, truth), 0.5f);
    }
}

void DriveTheTracker() {
    SimConfigFolder folder;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> tracker = creator.Create(folder.path(), "simgrabber");
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(tracker->GetConfigPath(), folder.path());
    tracker->LoadTrackerConfig(folder.file("server.cfg"));
    tracker->LoadModelDB(folder.file("models.db"));

    tracker->Init();
    EXPECT_EQ(tracker->GetModelList().names, (std::vector<std::string>{"model1", "model2"}));
    EXPECT_TRUE(tracker->IsInitialized());
    EXPECT_EQ(tracker->GetTrackerMode(), DORO_MODE_PAUSED);
    EXPECT_EQ(tracker->GetNumCameras(), 2u);

    TrackerListener caller;
    tracker->Start(&caller);
    EXPECT_EQ(tracker->GetTrackerMode(), DORO_MODE_TRACKING);
    const TrackerData first = WaitForBothTargets(*tracker);
    ExpectTruePoses(first);
    ExpectTruePoses(WaitForBothTargets(*tracker, first.timestamp));
    EXPECT_EQ(tracker->SystemCheck(), 0);

    // A 3-4-5 triangle, exported as JSON, removed and imported again: the
    // import rebuilds every edge from the points.
    ModelData triangle;
    triangle.name = "triangle";
    triangle.id = 7;
    triangle.status = 0;
    triangle.points = {TVector<float>(0, 0, 0), TVector<float>(0.03f, 0, 0),
                       TVector<float>(0, 0.04f, 0)};
    triangle.edges = {{-1, 0.03f, 0.04f}, {0.03f, -1, 0.05f}, {0.04f, 0.05f, -1}};
    tracker->AddModel(triangle);
    const std::string json = tracker->SerializeJSONModel("triangle");
    EXPECT_NE(json.find("\"triangle\""), std::string::npos) << json;
    EXPECT_NE(json.find("\n    "), std::string::npos) << "indented by 4: " << json;
    tracker->RemoveModel("triangle");
    EXPECT_THROW(tracker->GetModelData("triangle"), Norvek::NotFoundException);
    tracker->DeserializeJSONModel(json);
    const ModelData imported = tracker->GetModelData("triangle");
    EXPECT_EQ(imported.id, 7);
    ASSERT_EQ(imported.points.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(imported.points[i].x, triangle.points[i].x);
        EXPECT_FLOAT_EQ(imported.points[i].y, triangle.points[i].y);
        EXPECT_FLOAT_EQ(imported.points[i].z, triangle.points[i].z);
    }
    ASSERT_EQ(imported.edges.size(), 3u);
    ASSERT_EQ(imported.edges[1].size(), 3u);
    EXPECT_NEAR(imported.edges[1][2], 0.05f, 1e-6f);
    EXPECT_NEAR(imported.edges[2][0], 0.04f, 1e-6f);
    EXPECT_EQ(tracker->GetModelList().names,
              (std::vector<std::string>{"model1", "model2", "triangle"}));

    // A calibration upload installs the file and its default copy; the
    // processing thread reloads and goes on tracking.
    const std::string upload = folder.file("upload.cam");
    std::filesystem::copy_file(folder.file("kesa_cam0.cam"), upload);
    tracker->CalibrationFileUpload(0, upload);
    EXPECT_EQ(tracker->GetCalibrationFile(0), folder.file("kesa_cam0.cam"));
    EXPECT_EQ(zavtest::ReadFile(folder.file("kesa_cam0.cam.fd")),
              zavtest::ReadFile(folder.file("kesa_cam0.cam")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("derovazo.cam.tmp")));
    std::vector<unsigned int> uncalibrated;
    tracker->GetUncalibratedCameras(uncalibrated);
    EXPECT_TRUE(uncalibrated.empty());
    const TrackerData after = WaitForBothTargets(*tracker);
    ExpectTruePoses(WaitForBothTargets(*tracker, after.timestamp));
    EXPECT_EQ(tracker->SystemCheck(), 0);

    tracker->Pause(&caller);
    EXPECT_EQ(tracker->GetTrackerMode(), DORO_MODE_PAUSED);
    tracker->DestroyServer();
    EXPECT_EQ(tracker->GetServer(), nullptr);
    EXPECT_EQ(tracker->SystemCheck(), 10);
    EXPECT_EQ(static_cast<int>(tracker->GetTrackerMode()), 7);
}

TEST(TrackerInterfaceEndToEndTest, DrivesTheSimulatedTrackerThroughTheCreatorsInterface) {
    try {
        DriveTheTracker();
    } catch (const Norvek::ZAVException& e) {
        FAIL() << e.full_description();
    }
}

// A second Create while the first tracker runs: the first server is shut
// down and lets go of the cameras, and the second one tracks them.
void ReplaceTheRunningTracker() {
    SimConfigFolder folder;
    TrackerInterfaceCreator creator;
    TrackerListener caller;
    std::shared_ptr<TrackerInterface> first = creator.Create(folder.path(), "simgrabber");
    first->LoadTrackerConfig(folder.file("server.cfg"));
    first->LoadModelDB(folder.file("models.db"));
    first->Init();
    first->Start(&caller);
    ExpectTruePoses(WaitForBothTargets(*first));

    std::shared_ptr<TrackerInterface> second = creator.Create(folder.path(), "simgrabber");
    EXPECT_EQ(first->GetServer(), nullptr);
    EXPECT_EQ(first->SystemCheck(), 10);
    EXPECT_EQ(creator(), second);
    second->LoadTrackerConfig(folder.file("server.cfg"));
    second->LoadModelDB(folder.file("models.db"));
    second->Init();
    second->Start(&caller);
    ExpectTruePoses(WaitForBothTargets(*second));
    EXPECT_EQ(second->SystemCheck(), 0);
    creator.SetTrackerInterface(nullptr);
    second.reset();
    first.reset();
}

TEST(TrackerInterfaceEndToEndTest, ASecondCreateTakesOverTheCamerasFromTheFirst) {
    try {
        ReplaceTheRunningTracker();
    } catch (const Norvek::ZAVException& e) {
        FAIL() << e.full_description();
    }
}

// The settings file as it is on disk: one key of it.
std::string OnDisk(const std::string& file, const char* section, const char* key) {
    ConfigFile onDisk;
    onDisk.Load(file);
    return onDisk.GetString(key, section);
}

// A setting the server acknowledged is in server.cfg when the call returns,
// and its write holds up no other call: while the file is being written, a
// call through the interface from another thread is answered.
void ChangeSettingsWhileOthersCall() {
    SimConfigFolder folder;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> tracker = creator.Create(folder.path(), "simgrabber");
    const std::string file = folder.file("server.cfg");
    tracker->LoadTrackerConfig(file);
    tracker->Init();

    ConfigFile& settings = TrackerConfig::Inst().GetConfigFile();
    std::atomic<int> writes{0};
    std::atomic<int> answeredDuringWrite{0};
    std::vector<std::thread> calls;
    // Gone before what it uses: the server's shut-down saves as well.
    struct HookRemoved {
        ~HookRemoved() { TrackerConfig::Inst().GetConfigFile().SetBeforeWriteHookForTesting({}); }
    } hookRemoved;
    settings.SetBeforeWriteHookForTesting([&] {
        ++writes;
        auto answered = std::make_shared<std::promise<void>>();
        std::future<void> answer = answered->get_future();
        calls.emplace_back([&tracker, answered] {
            tracker->GetVersionInfo();
            answered->set_value();
        });
        // A write under the interface lock would keep the call waiting until
        // after this hook; the bound only ends such a wait.
        if (answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready)
            ++answeredDuringWrite;
    });
    const auto joinCalls = [&calls] {
        for (std::thread& call : calls) call.join();
        calls.clear();
    };

    const CameraConfiguration camera = tracker->GetCameraConfiguration();
    ASSERT_FALSE(camera.supported_framerates.empty());
    const double framerate = camera.supported_framerates.back();
    tracker->SetFramerate(framerate);
    joinCalls();
    EXPECT_EQ(OnDisk(file, "Triggering", "TriggerFrequency"),
              settings.GetString("TriggerFrequency", "Triggering"));
    EXPECT_EQ(tracker->GetFramerate(), framerate);

    // Two shutters the plug-in accepts, and one it refuses.
    const float low = camera.shutter_range.x;
    const float high = camera.shutter_range.y;
    const auto exposureOnDisk = [&] { return OnDisk(file, "Camera", "Exposure"); };
    const auto exposureInForce = [&] { return settings.GetString("Exposure", "Camera"); };
    tracker->SetShutter(low + (high - low) / 4);
    joinCalls();
    EXPECT_EQ(exposureOnDisk(), exposureInForce());
    const std::string firstShutter = exposureOnDisk();

    CameraConfiguration changed = camera;
    changed.shutter = low + (high - low) / 2;
    tracker->SetCameraConfiguration(changed);
    joinCalls();
    EXPECT_EQ(exposureOnDisk(), exposureInForce());
    EXPECT_NE(exposureOnDisk(), firstShutter);

    TrackerConfiguration algorithm = tracker->GetAlgorithmConfiguration();
    algorithm.max_blobs += 7;
    tracker->SetAlgorithmConfiguration(algorithm);
    joinCalls();
    EXPECT_EQ(OnDisk(file, "Tracking", "MaximumBlobs"), std::to_string(algorithm.max_blobs));
    EXPECT_EQ(writes.load(), 4);
    EXPECT_EQ(answeredDuringWrite.load(), 4);

    // A refused shutter changes nothing, so nothing is written.
    const std::string kept = exposureOnDisk();
    EXPECT_THROW(tracker->SetShutter(high * 2), Norvek::OutOfRangeException);
    changed.shutter = high * 2;
    tracker->SetCameraConfiguration(changed);
    joinCalls();
    EXPECT_EQ(writes.load(), 4);
    EXPECT_EQ(exposureOnDisk(), kept);
    EXPECT_EQ(exposureInForce(), kept);
}

TEST(TrackerInterfaceEndToEndTest, ConcurrentAcknowledgedSettingsAreOnDiskWhenTheCallReturns) {
    try {
        ChangeSettingsWhileOthersCall();
    } catch (const Norvek::ZAVException& e) {
        FAIL() << e.full_description();
    }
}

// Every call that changes a setting and writes server.cfg, with a write
// that fails on the file system itself (a folder stands where server.cfg is
// renamed to, which stops root as well): the call is answered with an
// IOException that says the setting is in force but not saved, and why; the
// server holds to the setting, and the next save that succeeds writes it.
void SettingsThatCannotBeSaved() {
    SimConfigFolder folder;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> tracker = creator.Create(folder.path(), "simgrabber");
    const std::string file = folder.file("server.cfg");
    const std::string kept = folder.file("kept.cfg");
    tracker->LoadTrackerConfig(file);
    tracker->Init();
    const CameraConfiguration camera = tracker->GetCameraConfiguration();
    ASSERT_GE(camera.supported_framerates.size(), 2u);
    const float low = camera.shutter_range.x;
    const float high = camera.shutter_range.y;
    const double framerate = camera.supported_framerates.front() == tracker->GetFramerate()
                                 ? camera.supported_framerates.back()
                                 : camera.supported_framerates.front();
    TrackerConfiguration algorithm = tracker->GetAlgorithmConfiguration();
    algorithm.max_blobs += 7;
    CameraConfiguration changedCamera = camera;
    changedCamera.shutter = low + (high - low) / 2;

    std::filesystem::rename(file, kept);
    std::filesystem::create_directories(file + "/in-the-way");
    const std::string before = zavtest::ReadFile(kept);

    struct Call {
        const char* name;
        std::function<void()> call;
        std::function<bool()> inForce;
    };
    const std::vector<Call> calls = {
        {"SetShutter", [&] { tracker->SetShutter(low + (high - low) / 4); },
         [&] { return std::fabs(tracker->GetShutter() - (low + (high - low) / 4)) < 1e-5f; }},
        {"SetCameraConfiguration", [&] { tracker->SetCameraConfiguration(changedCamera); },
         [&] { return std::fabs(tracker->GetShutter() - changedCamera.shutter) < 1e-5f; }},
        {"SetFramerate", [&] { tracker->SetFramerate(framerate); },
         [&] { return tracker->GetFramerate() == framerate; }},
        {"SetAlgorithmConfiguration", [&] { tracker->SetAlgorithmConfiguration(algorithm); },
         [&] { return tracker->GetAlgorithmConfiguration().max_blobs == algorithm.max_blobs; }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        std::string message;
        try {
            c.call();
        } catch (const Norvek::IOException& e) {
            message = e.what();
        }
        EXPECT_NE(message.find("in force, but the tracker settings could not be saved"),
                  std::string::npos)
            << message;
        EXPECT_NE(message.find("Is a directory"), std::string::npos) << message;
        EXPECT_TRUE(c.inForce());
        EXPECT_EQ(zavtest::ReadFile(kept), before);
    }
    // No temporary file of a failed write stays behind.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(entry.path().filename().string().find(".server.cfg.tmp."), std::string::npos);

    std::filesystem::remove_all(file);
    std::filesystem::rename(kept, file);
    tracker->SetShutter(low + (high - low) / 4);
    EXPECT_EQ(OnDisk(file, "Tracking", "MaximumBlobs"), std::to_string(algorithm.max_blobs));
    EXPECT_EQ(OnDisk(file, "Camera", "Exposure"),
              TrackerConfig::Inst().GetConfigFile().GetString("Exposure", "Camera"));
}

TEST(TrackerInterfaceEndToEndTest, ASettingThatCannotBeSavedIsAnsweredAsAFailure) {
    try {
        SettingsThatCannotBeSaved();
    } catch (const Norvek::ZAVException& e) {
        FAIL() << e.full_description();
    }
}

// Every file that a call writes on the caller's behalf is on disk when the
// call returns: its folder was flushed while the file already held what it
// holds now (after the rename that put it in place). The settings, the model
// database, the synchronisation settings, an installed calibration and its
// default copy.
void FilesWrittenForCallers() {
    SimConfigFolder folder;
    TrackerInterfaceCreator creator;
    std::shared_ptr<TrackerInterface> tracker = creator.Create(folder.path(), "simgrabber");
    tracker->LoadTrackerConfig(folder.file("server.cfg"));
    tracker->LoadModelDB(folder.file("models.db"));
    tracker->Init();
    const CameraConfiguration camera = tracker->GetCameraConfiguration();
    const std::string upload = folder.file("upload.cam");
    std::filesystem::copy_file(folder.file("kesa_cam0.cam"), upload);
    ModelData triangle;
    triangle.name = "triangle";
    triangle.id = 7;
    triangle.points = {TVector<float>(0, 0, 0), TVector<float>(0.03f, 0, 0),
                       TVector<float>(0, 0.04f, 0)};
    triangle.edges = {{-1, 0.03f, 0.04f}, {0.03f, -1, 0.05f}, {0.04f, 0.05f, -1}};

    struct Call {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> files;
    };
    const std::string calibration = folder.file("kesa_cam0.cam");
    const std::vector<Call> calls = {
        {"SetShutter",
         [&] { tracker->SetShutter((camera.shutter_range.x + camera.shutter_range.y) / 3); },
         {folder.file("server.cfg")}},
        {"AddModel", [&] { tracker->AddModel(triangle); }, {folder.file("models.db")}},
        {"WriteSyncConfig",
         [&] { tracker->WriteSyncConfig("[Sync]\nOffset=3\n"); },
         {folder.file("RR_settings.ini")}},
        {"CalibrationFileUpload",
         [&] { tracker->CalibrationFileUpload(0, upload); },
         {calibration, calibration + ".fd"}},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        zavtest::FlushRecorder flushes(c.files);
        c.call();
        for (const std::string& file : c.files) {
            const std::string content = zavtest::ReadFile(file);
            EXPECT_FALSE(content.empty()) << file;
            EXPECT_TRUE(flushes.FolderFlushedHolding(file, content)) << file;
        }
    }
}

TEST(TrackerInterfaceEndToEndTest, FilesWrittenForACallerAreFlushedWithTheirFolder) {
    try {
        FilesWrittenForCallers();
    } catch (const Norvek::ZAVException& e) {
        FAIL() << e.full_description();
    }
}

}  // namespace
