#pragma once
// The data an adjustment of the registered cameras works on: per camera slot
// its pinhole intrinsics and its unit-to-camera transform, the fixed 3D
// device points and the cameras' undistorted image positions of them, and
// what a run reports back.

#include <string>
#include <vector>

// Pinhole intrinsics of one camera slot, pixels. A slot with fx or fy of 0
// has no focal length (a slot that belongs to no camera group): it takes no
// part in an adjustment.
struct BundleIntrinsics {
    float fx = 0;
    float fy = 0;
    float skew = 0;
    float cx = 0;
    float cy = 0;
    double distortion[2] = {0, 0};  // always 0: image positions are undistorted
};

// One camera's undistorted image position (pixels) of one point.
struct BundleMeasurement {
    float x = 0;
    float y = 0;
    int point = 0;   // index into the point list
    int camera = 0;  // camera slot: index into the intrinsics and extrinsics
};

enum class BundleAdjustmentStatus {
    Ok,
    NoMeasurements,  // no measurement of a camera that can take part
    InvalidInput,    // a value that is not finite, an index out of range, a pose that is no pose
    NotSupported,    // a mode that refines intrinsics
    SolverFailed,    // the optimiser gave up; the poses are unchanged
};

struct BundleAdjustmentResult {
    BundleAdjustmentStatus status = BundleAdjustmentStatus::NoMeasurements;
    std::string message;  // what was wrong, empty on success
    // Mean reprojection error (pixels) of the measurements that took part,
    // before and after the run; 0 unless the run succeeded.
    double errorBefore = 0;
    double errorAfter = 0;
    int usedMeasurements = 0;
    // Measurements of camera slots without a focal length, left out.
    int skippedMeasurements = 0;
    int iterations = 0;
    // Per camera slot: whether its pose took part (it has a focal length and
    // at least one measurement). The others are left exactly as they were.
    std::vector<bool> adjusted;

    bool ok() const { return status == BundleAdjustmentStatus::Ok; }
};
