#pragma once
// Recognises the active target models among the 3D points of each camera
// frame, computes the pose of every model found, and keeps per-model
// prediction, filter and history state from frame to frame.
//
// A model is found in one of two ways: through its history (the points that
// carried it in the previous frame keep their identifiers), or through the
// distance-hash search among the points that no found model holds. Both end
// in the same match evaluation, FindAllMatchingPoints, which aligns the
// model to the frame, collects every frame point that lies on a model point
// and scores the result. Found poses then pass the pose filters and feed the
// pose predictor.
//
// The tracking server core constructs one tracker, calls Init, sets the
// switches and the frame rate, and calls Track once per frame on its
// processing thread. The results are public members that it reads after
// each Track. The tracker takes no locks and throws nothing of its own.

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "cameras/Point3D.h"
#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"
#include "foundation/Timer.h"
#include "protocol/DataPoint.h"
#include "protocol/TrackerData.h"
#include "tracking/DeviceModel.h"
#include "tracking/PoseFilterDESP.h"
#include "tracking/PoseFilterPRISM.h"
#include "tracking/TrackerGraph.h"

class PointDetector;

class Tracker {
public:
    // One model distance of the search's hash: the model and its two points,
    // lowPoint < highPoint.
    struct Entry {
        int entryModel;
        int lowPoint;
        int highPoint;
    };

    // A stored match of the search below this cost marks its model found at
    // once, which closes the model to later candidates of the frame.
    static constexpr double kImmediateFoundCost = 0.0015;

    Tracker();
    ~Tracker() = default;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Loads the active models (stored ones first, then external ones) and
    // builds per model a record, a DESP filter with the factors
    // 1 - positionStrength and 1 - orientationStrength, and a PRISM filter
    // over the four (lower, upper) ranges. May be called again; the switches,
    // the frame rate, the points to match and lastFilterTime keep their
    // values.
    void Init(double positionStrength, double orientationStrength,
              const TPoint<float>& translationSpeedRange,
              const TPoint<float>& translationOffsetRange,
              const TPoint<float>& orientationSpeedRange,
              const TPoint<float>& orientationOffsetRange);

    // n <= 3 is refused (false, value unchanged).
    bool SetModelPointsToMatch(unsigned int n);
    // Every DESP filter gets the factor 1 - s, which resets that part.
    void SetPositionFilterStrength(double s);
    void SetOrientationFilterStrength(double s);

    // One frame: predicts the markers, lets the detector find the frame's
    // points, and tracks the models among them.
    void Track(PointDetector* detector);

    // The steps of Track around the detector's pass. PredictMarkers fills
    // `predictedMarkers` for the detector; TrackPoints does everything after
    // the detector's pass on the frame's points (in place) and their frame
    // time.
    void PredictMarkers();
    void TrackPoints(std::vector<Point3D>& points, double frameTime);

    // Rebuilds the per-model records, the distance window and the hash.
    void PreprocessModels();

    // Match building and evaluation.
    bool FindCorrespondenceByHistory(const std::vector<Point3D>& points, int model);
    bool FindAllMatchingPoints(std::vector<Point3D>& points, TrackerMatch& match);
    TMatrix<float> Reconstruct(const std::vector<Point3D>& points, TrackerMatch& match);
    bool CanUseHistory(TrackerMatch& match);
    // True when the points lie within 1 cm of one straight line (or are
    // fewer than three).
    bool CheckCollinear(const std::vector<TVector<float>>& points);
    void StoreModelHistory(const std::vector<Point3D>& points, int model);

    // Bookkeeping of which model each frame point belongs to.
    void ClearAssignments(std::vector<Point3D>& points);
    void UpdateAssignment(std::vector<Point3D>& points, TrackerMatch& match);
    bool AssignmentExists(const std::vector<Point3D>& points, const TrackerMatch& match);
    float GetExistingCost(const std::vector<Point3D>& points, const TrackerMatch& match);

    // Pose filtering of one model after the frame's matches are final.
    void FilterFrame(int model);

    // The search among unassigned points.
    void CreateDataMatrix(const std::vector<Point3D>& points);
    void HashRow(std::vector<Point3D>& points, int a);
    void CheckCandidates(std::vector<Point3D>& points, int a);

    int modelCount = 0;
    std::vector<DeviceModel> trackedModels;
    std::vector<TrackerGraph> graphs;
    // Output: the frame's points that belong to no found model.
    std::vector<DataPoint> unassignedPoints;
    std::vector<PoseFilterDESP> poseFiltersDESP;
    std::vector<PoseFilterPRISM> poseFiltersPRISM;
    float minModelDistance = 1e8f;
    float maxModelDistance = 0.0f;
    std::map<float, std::vector<Entry>> distanceHash;
    // The frame's point distances, n x n, row-major; the diagonal is 1e6.
    std::vector<float> distanceMatrix;
    int distanceMatrixOrder = 0;
    int distanceMatrixCount = 0;
    std::set<std::pair<int, int>> candidates;  // (model, model point)
    KOA::PTimer trackTimer;
    // The detector's step times of the frame, and the tracker's own time
    // from the end of the detector's pass to the end of Track, microseconds.
    double detectionTime = -1.0;
    double reconstructionTime = -1.0;
    double matchingTime = -1.0;
    double trackingTime = -1.0;
    double currentFrameTime = -1.0;
    // Frame time of the last frame that went through the filters.
    double lastFilterTime = -1.0;
    int framePointCount = 0;
    // Predicted marker positions handed to the point detector.
    std::vector<TVector<float>> predictedMarkers;
    bool filteringEnabled = true;
    bool tremorFilterEnabled = false;
    float maxMismatch = 0.003f;  // metres
    // Extended data; the tracker never fills it.
    std::vector<IdentifiedDataPoints> identifiedPoints;
    unsigned int modelPointsToMatch = 5;
    // 0 = off; otherwise models of 3, 4 or 5 points are matched with 3.
    unsigned int threePointMatching = 0;
    // Camera frame rate in Hz, written by the owner before each Track.
    double frameRate = 0.0;

    // The detector of the last Track; kept for inspection only.
    static PointDetector* m_detector;

private:
    int RequiredPairs(int model) const;
    bool MatchesThreePoints(int model) const;
    void ScoreAgainstPrediction(TrackerMatch& match);
    // Takes the match away from a model: no match, not found, and its
    // points free again.
    void CancelModel(std::vector<Point3D>& points, int model);
    void ReleasePoints(std::vector<Point3D>& points, int model);
    void HistoryPass(std::vector<Point3D>& points);
    void SearchPass(std::vector<Point3D>& points);
    void TestCombination(std::vector<Point3D>& points, int model, int a, int modelPoint,
                         const std::vector<TrackerGraphEntry>& list, const int* chosen, int k,
                         TrackerMatch& local);
    bool CombinationConsistent(int model, const std::vector<TrackerGraphEntry>& list,
                               const int* chosen, int k) const;
    void AddToDistanceWindow(const DeviceModel& model);
    void FillDistanceHash();
    void CollectUnassigned(const std::vector<Point3D>& points);
    // The frame's point positions axis by axis, for the distance table.
    std::vector<float> packedX, packedY, packedZ;
    // HashRow's points within the window of model distances.
    std::vector<int> windowed;
    // The search's rand() values of the frame: two per swap of the visiting
    // order.
    std::vector<int> shuffleDraws;
    float FrameDistance(int i, int j) const {
        return distanceMatrix[static_cast<size_t>(i) * static_cast<size_t>(distanceMatrixOrder) +
                              static_cast<size_t>(j)];
    }
};
