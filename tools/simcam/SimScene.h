#pragma once
// The simulated world: rigid targets and loose markers moving in the unit's
// coordinate system (metres). A scene is a pure function of time, so any
// frame can be recomputed from its time alone.

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace simcam {

enum class MotionKind { Static, Orbit, Random };

// How a target (or a loose marker) moves. All motions start from the pose
// given by position and rotation.
struct Motion {
    MotionKind kind = MotionKind::Static;
    Eigen::Vector3d position{0.0, 0.0, 1.5};  // the pose's origin; the orbit's centre
    Eigen::Vector3d rotation{0.0, 0.0, 0.0};  // x, y, z Euler angles, degrees
    // Orbit: a circle of this radius around position, in the plane
    // perpendicular to axis, once per period; the target turns with it.
    double radius = 0.2;
    double period = 4.0;  // seconds
    Eigen::Vector3d axis{0.0, 0.0, 1.0};
    // Random smooth motion: sums of slow sines around position, up to this far
    // (metres) and this much turned (degrees).
    double amplitude = 0.1;
    double angle = 20.0;
};

struct SimTarget {
    int id = 0;
    std::vector<Eigen::Vector3d> markers;  // in the target's own frame
    Motion motion;
};

struct TruthMarker {
    int targetId;  // -1 for a loose marker
    int markerId;  // index within its target, or the loose marker's index
    Eigen::Vector3d position;
};

struct TruthPose {
    int targetId;
    Eigen::Matrix4d pose;  // target to unit coordinates
};

struct SceneState {
    std::vector<TruthMarker> markers;
    std::vector<TruthPose> poses;
};

class SimScene {
public:
    SimScene() = default;
    SimScene(std::vector<SimTarget> targets, std::vector<Motion> looseMarkers, std::uint64_t seed);

    // Every marker and target pose at time t (seconds).
    SceneState At(double t) const;

    const std::vector<SimTarget>& targets() const { return targets_; }

private:
    // Frequencies and phases of one random motion, fixed by the seed: three
    // sines for each of the three position and three rotation components.
    struct Wobble {
        double frequency[6][3];
        double phase[6][3];
    };
    Eigen::Matrix4d PoseAt(const Motion& motion, const Wobble& wobble, double t) const;
    static Wobble MakeWobble(std::uint64_t seed, std::uint64_t which);

    std::vector<SimTarget> targets_;
    std::vector<Motion> loose_;
    std::vector<Wobble> targetWobble_;
    std::vector<Wobble> looseWobble_;
};

// A constellation of n markers within a cube of the given edge length whose
// pairwise distances all differ by at least minDifference metres, so that
// the target can be told apart from its mirror images and from other targets.
// Deterministic for a seed. Gives fewer markers only when no such placement
// is found.
std::vector<Eigen::Vector3d> MakeConstellation(int n, double size, std::uint64_t seed,
                                               double minDifference = 0.004);

}  // namespace simcam
