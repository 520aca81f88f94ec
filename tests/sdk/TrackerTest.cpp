// The tracker object as an application uses it, through the shared library:
// construction and its defaults, the calibration hints, failures, the frame
// fan-out to several listeners against the simulator's truth, listeners that
// throw or remove themselves, the count of Tracker objects, and the REST
// server switch.

#include "zavsdk/Tracker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "sdk/SdkSimFolder.h"
#include "zavsdk/Exceptions.h"
#include "zavsdk/Sdk.h"

namespace {

using Norvek::Utils::ZavString;
using Norvek::Utils::ZavVector;
using Norvek::zavsdk::Listener;
using Norvek::zavsdk::Tracker;
using Norvek::zavsdk::TrackerData;
using Norvek::zavsdk::TrackerMode;
using Clock = std::chrono::steady_clock;

const char* const kDownload = "http://www.norvek.example/zavsw/calibrations/kesa_";

std::unique_ptr<Tracker> MakeTracker(const sdktest::SdkSimFolder& folder) {
    return std::make_unique<Tracker>(ZavString(folder.path().c_str()), ZavString(), ZavString(),
                                     ZavString(sdktest::SdkSimFolder::kGrabber));
}

bool WaitFor(const std::function<bool()>& done, double seconds = 60.0) {
    const Clock::time_point end =
        Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Keeps a copy of every frame and every mode it receives.
class RecordingListener : public Listener {
public:
    void OnTrackerData(const TrackerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frames.push_back(data);
    }
    void OnTrackerMode(TrackerMode mode) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_modes.push_back(mode);
    }
    std::vector<TrackerData> frames() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    std::vector<TrackerMode> modes() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_modes;
    }
    // True once a frame holding both targets has arrived.
    bool HasFullFrame() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_frames.begin(), m_frames.end(),
                           [](const TrackerData& f) { return f.targets.size() == 2; });
    }

private:
    mutable std::mutex m_mutex;
    std::vector<TrackerData> m_frames;
    std::vector<TrackerMode> m_modes;
};

// Expects each target of the frame at its true pose: translation in the
// last column of the row-major matrix, the rotation within half a degree.
void ExpectTruePoses(const TrackerData& frame) {
    ASSERT_EQ(frame.targets.size(), 2u);
    for (const Norvek::zavsdk::TargetPose& target : frame.targets) {
        SCOPED_TRACE(target.name.c_str());
        const int id = std::string(target.name.c_str()) == "model1" ? 1 : 2;
        const TMatrix<float> truth = sdktest::TruePose(sdktest::Scene()[id - 1]);
        for (int r = 0; r < 3; ++r) {
            EXPECT_NEAR(target.pose[4 * r + 3], truth(r, 3), 0.0005f) << "row " << r;
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(target.pose[4 * r + c], truth(r, c), 0.009f) << r << "," << c;
            }
        }
        for (int c = 0; c < 3; ++c) EXPECT_EQ(target.pose[12 + c], 0.0f);
        EXPECT_EQ(target.pose[15], 1.0f);
        // Matched points in ascending id.
        EXPECT_FALSE(target.points.empty());
        for (std::uint64_t i = 1; i < target.points.size(); ++i) {
            EXPECT_LT(target.points[i - 1].id, target.points[i].id);
        }
    }
}

// True when something accepts TCP connections on the loopback port.
bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// A loopback port that was free a moment ago.
int FreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(TrackerTest, ConstructionLoadsTheFolderDefaultsAndPrintsNothingWhenCalibrated) {
    sdktest::SdkSimFolder folder;
    simfixture::WriteFile(folder.file("server.cfg"), "[Triggering]\nTriggerFrequency=250\n");
    testing::internal::CaptureStdout();
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_STREQ(tracker->GetConfigPath().c_str(), folder.path().c_str());
    // "server.cfg" gave the frame rate, "models.db" the two models.
    EXPECT_DOUBLE_EQ(tracker->GetFramerate(), 250.0);
    const ZavVector<Norvek::zavsdk::TargetStatus> targets = tracker->GetTargetList();
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_STREQ(targets[0].name.c_str(), "model1");
    EXPECT_STREQ(targets[1].name.c_str(), "model2");
    EXPECT_EQ(tracker->Systemcheck(), Norvek::zavsdk::OK);
    EXPECT_EQ(tracker->GetUncalibratedCameraUrls(false).size(), 0u);
}

TEST(TrackerTest, CamerasWithoutCalibrationArePrintedAtConstruction) {
    sdktest::SdkSimFolder folder(false);
    std::string expected = "Calibration information for the cameras:\n";
    for (const std::string& key : folder.keys()) {
        expected += key + ": download location: " + kDownload + key + ".cam\n";
    }
    expected += "Please download these files and copy them to your config directory at \"" +
                folder.path() + "\"\n";

    // The cameras cannot start without their calibrations; the hints are
    // printed before the failure reaches the application.
    testing::internal::CaptureStdout();
    bool failed = false;
    try {
        MakeTracker(folder);
    } catch (const Norvek::TrackerException&) {
        failed = true;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
    EXPECT_TRUE(failed);

    // With the files in place the same folder starts, and asks for nothing.
    simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), folder.path());
    testing::internal::CaptureStdout();
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Every camera's location, silently, in camera order.
    testing::internal::CaptureStdout();
    const ZavVector<ZavString> connected = tracker->GetConnectedCameraUrls(true);
    EXPECT_EQ(tracker->GetUncalibratedCameraUrls(true).size(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(connected.size(), folder.keys().size());
    for (std::size_t i = 0; i < connected.size(); ++i) {
        EXPECT_EQ(std::string(connected[i].c_str()), kDownload + folder.keys()[i] + ".cam");
    }

    // No keys: nothing at all is printed, not even the closing line.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Norvek::zavsdk::GetCameraUrls({}, false).size(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(TrackerTest, ConstructionFailureReachesTheApplicationWithItsType) {
    sdktest::SdkSimFolder folder;
    // A camera plug-in that is not in the folder: the core's exception, as
    // it was thrown.
    try {
        Tracker tracker(ZavString(folder.path().c_str()), ZavString(), ZavString(),
                        ZavString("nosuchgrabber"));
        FAIL() << "the constructor succeeded";
    } catch (const Norvek::ZAVException& failure) {
        EXPECT_EQ(typeid(failure), typeid(Norvek::TrackerException)) << failure.what();
        EXPECT_NE(std::string(failure.what()).find("nosuchgrabber.xml could not be found"),
                  std::string::npos)
            << failure.what();
    }
    // The library is usable again afterwards.
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    EXPECT_EQ(tracker->Systemcheck(), Norvek::zavsdk::OK);
}

TEST(TrackerTest, FramesReachEveryListenerWithTheTruePoses) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    RecordingListener first;
    RecordingListener second;
    tracker->AddTrackerListener(&first);
    tracker->AddTrackerListener(&second);
    tracker->Start();
    ASSERT_TRUE(WaitFor([&] { return first.HasFullFrame() && second.HasFullFrame(); }));
    ASSERT_TRUE(WaitFor([&] { return first.frames().size() >= 40; }));
    tracker->RemoveTrackerListener(&first);
    tracker->RemoveTrackerListener(&second);
    tracker->Pause();

    const std::vector<TrackerData> seen = first.frames();
    const std::vector<TrackerData> alsoSeen = second.frames();
    // Both listeners saw the same frames, in the same order.
    ASSERT_EQ(seen.size(), alsoSeen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].timestamp, alsoSeen[i].timestamp);
        EXPECT_EQ(seen[i].seqnumber, alsoSeen[i].seqnumber);
        EXPECT_EQ(seen[i].targets.size(), alsoSeen[i].targets.size());
    }
    // Sequence numbers run 0 to 31 and wrap.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].seqnumber, (seen[i - 1].seqnumber + 1) % 32) << "frame " << i;
        EXPECT_GE(seen[i].seqnumber, 0);
    }
    ExpectTruePoses(seen.back());

    // The last frame kept by the library is the last one handed out.
    const TrackerData last = tracker->GetSingleMeasurement();
    EXPECT_GE(last.timestamp, seen.back().timestamp);
    ExpectTruePoses(last);

    // The mode changes reached both listeners.
    for (const RecordingListener* listener : {&first, &second}) {
        const std::vector<TrackerMode> modes = listener->modes();
        ASSERT_FALSE(modes.empty());
        EXPECT_EQ(modes.front(), Norvek::zavsdk::MODE_TRACKING);
    }
}

// Throws from both callbacks, alternating a core exception and a standard
// one.
class ThrowingListener : public Listener {
public:
    void OnTrackerData(const TrackerData&) override {
        if (++calls % 2 == 0) throw Norvek::NotFoundException("listener failure");
        throw std::runtime_error("listener failure");
    }
    void OnTrackerMode(TrackerMode) override { throw std::runtime_error("mode failure"); }
    std::atomic<int> calls{0};
};

TEST(TrackerTest, AListenerThatThrowsStopsNeitherTheOthersNorTracking) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    ThrowingListener throwing;
    RecordingListener recording;
    tracker->AddTrackerListener(&throwing);
    tracker->AddTrackerListener(&recording);
    tracker->Start();
    EXPECT_TRUE(WaitFor([&] { return recording.frames().size() >= 30; }));
    EXPECT_GE(throwing.calls.load(), 30);
    tracker->Pause();
    tracker->RemoveTrackerListener(&throwing);
    tracker->RemoveTrackerListener(&recording);
    const std::vector<TrackerMode> modes = recording.modes();
    EXPECT_NE(std::find(modes.begin(), modes.end(), Norvek::zavsdk::MODE_TRACKING), modes.end());
    EXPECT_EQ(tracker->Systemcheck(), Norvek::zavsdk::OK);
}

// Removes itself from the listeners on its first mode report, which is
// allowed from OnTrackerMode.
class LeavingListener : public Listener {
public:
    explicit LeavingListener(Tracker& tracker) : m_tracker(tracker) {}
    void OnTrackerMode(TrackerMode) override {
        ++reports;
        m_tracker.RemoveTrackerListener(this);
    }
    std::atomic<int> reports{0};

private:
    Tracker& m_tracker;
};

TEST(TrackerTest, AListenerMayRemoveItselfWhileAModeReportGoesOut) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    LeavingListener leaving(*tracker);
    RecordingListener staying;
    tracker->AddTrackerListener(&leaving);
    tracker->AddTrackerListener(&staying);
    tracker->Start();
    tracker->Pause();
    ASSERT_TRUE(WaitFor([&] { return staying.modes().size() >= 2; }));
    tracker->RemoveTrackerListener(&staying);
    // The report that removed the first listener still reached the second.
    EXPECT_EQ(leaving.reports.load(), 1);
    EXPECT_EQ(staying.modes(), (std::vector<TrackerMode>{Norvek::zavsdk::MODE_TRACKING,
                                                         Norvek::zavsdk::MODE_PAUSED}));
}

TEST(TrackerTest, DestroyingOneTrackerKeepsTheTrackerOfTheOthers) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> kept = MakeTracker(folder);
    std::unique_ptr<Tracker> dropped = MakeTracker(folder);
    dropped.reset();
    EXPECT_EQ(kept->Systemcheck(), Norvek::zavsdk::OK);

    RecordingListener listener;
    kept->AddTrackerListener(&listener);
    kept->Start();
    EXPECT_TRUE(WaitFor([&] { return listener.HasFullFrame(); }));
    kept->Pause();
    kept->RemoveTrackerListener(&listener);

    // Shutdown stops the tracker whatever the count; a later Shutdown and the
    // destruction are harmless.
    Tracker::Shutdown();
    EXPECT_EQ(kept->Systemcheck(), Norvek::zavsdk::NOT_INITIALIZED);
    Tracker::Shutdown();
    kept.reset();
}

TEST(TrackerTest, RestServerSwitches) {
    // With no server, switching off is harmless.
    Tracker::DisableRestServer();
    Tracker::DisableSharedMemory();
    Tracker::Shutdown();

    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    const int port = FreePort();
    const ZavString portText(std::to_string(port).c_str());
    // Twice on the same port: the first server is gone before the second binds.
    Tracker::EnableRestServer(ZavString("127.0.0.1"), portText, 0);
    Tracker::EnableRestServer(ZavString("127.0.0.1"), portText, 0);
    EXPECT_TRUE(Accepts(port));
    Tracker::DisableRestServer();
    EXPECT_FALSE(Accepts(port));
    Tracker::DisableRestServer();

    // A port that cannot be resolved: the network error reaches the caller
    // and no server is left behind.
    EXPECT_THROW(Tracker::EnableRestServer(ZavString("127.0.0.1"), ZavString("nosuchservice"), 0),
                 Norvek::HttpException);

    // After Shutdown the interface is still there: the server can be started
    // again and Shutdown stops it.
    Tracker::Shutdown();
    Tracker::EnableRestServer(ZavString("127.0.0.1"), portText, 0);
    EXPECT_TRUE(Accepts(port));
    Tracker::Shutdown();
    EXPECT_FALSE(Accepts(port));
}

}  // namespace
