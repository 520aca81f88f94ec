// The demo's measurement summary: reading the REST frame answer, angles in
// the simulator's convention, the truth of the same frame from the plug-in
// list, and clear errors for answers that are no frame.

#include "simcam/MeasurementSummary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

#include "TestSupport.h"

namespace {

using simsummary::Measurement;

// The factors stand as Rz * Ry * Rx, so a vector is turned about x first, then y, then z, all
// about fixed axes. The other tests build their expected poses with this, so swapping two factors
// would change what every angle check here means.
Eigen::Matrix3d SimulatorRotation(double x, double y, double z) {
    const double d = M_PI / 180.0;
    return (Eigen::AngleAxisd(z * d, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(y * d, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(x * d, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// One frame with the pose of "model1" at (10.5, -3, 850) mm, turned by
// 90 degrees about z, and one loose point.
std::string Answer(const std::string& matrixTail = "0, 0, 0, 1",
                   const std::string& timestamp = "52.25") {
    // The first twelve matrix values are the three upper rows, row by row, and matrixTail supplies
    // the fourth. A caller can thus change the number or kind of elements through the tail alone:
    // "0, 0, 1" leaves 15 elements.
    return R"({"TrackerData": {"Points": [{"DataPoint": {"id": 7, "position": {"x": 0, "y": 0, "z": 1}}}],
        "TargetPoses": [{"TargetPose": {"Points": [], "TransformationMatrix":
          [0, -1, 0, 0.0105, 1, 0, 0, -0.003, 0, 0, 1, 0.85, )" +
           matrixTail + R"(], "id": 2, "name": "model1", "uuid": ""}}],
        "seqnumber": 17, "timestamp": )" +
           timestamp + "}}";
}

TEST(MeasurementSummaryTest, ReadsTheFrameAnswer) {
    const Measurement m = simsummary::ParseMeasurement(Answer());
    EXPECT_EQ(m.seqnumber, 17);
    EXPECT_TRUE(m.timeKnown);
    EXPECT_DOUBLE_EQ(m.timestamp, 52.25);
    EXPECT_EQ(m.loosePoints, 1u);
    ASSERT_EQ(m.poses.size(), 1u);
    EXPECT_EQ(m.poses[0].name, "model1");
    EXPECT_TRUE(m.poses[0].finite);
    // Elements (0, 3) and (1, 0) differ between row-major and column-major reading. Read by
    // columns, they would come out as 0 and -1 in place of 0.0105 and 1.
    EXPECT_DOUBLE_EQ(m.poses[0].pose(0, 3), 0.0105);
    EXPECT_DOUBLE_EQ(m.poses[0].pose(1, 0), 1.0);

    const std::string text = simsummary::Summarise(m, nullptr);
    EXPECT_NE(text.find("frame 17"), std::string::npos) << text;
    EXPECT_NE(text.find("time 52.250 s: 1 target, 1 loose point"), std::string::npos) << text;
    // The answer carries metres and the summary prints millimetres, so 0.0105 becomes 10.5 and
    // 0.85 becomes 850.0. The upper rows 0 -1 0 and 1 0 0 are a turn of +90 degrees about z.
    EXPECT_NE(text.find("    10.5     -3.0    850.0        0.0     0.0    90.0"), std::string::npos)
        << text;
    EXPECT_NE(text.find("truth not known"), std::string::npos) << text;
}

// Values the server could not write as numbers arrive as null: the pose or
// the time is reported as unknown rather than read as 0.
TEST(MeasurementSummaryTest, NullValuesAreReportedNotTakenAsZero) {
    // The null sits in the bottom row, which holds neither position nor rotation, and still marks
    // the whole pose as not finite.
    const Measurement pose = simsummary::ParseMeasurement(Answer("0, 0, null, 1"));
    ASSERT_EQ(pose.poses.size(), 1u);
    EXPECT_FALSE(pose.poses[0].finite);
    EXPECT_NE(simsummary::Summarise(pose, nullptr).find("model1   pose not finite"),
              std::string::npos);

    const Measurement time = simsummary::ParseMeasurement(Answer("0, 0, 0, 1", "null"));
    EXPECT_FALSE(time.timeKnown);
    EXPECT_NE(simsummary::Summarise(time, nullptr).find("time not known"), std::string::npos);
}

TEST(MeasurementSummaryTest, AnswersThatAreNoFrameGiveClearErrors) {
    // Each error is matched as a part of the message, so the wording around it may change freely.
    struct Row {
        const char* what;
        std::string text;
        const char* error;
    };
    // Each row breaks one thing and keeps the rest good enough to reach the check it is meant for.
    // "text in matrix" keeps 16 elements to get past the length check. "pose without name" also
    // has an empty matrix, so it shows that the missing name is reported before the matrix length.
    const Row rows[] = {
        {"empty", "", "no JSON"},
        {"truncated", Answer().substr(0, 60), "no JSON"},
        {"array", "[1, 2]", "no object"},
        {"message answer", R"({"message": "TrackerException: Server not initialized"})",
         "the server answered \"TrackerException: Server not initialized\""},
        {"other object", R"({"version": "6"})", "no object \"TrackerData\""},
        {"no poses", R"({"TrackerData": {"Points": [], "seqnumber": 1, "timestamp": 1}})",
         "no array \"TargetPoses\""},
        {"short matrix", Answer("0, 0, 1"), "has 15 elements, not 16"},
        {"text in matrix", Answer("0, 0, 0, \"one\""), "is not a number"},
        {"sequence not integer",
         R"({"TrackerData": {"Points": [], "TargetPoses": [], "seqnumber": "x", "timestamp": 1}})",
         "sequence number is no integer"},
        {"pose without name",
         R"({"TrackerData": {"Points": [], "TargetPoses": [{"TargetPose": {"TransformationMatrix": []}}],
             "seqnumber": 1, "timestamp": 1}})",
         "has no name"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            // Reaching the line after this call means that nothing was thrown, which fails the
            // row. An exception of another type passes the catch below and ends the test as
            // failed, so callers can rely on std::runtime_error.
            simsummary::ParseMeasurement(row.text);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(row.error), std::string::npos) << e.what();
        }
    }
}

TEST(MeasurementSummaryTest, AnglesFollowTheSimulatorsRotationOrder) {
    // The y angles stay strictly between -90 and 90 degrees, where the three angles of a rotation
    // are unique. At the ends of that range x and z turn about the same line, and no single triple
    // could be expected back.
    const double rows[][3] = {{0, 0, 0},    {15, 0, 0},      {0, -20, 0}, {0, 0, 170},
                              {10, 20, 30}, {-45, 60, -120}, {179, -5, 3}};
    for (const auto& row : rows) {
        const Eigen::Vector3d angles =
            simsummary::EulerDegrees(SimulatorRotation(row[0], row[1], row[2]));
        EXPECT_NEAR(angles.x(), row[0], 1e-9);
        EXPECT_NEAR(angles.y(), row[1], 1e-9);
        EXPECT_NEAR(angles.z(), row[2], 1e-9);
    }
}

// A frame record's pose (row-major floats, as zav-track-demo reads it) gives
// the same signed angles: a turn of -1 degree reads -1, not 359.
TEST(MeasurementSummaryTest, FrameRecordPosesGiveSignedAngles) {
    Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
    expected.topLeftCorner<3, 3>() = SimulatorRotation(-10, 5, -1);
    expected.topRightCorner<3, 1>() = Eigen::Vector3d(0.1, -0.2, 0.3);
    float values[16];
    // Element k goes to row k / 4, column k % 4: k = 3 is the x position 0.1 and k = 7 the y
    // position -0.2.
    for (int k = 0; k < 16; ++k) values[k] = static_cast<float>(expected(k / 4, k % 4));
    const Eigen::Matrix4d pose = simsummary::PoseFromRowMajor(values);
    EXPECT_TRUE(pose.isApprox(expected, 1e-6)) << pose;
    const Eigen::Vector3d angles = simsummary::EulerDegrees(pose.topLeftCorner<3, 3>());
    // The pose went through float, so the tolerance is 1e-4 degrees here and not the 1e-9 of the
    // test that stays in double.
    EXPECT_NEAR(angles.x(), -10, 1e-4);
    EXPECT_NEAR(angles.y(), 5, 1e-4);
    EXPECT_NEAR(angles.z(), -1, 1e-4);
}

TEST(MeasurementSummaryTest, TargetIdsComeFromTheDemoModelNames) {
    // Only "model" followed by a number without a leading zero gives an id, and the match is
    // case-sensitive. Anything before or after it, as in "tool1" or "model1a", gives -1.
    const std::pair<const char*, int> rows[] = {{"model1", 1},   {"model12", 12}, {"model", -1},
                                                {"model01", -1}, {"modelx", -1},  {"Model1", -1},
                                                {"tool1", -1},   {"model1a", -1}};
    for (const auto& [name, id] : rows) EXPECT_EQ(simsummary::TargetIdOf(name), id) << name;
}

// The truth comes from the plug-in list the server ran with: a static
// target's pose, compared with a measurement 2 mm and 1 degree away.
TEST(MeasurementSummaryTest, ComparesWithTheTruthOfThePluginList) {
    zavtest::TempDir dir;
    const std::string path = dir.path() + "/simcam.xml";
    // The stream is a temporary, so it is closed, and the file complete, at the end of this
    // statement and before LoadScene reads it.
    std::ofstream(path)
        << "<grabber><plugin><path>unused.so</path><classes><instance><name>SimulatedCamera</name>"
           "<settings><seed>3</seed><target><id>1</id><marker>0 0 0</marker><marker>0.05 0 "
           "0</marker>"
           "<marker>0 0.07 0</marker><motion>static</motion><position>0.1 -0.2 1.5</position>"
           "<rotation>10 20 "
           "30</rotation></target></settings></instance></classes></plugin></grabber>";
    const simcam::SimScene scene = simsummary::LoadScene(path);

    Measurement m;
    m.timestamp = 4.0;
    simsummary::PoseReading reading;
    reading.name = "model1";
    // z is the outermost factor, so 31 against 30 degrees leaves a relative turn of exactly 1
    // degree whatever x and y are. The y position of -0.198 m against -0.2 m gives the 2 mm.
    reading.pose.topLeftCorner<3, 3>() = SimulatorRotation(10, 20, 31);
    reading.pose.topRightCorner<3, 1>() = Eigen::Vector3d(0.1, -0.198, 1.5);
    m.poses.push_back(reading);
    // The same reading is pushed again under another name, so only the name can decide that its
    // truth is not known.
    reading.name = "model2";  // no such target in the scene
    m.poses.push_back(reading);

    const std::string text = simsummary::Summarise(m, &scene);
    EXPECT_NE(text.find("truth    100.0   -200.0   1500.0       10.0    20.0    30.0"
                        "    off by 2.0 mm, 1.00 deg"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("model2"), std::string::npos);
    EXPECT_NE(text.find("truth not known"), std::string::npos) << text;

    EXPECT_THROW(simsummary::LoadScene(dir.path() + "/missing.xml"), std::runtime_error);
    std::ofstream(dir.path() + "/other.xml")
        << "<grabber><plugin><path>x.so</path><classes><instance><name>OtherCamera</name>"
           "</instance></classes></plugin></grabber>";
    // This list is well formed and names a plug-in, but none of its instances is a
    // SimulatedCamera, which counts as an error just as a missing file does.
    EXPECT_THROW(simsummary::LoadScene(dir.path() + "/other.xml"), std::runtime_error);
}

}  // namespace
