// The processing thread's modes against a scripted camera plug-in whose start
// result, status and pending flag the test sets: failed starts, lost cameras,
// the end of a wait, camera faults, mode requests and forced modes, each with
// the exact sequence of mode reports the listeners receive. The passes are
// run on the test thread, one Run() at a time, so every sequence is exact;
// one test drives the same cycle on the running thread. Also: modes whose
// set-up failed for a moment are set up again, raw images of a plug-in that
// does not stamp its frames, and the frame-rate measuring window on a clock
// the test moves.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "server/ScriptedStatusCamera.h"
#include "server/SimProcessUnit.h"
#include "server/TrackerProcess.h"
#include "simcam/RigFixture.h"
#include "simcam/SimCamFixture.h"

namespace {

using modetest::ScriptedStatusCamera;

// Records every mode report, in order, and counts tracking frames; safe to
// read while the processing thread reports.
class ModeRecorder : public TrackerListener {
public:
    void OnTrackerData(TrackerData&) override { ++trackerFrames; }
    void OnTrackerMode(DoroMode& mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes.push_back(mode);
    }
    std::vector<DoroMode> Modes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_modes;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes.clear();
    }

    std::atomic<int> trackerFrames{0};

private:
    std::mutex m_mutex;
    std::vector<DoroMode> m_modes;
};

// The plug-in's life-cycle calls over a stretch of the test.
struct Calls {
    int starts = 0;
    int stops = 0;
    int pauses = 0;

    bool operator==(const Calls& other) const {
        return starts == other.starts && stops == other.stops && pauses == other.pauses;
    }
    Calls operator-(const Calls& other) const {
        return {starts - other.starts, stops - other.stops, pauses - other.pauses};
    }
};

void PrintTo(const Calls& calls, std::ostream* os) {
    *os << "{starts " << calls.starts << ", stops " << calls.stops << ", pauses " << calls.pauses
        << "}";
}

// A calibrated stereo pair behind the scripted plug-in, and a processing
// thread over it created paused (not started), with a recording listener.
template <class Camera>
class BasicModeRig {
public:
    explicit BasicModeRig(bool startSucceeds)
        : m_keys(simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), m_dir.path())),
          camera(m_keys) {
        camera.startSucceeds.store(startSucceeds);
        process = std::make_unique<TrackerProcess>(m_dir.path(), &camera, DORO_MODE_PAUSED);
        process->AddListener(&listener);
    }
    ~BasicModeRig() {
        process->RemoveListener(&listener);
        process.reset();
    }
    BasicModeRig(const BasicModeRig&) = delete;
    BasicModeRig& operator=(const BasicModeRig&) = delete;

    Calls Counts() const {
        return {camera.startCalls.load(), camera.stopCalls.load(), camera.pauseCalls.load()};
    }

private:
    zavtest::TempDir m_dir;
    std::vector<std::string> m_keys;

public:
    Camera camera;
    ModeRecorder listener;
    std::unique_ptr<TrackerProcess> process;  // destroyed first
};

using ModeRig = BasicModeRig<ScriptedStatusCamera>;

// Where a case starts from.
enum class Setup {
    // Initialised in mode 3 with the cameras open.
    Paused,
    // Paused, then tracking requested and reported.
    Tracking,
    // Tracking, then the cameras lost: mode 5 reported, the plug-in pending.
    Waiting,
    // Paused, then a tracking request whose camera start failed: mode 4, no
    // point detector, the start still failing.
    Error,
    // Constructed with a plug-in whose start fails, not initialised yet.
    FailedConstruction,
};

void Prepare(ModeRig& rig, Setup setup) {
    TrackerProcess& process = *rig.process;
    ScriptedStatusCamera& camera = rig.camera;
    switch (setup) {
        case Setup::FailedConstruction:
            ASSERT_EQ(process.GetMode(), DORO_MODE_ERROR);
            // The cameras are paused whether or not they started.
            ASSERT_EQ(camera.startCalls.load(), 1);
            ASSERT_EQ(camera.pauseCalls.load(), 1);
            return;
        case Setup::Paused:
            ASSERT_TRUE(process.InitTrackerProcess());
            ASSERT_EQ(process.GetMode(), DORO_MODE_PAUSED);
            return;
        case Setup::Tracking:
            ASSERT_NO_FATAL_FAILURE(Prepare(rig, Setup::Paused));
            process.SetMode(DORO_MODE_TRACKING);
            process.Run();
            ASSERT_EQ(process.GetMode(), DORO_MODE_TRACKING);
            ASSERT_EQ(rig.listener.Modes(), std::vector<DoroMode>{DORO_MODE_TRACKING});
            return;
        case Setup::Waiting:
            ASSERT_NO_FATAL_FAILURE(Prepare(rig, Setup::Tracking));
            camera.status.store(ScriptedStatusCamera::kDisconnected);
            camera.pending.store(true);
            process.Run();
            process.Run();
            ASSERT_EQ(process.GetMode(), DORO_MODE_WAITING);
            return;
        case Setup::Error:
            ASSERT_NO_FATAL_FAILURE(Prepare(rig, Setup::Paused));
            camera.startSucceeds.store(false);
            process.SetMode(DORO_MODE_TRACKING);
            process.Run();
            ASSERT_EQ(process.GetMode(), DORO_MODE_ERROR);
            return;
    }
}

// One row: from the set-up, the action; the mode right after it and the
// reports it caused at once; then the reports of the next pass (which
// delivers what the action queued) and the mode after that pass; and the
// plug-in's start, stop and pause calls over the action and that pass.
struct ModeCase {
    const char* name;
    Setup setup;
    std::function<void(ModeRig&)> action;
    DoroMode modeAfterAction;
    std::vector<DoroMode> reportsOfAction;
    std::vector<DoroMode> reportsOfNextPass;
    DoroMode modeAfterNextPass;
    Calls calls;
};

void PrintTo(const ModeCase& row, std::ostream* os) {
    *os << row.name;
}

std::vector<ModeCase> ModeCases() {
    using M = std::vector<DoroMode>;
    const M none;
    return {
        {"TrackingRequestStartsTheCameras", Setup::Paused,
         [](ModeRig& rig) { rig.process->SetMode(DORO_MODE_TRACKING); }, DORO_MODE_TRACKING, none,
         M{DORO_MODE_TRACKING}, DORO_MODE_TRACKING, Calls{1, 0, 0}},

        // A failed start inside the request: 4 from the failure and 4 from
        // the request, and the point detector shut down (its cameras
        // stopped).
        {"StartFailsOnTrackingRequest", Setup::Paused,
         [](ModeRig& rig) {
             rig.camera.startSucceeds.store(false);
             rig.process->SetMode(DORO_MODE_TRACKING);
         },
         DORO_MODE_ERROR, none, M{DORO_MODE_ERROR, DORO_MODE_ERROR}, DORO_MODE_ERROR,
         Calls{1, 1, 0}},

        // The same request from mode 4 re-creates the detector, fails to
        // open the cameras again and reports 4 once.
        {"StartFailsAgainFromError", Setup::Error,
         [](ModeRig& rig) { rig.process->SetMode(DORO_MODE_TRACKING); }, DORO_MODE_ERROR, none,
         M{DORO_MODE_ERROR}, DORO_MODE_ERROR, Calls{1, 1, 0}},

        // The start at construction failed: 4 is queued once, and the first
        // initialisation cannot open the cameras either.
        {"StartFailsAtConstruction", Setup::FailedConstruction,
         [](ModeRig& rig) { EXPECT_FALSE(rig.process->InitTrackerProcess()); }, DORO_MODE_ERROR,
         none, M{DORO_MODE_ERROR}, DORO_MODE_ERROR, Calls{1, 1, 0}},

        // When the cameras open at the first initialisation the thread stays
        // in 4, with its detector, until a mode is requested.
        {"CamerasOpenAfterFailedConstruction", Setup::FailedConstruction,
         [](ModeRig& rig) {
             rig.camera.startSucceeds.store(true);
             EXPECT_TRUE(rig.process->InitTrackerProcess());
         },
         DORO_MODE_ERROR, none, M{DORO_MODE_ERROR}, DORO_MODE_ERROR, Calls{1, 0, 0}},

        // A pass that sees status 8 waits for the cameras.
        {"Status8StartsTheWait", Setup::Tracking,
         [](ModeRig& rig) {
             rig.camera.status.store(ScriptedStatusCamera::kDisconnected);
             rig.camera.pending.store(true);
             rig.process->Run();
         },
         DORO_MODE_WAITING, none, M{DORO_MODE_WAITING}, DORO_MODE_WAITING, Calls{0, 0, 0}},

        // A request while the cameras are disconnected keeps the mode asked
        // for (no start attempted); the next pass turns it into a wait.
        {"TrackingRequestWhileDisconnected", Setup::Paused,
         [](ModeRig& rig) {
             rig.camera.status.store(ScriptedStatusCamera::kDisconnected);
             rig.camera.pending.store(true);
             rig.process->SetMode(DORO_MODE_TRACKING);
             EXPECT_EQ(rig.process->GetMode(), DORO_MODE_TRACKING);
             rig.process->Run();
         },
         DORO_MODE_WAITING, M{DORO_MODE_TRACKING}, M{DORO_MODE_WAITING}, DORO_MODE_WAITING,
         Calls{0, 0, 0}},

        // The wait ends: 6 is reported at once, the pause (3) at the next
        // pass, and the cameras are paused again.
        {"WaitEndsReportsSixAtOnceThenThree", Setup::Waiting,
         [](ModeRig& rig) {
             rig.camera.status.store(ScriptedStatusCamera::kReady);
             rig.camera.pending.store(false);
             rig.process->Run();
         },
         DORO_MODE_PAUSED, M{DORO_MODE_CAMERAS_GONE}, M{DORO_MODE_PAUSED}, DORO_MODE_PAUSED,
         Calls{0, 0, 1}},

        // The plug-in stops pending while its cameras are still
        // disconnected: the wait ends as above, and the pass that reports
        // the pause finds status 8 and waits again.
        {"WaitEndsWhileStillDisconnected", Setup::Waiting,
         [](ModeRig& rig) {
             rig.camera.pending.store(false);
             rig.process->Run();
             rig.camera.pending.store(true);
         },
         DORO_MODE_PAUSED, M{DORO_MODE_CAMERAS_GONE}, M{DORO_MODE_PAUSED}, DORO_MODE_WAITING,
         Calls{0, 0, 0}},

        // Any status but 0 and 8 is a fault: the detector is shut down (its
        // cameras stopped) and the thread goes to 4.
        {"Status3ShutsTheDetectorDown", Setup::Tracking,
         [](ModeRig& rig) {
             rig.camera.status.store(3);
             rig.process->Run();
         },
         DORO_MODE_ERROR, none, M{DORO_MODE_ERROR}, DORO_MODE_ERROR, Calls{0, 1, 0}},

        // Requesting the current mode re-initialises nothing and reports
        // nothing.
        {"SetModeToPausedWhilePaused", Setup::Paused,
         [](ModeRig& rig) { rig.process->SetMode(DORO_MODE_PAUSED); }, DORO_MODE_PAUSED, none, none,
         DORO_MODE_PAUSED, Calls{0, 0, 0}},
        {"SetModeToTrackingWhileTracking", Setup::Tracking,
         [](ModeRig& rig) { rig.process->SetMode(DORO_MODE_TRACKING); }, DORO_MODE_TRACKING, none,
         none, DORO_MODE_TRACKING, Calls{0, 0, 0}},

        // A forced mode is set at once and reported at the next pass,
        // without touching the cameras or the detector (status 0: the pass
        // leaves it in 4).
        {"ForceModeQueuesItsReport", Setup::Paused,
         [](ModeRig& rig) { rig.process->ForceMode(DORO_MODE_ERROR); }, DORO_MODE_ERROR, none,
         M{DORO_MODE_ERROR}, DORO_MODE_ERROR, Calls{0, 0, 0}},
        {"ForceModeToTheCurrentModeDoesNothing", Setup::Paused,
         [](ModeRig& rig) { rig.process->ForceMode(DORO_MODE_PAUSED); }, DORO_MODE_PAUSED, none,
         none, DORO_MODE_PAUSED, Calls{0, 0, 0}},

        // The cameras drop out for a moment just as they are started: the
        // request keeps its mode without a tracker or trainer, and the next
        // pass, finding the cameras ready, sets the mode up again (a second
        // start) instead of running on without one.
        {"MomentaryDropOutAtTrackingStartIsRepaired", Setup::Paused,
         [](ModeRig& rig) {
             rig.camera.disconnectOnFailedStart.store(true);
             rig.camera.startSucceeds.store(false);
             rig.process->SetMode(DORO_MODE_TRACKING);
             EXPECT_TRUE(rig.process->ModeNeedsRepair());
             rig.camera.startSucceeds.store(true);
         },
         DORO_MODE_TRACKING, none, M{DORO_MODE_TRACKING}, DORO_MODE_TRACKING, Calls{2, 0, 0}},
        {"MomentaryDropOutAtTrainingStartIsRepaired", Setup::Paused,
         [](ModeRig& rig) {
             rig.camera.disconnectOnFailedStart.store(true);
             rig.camera.startSucceeds.store(false);
             rig.process->SetMode(DORO_MODE_TRAINING);
             EXPECT_TRUE(rig.process->ModeNeedsRepair());
             rig.camera.startSucceeds.store(true);
         },
         DORO_MODE_TRAINING, none, M{DORO_MODE_TRAINING}, DORO_MODE_TRAINING, Calls{2, 0, 0}},
    };
}

class TrackerProcessModeTest : public testing::TestWithParam<ModeCase> {};

TEST_P(TrackerProcessModeTest, ReportsEveryModeChangeInOrder) {
    const ModeCase& row = GetParam();
    ModeRig rig(row.setup != Setup::FailedConstruction);
    ASSERT_NO_FATAL_FAILURE(Prepare(rig, row.setup));
    rig.listener.Clear();
    const Calls before = rig.Counts();

    row.action(rig);
    EXPECT_EQ(rig.process->GetMode(), row.modeAfterAction);
    EXPECT_EQ(rig.listener.Modes(), row.reportsOfAction);

    rig.listener.Clear();
    rig.process->Run();
    EXPECT_EQ(rig.listener.Modes(), row.reportsOfNextPass);
    EXPECT_EQ(rig.process->GetMode(), row.modeAfterNextPass);
    EXPECT_EQ(rig.Counts() - before, row.calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackerProcessModeTest, testing::ValuesIn(ModeCases()),
                         [](const testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.name);
                         });

// The same cycle on the running thread, with the plug-in changed from the
// test thread: tracking, cameras lost (5), back (6, then 3), tracking again,
// then a camera fault (4).
TEST(TrackerProcessModeThreadTest, RunningThreadReportsTheCameraCycleInOrder) {
    ModeRig rig(true);
    TrackerProcess& process = *rig.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    process.StartThread();
    const auto reported = [&](size_t count) {
        return processtest::WaitFor([&] { return rig.listener.Modes().size() >= count; });
    };

    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(reported(1));
    rig.camera.pending.store(true);
    rig.camera.status.store(ScriptedStatusCamera::kDisconnected);
    ASSERT_TRUE(reported(2));
    // Ready first, then no longer pending: the wait must not end while the
    // cameras still read as disconnected.
    rig.camera.status.store(ScriptedStatusCamera::kReady);
    rig.camera.pending.store(false);
    ASSERT_TRUE(reported(4));
    ASSERT_TRUE(processtest::WaitFor([&] { return process.GetMode() == DORO_MODE_PAUSED; }));
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(reported(5));
    rig.camera.status.store(3);
    ASSERT_TRUE(reported(6));
    process.StopThread();
    process.TryJoinFor(5000);
    ASSERT_FALSE(process.IsRunning());

    EXPECT_EQ(rig.listener.Modes(),
              (std::vector<DoroMode>{DORO_MODE_TRACKING, DORO_MODE_WAITING, DORO_MODE_CAMERAS_GONE,
                                     DORO_MODE_PAUSED, DORO_MODE_TRACKING, DORO_MODE_ERROR}));
    EXPECT_EQ(process.GetMode(), DORO_MODE_ERROR);
    // The fault stopped the cameras once; nothing else stopped them.
    EXPECT_EQ(rig.camera.stopCalls.load(), 1);
}

// Tracking frames stop while the cameras keep failing to start with a
// moment's drop-out, and flow from the first pass after they start; a
// restart repairs the mode at once, too.
TEST(TrackerProcessRepairTest, TrackingWithoutATrackerIsSetUpAgain) {
    ModeRig rig(true);
    TrackerProcess& process = *rig.process;
    ASSERT_NO_FATAL_FAILURE(Prepare(rig, Setup::Paused));
    rig.camera.disconnectOnFailedStart.store(true);
    rig.camera.startSucceeds.store(false);
    process.SetMode(DORO_MODE_TRACKING);
    process.Run();
    process.Run();
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
    EXPECT_TRUE(process.ModeNeedsRepair());
    EXPECT_EQ(rig.listener.trackerFrames.load(), 0);

    rig.camera.startSucceeds.store(true);
    process.Run();
    EXPECT_FALSE(process.ModeNeedsRepair());
    EXPECT_EQ(rig.listener.trackerFrames.load(), 1);
    process.Run();
    EXPECT_EQ(rig.listener.trackerFrames.load(), 2);

    // The same drop-out on a switch to training and back, repaired by a
    // restart rather than a pass.
    process.SetMode(DORO_MODE_PAUSED);
    rig.camera.startSucceeds.store(false);
    process.SetMode(DORO_MODE_TRACKING);
    EXPECT_TRUE(process.ModeNeedsRepair());
    rig.camera.startSucceeds.store(true);
    process.Restart();
    EXPECT_FALSE(process.ModeNeedsRepair());
    const int before = rig.listener.trackerFrames.load();
    process.Run();
    EXPECT_EQ(rig.listener.trackerFrames.load(), before + 1);
    EXPECT_EQ(rig.listener.Modes(),
              (std::vector<DoroMode>{DORO_MODE_TRACKING, DORO_MODE_PAUSED, DORO_MODE_TRACKING}));
}

// A plug-in that delivers the images of every camera but stamps none of
// them: frame id, time and sync value stay at their defaults. The test
// writes the pixels.
class UnstampedImageCamera : public ScriptedStatusCamera {
public:
    explicit UnstampedImageCamera(std::vector<std::string> keys)
        : ScriptedStatusCamera(std::move(keys)) {
        for (const std::string& key : this->keys())
            images[key] = std::make_unique<CameraImage>(static_cast<unsigned>(GetImageWidth()),
                                                        static_cast<unsigned>(GetImageHeight()));
        Fill(0, 10);
        Fill(1, 20);
    }
    void GetImages(std::map<std::string, CameraImage*>& out) override {
        for (auto& entry : images) out[entry.first] = entry.second.get();
    }
    void Fill(size_t camera, unsigned char value) {
        CameraImage& image = *images[keys()[camera]];
        std::fill(image.data, image.data + image.width * image.height, value);
    }

    std::map<std::string, std::unique_ptr<CameraImage>> images;
};

// An image set is new when the plug-in delivered other pixels, whatever its
// stamps say: a plug-in that never stamps still delivers every new set
// once, and an unchanged set is not handed out again.
TEST(TrackerProcessRawImageTest, ImagesWithoutStampsCountAsNewWhenTheirPixelsChange) {
    BasicModeRig<UnstampedImageCamera> rig(true);
    TrackerProcess& process = *rig.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    process.SetMode(DORO_MODE_TRACKING);
    TrackerListener caller;
    RawImageData data;
    const auto firstPixels = [&data](size_t camera) {
        return data.images.size() > camera && !data.images[camera].empty()
                   ? static_cast<int>(data.images[camera][0])
                   : -1;
    };

    process.Run();
    ASSERT_TRUE(process.GetRawImageData(data, &caller));
    EXPECT_EQ(firstPixels(0), 10);
    EXPECT_EQ(firstPixels(1), 20);
    process.Run();  // the same pixels again
    EXPECT_FALSE(process.GetRawImageData(data, &caller));

    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        rig.camera.Fill(1, static_cast<unsigned char>(20 + round));
        process.Run();
        ASSERT_TRUE(process.GetRawImageData(data, &caller));
        EXPECT_EQ(firstPixels(0), 10);
        EXPECT_EQ(firstPixels(1), 20 + round);
        EXPECT_FALSE(process.GetRawImageData(data, &caller));
    }
    // One changed pixel is a new image too.
    rig.camera.images[rig.camera.keys()[0]]->data[640 * 480 - 1] = 99;
    process.Run();
    ASSERT_TRUE(process.GetRawImageData(data, &caller));
    EXPECT_EQ(data.images[0].back(), 99);
}

// The measured frame rate: frames counted over a window that closes at the
// first frame more than 4 s after it opened, on a clock the test moves, so
// that the figure is exact however slow the machine runs.
TEST(TrackerProcessFrameRateTest, MeasuresFramesPerSecondOverAFourSecondWindow) {
    ModeRig rig(true);
    TrackerProcess& process = *rig.process;
    auto now = std::make_shared<std::atomic<double>>(100.0);
    process.SetFrameClock([now] { return now->load(); });
    ASSERT_NO_FATAL_FAILURE(Prepare(rig, Setup::Paused));
    EXPECT_EQ(process.GetMeasuredFramerate(), 0.0);

    // The window opens with the switch to tracking; 128 frames 1/32 s apart
    // reach exactly 4 s, which does not close it yet.
    process.SetMode(DORO_MODE_TRACKING);
    for (int frame = 1; frame <= 128; ++frame) {
        now->store(100.0 + frame / 32.0);
        process.Run();
    }
    ASSERT_EQ(rig.listener.trackerFrames.load(), 128);
    EXPECT_EQ(process.GetMeasuredFramerate(), 0.0);
    now->store(100.0 + 129 / 32.0);
    process.Run();
    EXPECT_DOUBLE_EQ(process.GetMeasuredFramerate(), 32.0);  // 129 frames in 4.03125 s

    // A new window opened there: one frame 8 s later gives 1/8 fps. Passes
    // without frame work (paused) count nothing and keep the last figure.
    now->store(now->load() + 8.0);
    process.Run();
    EXPECT_DOUBLE_EQ(process.GetMeasuredFramerate(), 0.125);
    process.SetMode(DORO_MODE_PAUSED);
    now->store(now->load() + 10.0);
    process.Run();
    EXPECT_DOUBLE_EQ(process.GetMeasuredFramerate(), 0.125);

    // Every mode set-up opens a new window: frames before it do not count.
    process.SetMode(DORO_MODE_TRACKING);
    now->store(now->load() + 5.0);
    process.Run();
    EXPECT_DOUBLE_EQ(process.GetMeasuredFramerate(), 0.2);
}

}  // namespace
