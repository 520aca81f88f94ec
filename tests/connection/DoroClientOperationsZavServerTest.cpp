// The connection's command operations against the real zav-server over the
// simulated camera: values that travel both ways, the server's status for
// deprecated commands, and the exchanges of several messages.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/DoroClient.h"
#include "connection/ZavServerProcess.h"
#include "protocol/RawImageData.h"
#include "remote/ShmTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Points HOME at another folder while it lives: the client and the server
// share the machine and the user, not necessarily the HOME.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        const char* previous = std::getenv("HOME");
        m_hadHome = previous != nullptr;
        if (m_hadHome) m_previous = previous;
        setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_hadHome) {
            setenv("HOME", m_previous.c_str(), 1);
        } else {
            unsetenv("HOME");
        }
    }

private:
    bool m_hadHome = false;
    std::string m_previous;
};

DoroClientTimeouts ServerTimeouts() {
    DoroClientTimeouts timeouts;
    timeouts.reply = 2.0;
    return timeouts;
}

std::unique_ptr<DoroClient> FirstConnectionWhenReady(const std::string& suffix) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        auto client = std::make_unique<DoroClient>(suffix, ServerTimeouts());
        int error = 0;
        client->Connect("127.0.0.1", 0, 0, nullptr, &error);
        if (error == 0) return client;
        if (client->IsConnected()) client->Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

// One connection per attempt, until the server has made its segments and
// its cameras report ready. What the attempts print is dropped.
std::unique_ptr<DoroClient> ConnectWhenReady(const std::string& suffix) {
    testing::internal::CaptureStdout();
    std::unique_ptr<DoroClient> client = FirstConnectionWhenReady(suffix);
    testing::internal::GetCapturedStdout();
    return client;
}

// A zav-server on the simulated camera and a client connected to it, with a
// HOME of its own (not the server's).
struct ServerWithClient {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server{home, names.suffix()};
    const zavtest::TempDir clientHome;
    const ScopedHome scopedHome{clientHome.path()};
    std::unique_ptr<DoroClient> client = ConnectWhenReady(names.suffix());
};

// The calibration download gives the two cameras' calibration files as the
// server has them, without a word on stderr.
void ExpectTheServersCalibrations(DoroClient& client, const zavtest::ZavServerHome& home,
                                  const zavtest::ZavServerProcess& server) {
    std::vector<std::string> calibrations;
    testing::internal::CaptureStderr();
    EXPECT_EQ(client.DownloadCalibrationData(calibrations), 0) << server.Output();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(calibrations.size(), 2u);
    for (std::size_t camera = 0; camera < calibrations.size(); ++camera) {
        const std::string file = home.folder() + "/kesa_cam" + std::to_string(camera) + ".cam";
        EXPECT_EQ(calibrations[camera], zavtest::ReadFile(file)) << camera;
        EXPECT_FALSE(calibrations[camera].empty()) << camera;
    }
}

TEST(DoroClientOperationsZavServerTest, OperationsAgainstTheServer) {
    ServerWithClient unit;
    std::unique_ptr<DoroClient>& client = unit.client;
    const zavtest::ZavServerHome& home = unit.home;
    const zavtest::ZavServerProcess& server = unit.server;
    ASSERT_NE(client, nullptr) << server.Output();

    // Values that the server keeps come back as they were set.
    EXPECT_EQ(client->SetPositionFilter(0.3), 0);
    double filter = 0.0;
    EXPECT_EQ(client->GetPositionFilter(filter), 0);
    EXPECT_DOUBLE_EQ(filter, 0.3);
    double framerate = 0.0;
    EXPECT_EQ(client->GetFramerate(framerate), 0);
    EXPECT_GT(framerate, 0.0);
    EXPECT_EQ(client->GetNumCameras(), 0);
    int count = 0;
    client->GetNumCamerasCached(count);
    EXPECT_EQ(count, 2);
    std::string version;
    EXPECT_EQ(client->GetVersionInfo(version), 0);
    EXPECT_EQ(version, client->PeerVersion());
    // The intensity arrives as the double the server writes.
    int intensity = -1;
    EXPECT_EQ(client->GetPanelIntensity(intensity), 0);
    EXPECT_GE(intensity, 0);
    ModelList models;
    EXPECT_EQ(client->GetModelList(models), 0);
    DoroMode mode{};
    EXPECT_EQ(client->GetTrackerMode(mode), 0);

    // A deprecated command: the server's 4, with the operation's report.
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->SetLegacyValue41(5), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "MSG_COMMUNICATION_ERROR at 158\n");
    // Command 42, which every connect asks: the server's 4 is its expected
    // answer and reported as no error.
    int legacy = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->GetLegacyValue42(legacy), 4);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(legacy, -1);
    // The connection goes on after it.
    EXPECT_EQ(client->SystemCheck(), 0);

    // Calibration download through the server's temporary copies: the
    // cameras' calibration files as the server has them.
    ExpectTheServersCalibrations(*client, home, server);
    EXPECT_FALSE(std::filesystem::exists(unit.clientHome.path() + "/.norvektemp"));
    // The acknowledgement lets the server remove its copies.
    const std::string copies = home.home() + "/.norvektemp";
    const auto removalDeadline = Clock::now() + std::chrono::seconds(2);
    while (!std::filesystem::is_empty(copies) && Clock::now() < removalDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::is_empty(copies));
    std::string missing = "kept";
    EXPECT_EQ(client->CalibrationDataDownload(7, missing), 9);
    EXPECT_EQ(missing, "kept");

    // The log download ends without waiting for a log that never comes.
    const zavtest::TempDir work;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const auto start = Clock::now();
    EXPECT_EQ(client->GetLog(), 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::filesystem::current_path(previous);
    EXPECT_LT(seconds, 2.0);
    EXPECT_FALSE(zavtest::ReadFile(work.file("zav.log")).empty());
    EXPECT_EQ(client->SystemCheck(), 0);

    client->Disconnect();
}

// A shutter that cannot be saved (a folder stands where server.cfg is
// renamed to, which stops root too) is answered with the failure status,
// not as done; the server's log names the reason, and the shutter is in
// force.
TEST(DoroClientOperationsZavServerTest, AShutterThatCannotBeSavedIsAnsweredAsAFailure) {
    ServerWithClient unit;
    std::unique_ptr<DoroClient>& client = unit.client;
    const zavtest::ZavServerHome& home = unit.home;
    const zavtest::ZavServerProcess& server = unit.server;
    ASSERT_NE(client, nullptr) << server.Output();
    CameraConfiguration camera;
    ASSERT_EQ(client->GetCameraConfiguration(camera), 0);
    const float shutter =
        camera.shutter_range.x + (camera.shutter_range.y - camera.shutter_range.x) / 3;

    std::filesystem::create_directories(home.folder() + "/server.cfg/in-the-way");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->SetShutter(shutter), 4);
    testing::internal::GetCapturedStdout();
    float inForce = 0.0f;
    EXPECT_EQ(client->GetShutter(inForce), 0);
    EXPECT_NEAR(inForce, shutter, 1e-5f);
    const std::string log = zavtest::ReadFile(home.folder() + "/zavtrack.log");
    EXPECT_NE(log.find("the tracker settings could not be saved"), std::string::npos) << log;
    EXPECT_NE(log.find("Is a directory"), std::string::npos) << log;
    client->Disconnect();
}

// The server's user keeps the temporary folder elsewhere, with a symbolic
// link of its name in the server's HOME: client and server agree on the
// folder, and the calibration comes through it.
TEST(DoroClientOperationsZavServerTest, CalibrationThroughALinkedTemporaryFolder) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    const zavtest::TempDir elsewhere;
    ASSERT_EQ(symlink(elsewhere.path().c_str(), (home.home() + "/.norvektemp").c_str()), 0);
    zavtest::ZavServerProcess server(home, names.suffix());
    std::unique_ptr<DoroClient> client = ConnectWhenReady(names.suffix());
    ASSERT_NE(client, nullptr) << server.Output();

    ExpectTheServersCalibrations(*client, home, server);
    client->Disconnect();
}

}  // namespace
