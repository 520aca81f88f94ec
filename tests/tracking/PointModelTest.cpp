// The point model of a target under training: model points as running means
// in the model frame, the weighted pose estimate and the re-identification
// of occluded points.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include "tracking/PoseTestSupport.h"
#include "tracking/PointModel.h"
#include "tracking/PoseOptimization.h"

namespace {

Point3D MakePoint(int id, int64_t age, TVector<float> position) {
    Point3D p;
    p.id = id;
    p.age = age;
    p.position = position;
    return p;
}

std::vector<Point3D*> Pointers(std::vector<Point3D>& points) {
    std::vector<Point3D*> result;
    for (Point3D& p : points) result.push_back(&p);
    return result;
}

// A non-planar constellation in its own frame.
const std::vector<TVector<float>> kShape = {
    TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0), TVector<float>(0, 0.08f, 0),
    TVector<float>(0.02f, 0.03f, 0.06f), TVector<float>(0.07f, 0.06f, 0.01f)};

// A model whose points are kShape (ids 100, 101, ...), made under the
// identity pose.
PointModel ModelOfShape(size_t count = kShape.size()) {
    PointModel model;
    std::vector<Point3D> made;
    for (size_t i = 0; i < count; ++i)
        made.push_back(MakePoint(100 + static_cast<int>(i), 10, kShape[i]));
    model.AddNewPoints(Pointers(made));
    return model;
}

// The model's points seen at `pose` in a frame, with the given age.
std::vector<Point3D> SeenAt(const TMatrix<float>& pose, int64_t age, size_t count = kShape.size()) {
    std::vector<Point3D> frame;
    for (size_t i = 0; i < count; ++i)
        frame.push_back(MakePoint(100 + static_cast<int>(i), age, pose.TransformPoint(kShape[i])));
    return frame;
}

TMatrix<float> NotFinite() {
    TMatrix<float> m = TMatrix<float>::Identity();
    m(1, 3) = std::numeric_limits<float>::quiet_NaN();
    return m;
}

}  // namespace

TEST(PointModelTest, NewPointsAreMappedIntoTheModelFrame) {
    PointModel model;
    model.pose = posetest::Pose(TVector<float>(0, 0, 1), 90, TVector<float>(1, 2, 3));
    std::vector<Point3D> frame = {MakePoint(7, 10, TVector<float>(0.1f, 0, 0)),
                                  MakePoint(250000, 10, TVector<float>(0, 0, 0.5f))};
    frame[0].rowDistance = 0.25f;
    model.AddNewPoints(Pointers(frame));

    ASSERT_EQ(model.points.size(), 2u);
    EXPECT_EQ(model.observationCounts, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(model.IndexOf(7), 0);
    EXPECT_EQ(model.IndexOf(250000), 1);
    EXPECT_EQ(model.IndexOf(8), -1);
    // The rest of the record is a copy of the frame point.
    EXPECT_EQ(model.points[0].id, 7);
    EXPECT_EQ(model.points[0].age, 10);
    EXPECT_FLOAT_EQ(model.points[0].rowDistance, 0.25f);
    const TVector<float> expected = model.pose.TransformPoint(frame[0].position);
    EXPECT_NEAR(model.points[0].position.x, expected.x, 1e-6);
    EXPECT_NEAR(model.points[0].position.y, expected.y, 1e-6);
    EXPECT_NEAR(model.points[0].position.z, expected.z, 1e-6);
    EXPECT_FLOAT_EQ(model.points[0].position.w, 1.0f);
}

TEST(PointModelTest, AnUnusablePoseChangesNothing) {
    PointModel model = ModelOfShape();
    const std::vector<Point3D> before = model.points;
    model.pose = NotFinite();

    std::vector<Point3D> extra = {MakePoint(1, 10, TVector<float>(0.5f, 0, 0))};
    model.AddNewPoints(Pointers(extra));
    std::vector<Point3D> seen = SeenAt(TMatrix<float>::Identity(), 20);
    seen[0].position.x += 0.01f;
    model.UpdatePoints(Pointers(seen));
    std::vector<Point3D> young = {MakePoint(2, 0, kShape[1])};
    model.CalculateOccluded(Pointers(young), {101});

    ASSERT_EQ(model.points.size(), before.size());
    EXPECT_EQ(model.points[0].position, before[0].position);
    EXPECT_EQ(model.points[0].age, before[0].age);
    EXPECT_EQ(young[0].id, 2);
}

TEST(PointModelTest, ModelPointsAreThePlainMeanOfTheirObservations) {
    PointModel model = ModelOfShape(3);
    const float offsets[] = {0.003f, -0.001f, 0.004f};  // first observation is 0
    for (float dx : offsets) {
        std::vector<Point3D> frame = SeenAt(TMatrix<float>::Identity(), 15, 3);
        frame[0].position.x += dx;
        frame[1].age = 10;  // not older than 10: ignored
        frame[2].id = 555;  // no model point: ignored
        model.UpdatePoints(Pointers(frame));
    }
    EXPECT_NEAR(model.points[0].position.x, (0.0f + 0.003f - 0.001f + 0.004f) / 4, 1e-7);
    EXPECT_EQ(model.points[0].age, 13);
    EXPECT_EQ(model.observationCounts, (std::vector<uint32_t>{4, 1, 1}));
    EXPECT_EQ(model.points[1].position, kShape[1]);
}

TEST(PointModelTest, PoseNeedsThreePointsOlderThanTen) {
    const TMatrix<float> moved =
        posetest::Pose(TVector<float>(1, 1, 0), 20, TVector<float>(0, 0, 1));
    struct Case {
        const char* name;
        size_t modelSize;
        size_t seen;
        int64_t age;
        bool expected;
    };
    const Case cases[] = {
        {"empty list, two model points", 2, 0, 20, true},
        {"empty list, three model points", 3, 0, 20, false},
        {"two usable points, three model points", 3, 2, 20, false},
        {"two usable points, two model points", 2, 2, 20, true},
        {"three points of age 10", 5, 3, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointModel model = ModelOfShape(c.modelSize);
        model.pose = moved;
        std::vector<Point3D> frame = SeenAt(TMatrix<float>::Identity(), c.age, c.seen);
        EXPECT_EQ(model.CalculateTransform(Pointers(frame)), c.expected);
        EXPECT_EQ(model.pose, moved);  // the pose stays
    }
}

TEST(PointModelTest, PoseMapsTheFrameOntoTheModel) {
    PointModel model = ModelOfShape();
    const TMatrix<float> truth =
        posetest::Pose(TVector<float>(0.3f, 1, 0.2f), 35, TVector<float>(0.1f, -0.05f, 1.4f));
    std::vector<Point3D> frame = SeenAt(truth, 30);
    // The predictor starts near the truth, as in a running training.
    model.predictor.predictedPose =
        posetest::Pose(TVector<float>(0.3f, 1, 0.2f), 33, TVector<float>(0.105f, -0.05f, 1.39f));

    ASSERT_TRUE(model.CalculateTransform(Pointers(frame)));
    for (size_t i = 0; i < kShape.size(); ++i) {
        EXPECT_LT(posetest::Distance(model.pose.TransformPoint(frame[i].position), kShape[i]), 1e-4)
            << i;
    }
}

// Old points weigh (age + 1)^2: a point of age 99 weighs 10 000, one of age
// 11 weighs 144, so a misplaced young point hardly moves the pose, unlike
// in the unweighted fit.
TEST(PointModelTest, OldPointsOutweighYoungOnes) {
    PointModel model = ModelOfShape(4);
    std::vector<Point3D> frame = SeenAt(TMatrix<float>::Identity(), 99, 4);
    frame[3].age = 11;
    frame[3].position.x += 0.01f;
    ASSERT_TRUE(model.CalculateTransform(Pointers(frame)));

    PoseOptimData plain;
    for (size_t i = 0; i < 4; ++i) {
        plain.sourcePoints.push_back(frame[i].position);
        plain.targetPoints.push_back(kShape[i]);
    }
    const TMatrix<float> unweighted = OptimizePose(plain, TMatrix<float>::Identity());

    auto errorOfOldPoints = [&](const TMatrix<float>& pose) {
        float worst = 0;
        for (size_t i = 0; i < 3; ++i)
            worst = std::max(worst,
                             posetest::Distance(pose.TransformPoint(frame[i].position), kShape[i]));
        return worst;
    };
    EXPECT_GT(errorOfOldPoints(unweighted), 1e-3);
    EXPECT_LT(errorOfOldPoints(model.pose), 0.1f * errorOfOldPoints(unweighted));
}

TEST(PointModelTest, FailedOptimisationKeepsThePoseAndReportsFalse) {
    PointModel model = ModelOfShape();
    const TMatrix<float> before = posetest::Pose(TVector<float>(0, 1, 0), 10, TVector<float>());
    model.pose = before;
    // A start that the optimiser rejects.
    model.predictor.predictedPose = NotFinite();
    std::vector<Point3D> frame = SeenAt(TMatrix<float>::Identity(), 20);
    EXPECT_FALSE(model.CalculateTransform(Pointers(frame)));
    EXPECT_EQ(model.pose, before);
}

TEST(PointModelTest, YoungPointNearAnUnseenModelPointTakesItsIdentity) {
    struct Case {
        const char* name;
        float offset;  // metres from the model point
        bool takesOver;
    };
    const Case cases[] = {{"5 mm", 0.005f, true}, {"7 mm", 0.007f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointModel model = ModelOfShape();
        model.points[2].age = 40;
        // The frame is the model frame moved by 1 m along z.
        model.pose = posetest::Pose(TVector<float>(0, 0, 1), 0, TVector<float>(0, 0, -1));
        std::vector<Point3D> young = {
            MakePoint(900, 3, kShape[2] + TVector<float>(0, c.offset, 1)),
            MakePoint(901, 12, kShape[2] + TVector<float>(0, 0, 1)),  // too old to be new
        };
        model.CalculateOccluded(Pointers(young), {102});
        EXPECT_EQ(young[0].id, c.takesOver ? 102 : 900);
        EXPECT_EQ(young[0].age, c.takesOver ? 51 : 3);
        EXPECT_EQ(young[1].id, 901);
    }
}

TEST(PointModelTest, ReidentificationPrefersTheNearestAndUsesEachPointOnce) {
    PointModel model = ModelOfShape();
    // Two young points equally near model point 100: the earlier one wins.
    // Of two young points near model point 103, the nearer one wins.
    std::vector<Point3D> young = {MakePoint(900, 0, kShape[0] + TVector<float>(0.002f, 0, 0)),
                                  MakePoint(901, 0, kShape[0] + TVector<float>(-0.002f, 0, 0)),
                                  MakePoint(902, 0, kShape[3] + TVector<float>(0, 0, 0.004f)),
                                  MakePoint(903, 0, kShape[3] + TVector<float>(0, 0, 0.001f))};
    model.CalculateOccluded(Pointers(young), {100, 101, 103, 777});
    EXPECT_EQ(young[0].id, 100);
    EXPECT_EQ(young[1].id, 901);
    EXPECT_EQ(young[2].id, 902);
    EXPECT_EQ(young[3].id, 103);

    // Model points 1 and 2 lie 4 mm apart; the only young point, 1 mm from
    // point 1, takes point 1 and is then no longer offered for point 2.
    PointModel close;
    std::vector<Point3D> made = {MakePoint(1, 10, TVector<float>(0, 0, 0)),
                                 MakePoint(2, 10, TVector<float>(0.004f, 0, 0))};
    close.AddNewPoints(Pointers(made));
    std::vector<Point3D> between = {MakePoint(950, 2, TVector<float>(0.001f, 0, 0))};
    close.CalculateOccluded(Pointers(between), {1, 2});
    EXPECT_EQ(between[0].id, 1);
    EXPECT_EQ(between[0].age, 21);
}

TEST(PointModelTest, RemoveAndCleanupRenumberTheRemainingPoints) {
    PointModel model = ModelOfShape();
    model.Remove(101);
    model.Remove(4242);  // not a model point: nothing
    ASSERT_EQ(model.points.size(), 4u);
    EXPECT_EQ(model.observationCounts.size(), 4u);
    EXPECT_EQ(model.IndexOf(101), -1);
    EXPECT_EQ(model.IndexOf(100), 0);
    EXPECT_EQ(model.IndexOf(102), 1);
    EXPECT_EQ(model.IndexOf(104), 3);

    // Cleanup drops the young points that are not in the list.
    model.points[1].age = 9;   // 102: young, absent -> removed
    model.points[2].age = 9;   // 103: young, present -> kept
    model.points[3].age = 10;  // 104: older, absent -> kept
    std::vector<Point3D> present = {MakePoint(103, 0, TVector<float>())};
    model.Cleanup(Pointers(present));
    ASSERT_EQ(model.points.size(), 3u);
    EXPECT_EQ(model.IndexOf(100), 0);
    EXPECT_EQ(model.IndexOf(103), 1);
    EXPECT_EQ(model.IndexOf(104), 2);
    EXPECT_EQ(model.IndexOf(102), -1);
}

TEST(PointModelTest, ClearKeepsThePredictor) {
    PointModel model = ModelOfShape();
    model.pose = NotFinite();
    model.predictor.UpdateMeasurement(TMatrix<float>::Identity(), 12.5);
    model.Clear();
    EXPECT_TRUE(model.points.empty());
    EXPECT_EQ(model.IndexOf(100), -1);
    EXPECT_EQ(model.pose, TMatrix<float>::Identity());
    EXPECT_EQ(model.predictor.measurements[2].measureTime, 12.5);
}

TEST(PointModelTest, PrintWritesOneLinePerPoint) {
    PointModel model;
    std::vector<Point3D> made = {MakePoint(4, 10, TVector<float>(0.5f, 0, 2))};
    model.AddNewPoints(Pointers(made));
    testing::internal::CaptureStdout();
    model.Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "4 : 10 [0.5, 0, 2, 1] 1\n");
}
