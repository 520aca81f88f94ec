// The tracker's search among unassigned points: the distance hash and its
// window, the candidate lists of one frame point, and the combinations that
// turn candidates into matches.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tracking/Tracker.h"
#include "tracking/TrackerTestSupport.h"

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

// Every entry is exactly the length of the difference of the two points,
// taken once per pair (i < j) and mirrored; for counts that fill whole
// groups of four entries and those that leave some over, and coordinates of
// all sizes, signs, zeros and infinities.
TEST(ModelSearchTest, DataMatrixEqualsThePairwiseLengthsBitForBit) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> near(-2.0f, 2.0f);
    std::uniform_real_distribution<float> exponent(-40.0f, 40.0f);
    const float inf = std::numeric_limits<float>::infinity();
    for (int n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 38}) {
        SCOPED_TRACE(n);
        std::vector<Point3D> points(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            TVector<float>& p = points[static_cast<size_t>(i)].position;
            p = TVector<float>(near(rng), near(rng), near(rng));
            if (i % 3 == 1) p.y = std::pow(2.0f, exponent(rng)) * (i % 2 ? -1.0f : 1.0f);
            if (i == 4) p = TVector<float>(-0.0f, 0.0f, 1e30f);
            if (i == 6) p.z = inf;
        }
        Tracker tracker;
        tracker.CreateDataMatrix(points);
        ASSERT_EQ(tracker.distanceMatrix.size(), static_cast<size_t>(n * n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(tracker.distanceMatrix[static_cast<size_t>(i * n + i)], 1e6f);
            for (int j = i + 1; j < n; ++j) {
                const float d = (points[static_cast<size_t>(i)].position -
                                 points[static_cast<size_t>(j)].position)
                                    .Length();
                for (int k : {i * n + j, j * n + i}) {
                    const float entry = tracker.distanceMatrix[static_cast<size_t>(k)];
                    if (std::isnan(d)) {
                        EXPECT_TRUE(std::isnan(entry)) << i << " " << j;
                    } else {
                        EXPECT_EQ(std::memcmp(&entry, &d, sizeof d), 0)
                            << i << " " << j << ": " << entry << " vs " << d;
                    }
                }
            }
        }
    }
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

// ---- combinations of one candidate ----

namespace {

// Gives frame point a the candidate list `list` as model point p of model
// m, as HashRow would have built it, and checks that one candidate.
void CheckOneCandidate(Tracker& tracker, std::vector<Point3D>& points, int a, int m, int p,
                       const std::vector<TrackerGraphEntry>& list) {
    tracker.CreateDataMatrix(points);
    for (TrackerGraph& graph : tracker.graphs) graph.Clear();
    for (const TrackerGraphEntry& e : list) {
        tracker.graphs[static_cast<size_t>(m)].Insert(p, e.modelPoint, e.point);
    }
    tracker.candidates = {{m, p}};
    tracker.CheckCandidates(points, a);
}

// The candidate produced no match: the model holds nothing and every point
// is still free.
void ExpectNothingStored(const Tracker& tracker, const std::vector<Point3D>& points) {
    EXPECT_EQ(tracker.graphs[0].match.modelNumber, -1);
    EXPECT_FALSE(tracker.graphs[0].found);
    for (const Point3D& point : points) EXPECT_EQ(point.modelIndex, -1);
}

// The candidate stored an exact match of model 0 at `pose`, which closed the
// model at once.
void ExpectStoredAt(const Tracker& tracker, const TMatrix<float>& pose) {
    const TrackerGraph& graph = tracker.graphs[0];
    EXPECT_EQ(graph.match.modelNumber, 0);
    EXPECT_TRUE(graph.found);
    EXPECT_LT(posetest::MaxDifference(graph.match.matchPose, pose), 1e-4f);
}

}  // namespace

// Model points 0, 1 and 2 lie on one line, so entries for points 1 and 2
// leave the pose free to turn about that line and the entry for point 3
// fixes the turn. The frame holds point 3 twice: at the target's pose
// (entry Z) and turned 90 degrees about the line (entry W). Z and W name the
// same model point, so a combination holding both fails; every other
// combination gives an exact match that closes the model at once, so the
// stored pose tells which combination passed first. With the four entries
// visited as (0,1,2), (0,1,3), (0,2,3), (1,2,3), whichever of Z and W stands
// earlier in the list wins, wherever the two stand. V conflicts with every
// other entry, which leaves (1,2,3) as the only passing combination.
TEST(ModelSearchTest, FourEntriesAreCombinedInOrder) {
    const Points hinge = {{0, 0, 0}, {0.06f, 0, 0}, {0.13f, 0, 0}, {0.03f, 0.07f, 0.01f}};
    const TMatrix<float> pose = VolumePose(0);
    const TMatrix<float> turned =
        pose * posetest::Pose(TVector<float>(1, 0, 0), 90.0, TVector<float>(0, 0, 0));
    // Frame points 0 to 3 are the target's markers, 4 is marker 3 turned.
    Points positions;
    for (const TVector<float>& p : hinge) positions.push_back(pose.TransformPoint(p));
    positions.push_back(turned.TransformPoint(hinge[3]));

    auto entry = [](char name) {
        switch (name) {
            case 'X':
                return TrackerGraphEntry{1, 1};
            case 'Y':
                return TrackerGraphEntry{2, 2};
            case 'Z':
                return TrackerGraphEntry{3, 3};
            case 'W':
                return TrackerGraphEntry{3, 4};
            default:
                return TrackerGraphEntry{2, 1};  // V: model point 2 at frame point 1
        }
    };
    struct Case {
        const char* list;
        char winner;  // Z: the target's pose; W: the turned pose
    } cases[] = {
        // (0,1,2) passes.
        {"XYZW", 'Z'},
        {"XYWZ", 'W'},
        {"XZYW", 'Z'},
        {"XWYZ", 'W'},
        {"ZXYW", 'Z'},
        {"WXYZ", 'W'},
        // (0,1,2) fails, (0,1,3) passes before (0,2,3) or (1,2,3).
        {"XZWY", 'Z'},
        {"XWZY", 'W'},
        {"ZXWY", 'Z'},
        {"WXZY", 'W'},
        // (0,1,2) and (0,1,3) fail, (0,2,3) passes before (1,2,3).
        {"ZWXY", 'Z'},
        {"WZXY", 'W'},
        // Only (1,2,3) passes.
        {"VXYZ", 'Z'},
        {"VXYW", 'W'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Tracker tracker;
        LoadModels(tracker, {MakeModel("hinge", hinge)});
        std::vector<Point3D> points = PointsAt(positions);
        std::vector<TrackerGraphEntry> list;
        for (const char* name = c.list; *name != '\0'; ++name) list.push_back(entry(*name));
        CheckOneCandidate(tracker, points, 0, 0, 0, list);

        ExpectStoredAt(tracker, c.winner == 'Z' ? pose : turned);
        // Marker 3 is the frame point of the winning entry; the other copy
        // stays free.
        const int marker3 = c.winner == 'Z' ? 3 : 4;
        EXPECT_EQ(tracker.graphs[0].match.pairs.size(), 4u);
        EXPECT_EQ(points[static_cast<size_t>(marker3)].modelPointIndex, 3);
        EXPECT_EQ(points[static_cast<size_t>(7 - marker3)].modelIndex, -1);
    }
}

// A ghost of marker 3, 2 mm beside it, agrees in every distance with marker
// 3 itself (0 in the model's table) and with the other markers, but two
// entries that name the same model point never form a combination, in
// whichever tested pair of the combination they stand.
TEST(ModelSearchTest, EntriesNamingTheSameModelPointRejectTheCombination) {
    const Points four = Constellation(1, 4);
    const std::vector<SceneTarget> targets = {SceneTarget{four, VolumePose(1), {}, 10}};
    Frame frame = MakeFrame(targets, {}, FrameOptions{0.0f, false, 1});
    Point3D ghost = frame.points[3];
    ghost.position.x += 0.002f;
    ghost.id = 99;
    frame.points.push_back(ghost);  // frame point 4

    struct Case {
        const char* name;
        std::vector<TrackerGraphEntry> list;
        bool stored;
    } cases[] = {
        {"three model points", {{1, 1}, {2, 2}, {3, 3}}, true},
        {"point 3 twice in tested pair (0, 1)", {{3, 3}, {3, 4}, {1, 1}}, false},
        {"point 3 twice in tested pair (0, 2)", {{3, 3}, {1, 1}, {3, 4}}, false},
        {"point 3 twice in tested pair (1, 2)", {{1, 1}, {3, 3}, {3, 4}}, false},
        // (0,1,2) holds point 3 twice; (0,1,3) does not and passes.
        {"four entries", {{1, 1}, {3, 3}, {3, 4}, {2, 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tracker tracker;
        LoadModels(tracker, {MakeModel("four", four)});
        std::vector<Point3D> points = frame.points;
        CheckOneCandidate(tracker, points, 0, 0, 0, c.list);
        // The distances alone would let every combination pass.
        ASSERT_LT(tracker.distanceMatrix[3 * 5 + 4], tracker.maxMismatch);
        if (c.stored) {
            ExpectStoredAt(tracker, targets[0].pose);
        } else {
            ExpectNothingStored(tracker, points);
        }
    }
}

// Every tested pair of a combination compares the model distance of its two
// model points with the frame distance of its two points: a difference of
// exactly maxMismatch passes, a hair more fails. The markers and the
// tolerance (2^-8 m) are chosen so that every distance and difference is
// exact in single precision; the model's table is then set off by the
// difference for one pair of markers.
TEST(ModelSearchTest, DistanceDifferenceOfExactlyTheToleranceStillPasses) {
    const float tolerance = 0.00390625f;
    // Markers 1, 2 and 3 form a 3-4-5 triangle of 46.875, 62.5 and 78.125 mm.
    const Points model = {
        {0.09375f, 0.09375f, 0.0625f}, {0.0625f, 0, 0}, {0.125f, 0, 0}, {0.0625f, 0.046875f, 0}};
    const TVector<float> shift(0.25f, 0.5f, 1.5f);
    Points positions;
    for (const TVector<float>& p : model) positions.push_back(p + shift);
    TMatrix<float> pose = TMatrix<float>::Identity();
    pose.SetTranslation(shift);

    struct PairCase {
        int first, second;  // model points, also the frame points
        float distance;
    } pairs[] = {{1, 2, 0.0625f}, {1, 3, 0.046875f}, {2, 3, 0.078125f}};
    struct Case {
        const char* name;
        float (*tableDistance)(float distance, float tolerance);
        bool passes;
    } cases[] = {
        {"longer by the tolerance", [](float d, float t) { return d + t; }, true},
        {"shorter by the tolerance", [](float d, float t) { return d - t; }, true},
        {"longer by a hair more", [](float d, float t) { return std::nextafter(d + t, 1.0f); },
         false},
        {"shorter by a hair more", [](float d, float t) { return std::nextafter(d - t, 0.0f); },
         false},
    };
    for (const PairCase& pair : pairs) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << "markers " << pair.first << " and " << pair.second << ", " << c.name);
            DeviceModel off = MakeModel("dyadic", model);
            const float tableDistance = c.tableDistance(pair.distance, tolerance);
            off.matrix(pair.first, pair.second) = tableDistance;
            off.matrix(pair.second, pair.first) = tableDistance;
            Tracker tracker;
            LoadModels(tracker, {off});
            tracker.maxMismatch = tolerance;
            std::vector<Point3D> points = PointsAt(positions);
            CheckOneCandidate(tracker, points, 0, 0, 0, {{1, 1}, {2, 2}, {3, 3}});

            // The frame distance and the difference are what the case says.
            ASSERT_EQ(tracker.distanceMatrix[static_cast<size_t>(pair.first * 4 + pair.second)],
                      pair.distance);
            if (c.passes) {
                ASSERT_EQ(std::fabs(tableDistance - pair.distance), tolerance);
                ExpectStoredAt(tracker, pose);
            } else {
                ExpectNothingStored(tracker, points);
            }
        }
    }
}

// A list of two entries is tested as the one combination (0, 1), with that
// one pair compared, and only for models of 3 to 5 points: a model of six
// needs three entries, even when three points would align it exactly.
TEST(ModelSearchTest, TwoEntriesAreTestedOnlyForModelsOfThreeToFivePoints) {
    struct Case {
        const char* name;
        int markers;
        std::vector<TrackerGraphEntry> list;
        bool ghost;  // frame point `markers` is a ghost 2 mm beside marker 1
        bool stored;
    } cases[] = {
        {"3 points", 3, {{1, 1}, {2, 2}}, false, true},
        {"4 points", 4, {{1, 1}, {2, 2}}, false, true},
        {"5 points", 5, {{1, 1}, {2, 2}}, false, true},
        {"6 points", 6, {{1, 1}, {2, 2}}, false, false},
        // Frame point 3 is marker 3, whose distance to marker 1 is not that
        // of model points 1 and 2.
        {"4 points, distance off", 4, {{1, 1}, {2, 3}}, false, false},
        {"4 points, point 1 twice", 4, {{1, 1}, {1, 4}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Points markers = Constellation(1, c.markers);
        const std::vector<SceneTarget> targets = {SceneTarget{markers, VolumePose(1), {}, 10}};
        Frame frame = MakeFrame(targets, {}, FrameOptions{0.0f, false, 1});
        if (c.ghost) {
            Point3D ghost = frame.points[1];
            ghost.position.y += 0.002f;
            ghost.id = 99;
            frame.points.push_back(ghost);
        }

        Tracker tracker;
        LoadModels(tracker, {MakeModel("target", markers)});
        tracker.threePointMatching = 1;
        CheckOneCandidate(tracker, frame.points, 0, 0, 0, c.list);
        if (c.stored) {
            ExpectStoredAt(tracker, targets[0].pose);
        } else {
            ExpectNothingStored(tracker, frame.points);
        }
    }
}
