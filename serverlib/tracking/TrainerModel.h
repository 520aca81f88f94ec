#pragma once
// The target model being learned while the user moves a new target in front
// of the cameras: its edge graph and its point model, kept side by side and
// keyed by frame-to-frame point identifier.
//
// Points followed for ten frames become model points; the distances between
// model points are re-measured every frame and kept while they stay
// consistent; model points that vanish young are dropped; the model's pose
// is estimated every frame from its visible points; and a new point close to
// where an occluded model point should be takes that point's identity back.
//
// The frame operations take the point detector's current point list
// (CalcOccluded changes ids and ages in it) and do nothing once learning has
// stopped.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cameras/Point3D.h"
#include "foundation/TVector.h"
#include "tracking/GraphMatrix.h"
#include "tracking/PointModel.h"
#include "tracking/TDistMatrix.h"

class TrainerModel {
public:
    // Values of `state`.
    static constexpr int32_t kLearning = 0;
    static constexpr int32_t kPoseLost = 1;
    static constexpr int32_t kTooManyPoints = 2;

    // Learning stops after this many frames in a row without a pose, and
    // when the model holds more than kMaxPoints points.
    static constexpr int kMaxFailedTransforms = 4;
    static constexpr size_t kMaxPoints = 100;
    // A frame point of this age becomes a model point.
    static constexpr int64_t kNewPointAge = 10;
    // A model point last seen younger than this is dropped when it vanishes.
    static constexpr uint32_t kKeepAge = 20;
    // Models are stored with at most this many points to match.
    static constexpr int32_t kMaxPointsToMatch = 5;

    TrainerModel();

    // Starts a new training with an empty model. The pose predictor keeps
    // its history.
    void Reset();

    // Records where each id is in the frame, marks the seen model points and
    // re-measures the edges between them.
    void UpdateEdges(std::vector<Point3D>& pts);
    // Drops the model points that were not seen and were last seen young.
    void RemoveTemporary();
    // Estimates the pose, merges the observations and re-identifies occluded
    // points; false stops the frame's learning.
    bool CalcOccluded(std::vector<Point3D>& pts);
    // Makes model points of the points that reached kNewPointAge.
    void AddNewPoints(std::vector<Point3D>& pts);
    // Re-measures every edge between two points of the frame.
    void UpdateMatrix(std::vector<Point3D>& pts);

    // The model points in model order (model frame, w = 1).
    std::vector<TVector<float>> GetModelPoints() const;
    // n x n mean edge lengths in model order, -1 where there is no edge (the
    // diagonal included).
    TDistMatrix<float> GetModelMatrix() const;
    // Per model point, the index of its id in the point list of the last
    // frame UpdateEdges processed, or -1.
    std::vector<int> GetDataIndices() const;

    // Stores the model, centred on the mean of its points, inactive, in the
    // model database. False with fewer than 3 points or when the database
    // refuses the name.
    bool SaveModel(const std::string& name);

    // Consecutive frames without a pose estimate in this training run.
    int FailedTransforms() const { return failedTransforms; }

    GraphMatrix graph;
    PointModel pointModel;
    bool learning = true;
    // Index of each point id in the most recent frame's point list.
    std::unordered_map<int, int> dataIndexOfId;
    int32_t state = kLearning;

private:
    int DataIndexOf(int id) const;
    // Counted per training run: Reset starts it from zero.
    int failedTransforms = 0;
};
