/*
 * Relates the camera pairs of several units to one another from sightings of a three-marker
 * reference device. Start loads the calibrations, AddFrame collects marker positions and
 * sightings, and StopRecording hands back the saved references. Register corrects each pair's
 * scale, links the pairs into a tree by common sightings, chains the poses outward from the root
 * and refines them by bundle adjustment; Apply turns a finished result into data to send. These
 * steps share the sightings, the camera slots and the cached stereo pairs, so the cache is cleared
 * whenever poses have changed.
 */
#include "pool/registration/UnitRegistration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "cameras/PointSetAlign.h"
#include "pool/registration/BundleAdjustmentData.h"
#include "pool/registration/CheckedInverse.h"
#include "pool/registration/FrameMatching.h"
#include "pool/registration/RegistrationDiagnostics.h"
#include "pool/registration/RigidTransform.h"
#include "pool/registration/ScaleCorrection.h"

namespace {

double PointDistance(const TVector<float>& a, const TVector<float>& b) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double dz = static_cast<double>(a.z) - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The mean distance of the first and third marker over the sightings of a
// matched point list (three points per sighting).
double MeanOuterDistance(const std::vector<TVector<float>>& points) {
    // Points come in threes, so 12 points are 4 sightings, and sighting i has its outer markers at
    // 3i and 3i + 2.
    const std::size_t sightings = points.size() / 3;
    if (sightings == 0) return 0.0;
    double sum = 0;
    for (std::size_t i = 0; i < sightings; ++i)
        sum += PointDistance(points[3 * i], points[3 * i + 2]);
    return sum / static_cast<double>(sightings);
}

}  // namespace

namespace {

// What Start reads of one unit before it changes anything.
struct UnitSetup {
    // One calibration text per camera, indexed by the camera's number within the unit.
    std::vector<std::string> texts;
    std::vector<std::pair<int, int>> groups;  // the two camera indices of each group
};

// Collects a unit's calibration texts and camera groups without changing the unit. False when a
// query fails, when the camera count differs from the first unit's, or when a group is not two
// different cameras in range, so Start can use the indices unchecked.
bool ReadUnitSetup(RegistrationUnits& units, unsigned unitId, unsigned cameraCount,
                   UnitSetup* setup) {
    int count = 0;
    if (units.GetNumCameras(unitId, count) != 0 || count != static_cast<int>(cameraCount)) {
        return false;
    }
    if (units.DownloadCalibrationData(unitId, setup->texts) != 0 ||
        setup->texts.size() != cameraCount) {
        return false;
    }
    std::vector<CameraGroup> groups;
    if (units.GetCameraGroups(unitId, groups) != 0) return false;
    for (const CameraGroup& group : groups) {
        const std::vector<unsigned>& indices = group.camera_indices;
        if (indices.size() != 2 || indices[0] >= cameraCount || indices[1] >= cameraCount ||
            indices[0] == indices[1]) {
            return false;
        }
        setup->groups.emplace_back(static_cast<int>(indices[0]), static_cast<int>(indices[1]));
    }
    // A unit without a stereo pair can never be related to the others.
    return !setup->groups.empty();
}

// The pose a calibration text gives a camera; false when the text is no
// calibration.
bool CalibrationPose(const std::string& text, TMatrix<float>* pose) {
    // Only the pose is wanted, so the camera is a temporary one; its distortion map is released
    // whether or not the text could be read.
    KOA_CAMERA camera;
    std::memset(&camera, 0, sizeof(camera));
    const bool ok = koa_readcamdesc(text, &camera) != 0;
    if (ok) *pose = TMatrix<float>::FromColumnMajor(camera.cam2world);
    koad_destroy_dist2cormap(&camera);
    return ok;
}

}  // namespace

UnitRegistration::UnitRegistration(std::shared_ptr<std::atomic<bool>> cancel)
    : m_cancel(std::move(cancel)), m_lengths(ReferenceDeviceLengths::Get()) {}

// The copy starts with an empty stereo pair cache and builds its own pairs from its own cameras.
// The cancel flag is shared, not duplicated, so setting it stops a computation running on either
// object.
UnitRegistration::UnitRegistration(const UnitRegistration& other)
    : m_cancel(other.m_cancel),
      m_unitIds(other.m_unitIds),
      m_observations(other.m_observations),
      m_cameras(other.m_cameras),
      m_referenceBackup(other.m_referenceBackup),
      m_references(other.m_references),
      m_originalPoses(other.m_originalPoses),
      m_histories(other.m_histories),
      m_recording(other.m_recording),
      m_sampleCount(other.m_sampleCount),
      m_rootPair(other.m_rootPair),
      m_hasResult(other.m_hasResult),
      m_errorEstimate(other.m_errorEstimate),
      m_positionUncertainty(other.m_positionUncertainty),
      m_diagnostic(other.m_diagnostic),
      m_momentTolerance(other.m_momentTolerance),
      m_cameraCount(other.m_cameraCount),
      m_pairs(other.m_pairs),
      m_lengths(other.m_lengths) {}

UnitRegistration::~UnitRegistration() = default;

// ---- recording ----

void UnitRegistration::Start(RegistrationUnits& units) {
    // A running recording is left alone: resetting it would lose the saved references while the
    // units stand at their default ones.
    if (m_recording) return;
    Reset();
    m_unitIds = units.GetUnitIds();
    if (m_unitIds.empty()) return;
    int count = 0;
    if (units.GetNumCameras(m_unitIds[0], count) != 0 || count <= 0) return;
    // The first unit sets the camera count that the other units and every later frame must match.
    m_cameraCount = static_cast<unsigned>(count);

    // All units are queried before any slot is filled, so the number of pairs is known when the
    // slots are allocated.
    std::vector<UnitSetup> setups(m_unitIds.size());
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        if (!ReadUnitSetup(units, m_unitIds[j], m_cameraCount, &setups[j])) return;
    }
    std::size_t pairCount = 0;
    for (const UnitSetup& setup : setups) pairCount += setup.groups.size();
    m_cameras = CameraSlots(2 * pairCount);
    // Holds the calibrated pose of every camera, including those in no group, because UnitPoses
    // needs them to move such cameras along with their unit.
    m_originalPoses.assign(m_unitIds.size(), {});
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        for (const std::string& text : setups[j].texts) {
            TMatrix<float> pose = TMatrix<float>::Identity();
            if (!CalibrationPose(text, &pose)) return;
            m_originalPoses[j].push_back(pose);
        }
        for (const auto& group : setups[j].groups) {
            // Pair k occupies slots 2k and 2k + 1 over all units together: with two pairs already
            // stored, the next one gets slots 4 and 5.
            const unsigned slot = static_cast<unsigned>(2 * m_pairs.size());
            if (koa_readcamdesc(setups[j].texts[group.first], &m_cameras[slot]) == 0 ||
                koa_readcamdesc(setups[j].texts[group.second], &m_cameras[slot + 1]) == 0) {
                return;
            }
            koad_create_dist2cormap(&m_cameras[slot]);
            koad_create_dist2cormap(&m_cameras[slot + 1]);
            m_pairs.push_back({m_unitIds[j], group.first, group.second, slot, slot + 1});
        }
    }
    // Histories are kept per camera slot but observations per pair, so the two lists have
    // different lengths and are indexed differently.
    m_histories.assign(m_cameras.size(), {});
    m_observations.assign(m_pairs.size(), {});

    // Every reference is read before any is changed, so that a unit that
    // cannot tell its reference is never left at the default one.
    m_referenceBackup.assign(m_unitIds.size(), TMatrix<float>::Identity());
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        if (units.GetReference(m_unitIds[j], m_referenceBackup[j]) != 0) return;
    }
    // The backup keeps what StopRecording gives back, while m_references follows what is in force
    // now. A unit whose reference cannot be read after the switch keeps its earlier value here.
    m_references = m_referenceBackup;
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        units.SetReferenceDefault(m_unitIds[j]);
        TMatrix<float> reference;
        if (units.GetReference(m_unitIds[j], reference) == 0) m_references[j] = reference;
    }
    // Set last, so that every early return above leaves recording off and AddFrame ignores frames.
    m_recording = true;
}

void UnitRegistration::AddFrame(unsigned unitId, const ImageData& image) {
    if (!m_recording || !IsUsableFrame(image, m_cameraCount)) return;
    // The device lengths are fetched anew for each frame, so a change of them takes effect from
    // the next frame on.
    m_lengths = ReferenceDeviceLengths::Get();
    for (std::size_t k = 0; k < m_pairs.size(); ++k) {
        if (m_pairs[k].unitId == unitId) DetectInPair(m_pairs[k], k, image);
    }
}

// Searches one frame for the device in one stereo pair. The image points are corrected for
// distortion first, and those corrected positions are what the histories and observations hold.
void UnitRegistration::DetectInPair(const RegistrationPair& pair, std::size_t pairIndex,
                                    const ImageData& image) {
    const KOA_PAR_CAMERA* stereo = m_stereoPairs.Get(m_cameras, pair.firstSlot, pair.secondSlot);
    if (stereo == nullptr) return;
    std::vector<TPoint<float>> first;
    std::vector<TPoint<float>> second;
    koa_correct_points(&m_cameras[pair.firstSlot], 1, image.image_points[pair.firstCamera], first);
    koa_correct_points(&m_cameras[pair.secondSlot], 1, image.image_points[pair.secondCamera],
                       second);
    // Stored before the device is looked for, so that UpdatePairObservations can search this frame
    // again once the camera models have changed, even if nothing is found now. A second frame with
    // the same timestamp does not replace the first.
    m_histories[pair.firstSlot].emplace(image.timestamp, first);
    m_histories[pair.secondSlot].emplace(image.timestamp, second);
    DeviceTriple triple;
    // The triple names, for each of the three markers, its 3D point and its index in both point
    // lists; MakeObservation uses those indices to pick the image positions.
    if (!FindReferenceDevice(*stereo, first, second, m_lengths, &triple)) return;
    const DeviceObservation observation =
        MakeObservation(triple, first, second, image.timestamp, image.timestamp);
    if (AllInside(observation, m_cameras[pair.firstSlot])) {
        m_observations[pairIndex].emplace(image.timestamp, observation);
    }
    ++m_sampleCount;
}

// Keeps the image positions next to the 3D points. The positions are measurements and stay fixed,
// while the points depend on the camera models and are computed again from them after each change
// of pose.
DeviceObservation UnitRegistration::MakeObservation(const DeviceTriple& triple,
                                                    const std::vector<TPoint<float>>& a,
                                                    const std::vector<TPoint<float>>& b,
                                                    double timeA, double timeB) const {
    DeviceObservation observation;
    for (int k = 0; k < 3; ++k) {
        observation.points[k] = triple[k].point;
        // The markers are positions, so w is 1 and a transform's translation applies to them.
        observation.points[k].w = 1;
        observation.firstImage[k] = a[triple[k].first];
        observation.secondImage[k] = b[triple[k].second];
    }
    observation.firstTime = timeA;
    observation.secondTime = timeB;
    return observation;
}

bool UnitRegistration::AllInside(const DeviceObservation& observation,
                                 const KOA_CAMERA& camera) const {
    for (int k = 0; k < 3; ++k) {
        if (!IsInsideImage(observation.firstImage[k], camera.width, camera.height) ||
            !IsInsideImage(observation.secondImage[k], camera.width, camera.height)) {
            return false;
        }
    }
    return true;
}

// Ends the recording and returns the references the units had before Start, for the caller to
// write back. A second call returns an empty list, so they are handed out once per recording.
std::vector<UnitReference> UnitRegistration::StopRecording() {
    if (!m_recording) return {};
    m_recording = false;
    std::vector<UnitReference> restore;
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        restore.push_back({m_unitIds[j], m_referenceBackup[j]});
    }
    m_references = m_referenceBackup;
    return restore;
}

// For unit -1 gives the running count of detections over all pairs, otherwise the stored sightings
// of one pair. The index counts only that unit's pairs: if pairs 0 and 1 belong to unit 7 and pair
// 2 to unit 9, then (9, 0) reads pair 2. An index beyond the unit's pairs gives 0.
int UnitRegistration::GetCount(int unitId, unsigned index) const {
    if (unitId == -1) return m_sampleCount;
    unsigned seen = 0;
    for (std::size_t k = 0; k < m_pairs.size(); ++k) {
        if (m_pairs[k].unitId != static_cast<unsigned>(unitId)) continue;
        if (seen++ == index) return static_cast<int>(m_observations[k].size());
    }
    return 0;
}

std::vector<TVector<float>> UnitRegistration::GetDevicePoints(unsigned unitId,
                                                              unsigned index) const {
    unsigned seen = 0;
    for (std::size_t k = 0; k < m_pairs.size(); ++k) {
        if (m_pairs[k].unitId != unitId) continue;
        if (seen++ == index) return DevicePoints(k);
    }
    return {};
}

// Returns to the state before Start. The saved references go too, so StopRecording has to be
// called first if the units are to get them back.
void UnitRegistration::Reset() {
    m_recording = false;
    m_cameras.Clear();
    m_sampleCount = 0;
    m_rootPair = -1;
    m_hasResult = false;
    m_errorEstimate = 0;
    m_stereoPairs.Clear();
    m_histories.clear();
    m_observations.clear();
    m_referenceBackup.clear();
    m_references.clear();
    m_originalPoses.clear();
    m_pairs.clear();
    m_unitIds.clear();
    m_cameraCount = 0;
    m_momentTolerance = kMomentTolerance;
}

// ---- computation ----

int UnitRegistration::Register() {
    // Cleared first, so that a failed or cancelled run cannot leave an earlier result for Apply to
    // send.
    m_hasResult = false;
    // A cancelled Compute may return true with the sample count at 0. Optimize then returns at
    // once and the cancel test after it gives the right code.
    if (!Compute()) return IsCancelled() ? kRegistrationCancelled : kRegistrationFailed;
    const bool optimised = Optimize();
    if (IsCancelled()) return kRegistrationCancelled;
    if (!optimised) return kRegistrationFailed;
    m_hasResult = true;
    return kRegistrationOk;
}

// Finds starting poses: scale, common sightings, tree, relative poses, chained poses. False means
// failure; a cancelled run returns true so that it is not taken for one, and Register tells the
// two apart by the flag.
bool UnitRegistration::Compute() {
    if (m_diagnostic) std::cout << "Initial estimate" << std::endl;
    // Drops a cancel request left from an earlier run, which would otherwise stop this one at its
    // first check.
    m_cancel->store(false);
    m_errorEstimate = 0;
    m_lengths = ReferenceDeviceLengths::Get();
    // How far apart two sightings may be in time and still count as one moment; taken from the
    // recorded histories and used for matching pairs and for the adjustment.
    m_momentTolerance = UnitMomentTolerance(m_histories);
    if (m_sampleCount == 0) return false;
    if (m_diagnostic) std::cout << "Optimize scale" << std::endl;
    // The scale step searches every pair's recorded frames for the device;
    // the later steps only triangulate those sightings again with the camera
    // models as they stand.
    if (!OptimizeScale()) return Fail();
    if (Cancelled()) return true;
    // The scale step moved second cameras, so the cached rectifications no longer fit. One
    // clearing after the loop is enough, because every pair has its own two slots and is looked up
    // before its own scaling.
    m_stereoPairs.Clear();
    if (m_diagnostic) std::cout << "Calc device points" << std::endl;
    RetriangulateObservations();
    if (Cancelled()) return true;
    if (m_diagnostic) std::cout << "Find tree" << std::endl;
    const std::shared_ptr<ZAVTreeNode> root = FindTree();
    if (Cancelled()) return true;
    if (!root) return Fail();
    m_rootPair = static_cast<int>(root->pair);
    if (m_diagnostic) {
        PrintTreeEdges(*root);
        PrintTree(std::cout, *root);
        std::cout << "Calibrate tree" << std::endl;
    }
    // CalibrateTree returns false both for a cancel and for too few common sightings; returning
    // the flag's state keeps the cancel from being reported as a failure.
    if (!CalibrateTree(*root)) {
        m_sampleCount = 0;
        m_errorEstimate = 0;
        return IsCancelled();
    }
    // Identity because the root pair stays where it is: its unit's coordinates become the common
    // ones for all pairs.
    if (!TransformTree(*root, TMatrix<float>::Identity())) return Fail();
    // The poses changed again, so rectifications and 3D points are rebuilt; after this the
    // sightings of all pairs lie in the root's coordinates and can be compared directly.
    m_stereoPairs.Clear();
    RetriangulateObservations();
    if (Cancelled()) return true;
    if (m_diagnostic) std::cout << "RMSE = " << ComputeConsistencyRmse() << std::endl;
    return true;
}

// Refines the poses Compute left in the camera slots, then brings the 3D points in line with them.
// A sample count of 0 at this point comes from a cancelled Compute, so there is nothing to do and
// no failure.
bool UnitRegistration::Optimize() {
    if (m_diagnostic) std::cout << "Optimize" << std::endl;
    if (m_sampleCount == 0) return true;
    if (!BundleAdjust()) return Fail();
    m_stereoPairs.Clear();
    if (!IsCancelled()) RetriangulateObservations();
    // Called for its side effect: if a cancel arrived during the adjustment, the count and the
    // error are set to 0. Register reads the flag itself.
    Cancelled();
    if (m_diagnostic) std::cout << "RMSE = " << ComputeConsistencyRmse() << std::endl;
    return true;
}

float UnitRegistration::ComputeConsistencyRmse() const {
    return ::ComputeConsistencyRmse(m_observations, m_momentTolerance);
}

void UnitRegistration::PrintTreeEdges(const ZAVTreeNode& node) const {
    for (const std::shared_ptr<ZAVTreeNode>& child : node.children) {
        std::printf("Match %u %u\n", node.pair, child->pair);
        std::printf("Size %zu %zu\n", ObservationCountOfSlot(child->pair * m_cameraCount),
                    ObservationCountOfSlot(node.pair * m_cameraCount));
        PrintTreeEdges(*child);
    }
    std::fflush(stdout);
}

std::size_t UnitRegistration::ObservationCountOfSlot(unsigned firstSlot) const {
    for (std::size_t k = 0; k < m_pairs.size(); ++k) {
        if (m_pairs[k].firstSlot == firstSlot) return m_observations[k].size();
    }
    return 0;
}

// Clears the count and the error and returns false, so that a failing step can end with one
// statement. With the count at 0, a further Register needs new detections.
bool UnitRegistration::Fail() {
    m_sampleCount = 0;
    m_errorEstimate = 0;
    return false;
}

// Unlike IsCancelled, this also clears the count and the error when the flag is set. Loops that
// merely stop early use IsCancelled and leave the clearing to their caller.
bool UnitRegistration::Cancelled() {
    if (!IsCancelled()) return false;
    m_sampleCount = 0;
    m_errorEstimate = 0;
    return true;
}

// Takes over what a copy of this object computed while this one may have gone on recording. Both
// must come from the same Start, since slots and pairs are matched by position.
void UnitRegistration::AdoptComputation(const UnitRegistration& result) {
    m_cameras.CopyPosesFrom(result.m_cameras);
    m_stereoPairs.Clear();
    m_rootPair = result.m_rootPair;
    m_hasResult = result.m_hasResult;
    m_errorEstimate = result.m_errorEstimate;
    m_positionUncertainty = result.m_positionUncertainty;
    m_momentTolerance = result.m_momentTolerance;
    // Only a count of 0 is taken over, which marks a failed or cancelled run; otherwise this
    // object's own count stands, as it may include newer frames.
    if (result.m_sampleCount == 0) m_sampleCount = 0;
    // Histories only gain entries while recording, so comparing their sizes is enough to notice
    // new frames.
    bool grew = m_histories.size() != result.m_histories.size();
    for (std::size_t slot = 0; !grew && slot < m_histories.size(); ++slot) {
        grew = m_histories[slot].size() != result.m_histories[slot].size();
    }
    // Frames recorded while the computation ran were searched with the old
    // camera models: their sightings are found again with the new ones.
    if (grew) {
        RecomputeObservations();
    } else {
        m_observations = result.m_observations;
    }
}

// Builds the upload and uses the result up: a second call returns nothing until Register has
// succeeded again.
std::optional<RegistrationUpload> UnitRegistration::Apply() {
    // Only the poses of a computation that ran to its end are sent: a failed
    // or cancelled one may have left them half moved.
    if (!m_hasResult || m_sampleCount == 0 || m_rootPair < 0) return std::nullopt;
    // The registered poses are in the coordinates of the root pair's unit, so every unit has to
    // get that unit's reference. It is copied because the loop below overwrites the list it comes
    // from.
    const TMatrix<float> rootReference = m_referenceBackup[UnitIndex(m_pairs[m_rootPair].unitId)];
    RegistrationUpload upload;
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        m_referenceBackup[j] = rootReference;
        upload.references.push_back({m_unitIds[j], rootReference});
    }
    for (std::size_t j = 0; j < m_unitIds.size(); ++j) {
        upload.extrinsics.emplace_back(m_unitIds[j], UnitPoses(j));
    }
    m_references = m_referenceBackup;
    m_sampleCount = 0;
    m_hasResult = false;
    return upload;
}

// Gives one pose for each camera of the unit, in the order of its calibration texts: registered
// poses for cameras in a pair, carried-along poses for the others.
ExtrinsicParameters UnitRegistration::UnitPoses(std::size_t unitIndex) const {
    ExtrinsicParameters parameters;
    parameters.matrices = m_originalPoses[unitIndex];
    const unsigned unitId = m_unitIds[unitIndex];
    // A camera of no camera group has no registered pose; it moves with the
    // unit's first camera pair, so that it stays where it was on the unit.
    TMatrix<float> unitMove = TMatrix<float>::Identity();
    for (const RegistrationPair& pair : m_pairs) {
        if (pair.unitId != unitId) continue;
        const TMatrix<float>& original = m_originalPoses[unitIndex][pair.firstCamera];
        if (IsRigidTransform(original)) {
            // The move that takes the first camera from its calibrated pose to its registered one.
            // If that camera only shifted by 0.1 along x, every ungrouped camera shifts by 0.1
            // along x as well. Without a rigid original the move stays the identity.
            unitMove = m_cameras.Pose(pair.firstSlot) * InvertRigidTransform(original);
        }
        break;
    }
    // Applied to all cameras first; the loop below then overwrites the paired ones, whose
    // registered poses also contain the scale correction and the adjustment.
    for (TMatrix<float>& pose : parameters.matrices) pose = unitMove * pose;
    for (const RegistrationPair& pair : m_pairs) {
        if (pair.unitId != unitId) continue;
        parameters.matrices[pair.firstCamera] = m_cameras.Pose(pair.firstSlot);
        parameters.matrices[pair.secondCamera] = m_cameras.Pose(pair.secondSlot);
    }
    return parameters;
}

// ---- steps ----

std::vector<RegistrationPair> UnitRegistration::GetUnitPairs(unsigned unitId) const {
    std::vector<RegistrationPair> pairs;
    for (const RegistrationPair& pair : m_pairs) {
        if (pair.unitId == unitId) pairs.push_back(pair);
    }
    return pairs;
}

// Searches the pair's whole recorded history for the device with the current camera models and
// replaces its sightings. When the pair has no rectification it returns before clearing, so the
// old sightings remain.
void UnitRegistration::UpdatePairObservations(std::size_t pairIndex) {
    const RegistrationPair& pair = m_pairs[pairIndex];
    const KOA_PAR_CAMERA* stereo = m_stereoPairs.Get(m_cameras, pair.firstSlot, pair.secondSlot);
    if (stereo == nullptr) return;
    ObservationMap& observations = m_observations[pairIndex];
    observations.clear();
    const CameraHistory& first = m_histories[pair.firstSlot];
    const CameraHistory& second = m_histories[pair.secondSlot];
    for (const auto& entry : first) {
        // The two cameras' entries are paired by time, and a moment without a counterpart is
        // passed over. The sighting is filed under the first camera's time but keeps both.
        const auto match = FindMomentEntry(second, entry.first);
        if (match == second.end()) continue;
        DeviceTriple triple;
        if (!FindReferenceDevice(*stereo, entry.second, match->second, m_lengths, &triple)) {
            continue;
        }
        const DeviceObservation observation =
            MakeObservation(triple, entry.second, match->second, entry.first, match->first);
        if (AllInside(observation, m_cameras[pair.firstSlot])) {
            observations.emplace(entry.first, observation);
        }
    }
}

void UnitRegistration::UpdateAllObservations() {
    for (std::size_t k = 0; k < m_pairs.size() && !IsCancelled(); ++k) UpdatePairObservations(k);
}

// Computes the 3D points again from the stored image positions, without a new search for the
// device. A cancel stops it between pairs, which leaves later pairs with points of the old models;
// callers test the flag afterwards.
void UnitRegistration::RetriangulateObservations() {
    for (std::size_t k = 0; k < m_pairs.size() && !IsCancelled(); ++k) {
        RetriangulatePairObservations(k);
    }
}

void UnitRegistration::RetriangulatePairObservations(std::size_t pairIndex) {
    const RegistrationPair& pair = m_pairs[pairIndex];
    const KOA_PAR_CAMERA* stereo = m_stereoPairs.Get(m_cameras, pair.firstSlot, pair.secondSlot);
    if (stereo == nullptr) return;
    ObservationMap& observations = m_observations[pairIndex];
    for (auto entry = observations.begin(); entry != observations.end();) {
        DeviceObservation& o = entry->second;
        bool all = true;
        // Stops at the first marker that fails. The sighting is then erased as a whole, so a
        // stored one always has three points from the same models.
        for (int k = 0; k < 3 && all; ++k) {
            all = BundleAdjustmentData::TriangulateMarker(o.firstImage[k], o.secondImage[k],
                                                          *stereo, &o.points[k]);
        }
        // Markers whose views no longer meet in front of the cameras are no
        // sighting with these camera models.
        entry = all ? std::next(entry) : observations.erase(entry);
    }
}

// Does not look at the cancel flag, which may still be set when AdoptComputation takes over a
// cancelled run; stopping there would leave some pairs with sightings of the old models.
void UnitRegistration::RecomputeObservations() {
    for (std::size_t k = 0; k < m_pairs.size(); ++k) UpdatePairObservations(k);
}

// Returns the points grouped by marker, not by sighting: with 10 sightings, entries 0 to 9 are the
// first marker, 10 to 19 the second and 20 to 29 the third.
std::vector<TVector<float>> UnitRegistration::DevicePoints(std::size_t pairIndex) const {
    std::vector<TVector<float>> points;
    const std::size_t unit = UnitIndex(m_pairs[pairIndex].unitId);
    TMatrix<float> inverse;
    // A reference without an inverse gives no frame to draw the points in.
    if (unit >= m_references.size() || !CheckedInverse(m_references[unit], &inverse)) return points;
    const ObservationMap& observations = m_observations[pairIndex];
    points.reserve(3 * observations.size());
    for (int k = 0; k < 3; ++k) {
        for (const auto& entry : observations) {
            points.push_back(inverse.TransformPoint(entry.second.points[k]));
        }
    }
    return points;
}

// Fills both lists with the markers seen by both pairs at the same moment, so that equal positions
// hold the same physical marker. Returns the number of points, three per common moment: 4 moments
// give 12.
int UnitRegistration::MatchPairObservations(std::size_t a, std::size_t b,
                                            std::vector<TVector<float>>& pointsA,
                                            std::vector<TVector<float>>& pointsB) const {
    pointsA.clear();
    pointsB.clear();
    const ObservationMap& first = m_observations[a];
    const ObservationMap& second = m_observations[b];
    if (first.empty() || second.empty()) return 0;
    for (const auto& entry : first) {
        const auto match = FindMomentEntry(second, entry.first, m_momentTolerance);
        if (match == second.end()) continue;
        for (int k = 0; k < 3; ++k) {
            pointsA.push_back(entry.second.points[k]);
            pointsB.push_back(match->second.points[k]);
        }
    }
    if (m_diagnostic && !pointsA.empty()) {
        std::printf("davg = %f %f\n", MeanOuterDistance(pointsA), MeanOuterDistance(pointsB));
        std::fflush(stdout);
    }
    return static_cast<int>(pointsA.size());
}

// Finds each pair's sightings and scales its baseline so that the mean outer marker distance
// becomes the known one. A pair without a usable factor keeps its calibration. True is also
// returned on a cancel, which Compute checks next.
bool UnitRegistration::OptimizeScale() {
    for (std::size_t k = 0; k < m_pairs.size(); ++k) {
        if (IsCancelled()) return true;
        UpdatePairObservations(k);
        // With a known length of 0.50 and a measured mean of 0.48 the factor is about 1.042, so
        // the second camera moves about 4 percent further from the first.
        const std::optional<float> factor = DeviceScaleFactor(m_observations[k], m_lengths[2]);
        if (!factor) continue;
        if (m_diagnostic) PrintScale(static_cast<unsigned>(k), *factor);
        if (!ScaleBaseline(m_cameras, m_pairs[k].firstSlot, m_pairs[k].secondSlot, *factor)) {
            return false;
        }
    }
    return true;
}

// Hands the tree search a measure for two pairs, the number of marker points they have in common,
// along with a way to stop early.
std::shared_ptr<ZAVTreeNode> UnitRegistration::FindTree() {
    return ::FindTree(
        static_cast<unsigned>(m_pairs.size()),
        [this](unsigned i, unsigned j) {
            std::vector<TVector<float>> a;
            std::vector<TVector<float>> b;
            return MatchPairObservations(i, j, a, b);
        },
        [this] { return IsCancelled(); });
}

// Works out, parent before child, the transform from each child pair's coordinates to its
// parent's. It only records them; no camera moves until TransformTree, so every match here uses
// points in the pairs' own coordinates.
bool UnitRegistration::CalibrateTree(ZAVTreeNode& node) {
    for (const std::shared_ptr<ZAVTreeNode>& child : node.children) {
        if (IsCancelled()) return false;
        std::vector<TVector<float>> nodePoints;
        std::vector<TVector<float>> childPoints;
        const int matched = MatchPairObservations(node.pair, child->pair, nodePoints, childPoints);
        if (m_diagnostic) std::cout << "Set size = " << matched << std::endl;
        // Too few common sightings leave the child's pose unsupported: the
        // adjustment would fit them closely and report a small error however
        // far off the pose is.
        if (matched < 3 * kMinCommonMoments) return false;
        child->relative = PointSetAlign(childPoints, nodePoints).transform;
        if (!CalibrateTree(*child)) return false;
    }
    return true;
}

// Moves every pair below the node into the root's coordinates by multiplying the relative
// transforms along the path: for root, A, B, the cameras of B get A.relative * B.relative. The
// node's own cameras are not touched, so the root keeps its pose.
bool UnitRegistration::TransformTree(const ZAVTreeNode& node, const TMatrix<float>& transform) {
    for (const std::shared_ptr<ZAVTreeNode>& child : node.children) {
        const TMatrix<float> childTransform = transform * child->relative;
        const RegistrationPair& pair = m_pairs[child->pair];
        // A refused pose ends the walk with some pairs already moved. Compute then fails and
        // m_hasResult stays false, so Apply does not send them.
        if (!TransformCamera(pair.firstSlot, childTransform) ||
            !TransformCamera(pair.secondSlot, childTransform) ||
            !TransformTree(*child, childTransform)) {
            return false;
        }
    }
    return true;
}

bool UnitRegistration::TransformCamera(unsigned slot, const TMatrix<float>& transform) {
    return m_cameras.SetPose(slot, transform * m_cameras.Pose(slot));
}

// Regroups the sightings by camera slot, runs the adjustment on the slots and accepts it only if
// every camera was adjusted and its position is known well enough.
bool UnitRegistration::BundleAdjust() {
    BundleAdjustmentData::CameraMoments moments(m_cameras.size());
    for (std::size_t k = 0; k < m_pairs.size() && !IsCancelled(); ++k) {
        const RegistrationPair& pair = m_pairs[k];
        for (const auto& entry : m_observations[k]) {
            const DeviceObservation& o = entry.second;
            // Each camera is filed under its own time, since the two images of a sighting may
            // differ slightly; the tolerance given to the data object below allows for such
            // differences.
            moments[pair.firstSlot].emplace(
                o.firstTime,
                CameraObservation{o.firstTime, static_cast<int>(pair.firstSlot), o.firstImage});
            moments[pair.secondSlot].emplace(
                o.secondTime,
                CameraObservation{o.secondTime, static_cast<int>(pair.secondSlot), o.secondImage});
        }
    }
    // Returns true because a cancel is no failure; Optimize clears the count afterwards.
    if (IsCancelled()) return true;
    if (m_diagnostic) std::cout << "=== BA ===" << std::endl << "Preparing data" << std::endl;
    BundleAdjustmentData data(m_cameras, static_cast<int>(m_pairs.size()), m_momentTolerance);
    if (m_diagnostic) std::cout << "Do BA" << std::endl;
    const BundleAdjustmentResult result = data.Adjust(moments);
    if (!result.ok()) return false;
    // A camera without a measurement kept the tree's rough pose; the error
    // of the others says nothing about it.
    m_positionUncertainty = 0;
    for (std::size_t slot = 0; slot < m_cameras.size(); ++slot) {
        if (slot >= result.adjusted.size() || !result.adjusted[slot]) return false;
        const std::optional<double> uncertainty = data.PositionUncertainty(static_cast<int>(slot));
        if (!uncertainty) return false;
        // Keeps the worst camera, not the average: values of 0.002, 0.005 and 0.003 give 0.005, so
        // one poorly held camera is enough to refuse the result.
        m_positionUncertainty = std::max(m_positionUncertainty, *uncertainty);
    }
    if (m_positionUncertainty > kMaxPositionUncertainty) return false;
    m_errorEstimate = data.Error();
    if (m_diagnostic) {
        std::cout << "Done with error " << m_errorEstimate << std::endl;
        std::cerr << "mean reprojection error (in pixels): " << m_errorEstimate << std::endl;
    }
    return true;
}

// Prints the mean side lengths of the device as measured before the factor is applied, since
// OptimizeScale calls this ahead of ScaleBaseline.
void UnitRegistration::PrintScale(unsigned pair, float factor) const {
    double shortSide = 0, middleSide = 0, longSide = 0;
    const ObservationMap& observations = m_observations[pair];
    for (const auto& entry : observations) {
        const auto& p = entry.second.points;
        shortSide += PointDistance(p[0], p[1]);
        middleSide += PointDistance(p[1], p[2]);
        longSide += PointDistance(p[0], p[2]);
    }
    // A divisor of 1 for an empty map prints zeros instead of dividing by 0.
    const double n = observations.empty() ? 1.0 : static_cast<double>(observations.size());
    std::printf("SCALE AVG %u: %f %f %f\n", pair, shortSide / n, middleSide / n, longSide / n);
    std::printf("SCALE FAC %u: %f\n", pair, static_cast<double>(factor));
    std::fflush(stdout);
}

// Returns the size of the list for an unknown unit, so a caller that cannot be sure of the id has
// to compare, as DevicePoints does. Apply uses the id of a stored pair, which Start took from this
// same list.
std::size_t UnitRegistration::UnitIndex(unsigned unitId) const {
    const auto found = std::find(m_unitIds.begin(), m_unitIds.end(), unitId);
    return static_cast<std::size_t>(found - m_unitIds.begin());
}
