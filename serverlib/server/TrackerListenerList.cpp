/*
 * Delivers callbacks to registered listeners while other threads may change the list. For each
 * entry of its copy, Dispatch has BeginCall confirm and book the call, CallAndContain make it, and
 * the guard's destructor unbook it through EndCall. Remove depends on those bookings: it erases
 * first, then sleeps on m_callEnded until no other thread has one for that listener.
 */
#include "server/TrackerListenerList.h"

#include <algorithm>
#include <exception>
#include <ostream>

#include "foundation/Logger.h"
#include "foundation/ZAVException.h"

namespace {

// Writes the log line of a callback that threw. Logging must not turn a
// contained failure into a new one, so its own failures are dropped.
void LogCallbackFailure(const char* callbackName, const char* description) {
    try {
        // Null texts are replaced because streaming a null character pointer is undefined.
        LOG << "Tracker listener " << (callbackName != nullptr ? callbackName : "callback")
            << " failed: " << (description != nullptr ? description : "") << std::endl;
    } catch (...) {
    }
}

}  // namespace

// Ends a booked call however the callback and the logging leave.
class TrackerListenerList::CallGuard {
public:
    // Books nothing itself: construct it after BeginCall returned true, on the same thread, since
    // EndCall searches by thread id.
    CallGuard(TrackerListenerList& list, TrackerListener* listener)
        : m_list(list), m_listener(listener) {}
    ~CallGuard() { m_list.EndCall(m_listener); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;

private:
    TrackerListenerList& m_list;
    TrackerListener* m_listener;
};

void TrackerListenerList::Add(TrackerListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Ids are not reused on re-adding: a listener added as 0, removed and added again as 1 is
    // skipped by a dispatch whose copy still holds 0.
    m_registrations.push_back({m_nextId++, listener});
}

void TrackerListenerList::Remove(TrackerListener* listener) {
    if (listener == nullptr) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    // Erasing before the wait makes BeginCall refuse the old registrations, so no new call to them
    // can start while the wait has the mutex released.
    m_registrations.erase(std::remove_if(m_registrations.begin(), m_registrations.end(),
                                         [listener](const Registration& registration) {
                                             return registration.listener == listener;
                                         }),
                          m_registrations.end());
    // A call running on this thread is the caller itself (a listener removing
    // itself from its callback): waiting for it would never end.
    const std::thread::id self = std::this_thread::get_id();
    m_callEnded.wait(lock, [&] { return !RunningElsewhere(listener, self); });
}

std::size_t TrackerListenerList::Size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registrations.size();
}

void TrackerListenerList::Dispatch(const Call& call, const char* callbackName) {
    std::vector<Registration> snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A callback that adds a listener changes m_registrations, not this copy, so the newcomer
        // is first called by the next dispatch.
        snapshot = m_registrations;
    }
    for (const Registration& registration : snapshot) {
        if (!BeginCall(registration)) continue;
        CallGuard guard(*this, registration.listener);
        CallAndContain(call, *registration.listener, callbackName);
    }
}

void TrackerListenerList::ReportMode(DoroMode mode) {
    Dispatch(
        [mode](TrackerListener& listener) {
            DoroMode copy = mode;
            listener.OnTrackerMode(copy);
        },
        "OnTrackerMode");
}

bool TrackerListenerList::BeginCall(const Registration& registration) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Check and booking share one lock. Otherwise Remove could run between them, see no running
    // call and return just before the callback starts.
    const bool registered =
        std::any_of(m_registrations.begin(), m_registrations.end(),
                    [&](const Registration& current) { return current.id == registration.id; });
    if (registered) m_runningCalls.push_back({registration.listener, std::this_thread::get_id()});
    return registered;
}

void TrackerListenerList::EndCall(TrackerListener* listener) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::thread::id self = std::this_thread::get_id();
        // Erases a single entry, because a nested dispatch on this thread may have booked the same
        // listener twice.
        auto running = std::find_if(m_runningCalls.begin(), m_runningCalls.end(),
                                    [&](const RunningCall& call) {
                                        return call.listener == listener && call.thread == self;
                                    });
        if (running != m_runningCalls.end()) m_runningCalls.erase(running);
    }
    // Wakes all waiters, as several removals may be waiting for different listeners.
    m_callEnded.notify_all();
}

// The caller must hold m_mutex; it is not recursive, so locking it here would deadlock Remove.
bool TrackerListenerList::RunningElsewhere(TrackerListener* listener, std::thread::id self) const {
    return std::any_of(m_runningCalls.begin(), m_runningCalls.end(), [&](const RunningCall& call) {
        return call.listener == listener && call.thread != self;
    });
}

void TrackerListenerList::CallAndContain(const Call& call, TrackerListener& listener,
                                         const char* callbackName) {
    try {
        call(listener);
    } catch (const Norvek::ZAVException& failure) {
        LogCallbackFailure(callbackName, failure.full_description());
    } catch (const std::exception& failure) {
        LogCallbackFailure(callbackName, failure.what());
    } catch (...) {
        LogCallbackFailure(callbackName, "unknown exception");
    }
}
