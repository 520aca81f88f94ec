/*
 * Stores, per model point, the frame points that may pair with its neighbours, in lists sized once
 * and refilled for each tested frame point.
 */
#include "tracking/TrackerGraph.h"

void TrackerGraph::Init(int n) {
    modelPointCount = n;
    candidateLists.assign(static_cast<size_t>(n > 0 ? n : 0), {});
    for (int j = 0; j < n; ++j) {
        candidateLists[static_cast<size_t>(j)].reserve(static_cast<size_t>(n - j));
    }
}

void TrackerGraph::Clear() {
    for (std::vector<TrackerGraphEntry>& list : candidateLists) list.clear();
}

int TrackerGraph::Insert(int list, int modelPoint, int point) {
    std::vector<TrackerGraphEntry>& entries = candidateLists[static_cast<size_t>(list)];
    entries.push_back(TrackerGraphEntry{modelPoint, point});
    // HashRow makes this list a candidate only when the length reaches exactly 2 or 3.
    return static_cast<int>(entries.size());
}
