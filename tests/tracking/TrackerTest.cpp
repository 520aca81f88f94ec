// The tracker on synthetic frames: 3D point sets made from known models at
// known poses, with the points' identifiers carried from frame to frame as
// the point detector carries them.

#include "tracking/Tracker.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tracking/TrackerTestSupport.h"
#include "foundation/TrackerConfig.h"

using namespace trackertest;

namespace {

constexpr double kRate = 60.0;

// A scene of `count` targets, model i on constellation i at its own pose.
std::vector<SceneTarget> Targets(int count, int markers = 5) {
    std::vector<SceneTarget> targets;
    for (int i = 0; i < count; ++i) {
        targets.push_back(SceneTarget{Constellation(i, markers), VolumePose(i), {}, 10 * (i + 1)});
    }
    return targets;
}

std::vector<DeviceModel> Models(int count, int markers = 5) {
    std::vector<DeviceModel> models;
    for (int i = 0; i < count; ++i) {
        models.push_back(MakeModel("target" + std::to_string(i), Constellation(i, markers)));
    }
    return models;
}

// Moves every target a little, as between two camera frames.
void Step(std::vector<SceneTarget>& targets, int frame) {
    for (size_t t = 0; t < targets.size(); ++t) {
        const float phase = 0.05f * static_cast<float>(frame) + static_cast<float>(t);
        const TMatrix<float> turn = posetest::Pose(TVector<float>(0.2f, 1.0f, 0.1f),
                                                   0.4 * std::sin(phase), TVector<float>(0, 0, 0));
        TMatrix<float> pose = targets[t].pose * turn;
        pose.SetTranslation(targets[t].pose.GetTranslation() +
                            TVector<float>(0.002f * std::cos(phase), 0.001f, 0.0f));
        targets[t].pose = pose;
    }
}

// Every found model's pairs name the points of its own target, each with
// the model point that produced it.
void ExpectPairsOnTargets(const Tracker& tracker, const Frame& frame) {
    for (int i = 0; i < tracker.modelCount; ++i) {
        const TrackerGraph& graph = tracker.graphs[static_cast<size_t>(i)];
        if (!graph.found) continue;
        for (const PointMatch& pair : graph.match.pairs) {
            const Origin& origin = frame.origins[static_cast<size_t>(pair.point)];
            EXPECT_EQ(origin.target, i) << "model " << i << " point " << pair.point;
            EXPECT_EQ(origin.marker, pair.modelPoint) << "model " << i;
        }
    }
}

class TrackerTest : public ::testing::Test {
protected:
    // Poses are compared with the truth unfiltered; the filter tests switch
    // filtering on.
    TrackerTest() { tracker.filteringEnabled = false; }

    void TearDown() override {
        TrackerConfig::Inst().GetConfigFile().DeleteKey("MaximumMismatch", "Tracking");
        TrackerConfig::Inst().GetConfigFile().DeleteKey("ThreePointMatching", "Tracking");
    }

    // Runs the frame and checks the reported state's consistency.
    void Run(Frame& frame) {
        RunFrame(tracker, frame, frameIndex++ / kRate);
        ExpectConsistent(tracker, frame);
    }

    Tracker tracker;
    int frameIndex = 0;
};

}  // namespace

TEST_F(TrackerTest, InitLoadsTheActiveModelsStoredFirstThenExternal) {
    ModelDatabase db;
    db.Add(MakeModel("b", Constellation(1)));
    db.Add(MakeModel("a", Constellation(0)));
    db.Add(MakeModel("inactive", Constellation(2), false));
    // External models come without a check of their table: one with four
    // rows for five points cannot be tracked and is left out.
    DeviceModel bad = MakeModel("bad table", Constellation(3));
    bad.matrix.SetOrder(4);
    db.AddExternal(bad, "0000");
    db.AddExternal(MakeModel("ext2", Constellation(2)), "2222");
    db.AddExternal(MakeModel("ext1", Constellation(3)), "1111");
    db.Add(MakeModel("line", {{0, 0, 0}, {0.05f, 0, 0}, {0.11f, 0, 0}, {0.18f, 0.002f, 0}}));

    tracker.frameRate = 50.0;
    InitTracker(tracker);

    std::vector<std::string> names;
    for (const DeviceModel& model : tracker.trackedModels) names.push_back(model.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "line", "ext1", "ext2"}));
    EXPECT_EQ(tracker.modelCount, 5);
    EXPECT_EQ(tracker.graphs.size(), 5u);
    EXPECT_EQ(tracker.poseFiltersDESP.size(), 5u);
    EXPECT_EQ(tracker.poseFiltersPRISM.size(), 5u);
    EXPECT_DOUBLE_EQ(tracker.poseFiltersDESP[0].translationFilter.x.alpha, 1.0 - 0.79);
    EXPECT_DOUBLE_EQ(tracker.poseFiltersDESP[0].orientationFilter.w.alpha, 1.0 - 0.84);
    EXPECT_FLOAT_EQ(tracker.poseFiltersPRISM[4].orientationFilter.offsetRange[1], 20.0f);
    EXPECT_TRUE(tracker.trackedModels[2].skipCollinearCheck);
    EXPECT_FALSE(tracker.trackedModels[0].skipCollinearCheck);
    EXPECT_EQ(tracker.graphs[1].modelPointCount, 5);
    // The switches and the frame rate survive Init.
    EXPECT_EQ(tracker.frameRate, 50.0);
    EXPECT_FALSE(tracker.filteringEnabled);

    // Init again rebuilds everything from the database.
    ASSERT_TRUE(db.db()->SetModelActive("b", false));
    InitTracker(tracker);
    EXPECT_EQ(tracker.modelCount, 4);
    EXPECT_EQ(tracker.trackedModels[1].name, "line");
}

TEST_F(TrackerTest, InitTakesTheMismatchAndThreePointSettings) {
    ModelDatabase db;
    InitTracker(tracker);
    EXPECT_FLOAT_EQ(tracker.maxMismatch, 0.003f);
    EXPECT_EQ(tracker.threePointMatching, 0u);

    TrackerConfig::Inst().SetMaximumTrackingMismatch(0.005f);
    TrackerConfig::Inst().SetThreePointMatching(1);
    InitTracker(tracker);
    EXPECT_FLOAT_EQ(tracker.maxMismatch, 0.005f);
    EXPECT_EQ(tracker.threePointMatching, 1u);

    // A tolerance that is no positive distance would match nothing.
    for (float bad : {0.0f, -0.002f, std::numeric_limits<float>::quiet_NaN()}) {
        TrackerConfig::Inst().SetMaximumTrackingMismatch(bad);
        InitTracker(tracker);
        EXPECT_FLOAT_EQ(tracker.maxMismatch, 0.003f) << bad;
    }
}

TEST_F(TrackerTest, ModelPointsToMatchAcceptsOnlyMoreThanThree) {
    struct Case {
        unsigned int n;
        bool accepted;
        unsigned int after;
    } cases[] = {{0, false, 5}, {3, false, 5}, {4, true, 4}, {7, true, 7}, {2, false, 7}};
    for (const Case& c : cases) {
        EXPECT_EQ(tracker.SetModelPointsToMatch(c.n), c.accepted) << c.n;
        EXPECT_EQ(tracker.modelPointsToMatch, c.after) << c.n;
    }
}

TEST_F(TrackerTest, WithoutModelsEveryPointIsUnassigned) {
    ModelDatabase db;
    InitTracker(tracker);
    Frame frame = MakeFrame(Targets(2), LooseMarkers(3));
    RunFrame(tracker, frame, 12.5);

    ASSERT_EQ(tracker.unassignedPoints.size(), frame.points.size());
    for (size_t i = 0; i < frame.points.size(); ++i) {
        const DataPoint& data = tracker.unassignedPoints[i];
        EXPECT_EQ(data.position, frame.points[i].position);
        EXPECT_EQ(data.id, frame.points[i].id);
        EXPECT_DOUBLE_EQ(data.residual, static_cast<double>(frame.points[i].rowDistance));
    }
    EXPECT_TRUE(tracker.identifiedPoints.empty());
    EXPECT_TRUE(tracker.predictedMarkers.empty());
    EXPECT_EQ(tracker.framePointCount, static_cast<int>(frame.points.size()));
    EXPECT_EQ(tracker.currentFrameTime, 12.5);
    EXPECT_GE(tracker.trackingTime, 0.0);
}

// 1 to 4 targets among loose markers: found in the first frame by the
// search, then followed through their history while they move.
TEST_F(TrackerTest, FindsEveryTargetAndItsPose) {
    for (int count = 1; count <= 4; ++count) {
        SCOPED_TRACE(count);
        Tracker fresh;
        LoadModels(fresh, Models(count));
        fresh.filteringEnabled = false;
        std::vector<SceneTarget> targets = Targets(count);
        const Points loose = LooseMarkers(10, targets);
        for (int f = 0; f < 20; ++f) {
            Frame frame = MakeFrame(targets, loose, FrameOptions{0.0f, true, unsigned(f)});
            RunFrame(fresh, frame, f / kRate);
            ExpectConsistent(fresh, frame);
            ExpectPairsOnTargets(fresh, frame);
            for (int i = 0; i < count; ++i) {
                const TrackerGraph& graph = fresh.graphs[static_cast<size_t>(i)];
                ASSERT_TRUE(graph.found) << "model " << i << " frame " << f;
                EXPECT_EQ(graph.match.pairs.size(), 5u);
                EXPECT_LT(PositionError(graph.match.matchPose, targets[i].pose), 1e-5f);
                EXPECT_LT(AngleError(graph.match.matchPose, targets[i].pose), 0.05f);
            }
            EXPECT_EQ(fresh.unassignedPoints.size(), loose.size());
            Step(targets, f);
        }
    }
}

TEST_F(TrackerTest, HistoryFollowsATargetDownToThreeVisibleMarkers) {
    LoadModels(tracker, Models(1, 6));
    std::vector<SceneTarget> targets = Targets(1, 6);
    Frame first = MakeFrame(targets);
    Run(first);
    ASSERT_TRUE(tracker.graphs[0].found);

    // Markers disappear one by one; the rest keep their identifiers. The
    // evaluation wants five points, the history path only three.
    for (int hidden = 1; hidden <= 4; ++hidden) {
        SCOPED_TRACE(hidden);
        targets[0].hidden.insert(hidden - 1);
        Step(targets, hidden);
        Frame frame = MakeFrame(targets);
        Run(frame);
        const TrackerGraph& graph = tracker.graphs[0];
        if (6 - hidden >= 3) {
            ASSERT_TRUE(graph.found);
            EXPECT_EQ(graph.match.pairs.size(), static_cast<size_t>(6 - hidden));
            EXPECT_LT(PositionError(graph.match.matchPose, targets[0].pose), 1e-5f);
            EXPECT_LT(AngleError(graph.match.matchPose, targets[0].pose), 0.05f);
            ExpectPairsOnTargets(tracker, frame);
        } else {
            EXPECT_FALSE(graph.found);
            EXPECT_EQ(tracker.unassignedPoints.size(), frame.points.size());
        }
    }
}

// Three remaining points on one line leave the rotation about that line
// open: the history path refuses them, unless the model itself is a line.
TEST_F(TrackerTest, HistoryRefusesThreeCollinearPoints) {
    const Points bent = {
        {0, 0, 0}, {0.05f, 0, 0}, {0.12f, 0, 0}, {0.03f, 0.07f, 0.01f}, {0.09f, 0.04f, 0.06f}};
    const Points line = {{0, 0, 0}, {0.06f, 0, 0}, {0.13f, 0, 0}, {0.21f, 0.001f, 0}};
    LoadModels(tracker, {MakeModel("bent", bent), MakeModel("line", line)});
    ASSERT_FALSE(tracker.trackedModels[0].skipCollinearCheck);
    ASSERT_TRUE(tracker.trackedModels[1].skipCollinearCheck);

    std::vector<SceneTarget> targets = {SceneTarget{bent, VolumePose(0), {}, 10},
                                        SceneTarget{line, VolumePose(2), {}, 20}};
    Frame first = MakeFrame(targets);
    Run(first);
    ASSERT_TRUE(tracker.graphs[0].found);
    ASSERT_TRUE(tracker.graphs[1].found);

    targets[0].hidden = {3, 4};  // the bent target keeps its three points on a line
    targets[1].hidden = {3};     // the line target keeps three of its points
    Frame second = MakeFrame(targets);
    Run(second);
    EXPECT_FALSE(tracker.graphs[0].found);
    EXPECT_TRUE(tracker.graphs[1].found);
    EXPECT_EQ(tracker.unassignedPoints.size(), 3u);
}

// A target that leaves is reported missing; when it comes back its points
// carry new identifiers and the search finds it again.
TEST_F(TrackerTest, ReacquiresATargetThatLeftAndReturned) {
    LoadModels(tracker, Models(2));
    tracker.filteringEnabled = true;
    std::vector<SceneTarget> targets = Targets(2);
    const Points loose = LooseMarkers(8, targets);
    for (int f = 0; f < 30; ++f) {
        const bool away = f >= 5 && f < 15;
        std::vector<SceneTarget> visible = targets;
        if (away) visible[1].hidden = {0, 1, 2, 3, 4};
        if (f >= 15) visible[1].idBase = 500;  // new identifiers after the gap
        Frame frame = MakeFrame(visible, loose, FrameOptions{0.0f, true, unsigned(f)});
        Run(frame);
        EXPECT_TRUE(tracker.graphs[0].found) << f;
        EXPECT_EQ(tracker.graphs[1].found, !away) << f;
        // Back after the gap, the filters start afresh from the measured pose.
        if (f == 15) {
            EXPECT_LT(PositionError(tracker.graphs[1].match.matchPose, visible[1].pose), 1e-5f);
        }
        Step(targets, f);
    }
}

// Two targets whose nearest markers are a few centimetres apart, once with
// two models and once with the same model on both: each model keeps to its
// own target and no point is shared.
TEST_F(TrackerTest, TwoTargetsCloseTogether) {
    struct Case {
        const char* name;
        int secondShape;
    } cases[] = {{"two models", 1}, {"one shape twice", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker fresh;
        fresh.filteringEnabled = false;
        LoadModels(fresh, {MakeModel("first", Constellation(0)),
                           MakeModel("second", Constellation(c.secondShape))});
        std::vector<SceneTarget> targets = {
            SceneTarget{Constellation(0), VolumePose(0), {}, 10},
            SceneTarget{Constellation(c.secondShape), VolumePose(0, 0.1f), {}, 20}};
        float nearest = 1.0f;
        for (const auto& a : targets[0].markers)
            for (const auto& b : targets[1].markers)
                nearest = std::min(
                    nearest, (targets[0].pose.TransformPoint(a) - targets[1].pose.TransformPoint(b))
                                 .Length());
        ASSERT_LT(nearest, 0.05f);
        ASSERT_GT(nearest, 0.01f);

        for (int f = 0; f < 15; ++f) {
            Frame frame = MakeFrame(targets, {}, FrameOptions{0.0f, true, unsigned(f)});
            RunFrame(fresh, frame, f / kRate);
            ExpectConsistent(fresh, frame);
            ASSERT_TRUE(fresh.graphs[0].found && fresh.graphs[1].found) << f;
            // With one shape twice either model may take either target, but
            // each takes a whole target.
            std::set<int> seen;
            for (int i = 0; i < 2; ++i) {
                std::set<int> origins;
                for (const PointMatch& pair : fresh.graphs[i].match.pairs)
                    origins.insert(frame.origins[static_cast<size_t>(pair.point)].target);
                ASSERT_EQ(origins.size(), 1u);
                seen.insert(*origins.begin());
                EXPECT_LT(
                    PositionError(fresh.graphs[i].match.matchPose, targets[*origins.begin()].pose),
                    1e-5f);
            }
            EXPECT_EQ(seen.size(), 2u);
            Step(targets, f);
        }
    }
}

TEST_F(TrackerTest, ThreePointMatchingFindsSmallModelsFromThreePoints) {
    const Points triangle = {{0, 0, 0}, {0.08f, 0, 0}, {0.02f, 0.11f, 0}};
    const Points four = Constellation(1, 4);
    struct Case {
        unsigned int threePoint;
        std::set<int> fourHidden;
        bool triangleFound;
        bool fourFound;
    } cases[] = {
        {0, {}, false, true},    // without it a triangle is never found
        {1, {}, true, true},     // with it three points suffice
        {0, {3}, false, false},  // three of four points are not enough ...
        {1, {3}, true, true},    // ... unless three-point matching is on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threePoint << " hidden " << c.fourHidden.size());
        Tracker fresh;
        LoadModels(fresh, {MakeModel("triangle", triangle), MakeModel("four", four)});
        fresh.threePointMatching = c.threePoint;
        std::vector<SceneTarget> targets = {SceneTarget{triangle, VolumePose(0), {}, 10},
                                            SceneTarget{four, VolumePose(2), c.fourHidden, 20}};
        Frame frame = MakeFrame(targets);
        RunFrame(fresh, frame, 0.0);
        ExpectConsistent(fresh, frame);
        ExpectPairsOnTargets(fresh, frame);
        EXPECT_EQ(fresh.graphs[0].found, c.triangleFound);
        EXPECT_EQ(fresh.graphs[1].found, c.fourFound);
        if (c.triangleFound) {
            EXPECT_LT(PositionError(fresh.graphs[0].match.matchPose, targets[0].pose), 1e-5f);
        }
    }
}

// A model whose points another model's match takes is no longer found: it
// is not reported with an empty match, its predictor and filters are not fed
// from its stale pose, and no point belongs to two targets.
TEST_F(TrackerTest, ModelWhosePointsAreTakenIsNotReported) {
    // "part" has the shape of the first four markers of "whole".
    const Points whole = Constellation(0, 5);
    const Points part = Constellation(0, 4);
    LoadModels(tracker, {MakeModel("whole", whole), MakeModel("part", part)});
    tracker.filteringEnabled = true;
    std::vector<SceneTarget> targets = {SceneTarget{whole, VolumePose(0), {}, 10},
                                        SceneTarget{part, VolumePose(3), {}, 20}};
    // As if each model had been found on its own target in the frame before
    // (the search might give "part" four markers of the big target).
    for (int k = 0; k < 5; ++k) tracker.graphs[0].history[10 + k] = k;
    for (int k = 0; k < 4; ++k) tracker.graphs[1].history[20 + k] = k;
    Frame first = MakeFrame(targets);
    Run(first);
    ASSERT_TRUE(tracker.graphs[0].found);
    ASSERT_TRUE(tracker.graphs[1].found);
    ExpectPairsOnTargets(tracker, first);
    const double measuredBefore = tracker.graphs[0].posePredictor.measurements[2].measureTime;
    const double smoothedBefore = tracker.poseFiltersDESP[0].translationFilter.x.smoothed1;

    // The small target moves onto the big one's first four markers (half a
    // millimetre off), keeping its identifiers: the history match of "part"
    // then takes points that "whole" holds.
    targets[1].pose = targets[0].pose;
    targets[1].pose.m[3] += 0.0005f;
    Frame second = MakeFrame(targets);
    Run(second);

    EXPECT_TRUE(tracker.graphs[1].found);
    const TrackerGraph& whole0 = tracker.graphs[0];
    EXPECT_FALSE(whole0.found);
    EXPECT_TRUE(whole0.match.pairs.empty());
    EXPECT_EQ(whole0.posePredictor.measurements[2].measureTime, measuredBefore);
    EXPECT_EQ(tracker.poseFiltersDESP[0].translationFilter.x.smoothed1, smoothedBefore);
    EXPECT_EQ(whole0.misses, 1);
    // The fifth marker of the big target belongs to nobody now.
    bool fifthFree = false;
    for (const DataPoint& data : tracker.unassignedPoints) fifthFree |= data.id == 14;
    EXPECT_TRUE(fifthFree);
}

TEST_F(TrackerTest, UpdateAssignmentTakesTheWholeMatchFromTheLoser) {
    LoadModels(tracker, Models(2));
    std::vector<Point3D> points(6);
    tracker.graphs[0].found = true;
    tracker.graphs[0].match.modelNumber = 0;
    tracker.graphs[0].match.cost = 0.001f;
    tracker.graphs[0].match.pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    tracker.UpdateAssignment(points, tracker.graphs[0].match);
    EXPECT_EQ(points[2].modelIndex, 0);
    EXPECT_EQ(points[3].modelPointIndex, 3);

    TrackerMatch taker;
    taker.modelNumber = 1;
    taker.pairs = {{0, 3}, {1, 4}, {2, 5}};
    tracker.UpdateAssignment(points, taker);
    EXPECT_FALSE(tracker.graphs[0].found);
    EXPECT_EQ(tracker.graphs[0].match.modelNumber, -1);
    EXPECT_EQ(tracker.graphs[0].match.cost, TrackerMatch::kNoCost);
    EXPECT_TRUE(tracker.graphs[0].match.pairs.empty());
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(points[j].modelIndex, -1) << j;
        EXPECT_EQ(points[j].modelPointIndex, -1) << j;
    }
    for (int j = 3; j < 6; ++j) EXPECT_EQ(points[j].modelIndex, 1) << j;

    // A model's own new match frees the points its earlier match held.
    TrackerMatch again;
    again.modelNumber = 1;
    again.pairs = {{0, 0}, {1, 1}, {2, 2}};
    tracker.UpdateAssignment(points, again);
    for (int j = 3; j < 6; ++j) EXPECT_EQ(points[j].modelIndex, -1) << j;
    EXPECT_EQ(points[1].modelIndex, 1);
}

TEST_F(TrackerTest, AssignmentQueries) {
    LoadModels(tracker, Models(2));
    std::vector<Point3D> points(4);
    points[0].modelIndex = 1;
    points[0].modelPointIndex = 2;
    points[1].modelIndex = 1;
    points[1].modelPointIndex = 0;
    tracker.graphs[1].match.cost = 0.25f;

    TrackerMatch same;
    same.modelNumber = 1;
    same.pairs = {{2, 0}, {0, 1}};
    EXPECT_TRUE(tracker.AssignmentExists(points, same));
    EXPECT_TRUE(tracker.AssignmentExists(points, TrackerMatch()));  // no pairs
    TrackerMatch other = same;
    other.pairs[1].modelPoint = 3;
    EXPECT_FALSE(tracker.AssignmentExists(points, other));
    other.modelNumber = 0;
    tracker.graphs[1].found = true;  // a point held by a found model
    EXPECT_TRUE(tracker.AssignmentExists(points, other));

    TrackerMatch fresh;
    fresh.modelNumber = 0;
    fresh.pairs = {{0, 2}, {1, 3}};
    EXPECT_EQ(tracker.GetExistingCost(points, fresh), TrackerMatch::kNoCost);
    fresh.pairs.push_back({2, 1});
    EXPECT_EQ(tracker.GetExistingCost(points, fresh), 0.25f);
}

TEST_F(TrackerTest, CheckCollinearCases) {
    struct Case {
        const char* name;
        Points points;
        bool collinear;
    } cases[] = {
        {"two points", {{0, 0, 0}, {1, 1, 1}}, true},
        {"three on a line", {{0, 0, 0}, {0.05f, 0, 0}, {0.1f, 0, 0}}, true},
        {"middle 2 cm off", {{0, 0, 0}, {0.05f, 0.02f, 0}, {0.1f, 0, 0}}, false},
        {"middle 9 mm off", {{0, 0, 0}, {0.05f, 0.009f, 0}, {0.1f, 0, 0}}, true},
        {"coincident", {{0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}, {0.1f, 0.2f, 0.3f}}, true},
        {"far point last", {{0, 0, 0}, {0, 0.02f, 0.02f}, {0, 0.3f, 0}}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tracker.CheckCollinear(c.points), c.collinear) << c.name;
}

TEST_F(TrackerTest, FindAllMatchingPointsPairsEveryPointNearAModelPoint) {
    // Two model points 2 mm apart: a frame point between them lies within
    // 1.2 x maxMismatch of both and pairs with both.
    const Points model = {{0, 0, 0}, {0.002f, 0, 0}, {0.08f, 0, 0}, {0, 0.09f, 0}};
    LoadModels(tracker, {MakeModel("close", model)});
    std::vector<Point3D> points(4);
    points[0].position = TVector<float>(0.001f, 0, 0);
    points[1].position = TVector<float>(0.08f, 0, 0);
    points[2].position = TVector<float>(0, 0.09f, 0);
    points[3].position = TVector<float>(0.5f, 0.5f, 0.5f);
    TrackerMatch match;
    match.modelNumber = 0;
    match.pairs = {{0, 0}, {2, 1}, {3, 2}};
    EXPECT_TRUE(tracker.FindAllMatchingPoints(points, match));
    ASSERT_EQ(match.pairs.size(), 4u);
    EXPECT_EQ(match.pairs[0].point, 0);
    EXPECT_EQ(match.pairs[1].point, 0);
    EXPECT_TRUE(std::isfinite(match.cost));

    // Wrong correspondences leave too few pairs: the result is false.
    ASSERT_TRUE(tracker.SetModelPointsToMatch(5));
    match.pairs = {{2, 1}, {3, 2}, {0, 0}};
    points[0].position = TVector<float>(0.5f, 0, 0);
    EXPECT_FALSE(tracker.FindAllMatchingPoints(points, match));
}

// Degenerate input must never give a pose that is not a number.
TEST_F(TrackerTest, NoPoseThatIsNotANumberIsReported) {
    LoadModels(tracker, Models(1));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Point3D> points(3);
    points[0].position = TVector<float>(nan, 0, 1);
    points[1].position = TVector<float>(0.05f, 0, 1);
    points[2].position = TVector<float>(0, 0.07f, 1);
    TrackerMatch match;
    match.modelNumber = 0;
    match.pairs = {{0, 0}, {1, 1}, {2, 2}};
    EXPECT_FALSE(tracker.FindAllMatchingPoints(points, match));
    EXPECT_TRUE(match.pairs.empty());

    // Finite but huge positions overflow the alignment, whose
    // eigen-decomposition then gives up: no pose, and nothing thrown.
    for (const float huge : {1e20f, -3e38f}) {
        std::vector<Point3D> far(4);
        far[0].position = TVector<float>(huge, huge, 1);
        far[1].position = TVector<float>(-huge, huge, 1);
        far[2].position = TVector<float>(huge, -huge, 1);
        far[3].position = TVector<float>(-huge, -huge, 1);
        TrackerMatch farMatch;
        farMatch.modelNumber = 0;
        farMatch.pairs = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
        TMatrix<float> pose;
        EXPECT_NO_THROW(pose = tracker.Reconstruct(far, farMatch)) << huge;
        for (float v : pose.m) EXPECT_FALSE(std::isfinite(v) && std::fabs(v) > 1e6f) << huge;
    }

    // A target at rest: once the predictor is valid the measured pose equals
    // the predicted one, where the angle between them is computed from
    // rounded values near 1.
    std::vector<SceneTarget> targets = Targets(1);
    for (int f = 0; f < 10; ++f) {
        Frame frame = MakeFrame(targets);
        Run(frame);
        ASSERT_TRUE(tracker.graphs[0].found) << f;
        EXPECT_TRUE(std::isfinite(tracker.graphs[0].match.cost));
        EXPECT_TRUE(posetest::IsFinite(tracker.graphs[0].match.matchPose));
    }
    // The predictor keeps wall-clock times and predicts only from
    // measurements less than 0.1 s apart and old; on a loaded machine the
    // frames above can take longer, so the last two are dated to just now
    // (the target rests, so their poses agree) before predicting again.
    std::array<PoseMeasurement, 3>& measurements = tracker.graphs[0].posePredictor.measurements;
    const double now = PosePredictor::WallClock();
    measurements[1].measureTime = now - 0.002;
    measurements[2].measureTime = now - 0.001;
    tracker.PredictMarkers();
    EXPECT_TRUE(tracker.graphs[0].posePredictor.valid);
    EXPECT_EQ(tracker.predictedMarkers.size(), 5u);
    EXPECT_LT((tracker.predictedMarkers[0] - targets[0].pose.TransformPoint(targets[0].markers[0]))
                  .Length(),
              1e-4f);
}

// ---- filters and prediction ----

// A target at rest seen with noise: the smoothed poses scatter less around
// the truth and jump less from frame to frame than the unfiltered ones, and
// the tremor filter holds them still.
TEST_F(TrackerTest, FiltersSmoothNoisyPoses) {
    std::vector<SceneTarget> targets = Targets(1);
    struct Spread {
        double scatter;  // RMS distance from the truth, metres
        double jitter;   // RMS frame-to-frame movement, metres
        double turn;     // RMS frame-to-frame turn, degrees
    };
    auto measure = [&](bool filtering, bool tremor) {
        Tracker run;
        LoadModels(run, Models(1));
        run.filteringEnabled = filtering;
        run.tremorFilterEnabled = tremor;
        run.frameRate = kRate;
        double scatter = 0, jitter = 0, turn = 0;
        int counted = 0;
        TMatrix<float> previous = TMatrix<float>::Identity();
        for (int f = 0; f < 150; ++f) {
            Frame frame = MakeFrame(targets, {}, FrameOptions{0.0004f, true, unsigned(f)});
            RunFrame(run, frame, f / kRate);
            EXPECT_TRUE(run.graphs[0].found);
            const TMatrix<float> pose = run.graphs[0].match.matchPose;
            if (f >= 50) {
                scatter += std::pow(PositionError(pose, targets[0].pose), 2);
                jitter += std::pow(PositionError(pose, previous), 2);
                turn += std::pow(AngleError(pose, previous), 2);
                ++counted;
            }
            previous = pose;
        }
        return Spread{std::sqrt(scatter / counted), std::sqrt(jitter / counted),
                      std::sqrt(turn / counted)};
    };
    const Spread raw = measure(false, false);
    const Spread smoothed = measure(true, false);
    const Spread held = measure(true, true);
    EXPECT_LT(smoothed.scatter, 0.8 * raw.scatter);
    EXPECT_LT(smoothed.jitter, 0.5 * raw.jitter);
    EXPECT_LT(smoothed.turn, 0.5 * raw.turn);
    EXPECT_LT(held.jitter, 0.2 * smoothed.jitter);
}

TEST_F(TrackerTest, SecondConsecutiveMissResetsTheFilters) {
    LoadModels(tracker, Models(1));
    tracker.filteringEnabled = true;
    tracker.frameRate = kRate;
    tracker.tremorFilterEnabled = true;
    std::vector<SceneTarget> targets = Targets(1);
    auto frameWith = [&](bool visible) {
        std::vector<SceneTarget> scene = targets;
        if (!visible) scene[0].hidden = {0, 1, 2, 3, 4};
        Frame frame = MakeFrame(scene);
        Run(frame);
    };
    const PoseFilterDESP& desp = tracker.poseFiltersDESP[0];
    const PoseFilterPRISM& prism = tracker.poseFiltersPRISM[0];
    for (int f = 0; f < 3; ++f) frameWith(true);
    ASSERT_LT(desp.translationFilter.x.smoothed1, DESP::kNoState);
    ASSERT_EQ(prism.translationFilter.translations.size(), 3u);

    frameWith(false);
    EXPECT_EQ(tracker.graphs[0].misses, 1);
    EXPECT_LT(desp.translationFilter.x.smoothed1, DESP::kNoState);
    EXPECT_EQ(prism.translationFilter.translations.size(), 3u);

    frameWith(false);
    EXPECT_EQ(tracker.graphs[0].misses, 2);
    EXPECT_GT(desp.translationFilter.x.smoothed1, DESP::kNoState);
    EXPECT_GT(desp.orientationFilter.w.smoothed1, DESP::kNoState);
    EXPECT_TRUE(prism.translationFilter.translations.empty());

    frameWith(false);
    EXPECT_EQ(tracker.graphs[0].misses, 3);
    frameWith(true);
    EXPECT_EQ(tracker.graphs[0].misses, 0);
    EXPECT_EQ(prism.translationFilter.translations.size(), 1u);
}

// After a gap of more than 1.9 frame periods the filters start afresh: the
// first filtered pose is the measured one.
TEST_F(TrackerTest, FrameGapResetsTheFilters) {
    struct Case {
        double rate;
        double gap;  // seconds since the previous frame
        bool reset;
    } cases[] = {
        {100.0, 0.010, false}, {100.0, 0.0185, false}, {100.0, 0.0195, true},
        {100.0, 0.5, true},    {0.0, 0.5, false},  // an unknown rate never resets
    };
    std::vector<SceneTarget> targets = Targets(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, gap " << c.gap);
        Tracker run;
        LoadModels(run, Models(1));
        run.frameRate = c.rate;
        double time = 3.0;
        for (int f = 0; f < 4; ++f) {
            Frame frame = MakeFrame(targets);
            RunFrame(run, frame, time);
            time += 0.01;
            targets[0].pose.m[3] += 0.004f;
        }
        time += c.gap - 0.01;
        Frame frame = MakeFrame(targets);
        RunFrame(run, frame, time);
        ASSERT_TRUE(run.graphs[0].found);
        const TMatrix<float>& measured = run.graphs[0].posePredictor.measurements[2].measuredPose;
        const float lag = PositionError(run.graphs[0].match.matchPose, measured);
        if (c.reset) {
            EXPECT_LT(lag, 1e-6f);
        } else {
            EXPECT_GT(lag, 1e-4f);
        }
        EXPECT_EQ(run.lastFilterTime, time);
    }
}

TEST_F(TrackerTest, FilteringSwitchedOffLeavesPosesAndMissesAlone) {
    LoadModels(tracker, Models(1));
    tracker.frameRate = 100.0;
    tracker.filteringEnabled = false;
    std::vector<SceneTarget> targets = Targets(1);
    for (int f = 0; f < 3; ++f) {
        targets[0].pose.m[3] += 0.004f;
        Frame frame = MakeFrame(targets);
        RunFrame(tracker, frame, f * 0.01);
        EXPECT_LT(PositionError(tracker.graphs[0].match.matchPose, targets[0].pose), 1e-5f);
    }
    Frame empty;
    RunFrame(tracker, empty, 0.03);
    RunFrame(tracker, empty, 0.04);
    EXPECT_EQ(tracker.graphs[0].misses, 0);
    EXPECT_EQ(tracker.lastFilterTime, -1.0);

    // Switched on again: the first filtered frame takes its own time as the
    // last one, so nothing counts as a gap.
    tracker.filteringEnabled = true;
    Frame frame = MakeFrame(targets);
    RunFrame(tracker, frame, 0.05);
    EXPECT_EQ(tracker.lastFilterTime, 0.05);
}

// Frames that pass unfiltered leave lastFilterTime at the last filtered
// frame, so when filtering is switched on again the gap is measured from
// there, not from the frame before: at 100 Hz one unfiltered frame in
// between already makes a gap of two periods, and the filters start afresh
// from the measured pose. A gap within 1.9 periods keeps their state, and
// the filtered pose lags behind the moving target.
TEST_F(TrackerTest, FilteringSwitchedBackOnMeasuresTheGapFromTheLastFilteredFrame) {
    struct Case {
        const char* name;
        std::vector<double> unfiltered;  // frame times with filtering off
        double backOn;                   // time of the next frame, filtering on again
        bool reset;
    } cases[] = {
        {"off and on again between two frames", {}, 0.03, false},
        {"one unfiltered frame", {0.03}, 0.04, true},
        {"five unfiltered frames", {0.03, 0.04, 0.05, 0.06, 0.07}, 0.08, true},
        {"one unfiltered frame, 1.5 periods in all", {0.025}, 0.035, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker run;
        LoadModels(run, Models(1));
        run.frameRate = 100.0;
        run.filteringEnabled = true;
        std::vector<SceneTarget> targets = Targets(1);
        // The target moves 4 mm a frame.
        auto frameAt = [&](double time) {
            targets[0].pose.m[3] += 0.004f;
            Frame frame = MakeFrame(targets);
            RunFrame(run, frame, time);
            ASSERT_TRUE(run.graphs[0].found);
        };
        for (double time : {0.0, 0.01, 0.02}) frameAt(time);
        run.filteringEnabled = false;
        for (double time : c.unfiltered) frameAt(time);
        EXPECT_EQ(run.lastFilterTime, 0.02);

        run.filteringEnabled = true;
        frameAt(c.backOn);
        const TMatrix<float>& measured = run.graphs[0].posePredictor.measurements[2].measuredPose;
        ASSERT_LT(PositionError(measured, targets[0].pose), 1e-5f);
        const float lag = PositionError(run.graphs[0].match.matchPose, measured);
        if (c.reset) {
            EXPECT_LT(lag, 1e-6f);
        } else {
            EXPECT_GT(lag, 1e-4f);
        }
        EXPECT_EQ(run.lastFilterTime, c.backOn);
    }
}

// The tremor filter measures speeds per second. A target that moves at
// 0.06 m/s, above the range's upper end, must be followed without lag at the
// camera's real rate of 200 Hz; taken at a fixed 55 Hz it would count as
// slow and be held back.
TEST_F(TrackerTest, TremorFilterUsesTheTrackersFrameRate) {
    ModelDatabase db;
    db.Add(MakeModel("mover", Constellation(0)));
    InitTracker(tracker, 0.0, 0.0);  // no smoothing: the DESP stage passes through
    tracker.filteringEnabled = true;
    tracker.tremorFilterEnabled = true;
    tracker.frameRate = 200.0;
    std::vector<SceneTarget> targets = Targets(1);
    for (int f = 0; f < 60; ++f) {
        targets[0].pose.m[3] += 0.06f / 200.0f;
        Frame frame = MakeFrame(targets);
        RunFrame(tracker, frame, f / 200.0);
        ASSERT_TRUE(tracker.graphs[0].found);
    }
    EXPECT_FLOAT_EQ(tracker.poseFiltersPRISM[0].translationFilter.framerate, 200.0f);
    EXPECT_FLOAT_EQ(tracker.poseFiltersPRISM[0].orientationFilter.framerate, 200.0f);
    EXPECT_LT(PositionError(tracker.graphs[0].match.matchPose, targets[0].pose), 1e-5f);
}

TEST_F(TrackerTest, FilterStrengthSettersReachEveryFilter) {
    LoadModels(tracker, Models(3));
    tracker.SetPositionFilterStrength(0.6);
    tracker.SetOrientationFilterStrength(0.25);
    for (const PoseFilterDESP& filter : tracker.poseFiltersDESP) {
        EXPECT_DOUBLE_EQ(filter.translationFilter.z.alpha, 0.4);
        EXPECT_DOUBLE_EQ(filter.orientationFilter.x.alpha, 0.75);
    }
}

// The predictor learns only from the found, unfiltered poses.
TEST_F(TrackerTest, PredictorIsFedWithTheUnfilteredPoses) {
    LoadModels(tracker, Models(1));
    tracker.filteringEnabled = true;
    tracker.frameRate = kRate;
    std::vector<SceneTarget> targets = Targets(1);
    for (int f = 0; f < 5; ++f) {
        targets[0].pose.m[7] += 0.003f;
        Frame frame = MakeFrame(targets);
        Run(frame);
        const TMatrix<float>& measured =
            tracker.graphs[0].posePredictor.measurements[2].measuredPose;
        EXPECT_LT(PositionError(measured, targets[0].pose), 1e-5f);
    }
    EXPECT_GT(PositionError(tracker.graphs[0].match.matchPose, targets[0].pose), 1e-4f);
    const double newest = tracker.graphs[0].posePredictor.measurements[2].measureTime;
    Frame empty;
    Run(empty);
    EXPECT_EQ(tracker.graphs[0].posePredictor.measurements[2].measureTime, newest);
}
