#pragma once
// A list of listeners that receive the records of one event source, and the
// dispatch of one record to all of them.
//
// The list is guarded by a mutex of the owner's choice: a shared mutex when
// listeners come and go on other threads than the one that dispatches,
// NullMutex when everything happens on one thread. Listeners are not owned.
//
// A dispatch pass copies the list under the lock and calls the listeners
// from that copy with no lock held, so a listener may add or remove
// listeners (itself included) from inside its callback, and a slow listener
// never blocks registration. The derived class says how one record reaches
// one listener (Notify). An exception that escapes a listener is logged and
// the pass goes on with the next listener: one faulty listener must neither
// starve the others nor unwind through the thread that dispatches.
//
// Removal is final: once RemoveListener returns, no pass calls the listener
// again, so its owner may destroy it. A pass that another thread is running
// with the old list is waited for (unless the caller is itself inside a
// pass, where waiting could wait for its own caller).

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/Logger.h"

namespace KOA {

// A mutex whose operations do nothing, for a message source used from one
// thread only.
class NullMutex {
public:
    void lock() {}
    bool try_lock() { return true; }
    void unlock() {}
    void lock_shared() {}
    bool try_lock_shared() { return true; }
    void unlock_shared() {}
};

namespace detail {

// Whether a mutex type offers shared (reader) locking.
template <class M, class = void>
struct HasSharedLock : std::false_type {};
template <class M>
struct HasSharedLock<M, std::void_t<decltype(std::declval<M&>().lock_shared()),
                                    decltype(std::declval<M&>().unlock_shared())>>
    : std::true_type {};

}  // namespace detail

template <class Listener, class Data, class Mutex = NullMutex>
class MessageSource {
public:
    MessageSource() = default;
    virtual ~MessageSource() = default;
    MessageSource(const MessageSource&) = delete;
    MessageSource& operator=(const MessageSource&) = delete;

    // Appends the listener unless it is already listed. A null listener is
    // refused. True when the listener was appended.
    bool AddListener(Listener* listener) {
        if (listener == nullptr) return false;
        std::unique_lock<Mutex> lock(m_mutex);
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end()) {
            return false;
        }
        m_listeners.push_back(listener);
        return true;
    }

    // Removes the listener; the others keep their order. True when it was
    // listed. On return no pass of another thread calls it any more.
    bool RemoveListener(Listener* listener) {
        bool removed = false;
        {
            std::unique_lock<Mutex> lock(m_mutex);
            const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
            if (found != m_listeners.end()) {
                m_listeners.erase(found);
                removed = true;
            }
        }
        if (removed) WaitForEarlierPasses();
        return removed;
    }

    // Hands the record to every listener, in the order they were added.
    void NotifyListeners(const Data& data) {
        PassGuard pass(*this);
        for (Listener* listener : Snapshot()) {
            // A listener that an earlier callback of this pass removed (and
            // may have destroyed) is skipped.
            if (!IsListed(listener)) continue;
            try {
                Notify(listener, data);
            } catch (const std::exception& e) {
                LOG << "A listener failed: " << e.what() << std::endl;
            } catch (...) {
                LOG << "A listener failed with an unknown exception" << std::endl;
            }
        }
    }

    std::size_t ListenerCount() const {
        SharedLock lock(m_mutex);
        return m_listeners.size();
    }

protected:
    // Delivers one record to one listener.
    virtual void Notify(Listener* listener, const Data& data) = 0;

private:
    // NullMutex marks single-threaded use: nothing to wait for.
    static constexpr bool kTracksPasses = !std::is_same<Mutex, NullMutex>::value;

    // Takes the mutex shared where the type allows it, exclusive otherwise.
    class SharedLock {
    public:
        explicit SharedLock(Mutex& mutex) : m_lockedMutex(mutex) {
            if constexpr (detail::HasSharedLock<Mutex>::value) {
                m_lockedMutex.lock_shared();
            } else {
                m_lockedMutex.lock();
            }
        }
        ~SharedLock() {
            if constexpr (detail::HasSharedLock<Mutex>::value) {
                m_lockedMutex.unlock_shared();
            } else {
                m_lockedMutex.unlock();
            }
        }
        SharedLock(const SharedLock&) = delete;
        SharedLock& operator=(const SharedLock&) = delete;

    private:
        Mutex& m_lockedMutex;
    };

    struct ActivePass {
        std::uint64_t number;
        std::thread::id thread;
    };

    // Registers a pass for its lifetime, before it copies the list: a
    // removal that finds no earlier pass knows that every later pass copies
    // the list without the removed listener.
    class PassGuard {
    public:
        explicit PassGuard(MessageSource& source) : m_source(source) {
            if constexpr (kTracksPasses) {
                std::lock_guard<std::mutex> lock(m_source.m_passMutex);
                m_number = m_source.m_nextPass++;
                m_source.m_passes.push_back({m_number, std::this_thread::get_id()});
            }
        }
        ~PassGuard() {
            if constexpr (kTracksPasses) {
                {
                    std::lock_guard<std::mutex> lock(m_source.m_passMutex);
                    auto& passes = m_source.m_passes;
                    passes.erase(
                        std::find_if(passes.begin(), passes.end(),
                                     [this](const ActivePass& p) { return p.number == m_number; }));
                }
                m_source.m_passEnded.notify_all();
            }
        }
        PassGuard(const PassGuard&) = delete;
        PassGuard& operator=(const PassGuard&) = delete;

    private:
        MessageSource& m_source;
        std::uint64_t m_number = 0;
    };

    bool IsListed(Listener* listener) const {
        SharedLock lock(m_mutex);
        return std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end();
    }

    std::vector<Listener*> Snapshot() const {
        SharedLock lock(m_mutex);
        return m_listeners;
    }

    // Waits until the passes of other threads that began before the removal
    // have ended. Called inside a pass of its own thread, it does not wait:
    // two dispatching threads must never wait for each other.
    void WaitForEarlierPasses() {
        if constexpr (kTracksPasses) {
            const std::thread::id self = std::this_thread::get_id();
            std::unique_lock<std::mutex> lock(m_passMutex);
            const auto onThisThread = [self](const ActivePass& p) { return p.thread == self; };
            if (std::any_of(m_passes.begin(), m_passes.end(), onThisThread)) return;
            const std::uint64_t removedBefore = m_nextPass;
            m_passEnded.wait(lock, [this, removedBefore] {
                return std::none_of(
                    m_passes.begin(), m_passes.end(),
                    [removedBefore](const ActivePass& p) { return p.number < removedBefore; });
            });
        }
    }

    mutable Mutex m_mutex;
    std::vector<Listener*> m_listeners;  // in registration order; guarded by m_mutex

    // Lock order: m_mutex is never held while m_passMutex is taken, nor the
    // other way round. m_passMutex guards m_passes and m_nextPass.
    std::mutex m_passMutex;
    std::condition_variable m_passEnded;
    std::vector<ActivePass> m_passes;
    std::uint64_t m_nextPass = 0;
};

}  // namespace KOA
