// Training on the simulated cameras, through the processing thread: a target
// that the model database does not know moves in front of a stereo pair; in
// training mode the trainer learns it from the frames' points, the model is
// saved and activated, and back in tracking mode the target is found at its
// true pose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "cameras/PointSetAlign.h"
#include "server/DoroMode.h"
#include "support/TrainedTarget.h"
#include "tracking/PoseTestSupport.h"
#include "tracking/TrackerSimUnit.h"

namespace {

// A six-marker target in its own frame, metres.
const std::vector<TVector<float>>& kTarget = trainedtarget::kTrainedTarget;

// The scene: the target moving by hand, light pixel noise. It is given as
// plain settings, so no model of it is put into the database.
std::string Scene() {
    return "<noise>0.01</noise><target><id>7</id>" + trackertest::MarkerXml(kTarget) +
           "<motion>random</motion><position>0 0 1.5</position><rotation>10 -20 5</rotation>"
           "<amplitude>0.08</amplitude><angle>25</angle></target>";
}

// The target marker of each model point: the labelling under which the
// model's edge lengths (-1 where there is no edge) come closest to the
// constellation's distances, and the worst difference, metres.
std::vector<int> MarkersOfModel(const std::vector<std::vector<float>>& edges, double& worst) {
    std::vector<int> labels(kTarget.size());
    std::iota(labels.begin(), labels.end(), 0);
    std::vector<int> best = labels;
    worst = 1e9;
    do {
        double largest = 0.0;
        for (size_t i = 0; i < edges.size(); ++i) {
            for (size_t j = i + 1; j < edges.size(); ++j) {
                const double d = posetest::Distance(kTarget[static_cast<size_t>(labels[i])],
                                                    kTarget[static_cast<size_t>(labels[j])]);
                largest = std::max(largest, std::fabs(edges[i][j] - d));
            }
        }
        if (largest < worst) {
            worst = largest;
            best = labels;
        }
    } while (std::next_permutation(labels.begin(), labels.end()));
    return best;
}

}  // namespace

TEST(TrainerClosedLoopTest, TrainedTargetIsSavedAndThenTrackedAtItsTruePose) {
    trackertest::SimTrackingUnit unit({}, Scene());
    ASSERT_TRUE(unit.ok);
    ASSERT_TRUE(unit.db.db()->GetModelList().empty());
    unit.process->SetMode(DORO_MODE_TRAINING);
    ASSERT_EQ(unit.process->GetMode(), DORO_MODE_TRAINING);

    for (int frame = 0; frame < 150; ++frame) {
        unit.Pass();
        ASSERT_EQ(unit.TrainerFrame().state, 0) << "frame " << frame;
    }
    const ModelData& trained = unit.TrainerFrame().model;
    ASSERT_EQ(trained.points.size(), kTarget.size());
    ASSERT_EQ(trained.edges.size(), kTarget.size());
    EXPECT_EQ(unit.TrainerFrame().data_indices.size(), kTarget.size());

    // Every distance of the model matches the constellation within 1 mm,
    // with each model point being one marker of the target.
    double worst = 0.0;
    const std::vector<int> markerOf = MarkersOfModel(trained.edges, worst);
    for (size_t i = 0; i < kTarget.size(); ++i) {
        for (size_t j = i + 1; j < kTarget.size(); ++j) {
            ASSERT_GT(trained.edges[i][j], 0.0f) << i << "-" << j;
        }
    }
    EXPECT_LT(worst, 0.001);

    ASSERT_TRUE(unit.process->SaveTrainerModel("wand"));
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
    // Tracking mode: a new tracker takes the active models, and the detector
    // its tracking settings.
    unit.SetFiltering(false);  // compare the measured pose itself
    unit.process->SetMode(DORO_MODE_TRACKING);
    ASSERT_EQ(unit.process->GetMode(), DORO_MODE_TRACKING);

    int found = 0;
    for (int frame = 0; frame < 20; ++frame) {
        unit.Pass();
        const DevicePose* pose = unit.Pose("wand");
        if (pose == nullptr) continue;
        ++found;
        const TMatrix<float> expected = unit.TruePose(7) * offset.transform;
        const TMatrix<float>& measured = pose->transformation_matrix;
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

// Cameras that now and then miss a marker: a model point that vanishes for a
// frame comes back under a new track id and takes its identity back, so the
// training goes on and the model keeps one point per marker.
TEST(TrainerClosedLoopTest, TrainingGoesOnThroughOccasionalMissedMarkers) {
    trackertest::SimTrackingUnit unit({}, "<dropout>0.01</dropout>" + Scene());
    ASSERT_TRUE(unit.ok);
    unit.process->SetMode(DORO_MODE_TRAINING);
    ASSERT_EQ(unit.process->GetMode(), DORO_MODE_TRAINING);

    int framesWithMissedPoint = 0;
    for (int frame = 0; frame < 150; ++frame) {
        unit.Pass();
        const TrainerData& trainer = unit.TrainerFrame();
        ASSERT_EQ(trainer.state, 0) << "frame " << frame;
        const std::vector<int>& indices = trainer.data_indices;
        if (frame > 40 && std::count(indices.begin(), indices.end(), -1) > 0) {
            ++framesWithMissedPoint;
        }
    }
    EXPECT_GT(framesWithMissedPoint, 0);
    const ModelData& trained = unit.TrainerFrame().model;
    EXPECT_EQ(trained.points.size(), kTarget.size());
}
