// The tracker end to end on the simulated camera plug-in, on the road a
// frame takes in a server: rigid targets of 4 to 6 markers stored active in
// models.db, loose markers around them, the processing thread's frame records
// compared with the simulator's ground truth.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/ScopedSettings.h"
#include "tracking/TrackerSimUnit.h"

using namespace trackertest;

namespace {

// Target i orbits slowly around its own place in the volume.
SimTargetSetup Orbiting(int i, int markers) {
    const float x = -0.3f + 0.2f * static_cast<float>(i);
    const float y = (i % 2 == 0) ? -0.08f : 0.1f;
    const float z = 1.3f + 0.12f * static_cast<float>(i);
    return SimTargetSetup{
        i + 1, Constellation(i, markers),
        "<motion>orbit</motion><position>" + std::to_string(x) + " " + std::to_string(y) + " " +
            std::to_string(z) + "</position><rotation>" + std::to_string(15 * i) + " " +
            std::to_string(-20 + 12 * i) + " 5</rotation><radius>0.06</radius><period>" +
            std::to_string(3 + i) + "</period><axis>0.3 1 0.2</axis>"};
}

const char* const kLooseMarkers =
    "<looseMarker><position>-0.45 0.25 1.6</position></looseMarker>"
    "<looseMarker><position>0.42 -0.22 1.45</position></looseMarker>"
    "<looseMarker><motion>random</motion><position>0.35 0.28 1.9</position>"
    "<amplitude>0.05</amplitude></looseMarker>";

struct Errors {
    int frames = 0;
    int found = 0;
    double worstPosition = 0.0;  // metres
    double worstAngle = 0.0;     // degrees
};

// Checks one pass: every fully visible target is found with its pose, the
// found targets' points are their own markers, and the loose markers stay
// unassigned.
void CheckPass(const SimTrackingUnit& unit, const std::vector<SimTargetSetup>& scene,
               std::vector<Errors>& errors) {
    for (size_t t = 0; t < scene.size(); ++t) {
        const int id = scene[t].id;
        if (!unit.FullyVisible(id)) continue;
        Errors& e = errors[t];
        ++e.frames;
        const DevicePose* pose = unit.PoseOf(id);
        if (pose == nullptr) continue;
        ++e.found;
        const TMatrix<float> truth = unit.TruePose(id);
        const TMatrix<float>& measured = pose->transformation_matrix;
        e.worstPosition = std::max<double>(e.worstPosition, PositionError(measured, truth));
        e.worstAngle = std::max<double>(e.worstAngle, AngleError(measured, truth));
        for (const DataPoint& p : pose->points) {
            ASSERT_LT(static_cast<size_t>(p.id), scene[t].markers.size()) << "target " << id;
            const TVector<float> expected =
                truth.TransformPoint(scene[t].markers[static_cast<size_t>(p.id)]);
            EXPECT_LT((p.position - expected).Length(), 0.004f) << "target " << id;
        }
    }
    // A loose marker belongs to no target.
    for (const SimCamTruthMarker& m : unit.truth.markers) {
        if (m.targetId != -1) continue;
        const TVector<float> truth(static_cast<float>(m.position[0]),
                                   static_cast<float>(m.position[1]),
                                   static_cast<float>(m.position[2]));
        for (const DevicePose& pose : unit.Frame().target_poses) {
            for (const DataPoint& p : pose.points) {
                EXPECT_GE((p.position - truth).Length(), 0.002f)
                    << "loose marker " << m.markerId << " in " << pose.name;
            }
        }
    }
}

}  // namespace

TEST(TrackerEndToEndTest, FindsOneToFourTargetsWithTheirTruePoses) {
    for (int count = 1; count <= 4; ++count) {
        SCOPED_TRACE(testing::Message() << count << " targets");
        std::vector<SimTargetSetup> scene;
        for (int i = 0; i < count; ++i) scene.push_back(Orbiting(i, 4 + (i % 3)));
        SimTrackingUnit unit(scene, kLooseMarkers);
        ASSERT_TRUE(unit.ok);
        unit.SetFiltering(false);
        std::vector<Errors> errors(static_cast<size_t>(count));
        for (int f = 0; f < 90; ++f) {
            unit.Pass();
            CheckPass(unit, scene, errors);
            ExpectConsistentFrame(unit.Frame());
            // The record is the frame the simulator made, numbered in turn.
            EXPECT_EQ(unit.Frame().timestamp, unit.truth.time);
            EXPECT_EQ(unit.Frame().seqnumber, unit.FrameCount() % 32);
        }
        for (int t = 0; t < count; ++t) {
            SCOPED_TRACE(testing::Message() << "target " << t + 1);
            const Errors& e = errors[static_cast<size_t>(t)];
            ASSERT_GT(e.frames, 60);
            EXPECT_EQ(e.found, e.frames);
            EXPECT_LT(e.worstPosition, 0.0003);
            EXPECT_LT(e.worstAngle, 0.5);
        }
    }
}

// With pixel noise the filters smooth the poses visibly: the filtered poses
// of the same frames move less from frame to frame around a slow motion.
TEST(TrackerEndToEndTest, FiltersSmoothNoisyPoses) {
    auto jitter = [](bool filtering) {
        // Static targets: every change between frames is noise.
        std::vector<SimTargetSetup> scene = {
            {1, Constellation(0, 5), "<position>-0.1 0 1.4</position>"},
            {2, Constellation(1, 5),
             "<position>0.15 0.05 1.6</position><rotation>10 30 0"
             "</rotation>"}};
        SimTrackingUnit unit(scene, "<noise>0.03</noise>");
        EXPECT_TRUE(unit.ok);
        unit.SetFiltering(filtering);
        double sum = 0.0;
        int count = 0;
        TMatrix<float> previous[2];
        for (int f = 0; f < 120; ++f) {
            unit.Pass();
            for (int t = 0; t < 2; ++t) {
                const DevicePose* pose = unit.PoseOf(t + 1);
                EXPECT_NE(pose, nullptr);
                if (pose == nullptr) continue;
                if (f >= 30) {
                    sum += std::pow(PositionError(pose->transformation_matrix, previous[t]), 2);
                    ++count;
                }
                previous[t] = pose->transformation_matrix;
            }
        }
        return std::sqrt(sum / count);
    };
    const double raw = jitter(false);
    const double smoothed = jitter(true);
    EXPECT_GT(raw, 0.0);
    EXPECT_LT(smoothed, 0.5 * raw);
}

// Markers that one camera misses now and then (dropout) leave the targets
// with fewer points; the history path keeps them found from three points
// on, and the filters get reset when a target is missed twice in a row.
TEST(TrackerEndToEndTest, FollowsTargetsThroughDropouts) {
    std::vector<SimTargetSetup> scene = {Orbiting(0, 6), Orbiting(1, 5), Orbiting(2, 5)};
    SimTrackingUnit unit(scene, std::string(kLooseMarkers) + "<dropout>0.03</dropout>");
    ASSERT_TRUE(unit.ok);
    unit.SetFiltering(false);
    std::vector<Errors> errors(3);
    int fewerThanAll = 0;
    for (int f = 0; f < 150; ++f) {
        unit.Pass();
        for (int t = 0; t < 3; ++t) {
            const DevicePose* pose = unit.PoseOf(t + 1);
            if (pose != nullptr &&
                pose->points.size() < scene[static_cast<size_t>(t)].markers.size())
                ++fewerThanAll;
            Errors& e = errors[static_cast<size_t>(t)];
            if (!unit.FullyVisible(t + 1)) continue;
            ++e.frames;
            if (pose == nullptr) continue;
            ++e.found;
            const TMatrix<float> truth = unit.TruePose(t + 1);
            e.worstPosition = std::max<double>(e.worstPosition,
                                               PositionError(pose->transformation_matrix, truth));
        }
        ExpectConsistentFrame(unit.Frame());
    }
    EXPECT_GT(fewerThanAll, 20);  // the partial matches did happen
    for (const Errors& e : errors) {
        EXPECT_GT(e.found, 0.9 * e.frames);
        EXPECT_LT(e.worstPosition, 0.001);
    }
}

// A target that leaves the cameras' view and comes back is lost and then
// found again by the search, with its true pose.
TEST(TrackerEndToEndTest, ReacquiresATargetThatLeavesAndReturns) {
    std::vector<SimTargetSetup> scene = {
        {1, Constellation(0, 5), "<position>-0.2 0 1.5</position>"},
        // Swings 0.7 m to the side and back once every 3 s, out of view.
        {2, Constellation(1, 5),
         "<motion>orbit</motion><position>0.55 0 1.5</position><radius>0.45</radius>"
         "<period>3</period><axis>0 0 1</axis>"}};
    SimTrackingUnit unit(scene, kLooseMarkers);
    ASSERT_TRUE(unit.ok);
    unit.SetFiltering(false);
    int lost = 0, reacquired = 0, visibleMissed = 0;
    bool wasFound = false;
    for (int f = 0; f < 200; ++f) {
        unit.Pass();
        const DevicePose* pose = unit.PoseOf(2);
        const bool found = pose != nullptr;
        if (wasFound && !found) ++lost;
        if (!wasFound && found) {
            ++reacquired;
            // It comes back fast (about 1 m/s) at the edge of the images.
            EXPECT_LT(PositionError(pose->transformation_matrix, unit.TruePose(2)), 0.002);
        }
        if (unit.FullyVisible(2) && !found) ++visibleMissed;
        wasFound = found;
        EXPECT_NE(unit.PoseOf(1), nullptr);
    }
    EXPECT_GE(lost, 1);
    EXPECT_GE(reacquired, 2);  // the first sighting and at least one return
    EXPECT_LE(visibleMissed, 2);
}

// A three-marker target (with three-point matching) next to a five-marker
// target a few centimetres away.
TEST(TrackerEndToEndTest, ThreeMarkerTargetAndTargetsCloseTogether) {
    const Points triangle = {{0, 0, 0}, {0.07f, 0, 0}, {0.015f, 0.095f, 0.02f}};
    std::vector<SimTargetSetup> scene = {
        {1, Constellation(0, 5), "<position>-0.05 0 1.5</position>"},
        {2, Constellation(2, 5),
         "<position>0.12 0.02 1.5</position><rotation>0 0 20"
         "</rotation>"},
        {3, triangle,
         "<motion>orbit</motion><position>-0.1 0.25 1.4</position>"
         "<radius>0.03</radius><period>2</period>"}};
    // The tracker takes the switch from the settings when it is built.
    support::ScopedSettings threePoints({{"Tracking", "ThreePointMatching"}},
                                        {{{"Tracking", "ThreePointMatching"}, "1"}});
    SimTrackingUnit unit(scene, "");
    ASSERT_TRUE(unit.ok);
    unit.SetFiltering(false);
    for (int f = 0; f < 60; ++f) {
        unit.Pass();
        for (int id = 1; id <= 3; ++id) {
            const DevicePose* pose = unit.PoseOf(id);
            ASSERT_NE(pose, nullptr) << "target " << id << " frame " << f;
            EXPECT_LT(PositionError(pose->transformation_matrix, unit.TruePose(id)), 0.0005);
        }
        ExpectConsistentFrame(unit.Frame());
    }
}
