/*
 * Tests the server's run path in two ways. The first test calls the report of uncalibrated cameras
 * in-process, against a fake tracker and a string stream. The others start the real program as a
 * child process, with output and errors redirected to files, and judge it by HTTP replies, exit
 * status and those files. One fixture prepares the folder the child reads, and its process id
 * links starting, waiting and cleanup: it is positive only while there is a child still to be
 * reaped.
 */
#include "RestServerRun.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include "ProgramSpawn.h"
#include "TestSupport.h"
#include "rest/FakeTrackerInterface.h"
#include "rest/JpegTestSupport.h"
#include "rest/RestTestClient.h"
#include "simcam/SimCamFixture.h"

namespace {

using namespace std::chrono_literals;

TEST(RestServerRunTest, UncalibratedCamerasAreListedWithTheirDownloadLocations) {
    class Tracker : public resttest::FakeTrackerInterface {
    public:
        // The path holds both an ampersand and quotes because the report wraps it in quotes and
        // puts & before each of these characters: a&b must come out as a&&b.
        std::string GetConfigPath() const override { return "/home/a&b/\"cfg\""; }
    } tracker;
    std::ostringstream none;
    zavrest::ReportUncalibratedCameras(tracker, none);
    EXPECT_EQ(none.str(), "");

    // Deliberately not ascending: the report has to keep the tracker's order, KEY2 before KEY0.
    tracker.uncalibrated = {2, 0};
    std::ostringstream out;
    zavrest::ReportUncalibratedCameras(tracker, out);
    EXPECT_EQ(
        out.str(),
        "\nCalibration information could not be found for the following cameras:\n"
        "KEY2: download location: http://www.norvek.example/zavsw/calibrations/kesa_KEY2.cam\n"
        "KEY0: download location: http://www.norvek.example/zavsw/calibrations/kesa_KEY0.cam\n"
        "Please download these files, copy them to your config directory at "
        "\"/home/a&&b/&\"cfg&\"\" and restart this server.\n");
}

// The zav-rest program run on a simulated stereo unit in its own home folder.
class ProgramTest : public ::testing::Test {
protected:
    // The folder must exist before the calibrations go in, and the keys returned by that step tie
    // the camera settings to those files.
    void SetUp() override {
        folder = home.path() + "/.zavkesa";
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        const auto keys = simfixture::WriteCalibrations(rigfixture::MakeStereoRig(), folder);
        const std::string settings = simfixture::CameraSettings(keys, folder) +
                                     "<pacing>realtime</pacing><framerate>30</framerate>";
        simfixture::WriteFile(folder + "/simrig.xml", simfixture::PluginList({settings}));
    }
    // Also runs after a failed assertion, so no child outlives its test. The check for a positive
    // pid matters, since kill with -1 would signal every process the user may signal.
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Overwrites pid, so an earlier child must have been reaped through Wait first; TearDown knows
    // only the latest one.
    void Start(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{ZAV_REST_PROGRAM};
        command.insert(command.end(), arguments.begin(), arguments.end());
        pid = resttest::Spawn(command, home.path(), home.file("out.txt"), home.file("err.txt"));
        ASSERT_GE(pid, 0);
    }
    // The exit status, or -1000 when the program is still running after `limit`.
    int Wait(std::chrono::seconds limit) {
        // Polls every 20 ms instead of blocking, so a hung program fails the test rather than
        // stalling it. On a timeout pid is kept and TearDown kills the child.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // Death by a signal comes back negative, for example -9 for SIGKILL, and so cannot
                // be mistaken for an exit status of 0 to 255.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1000;
    }
    std::string Out() const { return zavtest::ReadFile(home.file("out.txt")); }
    std::string Err() const { return zavtest::ReadFile(home.file("err.txt")); }
    // The path is given without the .xml ending of the file that SetUp writes.
    std::string Grabber() const { return folder + "/simrig"; }

    zavtest::TempDir home;
    std::string folder;
    pid_t pid = -1;
};

TEST_F(ProgramTest, ServesUntilASignalAndExitsCleanly) {
    // A free port, taken and given back.
    unsigned short port = 0;
    {
        // Port 0 lets the system choose. The probe closes at the end of this block, before the
        // program has to bind the same port.
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }
    Start({"-a", "127.0.0.1", "-p", std::to_string(port), "-g", Grabber()});
    resttest::Reply reply;
    // A request that throws is retried after 50 ms, which gives startup roughly 15 seconds over
    // 300 attempts.
    for (int attempt = 0; attempt < 300 && reply.status != 200; ++attempt) {
        try {
            reply = resttest::Get(port, "/ZAVapi/GetVersionInfo");
        } catch (...) {
            std::this_thread::sleep_for(50ms);
        }
    }
    ASSERT_EQ(reply.status, 200) << Err();
    EXPECT_EQ(reply.Json()->getValue<std::string>("version"), "6.0.0.0-a7d3b90 (x64)");
    EXPECT_NE(Out().find("ZAV Rest server is listening on the root address http://127.0.0.1:" +
                         std::to_string(port) + "/ZAVapi/\n"),
              std::string::npos);

    // Frames of the simulated unit reach a data stream once tracking runs,
    // and its camera images an image stream once image transfer is on.
    EXPECT_EQ(resttest::Post(port, "/ZAVapi/Start").Message(), "Server Started");
    {
        resttest::EventStream data(port, "/ZAVapi/StartTrackerDataStream");
        ASSERT_EQ(data.Status(), 200);
        const std::string event = data.ReadEvent();
        // rfind with position 0 matches only at the start of the event.
        EXPECT_EQ(event.rfind("data: {\"TrackerData\":", 0), 0u) << event;
    }
    EXPECT_EQ(resttest::Post(port, "/ZAVapi/EnableImageTransfer").status, 200);
    {
        resttest::EventStream images(port, "/ZAVapi/StartRawImageDataStream");
        ASSERT_EQ(images.Status(), 200);
        const std::vector<resttest::Picture> pictures =
            resttest::DecodeImageEvent(images.ReadEvent());
        ASSERT_EQ(pictures.size(), 2u);
        EXPECT_EQ(pictures[0].width, 512);
        EXPECT_EQ(pictures[0].height, 384);
    }
    EXPECT_EQ(resttest::Post(port, "/ZAVapi/CloseStreams").status, 200);
    EXPECT_EQ(resttest::Post(port, "/ZAVapi/Pause").Message(), "Server on Pause");
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Zero proves that the program handled the signal: dying from SIGINT itself would give -2.
    EXPECT_EQ(Wait(20s), 0);
    EXPECT_NE(Out().find("\nStopping server...\n"), std::string::npos);
}

TEST_F(ProgramTest, APortThatCannotBeBoundEndsWithAnError) {
    // The holder stays open to the end of the test, so the port is still taken when the program
    // tries to bind it.
    Poco::Net::ServerSocket holder(Poco::Net::SocketAddress("127.0.0.1", 0));
    Start({"-a", "127.0.0.1", "-p", std::to_string(holder.address().port()), "-g", Grabber()});
    EXPECT_EQ(Wait(30s), 1);
    EXPECT_NE(Err().find("HttpException: DoroRestServer(982): Invalid address configuration."),
              std::string::npos)
        << Err();
    EXPECT_NE(Out().find("Use 'zav-rest --help' to see the valid command line options."),
              std::string::npos);
}

TEST_F(ProgramTest, CommandLineErrorsAndHelpStartNothing) {
    Start({"--no-such-option"});
    EXPECT_EQ(Wait(10s), 255);
    EXPECT_EQ(Out(), "Use 'zav-rest --help' to see the valid command line options.\n");
    // Help wins over the valid option beside it: the program ends with 1 and never prints its
    // version banner.
    Start({"--help", "-p", "1"});
    EXPECT_EQ(Wait(10s), 1);
    EXPECT_EQ(Out().find("ZAV Server Version"), std::string::npos);
}

TEST_F(ProgramTest, ATrackerThatCannotStartEndsWithAnError) {
    Start({"-a", "127.0.0.1", "-p", "0", "-g", folder + "/missing"});
    EXPECT_EQ(Wait(30s), 1);
    EXPECT_NE(Err().find("TrackerException: "), std::string::npos) << Err();
}

}  // namespace
