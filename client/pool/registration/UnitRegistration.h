#pragma once
// The registration engine: records where the reference device appears in
// every stereo camera pair of every unit while the user waves it through the
// units' common volume, then relates the pairs to one another (scale step,
// unit tree, rigid alignment), refines every camera pose by bundle
// adjustment and hands the result back for the units.
//
// The engine itself takes no lock; its owner (PoolRegistration) serialises
// every access. It talks to the units only in Start; the other operations
// that change the units return what must be sent, so that the owner can send
// it without holding its lock. A computation (Register) runs on a copy of
// the engine, which shares the cancel flag and never talks to the units.

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pool/registration/CameraSlots.h"
#include "pool/registration/DeviceDetection.h"
#include "pool/registration/FrameMatching.h"
#include "pool/registration/ReferenceDeviceLengths.h"
#include "pool/registration/RegistrationTree.h"
#include "pool/registration/RegistrationTypes.h"
#include "pool/registration/RegistrationUnits.h"
#include "pool/registration/StereoPairCache.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ImageData.h"

// Result codes of a registration run.
constexpr int kRegistrationOk = 0;
constexpr int kRegistrationFailed = 15;
constexpr int kRegistrationCancelled = 36;

// The fewest moments at which a camera pair must have seen the device
// together with its parent pair in the tree for the registration to relate
// the two. On synthetic units 2.2 m from the volume with 0.1 px of marker
// noise, no unit linked over fewer than 10 common moments had its cameras
// pinned to the precision below, and such units stood up to 20 cm off.
constexpr int kMinCommonMoments = 10;

// The largest standard deviation (metres) of a camera's position that the
// adjustment's measurements may leave for the registration to succeed. The
// estimate leaves out the noise of the fixed device points: on the same
// synthetic units, accepted cameras stood up to 4.7 times their estimated
// deviation off, so 1 mm keeps them within 5 mm. With 0.5 px of noise and
// 100 moments the deviation is 5 mm or more, and the registration fails.
constexpr double kMaxPositionUncertainty = 0.001;

// What an applied registration sends to the units: first every reference,
// then every unit's camera poses.
struct RegistrationUpload {
    std::vector<UnitReference> references;
    std::vector<std::pair<unsigned, ExtrinsicParameters>> extrinsics;
};

class UnitRegistration {
public:
    explicit UnitRegistration(
        std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false));
    // A copy for a computation: all recorded data and camera models, sharing
    // the cancel flag, without correction maps or built stereo pairs.
    UnitRegistration(const UnitRegistration& other);
    UnitRegistration& operator=(const UnitRegistration&) = delete;
    ~UnitRegistration();

    // ---- recording ----

    // Reads every unit's cameras, calibrations and camera groups, saves each
    // unit's reference and gives it the default one, and starts recording.
    // Gives up, not recording, when there is no unit, no camera, a unit with
    // another camera count, a calibration that cannot be read, or a unit
    // without a camera group of exactly two of its cameras. Called before
    // the engine is shared: it talks to the units.
    void Start(RegistrationUnits& units);

    // Takes one image frame of a unit while recording.
    void AddFrame(unsigned unitId, const ImageData& image);

    // Ends recording. Returns the references the units had when recording
    // started, which the caller gives back to them; empty when not
    // recording. Recorded data stay.
    std::vector<UnitReference> StopRecording();

    void Cancel() { m_cancel->store(true); }
    bool IsCancelled() const { return m_cancel->load(); }

    // Unit id -1: the number of detections. Otherwise the number of
    // sightings of the unit's index-th camera pair (0 beyond its pairs).
    int GetCount(int unitId, unsigned index) const;
    // The device points of the unit's index-th camera pair as the
    // registration view draws them (all P0, then all P1, then all P2).
    std::vector<TVector<float>> GetDevicePoints(unsigned unitId, unsigned index) const;

    // Empties everything recorded and the camera models (a running recording
    // must have been stopped by the owner first).
    void Reset();

    // ---- computation ----

    // The whole computation: Compute, then Optimize. kRegistrationOk,
    // kRegistrationFailed (nothing recorded, units that cannot be related
    // over kMinCommonMoments, a matrix that cannot be inverted, a camera
    // without a measurement in the adjustment or whose position it leaves
    // less certain than kMaxPositionUncertainty) or
    // kRegistrationCancelled. After a failure or cancellation the sample
    // count and the error estimate are 0.
    int Register();

    // Initial estimate: scale step, observations, tree, alignment of the
    // pairs into the root pair's frame. True to go on with Optimize (also
    // when cancelled); false on failure.
    bool Compute();
    // Bundle adjustment of all cameras. False when it could not run.
    bool Optimize();

    // Takes the camera poses, sightings and results of a computation that ran
    // on a copy of this engine.
    void AdoptComputation(const UnitRegistration& result);

    // After a successful computation: gives every unit the first unit's
    // former reference and the registered camera poses. Returns what to send
    // (none when there is nothing to apply); the sample count becomes 0.
    std::optional<RegistrationUpload> Apply();

    // ---- steps ----

    std::vector<RegistrationPair> GetUnitPairs(unsigned unitId) const;
    // Searches the pair's recorded frames for the device with the camera
    // models as they stand: the pair's sightings afresh.
    void UpdatePairObservations(std::size_t pair);
    void UpdateAllObservations();
    // Triangulates every pair's sightings again with the camera models as
    // they stand, without searching the frames again.
    void RetriangulateObservations();
    // The device points of pairs a and b at their common moments; returns the
    // number of points (three per common moment).
    int MatchPairObservations(std::size_t a, std::size_t b, std::vector<TVector<float>>& pointsA,
                              std::vector<TVector<float>>& pointsB) const;
    // False when a pair's poses could not be scaled (no pose).
    bool OptimizeScale();
    std::shared_ptr<ZAVTreeNode> FindTree();
    bool CalibrateTree(ZAVTreeNode& node);
    bool TransformTree(const ZAVTreeNode& node, const TMatrix<float>& transform);
    bool TransformCamera(unsigned slot, const TMatrix<float>& transform);
    bool BundleAdjust();

    // ---- state ----

    bool IsRecording() const { return m_recording; }
    int SampleCount() const { return m_sampleCount; }
    int RootPair() const { return m_rootPair; }
    // Whether the last computation succeeded and has not been applied yet.
    bool HasResult() const { return m_hasResult; }
    double ErrorEstimate() const { return m_errorEstimate; }
    // The largest standard deviation (metres) of a camera position that the
    // last adjustment left; 0 before one.
    double PositionUncertainty() const { return m_positionUncertainty; }
    unsigned CameraCount() const { return m_cameraCount; }
    const std::vector<unsigned>& UnitIds() const { return m_unitIds; }
    const std::vector<RegistrationPair>& Pairs() const { return m_pairs; }
    const CameraSlots& Cameras() const { return m_cameras; }
    const ObservationMap& Observations(std::size_t pair) const { return m_observations[pair]; }
    const CameraHistory& History(std::size_t slot) const { return m_histories[slot]; }

    // ---- diagnostics ----

    // With the switch on (0 by default; nothing in the system sets it), the
    // computation prints its steps and figures to standard output.
    void SetDiagnostic(int on) { m_diagnostic = on; }
    // How well the camera pairs agree on the device's markers (metres).
    float ComputeConsistencyRmse() const;

private:
    bool ReadUnit(RegistrationUnits& units, std::size_t unitIndex);
    void DetectInPair(const RegistrationPair& pair, std::size_t pairIndex, const ImageData& image);
    bool AllInside(const DeviceObservation& observation, const KOA_CAMERA& camera) const;
    DeviceObservation MakeObservation(const DeviceTriple& triple,
                                      const std::vector<TPoint<float>>& a,
                                      const std::vector<TPoint<float>>& b, double timeA,
                                      double timeB) const;
    void RetriangulatePairObservations(std::size_t pair);
    std::vector<TVector<float>> DevicePoints(std::size_t pair) const;
    std::size_t UnitIndex(unsigned unitId) const;
    bool Fail();
    bool Cancelled();
    void RecomputeObservations();
    ExtrinsicParameters UnitPoses(std::size_t unitIndex) const;
    // Diagnostic output of the tree's edges and of one pair's scale step.
    void PrintTreeEdges(const ZAVTreeNode& node) const;
    std::size_t ObservationCountOfSlot(unsigned firstSlot) const;
    void PrintScale(unsigned pair, float factor) const;

    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::vector<unsigned> m_unitIds;
    StereoPairCache m_stereoPairs{0.15};
    std::vector<ObservationMap> m_observations;  // per camera pair
    CameraSlots m_cameras;
    std::vector<TMatrix<float>> m_referenceBackup;  // per unit, from before recording
    // Per unit, the reference it holds as far as this engine set or read it;
    // the display points are given in it.
    std::vector<TMatrix<float>> m_references;
    // Per unit and camera, the pose its calibration gave it at the start.
    std::vector<std::vector<TMatrix<float>>> m_originalPoses;
    std::vector<CameraHistory> m_histories;  // per camera slot
    bool m_recording = false;
    int m_sampleCount = 0;
    int m_rootPair = -1;
    bool m_hasResult = false;
    double m_errorEstimate = 0;
    double m_positionUncertainty = 0;
    int m_diagnostic = 0;
    // Frames of different units this close in time (seconds) are one moment;
    // set from the recording when a computation starts.
    double m_momentTolerance = kMomentTolerance;
    unsigned m_cameraCount = 0;
    std::vector<RegistrationPair> m_pairs;
    DeviceLengths m_lengths;
};
