// The processing thread's settings, camera and model operations: parameters
// derived from the settings and the plug-in, the algorithm configuration,
// the shutter, image transfer, reference, and model operations; and all of
// them changing while frames flow.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "foundation/AtomicFile.h"
#include "foundation/ConfigFile.h"
#include "foundation/TrackerConfig.h"
#include "server/SimProcessUnit.h"
#include "server/TrackerProcess.h"
#include "simcam/SimTrackingUnit.h"
#include "support/ScopedSettings.h"
#include "support/ScriptedCamera.h"
#include "tracking/DeviceModelDB.h"

namespace {

using processtest::SimProcessUnit;
using processtest::WaitFor;
using support::SettingKey;

// Every setting the processing thread reads.
std::vector<SettingKey> ThreadSettingKeys() {
    return {{"Tracking", "ModelpointsToMatch"},   {"Tracking", "MaximumBlobs"},
            {"Tracking", "BlobDetectionMethod"},  {"Tracking", "StereoEpiError"},
            {"Tracking", "FrameToFrameDistance"}, {"Tracking", "MaximumMismatch"},
            {"Triggering", "TriggerFrequency"},   {"Camera", "Exposure"}};
}

class ThreadSettings : public support::ScopedSettings {
public:
    explicit ThreadSettings(const std::map<SettingKey, std::string>& values = {})
        : ScopedSettings(ThreadSettingKeys(), values) {}
};

// A camera that opens nothing (no calibration files, so no point detector)
// and records what the thread sets on it.
class RecordingCamera : public scripted::ScriptedCamera {
public:
    RecordingCamera() : ScriptedCamera({"1001", "1002"}) {}

    int GetImageHeight() override { return imageHeight; }
    void GetShutterRange(double& minimum, double& maximum) override {
        minimum = 0.01;
        maximum = 2.0;
    }
    int SetFramerate(double rate) override {
        framerates.push_back(rate);
        return 0;
    }
    int SetShutter(double shutter) override {
        shutters.push_back(shutter);
        return shutterResult;
    }
    double GetShutter() override { return 0.75; }
    void SetImageTransfer(const std::string& key, ImageTransferMode mode) override {
        transfers.push_back(key + ":" + std::to_string(static_cast<int>(mode)));
    }
    void SetGroupImageTransfer(unsigned group, ImageTransferMode mode) override {
        transfers.push_back("group" + std::to_string(group) + ":" +
                            std::to_string(static_cast<int>(mode)));
    }

    int imageHeight = 1024;
    int shutterResult = 0;
    std::vector<double> framerates;
    std::vector<double> shutters;
    std::vector<std::string> transfers;
};

// The thread's parameters from the plug-in and the settings: frame rate and
// shutter set on the cameras, and the configuration record it reports.
TEST(TrackerProcessSettingsTest, ParametersComeFromSettingsOrPluginDefaults) {
    struct Case {
        const char* name;
        std::map<SettingKey, std::string> settings;
        double framerate;
        double shutter;
        TrackerConfiguration expected;
    };
    // Fields: method, mismatch, stereo band, frame distance, points, blobs.
    const Case cases[] = {
        {"defaults, 1024 rows", {}, 30.0, 1.005, {0, 0.003f, 8.704f, 0.004f, 5, 200}},
        {"configured",
         {{{"Tracking", "StereoEpiError"}, "3"},
          {{"Tracking", "MaximumMismatch"}, "0.01"},
          {{"Tracking", "ModelpointsToMatch"}, "4"},
          {{"Tracking", "MaximumBlobs"}, "64"},
          {{"Tracking", "BlobDetectionMethod"}, "1"},
          {{"Tracking", "FrameToFrameDistance"}, "0.008"},
          {{"Triggering", "TriggerFrequency"}, "120"},
          {{"Camera", "Exposure"}, "0.5"}},
         120.0,
         0.5,
         {1, 0.01f, 3.0f, 0.008f, 4, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ThreadSettings settings(c.settings);
        RecordingCamera camera;
        TrackerProcess process("/nonexistent", &camera, DORO_MODE_PAUSED);
        ASSERT_FALSE(camera.framerates.empty());
        EXPECT_DOUBLE_EQ(camera.framerates.back(), c.framerate);
        ASSERT_FALSE(camera.shutters.empty());
        EXPECT_NEAR(camera.shutters.back(), c.shutter, 1e-6);

        TrackerConfiguration config;
        process.GetAlgorithmConfiguration(config);
        EXPECT_EQ(config.blobdetect_method, c.expected.blobdetect_method);
        EXPECT_NEAR(config.distance_eps, c.expected.distance_eps, 1e-6);
        EXPECT_NEAR(config.stereo_epi_eps, c.expected.stereo_epi_eps, 1e-4);
        EXPECT_NEAR(config.frame_distance_eps, c.expected.frame_distance_eps, 1e-6);
        EXPECT_EQ(config.devpoints_to_match, c.expected.devpoints_to_match);
        EXPECT_EQ(config.max_blobs, c.expected.max_blobs);
    }
}

// A new configuration is kept in the settings, reported back, and applied to
// the cameras at once.
TEST(TrackerProcessSettingsTest, SetAlgorithmConfigurationStoresAndAppliesTheValues) {
    ThreadSettings settings;
    RecordingCamera camera;
    TrackerProcess process("/nonexistent", &camera, DORO_MODE_PAUSED);
    const size_t framerateCalls = camera.framerates.size();

    const TrackerConfiguration in{1, 0.02f, 2.5f, 0.006f, 3, 150};
    process.SetAlgorithmConfiguration(in);

    TrackerConfiguration out;
    process.GetAlgorithmConfiguration(out);
    EXPECT_EQ(out.blobdetect_method, 1);
    EXPECT_FLOAT_EQ(out.distance_eps, 0.02f);
    EXPECT_FLOAT_EQ(out.stereo_epi_eps, 2.5f);
    EXPECT_FLOAT_EQ(out.frame_distance_eps, 0.006f);
    EXPECT_EQ(out.devpoints_to_match, 3u);
    EXPECT_EQ(out.max_blobs, 150u);
    float stored = 0.0f;
    EXPECT_TRUE(TrackerConfig::Inst().GetStereoEpiError(stored));
    EXPECT_FLOAT_EQ(stored, 2.5f);
    EXPECT_GT(camera.framerates.size(), framerateCalls);
}

// A shutter the plug-in refuses is reported and not kept in the settings
// (it would be saved and set again at every start); an accepted one is kept.
TEST(TrackerProcessSettingsTest, OnlyAnAcceptedShutterBecomesTheExposureSetting) {
    ThreadSettings settings({{{"Camera", "Exposure"}, "0.5"}});
    RecordingCamera camera;
    TrackerProcess process("/nonexistent", &camera, DORO_MODE_PAUSED);

    camera.shutterResult = 1;
    EXPECT_FALSE(process.SetShutter(1.5f));
    EXPECT_DOUBLE_EQ(camera.shutters.back(), 1.5);
    float exposure = 0.0f;
    ASSERT_TRUE(TrackerConfig::Inst().GetExposure(exposure));
    EXPECT_FLOAT_EQ(exposure, 0.5f);

    camera.shutterResult = 0;
    EXPECT_TRUE(process.SetShutter(1.25f));
    ASSERT_TRUE(TrackerConfig::Inst().GetExposure(exposure));
    EXPECT_FLOAT_EQ(exposure, 1.25f);
    EXPECT_FLOAT_EQ(process.GetShutter(), 0.75f);
    EXPECT_EQ(process.GetNumCameras(), 2);
}

// Without a plug-in or point detector every operation answers with its
// fallback and leaves what it was given untouched.
TEST(TrackerProcessSettingsTest, WithoutPluginOperationsFallBack) {
    ThreadSettings settings;
    TrackerProcess process("/nonexistent", nullptr, DORO_MODE_PAUSED);
    EXPECT_FLOAT_EQ(process.GetShutter(), 32.0f);
    EXPECT_EQ(process.GetNumCameras(), 0);
    EXPECT_FALSE(process.SetShutter(1.0f));
    EXPECT_FALSE(TrackerConfig::Inst().GetConfigFile().GetKey("Exposure", "Camera"));

    TMatrix<float> reference;
    for (int k = 0; k < 16; ++k) reference.m[k] = static_cast<float>(k);
    const TMatrix<float> before = reference;
    process.GetReferenceSystem(reference);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(reference.m[k], before.m[k]);
    std::vector<TMatrix<float>> extrinsics(1, before);
    process.GetExtrinsicParameters(extrinsics);
    EXPECT_EQ(extrinsics.size(), 1u);
    EXPECT_FALSE(process.SetExtrinsicParameters(extrinsics));
    EXPECT_EQ(process.GetMode(), DORO_MODE_ERROR);
    EXPECT_FALSE(process.SaveTrainerModel("trained"));
    EXPECT_TRUE(process.SetImageTransfer(0, IMAGE_TRANSFER_ON));
}

// Switching a camera's or group's transfer renews the lease; only a mode
// other than "off" marks transfer active, so that the lease switches it off
// again once it runs out.
TEST(TrackerProcessSettingsTest, ImageTransferRenewsTheLeaseAndMarksOnlyRealTransfers) {
    ThreadSettings settings;
    RecordingCamera camera;
    TrackerProcess process("/nonexistent", &camera, DORO_MODE_PAUSED);
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    process.SetLeaseClock([now] { return now->load(); });

    EXPECT_TRUE(process.SetImageTransfer(1, IMAGE_TRANSFER_OFF));
    EXPECT_FALSE(process.IsImageTransferActive());
    EXPECT_TRUE(process.SetImageTransfer(1, IMAGE_TRANSFER_ON));
    EXPECT_TRUE(process.IsImageTransferActive());
    ASSERT_GE(camera.transfers.size(), 2u);
    EXPECT_EQ(camera.transfers.back(), "1002:" + std::to_string(IMAGE_TRANSFER_ON));

    // Switching off at 1003 renews the lease, which therefore still holds at
    // 1006 (it would have run out at 1004).
    now->store(1003.0);
    process.SetImageTransferGroup(0, IMAGE_TRANSFER_OFF);
    now->store(1006.0);
    process.Run();
    EXPECT_TRUE(process.IsImageTransferActive());
    now->store(1007.5);
    camera.transfers.clear();
    process.Run();
    EXPECT_FALSE(process.IsImageTransferActive());
    EXPECT_EQ(camera.transfers,
              std::vector<std::string>{"group0:" + std::to_string(IMAGE_TRANSFER_OFF)});
}

// The model operations act on the process-wide database and pass its
// answers through.
TEST(TrackerProcessSettingsTest, ModelOperationsPassTheDatabaseAnswersThrough) {
    zavtest::TempDir dir;
    DeviceModelDB* db = DeviceModelDB::Inst();
    db->Close();
    ASSERT_TRUE(db->Open(dir.file("models.db")));
    processtest::EmptyModelDatabase();
    TrackerProcess process(dir.path(), nullptr, DORO_MODE_PAUSED);

    EXPECT_FALSE(process.SetModelActive("unknown", true));
    EXPECT_TRUE(process.GetModelList().empty());
    DeviceModel model = simunit::MakeModel("wand", simunit::Constellation(3, 4), false);
    EXPECT_TRUE(process.AddModel(model));
    EXPECT_FALSE(process.AddModel(model));
    EXPECT_TRUE(process.SetModelActive("wand", true));
    EXPECT_TRUE(process.SetModelID("wand", 7));
    ASSERT_TRUE(process.GetModel("wand").has_value());
    EXPECT_EQ(process.GetModel("wand")->id, 7);
    EXPECT_EQ(process.GetModelList(), std::vector<std::string>{"wand"});
    EXPECT_TRUE(process.RemoveModel("wand"));
    EXPECT_FALSE(process.GetModel("wand").has_value());
    processtest::EmptyModelDatabase();
    db->Close();
}

// With the simulated cameras: the reference is read from the point
// detector while it exists and left alone once it is shut down; a trained
// model can only be saved once a trainer exists.
TEST(TrackerProcessSettingsTest, ReferenceNeedsTheDetectorAndSavingNeedsATrainer) {
    ThreadSettings settings;
    SimProcessUnit unit(60.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    EXPECT_FALSE(process.SaveTrainerModel("trained"));

    TMatrix<float> reference;
    for (int k = 0; k < 16; ++k) reference.m[k] = -1.0f;
    process.GetReferenceSystem(reference);
    EXPECT_FLOAT_EQ(reference.m[0], 1.0f);  // the identity of a fresh unit

    process.ShutdownDetector();
    for (int k = 0; k < 16; ++k) reference.m[k] = -1.0f;
    process.GetReferenceSystem(reference);
    EXPECT_FLOAT_EQ(reference.m[0], -1.0f);

    process.UpdateCalibration();  // a new detector reads the files again
    process.GetReferenceSystem(reference);
    EXPECT_FLOAT_EQ(reference.m[0], 1.0f);
}

// Settings, filters, reference and camera operations from other threads
// while the thread tracks: frames keep coming, numbered without a gap.
TEST(TrackerProcessSettingsTest, ConcurrentSettingsChangesWhileTracking) {
    ThreadSettings settings;
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    struct SequenceListener : TrackerListener {
        void OnTrackerData(TrackerData& data) override {
            const int last = previous.exchange(data.seqnumber);
            if (last >= 0 && data.seqnumber != (last + 1) % 32) gaps.fetch_add(1);
            frames.fetch_add(1);
        }
        std::atomic<int> previous{-1};
        std::atomic<int> gaps{0};
        std::atomic<int> frames{0};
    } listener;
    ASSERT_TRUE(process.InitTrackerProcess());
    process.AddListener(&listener);
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return listener.frames.load() > 10; }));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0) {
                process.DisableFiltering();
                process.EnableTremorFilter();
            } else {
                process.EnableFiltering();
                process.DisableTremorFilter();
            }
            process.SetPositionFilterStrength(0.5 + 0.01 * (i % 10));
            process.SetOrientationFilterStrength(0.6 + 0.01 * (i % 10));
            process.SetExtendedTrackingDataEnabled(i % 3 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        TrackerConfiguration config;
        while (!stop.load()) {
            process.GetAlgorithmConfiguration(config);
            TMatrix<float> reference;
            process.GetReferenceSystem(reference);
            process.GetShutter();
            process.SetImageTransferGroup(0, IMAGE_TRANSFER_OFF);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int i = 0; i < 3; ++i) {
        TrackerConfiguration config;
        process.GetAlgorithmConfiguration(config);
        config.max_blobs = 180 + static_cast<unsigned>(i);
        process.SetAlgorithmConfiguration(config);
        const int seen = listener.frames.load();
        EXPECT_TRUE(WaitFor([&] { return listener.frames.load() > seen + 10; }));
    }
    stop.store(true);
    for (std::thread& t : threads) t.join();
    unit.Stop();
    process.RemoveListener(&listener);
    EXPECT_EQ(listener.gaps.load(), 0);
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
}

// The six settings of an algorithm configuration as a save wrote them.
std::vector<std::string> AlgorithmSettingsIn(const std::string& file) {
    ConfigFile saved;
    saved.Load(file);
    std::vector<std::string> values;
    for (const char* key : {"BlobDetectionMethod", "StereoEpiError", "FrameToFrameDistance",
                            "MaximumMismatch", "ModelpointsToMatch", "MaximumBlobs"})
        values.push_back(saved.GetString(key, "Tracking"));
    return values;
}

// A save on another thread (a client's disconnect saves outside the tracker
// interface's lock) while the algorithm configuration changes again and
// again writes one configuration whole, never keys of two.
TEST(TrackerProcessSettingsTest, ConcurrentSavesWriteAlgorithmConfigurationsWhole) {
    ThreadSettings settings;
    zavtest::TempDir dir;
    const std::string file = dir.file("server.cfg");
    TrackerConfig& config = TrackerConfig::Inst();
    config.Load(file);
    // Saves without the disk's flushes: many more of them meet a change.
    struct NoFlush {
        NoFlush() {
            KOA::SetFlushForTesting([](int) { return 0; });
        }
        ~NoFlush() { KOA::SetFlushForTesting(nullptr); }
    } noFlush;
    RecordingCamera camera;
    TrackerProcess process("/nonexistent", &camera, DORO_MODE_PAUSED);

    const TrackerConfiguration a{1, 0.02f, 2.5f, 0.006f, 3, 150};
    const TrackerConfiguration b{0, 0.03f, 3.5f, 0.008f, 4, 160};
    const std::vector<std::string> wholeA{"1", "2.5", "0.006", "0.02", "3", "150"};
    const std::vector<std::string> wholeB{"0", "3.5", "0.008", "0.03", "4", "160"};
    process.SetAlgorithmConfiguration(a);

    std::atomic<bool> stop{false};
    std::thread changes([&] {
        for (int i = 0; i < 4000; ++i) process.SetAlgorithmConfiguration(i % 2 == 0 ? b : a);
        stop.store(true);
    });
    int saves = 0;
    int mixed = 0;
    while (!stop.load()) {
        ASSERT_TRUE(config.Save());
        ++saves;
        const std::vector<std::string> written = AlgorithmSettingsIn(file);
        if (written != wholeA && written != wholeB) ++mixed;
    }
    changes.join();
    EXPECT_GT(saves, 0);
    EXPECT_EQ(mixed, 0) << "of " << saves << " saves";
}

}  // namespace
