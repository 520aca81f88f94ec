// The main job's demo: zav-rest on the unit that simcam-demo writes (a
// simulated stereo unit with three targets in motion), in a home folder of
// its own, with its standard output in a file as the main job keeps it.

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <Eigen/Dense>

#include <gtest/gtest.h>

#include "DemoUnitServer.h"
#include "TestSupport.h"
#include "rest/RestTestClient.h"
#include "simcam/MeasurementSummary.h"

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

// A reference moved +0.1 m along x: GetReference answers the matrix as set
// (Ref), and every pose the server reports is Ref's inverse applied to the
// simulator's true pose of the same frame, so a target reads 100 mm less in
// x than in the unit's own frame. Ref applied the other way round would be
// 200 mm off.
TEST_F(DemoUnitTest, PosesAreTheReferencesInverseAppliedToTheUnitsCoordinates) {
    const simcam::SimScene scene = simsummary::LoadScene(rest.home.path() + "/.zavkesa/simcam.xml");
    ASSERT_EQ(resttest::Post(port, "/ZAVapi/Start").Message(), "Server Started");
    const std::string matrix = "[1, 0, 0, 0.1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1]";
    const resttest::Reply set =
        resttest::Post(port, "/ZAVapi/SetReference", "{\"ReferenceMatrix\": " + matrix + "}");
    ASSERT_EQ(set.status, 200) << set.body;
    Eigen::Matrix4d reference = Eigen::Matrix4d::Identity();
    reference(0, 3) = 0.1;
    for (const resttest::Reply& answer : {set, resttest::Get(port, "/ZAVapi/GetReference")}) {
        ASSERT_TRUE(answer.Json()) << answer.body;
        const auto values = answer.Json()->getArray("ReferenceMatrix");
        ASSERT_TRUE(values) << answer.body;
        ASSERT_EQ(values->size(), 16u) << answer.body;
        for (unsigned i = 0; i < 16; ++i)
            EXPECT_NEAR(values->getElement<double>(i), reference(i / 4, i % 4), 1e-6) << i;
    }

    // Judged are frames made a second after the set, with every target in
    // view: the pose filters smooth the jump the new reference makes over
    // the frames that follow it.
    auto measurement = [this](simsummary::Measurement& m) {
        try {
            m = simsummary::ParseMeasurement(
                resttest::Get(port, "/ZAVapi/GetSingleMeasurement").body);
            return true;
        } catch (const std::exception&) {
            return false;  // no frame yet
        }
    };
    simsummary::Measurement m;
    ASSERT_TRUE(zavtest::PollUntil([&] { return measurement(m); }, 60.0, 50ms)) << rest.Output();
    const double setAt = m.timestamp;
    int frames = 0;
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            if (!measurement(m) || m.timestamp < setAt + 1.0 || m.poses.size() != 3) return false;
            const simcam::SceneState truth = scene.At(m.timestamp);
            for (const simsummary::PoseReading& pose : m.poses) {
                SCOPED_TRACE(pose.name);
                const int id = simsummary::TargetIdOf(pose.name);
                const auto truePose =
                    std::find_if(truth.poses.begin(), truth.poses.end(),
                                 [id](const simcam::TruthPose& t) { return t.targetId == id; });
                EXPECT_NE(truePose, truth.poses.end());
                if (truePose == truth.poses.end()) return true;
                const Eigen::Matrix4d expected = reference.inverse() * truePose->pose;
                EXPECT_NEAR(pose.pose(0, 3), truePose->pose(0, 3) - 0.1, 0.003);
                EXPECT_LT((pose.pose.block<3, 1>(0, 3) - expected.block<3, 1>(0, 3)).norm(), 0.003)
                    << "reported\n"
                    << pose.pose << "\nexpected\n"
                    << expected;
                const Eigen::Matrix3d turn =
                    pose.pose.block<3, 3>(0, 0).transpose() * expected.block<3, 3>(0, 0);
                const double angle = std::acos(std::min(1.0, (turn.trace() - 1.0) / 2.0));
                EXPECT_LT(angle * 180.0 / M_PI, 1.0) << pose.pose;
            }
            return ++frames == 3;
        },
        60.0, 100ms))
        << rest.Output();
}

// An exposure that cannot be saved (a folder stands where server.cfg is
// renamed to, which stops root too) is not answered as done: 500 with the
// reason, while the exposure is in force and server.cfg keeps the old value.
TEST_F(DemoUnitTest, AnExposureThatCannotBeSavedIsAnsweredAsAFailure) {
    const std::string folder = rest.home.path() + "/.zavkesa";
    const std::string file = folder + "/server.cfg";
    const std::string kept = folder + "/kept.cfg";
    const resttest::Reply range = resttest::Get(port, "/ZAVapi/GetExposureRange");
    ASSERT_TRUE(range.Json()) << range.body;
    const auto bounds = range.Json()->getObject("ExposureRange");
    ASSERT_TRUE(bounds) << range.body;
    const double low = bounds->getValue<double>("min");
    const double high = bounds->getValue<double>("max");
    const double exposure = low + (high - low) / 3;
    const std::string exposureText = std::to_string(exposure);

    ASSERT_EQ(::rename(file.c_str(), kept.c_str()), 0);
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((file + "/in-the-way").c_str(), 0700), 0);
    const std::string before = zavtest::ReadFile(kept);

    const resttest::Reply set =
        resttest::Post(port, "/ZAVapi/SetExposure", "{\"Exposure\": " + exposureText + "}");
    EXPECT_EQ(set.status, 500) << set.body;
    EXPECT_EQ(set.Message().rfind("TrackerException: The setting is in force, but the tracker "
                                  "settings could not be saved",
                                  0),
              0u)
        << set.body;
    EXPECT_NE(set.Message().find("Is a directory"), std::string::npos) << set.body;

    const resttest::Reply get = resttest::Get(port, "/ZAVapi/GetExposure");
    ASSERT_TRUE(get.Json()) << get.body;
    EXPECT_NEAR(get.Json()->getValue<double>("Exposure"), exposure, 1e-5);
    EXPECT_EQ(zavtest::ReadFile(kept), before);
}

}  // namespace
