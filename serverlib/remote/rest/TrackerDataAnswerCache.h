#pragma once
// The answer text of the tracker's newest record, kept for the requests that
// ask for the same record again. Under load many "GetSingleMeasurement"
// requests arrive per camera frame; encoding the record to indented JSON is
// most of their cost, so they share one encoding per distinct record.
//
// A stored text is reused only when the new record equals the stored one in
// every value that the JSON encoding writes, compared bit for bit, so the
// answer is always the one a fresh encoding would give.
//
// Thread safety: Answer may be called from any number of threads. The lock
// is a leaf, held only to swap the stored entry's pointer; comparing and
// encoding happen outside it.

#include <memory>
#include <mutex>
#include <string>

#include "protocol/TrackerData.h"

namespace Norvek {

class TrackerDataAnswerCache {
public:
    // The JSON text of `data` at indentation 1.
    std::shared_ptr<const std::string> Answer(const TrackerData& data);

    // True when the JSON encodings of the two records are the same text.
    static bool SameEncoding(const TrackerData& a, const TrackerData& b);

private:
    struct Entry {
        TrackerData data;
        std::shared_ptr<const std::string> answer;
    };

    std::mutex m_mutex;
    std::shared_ptr<const Entry> m_entry;  // guarded by m_mutex
};

}  // namespace Norvek
