/*
 * Runs one update check and reports its outcome to the listeners as a single event. Start and Run
 * both copy the texts under the lock and pass them to State::Check, Start on a detached thread and
 * Run on the caller's. Check hands the outcome to State::Notify, whose count of running calls is
 * what RemoveListener and the destructor wait on.
 */
#include "shell/AutoUpdate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "shell/UpdateDescriptor.h"
#include "shell/UpdateFetch.h"

namespace {

// Process-wide and atomic, since a detached check can outlive its AutoUpdate and lowers the count
// without a lock.
std::atomic<int> g_runningChecks{0};

}  // namespace

struct AutoUpdate::State {
    // Written by the owner before Start; the check works on a copy.
    std::string url;
    UpdateApplication application;

    std::mutex mutex;
    std::condition_variable callsDone;
    std::vector<IAutoUpdateListener*> listeners;
    bool ownerGone = false;
    bool started = false;
    // Listener calls running now, and the thread that makes them.
    int calling = 0;
    std::thread::id callingThread;

    // Calls `call` on a copy of the listener list, outside the lock; nothing
    // once the owner is gone.
    template <class Call>
    void Notify(Call call) {
        std::vector<IAutoUpdateListener*> copy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ownerGone) return;
            copy = listeners;
            // Raised in the same locked section as the copy: a RemoveListener that gets the lock
            // next sees calling at 1 and waits until the copy is finished with.
            ++calling;
            callingThread = std::this_thread::get_id();
        }
        for (IAutoUpdateListener* listener : copy) call(*listener);
        {
            std::lock_guard<std::mutex> lock(mutex);
            --calling;
        }
        callsDone.notify_all();
    }

    // With the lock held: waits until no listener call runs, unless the
    // caller is that call's own thread.
    void WaitForCalls(std::unique_lock<std::mutex>& lock) {
        // Without the thread test, a listener that removes itself during its call would wait for
        // that call to end, which is forever.
        callsDone.wait(
            lock, [this] { return calling == 0 || callingThread == std::this_thread::get_id(); });
    }

    // The check with the texts given: fetch, read, compare, one event.
    void Check(const std::string& checkUrl, const UpdateApplication& own) {
        std::string body;
        if (!FetchUpdateDescriptor(checkUrl, body)) {
            Notify([](IAutoUpdateListener& l) { l.OnUpdateFailed(); });
            return;
        }
        const UpdateOffer offer = EvaluateUpdateDescriptor(body, own);
        if (!offer.available) {
            Notify([](IAutoUpdateListener& l) { l.OnNoUpdate(); });
            return;
        }
        Notify([&](IAutoUpdateListener& l) {
            l.OnUpdateAvailable(own.company, own.application, offer.location, own.currentVersion,
                                offer.offered);
        });
    }
};

AutoUpdate::AutoUpdate() : m_state(std::make_shared<State>()) {}

AutoUpdate::~AutoUpdate() {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    // Set before the wait, which releases the mutex: a Notify that gets in meanwhile, or after a
    // slow fetch, returns without calling anyone.
    m_state->ownerGone = true;
    m_state->listeners.clear();
    m_state->WaitForCalls(lock);
}

void AutoUpdate::SetUrl(const std::string& url) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->url = url;
}

void AutoUpdate::SetApplication(const std::string& company, const std::string& application,
                                const std::string& version) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->application.company = company;
    m_state->application.application = application;
    m_state->application.currentVersion = version;
}

void AutoUpdate::SetIgnoredVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->application.skippedVersion = version;
}

void AutoUpdate::AddListener(IAutoUpdateListener* listener) {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->listeners.push_back(listener);
}

void AutoUpdate::RemoveListener(IAutoUpdateListener* listener) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto& listeners = m_state->listeners;
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    // Erased before waiting, so a Notify that starts during the wait copies a list without this
    // entry. A pointer that is not in the list still waits.
    if (found != listeners.end()) listeners.erase(found);
    m_state->WaitForCalls(lock);
}

void AutoUpdate::Start() {
    std::string url;
    UpdateApplication application;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->started) return;
        m_state->started = true;
        url = m_state->url;
        application = m_state->application;
    }
    // The thread captures the state and not this, because the AutoUpdate may be destroyed before
    // the fetch ends.
    std::shared_ptr<State> state = m_state;
    // Counted before the thread exists, so its decrement cannot come first and take the count to
    // -1.
    ++g_runningChecks;
    try {
        std::thread([state, url, application] {
            state->Check(url, application);
            --g_runningChecks;
        }).detach();
    } catch (const std::system_error&) {
        // No thread for the check: it counts as a failed check.
        --g_runningChecks;
        // Here the listeners run on the caller's thread, before Start returns.
        state->Notify([](IAutoUpdateListener& l) { l.OnUpdateFailed(); });
    }
}

// Ignores the started flag, so it can be repeated, and is not counted in RunningChecks.
void AutoUpdate::Run() {
    std::string url;
    UpdateApplication application;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        url = m_state->url;
        application = m_state->application;
    }
    m_state->Check(url, application);
}

int AutoUpdate::RunningChecks() {
    return g_runningChecks.load();
}
