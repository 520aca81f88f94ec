#pragma once
// The callers that want tracking to run. Tracking runs while at least one
// caller has called Start and not Pause: the first Start of a paused thread
// switches it to tracking, and the Pause that leaves no caller pauses it
// again, whatever mode it is in. A Start in another mode (training, image)
// only records the caller. The callers are identities: the pointers are
// compared, never called.
//
// Lock order: this object's lock is the run lock; it is taken before the
// processing thread's locks (SetMode takes the process lock inside it), never
// after them. A listener callback therefore never calls Start or Pause.

#include <mutex>
#include <vector>

#include "server/TrackerListener.h"
#include "server/TrackerProcess.h"

class TrackingCallers {
public:
    // The thread must outlive this object.
    explicit TrackingCallers(TrackerProcess& process) : m_process(process) {}
    TrackingCallers(const TrackingCallers&) = delete;
    TrackingCallers& operator=(const TrackingCallers&) = delete;

    // Records the caller once. When the thread is paused, drops the external
    // models and switches it to tracking; true then (tracking resumed).
    bool Start(const TrackerListener* caller);
    // Removes the caller; when no caller is left (also when it was never
    // recorded), pauses the thread.
    void Pause(const TrackerListener* caller);
    // The number of callers recorded.
    std::size_t Count() const;

private:
    TrackerProcess& m_process;
    mutable std::mutex m_mutex;  // the run lock; guards m_callers
    std::vector<const TrackerListener*> m_callers;
};
