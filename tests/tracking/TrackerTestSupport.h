#pragma once
// Helpers for the tracker and model-search tests: target models, the model
// database opened on a temporary file, and synthetic frames of 3D points
// made from known models at known poses.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tracking/PoseTestSupport.h"
#include "simcam/SimTrackingUnit.h"
#include "TestSupport.h"
#include "cameras/Point3D.h"
#include "foundation/TMatrix.h"
#include "foundation/TPoint.h"
#include "foundation/TVector.h"
#include "tracking/DeviceModel.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/Tracker.h"

namespace trackertest {

using Points = std::vector<TVector<float>>;

using simunit::MakeModel;

// Constellations of up to 6 markers whose distances lie 5 to 16 cm and at
// least 4 mm apart from one another, as real targets are designed.
inline Points Constellation(int which, int markers = 5) {
    static const float kShapes[4][6][3] = {
        {{0, 0, 0},
         {-0.008f, 0.01f, 0.068f},
         {-0.05f, 0.002f, 0.021f},
         {0.047f, -0.065f, -0.031f},
         {-0.078f, 0.005f, -0.07f},
         {0.014f, 0.071f, -0.037f}},
        {{0, 0, 0},
         {0.063f, 0.061f, -0.025f},
         {-0.075f, 0.016f, 0.019f},
         {0.042f, -0.053f, 0.027f},
         {-0.019f, 0.044f, -0.008f},
         {0.076f, 0.053f, 0.035f}},
        {{0, 0, 0},
         {-0.022f, -0.078f, 0.08f},
         {-0.07f, -0.073f, 0.015f},
         {0, -0.03f, 0.045f},
         {0.031f, 0.037f, 0.05f},
         {0.013f, -0.009f, -0.047f}},
        {{0, 0, 0},
         {-0.049f, 0.068f, 0.064f},
         {-0.03f, -0.029f, -0.026f},
         {-0.025f, -0.019f, 0.074f},
         {0.053f, -0.012f, -0.013f},
         {0.023f, 0.008f, -0.062f}},
    };
    Points points;
    for (int k = 0; k < markers; ++k) {
        const float* p = kShapes[which % 4][k];
        points.emplace_back(p[0], p[1], p[2]);
    }
    return points;
}

// A pose in the working volume about 1.5 m ahead of the cameras.
inline TMatrix<float> VolumePose(int which, float shift = 0.0f) {
    return posetest::Pose(TVector<float>(0.3f + 0.1f * which, 1.0f, 0.2f - 0.2f * which),
                          20.0 + 35.0 * which,
                          TVector<float>(-0.3f + 0.25f * which + shift, 0.1f * which, 1.5f));
}

// The model database opened on a file in a temporary folder, emptied of the
// models that earlier tests left in memory; emptied and closed again at the
// end.
class ModelDatabase {
public:
    ModelDatabase() {
        db()->Close();
        db()->Open(dir_.file("models.db"));
        Empty();
    }
    ~ModelDatabase() {
        Empty();
        db()->Close();
    }
    ModelDatabase(const ModelDatabase&) = delete;
    ModelDatabase& operator=(const ModelDatabase&) = delete;

    static DeviceModelDB* db() { return DeviceModelDB::Inst(); }

    void Add(const DeviceModel& model) { EXPECT_TRUE(db()->AddModel(model)) << model.name; }
    void AddExternal(DeviceModel model, const std::string& uuid) {
        model.uuid = uuid;
        EXPECT_TRUE(db()->AddExtModel(model)) << uuid;
    }

private:
    void Empty() {
        for (const std::string& name : db()->GetModelList()) db()->RemoveModel(name);
        db()->ResetExtModels();
    }

    zavtest::TempDir dir_;
};

// The default filter settings of the tracking server core.
using simunit::InitTracker;

// A tracker over the given models without the database: the models are
// copied in as Init would, with default filters.
inline void LoadModels(Tracker& tracker, const std::vector<DeviceModel>& models) {
    tracker.trackedModels = models;
    tracker.modelCount = static_cast<int>(models.size());
    tracker.poseFiltersDESP.assign(models.size(), PoseFilterDESP(0.21, 0.16));
    tracker.poseFiltersPRISM.assign(models.size(), PoseFilterPRISM());
    tracker.PreprocessModels();
}

// One physical target of a synthetic scene.
struct SceneTarget {
    Points markers;        // model coordinates
    TMatrix<float> pose;   // model to reference system
    std::set<int> hidden;  // markers not seen in this frame
    int idBase = 0;        // marker k carries the point id idBase + k
};

// Where a frame point came from: (target, marker), or (-1, loose index).
struct Origin {
    int target;
    int marker;
};

struct Frame {
    std::vector<Point3D> points;
    std::vector<Origin> origins;  // same index as points
};

struct FrameOptions {
    float noise = 0.0f;  // standard deviation per coordinate, metres
    bool shuffle = true;
    unsigned seed = 1;
};

// The frame's points: every visible marker of every target at its pose, then
// the loose points (ids 100 + index), with optional noise, in shuffled order.
inline Frame MakeFrame(const std::vector<SceneTarget>& targets, const Points& loose = {},
                       const FrameOptions& options = FrameOptions()) {
    std::mt19937 random(options.seed);
    std::normal_distribution<float> noise(0.0f, options.noise > 0 ? options.noise : 1.0f);
    auto jitter = [&](TVector<float> p) {
        if (options.noise > 0) {
            p.x += noise(random);
            p.y += noise(random);
            p.z += noise(random);
        }
        return p;
    };
    Frame frame;
    auto add = [&](const TVector<float>& position, int id, Origin origin) {
        Point3D point;
        point.position = jitter(position);
        point.id = id;
        point.rowDistance = 0.25f + 0.01f * static_cast<float>(frame.points.size());
        frame.points.push_back(point);
        frame.origins.push_back(origin);
    };
    for (size_t t = 0; t < targets.size(); ++t) {
        const SceneTarget& target = targets[t];
        for (size_t k = 0; k < target.markers.size(); ++k) {
            if (target.hidden.count(static_cast<int>(k)) != 0) continue;
            add(target.pose.TransformPoint(target.markers[k]), target.idBase + static_cast<int>(k),
                Origin{static_cast<int>(t), static_cast<int>(k)});
        }
    }
    for (size_t l = 0; l < loose.size(); ++l) {
        add(loose[l], 100 + static_cast<int>(l), Origin{-1, static_cast<int>(l)});
    }
    if (options.shuffle) {
        std::vector<size_t> order(frame.points.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), random);
        Frame shuffled;
        for (size_t i : order) {
            shuffled.points.push_back(frame.points[i]);
            shuffled.origins.push_back(frame.origins[i]);
        }
        return shuffled;
    }
    return frame;
}

// Loose markers spread through the targets' volume, each at least 2 cm from
// every marker of the targets, so that none can join a target's match.
inline Points LooseMarkers(int count, const std::vector<SceneTarget>& targets = {},
                           unsigned seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> x(-0.6f, 0.7f), y(-0.3f, 0.6f), z(1.3f, 1.8f);
    Points points;
    while (static_cast<int>(points.size()) < count) {
        const TVector<float> p(x(random), y(random), z(random));
        bool clear = true;
        for (const SceneTarget& target : targets) {
            for (const TVector<float>& marker : target.markers) {
                if ((target.pose.TransformPoint(marker) - p).Length() < 0.02f) clear = false;
            }
        }
        if (clear) points.push_back(p);
    }
    return points;
}

// One frame through the tracker, as Track does it around the detector.
inline void RunFrame(Tracker& tracker, Frame& frame, double frameTime) {
    tracker.PredictMarkers();
    tracker.TrackPoints(frame.points, frameTime);
}

// Checks the tracker's reported state for one frame against its points:
// found models hold pairs, no point belongs to two found models, every
// assigned point belongs to the found model that names it, and the
// unassigned list holds exactly the other points.
inline void ExpectConsistentPoints(const Tracker& tracker, const std::vector<Point3D>& points) {
    std::map<int, int> owner;  // point index -> model
    for (int i = 0; i < tracker.modelCount; ++i) {
        const TrackerGraph& graph = tracker.graphs[static_cast<size_t>(i)];
        if (!graph.found) continue;
        EXPECT_EQ(graph.match.modelNumber, i);
        EXPECT_GE(graph.match.pairs.size(), 3u) << "model " << i;
        EXPECT_TRUE(posetest::IsFinite(graph.match.matchPose)) << "model " << i;
        for (const PointMatch& pair : graph.match.pairs) {
            auto [it, fresh] = owner.emplace(pair.point, i);
            EXPECT_TRUE(fresh || it->second == i)
                << "point " << pair.point << " in models " << it->second << " and " << i;
        }
    }
    size_t free = 0;
    for (size_t j = 0; j < points.size(); ++j) {
        const Point3D& p = points[j];
        auto it = owner.find(static_cast<int>(j));
        if (it == owner.end()) {
            EXPECT_EQ(p.modelIndex, -1) << "point " << j;
            ++free;
        } else {
            EXPECT_EQ(p.modelIndex, it->second) << "point " << j;
        }
    }
    EXPECT_EQ(tracker.unassignedPoints.size(), free);
}

inline void ExpectConsistent(const Tracker& tracker, const Frame& frame) {
    ExpectConsistentPoints(tracker, frame.points);
}

// Position error in metres and orientation error in degrees of a pose.
inline float PositionError(const TMatrix<float>& pose, const TMatrix<float>& truth) {
    return (pose.GetTranslation() - truth.GetTranslation()).Length();
}
inline float AngleError(const TMatrix<float>& pose, const TMatrix<float>& truth) {
    return posetest::AngleBetween(pose, truth);
}

}  // namespace trackertest
