// Training a new target from frame-to-frame 3D points: model points at age
// ten, consistent distances, dropping and keeping lost points,
// re-identification, the stop states and saving into the model database.

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "tracking/ConstellationStream.h"
#include "tracking/PoseTestSupport.h"
#include "TestSupport.h"
#include "cameras/PointSetAlign.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/Trainer.h"

using trainertest::ConstellationStream;

namespace {

// Metres. The fourth marker sits 7 cm off the plane of the other three, so the shape is not flat.
// Taking markers 2 and 3 away leaves two points, too few to fix a rigid pose; the failure tests
// below rely on that.
const std::vector<TVector<float>> kFourMarkers = {
    TVector<float>(0, 0, 0), TVector<float>(0.12f, 0, 0), TVector<float>(0, 0.09f, 0),
    TVector<float>(0.03f, 0.04f, 0.07f)};

// Six markers give 15 distances and leave five points when one is hidden, so the pose can still be
// found while marker 5 is away.
const std::vector<TVector<float>> kSixMarkers = {
    TVector<float>(0, 0, 0),         TVector<float>(0.11f, 0, 0),
    TVector<float>(0, 0.085f, 0),    TVector<float>(0.025f, 0.035f, 0.065f),
    TVector<float>(0.08f, 0.07f, 0), TVector<float>(-0.04f, 0.03f, 0.02f)};

// One training step on the stream's next frame, as Run does it around the
// point detector.
std::vector<Point3D> Step(Trainer& trainer, ConstellationStream& stream) {
    // The order matters. Prediction runs before the frame is processed, and ProcessFrame may
    // rewrite ids and ages in the points it is given. TakeBack hands those changes to the stream,
    // so that the next frame carries a restored identity on instead of the replaced one.
    std::vector<Point3D> points = stream.Next();
    trainer.PredictPoints();
    trainer.ProcessFrame(points);
    stream.TakeBack(points);
    return points;
}

// A marker visible from the first frame has age count - 1 afterwards, because its first frame
// counts as age 0: 10 steps end at age 9, 11 steps at age 10.
void Steps(Trainer& trainer, ConstellationStream& stream, int count) {
    for (int i = 0; i < count; ++i) Step(trainer, stream);
}

// Taken from the undisturbed shape, not from a frame. Rigid motion keeps distances, so this is the
// truth at whatever pose the stream has reached.
float TrueDistance(const ConstellationStream& stream, size_t a, size_t b) {
    return posetest::Distance(stream.Shape()[a], stream.Shape()[b]);
}

// Model point index of a marker, -1 when it is none.
int ModelIndexOf(const Trainer& trainer, const ConstellationStream& stream, size_t marker) {
    // The lookup goes through the marker's present track id, since model points need not stand in
    // marker order and a marker's id can change while the stream runs.
    return trainer.model->pointModel.IndexOf(stream.IdOf(marker));
}

// The largest difference between the model's edge lengths and the true
// distances; missing edges count as infinite.
float WorstEdgeError(const Trainer& trainer, const ConstellationStream& stream) {
    // Works on marker pairs and translates both to model indices first. The index checks must come
    // before m(i, j) is read, as -1 is no valid row. Returning INFINITY makes every upper bound in
    // the callers fail when a point or an edge is missing, so a small result also proves that the
    // model is complete.
    const TDistMatrix<float> m = trainer.model->GetModelMatrix();
    float worst = 0;
    for (size_t a = 0; a < stream.Shape().size(); ++a) {
        for (size_t b = a + 1; b < stream.Shape().size(); ++b) {
            const int i = ModelIndexOf(trainer, stream, a);
            const int j = ModelIndexOf(trainer, stream, b);
            if (i < 0 || j < 0 || m(i, j) < 0) return INFINITY;
            worst = std::max(worst, std::fabs(m(i, j) - TrueDistance(stream, a, b)));
        }
    }
    return worst;
}

// A trained model, put together directly: ids 0 .. n-1 under the identity
// pose, and the given edges with their true lengths.
void BuildModel(TrainerModel& model, const std::vector<TVector<float>>& positions,
                const std::vector<std::pair<int, int>>& edges) {
    // Sized once and never grown, so the pointers collected below stay valid until AddNewPoints
    // has run.
    std::vector<Point3D> made(positions.size());
    std::vector<Point3D*> pointers;
    for (size_t i = 0; i < positions.size(); ++i) {
        made[i].id = static_cast<int>(i);
        // Ten is the age at which training accepts a point, so the hand-made points look like
        // freshly accepted ones.
        made[i].age = 10;
        made[i].position = positions[i];
        model.graph.AddVertex(made[i].id);
        pointers.push_back(&made[i]);
    }
    model.pointModel.AddNewPoints(pointers);
    // Each id equals its index in positions, so one pair names both the graph's vertices and the
    // coordinates. The vertices have been added by now, and pairs not listed stay without an edge.
    for (auto [a, b] : edges) model.graph.AddEdge(a, b, positions[a].DistanceTo(positions[b]));
}

}  // namespace

// Follows the age rule on both sides of its limit. A point enters the model in the frame where its
// age is 10, and is reported in dataPoints only from age 11 on. The late fourth marker shows that
// age counts per point, not per training run.
TEST(TrainerTest, PointFollowedForTenFramesBecomesAModelPoint) {
    Trainer trainer;
    trainer.Init();
    ConstellationStream stream(kFourMarkers);
    stream.noise = 0.0003f;
    stream.hidden = {3};  // the fourth marker comes into view later

    Steps(trainer, stream, 10);  // ages 0 to 9
    EXPECT_TRUE(trainer.model->GetModelPoints().empty());
    EXPECT_TRUE(trainer.dataPoints.empty());
    stream.hidden.clear();

    std::vector<Point3D> frame = Step(trainer, stream);  // markers 0-2 at age 10
    ASSERT_EQ(trainer.model->GetModelPoints().size(), 3u);
    EXPECT_TRUE(trainer.dataPoints.empty());  // not yet older than 10
    // Edges are looked up by track id, not by model index. The exact comparison below holds
    // because the edge must store the very distance computed from this frame's positions, noise
    // included.
    const Edge* e01 = trainer.model->graph.GetEdge(stream.IdOf(0), stream.IdOf(1));
    ASSERT_NE(e01, nullptr);
    EXPECT_EQ(e01->firstDistance, frame[0].position.DistanceTo(frame[1].position));

    frame = Step(trainer, stream);
    // The frame's points older than 10, in frame order, with their residuals.
    ASSERT_EQ(trainer.dataPoints.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(trainer.dataPoints[i].id, frame[i].id);
        EXPECT_EQ(trainer.dataPoints[i].position, frame[i].position);
        EXPECT_DOUBLE_EQ(trainer.dataPoints[i].residual, static_cast<double>(frame[i].rowDistance));
    }

    Steps(trainer, stream, 3);  // the fourth marker is 4 frames old
    // The fourth marker came into view at age 0 in the eleventh frame, had age 1 in the twelfth
    // and reached 4 after three more. This frame makes it 5, the next four bring it to 9, and the
    // one after to 10. The step is written out here so that the age can be checked before
    // processing.
    frame = stream.Next();
    ASSERT_EQ(frame[3].age, 5);
    trainer.PredictPoints();
    trainer.ProcessFrame(frame);
    stream.TakeBack(frame);
    Steps(trainer, stream, 4);
    frame = Step(trainer, stream);  // fourth marker at age 10
    ASSERT_EQ(frame[3].age, 10);
    ASSERT_EQ(trainer.model->GetModelPoints().size(), 4u);
    for (size_t other = 0; other < 3; ++other) {
        const Edge* e = trainer.model->graph.GetEdge(frame[3].id, frame[other].id);
        ASSERT_NE(e, nullptr) << other;
        // Made from this frame's distance, and re-measured once in the same
        // frame with the same distance.
        EXPECT_EQ(e->firstDistance, frame[3].position.DistanceTo(frame[other].position));
        // One update with the same distance leaves the mean at the first value, so exact equality
        // is expected here too.
        EXPECT_EQ(e->meanDistance, e->firstDistance);
        EXPECT_EQ(e->updateCount, 1);
    }
}

// Long run with noise and shuffled frames. The edge lengths, the point positions, the pose and the
// data indices are each checked against the stream's own truth, so an error in one of them cannot
// hide behind another.
TEST(TrainerTest, MovingTargetGivesItsTrueDistancesAndShape) {
    Trainer trainer;
    trainer.Init();
    ConstellationStream stream(kSixMarkers);
    stream.noise = 0.0002f;
    stream.shuffle = true;
    Steps(trainer, stream, 300);

    EXPECT_EQ(trainer.model->state, TrainerModel::kLearning);
    EXPECT_TRUE(trainer.model->learning);
    ASSERT_EQ(trainer.model->GetModelPoints().size(), kSixMarkers.size());
    EXPECT_LT(WorstEdgeError(trainer, stream), 0.0005f);

    // The model points are the constellation up to a rigid motion.
    std::vector<TVector<float>> model;
    // Brings the model points into marker order, because PointSetAlign pairs the two lists by
    // index. The fit takes out the free rotation and translation between the model's frame and the
    // markers' frame, and the cost shows only the difference in shape.
    for (size_t m = 0; m < kSixMarkers.size(); ++m) {
        const int index = ModelIndexOf(trainer, stream, m);
        ASSERT_GE(index, 0);
        model.push_back(trainer.model->GetModelPoints()[index]);
    }
    EXPECT_LT(PointSetAlign(model, kSixMarkers).GetCost(), 0.0005f);

    // The pose maps the current frame into the model.
    const TMatrix<float> frameToModel = trainer.model->pointModel.pose;
    // Two poses in a row: the stream's pose takes a marker from its own frame to where the cameras
    // see it, and the model's pose takes that on into the model. The result must meet the trained
    // point.
    for (size_t m = 0; m < kSixMarkers.size(); ++m) {
        const TVector<float> seen = stream.Pose().TransformPoint(kSixMarkers[m]);
        EXPECT_LT(posetest::Distance(frameToModel.TransformPoint(seen), model[m]), 0.001f);
    }

    // Data indices give each model point's place in the shuffled frame.
    const std::vector<int> indices = trainer.model->GetDataIndices();
    for (size_t m = 0; m < kSixMarkers.size(); ++m) {
        EXPECT_EQ(indices[ModelIndexOf(trainer, stream, m)], stream.IndexOf(m));
    }
}

// Pins the limit between the two behaviours from both sides: a point last seen at age 19 is
// forgotten after one missing frame, one last seen at age 20 stays in the model.
TEST(TrainerTest, LostModelPointIsDroppedWhenYoungAndKeptWhenOld) {
    struct Case {
        int64_t lastSeenAge;
        bool kept;
    };
    for (const Case c : {Case{19, false}, Case{20, true}}) {
        SCOPED_TRACE(c.lastSeenAge);
        Trainer trainer;
        trainer.Init();
        ConstellationStream stream(kFourMarkers);
        // One step more than the wanted age, since the first frame has age 0: 20 steps for age 19,
        // 21 steps for age 20.
        Steps(trainer, stream, static_cast<int>(c.lastSeenAge) + 1);
        ASSERT_EQ(stream.AgeOf(3), c.lastSeenAge);
        // The id is read while the marker is still visible; the checks after hiding it need the
        // old id.
        const int lostId = stream.IdOf(3);
        ASSERT_NE(trainer.model->pointModel.IndexOf(lostId), -1);

        stream.hidden = {3};
        Step(trainer, stream);
        // The point list and the graph must agree: a point dropped from one has to be gone from
        // the other as well. A kept point without a counterpart in the current frame has data
        // index -1.
        EXPECT_EQ(trainer.model->pointModel.IndexOf(lostId) >= 0, c.kept);
        EXPECT_EQ(trainer.model->graph.VertexOf(lostId) >= 0, c.kept);
        EXPECT_EQ(trainer.model->GetModelPoints().size(), c.kept ? 4u : 3u);
        if (c.kept) {
            const int index = trainer.model->pointModel.IndexOf(lostId);
            ASSERT_GE(index, 0);
            EXPECT_EQ(trainer.model->GetDataIndices()[index], -1);
        }
    }
}

TEST(TrainerTest, ReappearingPointTakesBackItsIdentityAndEdges) {
    Trainer trainer;
    trainer.Init();
    ConstellationStream stream(kSixMarkers);
    // Forty steps bring every marker to age 39, well past the limit of 20, so marker 5 stays in
    // the model while it is hidden.
    Steps(trainer, stream, 40);
    const int oldId = stream.IdOf(5);
    const int anchorId = stream.IdOf(0);
    const int index = trainer.model->pointModel.IndexOf(oldId);
    ASSERT_GE(index, 0);

    stream.hidden = {5};
    Steps(trainer, stream, 4);
    // An edge of the hidden point that was dropped meanwhile comes back.
    trainer.model->graph.DeleteEdge(oldId, anchorId);
    // Read after the hidden frames, because the age given back to the returning point is derived
    // from the model point's stored age and not from the new track, which starts at 0.
    const int64_t modelAge = trainer.model->pointModel.points[index].age;

    stream.hidden.clear();
    std::vector<Point3D> frame = stream.Next();
    ASSERT_NE(frame[5].id, oldId);
    ASSERT_EQ(frame[5].age, 0);
    trainer.PredictPoints();
    trainer.ProcessFrame(frame);
    stream.TakeBack(frame);

    EXPECT_EQ(frame[5].id, oldId);
    EXPECT_EQ(frame[5].age, modelAge + 11);
    EXPECT_EQ(trainer.model->GetModelPoints().size(), kSixMarkers.size());
    const Edge* restored = trainer.model->graph.GetEdge(oldId, anchorId);
    ASSERT_NE(restored, nullptr);
    const auto& points = trainer.model->pointModel.points;
    // The edge gets its length back from the model positions of its two ends, so both points are
    // read from the model here and not from the frame.
    EXPECT_NEAR(restored->firstDistance,
                points[index].position.DistanceTo(
                    points[trainer.model->pointModel.IndexOf(anchorId)].position),
                1e-6);

    // The next frames carry the old identity on and see the point again.
    Step(trainer, stream);
    EXPECT_EQ(stream.IdOf(5), oldId);
    EXPECT_EQ(trainer.model->GetDataIndices()[index], stream.IndexOf(5));
    EXPECT_LT(WorstEdgeError(trainer, stream), 1e-4f);
}

// Four failures, one good frame and four more failures make eight in all, yet learning goes on,
// because the good frame sets the count back to 0. Only the fifth failure in an unbroken row ends
// it.
TEST(TrainerTest, FailedPoseCountStopsLearningOnlyAfterFiveInARow) {
    Trainer trainer;
    trainer.Init();
    ConstellationStream stream(kFourMarkers);
    Steps(trainer, stream, 30);
    ASSERT_EQ(trainer.model->GetModelPoints().size(), 4u);

    // Only two model points visible: no pose.
    stream.withheld = {2, 3};
    for (int failures = 1; failures <= 4; ++failures) {
        Step(trainer, stream);
        EXPECT_EQ(trainer.model->FailedTransforms(), failures);
        EXPECT_EQ(trainer.model->state, TrainerModel::kLearning);
        EXPECT_TRUE(trainer.model->learning);
    }
    stream.withheld.clear();
    Step(trainer, stream);
    EXPECT_EQ(trainer.model->FailedTransforms(), 0);

    stream.withheld = {2, 3};
    Steps(trainer, stream, 4);
    EXPECT_TRUE(trainer.model->learning);
    const std::vector<TVector<float>> modelBefore = trainer.model->GetModelPoints();
    Step(trainer, stream);
    EXPECT_EQ(trainer.model->state, TrainerModel::kPoseLost);
    EXPECT_FALSE(trainer.model->learning);

    // The stop shows for one frame; the model stays as it was, while the
    // frame's points are still reported.
    stream.withheld.clear();
    Step(trainer, stream);
    // The two members differ: state reports the reason for a stop during one frame and then
    // returns to kLearning, while learning stays false. Code that asks whether training still runs
    // has to look at learning.
    EXPECT_EQ(trainer.model->state, TrainerModel::kLearning);
    EXPECT_FALSE(trainer.model->learning);
    EXPECT_EQ(trainer.model->GetModelPoints().size(), modelBefore.size());
    for (size_t i = 0; i < modelBefore.size(); ++i)
        EXPECT_EQ(trainer.model->GetModelPoints()[i], modelBefore[i]);
    EXPECT_EQ(trainer.dataPoints.size(), 4u);
}

// Failures of an earlier training run must not count against a new one.
TEST(TrainerTest, NewTrainingRunCountsFailuresFromZero) {
    // The first case reuses one trainer through Init. The second makes a new trainer while the
    // first still lives with its count at 4, which would reveal a counter shared between objects.
    for (bool sameTrainer : {true, false}) {
        SCOPED_TRACE(sameTrainer ? "Init" : "new trainer");
        auto first = std::make_unique<Trainer>();
        first->Init();
        ConstellationStream stream(kFourMarkers);
        Steps(*first, stream, 30);
        stream.withheld = {2, 3};
        Steps(*first, stream, 4);
        ASSERT_EQ(first->model->FailedTransforms(), 4);

        std::unique_ptr<Trainer> second;
        if (sameTrainer) {
            second = std::move(first);
        } else {
            second = std::make_unique<Trainer>();
        }
        second->Init();
        EXPECT_EQ(second->model->FailedTransforms(), 0);
        EXPECT_TRUE(second->model->GetModelPoints().empty());

        ConstellationStream fresh(kFourMarkers);
        Steps(*second, fresh, 30);
        ASSERT_EQ(second->model->GetModelPoints().size(), 4u);
        fresh.withheld = {2, 3};
        // Four failures again, one short of the limit. Had any of the earlier four been carried
        // over, learning would have stopped before this point.
        Steps(*second, fresh, 4);
        EXPECT_TRUE(second->model->learning);
        EXPECT_EQ(second->model->FailedTransforms(), 4);
    }
}

// The limit is tested when the frame after the addition is processed, not while points are added.
// So 102 points enter in one frame with the state still kLearning, and the stop shows one frame
// later. The points already in the model are kept.
TEST(TrainerTest, ModelPastHundredPointsStopsLearning) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-0.15f, 0.15f);
    std::vector<TVector<float>> cloud;
    for (int i = 0; i < 102; ++i)
        cloud.emplace_back(coordinate(random), coordinate(random), coordinate(random));
    Trainer trainer;
    trainer.Init();
    ConstellationStream stream(cloud);

    Steps(trainer, stream, 11);  // all 102 added in one frame
    EXPECT_EQ(trainer.model->GetModelPoints().size(), 102u);
    EXPECT_EQ(trainer.model->state, TrainerModel::kLearning);

    Step(trainer, stream);  // the first pose of the frame after
    EXPECT_EQ(trainer.model->state, TrainerModel::kTooManyPoints);
    EXPECT_FALSE(trainer.model->learning);

    Step(trainer, stream);
    EXPECT_EQ(trainer.model->state, TrainerModel::kLearning);
    EXPECT_FALSE(trainer.model->learning);
    EXPECT_EQ(trainer.model->GetModelPoints().size(), 102u);
}

// Point ids are not bounded by any table: a training across the range of
// small ids and one with very large ids work alike.
TEST(TrainerTest, LargePointIdsAreHandledLikeSmallOnes) {
    // Six consecutive ids from 99995 end at 100000, and the last start value leaves 100 numbers
    // below the largest int.
    for (int firstId : {99995, 5000000, INT_MAX - 100}) {
        SCOPED_TRACE(firstId);
        Trainer trainer;
        trainer.Init();
        ConstellationStream stream(kSixMarkers, firstId);
        stream.shuffle = true;
        Steps(trainer, stream, 30);
        ASSERT_EQ(trainer.model->GetModelPoints().size(), kSixMarkers.size());
        EXPECT_LT(WorstEdgeError(trainer, stream), 1e-4f);
        const std::vector<int> indices = trainer.model->GetDataIndices();
        for (size_t m = 0; m < kSixMarkers.size(); ++m)
            EXPECT_EQ(indices[ModelIndexOf(trainer, stream, m)], stream.IndexOf(m));
    }
}

TEST(TrainerTest, PredictedMarkersFollowTheModelOnceThePoseIsKnown) {
    Trainer trainer;
    trainer.Init();
    trainer.PredictPoints();
    EXPECT_TRUE(trainer.predictedMarkers.empty());

    ConstellationStream stream(kFourMarkers);
    stream.motion = trainertest::Resting;
    Steps(trainer, stream, 20);
    // The predictor keeps wall-clock times and predicts only from
    // measurements less than 0.1 s apart and old. On a loaded machine the
    // steps above can take longer than that, so the last two measurements
    // are dated to just now; the target rests, so their poses agree.
    std::array<PoseMeasurement, 3>& measurements = trainer.model->pointModel.predictor.measurements;
    const double now = PosePredictor::WallClock();
    measurements[1].measureTime = now - 0.002;
    measurements[2].measureTime = now - 0.001;
    trainer.PredictPoints();
    ASSERT_EQ(trainer.predictedMarkers.size(), 4u);
    const std::vector<int> ids = {stream.IdOf(0), stream.IdOf(1), stream.IdOf(2), stream.IdOf(3)};
    for (size_t m = 0; m < 4; ++m) {
        // Predicted markers stand in model point order, so each marker is found through its id
        // before it is compared with its true place in front of the cameras.
        const int index = trainer.model->pointModel.IndexOf(ids[m]);
        ASSERT_GE(index, 0);
        EXPECT_LT(posetest::Distance(trainer.predictedMarkers[index],
                                     stream.Pose().TransformPoint(kFourMarkers[m])),
                  1e-4f);
    }
}

TEST(TrainerTest, ModelMatrixHasMinusOneWhereNoEdgeIs) {
    TrainerModel model;
    BuildModel(model,
               {TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0), TVector<float>(0, 0.2f, 0)},
               {{0, 1}});
    const TDistMatrix<float> m = model.GetModelMatrix();
    ASSERT_EQ(m.GetOrder(), 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The edge is given once as 0-1 and must appear in both directions. The diagonal
            // counts as no edge and holds -1 too, not 0.
            const bool edge = (i == 0 && j == 1) || (i == 1 && j == 0);
            EXPECT_FLOAT_EQ(m(i, j), edge ? 0.1f : -1.0f) << i << "," << j;
        }
    }
}

// Points the one shared model database at a file in a temporary folder. Models from earlier tests
// can remain in memory, so SetUp also removes whatever the list still names. TearDown closes the
// database before the folder member is destroyed.
class TrainerSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = DeviceModelDB::Inst();
        db->Close();
        db->Open(dir.file("models.db"));
        for (const std::string& name : db->GetModelList()) db->RemoveModel(name);
    }
    void TearDown() override { db->Close(); }

    zavtest::TempDir dir;
    DeviceModelDB* db = nullptr;
};

// Saving moves the points so that their mean is the origin and leaves the matrix as it was, since
// a shift changes no distance. The points to match are 3 for three points and stay at 5 for both
// six and seven.
TEST_F(TrainerSaveTest, SavedModelIsCentredInactiveAndComplete) {
    struct Case {
        std::vector<TVector<float>> points;
        int32_t pointsToMatch;
    };
    std::vector<TVector<float>> seven = kSixMarkers;
    seven.emplace_back(0.2f, 0.2f, 0.2f);
    const std::vector<Case> cases = {
        {{TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0), TVector<float>(0, 0.1f, 0)}, 3},
        {kSixMarkers, 5},
        {seven, 5},
    };
    for (const Case& c : cases) {
        const std::string name = "target" + std::to_string(c.points.size());
        SCOPED_TRACE(name);
        TrainerModel model;
        BuildModel(model, c.points, {{0, 1}, {1, 2}});
        ASSERT_TRUE(model.SaveModel(name));

        const DeviceModel* stored = db->GetModel(name);
        ASSERT_NE(stored, nullptr);
        EXPECT_FALSE(stored->active);
        EXPECT_EQ(stored->id, 0);
        EXPECT_EQ(stored->pointsToMatch, c.pointsToMatch);
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(stored->uuid.size(), 36u);
        EXPECT_TRUE(stored->matrix == model.GetModelMatrix());
        ASSERT_EQ(stored->points.size(), c.points.size());
        TVector<float> mean;
        mean.x = mean.y = mean.z = 0;
        for (const TVector<float>& p : c.points) mean += p * (1.0f / c.points.size());
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_LT(posetest::Distance(stored->points[i], c.points[i] - mean), 1e-6f) << i;
        }
    }
    // The triangle's mean is (0.0333, 0.0333, 0), so x = 0 becomes -0.0333 and the coordinates of
    // 0.1 become 0.0667. These fixed numbers do not depend on the mean computed in the loop above.
    const DeviceModel* triangle = db->GetModel("target3");
    ASSERT_NE(triangle, nullptr);
    EXPECT_NEAR(triangle->points[0].x, -0.0333333f, 1e-6);
    EXPECT_NEAR(triangle->points[1].x, 0.0666667f, 1e-6);
    EXPECT_NEAR(triangle->points[2].y, 0.0666667f, 1e-6);
}

TEST_F(TrainerSaveTest, SaveIsRefusedForSmallModelsAndUnusableNames) {
    TrainerModel two;
    BuildModel(two, {TVector<float>(0, 0, 0), TVector<float>(0.1f, 0, 0)}, {{0, 1}});
    EXPECT_FALSE(two.SaveModel("two"));
    EXPECT_EQ(db->GetModel("two"), nullptr);

    TrainerModel first;
    BuildModel(first, kFourMarkers, {{0, 1}});
    ASSERT_TRUE(first.SaveModel("taken"));
    // The file's content after the one accepted save. The refused saves must leave it byte for
    // byte the same, not just leave the list in memory unchanged.
    const std::string fileBefore = zavtest::ReadFile(dir.file("models.db"));

    Trainer trainer;
    // Six points against the four already stored under this name, so the point count tells which
    // of the two models the database holds afterwards.
    BuildModel(*trainer.model, kSixMarkers, {});
    EXPECT_FALSE(trainer.SaveModel("taken"));
    EXPECT_FALSE(trainer.SaveModel(""));
    EXPECT_EQ(db->GetModel("taken")->points.size(), kFourMarkers.size());
    EXPECT_EQ(zavtest::ReadFile(dir.file("models.db")), fileBefore);
    EXPECT_EQ(db->GetModelList(), std::vector<std::string>{"taken"});
}
