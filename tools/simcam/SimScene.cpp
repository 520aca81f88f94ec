/*
 * Computes where simulated targets and loose markers are at a given time, and makes marker
 * constellations for targets. The constructor draws the random parameters of every motion once
 * from the seed; At then only evaluates formulas through PoseAt and changes no state, so times can
 * be asked for in any order. Marker positions come from applying a target's pose to its own marker
 * coordinates.
 */
#include "simcam/SimScene.h"

#include <cmath>
#include <utility>

#include "simcam/SimRandom.h"

namespace simcam {

namespace {

constexpr double kDegree = M_PI / 180.0;

// Turns about the fixed x axis first, then y, then z, as the rightmost factor acts first. With 90,
// 0, 90 the y axis goes to z in the first turn and stays there in the last.
Eigen::Matrix3d EulerRotation(const Eigen::Vector3d& degrees) {
    return (Eigen::AngleAxisd(degrees.z() * kDegree, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(degrees.y() * kDegree, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(degrees.x() * kDegree, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

Eigen::Matrix4d Compose(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation) {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.topLeftCorner<3, 3>() = rotation;
    pose.topRightCorner<3, 1>() = translation;
    return pose;
}

// Two unit vectors spanning the plane perpendicular to axis.
void PlaneOf(Eigen::Vector3d axis, Eigen::Vector3d& u, Eigen::Vector3d& v) {
    // A direction too short to normalise falls back to z. The helper must not be nearly parallel
    // to the axis or the cross product would vanish, hence the switch to y once x dominates. For
    // the z axis the helper is x, which gives u = y and v = -x, so u cross v is the axis again.
    if (axis.norm() < 1e-12) axis = Eigen::Vector3d::UnitZ();
    axis.normalize();
    Eigen::Vector3d helper =
        std::abs(axis.x()) < 0.9 ? Eigen::Vector3d::UnitX() : Eigen::Vector3d::UnitY();
    u = axis.cross(helper).normalized();
    v = axis.cross(u);
}

}  // namespace

SimScene::SimScene(std::vector<SimTarget> targets, std::vector<Motion> looseMarkers,
                   std::uint64_t seed)
    : targets_(std::move(targets)), loose_(std::move(looseMarkers)) {
    for (std::size_t i = 0; i < targets_.size(); ++i) targetWobble_.push_back(MakeWobble(seed, i));
    // The offset keeps the loose markers' random streams apart from the targets', which use their
    // plain index. Both wobble lists stay index for index in step with their motions, as At relies
    // on that.
    for (std::size_t i = 0; i < loose_.size(); ++i)
        looseWobble_.push_back(MakeWobble(seed, 1000000 + i));
}

SimScene::Wobble SimScene::MakeWobble(std::uint64_t seed, std::uint64_t which) {
    SimRandom random = SimRandom::For(seed, 0x57AB, which);
    Wobble wobble;
    for (auto& row : wobble.frequency)
        for (double& f : row) f = random.Uniform(0.05, 0.4);  // slow: hand-held motion
    for (auto& row : wobble.phase)
        for (double& p : row) p = random.Uniform(0.0, 2.0 * M_PI);
    return wobble;
}

Eigen::Matrix4d SimScene::PoseAt(const Motion& motion, const Wobble& wobble, double t) const {
    Eigen::Matrix3d base = EulerRotation(motion.rotation);
    switch (motion.kind) {
        case MotionKind::Static:
            return Compose(base, motion.position);
        case MotionKind::Orbit: {
            // Guards the division below against a zero or negative period.
            double period = motion.period > 0.0 ? motion.period : 1.0;
            double phi = 2.0 * M_PI * t / period;
            Eigen::Vector3d u, v;
            PlaneOf(motion.axis, u, v);
            Eigen::Vector3d centre =
                motion.position + motion.radius * (std::cos(phi) * u + std::sin(phi) * v);
            // The target turns by the same angle as it travels, so it keeps the same side towards
            // the centre. With a period of 4 s, at t = 1 s phi is 90 degrees and the origin lies
            // at position + radius * v.
            Eigen::Matrix3d turn = Eigen::AngleAxisd(phi, u.cross(v)).toRotationMatrix();
            return Compose(turn * base, centre);
        }
        case MotionKind::Random: {
            // Each component is the mean of three sines: smooth, bounded by
            // the amplitude, and never periodic in practice.
            double value[6];
            for (int c = 0; c < 6; ++c) {
                double sum = 0.0;
                for (int k = 0; k < 3; ++k)
                    sum += std::sin(2.0 * M_PI * wobble.frequency[c][k] * t + wobble.phase[c][k]);
                value[c] = sum / 3.0;
            }
            Eigen::Vector3d offset(value[0], value[1], value[2]);
            Eigen::Vector3d turn(value[3], value[4], value[5]);
            // The three values form a rotation vector: its direction is the axis, its length the
            // angle. The limit holds for each component, so with 20 degrees the whole turn can
            // reach about 34.6 degrees, 20 times the root of 3. The offset is bounded per axis in
            // the same way.
            turn *= motion.angle * kDegree;
            Eigen::Matrix3d wobbleRotation = Eigen::Matrix3d::Identity();
            // A zero vector has no direction to turn about, so it leaves the identity.
            if (turn.norm() > 0.0)
                wobbleRotation =
                    Eigen::AngleAxisd(turn.norm(), turn.normalized()).toRotationMatrix();
            return Compose(wobbleRotation * base, motion.position + motion.amplitude * offset);
        }
    }
    return Compose(base, motion.position);
}

SceneState SimScene::At(double t) const {
    SceneState state;
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        const SimTarget& target = targets_[i];
        Eigen::Matrix4d pose = PoseAt(target.motion, targetWobble_[i], t);
        state.poses.push_back({target.id, pose});
        for (std::size_t m = 0; m < target.markers.size(); ++m) {
            Eigen::Vector3d p =
                pose.topLeftCorner<3, 3>() * target.markers[m] + pose.topRightCorner<3, 1>();
            state.markers.push_back({target.id, static_cast<int>(m), p});
        }
    }
    // Only the translation of the pose is used, so a loose marker's rotation settings have no
    // effect on it.
    for (std::size_t i = 0; i < loose_.size(); ++i) {
        Eigen::Matrix4d pose = PoseAt(loose_[i], looseWobble_[i], t);
        state.markers.push_back({-1, static_cast<int>(i), pose.topRightCorner<3, 1>()});
    }
    return state;
}

// Places markers one after another and never moves one already placed. Each gets up to 2000
// candidates; when none fits, the loop ends and the shorter list is returned, so callers have to
// check its size.
std::vector<Eigen::Vector3d> MakeConstellation(int n, double size, std::uint64_t seed,
                                               double minDifference) {
    SimRandom random = SimRandom::For(seed, 0xC0457);
    std::vector<Eigen::Vector3d> markers;
    std::vector<double> distances;
    const int kTries = 2000;
    for (int i = 0; i < n; ++i) {
        bool placed = false;
        for (int attempt = 0; attempt < kTries && !placed; ++attempt) {
            // One draw per statement: the order in which function arguments
            // are evaluated differs between compilers, and the scene of a
            // seed must not.
            Eigen::Vector3d candidate;
            for (int axis = 0; axis < 3; ++axis) {
                candidate[axis] = random.Uniform(-0.5, 0.5) * size;
            }
            // The new distances are held apart until the candidate has passed against all markers,
            // so a refused one leaves no trace in the known distances. Distances of 0.050 and
            // 0.052 m to two markers clash with each other under a 0.004 m minimum.
            std::vector<double> added;
            bool fits = true;
            for (const Eigen::Vector3d& other : markers) {
                double d = (candidate - other).norm();
                // Markers closer than this merge into one blob in the images.
                if (d < 0.02) fits = false;
                for (double known : distances)
                    if (std::abs(d - known) < minDifference) fits = false;
                for (double known : added)
                    if (std::abs(d - known) < minDifference) fits = false;
                if (!fits) break;
                added.push_back(d);
            }
            if (!fits) continue;
            markers.push_back(candidate);
            distances.insert(distances.end(), added.begin(), added.end());
            placed = true;
        }
        if (!placed) break;
    }
    // Centre the constellation on its origin so the target's pose is its
    // middle.
    if (!markers.empty()) {
        // Shifting all markers by the same vector leaves their distances unchanged, but a
        // coordinate may then lie more than half of size from zero.
        Eigen::Vector3d mean = Eigen::Vector3d::Zero();
        for (const auto& m : markers) mean += m;
        mean /= static_cast<double>(markers.size());
        for (auto& m : markers) m -= mean;
    }
    return markers;
}

}  // namespace simcam
