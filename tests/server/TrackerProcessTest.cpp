// The processing thread over the simulated camera plug-in in real-time
// pacing: tracking frames with the simulator's true poses and gap-free
// sequence numbers, mode reports, a clean stop, and listeners that come and
// go while frames flow.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/thread/exceptions.hpp>

#include "TestSupport.h"
#include "server/SimProcessUnit.h"
#include "server/TrackerProcess.h"
#include "simcam/SimCamTruth.h"
#include "tracking/PoseTestSupport.h"

namespace {

using processtest::SimProcessUnit;
using processtest::WaitFor;

// What a listener saw of one tracking frame, with the simulator's truth of
// the same frame (read in the callback, while the frame is the camera's
// current one).
struct Frame {
    int sequence = -1;
    double timestamp = 0.0;
    std::vector<DevicePose> poses;
    SimCamTruth truth;
};

class RecordingListener : public TrackerListener {
public:
    explicit RecordingListener(SimProcessUnit* unit = nullptr) : m_unit(unit) {}

    void OnTrackerData(TrackerData& data) override {
        Frame frame;
        frame.sequence = data.seqnumber;
        frame.timestamp = data.timestamp;
        frame.poses = data.target_poses;
        if (m_unit != nullptr && m_unit->truthOf != nullptr)
            m_unit->truthOf(m_unit->camera, &frame.truth);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(std::move(frame));
    }
    void OnTrackerMode(DoroMode& mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes.push_back(mode);
    }

    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<DoroMode> Modes() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_modes;
    }
    size_t FrameCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames.size();
    }
    bool SawMode(DoroMode mode) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (DoroMode m : m_modes)
            if (m == mode) return true;
        return false;
    }

private:
    SimProcessUnit* m_unit;
    std::mutex m_mutex;
    std::vector<Frame> m_frames;
    std::vector<DoroMode> m_modes;
};

TMatrix<float> TruePose(const SimCamTruth& truth, int target) {
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (const SimCamTruthPose& p : truth.poses) {
        if (p.targetId != target) continue;
        for (int k = 0; k < 16; ++k) pose.m[k] = static_cast<float>(p.pose[k]);
    }
    return pose;
}

class TrackerProcessRateTest : public testing::TestWithParam<double> {};

// In tracking mode every frame reaches the listener with the true poses of
// both targets, numbered 1, 2, ..., 31, 0, 1, ... without a gap; the mode
// changes are reported; after the stop no call arrives any more.
TEST_P(TrackerProcessRateTest, TracksTheSimulatedTargetsWithGapFreeSequenceNumbers) {
    SimProcessUnit unit(GetParam());
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    EXPECT_EQ(process.GetMode(), DORO_MODE_PAUSED);
    ASSERT_TRUE(process.InitTrackerProcess());
    // The simulated camera runs on the wall clock, so a busy machine can make
    // the thread miss camera frames; the pose smoothing would then lag behind
    // the jump for a few frames. This test is about the thread handing out
    // every pass's true poses, so it compares unsmoothed poses.
    process.DisableFiltering();
    RecordingListener listener(&unit);
    process.AddListener(&listener);
    process.StartThread();

    process.SetMode(DORO_MODE_TRACKING);
    EXPECT_EQ(process.GetMode(), DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return listener.FrameCount() >= 110; }));
    process.SetMode(DORO_MODE_PAUSED);
    ASSERT_TRUE(WaitFor([&] { return listener.SawMode(DORO_MODE_PAUSED); }));
    unit.Stop();
    EXPECT_FALSE(process.IsRunning());

    EXPECT_EQ(listener.Modes(), (std::vector<DoroMode>{DORO_MODE_TRACKING, DORO_MODE_PAUSED}));
    const std::vector<Frame> frames = listener.Frames();
    ASSERT_GE(frames.size(), 110u);
    EXPECT_EQ(frames.front().sequence, 1);
    int wraps = 0;
    for (size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 32) << "frame " << i;
        // Every pass tracked a new camera frame.
        EXPECT_GT(frames[i].timestamp, frames[i - 1].timestamp) << "frame " << i;
        if (frames[i].sequence == 0) ++wraps;
    }
    EXPECT_GE(wraps, 3);

    // Both targets are found in every frame, with their true poses.
    for (const Frame& frame : frames) EXPECT_EQ(frame.poses.size(), 2u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_DOUBLE_EQ(frame.timestamp, frame.truth.time);
        ASSERT_EQ(frame.poses.size(), 2u);
        for (const DevicePose& pose : frame.poses) {
            const int target = pose.name == "model1" ? 1 : 2;
            const TMatrix<float> truth = TruePose(frame.truth, target);
            EXPECT_LT(posetest::Distance(pose.transformation_matrix.GetTranslation(),
                                         truth.GetTranslation()),
                      0.0003f)
                << pose.name;
            EXPECT_LT(posetest::AngleBetween(pose.transformation_matrix, truth), 0.5f) << pose.name;
            EXPECT_EQ(pose.points.size(), 5u) << pose.name;
        }
    }

    // Stopped: nothing arrives any more.
    const size_t count = listener.FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.FrameCount(), count);
    process.RemoveListener(&listener);
}

INSTANTIATE_TEST_SUITE_P(Rates, TrackerProcessRateTest, testing::Values(60.0, 250.0),
                         [](const testing::TestParamInfo<double>& info) {
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

// One sequence counter numbers the frames of every mode: tracking frames,
// then training frames, then image-mode frames follow one another without a
// gap, each kind carrying what its mode produces.
TEST(TrackerProcessTest, FramesOfAllModesShareOneSequenceCounter) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    struct ModeFrames : TrackerListener {
        void OnTrackerData(TrackerData& data) override { Add(DORO_MODE_TRACKING, data.seqnumber); }
        void OnTrainerData(TrainerData& data) override {
            Add(DORO_MODE_TRAINING, data.seqnumber);
            std::lock_guard<std::mutex> lock(mutex);
            lastTraining = data;
        }
        void OnImageData(ImageData& data) override {
            Add(DORO_MODE_IMAGE, data.seqnumber);
            std::lock_guard<std::mutex> lock(mutex);
            images.push_back(data);
        }
        void Add(DoroMode mode, int sequence) {
            std::lock_guard<std::mutex> lock(mutex);
            frames.emplace_back(mode, sequence);
        }
        size_t Count(DoroMode mode) {
            std::lock_guard<std::mutex> lock(mutex);
            size_t count = 0;
            for (const auto& frame : frames) count += frame.first == mode ? 1 : 0;
            return count;
        }
        std::mutex mutex;
        std::vector<std::pair<DoroMode, int>> frames;
        TrainerData lastTraining;
        std::vector<ImageData> images;
    } listener;
    process.AddListener(&listener);
    process.StartThread();

    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return listener.Count(DORO_MODE_TRACKING) >= 10; }));
    process.SetMode(DORO_MODE_TRAINING);
    ASSERT_TRUE(WaitFor([&] { return listener.Count(DORO_MODE_TRAINING) >= 40; }));
    // The first training pass emptied the polled tracking frame.
    EXPECT_TRUE(process.GetTrackerData().target_poses.empty());
    process.SetMode(DORO_MODE_IMAGE);
    ASSERT_TRUE(WaitFor([&] { return listener.Count(DORO_MODE_IMAGE) >= 10; }));
    process.SetMode(DORO_MODE_PAUSED);
    unit.Stop();

    ASSERT_FALSE(listener.frames.empty());
    EXPECT_EQ(listener.frames.front(), std::make_pair(DORO_MODE_TRACKING, 1));
    const auto order = [](DoroMode mode) {
        const std::vector<DoroMode> requested = {DORO_MODE_TRACKING, DORO_MODE_TRAINING,
                                                 DORO_MODE_IMAGE};
        return std::find(requested.begin(), requested.end(), mode) - requested.begin();
    };
    for (size_t i = 1; i < listener.frames.size(); ++i) {
        ASSERT_EQ(listener.frames[i].second, (listener.frames[i - 1].second + 1) % 32)
            << "frame " << i;
        // The modes follow one another in the order they were requested.
        EXPECT_LE(order(listener.frames[i - 1].first), order(listener.frames[i].first));
    }

    // Training: after 40 frames the static markers have become model points,
    // with a square edge table whose diagonal holds no edge.
    const TrainerData& training = listener.lastTraining;
    EXPECT_EQ(training.state, 0);
    const size_t n = training.model.points.size();
    EXPECT_GE(n, 3u);
    ASSERT_EQ(training.model.edges.size(), n);
    for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(training.model.edges[i].size(), n);
        EXPECT_EQ(training.model.edges[i][i], -1.0f);
        for (size_t j = 0; j < n; ++j)
            EXPECT_EQ(training.model.edges[i][j], training.model.edges[j][i]);
    }
    EXPECT_EQ(training.data_indices.size(), n);

    // Image mode: the raw markers of both cameras, five per target.
    for (const ImageData& image : listener.images) {
        ASSERT_EQ(image.image_points.size(), 2u);
        EXPECT_EQ(image.image_points[0].size(), 10u);
        EXPECT_EQ(image.image_points[1].size(), 10u);
    }
    for (size_t i = 1; i < listener.images.size(); ++i)
        EXPECT_GT(listener.images[i].timestamp, listener.images[i - 1].timestamp);
}

// A listener that overrides only OnTrackerMode hears every mode change and
// nothing per frame; a GetTrackerData poller sees the frames advance.
TEST(TrackerProcessTest, ModeOnlyListenerHearsModeChangesAndPollingSeesFrames) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    class ModeListener : public TrackerListener {
    public:
        void OnTrackerMode(DoroMode& mode) override {
            std::lock_guard<std::mutex> lock(mutex);
            modes.push_back(mode);
            mode = DORO_MODE_ERROR;  // a changed copy affects nobody else
        }
        std::mutex mutex;
        std::vector<DoroMode> modes;
    } modeListener;
    RecordingListener recorder;
    process.AddListener(&modeListener);
    process.AddListener(&recorder);
    process.StartThread();

    process.SetMode(DORO_MODE_PAUSED);  // the current mode: nothing happens
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return process.GetTrackerData().target_poses.size() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return recorder.FrameCount() >= 3; }));
    process.SetMode(DORO_MODE_PAUSED);
    ASSERT_TRUE(WaitFor([&] { return recorder.SawMode(DORO_MODE_PAUSED); }));
    unit.Stop();

    EXPECT_EQ(modeListener.modes, (std::vector<DoroMode>{DORO_MODE_TRACKING, DORO_MODE_PAUSED}));
    EXPECT_EQ(recorder.Modes(), modeListener.modes);
    // The poll returns the last frame, numbered like the listener's last one.
    EXPECT_EQ(process.GetTrackerData().seqnumber, recorder.Frames().back().sequence);
}

// Frames made while no listener is registered still use up their numbers:
// after a gap without listeners, the numbers have advanced by the passes
// made meanwhile; each pass takes the newest camera frame, so there are as
// many passes as camera frames, or fewer when a busy machine delays one.
// The numbers wrap at 32, so a gap of 32 camera frames or more (a machine
// that stalled the test for over half a second) says nothing: such a gap is
// measured again.
TEST(TrackerProcessTest, FramesWithoutListenersUseUpSequenceNumbers) {
    SimProcessUnit unit(60.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    RecordingListener listener;
    process.AddListener(&listener);
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return listener.FrameCount() >= 3; }));
    Frame before;
    Frame after;
    int passed = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        process.RemoveListener(&listener);
        before = listener.Frames().back();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        process.AddListener(&listener);
        const size_t seen = listener.FrameCount();
        ASSERT_TRUE(WaitFor([&] { return listener.FrameCount() > seen; }));
        after = listener.Frames()[seen];
        passed = static_cast<int>(std::lround((after.timestamp - before.timestamp) * 60.0));
        if (passed < 32) break;
    }
    unit.Stop();

    EXPECT_GT(passed, 5);
    ASSERT_LT(passed, 32);
    const int advanced = ((after.sequence - before.sequence) % 32 + 32) % 32;
    EXPECT_GT(advanced, 1) << "the frames without listeners used up their numbers";
    EXPECT_LE(advanced, passed);
}

// A caller that only polls (no listener registered) sees each frame with
// its own sequence number: the numbers move on with the frames instead of
// staying at the number of the last frame a listener was given.
TEST(TrackerProcessTest, PolledFramesCarryTheirOwnSequenceNumbers) {
    SimProcessUnit unit(60.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return process.GetTrackerData().target_poses.size() == 2; }));

    // Two polls of different frames (their time stamps differ) carry
    // different numbers, and the number of a polled frame stays with it.
    const TrackerData first = process.GetTrackerData();
    ASSERT_TRUE(WaitFor([&] { return process.GetTrackerData().timestamp > first.timestamp; }));
    const TrackerData second = process.GetTrackerData();
    unit.Stop();

    EXPECT_NE(first.seqnumber, second.seqnumber);
    const int passed = static_cast<int>(std::lround((second.timestamp - first.timestamp) * 60.0));
    const int advanced = ((second.seqnumber - first.seqnumber) % 32 + 32) % 32;
    EXPECT_GE(advanced, 1);
    if (passed < 32) {
        EXPECT_LE(advanced, passed);
    }
}

// Without a camera plug-in the thread cannot be initialised and goes to
// error mode; a mode request from there ends in error mode again. The
// listeners hear each of these, in order, once the loop runs.
TEST(TrackerProcessTest, WithoutPluginEveryInitialisationEndsInErrorMode) {
    zavtest::TempDir dir;
    TrackerProcess process(dir.path(), nullptr, DORO_MODE_PAUSED);
    EXPECT_EQ(process.GetMode(), DORO_MODE_PAUSED);
    EXPECT_FALSE(process.InitTrackerProcess());
    EXPECT_EQ(process.GetMode(), DORO_MODE_ERROR);
    // A request from mode 4 ends in 4 again and queues a single report.
    process.SetMode(DORO_MODE_TRACKING);
    EXPECT_EQ(process.GetMode(), DORO_MODE_ERROR);
    process.SetMode(DORO_MODE_ERROR);  // the current mode: nothing happens

    RecordingListener listener;
    process.AddListener(&listener);
    process.TryJoinFor(1000);  // never started: returns at once
    process.StartThread();
    ASSERT_TRUE(WaitFor([&] { return listener.Modes().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(listener.Modes(), (std::vector<DoroMode>{DORO_MODE_ERROR, DORO_MODE_ERROR}));
    EXPECT_EQ(listener.FrameCount(), 0u);
    process.StopThread();
    process.TryJoinFor(2000);
    EXPECT_FALSE(process.IsRunning());
}

// Joining from the processing thread itself is refused with the thread
// library's deadlock error instead of hanging.
TEST(TrackerProcessTest, JoiningFromTheProcessingThreadThrows) {
    zavtest::TempDir dir;
    TrackerProcess process(dir.path(), nullptr, DORO_MODE_PAUSED);
    EXPECT_FALSE(process.InitTrackerProcess());  // queues a report of mode 4
    struct JoiningListener : TrackerListener {
        explicit JoiningListener(TrackerProcess& p) : process(p) {}
        void OnTrackerMode(DoroMode&) override {
            try {
                process.TryJoinFor(1000);
            } catch (const boost::thread_resource_error&) {
                refused = true;
            }
            called = true;
        }
        TrackerProcess& process;
        std::atomic<bool> refused{false};
        std::atomic<bool> called{false};
    } listener(process);
    process.AddListener(&listener);
    process.StartThread();
    ASSERT_TRUE(WaitFor([&] { return listener.called.load(); }));
    EXPECT_TRUE(listener.refused.load());
}

// Destroying a running thread object stops the loop and waits for it
// before anything is freed (a pass in progress must not touch freed
// members).
TEST(TrackerProcessTest, DestroyingARunningThreadStopsItFirst) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    ASSERT_TRUE(unit.process->InitTrackerProcess());
    RecordingListener listener;
    unit.process->AddListener(&listener);
    unit.process->StartThread();
    unit.process->SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return listener.FrameCount() >= 5; }));
    unit.process.reset();
    const size_t count = listener.FrameCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(listener.FrameCount(), count);
}

// Listeners added and removed from several threads while frames flow and
// the mode changes: once RemoveListener has returned, that listener receives
// no further call, and the listeners that stay see every frame in order.
TEST(TrackerProcessTest, ConcurrentListenersComeAndGoWhileFramesFlow) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());

    struct CheckedListener : TrackerListener {
        void OnTrackerData(TrackerData&) override {
            if (!registered.load()) ++lateCalls;
            ++frames;
        }
        void OnTrackerMode(DoroMode&) override {
            if (!registered.load()) ++lateCalls;
        }
        std::atomic<bool> registered{false};
        std::atomic<int> lateCalls{0};
        std::atomic<int> frames{0};
    };
    RecordingListener steady;
    process.AddListener(&steady);
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);

    std::atomic<bool> stop{false};
    const int kChurners = 4;
    std::vector<CheckedListener> churned(kChurners);
    std::vector<std::thread> threads;
    for (int t = 0; t < kChurners; ++t) {
        threads.emplace_back([&, t] {
            CheckedListener& mine = churned[static_cast<size_t>(t)];
            while (!stop.load()) {
                mine.registered.store(true);
                process.AddListener(&mine);
                if (t % 2 == 0) process.AddListener(&mine);  // twice: one removal drops both
                std::this_thread::sleep_for(std::chrono::milliseconds(1 + t));
                process.RemoveListener(&mine);
                mine.registered.store(false);
            }
        });
    }
    threads.emplace_back([&] {
        while (!stop.load()) {
            const TrackerData data = process.GetTrackerData();
            EXPECT_LE(data.target_poses.size(), 2u);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    threads.emplace_back([&] {
        // Pauses and resumes tracking now and then.
        for (int i = 0; i < 3 && !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            process.SetMode(DORO_MODE_PAUSED);
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            process.SetMode(DORO_MODE_TRACKING);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return steady.FrameCount() >= 150; }));
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    unit.Stop();

    int churnedFrames = 0;
    for (CheckedListener& listener : churned) {
        EXPECT_EQ(listener.lateCalls.load(), 0);
        churnedFrames += listener.frames.load();
    }
    EXPECT_GT(churnedFrames, 0);
    const std::vector<Frame> frames = steady.Frames();
    for (size_t i = 1; i < frames.size(); ++i)
        ASSERT_EQ(frames[i].sequence, (frames[i - 1].sequence + 1) % 32) << "frame " << i;
    process.RemoveListener(&steady);
}

// Raw camera images: each new image set reaches every caller once, a caller
// that asks again before the next camera frame gets false, a new caller
// gets the current set, and a caller's delivery record goes away when the
// caller is released or its listener removed.
TEST(TrackerProcessTest, RawImagesReachEachCallerOncePerNewSet) {
    SimProcessUnit unit(60.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    ASSERT_TRUE(process.InitTrackerProcess());
    TrackerListener first;
    TrackerListener second;
    RawImageData data;
    // No frame yet: nothing to deliver, and the record stays untouched.
    EXPECT_FALSE(process.GetRawImageData(data, &first));
    EXPECT_EQ(data.width, 0);
    EXPECT_TRUE(data.images.empty());

    // Frames without images (transfer off) bring nothing new either.
    RecordingListener frames;
    process.AddListener(&frames);
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);
    ASSERT_TRUE(WaitFor([&] { return frames.FrameCount() >= 5; }));
    EXPECT_FALSE(process.GetRawImageData(data, &first));
    EXPECT_TRUE(data.images.empty());

    unit.camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_ON);
    ASSERT_TRUE(WaitFor([&] { return process.GetRawImageData(data, &first); }));

    // Paused: no new frame arrives any more.
    process.SetMode(DORO_MODE_PAUSED);
    process.GetRawImageData(data, &first);  // the last set, if not fetched yet
    EXPECT_FALSE(process.GetRawImageData(data, &first));

    RawImageData other;
    ASSERT_TRUE(process.GetRawImageData(other, &second));  // a new caller gets the current set
    EXPECT_FALSE(process.GetRawImageData(other, &second));
    EXPECT_EQ(other.width, unit.camera->GetImageWidth());
    EXPECT_EQ(other.height, unit.camera->GetImageHeight());
    ASSERT_EQ(other.images.size(), static_cast<size_t>(unit.camera->GetNumCameras()));
    for (const std::vector<unsigned char>& image : other.images) {
        ASSERT_EQ(image.size(), static_cast<size_t>(other.width) * other.height);
        // The rendered markers are in the picture.
        EXPECT_EQ(*std::max_element(image.begin(), image.end()), 255);
    }
    EXPECT_EQ(process.ImageCallerCount(), 2u);

    // Only the second camera transfers: one array, holding that camera's
    // image.
    process.SetMode(DORO_MODE_TRACKING);
    std::string key;
    ASSERT_EQ(unit.camera->GetCameraKey(1, key), 0);
    unit.camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_OFF);
    unit.camera->SetImageTransfer(key, IMAGE_TRANSFER_ON);
    ASSERT_TRUE(WaitFor(
        [&] { return process.GetRawImageData(other, &second) && other.images.size() == 1; }));
    process.SetMode(DORO_MODE_PAUSED);
    process.GetRawImageData(other, &second);  // the last set, if not fetched yet
    std::map<std::string, CameraImage*> images;
    unit.camera->GetImages(images);
    ASSERT_EQ(images.count(key), 1u);
    const CameraImage& image = *images[key];
    ASSERT_EQ(other.images.size(), 1u);
    ASSERT_EQ(other.images[0].size(), static_cast<size_t>(image.width) * image.height);
    EXPECT_TRUE(std::equal(other.images[0].begin(), other.images[0].end(), image.data));

    // A released caller is forgotten; asking again starts a new record,
    // which hands it the current set once more.
    process.ReleaseImageCaller(&first);
    EXPECT_EQ(process.ImageCallerCount(), 1u);
    EXPECT_TRUE(process.GetRawImageData(data, &first));
    EXPECT_EQ(process.ImageCallerCount(), 2u);
    // Removing a listener drops its record too, registered or not.
    process.AddListener(&second);
    process.RemoveListener(&second);
    process.RemoveListener(&first);
    EXPECT_EQ(process.ImageCallerCount(), 0u);
    unit.Stop();
    process.RemoveListener(&frames);
}

// The image-transfer lease, measured with a clock the test moves: in
// tracking mode transfer is switched off for every camera group once 4 s
// passed since the last image request; in training and image mode it stays
// on however long nobody asks.
TEST(TrackerProcessTest, ImageTransferLeaseRunsOutOnlyOutsideTrainingAndImageMode) {
    SimProcessUnit unit(250.0);
    ASSERT_NE(unit.camera, nullptr);
    TrackerProcess& process = *unit.process;
    auto now = std::make_shared<std::atomic<double>>(1000.0);
    process.SetLeaseClock([now] { return now->load(); });
    ASSERT_TRUE(process.InitTrackerProcess());
    unit.camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_ON);
    auto transferring = [&] {
        std::map<std::string, CameraImage*> images;
        unit.camera->GetImages(images);
        return !images.empty();
    };
    struct FrameCounter : TrackerListener {
        void OnTrackerData(TrackerData&) override { ++frames; }
        void OnImageData(ImageData&) override { ++frames; }
        std::atomic<int> frames{0};
    } counter;
    // Waits for a few more passes with frame work.
    auto somePasses = [&] {
        const int seen = counter.frames.load();
        return WaitFor([&] { return counter.frames.load() >= seen + 5; });
    };
    process.AddListener(&counter);
    process.StartThread();
    process.SetMode(DORO_MODE_TRACKING);

    RawImageData data;
    ASSERT_TRUE(WaitFor([&] { return process.GetRawImageData(data, &counter); }));
    EXPECT_TRUE(process.IsImageTransferActive());
    now->store(1003.9);  // still inside the lease
    ASSERT_TRUE(somePasses());
    EXPECT_TRUE(process.IsImageTransferActive());
    EXPECT_TRUE(transferring());
    now->store(1004.5);
    EXPECT_TRUE(WaitFor([&] { return !process.IsImageTransferActive(); }));
    EXPECT_FALSE(transferring());

    for (DoroMode mode : {DORO_MODE_IMAGE, DORO_MODE_TRAINING}) {
        SCOPED_TRACE(mode);
        process.SetMode(mode);
        unit.camera->SetGroupImageTransfer(0, IMAGE_TRANSFER_ON);
        process.GetRawImageData(data, &counter);  // renews the lease at 1004.5
        now->store(1100.0);
        if (mode == DORO_MODE_IMAGE) {
            ASSERT_TRUE(somePasses());
        } else {
            // Training passes deliver no frame before the trainer has a
            // model: wait the same way on the loop's sleeps.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(process.IsImageTransferActive());
        EXPECT_TRUE(transferring());
        now->store(1004.5);
    }
    // Out of training mode the lease, long over, ends at the next pass.
    now->store(1100.0);
    process.SetMode(DORO_MODE_PAUSED);
    EXPECT_TRUE(WaitFor([&] { return !process.IsImageTransferActive(); }));
    EXPECT_FALSE(transferring());
    unit.Stop();
    process.RemoveListener(&counter);
}

}  // namespace
