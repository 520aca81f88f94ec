/*
 * Answers from one stored entry when the incoming record matches it, and otherwise encodes the
 * record and replaces the entry. The match runs from the record's own values down through its
 * poses to their points. An entry is never changed once stored, so threads can read it without the
 * lock.
 */
#include "remote/rest/TrackerDataAnswerCache.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "protocol/json/JSONSerialization.h"

namespace Norvek {

namespace {

// Bit for bit: 0.0 and -0.0 are written differently, and a NaN must not
// match itself by accident of the comparison either way.
template <typename T>
bool SameBits(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

bool SamePoint(const DataPoint& a, const DataPoint& b) {
    return a.id == b.id && SameBits(a.position.x, b.position.x) &&
           SameBits(a.position.y, b.position.y) && SameBits(a.position.z, b.position.z);
}

bool SamePose(const DevicePose& a, const DevicePose& b) {
    // Order counts, and lists of different lengths never match.
    return a.name == b.name && a.uuid == b.uuid && a.id == b.id &&
           SameBits(a.transformation_matrix.m, b.transformation_matrix.m) &&
           std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
                      SamePoint);
}

}  // namespace

// A value added to the JSON must be compared here or in the helpers too, else a changed record
// gets the old text.
bool TrackerDataAnswerCache::SameEncoding(const TrackerData& a, const TrackerData& b) {
    return SameBits(a.timestamp, b.timestamp) && a.seqnumber == b.seqnumber &&
           std::equal(a.target_poses.begin(), a.target_poses.end(), b.target_poses.begin(),
                      b.target_poses.end(), SamePose) &&
           std::equal(a.data_points.begin(), a.data_points.end(), b.data_points.begin(),
                      b.data_points.end(), SamePoint);
}

std::shared_ptr<const std::string> TrackerDataAnswerCache::Answer(const TrackerData& data) {
    // This copy keeps the entry alive while another thread replaces it.
    std::shared_ptr<const Entry> entry;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        entry = m_entry;
    }
    if (entry && SameEncoding(entry->data, data)) return entry->answer;

    std::ostringstream text;
    JSONSerialization::ObjectToJson(data).stringify(text, 1);
    auto fresh = std::make_shared<Entry>();
    fresh->data = data;
    fresh->answer = std::make_shared<const std::string>(text.str());
    // Taken before the move below leaves `fresh` null.
    std::shared_ptr<const std::string> answer = fresh->answer;
    {
        // Threads that miss together each encode and return their own text; the last to store
        // wins.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entry = std::move(fresh);
    }
    return answer;
}

}  // namespace Norvek
