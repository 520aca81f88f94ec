#pragma once
// The points of a target under training, in the target's own frame: each the
// running mean of its observations, keyed by frame-to-frame point
// identifier, together with the pose that maps the current frame's
// coordinates into the model frame and a predictor of the target's pose.
//
// Identifiers grow without bound in a long-running process, so they are
// looked up in a map rather than used as table indices.

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "cameras/Point3D.h"
#include "foundation/TMatrix.h"
#include "tracking/PosePredictor.h"

class PointModel {
public:
    // A young frame point this close (metres) to where an unseen model point
    // should be takes over that point's identity.
    static constexpr double kReidentifyDistance = 0.006;
    // Frame points at most this old are young: new, or not yet model points.
    static constexpr int64_t kYoungAge = 9;
    // Frame points older than this carry a model point's identity.
    static constexpr int64_t kMatureAge = 10;

    PointModel() = default;

    // Empties the model and sets the identity pose; the predictor keeps its
    // state.
    void Clear();

    // When the pose is usable: appends a copy of each point, its position
    // mapped into the model frame, with one observation.
    void AddNewPoints(const std::vector<Point3D*>& pts);

    // When the pose is usable: merges every given point older than 10 frames
    // into the model point of its id (the plain mean of all observations).
    void UpdatePoints(const std::vector<Point3D*>& pts);

    // Estimates `pose` from the given frame points older than 10 frames,
    // each weighted by (age + 1)^2, starting from the predicted pose. With
    // fewer than three such points the pose stays, and the result is true
    // only while the model has fewer than three points. A failed
    // optimisation also leaves the pose and gives false.
    bool CalculateTransform(const std::vector<Point3D*>& pts);

    // When the pose is usable: for each listed model point not seen in this
    // frame, the nearest young point within 6 mm of where it should be takes
    // over its id (and the model point's age + 11). Changes the frame's own
    // point records.
    void CalculateOccluded(const std::vector<Point3D*>& newPts,
                           const std::vector<int>& occludedIds);

    // Removes the model point of id; later points move down by one.
    void Remove(int id);

    // Removes every model point that is not among the given points and is at
    // most 9 frames old.
    void Cleanup(const std::vector<Point3D*>& pts);

    // One line per model point on standard output: id, " : ", age, " ",
    // position, " ", observation count.
    void Print();

    // The model point index of id, or -1.
    int IndexOf(int id) const;

    // All 16 entries of the pose are finite.
    bool PoseUsable() const;

    std::vector<Point3D> points;  // position in the model frame, w = 1
    std::vector<uint32_t> observationCounts;
    std::unordered_map<int, int> indexOfId;
    TMatrix<float> pose = TMatrix<float>::Identity();  // current frame -> model frame
    PosePredictor predictor;

private:
    void RebuildIndex();
};
