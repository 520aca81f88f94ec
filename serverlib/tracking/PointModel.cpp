/*
 * Builds a point model by mapping each frame's points through a pose into model coordinates and
 * averaging repeated sightings. CalculateTransform estimates that pose from points already in the
 * model, and adding, updating and re-identifying points all use whichever pose is held at the
 * time. Points and observation counts are parallel lists, and a map gives the list index of an
 * identifier, so removals must keep all three in step.
 */
#include "tracking/PointModel.h"

#include <exception>
#include <iostream>
#include <unordered_set>

#include "foundation/Logger.h"
#include "tracking/PoseOptimization.h"
#include "tracking/RotationStep.h"

// With the identity pose, the first points added afterwards keep their frame coordinates, which
// thereby become the model's coordinates.
void PointModel::Clear() {
    points.clear();
    observationCounts.clear();
    indexOfId.clear();
    pose = TMatrix<float>::Identity();
}

int PointModel::IndexOf(int id) const {
    const auto found = indexOfId.find(id);
    return found == indexOfId.end() ? -1 : found->second;
}

// Guards the methods that map points: one non-finite coordinate averaged into a model point would
// stay in it for good.
bool PointModel::PoseUsable() const {
    return IsFinitePose(pose);
}

void PointModel::AddNewPoints(const std::vector<Point3D*>& pts) {
    if (!PoseUsable()) return;
    for (const Point3D* p : pts) {
        Point3D copy = *p;
        copy.position = pose.TransformPoint(p->position);
        // The size before the append is the index the new point is about to get.
        indexOfId[p->id] = static_cast<int>(points.size());
        points.push_back(copy);
        observationCounts.push_back(1);
    }
}

void PointModel::UpdatePoints(const std::vector<Point3D*>& pts) {
    if (!PoseUsable()) return;
    for (const Point3D* p : pts) {
        const int index = IndexOf(p->id);
        if (index < 0 || p->age <= kMatureAge) continue;
        Point3D& m = points[index];
        const uint32_t n = observationCounts[index];
        const TVector<float> q = pose.TransformPoint(p->position);
        // The count includes this sighting, so the position stays the plain mean of all sightings:
        // x = 1.0 seen once, then 1.2, gives 1.0 + 0.2 / 2 = 1.1.
        const float count = static_cast<float>(n + 1);
        m.position = TVector<float>(m.position.x + (q.x - m.position.x) / count,
                                    m.position.y + (q.y - m.position.y) / count,
                                    m.position.z + (q.z - m.position.z) / count);
        m.age += 1;
        observationCounts[index] = n + 1;
    }
}

// Pairs mature frame points with model points of the same identifier and fits the pose that maps
// the first onto the second. The pose changes only when the fit succeeds.
bool PointModel::CalculateTransform(const std::vector<Point3D*>& pts) {
    const bool fewModelPoints = points.size() < 3;
    WeightedPoseOptimData data;
    for (const Point3D* p : pts) {
        const int index = IndexOf(p->id);
        if (index < 0 || p->age <= kMatureAge) continue;
        const float weight = static_cast<float>(p->age + 1);
        data.sourcePoints.push_back(p->position);
        data.targetPoints.push_back(points[index].position);
        // Squaring favours long-tracked points: twice the age plus one counts four times as much.
        data.weights.push_back(weight * weight);
    }
    // Three pairs are the least that fix a rigid pose. With too few, the old pose stays, and the
    // result is true only while the model itself has fewer than three points, so that a new model
    // can get started.
    if (data.sourcePoints.size() < 3) return fewModelPoints;

    // The predictor follows the model's pose in the frame; its inverse maps
    // the frame into the model, like `pose`.
    TMatrix<float> start = predictor.predictedPose;
    start.Inverse();
    try {
        pose = OptimizeWeightedPose(data, start);
    } catch (const std::exception& e) {
        // The optimiser rejects unusable input or fails on its own; the frame
        // then counts as one without a pose and training goes on.
        LOG << "Trainer: pose estimate failed: " << e.what() << std::endl;
        return false;
    }
    return true;
}

void PointModel::CalculateOccluded(const std::vector<Point3D*>& newPts,
                                   const std::vector<int>& occludedIds) {
    if (!PoseUsable()) return;
    for (int id : occludedIds) {
        const int index = IndexOf(id);
        if (index < 0) continue;
        const Point3D& m = points[index];
        // The nearest young point wins. Identifiers are served in the order given, so an earlier
        // one has first choice of a point.
        Point3D* best = nullptr;
        double bestDistance = 1e6;
        for (Point3D* p : newPts) {
            // A point that already took over an identity is no longer young.
            if (p->age > kYoungAge) continue;
            const double distance = pose.TransformPoint(p->position).DistanceTo(m.position);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = p;
            }
        }
        if (best != nullptr && bestDistance < kReidentifyDistance) {
            // Written through the caller's pointer, so later steps on the same frame points find
            // this one under its old identifier.
            best->id = id;
            best->age = m.age + 11;
        }
    }
}

void PointModel::RebuildIndex() {
    indexOfId.clear();
    for (size_t i = 0; i < points.size(); ++i) indexOfId[points[i].id] = static_cast<int>(i);
}

// Erasing shifts every later point down by one, so the whole index is rebuilt.
void PointModel::Remove(int id) {
    const int index = IndexOf(id);
    if (index < 0) return;
    points.erase(points.begin() + index);
    observationCounts.erase(observationCounts.begin() + index);
    RebuildIndex();
}

// Drops points that are both absent from the given frame and still young; older ones survive an
// absence. Survivors are moved forward in place, which is safe because the write position never
// passes the read position.
void PointModel::Cleanup(const std::vector<Point3D*>& pts) {
    std::unordered_set<int> present;
    for (const Point3D* p : pts) present.insert(p->id);
    size_t kept = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        if (present.count(points[i].id) == 0 && points[i].age <= kYoungAge) continue;
        points[kept] = points[i];
        observationCounts[kept] = observationCounts[i];
        ++kept;
    }
    points.resize(kept);
    observationCounts.resize(kept);
    RebuildIndex();
}

void PointModel::Print() {
    for (size_t i = 0; i < points.size(); ++i) {
        std::cout << points[i].id << " : " << points[i].age << " " << points[i].position << " "
                  << observationCounts[i] << std::endl;
    }
}
