#pragma once
// The update check: once per start, on a thread of its own, the client
// fetches its maker's update descriptor and tells its listeners whether a
// newer version is offered, none is, or the check failed. It downloads and
// installs nothing.
//
// Ownership: what the check's thread uses (the texts and the listener list)
// lives in a shared state that the thread co-owns, so the checker may be
// destroyed while the thread still waits (in a host-name lookup, say). The
// destructor never waits for the fetch: it takes the listeners off the
// state, waiting only for a listener call that is running at that moment,
// and the thread then ends without calling anyone.
//
// Threads: the setters, AddListener, RemoveListener, Start and the
// destructor run on the owner's thread. The listeners are called on the
// check's thread, outside every lock of the checker; a listener must not
// destroy the checker or remove itself from inside its call (it would only
// be removed for later calls). The state's one mutex is a leaf lock.

#include <memory>
#include <string>

class IAutoUpdateListener {
public:
    // A newer version of this application is offered and was not skipped.
    virtual void OnUpdateAvailable(const std::string& company, const std::string& application,
                                   const std::string& location, const std::string& version,
                                   const std::string& offered) = 0;
    // The descriptor was fetched but offers nothing to act on.
    virtual void OnNoUpdate() = 0;
    // The descriptor could not be fetched.
    virtual void OnUpdateFailed() = 0;

protected:
    ~IAutoUpdateListener() = default;
};

class AutoUpdate {
public:
    AutoUpdate();
    ~AutoUpdate();
    AutoUpdate(const AutoUpdate&) = delete;
    AutoUpdate& operator=(const AutoUpdate&) = delete;

    // The descriptor's location, "http://" host path.
    void SetUrl(const std::string& url);
    void SetApplication(const std::string& company, const std::string& application,
                        const std::string& version);
    // The offered version text the user chose to skip.
    void SetIgnoredVersion(const std::string& version);
    // Appends a listener (not owned); one added twice is called twice.
    void AddListener(IAutoUpdateListener* listener);
    // Removes its first occurrence; when a listener call is running on the
    // check's thread, waits for it, so the removed listener may go at once.
    void RemoveListener(IAutoUpdateListener* listener);

    // Starts the check on its own thread with the texts set so far and
    // returns at once; later calls do nothing.
    void Start();
    // The check itself on the calling thread: fetch, read, compare, then
    // exactly one listener operation, for every listener in order.
    void Run();

    // Checks whose thread has not ended yet, in the whole process.
    static int RunningChecks();

private:
    struct State;
    std::shared_ptr<State> m_state;
};
