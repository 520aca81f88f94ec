// The tracker's search among unassigned points: the distance hash and its
// window, the candidate lists of one frame point, and the combinations that
// turn candidates into matches.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TrackerTestSupport.h"
#include "tracking/Tracker.h"

using namespace trackertest;

namespace {

// A model given by its distance table only (the search reads nothing else
// before a match is aligned); the points are placeholders.
DeviceModel TableModel(const std::vector<std::vector<float>>& table) {
    DeviceModel model;
    model.name = "table";
    const int n = static_cast<int>(table.size());
    model.matrix.SetOrder(n);
    for (int i = 0; i < n; ++i) {
        model.points.emplace_back(0.1f * static_cast<float>(i), 0.0f, 0.0f);
        for (int j = 0; j < n; ++j) model.matrix(i, j) = table[i][j];
    }
    model.active = true;
    return model;
}

std::vector<Point3D> PointsAt(const Points& positions) {
    std::vector<Point3D> points(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        points[i].position = positions[i];
        points[i].id = static_cast<int>(i);
    }
    return points;
}

size_t CandidateCount(const Tracker& tracker, int model) {
    size_t count = 0;
    for (const auto& list : tracker.graphs[static_cast<size_t>(model)].candidateLists)
        count += list.size();
    return count;
}

}  // namespace

TEST(ModelSearchTest, HashHoldsEveryUsableModelDistanceOnce) {
    // 0.002 is shorter than the tolerance and -1 was never measured: neither
    // enters the hash; -1 does not widen the window either.
    Tracker tracker;
    LoadModels(tracker, {TableModel({{0, 0.05f, 0.002f, 0.07f},
                                     {0.05f, 0, 0.09f, -1},
                                     {0.002f, 0.09f, 0, 0.05f},
                                     {0.07f, -1, 0.05f, 0}})});
    EXPECT_FLOAT_EQ(tracker.maxModelDistance, 0.09f + 0.003f);
    // The smallest distance (0.002) less the tolerance is below the
    // tolerance itself, which is then the lower end.
    EXPECT_FLOAT_EQ(tracker.minModelDistance, 0.003f);

    ASSERT_EQ(tracker.distanceHash.size(), 3u);
    const std::vector<Tracker::Entry>& shared = tracker.distanceHash.at(0.05f);
    ASSERT_EQ(shared.size(), 2u);  // (0, 1) and (2, 3), in that order
    EXPECT_EQ(shared[0].lowPoint, 0);
    EXPECT_EQ(shared[0].highPoint, 1);
    EXPECT_EQ(shared[1].lowPoint, 2);
    EXPECT_EQ(shared[1].highPoint, 3);
    EXPECT_EQ(tracker.distanceHash.at(0.07f)[0].highPoint, 3);
    EXPECT_EQ(tracker.distanceHash.at(0.09f)[0].lowPoint, 1);

    // Preprocessing again gives the same hash, not a doubled one.
    tracker.PreprocessModels();
    EXPECT_EQ(tracker.distanceHash.at(0.05f).size(), 2u);
}

// A damaged table (a distance that is not a number, or infinite) must not
// spoil the hash for the other models: such distances stay out, and a
// healthy model next to it is still found by the search.
TEST(ModelSearchTest, DistancesThatAreNotNumbersStayOutOfTheHash) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    Tracker tracker;
    DeviceModel damaged = MakeModel("damaged", Constellation(0));
    damaged.matrix(1, 0) = damaged.matrix(0, 1) = nan;
    damaged.matrix(2, 0) = damaged.matrix(0, 2) = inf;
    LoadModels(tracker, {damaged, MakeModel("good", Constellation(1))});
    for (const auto& [distance, entries] : tracker.distanceHash) {
        EXPECT_TRUE(std::isfinite(distance));
        EXPECT_FALSE(entries.empty());
    }
    EXPECT_TRUE(std::isfinite(tracker.maxModelDistance));
    // Eight usable distances of the damaged model, ten of the good one.
    size_t entries = 0;
    for (const auto& bucket : tracker.distanceHash) entries += bucket.second.size();
    EXPECT_EQ(entries, 18u);

    std::vector<SceneTarget> targets = {SceneTarget{Constellation(1), VolumePose(1), {}, 10}};
    Frame frame = MakeFrame(targets);
    RunFrame(tracker, frame, 0.0);
    EXPECT_FALSE(tracker.graphs[0].found);
    EXPECT_TRUE(tracker.graphs[1].found);
}

TEST(ModelSearchTest, WithoutModelsNothingIsLookedUp) {
    Tracker tracker;
    LoadModels(tracker, {});
    EXPECT_GT(tracker.minModelDistance, tracker.maxModelDistance);
    std::vector<Point3D> points = PointsAt({{0, 0, 1}, {0.05f, 0, 1}, {0, 0.07f, 1}});
    tracker.CreateDataMatrix(points);
    tracker.HashRow(points, 0);
    EXPECT_TRUE(tracker.candidates.empty());
    Frame frame;
    frame.points = points;
    RunFrame(tracker, frame, 0.0);
    EXPECT_EQ(tracker.unassignedPoints.size(), 3u);
}

TEST(ModelSearchTest, DataMatrixHoldsThePointDistances) {
    Tracker tracker;
    std::vector<Point3D> points = PointsAt({{0, 0, 1}, {0.03f, 0.04f, 1}, {0, 0, 1.1f}});
    tracker.CreateDataMatrix(points);
    EXPECT_EQ(tracker.distanceMatrixOrder, 3);
    EXPECT_EQ(tracker.distanceMatrixCount, 9);
    ASSERT_EQ(tracker.distanceMatrix.size(), 9u);
    EXPECT_FLOAT_EQ(tracker.distanceMatrix[1], 0.05f);
    EXPECT_FLOAT_EQ(tracker.distanceMatrix[3], 0.05f);
    EXPECT_NEAR(tracker.distanceMatrix[2 * 3 + 0], 0.1f, 1e-6f);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tracker.distanceMatrix[i * 4], 1e6f);
}

// A frame distance b looks up the model distances in [b - tol, b + tol),
// tol = min(0.05 b, 0.003), and keeps those within maxMismatch of b.
TEST(ModelSearchTest, LookupToleranceAndWindowEdges) {
    std::vector<Point3D> points = PointsAt({{0, 0, 1}, {0.04f, 0, 1}});
    Tracker probe;
    probe.CreateDataMatrix(points);
    const float b = probe.distanceMatrix[1];
    const float tol = std::min(0.05f * b, 0.003f);
    ASSERT_LT(tol, 0.003f);

    struct Case {
        const char* name;
        float modelDistance;
        bool inserted;
    } cases[] = {
        {"exact", b, true},
        {"at the lower end", b - tol, true},
        {"just below the lower end", std::nextafter(b - tol, 0.0f), false},
        {"at the upper end", b + tol, false},
        {"just below the upper end", std::nextafter(b + tol, 0.0f), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker;
        // A second, long distance widens the window so that b lies inside.
        LoadModels(tracker, {TableModel({{0, c.modelDistance, 0.2f},
                                         {c.modelDistance, 0, 0.21f},
                                         {0.2f, 0.21f, 0}})});
        tracker.CreateDataMatrix(points);
        tracker.HashRow(points, 0);
        EXPECT_EQ(CandidateCount(tracker, 0), c.inserted ? 1u : 0u);
    }

    // Outside the window no frame distance is looked up, even when a model
    // distance would match it.
    Tracker narrow;
    LoadModels(narrow, {TableModel({{0, 0.1f, 0.12f}, {0.1f, 0, 0.11f}, {0.12f, 0.11f, 0}})});
    std::vector<Point3D> far = PointsAt({{0, 0, 1}, {0.0969f, 0, 1}, {0, 0.1231f, 1}});
    narrow.CreateDataMatrix(far);
    ASSERT_LT(narrow.distanceMatrix[1], narrow.minModelDistance);
    ASSERT_GT(narrow.distanceMatrix[2], narrow.maxModelDistance);
    narrow.HashRow(far, 0);
    EXPECT_EQ(CandidateCount(narrow, 0), 0u);
}

// Frame point a is model point 0 of a visible target: its list 0 gathers the
// other markers, which makes (model, 0) a candidate, and checking it stores
// the match.
TEST(ModelSearchTest, CandidatesOfOnePointBecomeAMatch) {
    Tracker tracker;
    LoadModels(tracker, {MakeModel("target", Constellation(1))});
    std::vector<SceneTarget> targets = {SceneTarget{Constellation(1), VolumePose(1), {}, 10}};
    Frame frame = MakeFrame(targets, {}, FrameOptions{0.0f, false, 1});
    tracker.CreateDataMatrix(frame.points);
    tracker.HashRow(frame.points, 0);
    ASSERT_EQ(tracker.candidates.count({0, 0}), 1u);
    const auto& list = tracker.graphs[0].candidateLists[0];
    ASSERT_EQ(list.size(), 4u);
    for (const TrackerGraphEntry& e : list) EXPECT_EQ(e.modelPoint, e.point);

    tracker.CheckCandidates(frame.points, 0);
    const TrackerGraph& graph = tracker.graphs[0];
    EXPECT_TRUE(graph.found);  // a clean match costs far below the limit
    EXPECT_EQ(graph.match.modelNumber, 0);
    EXPECT_EQ(graph.match.pairs.size(), 5u);
    EXPECT_LT(PositionError(graph.match.matchPose, targets[0].pose), 1e-5f);
    for (const Point3D& p : frame.points) EXPECT_EQ(p.modelIndex, 0);
}

// Without three-point matching a model of four points is found only from
// its point 0: points 1 to 3 head no list with three entries.
TEST(ModelSearchTest, FourPointModelNeedsItsFirstPointWithoutThreePointMatching) {
    const Points four = Constellation(2, 4);
    for (int missing = -1; missing < 4; ++missing) {
        SCOPED_TRACE(missing);
        Tracker tracker;
        LoadModels(tracker, {MakeModel("four", four)});
        tracker.SetModelPointsToMatch(4);
        std::vector<SceneTarget> targets = {SceneTarget{four, VolumePose(2), {}, 10}};
        if (missing >= 0) targets[0].hidden = {missing};
        Frame frame = MakeFrame(targets);
        RunFrame(tracker, frame, 0.0);
        EXPECT_EQ(tracker.graphs[0].found, missing == -1);
    }
}

// A stored match below the cost limit closes the model at once; above it
// the model stays open during the search and is marked found at its end.
TEST(ModelSearchTest, CheapMatchClosesTheModelAtOnce) {
    std::vector<SceneTarget> targets = {SceneTarget{Constellation(3), VolumePose(3), {}, 10}};
    struct Case {
        float offset;  // of every point, metres
        bool closedAtOnce;
    } cases[] = {{0.0f, true}, {0.0014f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Tracker tracker;
        tracker.filteringEnabled = false;
        LoadModels(tracker, {MakeModel("target", Constellation(3))});
        Frame frame = MakeFrame(targets, {}, FrameOptions{0.0f, false, 1});
        // Every point moves by the offset in its own direction: the match
        // stays within the tolerance but its mean distance rises well above
        // the limit.
        const TVector<float> directions[5] = {
            {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
        for (size_t i = 0; i < frame.points.size(); ++i) {
            frame.points[i].position += directions[i] * c.offset;
        }
        tracker.CreateDataMatrix(frame.points);
        tracker.HashRow(frame.points, 0);
        tracker.CheckCandidates(frame.points, 0);
        EXPECT_EQ(tracker.graphs[0].match.modelNumber, 0);
        EXPECT_EQ(tracker.graphs[0].found, c.closedAtOnce);
        const double cost = tracker.graphs[0].match.cost;
        if (c.closedAtOnce) {
            EXPECT_LT(cost, Tracker::kImmediateFoundCost);
        } else {
            EXPECT_GT(cost, 1.2 * Tracker::kImmediateFoundCost);
        }

        // Through a whole frame the model is found either way.
        Tracker whole;
        whole.filteringEnabled = false;
        LoadModels(whole, {MakeModel("target", Constellation(3))});
        RunFrame(whole, frame, 0.0);
        EXPECT_TRUE(whole.graphs[0].found);
    }
}

// Loose markers among the targets, some of them a few centimetres away,
// stay unassigned while every target is found with its own markers only.
TEST(ModelSearchTest, LooseMarkersAmongTargetsStayUnassigned) {
    std::vector<DeviceModel> models;
    std::vector<SceneTarget> targets;
    for (int i = 0; i < 4; ++i) {
        models.push_back(MakeModel("target" + std::to_string(i), Constellation(i)));
        targets.push_back(SceneTarget{Constellation(i), VolumePose(i), {}, 10 * (i + 1)});
    }
    const Points loose = LooseMarkers(40, targets, 9);
    for (unsigned seed = 1; seed <= 5; ++seed) {
        SCOPED_TRACE(seed);
        Tracker tracker;
        tracker.filteringEnabled = false;
        LoadModels(tracker, models);
        Frame frame = MakeFrame(targets, loose, FrameOptions{0.0002f, true, seed});
        RunFrame(tracker, frame, 0.0);
        ExpectConsistent(tracker, frame);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(tracker.graphs[i].found) << i;
            for (const PointMatch& pair : tracker.graphs[i].match.pairs) {
                EXPECT_EQ(frame.origins[static_cast<size_t>(pair.point)].target, i);
            }
        }
        EXPECT_EQ(tracker.unassignedPoints.size(), loose.size());
    }
}
