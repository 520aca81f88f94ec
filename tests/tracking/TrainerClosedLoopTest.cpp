// Training on the simulated cameras: a target that the model database does
// not know moves in front of a stereo pair; the trainer learns it from the
// point detector's points, the model is saved, activated, and the tracker
// then finds the target at its true pose.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tracking/PoseTestSupport.h"
#include "tracking/TrackerSimUnit.h"
#include "cameras/DetectorModeSettings.h"
#include "cameras/PointSetAlign.h"
#include "tracking/Trainer.h"

namespace {

// A six-marker target in its own frame, metres.
const std::vector<TVector<float>> kTarget = {
    TVector<float>(0, 0, 0),
    TVector<float>(0.082f, 0.011f, 0),
    TVector<float>(-0.02f, 0.071f, 0.013f),
    TVector<float>(0.035f, -0.048f, 0.04f),
    TVector<float>(0.06f, 0.058f, 0.052f),
    TVector<float>(-0.051f, -0.019f, 0.027f),
};

// The scene: the target moving by hand, light pixel noise. It is given as
// plain settings, so no model of it is put into the database.
std::string Scene() {
    return "<noise>0.01</noise><target><id>7</id>" + trackertest::MarkerXml(kTarget) +
           "<motion>random</motion><position>0 0 1.5</position><rotation>10 -20 5</rotation>"
           "<amplitude>0.08</amplitude><angle>25</angle></target>";
}

// The detector settings of training: clustering on, the narrow epipolar band
// and the strict frame-to-frame threshold.
void UseTrainingSettings(PointDetector& detector, Norvek::ICameraPlugin& camera) {
    detector.timeMatching = true;
    DetectorModeSettings settings;
    settings.Derive(&camera);
    settings.ApplyTrainingSettings(detector);
}

// The target marker at a point of the frame, or -1 when none lies within
// 3 mm.
int MarkerAt(const SimCamTruth& truth, const TVector<float>& p) {
    for (const SimCamTruthMarker& m : truth.markers) {
        const double d = std::hypot(m.position[0] - p.x, m.position[1] - p.y, m.position[2] - p.z);
        if (m.targetId == 7 && d < 0.003) return m.markerId;
    }
    return -1;
}

}  // namespace

TEST(TrainerClosedLoopTest, TrainedTargetIsSavedAndThenTrackedAtItsTruePose) {
    trackertest::SimTrackingUnit unit({}, Scene());
    ASSERT_TRUE(unit.ok);
    ASSERT_EQ(unit.tracker.modelCount, 0);
    UseTrainingSettings(*unit.detector, *unit.camera);

    Trainer trainer;
    trainer.Init();
    for (int frame = 0; frame < 150; ++frame) {
        trainer.Run(unit.detector.get());
        ASSERT_EQ(trainer.model->state, TrainerModel::kLearning) << "frame " << frame;
    }
    ASSERT_TRUE(trainer.model->learning);

    // Which target marker each model point is, from where it lies now.
    unit.truthOf(unit.camera, &unit.truth);
    const SimCamTruth& truth = unit.truth;
    const std::vector<int> indices = trainer.model->GetDataIndices();
    ASSERT_EQ(indices.size(), kTarget.size());
    std::vector<int> markerOf;
    for (int index : indices) {
        ASSERT_GE(index, 0);
        markerOf.push_back(
            MarkerAt(truth, unit.detector->points[static_cast<size_t>(index)].position));
        ASSERT_GE(markerOf.back(), 0);
    }

    // Every distance of the model matches the constellation within 1 mm.
    const TDistMatrix<float> distances = trainer.model->GetModelMatrix();
    for (size_t i = 0; i < kTarget.size(); ++i) {
        for (size_t j = i + 1; j < kTarget.size(); ++j) {
            SCOPED_TRACE(::testing::Message() << i << "-" << j);
            ASSERT_GT(distances(i, j), 0.0f);
            EXPECT_NEAR(distances(i, j),
                        posetest::Distance(kTarget[markerOf[i]], kTarget[markerOf[j]]), 0.001);
        }
    }

    ASSERT_TRUE(trainer.SaveModel("wand"));
    const DeviceModel* stored = unit.db.db()->GetModel("wand");
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->active);
    EXPECT_EQ(stored->pointsToMatch, 5);
    TVector<float> centre(0, 0, 0);
    for (const TVector<float>& p : stored->points) centre += p;
    EXPECT_LT(centre.Length(), 1e-5f);

    // The offset from the target's own frame to the stored model's frame.
    std::vector<TVector<float>> markers;
    for (int m : markerOf) markers.push_back(kTarget[static_cast<size_t>(m)]);
    const PointSetAlign offset(stored->points, markers);
    EXPECT_LT(offset.GetCost(), 0.0007f);

    ASSERT_TRUE(unit.db.db()->SetModelActive("wand", true));
    // Tracking mode: the tracker takes the active models again, and the
    // detector its tracking settings.
    Tracker& tracker = unit.tracker;
    trackertest::InitTracker(tracker);
    tracker.filteringEnabled = false;  // compare the measured pose itself
    ASSERT_EQ(tracker.modelCount, 1);
    unit.detector->clusterPoints = false;
    unit.detector->SetStereoCorrParams(
        {unit.camera->GetImageHeight() * 0.0085f, 1.6e-05, 0.01, 12.5});
    unit.detector->SetFrameCorrParams({1, 0.004, 0.1});
    unit.detector->Reset();

    int found = 0;
    for (int frame = 0; frame < 20; ++frame) {
        unit.Pass();
        if (!tracker.graphs[0].found) continue;
        ++found;
        const TMatrix<float> expected = unit.TruePose(7) * offset.transform;
        const TMatrix<float>& measured = tracker.graphs[0].match.matchPose;
        EXPECT_LT(posetest::Distance(measured.GetTranslation(), expected.GetTranslation()), 0.001f)
            << "frame " << frame;
        // The stored points land where the true pose puts them.
        for (const TVector<float>& p : stored->points) {
            EXPECT_LT(posetest::Distance(measured.TransformPoint(p), expected.TransformPoint(p)),
                      0.001f)
                << "frame " << frame;
        }
    }
    EXPECT_GE(found, 18);
}
