/*
 * Folds tracker frames from different units, one at a time, into a single set of marker tracks and
 * target rows that outlives each frame. Markers are matched against the tracks' predicted
 * positions, then update a track or start one; target poses are looked up by UUID, smoothed into
 * their row and, if switched on, passed through the PRISM filter. The outgoing frame is then
 * written from the tracks and rows, not from the unit's own points and poses. One mutex is held
 * for the whole fold, so a settings change or table rebuild falls between two frames. Poses appear
 * only for rows that RebuildTargetTable has made, since merging a frame adds none.
 */
#include "pool/DoroPoolMerger.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "pool/PointCorrespondence.h"
#include "tracking/RotationStep.h"

namespace {

// Matching of predicted track positions against a frame's markers: only
// markers closer than about 8.58 mm to a prediction can continue its track.
constexpr PointCorrespondence::Params kMatching{1, 0.004, 0.1};
// Measurement noise a new track's filter is made with, and the one it then
// runs with: the filter follows the measured positions closely.
constexpr double kInitialMeasurementNoise = 2.88573e-4;
constexpr double kMeasurementNoise = 1e-5;

// The last marker id handed out, for the whole process: ids stay unique
// across pools, disconnects and rebuilds. -1 before the first track.
std::atomic<int> s_lastMarkerId{-1};

// Takes the next id without a lock. When another thread changes the counter first, or the weak
// exchange fails spuriously, the exchange reloads `last` and the loop computes `next` again, so
// two callers do not get the same value from one step. The first call goes from -1 to 0.
int NextMarkerId() {
    int last = s_lastMarkerId.load();
    int next = 0;
    do {
        // After the largest int the ids start again at 0 rather than
        // turning negative.
        next = last == INT_MAX ? 0 : last + 1;
    } while (!s_lastMarkerId.compare_exchange_weak(last, next));
    return next;
}

bool IsFinite(const TVector<float>& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// ---- The merge ----

DoroClientData DoroPoolMerger::MergeFrame(const DoroClientData& record) {
    if (record.event != DORO_EVENT_TRACKER_DATA) return record;
    // Only what a tracker frame carries: the unit's record also holds the
    // last image and trainer frames it read, which would be copied for
    // nothing on every merged frame.
    DoroClientData merged;
    merged.unitId = record.unitId;
    merged.event = record.event;
    merged.trackerData = record.trackerData;
    merged.unitName = record.unitName;
    merged.unitAddress = record.unitAddress;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::isfinite(merged.trackerData.timestamp)) {
        TrackMarkers(merged.trackerData);
        MergeTargets(merged.trackerData);
        if (m_prismEnabled) ApplyPrismFilter();
    } else {
        // No interval can be measured against such a frame.
        merged.trackerData.data_points.clear();
    }
    // Runs for a frame with an unusable time stamp too: targets still marked visible are then
    // reported with their last poses, while the points stay empty.
    EmitMergedFrame(merged);
    return merged;
}

void DoroPoolMerger::TrackMarkers(TrackerData& data) {
    CollectFrameMarkers(data.data_points);
    if (m_frameMarkers.empty()) {
        // Tracks age only in frames that carry markers.
        data.data_points.clear();
        return;
    }
    const double time = data.timestamp;
    // Tracks past their time-out are only flagged here and stay in the table, because they still
    // take part in the matching and a match revives them.
    PredictTracks(time, TimeOutLocked());

    PointCorrespondence matching(m_predicted, m_frameMarkers);
    matching.SetParams(kMatching);
    matching.Run();
    // Indexed by track, holding the index of the matched frame marker, with -1 for no match. The
    // indices refer to the current order of m_tracks, so nothing may be erased or inserted before
    // UpdateMatchedTracks has used them.
    m_assignment.assign(m_tracks.size(), -1);
    for (int i = 0; i < matching.GetSize(); ++i) {
        m_assignment[static_cast<size_t>(i)] = matching.get(i);
    }

    UpdateMatchedTracks(time);
    AddNewTracks(time);
    // Comes after both the matching and the additions: what is still inactive now has timed out
    // and found no marker in this frame. New tracks are made active and so survive.
    m_tracks.erase(std::remove_if(m_tracks.begin(), m_tracks.end(),
                                  [](const Track& track) { return !track.marker.active; }),
                   m_tracks.end());
    WriteTrackPoints(data.data_points);
}

void DoroPoolMerger::CollectFrameMarkers(const std::vector<DataPoint>& points) {
    m_frameMarkers.clear();
    for (const DataPoint& point : points) {
        // A position that is not a number would poison a track's filter and
        // match nothing; it never enters the merge.
        if (!IsFinite(point.position)) continue;
        MarkerTrack marker;
        marker.position = point.position;
        // The unit's residual travels through the merge as pointValue and returns to the residual
        // in WriteTrackPoints. The unit's own point id is dropped, as the merged points carry
        // track ids.
        marker.pointValue = point.residual;
        m_frameMarkers.push_back(marker);
    }
}

void DoroPoolMerger::PredictTracks(double time, double timeOut) {
    m_predicted.resize(m_tracks.size());
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        Track& track = m_tracks[i];
        // Signed: a frame older than the track's last update never ends it.
        const double dt = time - track.marker.lastSeen;
        // With a time-out of 0.019 s, a track last seen 0.010 s ago stays active and one last seen
        // 0.025 s ago is flagged.
        if (dt > timeOut) track.marker.active = false;
        m_predicted[i].position = track.filter->Predict(dt);
    }
}

void DoroPoolMerger::UpdateMatchedTracks(double time) {
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        const int j = m_assignment[i];
        if (j < 0) continue;
        Track& track = m_tracks[i];
        MarkerTrack& marker = m_frameMarkers[static_cast<size_t>(j)];
        // A track matched after its time-out lives on, filtered over the
        // whole interval.
        track.marker.position = track.filter->Update(marker.position, time - track.marker.lastSeen);
        // Must follow the filter update, which measures its interval from the previous lastSeen;
        // set earlier, that interval would be 0.
        track.marker.lastSeen = time;
        track.marker.pointValue = marker.pointValue;
        track.marker.active = true;
        // Marks the frame's marker as used, so that AddNewTracks does not start a second track for
        // it.
        marker.active = true;
    }
}

// Relies on UpdateMatchedTracks having flagged the matched markers. Each marker left over gets its
// own track and id, and is reported at its measured position in this first frame.
void DoroPoolMerger::AddNewTracks(double time) {
    for (const MarkerTrack& marker : m_frameMarkers) {
        if (marker.active) continue;
        Track track;
        track.marker = marker;
        track.marker.id = NextMarkerId();
        track.marker.active = true;
        track.marker.lastSeen = time;
        track.filter = std::make_unique<PositionKalmanFilter>(kInitialMeasurementNoise);
        track.filter->SetMeasurementNoise(kMeasurementNoise);
        // Starts the filter at the marker, at rest.
        track.filter->Update(marker.position, 0.0);
        m_tracks.push_back(std::move(track));
    }
}

// Writes one point per live track in table order, including tracks this frame did not see, which
// keep their last filtered position rather than the predicted one. A frame with 3 markers can
// therefore leave with 5 points.
void DoroPoolMerger::WriteTrackPoints(std::vector<DataPoint>& points) const {
    points.resize(m_tracks.size());
    for (size_t i = 0; i < m_tracks.size(); ++i) {
        const MarkerTrack& marker = m_tracks[i].marker;
        points[i].position = marker.position;
        points[i].id = marker.id;
        points[i].residual = marker.pointValue;
    }
}

void DoroPoolMerger::MergeTargets(const TrackerData& data) {
    const double time = data.timestamp;
    const double timeOut = TimeOutLocked();
    // The keys and pointers refer to poses inside `data`, so the table is only valid while that
    // frame's pose list stays unchanged. EmitMergedFrame clears the list, and must run later.
    m_poseLookup.clear();
    for (const DevicePose& pose : data.target_poses) {
        // A pose that is not a number would pass the smoothing unchanged and
        // become the merged pose; the unit's frame counts as not seeing it.
        if (!IsFinitePose(pose.transformation_matrix)) continue;
        m_poseLookup[pose.uuid] = &pose;  // a later pose replaces an earlier one
    }
    for (MergedTarget& row : m_targets) {
        // The absolute difference also ends a row when time jumps backwards by more than the
        // time-out, unlike the signed test for marker tracks. Resetting before the lookup lets a
        // target that reappears in this very frame start with fresh filters instead of being
        // smoothed towards its old pose.
        if (std::fabs(time - row.lastSeen) > timeOut) {
            row.visible = false;
            row.despFilter.Reset();
            row.prismFilter.Reset();
        }
        const auto found = m_poseLookup.find(row.uuid);
        // A target missing from this frame keeps its visibility and last pose until it times out,
        // because another unit may still be seeing it.
        if (found == m_poseLookup.end()) continue;
        row.filteredPose = row.despFilter.Filter(found->second->transformation_matrix);
        row.visible = true;
        row.lastSeen = time;
    }
    m_poseLookup.clear();  // its views are the frame's
}

void DoroPoolMerger::ApplyPrismFilter() {
    for (MergedTarget& row : m_targets) {
        // Works in place on the pose MergeTargets has left in the row, so this stage has to come
        // second.
        if (row.visible) row.filteredPose = row.prismFilter.Filter(row.filteredPose);
    }
}

void DoroPoolMerger::EmitMergedFrame(DoroClientData& record) const {
    record.unitId = kMergedUnitId;
    std::vector<DevicePose>& poses = record.trackerData.target_poses;
    poses.clear();
    for (const MergedTarget& row : m_targets) {
        if (!row.visible) continue;
        DevicePose pose;
        pose.name = row.name;
        pose.uuid = row.uuid;
        pose.id = row.id;
        pose.transformation_matrix = row.filteredPose;
        poses.push_back(std::move(pose));
    }
}

// ---- Settings ----

int DoroPoolMerger::StorePositionFilter(double value) {
    // A NaN fails both range comparisons and is refused here, before the lock is taken and
    // anything is changed.
    if (!IsValidFilterValue(value)) return kResultInvalidData;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_positionFilter = value;
    // The filters take the weight of the new pose, the complement of the setting: the default 0.79
    // becomes an alpha of 0.21, and the highest value, 0.99, an alpha of 0.01.
    for (MergedTarget& row : m_targets) row.despFilter.SetPositionAlpha(1.0 - value);
    return kResultOk;
}

int DoroPoolMerger::StoreOrientationFilter(double value) {
    if (!IsValidFilterValue(value)) return kResultInvalidData;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orientationFilter = value;
    for (MergedTarget& row : m_targets) row.despFilter.SetOrientationAlpha(1.0 - value);
    return kResultOk;
}

double DoroPoolMerger::StoredPositionFilter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_positionFilter;
}

double DoroPoolMerger::StoredOrientationFilter() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_orientationFilter;
}

int DoroPoolMerger::SetPrismFilterEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_prismEnabled = enabled;
    return kResultOk;
}

int DoroPoolMerger::GetPrismFilterEnabled(bool& enabled) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    enabled = m_prismEnabled;
    return kResultOk;
}

// Shared body of the four range setters; each passes the member to store into and the matching
// filter setter, and the two must belong together. The stored copy is needed besides the rows'
// filters because a table rebuild configures its new rows from it.
int DoroPoolMerger::SetRange(const Range& range, Range& stored,
                             void (PoseFilterPRISM::*apply)(float, float)) {
    if (!std::isfinite(range.first) || !std::isfinite(range.second)) return kResultInvalidData;
    std::lock_guard<std::mutex> lock(m_mutex);
    stored = range;
    for (MergedTarget& row : m_targets) (row.prismFilter.*apply)(range.first, range.second);
    return kResultOk;
}

// `stored` is a reference to a member, so the pair is read here under the lock and not in the
// calling getter.
int DoroPoolMerger::GetRange(const Range& stored, Range& range) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    range = stored;
    return kResultOk;
}

int DoroPoolMerger::SetTranslationSpeedRange(const Range& range) {
    return SetRange(range, m_translationSpeedRange, &PoseFilterPRISM::SetTranslationSpeedRange);
}

int DoroPoolMerger::SetTranslationOffsetRange(const Range& range) {
    return SetRange(range, m_translationOffsetRange, &PoseFilterPRISM::SetTranslationOffsetRange);
}

int DoroPoolMerger::SetOrientationSpeedRange(const Range& range) {
    return SetRange(range, m_orientationSpeedRange, &PoseFilterPRISM::SetOrientationSpeedRange);
}

int DoroPoolMerger::SetOrientationOffsetRange(const Range& range) {
    return SetRange(range, m_orientationOffsetRange, &PoseFilterPRISM::SetOrientationOffsetRange);
}

int DoroPoolMerger::GetTranslationSpeedRange(Range& range) const {
    return GetRange(m_translationSpeedRange, range);
}

int DoroPoolMerger::GetTranslationOffsetRange(Range& range) const {
    return GetRange(m_translationOffsetRange, range);
}

int DoroPoolMerger::GetOrientationSpeedRange(Range& range) const {
    return GetRange(m_orientationSpeedRange, range);
}

int DoroPoolMerger::GetOrientationOffsetRange(Range& range) const {
    return GetRange(m_orientationOffsetRange, range);
}

// Takes any value as it is; TimeOutLocked replaces unusable rates when it reads them.
void DoroPoolMerger::SetFrameRate(float hz) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frameRate = hz;
}

// For callers that do not hold m_mutex. Code inside MergeFrame uses TimeOutLocked, since locking
// this non-recursive mutex twice on one thread is undefined.
double DoroPoolMerger::TimeOut() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return TimeOutLocked();
}

double DoroPoolMerger::TimeOutLocked() const {
    float rate = m_frameRate;
    // An infinite rate would give a time-out of 0, and a rate of 0 an endless one. At 100 Hz the
    // result is 1.9 / 100 = 0.019 s; 0, 0.5 and NaN all count as 1 Hz and give 1.9 s.
    if (!std::isfinite(rate) || !(rate >= kLowestFrameRate)) rate = kLowestFrameRate;
    return kTimeOutFrames / static_cast<double>(rate);
}

// ---- Target table ----

void DoroPoolMerger::ConfigureFilters(MergedTarget& row) const {
    row.prismFilter.SetTranslationSpeedRange(m_translationSpeedRange.first,
                                             m_translationSpeedRange.second);
    row.prismFilter.SetTranslationOffsetRange(m_translationOffsetRange.first,
                                              m_translationOffsetRange.second);
    row.prismFilter.SetOrientationSpeedRange(m_orientationSpeedRange.first,
                                             m_orientationSpeedRange.second);
    row.prismFilter.SetOrientationOffsetRange(m_orientationOffsetRange.first,
                                              m_orientationOffsetRange.second);
    row.despFilter.SetPositionAlpha(1.0 - m_positionFilter);
    row.despFilter.SetOrientationAlpha(1.0 - m_orientationFilter);
}

void DoroPoolMerger::RebuildTargetTable(const std::vector<ExtendedModelList>& lists) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The old rows go with their smoothing history and last poses, even for models that are listed
    // again. Marker tracks are left alone, so marker ids carry on across a rebuild.
    m_targets.clear();
    for (const ExtendedModelList& list : lists) {
        const size_t count =
            std::min({list.names.size(), list.uuids.size(), list.statuses.size(), list.ids.size()});
        for (size_t i = 0; i < count; ++i) {
            if (list.statuses[i] == 0) continue;
            MergedTarget row;
            row.name = list.names[i];
            row.uuid = list.uuids[i];
            row.id = list.ids[i];
            // A row must get the settings here, as the setters reach only rows already in the
            // table.
            ConfigureFilters(row);
            m_targets.push_back(std::move(row));
        }
    }
}

int DoroPoolMerger::GetNumMergedTargets(int& count) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    count = static_cast<int>(m_targets.size());
    return kResultOk;
}

int DoroPoolMerger::GetMergedTargetNames(std::vector<std::string>& names) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    names.resize(m_targets.size());
    for (size_t i = 0; i < m_targets.size(); ++i) names[i] = m_targets[i].name;
    return kResultOk;
}

std::vector<MergedTarget> DoroPoolMerger::GetMergedTargets() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is made before the lock is released, so the caller gets a table between two frames,
    // never one half updated.
    return m_targets;
}
