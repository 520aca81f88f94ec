// The point detector over a scripted camera plug-in: camera pairs, one pass,
// identifiers over time, frames that cannot be used, merging of several
// pairs, image mode, datasets and calibration operations.

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "cameras/PointDetectorFixture.h"
#include "cameras/PointIdCounter.h"
#include "cameras/Triangulation.h"
#include "support/WriteFault.h"

namespace {

using detectorfixture::DetectorRig;
using detectorfixture::ExpectEachPointOnce;
using detectorfixture::SpreadPoints;

std::vector<std::pair<int, int>> PairCameras(const std::vector<CameraImageSet*>& sets) {
    std::vector<std::pair<int, int>> result;
    for (const CameraImageSet* set : sets)
        result.emplace_back(set->leftCamera->index, set->rightCamera->index);
    return result;
}

std::vector<TVector<float>> Moved(const std::vector<TVector<float>>& points, float dx, float dy,
                                  float dz) {
    std::vector<TVector<float>> result;
    for (const TVector<float>& p : points) result.emplace_back(p.x + dx, p.y + dy, p.z + dz);
    return result;
}

}  // namespace

// Pairs for every camera count: every unordered pair is made, in the order
// (0,1), (0,2), (1,2), (0,3), ...; pairs of cameras that stand together (the
// default models of cameras with even and with odd indices) are dropped but
// stay in the sorted list.
TEST(PointDetectorPairs, FormedForEveryCameraCountAndDroppedForShortBaselines) {
    struct Case {
        std::size_t cameras;
        std::vector<std::pair<int, int>> used;
        std::vector<std::pair<int, int>> sorted;
    };
    const std::vector<Case> cases = {
        {0, {}, {}},
        {1, {}, {}},
        {2, {{0, 1}}, {{0, 1}}},
        {3, {{0, 1}, {1, 2}}, {{0, 1}, {0, 2}, {1, 2}}},
        {4, {{0, 1}, {1, 2}, {0, 3}, {2, 3}}, {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cameras);
        DetectorRig unit(rigfixture::Rig(c.cameras), false);
        ASSERT_TRUE(unit.Init());
        EXPECT_EQ(unit.detector.cameras.size(), c.cameras);
        EXPECT_EQ(PairCameras(unit.detector.cameraSets), c.used);
        EXPECT_EQ(PairCameras(unit.detector.sortedCameraSets), c.sorted);
        for (CameraImageSet* set : unit.detector.sortedCameraSets) {
            // Numbered in creation order.
            const int i = set->leftCamera->index;
            const int j = set->rightCamera->index;
            EXPECT_EQ(set->setIndex, j * (j - 1) / 2 + i);
        }
        // Without calibration no pair gives points, while the frame time
        // follows the plug-in.
        unit.camera.frame = scripted::FrameOf(unit.rig, unit.keys, SpreadPoints(), 4.5);
        unit.detector.Find3DPoints({});
        EXPECT_TRUE(unit.detector.points.empty());
        if (c.cameras > 0) {
            EXPECT_EQ(unit.detector.frameTime, 4.5);
        }
    }
}

TEST(PointDetectorPairs, CalibratedFourCameraRigUsesEveryPair) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    EXPECT_EQ(unit.detector.cameraSets.size(), 6u);
    const std::vector<std::pair<int, int>> sorted = {{0, 1}, {0, 2}, {0, 3},
                                                     {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(PairCameras(unit.detector.sortedCameraSets), sorted);
}

TEST(PointDetectorPairs, CamerasThatCannotStartLeaveNoCameras) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    unit.camera.startResult = false;
    EXPECT_FALSE(unit.Init());
    EXPECT_TRUE(unit.detector.cameras.empty());
    EXPECT_TRUE(unit.detector.cameraSets.empty());
    unit.Pass(SpreadPoints());
    EXPECT_TRUE(unit.detector.points.empty());

    // Skipping the start opens nothing but still builds the cameras.
    const int starts = unit.camera.starts;
    EXPECT_TRUE(unit.detector.InitCameras("derovazo", true));
    EXPECT_EQ(unit.camera.starts, starts);
    EXPECT_EQ(unit.detector.cameras.size(), 2u);
}

// Two cameras: the pass's points are the pair's points, at the truth, with
// identifiers that continue the process-wide counter in list order.
TEST(PointDetectorPass, TwoCamerasGiveThePairsPointsWithNewIdentifiers) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const int last = PointIdCounter::Last();
    const std::vector<TVector<float>> truth = SpreadPoints();
    const std::vector<Point3D>& points = unit.Pass(truth, 1.25);

    ExpectEachPointOnce(truth, points, 1e-3);
    ASSERT_EQ(points.size(), unit.detector.cameraSets[0]->points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_EQ(points[i].position, unit.detector.cameraSets[0]->points[i].position);
        EXPECT_EQ(points[i].id, last + 1 + static_cast<int>(i));
        EXPECT_EQ(points[i].age, 0);
        EXPECT_EQ(points[i].previousIndex, -1);
    }
    EXPECT_EQ(PointIdCounter::Last(), last + static_cast<int>(points.size()));
    EXPECT_EQ(unit.detector.frameTime, 1.25);
    EXPECT_GE(unit.detector.time2D, 0.0);
    EXPECT_GE(unit.detector.time3D, 0.0);
    EXPECT_GE(unit.detector.timeMatchingTime, 0.0);
}

// The 3D time covers everything between the 2D step and the frame-to-frame
// matching, the merge of several pairs' points included: what a pass takes
// beyond its three counters is only bookkeeping, far less than a merge alone.
// Minimums over several passes, so that a preempted pass does not count.
TEST(PointDetectorPass, ThreeDTimeIncludesTheMergeOfThePairs) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    unit.detector.SetMaxNumberBlobs(1000);
    // A grid of markers 4 cm apart, seen by all four cameras.
    std::vector<TVector<float>> truth;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 6; ++j) {
            for (int k = 0; k < 3; ++k)
                truth.emplace_back(-0.15f + 0.04f * i + 0.003f * j, -0.1f + 0.04f * j + 0.002f * k,
                                   1.3f + 0.15f * k + 0.001f * i);
        }
    }
    using Clock = std::chrono::steady_clock;
    double untimed = 1e300;
    double merge = 1e300;
    unit.camera.frame = scripted::FrameOf(unit.rig, unit.keys, truth);
    for (int pass = 0; pass < 10; ++pass) {
        const Clock::time_point start = Clock::now();
        unit.detector.Find3DPoints({});
        const double total =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        const PointDetector& d = unit.detector;
        untimed = std::min(untimed, total - d.time2D - d.time3D - d.timeMatchingTime);
        ASSERT_GT(d.points.size(), truth.size() / 2);

        const Clock::time_point mergeStart = Clock::now();
        unit.detector.CombinePointsCameraSets();
        merge = std::min(
            merge, std::chrono::duration<double, std::micro>(Clock::now() - mergeStart).count());
    }
    EXPECT_LT(untimed, merge / 2) << "merge alone " << merge << " us";
}

// Points that move a few millimetres per pass keep their identifiers; age
// counts the passes and velocity the displacement per pass.
TEST(PointDetectorPass, MovingPointsKeepTheirIdentifiers) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<TVector<float>> start = SpreadPoints();
    std::vector<Point3D> first = unit.Pass(start);
    ASSERT_EQ(first.size(), start.size());

    const float step = 0.003f;
    for (int pass = 1; pass <= 30; ++pass) {
        SCOPED_TRACE(pass);
        const std::vector<TVector<float>> truth = Moved(start, step * pass, 0.0f, 0.0f);
        const std::vector<Point3D>& points = unit.Pass(truth);
        ASSERT_EQ(points.size(), first.size());
        for (const Point3D& p : points) {
            double distance;
            std::size_t i = detectorfixture::Nearest(truth, p.position, &distance);
            double firstDistance;
            std::size_t j = detectorfixture::Nearest(start, first[i].position, &firstDistance);
            ASSERT_EQ(i, j);
            EXPECT_EQ(p.id, first[i].id);
            EXPECT_EQ(p.age, pass);
            EXPECT_NEAR(p.velocity.x, step, 5e-4);
            EXPECT_GE(p.previousIndex, 0);
        }
    }
}

// A pass without a new frame gives no points and keeps the frame time; the
// next frame's points all get new identifiers.
TEST(PointDetectorPass, PassWithoutNewFrameBreaksTheIdentifierChain) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    std::vector<Point3D> before = unit.Pass(SpreadPoints(), 2.0);
    ASSERT_FALSE(before.empty());
    const double time2D = unit.detector.time2D;

    unit.camera.newFrame = false;
    unit.camera.frame = scripted::FrameOf(unit.rig, unit.keys, SpreadPoints(), 3.0);
    unit.detector.Find3DPoints({});
    EXPECT_TRUE(unit.detector.points.empty());
    EXPECT_EQ(unit.detector.frameTime, 2.0);
    EXPECT_EQ(unit.detector.time2D, time2D);
    for (const auto& camera : unit.detector.cameras) EXPECT_TRUE(camera->rawPoints.empty());

    // The same for the row-table matcher, which must not repeat the last
    // frame's points from the cameras' kept corrected points.
    unit.detector.SetStereoMethod(1);
    unit.detector.Find3DPoints({});
    EXPECT_TRUE(unit.detector.points.empty());
    unit.detector.SetStereoMethod(0);

    int highest = -1;
    for (const Point3D& p : before) highest = std::max(highest, p.id);
    const std::vector<Point3D>& after = unit.Pass(SpreadPoints(), 4.0);
    ASSERT_EQ(after.size(), before.size());
    for (const Point3D& p : after) {
        EXPECT_GT(p.id, highest);
        EXPECT_EQ(p.age, 0);
    }
}

// Frames whose marker lists cannot be used give no points; the frame time is
// still that of the list with the smallest key.
TEST(PointDetectorPass, UnusableMarkerListsGiveNoPoints) {
    struct Case {
        const char* name;
        void (*spoil)(DetectorRig&);
        double frameTime;
    };
    // Camera 0's list has the time 7.5, camera 1's 9.0.
    const Case cases[] = {
        {"one list too many",
         [](DetectorRig& u) { u.camera.frame["extra"] = u.camera.frame.at("cam0"); }, 7.5},
        {"one list missing", [](DetectorRig& u) { u.camera.frame.erase("cam1"); }, 7.5},
        {"key of camera 1 fails", [](DetectorRig& u) { u.camera.failingKeys.insert(1); }, 7.5},
        {"lists under other keys",
         [](DetectorRig& u) {
             u.camera.frame["other"] = u.camera.frame.at("cam1");
             u.camera.frame.erase("cam1");
         },
         7.5},
        {"camera 0's list under a key before all others",
         [](DetectorRig& u) {
             u.camera.frame["Cam0"] = u.camera.frame.at("cam1");  // "C" sorts before "c"
             u.camera.frame.erase("cam0");
         },
         9.0},
        {"no markers kept", [](DetectorRig& u) { u.detector.SetMaxNumberBlobs(0); }, 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DetectorRig unit(rigfixture::MakeStereoRig());
        ASSERT_TRUE(unit.Init());
        unit.camera.frame = scripted::FrameOf(unit.rig, unit.keys, SpreadPoints(), 7.5);
        unit.camera.frame.at("cam1").time = 9.0;
        c.spoil(unit);
        unit.detector.Find3DPoints({});
        EXPECT_TRUE(unit.detector.points.empty());
        EXPECT_EQ(unit.detector.frameTime, c.frameTime);
    }
}

// With frame-to-frame matching switched off a pass neither predicts nor
// numbers its points: identifiers stay -1 and the previous points are left
// as they were.
TEST(PointDetectorPass, WithoutTimeMatchingPointsAreNotNumbered) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<Point3D> numbered = unit.Pass(SpreadPoints(), 1.0);
    ASSERT_FALSE(numbered.empty());
    unit.detector.timeMatching = false;
    const std::vector<Point3D> previous = unit.detector.previousPoints;
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<Point3D>& points = unit.Pass(SpreadPoints(), 2.0 + pass);
        ASSERT_EQ(points.size(), numbered.size());
        for (const Point3D& p : points) {
            EXPECT_EQ(p.id, -1);
            EXPECT_EQ(p.age, 0);
            EXPECT_EQ(p.previousIndex, -1);
        }
        EXPECT_EQ(unit.detector.previousPoints.size(), previous.size());
    }
}

// Image mode: the 2D step alone fills every camera's raw points in delivery
// order, cut to the maximum.
TEST(PointDetectorImageMode, Find2DPointsDeliversRawPoints) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    unit.detector.clusterPoints = false;
    unit.detector.SetMaxNumberBlobs(100000);
    unit.camera.frame = scripted::FrameOf(unit.rig, unit.keys, SpreadPoints(), 0.5);
    unit.detector.Find2DPoints();
    for (std::size_t i = 0; i < 2; ++i) {
        const MarkerList& list = unit.camera.frame.at(unit.keys[i]);
        const ProcessedCameraImage& camera = *unit.detector.cameras[i];
        ASSERT_EQ(camera.rawPoints.size(), list.markers.size());
        for (std::size_t k = 0; k < list.markers.size(); ++k) {
            EXPECT_EQ(camera.rawPoints[k].x, list.markers[k].x);
            EXPECT_EQ(camera.rawPoints[k].y, list.markers[k].y);
        }
    }
    EXPECT_TRUE(unit.detector.points.empty());

    unit.detector.SetMaxNumberBlobs(3);
    unit.detector.Find2DPoints();
    EXPECT_EQ(unit.detector.cameras[0]->rawPoints.size(), 3u);
    EXPECT_EQ(unit.detector.cameras[0]->rawPoints[2].x, unit.camera.frame.at("cam0").markers[2].x);
}

// Four cameras: every marker is seen by several pairs but reported once, and
// every position comes from triangulating the views of one pair.
TEST(PointDetectorMerge, FourCamerasReportEveryMarkerOnce) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<TVector<float>> truth = SpreadPoints();
    const std::vector<Point3D>& points = unit.Pass(truth);
    std::size_t pairPoints = 0;
    for (const CameraImageSet* set : unit.detector.cameraSets) pairPoints += set->points.size();
    EXPECT_GT(pairPoints, 2 * truth.size());
    ExpectEachPointOnce(truth, points, 1e-3);
    std::set<int> ids;
    for (const Point3D& p : points) ids.insert(p.id);
    EXPECT_EQ(ids.size(), points.size());
}

// The merge rule on hand-made pair points: two pair points that share a 2D
// point are one marker when they lie closer than 0.028 m, and the merged
// position is triangulated from the views of the pair that comes first.
TEST(PointDetectorMerge, SharedTwoDPointJoinsOnlyNearPoints) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    PointDetector& detector = unit.detector;
    const TVector<float> marker(0.02f, -0.03f, 1.4f);
    for (std::size_t c = 0; c < 4; ++c) {
        TPoint<double> pixel = rigfixture::IdealPixel(unit.rig[c], marker);
        detector.cameras[c]->correctedPoints.assign(
            1, TPoint<float>(static_cast<float>(pixel.x), static_cast<float>(pixel.y)));
    }
    // Pair (0,2) comes after (0,1) in sorted order and shares camera 0's point.
    CameraImageSet* first = detector.sortedCameraSets[0];
    CameraImageSet* second = detector.sortedCameraSets[1];
    ASSERT_EQ(second->rightCamera->index, 2);

    struct Case {
        float offset;
        std::size_t expected;
    };
    for (const Case& c : {Case{0.0f, 1u}, Case{0.0279f, 1u}, Case{0.0281f, 2u}}) {
        SCOPED_TRACE(c.offset);
        for (CameraImageSet* set : detector.sortedCameraSets) set->points.clear();
        Point3D p;
        p.position = TVector<float>(0.5f, 0.5f, 2.0f);  // the pair's own value, not used
        p.leftIndex = 0;
        p.rightIndex = 0;
        p.matchCost = 0.25f;
        first->points.push_back(p);
        Point3D q = p;
        q.position.x += c.offset;
        q.matchCost = 0.5f;
        second->points.push_back(q);
        detector.CombinePointsCameraSets();
        ASSERT_EQ(detector.points.size(), c.expected);
        const Point3D& merged = detector.points[0];
        EXPECT_EQ(merged.matchCost, 0.25f);
        EXPECT_NEAR(merged.position.x, marker.x, 1e-4);
        EXPECT_NEAR(merged.position.y, marker.y, 1e-4);
        EXPECT_NEAR(merged.position.z, marker.z, 1e-4);
    }
}

// Hand-made pair points over a four-camera rig whose cameras see the given
// markers, 2D point i of every camera being marker i.
class HandMadePairs {
public:
    HandMadePairs(DetectorRig& unit, const std::vector<TVector<float>>& markers)
        : unit_(unit), markers_(markers) {
        for (std::size_t c = 0; c < unit.rig.size(); ++c) {
            std::vector<TPoint<float>>& points = unit.detector.cameras[c]->correctedPoints;
            points.clear();
            for (const TVector<float>& m : markers) {
                TPoint<double> pixel = rigfixture::IdealPixel(unit.rig[c], m);
                points.emplace_back(static_cast<float>(pixel.x), static_cast<float>(pixel.y));
            }
        }
        for (CameraImageSet* set : unit.detector.sortedCameraSets) set->points.clear();
    }

    // Moves 2D point `index` of camera `c`, as image noise would.
    void Shift(int c, int index, float dx, float dy) {
        TPoint<float>& p = unit_.detector.cameras[c]->correctedPoints[index];
        p = TPoint<float>(p.x + dx, p.y + dy);
    }

    // Pair (a, b) matched 2D point `left` of camera a with 2D point `right`
    // of camera b; the point lies where those two views meet.
    void Add(int a, int b, int left, int right) {
        for (CameraImageSet* set : unit_.detector.sortedCameraSets) {
            if (set->leftCamera->index != a || set->rightCamera->index != b) continue;
            Eigen::Matrix2Xd views(2, 2);
            const TPoint<float>& l = set->leftCamera->correctedPoints[left];
            const TPoint<float>& r = set->rightCamera->correctedPoints[right];
            views << l.x, r.x, l.y, r.y;
            Eigen::Vector3d x;
            ASSERT_TRUE(NViewTriangulateAlgebraic(
                views, {rigfixture::Projection(unit_.rig[a]), rigfixture::Projection(unit_.rig[b])},
                &x));
            Point3D p;
            p.position = TVector<float>(static_cast<float>(x.x()), static_cast<float>(x.y()),
                                        static_cast<float>(x.z()));
            p.leftIndex = left;
            p.rightIndex = right;
            set->points.push_back(p);
            return;
        }
        FAIL() << "no pair " << a << "," << b;
    }

    // Every pair matched every marker correctly.
    void AddAll() {
        for (int j = 1; j < 4; ++j) {
            for (int i = 0; i < j; ++i) {
                for (int m = 0; m < static_cast<int>(markers_.size()); ++m) Add(i, j, m, m);
            }
        }
    }

    const std::vector<Point3D>& Merge() {
        unit_.detector.CombinePointsCameraSets();
        return unit_.detector.points;
    }

private:
    DetectorRig& unit_;
    std::vector<TVector<float>> markers_;
};

// Pairs that share no camera still report a marker once: directly when the
// marker seen by one pair falls on the 2D points of the other, and through a
// third pair that shares a camera with each.
TEST(PointDetectorMerge, PairsWithoutASharedCameraReportAMarkerOnce) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<TVector<float>> markers = {{0.03f, -0.02f, 1.5f}};
    {
        HandMadePairs pairs(unit, markers);
        pairs.Add(0, 2, 0, 0);
        pairs.Add(1, 3, 0, 0);
        ExpectEachPointOnce(markers, pairs.Merge(), 1e-4);
    }
    {
        // In sorted order (0,3) comes before (1,2); (1,3) links both.
        HandMadePairs pairs(unit, markers);
        pairs.Add(0, 3, 0, 0);
        pairs.Add(1, 2, 0, 0);
        pairs.Add(1, 3, 0, 0);
        ExpectEachPointOnce(markers, pairs.Merge(), 1e-4);
    }
    {
        // The same with a noisy point in camera 1, too far off for (1,2) to
        // join the point of (0,3) by itself.
        HandMadePairs pairs(unit, markers);
        pairs.Shift(1, 0, 4.0f, 0.0f);
        pairs.Add(0, 3, 0, 0);
        pairs.Add(1, 2, 0, 0);
        pairs.Add(1, 3, 0, 0);
        ExpectEachPointOnce(markers, pairs.Merge(), 1e-4);
    }
}

// Two markers a centimetre apart stay two points, also when pairs without a
// shared camera are all that see them.
TEST(PointDetectorMerge, CloseMarkersStayApart) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<TVector<float>> markers = {{0.0f, 0.0f, 1.5f}, {0.01f, 0.0f, 1.5f}};
    {
        HandMadePairs pairs(unit, markers);
        pairs.AddAll();
        ExpectEachPointOnce(markers, pairs.Merge(), 1e-4);
    }
    {
        HandMadePairs pairs(unit, markers);
        pairs.Add(0, 2, 0, 0);
        pairs.Add(1, 3, 1, 1);
        ExpectEachPointOnce(markers, pairs.Merge(), 1e-4);
    }
}

// Two markers on one epipolar row taken for each other by the first pair:
// the other pairs report each marker once at its true position. The first
// pair's wrong points lie 15 to 24 cm from both markers; a point that far
// from the one it conflicts with cannot be told from a marker only that pair
// sees, so both stay points of their own.
TEST(PointDetectorMerge, WrongStereoMatchesFarFromTheMarkersStayPoints) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<TVector<float>> markers = {{-0.04f, 0.05f, 1.3f}, {0.04f, 0.05f, 1.35f}};
    HandMadePairs pairs(unit, markers);
    pairs.Add(0, 1, 0, 1);
    pairs.Add(0, 1, 1, 0);
    for (int j = 2; j < 4; ++j) {
        for (int i = 0; i < j; ++i) {
            pairs.Add(i, j, 0, 0);
            pairs.Add(i, j, 1, 1);
        }
    }
    const std::vector<Point3D>& points = pairs.Merge();
    std::vector<int> onMarker(markers.size(), 0);
    int wrong = 0;
    for (const Point3D& p : points) {
        double distance;
        const std::size_t nearest = detectorfixture::Nearest(markers, p.position, &distance);
        if (distance < 1e-4) {
            ++onMarker[nearest];
        } else {
            EXPECT_GE(distance, 0.028);
            ++wrong;
        }
    }
    EXPECT_EQ(onMarker, std::vector<int>(markers.size(), 1));
    EXPECT_EQ(wrong, 2);
}

// The same with markers so close that the first pair's wrong points lie
// within the merge distance of the true ones, so every other pair joins
// them: the pair points behind each merged point outvote the wrong view, and
// the point is triangulated from a pair that matched the marker itself
// instead of from the wrong match.
TEST(PointDetectorMerge, PairsThatOutvoteTheCreatingMatchDecideThePosition) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    // The second marker lies 4 cm behind the first, nearly on camera 1's ray
    // through it.
    const std::vector<TVector<float>> markers = {{0.0f, 0.05f, 1.5f}, {-0.0047f, 0.0565f, 1.5387f}};
    HandMadePairs pairs(unit, markers);
    pairs.Add(0, 1, 0, 1);
    pairs.Add(0, 1, 1, 0);
    for (CameraImageSet* set : unit.detector.sortedCameraSets) {
        for (const Point3D& p : set->points) {
            double distance;
            detectorfixture::Nearest(markers, p.position, &distance);
            // Joined by the other pairs, yet visibly off.
            ASSERT_LT(distance, 0.028);
            ASSERT_GT(distance, 0.002);
        }
    }
    for (int j = 2; j < 4; ++j) {
        for (int i = 0; i < j; ++i) {
            pairs.Add(i, j, 0, 0);
            pairs.Add(i, j, 1, 1);
        }
    }
    const std::vector<Point3D>& points = pairs.Merge();
    ExpectEachPointOnce(markers, points, 1e-4);
    for (const Point3D& p : points) EXPECT_EQ(p.leftIndex, p.rightIndex);
}

// Views that give no point in front of the cameras, or no finite point, give
// no merged point; the other points of the pass stay.
TEST(PointDetectorMerge, FailedTriangulationGivesNoPoint) {
    DetectorRig unit(rigfixture::MakeFourCameraRig());
    ASSERT_TRUE(unit.Init());
    PointDetector& detector = unit.detector;
    const TVector<float> marker(0.0f, 0.0f, 1.5f);
    const TVector<float> behind(0.0f, 0.0f, -1.5f);
    for (std::size_t c = 0; c < 4; ++c) {
        TPoint<double> a = rigfixture::IdealPixel(unit.rig[c], marker);
        TPoint<double> b = rigfixture::IdealPixel(unit.rig[c], behind);
        detector.cameras[c]->correctedPoints = {
            TPoint<float>(static_cast<float>(a.x), static_cast<float>(a.y)),
            TPoint<float>(static_cast<float>(b.x), static_cast<float>(b.y)),
            TPoint<float>(NAN, 100.0f)};
    }
    for (CameraImageSet* set : detector.sortedCameraSets) set->points.clear();
    CameraImageSet* set = detector.sortedCameraSets[0];
    for (int index : {0, 1, 2}) {
        Point3D p;
        p.position = TVector<float>(static_cast<float>(index), 0.0f, 1.0f);
        p.leftIndex = index;
        p.rightIndex = index;
        set->points.push_back(p);
    }
    detector.CombinePointsCameraSets();
    ASSERT_EQ(detector.points.size(), 1u);
    EXPECT_NEAR(detector.points[0].position.z, 1.5f, 1e-4);
}

// The row-table matcher pairs every left marker with every right marker near
// its row: without ambiguous rows it finds the same points as the stereo
// correspondence.
TEST(PointDetectorPass, RowTableMatcherIsTheAlternativeStereoMethod) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    unit.detector.SetStereoMethod(1);
    for (const CameraImageSet* set : unit.detector.cameraSets) EXPECT_EQ(set->stereoMethod, 1);
    const std::vector<TVector<float>> truth = SpreadPoints();
    const std::vector<Point3D>& points = unit.Pass(truth);
    ExpectEachPointOnce(truth, points, 1e-3);
    for (const Point3D& p : points) EXPECT_EQ(p.matchCost, -1.0f);

    // A reload makes new pairs, which start with the stereo correspondence.
    unit.detector.LoadCameraCalibration();
    for (const CameraImageSet* set : unit.detector.cameraSets) EXPECT_EQ(set->stereoMethod, 0);
}

// Identifiers stay non-negative and unique when the counter passes the
// largest int: they start again from 0 and skip those still carried.
TEST(PointDetectorIds, CounterWrapsWithoutReuse) {
    const std::int64_t saved = PointIdCounter::Count();

    PointIdCounter::SetCount(PointIdCounter::kIdRange - 2);
    EXPECT_EQ(PointIdCounter::Last(), INT_MAX - 1);
    EXPECT_EQ(PointIdCounter::Next({}), INT_MAX);
    EXPECT_EQ(PointIdCounter::Next({}), 0);
    EXPECT_EQ(PointIdCounter::Next({1, 2, 4}), 3);
    EXPECT_EQ(PointIdCounter::Next({1, 2, 4}), 5);
    PointIdCounter::Carry(INT_MAX);  // after the wrap a carried id does not move the counter
    EXPECT_EQ(PointIdCounter::Last(), 5);

    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    std::vector<TVector<float>> truth = SpreadPoints();
    const TVector<float> extra = truth.back();
    truth.pop_back();
    PointIdCounter::SetCount(2 * PointIdCounter::kIdRange - 3);
    std::vector<Point3D> first = unit.Pass(truth);
    std::set<int> firstIds;
    for (const Point3D& p : first) {
        EXPECT_GE(p.id, 0);
        firstIds.insert(p.id);
    }
    EXPECT_EQ(firstIds.size(), first.size());
    EXPECT_TRUE(firstIds.count(0) && firstIds.count(INT_MAX));

    // The counter is put back to just before 0 again: the new point must not
    // take an identifier that a carried point holds.
    PointIdCounter::SetCount(3 * PointIdCounter::kIdRange - 1);
    truth.push_back(extra);
    const std::vector<Point3D>& second = unit.Pass(truth);
    ASSERT_EQ(second.size(), truth.size());
    std::set<int> secondIds;
    for (const Point3D& p : second) secondIds.insert(p.id);
    EXPECT_EQ(secondIds.size(), second.size());
    for (const Point3D& p : second) {
        if (p.age == 0) {
            EXPECT_EQ(firstIds.count(p.id), 0u) << p.id;
        }
    }

    PointIdCounter::SetCount(saved);
}

// A detector made later in the process continues after the highest
// identifier handed out.
TEST(PointDetectorIds, LaterDetectorsContinueTheCounter) {
    int highest = -1;
    {
        DetectorRig unit(rigfixture::MakeStereoRig());
        ASSERT_TRUE(unit.Init());
        for (const Point3D& p : unit.Pass(SpreadPoints())) highest = std::max(highest, p.id);
    }
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::vector<Point3D>& points = unit.Pass(SpreadPoints());
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.front().id, highest + 1);
}

// Recorded 2D frames go to one file per camera and come back; a loaded
// dataset keeps the cameras closed at the next initialisation.
TEST(PointDetectorDataset, RecordsWritesAndReadsFramesPerCamera) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    unit.Pass(SpreadPoints());
    unit.detector.Save2DPoints();
    unit.Pass(Moved(SpreadPoints(), 0.01f, 0.0f, 0.0f));
    unit.detector.Save2DPoints();
    const std::string name = unit.dir.file("take");
    EXPECT_TRUE(unit.detector.WriteDataset(name));
    EXPECT_TRUE(std::filesystem::exists(name + ".0.dmp"));
    EXPECT_TRUE(std::filesystem::exists(name + ".1.dmp"));

    scripted::ScriptedCamera camera(unit.keys);
    PointDetector reader(unit.dir.path(), &camera);
    ASSERT_TRUE(reader.InitCameras("derovazo", false));
    EXPECT_FALSE(reader.ReadDataset(unit.dir.file("missing")));
    EXPECT_FALSE(reader.DatasetLoaded());
    EXPECT_TRUE(reader.ReadDataset(name));
    EXPECT_TRUE(reader.DatasetLoaded());
    EXPECT_EQ(reader.DatasetName(), name);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(reader.cameras[c]->recordedFrames, unit.detector.cameras[c]->recordedFrames);
    }
    const int starts = camera.starts;
    EXPECT_TRUE(reader.InitCameras("derovazo", false));
    EXPECT_EQ(camera.starts, starts);

    // A folder that does not exist cannot take the files.
    EXPECT_FALSE(unit.detector.WriteDataset(unit.dir.file("no/such/folder/take")));
}

// New extrinsics are written to the calibration files and take effect at
// once; a list of the wrong length changes nothing. The factory calibration
// replaces the files and takes effect at the next load.
TEST(PointDetectorCalibration, ExtrinsicsAndFactoryCalibration) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::string file0 = unit.dir.file("kesa_cam0.cam");
    const std::string file1 = unit.dir.file("kesa_cam1.cam");
    const std::string before0 = zavtest::ReadFile(file0);
    std::filesystem::copy_file(file0, file0 + ".fd");
    std::filesystem::copy_file(file1, file1 + ".fd");

    std::vector<TMatrix<float>> poses;
    unit.detector.GetExtrinsicParameters(poses);
    ASSERT_EQ(poses.size(), 2u);
    const TMatrix<float> designed = TMatrix<float>::FromColumnMajor(unit.rig[0].cam2world);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(poses[0].m[i], designed.m[i], 1e-5);

    EXPECT_FALSE(unit.detector.SetExtrinsicParameters({poses[0]}));
    EXPECT_FALSE(unit.detector.SetExtrinsicParameters({poses[0], poses[1], poses[1]}));
    // A pose that is not finite would make the calibration file unreadable.
    TMatrix<float> broken = poses[1];
    broken(0, 3) = NAN;
    EXPECT_FALSE(unit.detector.SetExtrinsicParameters({poses[0], broken}));
    EXPECT_EQ(zavtest::ReadFile(file0), before0);
    EXPECT_TRUE(unit.detector.cameras[1]->calibrated);

    // Both cameras moved 0.5 m up: the unit sees the points 0.5 m lower.
    std::vector<TMatrix<float>> raised = poses;
    for (TMatrix<float>& pose : raised) pose(1, 3) -= 0.5f;
    EXPECT_TRUE(unit.detector.SetExtrinsicParameters(raised));
    EXPECT_NE(zavtest::ReadFile(file0), before0);
    std::vector<TMatrix<float>> now;
    unit.detector.GetExtrinsicParameters(now);
    ASSERT_EQ(now.size(), 2u);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(now[1].m[i], raised[1].m[i], 1e-5);
    const std::vector<TVector<float>> truth = SpreadPoints();
    ExpectEachPointOnce(Moved(truth, 0.0f, -0.5f, 0.0f), unit.Pass(truth), 1e-3);

    EXPECT_TRUE(unit.detector.SetCalibrationDefault());
    EXPECT_EQ(zavtest::ReadFile(file0), before0);
    unit.detector.LoadCameraCalibration();
    unit.detector.Reset();
    ExpectEachPointOnce(truth, unit.Pass(truth), 1e-3);
}

// A change of the calibration writes both cameras' files or neither, and
// says why it failed: with the second file unwritable, the folder unwritable
// or the disk full, both files and both cameras keep their old calibration
// (a pair with one camera moved would match neither calibration). Restoring
// the factory calibration without a factory copy for one camera restores
// neither.
TEST(PointDetectorCalibration, CalibrationChangesAreAllOrNone) {
    using zavtest::WriteFault;
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::string file0 = unit.dir.file("kesa_cam0.cam");
    const std::string file1 = unit.dir.file("kesa_cam1.cam");
    std::vector<TMatrix<float>> poses;
    unit.detector.GetExtrinsicParameters(poses);
    std::vector<TMatrix<float>> raised = poses;
    for (TMatrix<float>& pose : raised) pose(1, 3) -= 0.5f;
    std::filesystem::copy_file(file0, file0 + ".fd");
    std::filesystem::copy_file(file1, file1 + ".fd");
    ASSERT_TRUE(unit.detector.SetExtrinsicParameters(raised));
    const std::string moved0 = zavtest::ReadFile(file0);
    const std::string moved1 = zavtest::ReadFile(file1);

    struct Case {
        WriteFault::Kind kind;
        std::vector<std::string> where;
        const char* reason;
    };
    const Case cases[] = {
        {WriteFault::Kind::FileUnwritable, {file1}, "Operation not permitted"},
        {WriteFault::Kind::FolderUnwritable, {unit.dir.path()}, "Permission denied"},
        {WriteFault::Kind::DiskFull, {unit.dir.path()}, "No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WriteFault::Name(c.kind));
        std::string extrinsicsError;
        std::string defaultError;
        bool notWritten = false;
        {
            WriteFault fault(c.kind, c.where);
            EXPECT_FALSE(
                unit.detector.SetExtrinsicParameters(poses, &extrinsicsError, &notWritten));
            EXPECT_FALSE(unit.detector.SetCalibrationDefault(&defaultError));
        }
        EXPECT_TRUE(notWritten);
        for (const std::string& error : {extrinsicsError, defaultError}) {
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
            EXPECT_NE(error.find("no file was changed"), std::string::npos) << error;
        }
        EXPECT_EQ(zavtest::ReadFile(file0), moved0);
        EXPECT_EQ(zavtest::ReadFile(file1), moved1);
        unit.detector.LoadCameraCalibration();
        std::vector<TMatrix<float>> now;
        unit.detector.GetExtrinsicParameters(now);
        ASSERT_EQ(now.size(), 2u);
        for (std::size_t cam = 0; cam < 2; ++cam)
            for (int i = 0; i < 16; ++i) EXPECT_NEAR(now[cam].m[i], raised[cam].m[i], 1e-5);
        for (const auto& entry : std::filesystem::directory_iterator(unit.dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
                << entry.path();
    }

    // One camera without a factory copy: neither is restored.
    std::filesystem::remove(file1 + ".fd");
    std::string error;
    EXPECT_FALSE(unit.detector.SetCalibrationDefault(&error));
    EXPECT_NE(error.find(file1 + ".fd is missing"), std::string::npos) << error;
    EXPECT_EQ(zavtest::ReadFile(file0), moved0);
    EXPECT_EQ(zavtest::ReadFile(file1), moved1);

    // A set of poses that is refused says why.
    EXPECT_FALSE(unit.detector.SetExtrinsicParameters({poses[0]}, &error));
    EXPECT_EQ(error, "1 poses were given for 2 open cameras");
}

// A factory copy with another lens and image size replaces the correction of
// the camera when it is installed and loaded: markers are corrected as a
// fresh reading of that file corrects them, not with the old lens (whose map
// would also be too small for the new image).
TEST(PointDetectorCalibration, FactoryCopyWithAnotherLensIsUsed) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    ASSERT_TRUE(unit.Init());
    const std::string file0 = unit.dir.file("kesa_cam0.cam");
    KOA_CAMERA factory = unit.rig[0];
    factory.dist2cormap = nullptr;
    factory.storedmap = 0;
    factory.width = 800;
    factory.height = 600;
    factory.cx = 400;
    factory.cy = 300;
    factory.distortion[0] = -0.05f;
    ASSERT_EQ(koa_writecam((file0 + ".fd").c_str(), &factory), 1);
    // Both cameras come back or neither: camera 1's factory copy is its file.
    const std::string file1 = unit.dir.file("kesa_cam1.cam");
    std::filesystem::copy_file(file1, file1 + ".fd");

    ASSERT_TRUE(unit.detector.SetCalibrationDefault());
    unit.detector.LoadCameraCalibration();
    ASSERT_TRUE(unit.detector.cameras[0]->calibrated);

    KOA_CAMERA fresh;
    koa_init_camera(&fresh, 0);
    ASSERT_EQ(koa_read_camera(file0.c_str(), &fresh), 1);
    const float raw[][2] = {{700.5f, 500.25f}, {20.0f, 580.0f}, {640.0f, 480.0f}};
    float expected[3][2];
    koa_correct_points(&fresh, 1, raw, 3, expected);
    koad_destroy_dist2cormap(&fresh);

    std::vector<Marker> markers(3);
    for (int i = 0; i < 3; ++i) {
        markers[i].x = raw[i][0];
        markers[i].y = raw[i][1];
    }
    ProcessedCameraImage& camera = *unit.detector.cameras[0];
    camera.SetMarkers(markers, 100);
    ASSERT_EQ(camera.correctedPoints.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(camera.correctedPoints[i].x, expected[i][0]) << i;
        EXPECT_FLOAT_EQ(camera.correctedPoints[i].y, expected[i][1]) << i;
    }
    // The lens is not the old one: the corner moves noticeably.
    EXPECT_GT(std::fabs(camera.correctedPoints[1].x - raw[1][0]), 1.0f);
}

// A camera without a calibration file stays uncalibrated and its pairs give
// no points; the process carries on.
TEST(PointDetectorCalibration, MissingCalibrationGivesNoPoints) {
    DetectorRig unit(rigfixture::MakeStereoRig());
    std::filesystem::remove(unit.dir.file("kesa_cam1.cam"));
    ASSERT_TRUE(unit.Init());
    EXPECT_TRUE(unit.detector.cameras[0]->calibrated);
    EXPECT_FALSE(unit.detector.cameras[1]->calibrated);
    EXPECT_TRUE(unit.Pass(SpreadPoints()).empty());
    // An empty calibration path is refused, not fatal.
    EXPECT_FALSE(unit.detector.cameras[0]->CameraInput(""));
}
