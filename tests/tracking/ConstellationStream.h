#pragma once
// A stand-in for the point detector in trainer tests: the 3D points of a
// rigid constellation moving in front of the cameras, frame by frame, with
// the identifiers and ages the detector would give them. A marker that
// reappears after being hidden gets a new identifier and starts at age 0;
// identity changes the trainer makes in a frame's list are carried on, as
// the detector carries them through its previous-pass list.

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "tracking/PoseTestSupport.h"
#include "cameras/Point3D.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"

namespace trainertest {

// A slow tumble on a small circle 1.5 m ahead.
inline TMatrix<float> Tumbling(int frame) {
    const float t = static_cast<float>(frame);
    return posetest::Pose(TVector<float>(0.3f, 1, 0.2f), 0.8 * frame,
                          TVector<float>(0.1f * std::cos(t / 40), 0.05f * std::sin(t / 40), 1.5f));
}

inline TMatrix<float> Resting(int) {
    return posetest::Pose(TVector<float>(1, 0, 0), 30, TVector<float>(0.05f, 0, 1.4f));
}

class ConstellationStream {
public:
    ConstellationStream(std::vector<TVector<float>> shape, int firstId = 0)
        : shape_(std::move(shape)), tracks_(shape_.size()), nextId_(firstId) {}

    // Pose of the constellation (its frame into the unit) per frame index.
    std::function<TMatrix<float>(int)> motion = Tumbling;
    // Gaussian noise of every coordinate, metres.
    float noise = 0.0f;
    // Markers out of view: they reappear with a new id.
    std::set<size_t> hidden;
    // Markers left out of the list while their track goes on, as if the
    // detector still followed them: they come back with id and age.
    std::set<size_t> withheld;
    // Deliver the points in a scrambled order.
    bool shuffle = false;

    // The next frame's points.
    std::vector<Point3D> Next() {
        ++frame_;
        const TMatrix<float> pose = motion(frame_);
        std::vector<size_t> order;
        for (size_t i = 0; i < shape_.size(); ++i) {
            Track& track = tracks_[i];
            track.index = -1;
            if (hidden.count(i) != 0) {
                track.id = -1;
                continue;
            }
            if (track.id < 0) {
                track.id = nextId_++;
                track.age = 0;
            } else {
                ++track.age;
            }
            if (withheld.count(i) == 0) order.push_back(i);
        }
        if (shuffle) std::shuffle(order.begin(), order.end(), random_);
        std::vector<Point3D> points;
        for (size_t i : order) {
            Point3D p;
            p.position = pose.TransformPoint(shape_[i]) + TVector<float>(Noise(), Noise(), Noise());
            p.id = tracks_[i].id;
            p.age = tracks_[i].age;
            p.rowDistance = 0.01f * static_cast<float>(i);
            tracks_[i].index = static_cast<int>(points.size());
            points.push_back(p);
        }
        return points;
    }

    // Carries on the ids and ages the trainer left in the frame's list.
    void TakeBack(const std::vector<Point3D>& points) {
        for (Track& track : tracks_) {
            if (track.index < 0) continue;
            track.id = points[static_cast<size_t>(track.index)].id;
            track.age = points[static_cast<size_t>(track.index)].age;
        }
    }

    int IdOf(size_t marker) const { return tracks_[marker].id; }
    int64_t AgeOf(size_t marker) const { return tracks_[marker].age; }
    // Index of the marker in the last frame's list, -1 when not in it.
    int IndexOf(size_t marker) const { return tracks_[marker].index; }
    int Frame() const { return frame_; }
    TMatrix<float> Pose() const { return motion(frame_); }
    const std::vector<TVector<float>>& Shape() const { return shape_; }

private:
    struct Track {
        int id = -1;
        int64_t age = 0;
        int index = -1;
    };

    float Noise() { return noise > 0 ? std::normal_distribution<float>(0, noise)(random_) : 0.0f; }

    std::vector<TVector<float>> shape_;
    std::vector<Track> tracks_;
    int nextId_;
    int frame_ = -1;
    std::mt19937 random_{12345};
};

}  // namespace trainertest
