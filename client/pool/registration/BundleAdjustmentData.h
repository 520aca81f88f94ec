#pragma once
// The context of one bundle adjustment of all registered cameras: gathers,
// for every moment at which enough cameras saw the reference device, its
// three markers as 3D points (averaged stereo triangulations) and every
// camera's undistorted image positions of them, runs the adjustment of all
// camera poses against those fixed points, and stores the new poses.

#include <array>
#include <map>
#include <optional>
#include <vector>

#include "pool/registration/BundleAdjustmentTypes.h"
#include "pool/registration/CameraSlots.h"
#include "pool/registration/FrameMatching.h"
#include "pool/registration/RegistrationTypes.h"
#include "pool/registration/StereoPairCache.h"

class BundleAdjustmentData {
public:
    using CameraMoments = std::vector<std::map<double, CameraObservation>>;

    // cameras: all camera slots; the adjustment writes the new poses into
    // them. pairCount: the number of camera pairs of the registration.
    // momentTolerance: views at most this long (seconds) after the first
    // view of a group belong to the same moment.
    BundleAdjustmentData(CameraSlots& cameras, int pairCount,
                         double momentTolerance = kMomentTolerance);

    // Runs the adjustment on the per-camera views (one map per camera slot,
    // by frame time). Only the poses of the slots that took part move; focal
    // lengths, principal points and distortion stay. On failure (no moment
    // qualified, a pose that is no pose, the optimiser gave up) no pose moves
    // and the error is 0.
    BundleAdjustmentResult Adjust(const CameraMoments& moments);

    // Triangulates the device of one moment from the views of a group sorted
    // by slot: the mean over every camera pair complete in the group. True
    // when at least min(pair count, 2) pairs gave all three markers.
    bool TriangulateDevice(const std::vector<CameraObservation>& group,
                           std::array<TVector<float>, 3>* points);

    // The 3D point of one marker seen at `first` in the pair's camera 0 and
    // at `second` in its camera 1; false when the two views meet in no point
    // in front of the cameras.
    static bool TriangulateMarker(const TPoint<float>& first, const TPoint<float>& second,
                                  const KOA_PAR_CAMERA& pair, TVector<float>* point);

    // Mean reprojection error (pixels) of the measurements through the
    // current camera poses; 0 when it cannot be stated.
    double MeanReprojectionError() const;

    // After an adjustment: the standard deviation (metres) of the slot's
    // camera position along its least certain direction, from its
    // measurements; none when they cannot fix its pose.
    std::optional<double> PositionUncertainty(int slot) const;

    double Error() const { return m_error; }
    const std::vector<TVector<float>>& Points() const { return m_points; }
    const std::vector<BundleMeasurement>& Measurements() const { return m_measurements; }

private:
    void Gather(const CameraMoments& moments);
    void AddGroup(std::vector<CameraObservation> group);

    StereoPairCache m_pairs;
    CameraSlots& m_cameras;
    double m_error = 0;
    int m_pairCount;
    double m_momentTolerance;
    std::vector<TVector<float>> m_points;
    std::vector<BundleMeasurement> m_measurements;
};
