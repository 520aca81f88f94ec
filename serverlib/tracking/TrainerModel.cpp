/*
 * Learns a rigid point set by keeping a graph of measured distances and a point model in step,
 * joined by point id. UpdateEdges comes first in a frame, because its seen marks and id index
 * decide which points RemoveTemporary drops and which CalcOccluded treats as visible. Only when
 * CalcOccluded returns true does the caller go on to add points and re-measure. Once learning is
 * false the frame steps do nothing until Reset, while the model can still be read and saved.
 */
#include "tracking/TrainerModel.h"

#include <algorithm>
#include <limits>

#include "tracking/DeviceModel.h"
#include "tracking/DeviceModelDB.h"

namespace {

float DistanceBetween(const Point3D& a, const Point3D& b) {
    return a.position.DistanceTo(b.position);
}

// Saturates instead of wrapping: an age of 4294967296 would otherwise become 0 and make an old
// point look young to RemoveTemporary.
uint32_t AgeAsVertexAge(int64_t age) {
    return static_cast<uint32_t>(std::clamp<int64_t>(age, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

TrainerModel::TrainerModel() {
    Reset();
}

void TrainerModel::Reset() {
    graph.Clear();
    pointModel.Clear();
    graph.maxDeviation = GraphMatrix::kDefaultMaxDeviation;
    dataIndexOfId.clear();
    learning = true;
    state = kLearning;
    failedTransforms = 0;
}

int TrainerModel::DataIndexOf(int id) const {
    const auto found = dataIndexOfId.find(id);
    return found == dataIndexOfId.end() ? -1 : found->second;
}

void TrainerModel::UpdateEdges(std::vector<Point3D>& pts) {
    if (!learning) return;
    dataIndexOfId.clear();
    std::fill(graph.seen.begin(), graph.seen.end(), false);
    for (size_t j = 0; j < pts.size(); ++j) {
        const Point3D& pj = pts[j];
        // Every point is indexed, even one too young or not in the graph, so this must stay ahead
        // of the skip below.
        dataIndexOfId[pj.id] = static_cast<int>(j);
        const int v = graph.VertexOf(pj.id);
        if (pj.age <= kNewPointAge || v < 0) continue;
        graph.seen[v] = true;
        graph.vertexAges[v] = AgeAsVertexAge(pj.age);
        for (size_t k = j + 1; k < pts.size(); ++k) {
            const Point3D& pk = pts[k];
            if (pk.age <= kNewPointAge || graph.VertexOf(pk.id) < 0) continue;
            graph.UpdateEdge(pj.id, pk.id, DistanceBetween(pj, pk));
        }
    }
}

void TrainerModel::RemoveTemporary() {
    if (!learning) return;
    std::vector<int> temporary;
    for (int v = 0; v < graph.VertexCount(); ++v) {
        // The stored age is the one at the last sighting: a point that vanished at 19 is dropped,
        // while one that vanished at 20 stays and counts as occluded.
        if (!graph.seen[v] && graph.vertexAges[v] < kKeepAge)
            temporary.push_back(graph.vertexIds[v]);
    }
    // Removal waits until the scan is over, so the scan never walks arrays that are changing, and
    // each id leaves both structures together.
    for (int id : temporary) {
        graph.Remove(id);
        pointModel.Remove(id);
    }
}

bool TrainerModel::CalcOccluded(std::vector<Point3D>& pts) {
    state = kLearning;
    if (!learning) return false;

    // These pointers refer into `pts`, which must not be resized while they are in use.
    std::vector<Point3D*> newPoints;
    for (Point3D& p : pts) {
        if (p.age <= PointModel::kYoungAge) newPoints.push_back(&p);
    }
    std::vector<int> occludedIds;
    std::vector<Point3D*> matched;
    for (const Point3D& m : pointModel.points) {
        const int v = graph.VertexOf(m.id);
        const int index = DataIndexOf(m.id);
        if (v < 0 || !graph.seen[v] || index < 0 || static_cast<size_t>(index) >= pts.size()) {
            occludedIds.push_back(m.id);
        } else {
            matched.push_back(&pts[index]);
        }
    }

    const bool ok = pointModel.CalculateTransform(matched);
    // With fewer than 3 model points a failed transform is tolerated as long as the pose is
    // usable; otherwise an empty model could never gain its first points.
    if ((!ok && pointModel.points.size() >= 3) || !pointModel.PoseUsable()) {
        ++failedTransforms;
        // Four failures in a row are allowed; the fifth ends learning.
        if (failedTransforms > kMaxFailedTransforms) {
            state = kPoseLost;
            learning = false;
        }
        return false;
    }
    // A tolerated failure leaves the count as it was.
    if (ok) failedTransforms = 0;

    // Tested before this frame's new points are added: 100 points pass, 101 stop learning.
    if (pointModel.points.size() > kMaxPoints) {
        state = kTooManyPoints;
        learning = false;
        return false;
    }

    pointModel.UpdatePoints(matched);
    pointModel.CalculateOccluded(newPoints, occludedIds);

    // A point that took over an identity gets back the edges it lost, with
    // the lengths the model holds.
    for (const Point3D* s : newPoints) {
        // Ids and ages are read afresh here, since CalculateOccluded may have changed them through
        // the pointers.
        if (s->age <= kNewPointAge) continue;
        const int sIndex = pointModel.IndexOf(s->id);
        if (sIndex < 0) continue;
        for (const Point3D& j : pts) {
            const int jIndex = pointModel.IndexOf(j.id);
            if (graph.VertexOf(j.id) < 0 || jIndex < 0) continue;
            const float d =
                pointModel.points[sIndex].position.DistanceTo(pointModel.points[jIndex].position);
            graph.AddEdge(s->id, j.id, d);
        }
    }
    return true;
}

void TrainerModel::AddNewPoints(std::vector<Point3D>& pts) {
    if (!learning) return;
    std::vector<Point3D*> collected;
    for (Point3D& p : pts) {
        // Equality offers a point to the model only in a frame where its age is exactly 10; an
        // older one is not picked up later.
        if (p.age != kNewPointAge) continue;
        graph.AddVertex(p.id);
        graph.vertexAges[graph.VertexOf(p.id)] = AgeAsVertexAge(p.age);
        collected.push_back(&p);
    }
    pointModel.AddNewPoints(collected);
    // All vertices exist before the first edge is added, so two points that reach the age in the
    // same frame can be linked to each other.
    for (const Point3D* i : collected) {
        for (const Point3D& j : pts) graph.AddEdge(i->id, j.id, DistanceBetween(*i, j));
    }
}

// Unlike UpdateEdges this applies no age limit, and it runs after re-identification and adding, so
// it works with the frame's final ids.
void TrainerModel::UpdateMatrix(std::vector<Point3D>& pts) {
    if (!learning) return;
    for (size_t i = 0; i < pts.size(); ++i) {
        for (size_t j = i + 1; j < pts.size(); ++j) {
            graph.UpdateEdge(pts[i].id, pts[j].id, DistanceBetween(pts[i], pts[j]));
        }
    }
}

std::vector<TVector<float>> TrainerModel::GetModelPoints() const {
    std::vector<TVector<float>> result;
    result.reserve(pointModel.points.size());
    for (const Point3D& p : pointModel.points) {
        result.emplace_back(p.position.x, p.position.y, p.position.z);
    }
    return result;
}

TDistMatrix<float> TrainerModel::GetModelMatrix() const {
    const auto n = static_cast<int32_t>(pointModel.points.size());
    TDistMatrix<float> matrix(n);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j) {
            const Edge* e = graph.GetEdge(pointModel.points[i].id, pointModel.points[j].id);
            // The tracker's distance window and hash both skip negative lengths, so a pair without
            // an edge takes no part in the search.
            matrix(i, j) = e != nullptr ? e->meanDistance : -1.0f;
        }
    }
    return matrix;
}

std::vector<int> TrainerModel::GetDataIndices() const {
    std::vector<int> result;
    result.reserve(pointModel.points.size());
    for (const Point3D& p : pointModel.points) result.push_back(DataIndexOf(p.id));
    return result;
}

bool TrainerModel::SaveModel(const std::string& name) {
    std::vector<TVector<float>> points = GetModelPoints();
    const size_t n = points.size();
    if (n < 3) return false;

    float sx = 0.0f;
    float sy = 0.0f;
    float sz = 0.0f;
    for (const TVector<float>& p : points) {
        sx += p.x;
        sy += p.y;
        sz += p.z;
    }
    const float scale = 1.0f / static_cast<float>(n);
    const TVector<float> mean(sx * scale, sy * scale, sz * scale);
    // Centring moves the points but not their mutual distances, so the matrix still fits: x values
    // 0, 3 and 6 become -3, 0 and 3.
    for (TVector<float>& p : points) p -= mean;

    DeviceModel model;
    model.name = name;
    model.points = points;
    // Row i belongs to points[i], because both getters walk the point model in the same order.
    model.matrix = GetModelMatrix();
    model.id = 0;
    model.active = false;
    // Four points give 4, twelve give 5.
    model.pointsToMatch = std::min<int32_t>(static_cast<int32_t>(n), kMaxPointsToMatch);
    model.skipCollinearCheck = false;
    return DeviceModelDB::Inst()->AddModel(model);
}
