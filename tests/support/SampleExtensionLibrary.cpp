// A client extension library for the tests: two extension classes in its
// manifest, each counting its Initialize calls and the tracking frames it
// receives, and keeping the interfaces it was handed. The objects stay
// listed here for the life of the library.

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include <Poco/ClassLibrary.h>

#include "shell/IZAVTrackExtension.h"
#include "support/SampleExtension.h"

namespace {

class SampleExtension;

std::mutex g_mutex;
// Never destroyed: the objects live to the end of the process, and stay
// reachable through this list until then.
std::vector<SampleExtension*>& g_objects = *new std::vector<SampleExtension*>();

class SampleExtension : public IZAVTrackExtension {
public:
    explicit SampleExtension(const char* className) : m_className(className) {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_objects.push_back(this);
    }
    void Initialize(ClientUI* ui, ZAVInterface* tracker) override {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++m_initializeCalls;
        m_ui = ui;
        m_tracker = tracker;
    }
    void OnTrackerData(const DoroClientData& /*record*/, const TrackerData& /*data*/) override {
        ++m_frames;
    }
    void Fill(SampleExtensionState& state) const {
        std::strncpy(state.className, m_className, sizeof state.className - 1);
        state.className[sizeof state.className - 1] = '\0';
        state.initializeCalls = m_initializeCalls;
        state.ui = m_ui;
        state.tracker = m_tracker;
        state.trackerFrames = m_frames.load();
    }

private:
    const char* m_className;
    int m_initializeCalls = 0;
    void* m_ui = nullptr;
    void* m_tracker = nullptr;
    std::atomic<int> m_frames{0};
};

class SampleExtensionA : public SampleExtension {
public:
    SampleExtensionA() : SampleExtension("SampleExtensionA") {}
};

class SampleExtensionB : public SampleExtension {
public:
    SampleExtensionB() : SampleExtension("SampleExtensionB") {}
};

}  // namespace

POCO_BEGIN_MANIFEST(IZAVTrackExtension)
POCO_EXPORT_CLASS(SampleExtensionA)
POCO_EXPORT_CLASS(SampleExtensionB)
POCO_END_MANIFEST

extern "C" __attribute__((visibility("default"))) int zavSampleExtensionCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return static_cast<int>(g_objects.size());
}

extern "C" __attribute__((visibility("default"))) bool zavSampleExtensionState(
    int index, SampleExtensionState* state) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (index < 0 || index >= static_cast<int>(g_objects.size()) || state == nullptr) return false;
    g_objects[index]->Fill(*state);
    return true;
}
