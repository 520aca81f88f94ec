#include "tracking/Tracker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cameras/PointDetector.h"
#include "cameras/PointSetAlign.h"
#include "foundation/Logger.h"
#include "foundation/TQuaternion.h"
#include "foundation/TrackerConfig.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/RotationStep.h"

PointDetector* Tracker::m_detector = nullptr;

namespace {

constexpr float kDefaultMismatch = 0.003f;
// Points farther than this from the line through a match's points make the
// match usable; closer ones leave its rotation about that line undetermined.
constexpr float kCollinearLimit = 0.01f;

bool IsFinitePoint(const TVector<float>& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

TMatrix<float> NotANumberPose() {
    TMatrix<float> pose;
    std::fill(pose.m, pose.m + 16, std::numeric_limits<float>::quiet_NaN());
    return pose;
}

}  // namespace

Tracker::Tracker() = default;

// ---- set-up ----

void Tracker::Init(double positionStrength, double orientationStrength,
                   const TPoint<float>& translationSpeedRange,
                   const TPoint<float>& translationOffsetRange,
                   const TPoint<float>& orientationSpeedRange,
                   const TPoint<float>& orientationOffsetRange) {
    maxMismatch = kDefaultMismatch;
    float configured = kDefaultMismatch;
    if (TrackerConfig::Inst().GetMaximumTrackingMismatch(configured)) {
        // Every comparison of the tracker uses this tolerance: zero, a
        // negative value or no number at all would match nothing.
        if (std::isfinite(configured) && configured > 0.0f) {
            maxMismatch = configured;
        } else {
            LOG << "Tracker: setting MaximumMismatch " << configured
                << " is not a positive distance; using " << kDefaultMismatch << std::endl;
        }
    }

    modelCount = 0;
    trackedModels.clear();
    poseFiltersDESP.clear();
    poseFiltersPRISM.clear();

    auto take = [&](const DeviceModel* model) {
        if (!model->active) return;
        // The tracker indexes model points by the rows of the distance
        // table, so a model whose table does not have one row per point
        // cannot be tracked.
        if (!model->HasConsistentTable()) {
            LOG << "Tracker: model \"" << model->name << "\" skipped: its distance table has "
                << model->matrix.GetOrder() << " rows for " << model->points.size() << " points"
                << std::endl;
            return;
        }
        trackedModels.push_back(*model);
        poseFiltersDESP.emplace_back(1.0 - positionStrength, 1.0 - orientationStrength);
        PoseFilterPRISM prism;
        prism.SetTranslationSpeedRange(translationSpeedRange.x, translationSpeedRange.y);
        prism.SetTranslationOffsetRange(translationOffsetRange.x, translationOffsetRange.y);
        prism.SetOrientationSpeedRange(orientationSpeedRange.x, orientationSpeedRange.y);
        prism.SetOrientationOffsetRange(orientationOffsetRange.x, orientationOffsetRange.y);
        poseFiltersPRISM.push_back(prism);
        ++modelCount;
    };
    // Copies taken under the database's lock: another thread may change the
    // models while this tracker is set up.
    DeviceModelDB* db = DeviceModelDB::Inst();
    for (const DeviceModel& m : db->GetModels()) take(&m);
    for (const DeviceModel& m : db->GetExtModels()) take(&m);

    PreprocessModels();
    TrackerConfig::Inst().GetThreePointMatching(threePointMatching);
}

void Tracker::PreprocessModels() {
    graphs.clear();
    distanceHash.clear();
    minModelDistance = 1e8f;
    maxModelDistance = 0.0f;
    graphs.resize(static_cast<size_t>(modelCount));
    for (int i = 0; i < modelCount; ++i) {
        DeviceModel& model = trackedModels[static_cast<size_t>(i)];
        model.skipCollinearCheck = CheckCollinear(model.points);
        TrackerGraph& graph = graphs[static_cast<size_t>(i)];
        graph.posePredictor = PosePredictor(model.points);
        graph.Init(model.matrix.GetOrder());
        AddToDistanceWindow(model);
    }
    FillDistanceHash();
}

bool Tracker::SetModelPointsToMatch(unsigned int n) {
    if (n <= 3) return false;
    modelPointsToMatch = n;
    return true;
}

void Tracker::SetPositionFilterStrength(double s) {
    for (PoseFilterDESP& filter : poseFiltersDESP) filter.SetPositionAlpha(1.0 - s);
}

void Tracker::SetOrientationFilterStrength(double s) {
    for (PoseFilterDESP& filter : poseFiltersDESP) filter.SetOrientationAlpha(1.0 - s);
}

// ---- one frame ----

void Tracker::Track(PointDetector* detector) {
    if (detector == nullptr) return;  // no cameras: there is no frame to track
    m_detector = detector;
    PredictMarkers();
    detector->Find3DPoints(predictedMarkers);
    TrackPoints(detector->points, detector->frameTime);
    detectionTime = detector->time2D;
    reconstructionTime = detector->time3D;
    matchingTime = detector->timeMatchingTime;
}

void Tracker::PredictMarkers() {
    predictedMarkers.clear();
    for (TrackerGraph& graph : graphs) {
        if (graph.posePredictor.Predict()) {
            const std::vector<TVector<float>>& predicted = graph.posePredictor.predictedPoints;
            predictedMarkers.insert(predictedMarkers.end(), predicted.begin(), predicted.end());
        }
    }
}

void Tracker::TrackPoints(std::vector<Point3D>& points, double frameTime) {
    currentFrameTime = frameTime;
    trackTimer.Reset();

    for (TrackerGraph& graph : graphs) {
        graph.found = false;
        graph.match.Cancel();
    }
    ClearAssignments(points);

    HistoryPass(points);
    SearchPass(points);

    // A model is found exactly when it holds a match at the end of the
    // frame: a model whose match another model took over is not.
    for (TrackerGraph& graph : graphs) graph.found = graph.match.modelNumber != -1;

    for (TrackerGraph& graph : graphs) {
        if (graph.found) graph.posePredictor.UpdateMeasurement(graph.match.matchPose);
    }

    if (filteringEnabled) {
        if (lastFilterTime == -1.0) lastFilterTime = currentFrameTime;
        for (int i = 0; i < modelCount; ++i) FilterFrame(i);
        lastFilterTime = currentFrameTime;
    }

    for (int i = 0; i < modelCount; ++i) StoreModelHistory(points, i);
    CollectUnassigned(points);

    trackingTime = trackTimer.GetDelta();
    framePointCount = static_cast<int>(points.size());
}

void Tracker::HistoryPass(std::vector<Point3D>& points) {
    for (int i = 0; i < modelCount; ++i) {
        TrackerGraph& graph = graphs[static_cast<size_t>(i)];
        TrackerMatch& match = graph.match;
        if (!FindCorrespondenceByHistory(points, i)) {
            match.modelNumber = -1;
            continue;
        }
        // The evaluation's own verdict is not used here: a model carried
        // over from the last frame needs only three matched points.
        FindAllMatchingPoints(points, match);
        const bool usable = CanUseHistory(match);
        if (match.pairs.size() < 3 || !usable) {
            match.Cancel();
            continue;
        }
        graph.found = true;
        UpdateAssignment(points, match);
    }
}

void Tracker::CollectUnassigned(const std::vector<Point3D>& points) {
    unassignedPoints.clear();
    for (const Point3D& p : points) {
        if (p.modelIndex != -1) continue;
        DataPoint data;
        data.position = p.position;
        data.id = p.id;
        data.residual = static_cast<double>(p.rowDistance);
        unassignedPoints.push_back(data);
    }
}

bool Tracker::FindCorrespondenceByHistory(const std::vector<Point3D>& points, int model) {
    TrackerGraph& graph = graphs[static_cast<size_t>(model)];
    TrackerMatch& match = graph.match;
    match.modelNumber = model;
    match.pairs.clear();
    if (graph.history.empty()) return false;
    // Most of the frame's points belong to other targets or none; an id
    // outside the range of the history's ids is not looked up.
    const int lowest = graph.history.begin()->first;
    const int highest = graph.history.rbegin()->first;
    for (size_t j = 0; j < points.size(); ++j) {
        const int id = points[j].id;
        if (id < lowest || id > highest) continue;
        auto it = graph.history.find(id);
        if (it != graph.history.end()) {
            match.pairs.push_back(PointMatch{it->second, static_cast<int>(j)});
        }
    }
    return match.pairs.size() >= 3;
}

void Tracker::StoreModelHistory(const std::vector<Point3D>& points, int model) {
    TrackerGraph& graph = graphs[static_cast<size_t>(model)];
    graph.history.clear();
    if (!graph.found) return;
    for (const PointMatch& pair : graph.match.pairs) {
        // emplace keeps the first pair of an id.
        graph.history.emplace(points[static_cast<size_t>(pair.point)].id, pair.modelPoint);
    }
}

// ---- match evaluation ----

TMatrix<float> Tracker::Reconstruct(const std::vector<Point3D>& points, TrackerMatch& match) {
    const DeviceModel& model = trackedModels[static_cast<size_t>(match.modelNumber)];
    std::vector<TVector<float>> source;
    std::vector<TVector<float>> target;
    source.reserve(match.pairs.size());
    target.reserve(match.pairs.size());
    bool finite = !match.pairs.empty();
    for (const PointMatch& pair : match.pairs) {
        source.push_back(model.points[static_cast<size_t>(pair.modelPoint)]);
        target.push_back(points[static_cast<size_t>(pair.point)].position);
        finite = finite && IsFinitePoint(source.back()) && IsFinitePoint(target.back());
    }
    // The eigen-decomposition of the alignment cannot take numbers that are
    // not finite; such a match has no pose.
    if (!finite) return NotANumberPose();
    // Points that are finite but huge overflow the alignment, which then
    // gives a transform that is not a number: no pose either.
    return PointSetAlign(source, target).transform;
}

int Tracker::RequiredPairs(int model) const {
    if (MatchesThreePoints(model)) return 3;
    const size_t count = trackedModels[static_cast<size_t>(model)].points.size();
    return static_cast<int>(std::min<size_t>(count, modelPointsToMatch));
}

bool Tracker::MatchesThreePoints(int model) const {
    const size_t count = trackedModels[static_cast<size_t>(model)].points.size();
    return threePointMatching != 0 && count >= 3 && count <= 5;
}

bool Tracker::FindAllMatchingPoints(std::vector<Point3D>& points, TrackerMatch& match) {
    const DeviceModel& model = trackedModels[static_cast<size_t>(match.modelNumber)];
    match.cost = 0.0f;
    match.matchPose = Reconstruct(points, match);
    match.pairs.clear();
    // An alignment of degenerate points can come out as NaN; such a pose
    // matches nothing and must never be reported.
    if (!IsFinitePose(match.matchPose)) {
        match.cost = TrackerMatch::kNoCost;
        return false;
    }

    TMatrix<float> inverse = match.matchPose;
    inverse.Inverse();
    const double limit = static_cast<double>(maxMismatch) * 1.44 * static_cast<double>(maxMismatch);
    for (size_t j = 0; j < points.size(); ++j) {
        const TVector<float> q = inverse.TransformPoint(points[j].position);
        for (size_t k = 0; k < model.points.size(); ++k) {
            const TVector<float> d = model.points[k] - q;
            const float d2 = d.x * d.x + d.y * d.y + d.z * d.z;
            if (limit > static_cast<double>(d2)) {
                match.pairs.push_back(PointMatch{static_cast<int>(k), static_cast<int>(j)});
                match.cost += std::sqrt(d2);
            }
        }
    }

    const int count = static_cast<int>(match.pairs.size());
    if (count < RequiredPairs(match.modelNumber)) return false;
    match.cost /= static_cast<float>(count * count);
    ScoreAgainstPrediction(match);
    return true;
}

// Weighs the cost by how far the pose lies from the predicted one, so that a
// match near the prediction wins over a distant look-alike.
void Tracker::ScoreAgainstPrediction(TrackerMatch& match) {
    const PosePredictor& predictor = graphs[static_cast<size_t>(match.modelNumber)].posePredictor;
    if (!predictor.valid) {
        match.cost *= 10.0f;
        return;
    }
    const float angle = OrientationOfPose(match.matchPose)
                            .GetAngularDifference(OrientationOfPose(predictor.predictedPose));
    const float distance =
        (match.matchPose.GetTranslation() - predictor.predictedPose.GetTranslation()).Length();
    match.cost *= angle + 1000.0f * distance;
}

bool Tracker::CanUseHistory(TrackerMatch& match) {
    const DeviceModel& model = trackedModels[static_cast<size_t>(match.modelNumber)];
    if (model.skipCollinearCheck) return true;
    std::vector<TVector<float>> matched;
    matched.reserve(match.pairs.size());
    for (const PointMatch& pair : match.pairs) {
        matched.push_back(model.points[static_cast<size_t>(pair.modelPoint)]);
    }
    return !CheckCollinear(matched);
}

bool Tracker::CheckCollinear(const std::vector<TVector<float>>& points) {
    if (points.size() < 3) return true;
    const TVector<float>& a = points[0];
    size_t farthest = 1;
    float farthestDistance = -1.0f;
    for (size_t i = 1; i < points.size(); ++i) {
        const float d = (points[i] - a).Length();
        if (d > farthestDistance) {
            farthestDistance = d;
            farthest = i;
        }
    }
    const TVector<float> line = points[farthest] - a;
    const TVector<float> u = line / line.Length();
    float largest = 0.0f;
    for (const TVector<float>& p : points) {
        const float d = (a - p).Cross(u).Length();
        // When a and b coincide, u is not a number and every distance is
        // skipped: coincident points count as collinear.
        if (std::isnan(d)) continue;
        largest = std::max(largest, d);
    }
    return largest < kCollinearLimit;
}

// ---- assignment bookkeeping ----

void Tracker::ClearAssignments(std::vector<Point3D>& points) {
    for (Point3D& p : points) {
        p.modelIndex = -1;
        p.modelPointIndex = -1;
    }
}

void Tracker::ReleasePoints(std::vector<Point3D>& points, int model) {
    for (Point3D& p : points) {
        if (p.modelIndex == model) {
            p.modelIndex = -1;
            p.modelPointIndex = -1;
        }
    }
}

void Tracker::CancelModel(std::vector<Point3D>& points, int model) {
    TrackerGraph& graph = graphs[static_cast<size_t>(model)];
    graph.match.Cancel();
    graph.found = false;
    ReleasePoints(points, model);
}

void Tracker::UpdateAssignment(std::vector<Point3D>& points, TrackerMatch& match) {
    // The model's points of an earlier match of this frame are no longer its
    // own unless the new match names them again.
    ReleasePoints(points, match.modelNumber);
    for (const PointMatch& pair : match.pairs) {
        Point3D& p = points[static_cast<size_t>(pair.point)];
        // A point belongs to one target only: a model whose match holds a
        // point that this match takes loses its match, its found flag and
        // the rest of its points, which stay open to the search.
        if (p.modelIndex != -1 && p.modelIndex != match.modelNumber) {
            CancelModel(points, p.modelIndex);
        }
        p.modelIndex = match.modelNumber;
        p.modelPointIndex = pair.modelPoint;
    }
}

bool Tracker::AssignmentExists(const std::vector<Point3D>& points, const TrackerMatch& match) {
    for (const PointMatch& pair : match.pairs) {
        const Point3D& p = points[static_cast<size_t>(pair.point)];
        if (p.modelIndex >= 0 && graphs[static_cast<size_t>(p.modelIndex)].found) return true;
        if (p.modelIndex != match.modelNumber || p.modelPointIndex != pair.modelPoint) {
            return false;
        }
    }
    return true;
}

float Tracker::GetExistingCost(const std::vector<Point3D>& points, const TrackerMatch& match) {
    float best = TrackerMatch::kNoCost;
    for (const PointMatch& pair : match.pairs) {
        const Point3D& p = points[static_cast<size_t>(pair.point)];
        if (p.modelIndex == -1 || p.modelPointIndex == -1) continue;
        best = std::min(best, graphs[static_cast<size_t>(p.modelIndex)].match.cost);
    }
    return best;
}

// ---- filters ----

void Tracker::FilterFrame(int model) {
    TrackerGraph& graph = graphs[static_cast<size_t>(model)];
    PoseFilterDESP& desp = poseFiltersDESP[static_cast<size_t>(model)];
    PoseFilterPRISM& prism = poseFiltersPRISM[static_cast<size_t>(model)];
    if (!graph.found) {
        // One missed frame keeps the smoothing; the second one means the
        // target is gone and the next sighting must start afresh.
        // The count saturates: a target out of view for months must not
        // overflow it.
        if (graph.misses < std::numeric_limits<int>::max() && ++graph.misses == 2) {
            desp.Reset();
            prism.Reset();
        }
        return;
    }
    // Frames missing in between (more than 1.9 frame periods since the last
    // filtered frame) would make the smoothing lag behind a moved target.
    if (std::fabs(currentFrameTime - lastFilterTime) > 1.9 / frameRate) {
        desp.Reset();
        prism.Reset();
    }
    graph.misses = 0;
    graph.match.matchPose = desp.Filter(graph.match.matchPose);
    if (tremorFilterEnabled) {
        // The tremor filter measures speeds per second: it needs the
        // camera's actual rate.
        prism.SetFramerate(static_cast<float>(frameRate));
        graph.match.matchPose = prism.Filter(graph.match.matchPose);
    }
}
