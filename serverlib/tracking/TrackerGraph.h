#pragma once
// Per-model working state of the tracker: the model's current match with its
// pose, the candidate lists of the distance search, the history that carries
// the match from one frame to the next, and the pose predictor.

#include <map>
#include <vector>

#include "foundation/TMatrix.h"
#include "tracking/PosePredictor.h"

// One pairing of a model point with a frame point (an index into the point
// detector's point list).
struct PointMatch {
    int modelPoint = -1;
    int point = -1;
};

// One entry of a candidate list: "frame point `point` may be model point
// `modelPoint`".
struct TrackerGraphEntry {
    int modelPoint = -1;
    int point = -1;
};

// A model's match in the current frame and its pose.
struct TrackerMatch {
    static constexpr float kNoCost = 1e6f;

    // Back to "no match": model -1, cost 1e6 and no pairs; the pose stays.
    void Cancel() {
        modelNumber = -1;
        cost = kNoCost;
        pairs.clear();
    }

    int modelNumber = -1;  // index of the model; -1 = no match
    float cost = kNoCost;
    std::vector<PointMatch> pairs;
    // Maps model coordinates into the reference system of the points.
    TMatrix<float> matchPose = TMatrix<float>::Identity();
};

class TrackerGraph {
public:
    // Order of the model's distance table; makes that many empty candidate
    // lists, list j with room for n - j entries.
    void Init(int n);
    // Empties every candidate list and keeps its storage for the next point.
    void Clear();
    // Appends (modelPoint, point) to candidate list `list`; returns the
    // list's new length.
    int Insert(int list, int modelPoint, int point);

    int modelPointCount = 0;
    // List p: candidates for the other model points if the frame point under
    // test is model point p.
    std::vector<std::vector<TrackerGraphEntry>> candidateLists;
    bool found = false;
    // Consecutive filtered frames in which the model was not found.
    int misses = 0;
    PosePredictor posePredictor;
    TrackerMatch match;
    // Point id -> model point index: the model's matches of the previous frame.
    std::map<int, int> history;
};
