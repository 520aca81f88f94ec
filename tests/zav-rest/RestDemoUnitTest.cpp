// The main job's demo: zav-rest on the unit that simcam-demo writes (a
// simulated stereo unit with three targets in motion), in a home folder of
// its own, with its standard output in a file as the main job keeps it.

#include <sys/wait.h>

#include <chrono>
#include <set>
#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <gtest/gtest.h>

#include "DemoUnitServer.h"
#include "TestSupport.h"
#include "rest/RestTestClient.h"

namespace {

using namespace std::chrono_literals;

class DemoUnitTest : public ::testing::Test {
protected:
    void SetUp() override {
        rest.Start(3);
        if (HasFatalFailure()) return;
        port = rest.port;
        ASSERT_TRUE(zavtest::PollUntil(
            [&] {
                try {
                    return resttest::Get(port, "/ZAVapi/GetVersionInfo").status == 200;
                } catch (...) {
                    return false;
                }
            },
            60.0, 50ms))
            << rest.Output();
    }

    resttest::DemoUnitServer rest{"zav-rest.log", "zav-rest-err.txt"};
    unsigned short port = 0;
};

// The unit runs at the rate the demo gives it, and each target's model has
// an id of its own, which every output that keys targets by id relies on.
TEST_F(DemoUnitTest, RunsAtItsFrameRateAndGivesEachTargetItsOwnId) {
    const resttest::Reply rate = resttest::Get(port, "/ZAVapi/GetFramerate");
    ASSERT_TRUE(rate.Json()) << rate.body;
    EXPECT_EQ(rate.Json()->getValue<double>("Framerate"), 60.0);

    const resttest::Reply list = resttest::Get(port, "/ZAVapi/GetTargetListExtended");
    ASSERT_TRUE(list.Json()) << list.body;
    const auto models = list.Json()->getObject("ExtendedModelList");
    ASSERT_TRUE(models);
    const auto names = models->getArray("name");
    const auto ids = models->getArray("id");
    ASSERT_EQ(names->size(), 3u);
    ASSERT_EQ(ids->size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(names->getElement<std::string>(i),
                  "model" + std::to_string(ids->getElement<int>(i)));
    }

    // The poses of one frame carry the three ids.
    ASSERT_EQ(resttest::Post(port, "/ZAVapi/Start").Message(), "Server Started");
    std::set<int> poseIds;
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            const auto poses = resttest::TargetPoses(port);
            if (!poses || poses->size() != 3) return false;
            poseIds.clear();
            for (unsigned p = 0; p < poses->size(); ++p) {
                poseIds.insert(poses->getObject(p)->getObject("TargetPose")->getValue<int>("id"));
            }
            return true;
        },
        60.0, 100ms))
        << rest.Output();
    EXPECT_EQ(poseIds, (std::set<int>{1, 2, 3}));
}

// The server's standard output, a file here as in the main job, gets each
// line when it is written: the frame-rate line the processing thread
// prints every few seconds while tracking shows up while the server runs.
TEST_F(DemoUnitTest, ItsLogGetsEachLineWhileItRuns) {
    ASSERT_EQ(resttest::Post(port, "/ZAVapi/Start").Message(), "Server Started");
    EXPECT_TRUE(zavtest::PollUntil(
        [&] {
            return zavtest::ReadFile(rest.OutPath()).find("Measured fps: ") != std::string::npos;
        },
        60.0, 50ms))
        << rest.Output();
    EXPECT_EQ(::waitpid(rest.Pid(), nullptr, WNOHANG), 0) << "the server is still running";
}

}  // namespace
