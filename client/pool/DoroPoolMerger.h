#pragma once
// The merge of several units' tracker frames into one picture, and the
// pool-level filter settings that go with it. The tracker pool holds one
// merger and calls it from thin wrappers:
//
// - On the pool thread, for every unit tracker frame while merging is on,
//   MergeFrame folds the frame into the pool-wide state (marker tracks with
//   persistent ids, one smoothed pose per known target) and returns the
//   merged frame (unit id -1) for the pool to hand to its listeners.
// - On caller threads, the filter setters and getters, the merge switch,
//   the target-table rebuild and the queries on the merged targets.
//
// The operations that also talk to units take the pool's units in ascending
// id order as (id, unit pointer) pairs. The pointer may be a plain or a
// shared pointer to any type with the connection's command operations
// (DoroClient and its unit thread in the pool, a stand-in in tests).
//
// Locks: the merger's own mutex guards every member below. It is a leaf: it
// is never held while a unit is called or a frame is handed on, so it may be
// taken under any of the pool's mutexes. The pool serialises the operations
// that call units (the merge switch and the filter setters and getters)
// under its unit mutex, so that the flag they read cannot change between
// their check and their commands.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "connection/DoroClientData.h"
#include "foundation/TMatrix.h"
#include "pool/CameraGroupPose.h"
#include "pool/MarkerTrack.h"
#include "pool/MergedTarget.h"
#include "pool/PositionKalmanFilter.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ModelData.h"

class DoroPoolMerger {
public:
    // Result codes.
    static constexpr int kResultOk = 0;
    static constexpr int kResultInvalidData = kCameraGroupPoseInvalid;
    static constexpr int kResultUnknownUnit = 13;
    static constexpr int kResultNotSupported = 16;

    // The unit id that addresses every unit, and the id of the merged frame.
    static constexpr std::uint32_t kAllUnits = 0xFFFFFFFFu;
    static constexpr std::uint32_t kMergedUnitId = 0xFFFFFFFFu;

    // Filter values accepted for the merged targets: those a unit accepts.
    static constexpr double kLowestFilterValue = 0.0;
    static constexpr double kHighestFilterValue = 0.99;
    // Tracks and targets time out after this many frame intervals unseen.
    static constexpr double kTimeOutFrames = 1.9;
    // A pool frame rate below this (0 before any unit reported one) counts
    // as this, so that no track or target outlives 1.9 s unseen.
    static constexpr float kLowestFrameRate = 1.0f;

    using Range = std::pair<float, float>;  // (low, high)
    template <class UnitPtr>
    using UnitList = std::vector<std::pair<std::uint32_t, UnitPtr>>;

    DoroPoolMerger() = default;
    DoroPoolMerger(const DoroPoolMerger&) = delete;
    DoroPoolMerger& operator=(const DoroPoolMerger&) = delete;

    // ---- The merge (pool thread) ----

    // Folds one unit tracker frame into the merge state and returns the
    // merged frame: the unit's record with unit id -1, the live marker
    // tracks as its points and one pose per visible target. A frame whose
    // time stamp is not a number changes nothing and carries no points. A
    // record of another kind is returned as it is.
    DoroClientData MergeFrame(const DoroClientData& record);

    // ---- Merge switch and filter settings (caller threads) ----

    bool GetMergeStreams() const { return m_mergeStreams.load(); }

    // Switching on sends DisableFiltering to every unit, switching off
    // EnableFiltering (the units' answers are ignored); setting the value
    // the flag already has sends nothing. Returns 0.
    template <class UnitPtr>
    int SetMergeStreams(const UnitList<UnitPtr>& units, bool on);

    // With a unit's id: forwarded to that unit while merging is off (0
    // whatever it answers), 16 while merging is on. With -1: while merging
    // is on the value is stored for the merged targets (7 when it lies
    // outside [0, 0.99] or is not a number), else it goes to every unit and
    // the result is the last non-zero answer. Any other id: 13.
    template <class UnitPtr>
    int SetPositionFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId, double value);
    // As SetPositionFilter, but with -1 and merging off the result is 0
    // whatever the units answer.
    template <class UnitPtr>
    int SetOrientationFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId, double value);
    // With merging on: the stored value for a unit's id or -1. With merging
    // off: the unit's answer for its id, 16 for -1. Any other id: 13.
    template <class UnitPtr>
    int GetPositionFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                          double& value) const;
    template <class UnitPtr>
    int GetOrientationFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                             double& value) const;

    // The PRISM smoothing of the merged targets and its four ranges; these
    // concern the merged targets only and send nothing to the units. A range
    // setter stores the pair and gives it to every target's filter; a range
    // with a bound that is not a finite number is refused with 7.
    int SetPrismFilterEnabled(bool enabled);
    int GetPrismFilterEnabled(bool& enabled) const;
    int SetTranslationSpeedRange(const Range& range);
    int SetTranslationOffsetRange(const Range& range);
    int SetOrientationSpeedRange(const Range& range);
    int SetOrientationOffsetRange(const Range& range);
    int GetTranslationSpeedRange(Range& range) const;
    int GetTranslationOffsetRange(Range& range) const;
    int GetOrientationSpeedRange(Range& range) const;
    int GetOrientationOffsetRange(Range& range) const;

    // The pool's frame rate, which sets the time-outs (see kLowestFrameRate).
    void SetFrameRate(float hz);
    // Seconds a track or target stays without an update.
    double TimeOut() const;

    // ---- Target table ----

    // Replaces the target table: one row per model with a non-zero status
    // of every list, in list order, with fresh filters made from the current
    // settings. `lists` holds the units' model lists in ascending unit id
    // order. Lists whose four columns differ in length contribute only the
    // entries present in all four.
    void RebuildTargetTable(const std::vector<ExtendedModelList>& lists);
    // The units' model lists for RebuildTargetTable, each read anew (and
    // kept by the unit for the views); a unit whose query fails
    // contributes an empty list.
    template <class UnitPtr>
    static std::vector<ExtendedModelList> CollectModelLists(const UnitList<UnitPtr>& units);

    int GetNumMergedTargets(int& count) const;
    // `names` becomes the rows' names in table order.
    int GetMergedTargetNames(std::vector<std::string>& names) const;
    // A copy of the target table.
    std::vector<MergedTarget> GetMergedTargets() const;

    // ---- Camera group pose ----

    // The pose of a camera pair of a unit in reference coordinates, from the
    // unit's reference, camera poses and camera groups (the first non-zero
    // code of those queries is returned as it is); 13 for an id that is not
    // in `units`; see ComputeCameraGroupPose for the rest.
    template <class UnitPtr>
    static int GetCameraGroupPose(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                  unsigned groupIndex, TMatrix<float>& pose);

private:
    // A marker track and the filter that smooths it; they live and die
    // together.
    struct Track {
        MarkerTrack marker;
        std::unique_ptr<PositionKalmanFilter> filter;
    };

    template <class UnitPtr>
    // The pointer stored under `unitId`, or null.
    static const UnitPtr* FindUnit(const UnitList<UnitPtr>& units, std::uint32_t unitId);

    // The merge steps, each under m_mutex.
    void TrackMarkers(TrackerData& data);
    void MergeTargets(const TrackerData& data);
    void ApplyPrismFilter();
    void EmitMergedFrame(DoroClientData& record) const;

    // Marker tracking's parts.
    void CollectFrameMarkers(const std::vector<DataPoint>& points);
    void PredictTracks(double time, double timeOut);
    void UpdateMatchedTracks(double time);
    void AddNewTracks(double time);
    void WriteTrackPoints(std::vector<DataPoint>& points) const;

    // Stores a filter value for the merged targets and gives every row's
    // DESP filter 1 - value; 7 for a value out of range.
    int StorePositionFilter(double value);
    int StoreOrientationFilter(double value);
    double StoredPositionFilter() const;
    double StoredOrientationFilter() const;
    static bool IsValidFilterValue(double value) {
        return value >= kLowestFilterValue && value <= kHighestFilterValue;
    }
    // Stores `range` in `stored` and hands it to every row with `apply`.
    int SetRange(const Range& range, Range& stored, void (PoseFilterPRISM::*apply)(float, float));
    int GetRange(const Range& stored, Range& range) const;
    // A new row's filters, from the current settings.
    void ConfigureFilters(MergedTarget& row) const;
    double TimeOutLocked() const;

    std::atomic<bool> m_mergeStreams{true};

    mutable std::mutex m_mutex;  // leaf: guards everything below
    double m_positionFilter = 0.79;
    double m_orientationFilter = 0.84;
    bool m_prismEnabled = false;
    Range m_translationSpeedRange{0.001f, 0.05f};
    Range m_translationOffsetRange{0.01f, 0.1f};
    Range m_orientationSpeedRange{0.1f, 5.0f};
    Range m_orientationOffsetRange{2.0f, 20.0f};
    float m_frameRate = 0.0f;
    std::vector<MergedTarget> m_targets;
    std::vector<Track> m_tracks;
    // Scratch of one tracking step: the tracks' predicted positions and the
    // frame's markers (active meaning matched).
    std::vector<MarkerTrack> m_predicted;
    std::vector<MarkerTrack> m_frameMarkers;
    std::vector<int> m_assignment;
    // Scratch of one target merge: the frame's pose for each UUID (views of
    // the frame being merged).
    std::unordered_map<std::string_view, const DevicePose*> m_poseLookup;
};

// ---- Operations that call units ----

template <class UnitPtr>
const UnitPtr* DoroPoolMerger::FindUnit(const UnitList<UnitPtr>& units, std::uint32_t unitId) {
    for (const auto& entry : units) {
        if (entry.first == unitId) return &entry.second;
    }
    return nullptr;
}

template <class UnitPtr>
int DoroPoolMerger::SetMergeStreams(const UnitList<UnitPtr>& units, bool on) {
    if (on != m_mergeStreams.load()) {
        // While merging, the pool smooths the targets itself.
        for (const auto& entry : units) {
            if (on) {
                entry.second->DisableFiltering();
            } else {
                entry.second->EnableFiltering();
            }
        }
    }
    m_mergeStreams = on;
    return kResultOk;
}

template <class UnitPtr>
int DoroPoolMerger::SetPositionFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                      double value) {
    if (const UnitPtr* unit = FindUnit(units, unitId)) {
        if (GetMergeStreams()) return kResultNotSupported;
        (*unit)->SetPositionFilter(value);
        return kResultOk;
    }
    if (unitId != kAllUnits) return kResultUnknownUnit;
    if (GetMergeStreams()) return StorePositionFilter(value);
    int result = kResultOk;
    for (const auto& entry : units) {
        const int code = entry.second->SetPositionFilter(value);
        if (code != kResultOk) result = code;
    }
    return result;
}

template <class UnitPtr>
int DoroPoolMerger::SetOrientationFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                         double value) {
    if (const UnitPtr* unit = FindUnit(units, unitId)) {
        if (GetMergeStreams()) return kResultNotSupported;
        (*unit)->SetOrientationFilter(value);
        return kResultOk;
    }
    if (unitId != kAllUnits) return kResultUnknownUnit;
    if (GetMergeStreams()) return StoreOrientationFilter(value);
    for (const auto& entry : units) {
        entry.second->SetOrientationFilter(value);
    }
    return kResultOk;
}

template <class UnitPtr>
int DoroPoolMerger::GetPositionFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                      double& value) const {
    const UnitPtr* unit = FindUnit(units, unitId);
    if (unit == nullptr && unitId != kAllUnits) return kResultUnknownUnit;
    if (GetMergeStreams()) {
        value = StoredPositionFilter();
        return kResultOk;
    }
    return unit != nullptr ? (*unit)->GetPositionFilter(value) : kResultNotSupported;
}

template <class UnitPtr>
int DoroPoolMerger::GetOrientationFilter(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                         double& value) const {
    const UnitPtr* unit = FindUnit(units, unitId);
    if (unit == nullptr && unitId != kAllUnits) return kResultUnknownUnit;
    if (GetMergeStreams()) {
        value = StoredOrientationFilter();
        return kResultOk;
    }
    return unit != nullptr ? (*unit)->GetOrientationFilter(value) : kResultNotSupported;
}

template <class UnitPtr>
std::vector<ExtendedModelList> DoroPoolMerger::CollectModelLists(const UnitList<UnitPtr>& units) {
    std::vector<ExtendedModelList> lists(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        if (units[i].second->RenewModelList(lists[i]) != kResultOk) {
            lists[i] = ExtendedModelList();
        }
    }
    return lists;
}

template <class UnitPtr>
int DoroPoolMerger::GetCameraGroupPose(const UnitList<UnitPtr>& units, std::uint32_t unitId,
                                       unsigned groupIndex, TMatrix<float>& pose) {
    const UnitPtr* unit = FindUnit(units, unitId);
    if (unit == nullptr) return kResultUnknownUnit;
    TMatrix<float> reference;
    int code = (*unit)->GetReference(reference);
    if (code != kResultOk) return code;
    ExtrinsicParameters extrinsics;
    code = (*unit)->GetExtrinsicParameters(extrinsics);
    if (code != kResultOk) return code;
    std::vector<CameraGroup> groups;
    code = (*unit)->GetCameraGroups(groups);
    if (code != kResultOk) return code;
    return ComputeCameraGroupPose(reference, extrinsics, groups, groupIndex, pose);
}
