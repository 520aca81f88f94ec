#pragma once
// The processing thread's list of registered listeners, in order of
// registration. Listeners are added and removed from any thread; the
// processing thread dispatches each frame and each mode report to them.
//
// Dispatch walks a copy of the list taken under the list's lock and calls
// the listeners outside that lock, so a callback may add or remove listeners
// (itself included) without deadlock. A listener removed while a dispatch is
// under way is skipped if its turn has not come yet, and Remove returns only
// when no call to it is running on another thread: once Remove has returned,
// the listener receives no further call and may be destroyed. An exception
// that escapes a callback (of any type) is logged and the dispatch goes on
// with the next listener.
//
// Lock order: the list's lock is a leaf. It is held only to copy or change
// the list and to book running calls; nothing else is locked and no callback
// runs while it is held. Dispatch may therefore be called with any lock held
// (the processing thread holds its processing lock, and for frames its data
// lock, while it dispatches). Remove, however, waits for calls running on
// other threads: it must not be called while holding a lock that a running
// callback may be waiting for, or the two threads wait for each other. For
// the same reason a callback must not remove a listener that another thread
// may be calling at that moment; the processing thread being the only
// dispatcher, only a removal from outside the callbacks ever has to wait.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "server/DoroMode.h"
#include "server/TrackerListener.h"

class TrackerListenerList {
public:
    // One callback of one listener, made by Dispatch for each registration.
    using Call = std::function<void(TrackerListener&)>;

    TrackerListenerList() = default;
    TrackerListenerList(const TrackerListenerList&) = delete;
    TrackerListenerList& operator=(const TrackerListenerList&) = delete;

    // Appends a registration; a listener added twice is called twice per
    // dispatch. A null listener is never registered.
    void Add(TrackerListener* listener);
    // Removes every registration of the listener, keeping the order of the
    // others, and waits until no call to it is running on another thread.
    // Nothing happens to the list when the listener is absent.
    void Remove(TrackerListener* listener);
    // The number of registrations.
    std::size_t Size() const;

    // Calls `call` once for every registration, in order of registration, on
    // the calling thread. `callbackName` names the callback in the log line
    // of a listener that throws.
    void Dispatch(const Call& call, const char* callbackName);
    // Reports a mode change: each listener's OnTrackerMode receives a
    // reference to a copy of its own, so one listener changing it affects
    // no other.
    void ReportMode(DoroMode mode);

private:
    struct Registration {
        std::uint64_t id;
        TrackerListener* listener;
    };
    struct RunningCall {
        TrackerListener* listener;
        std::thread::id thread;
    };
    class CallGuard;

    // Books a call to the registration unless it was removed since the copy
    // was taken; false when it was.
    bool BeginCall(const Registration& registration);
    // Ends the call booked by BeginCall and wakes waiting removals.
    void EndCall(TrackerListener* listener);
    // True while the listener is being called on a thread other than `self`.
    bool RunningElsewhere(TrackerListener* listener, std::thread::id self) const;
    static void CallAndContain(const Call& call, TrackerListener& listener,
                               const char* callbackName);

    mutable std::mutex m_mutex;           // guards every member below
    std::condition_variable m_callEnded;  // signalled whenever a call ends
    std::vector<Registration> m_registrations;
    std::vector<RunningCall> m_runningCalls;
    std::uint64_t m_nextId = 0;
};
