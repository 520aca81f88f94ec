#include "simcam/SimTrackingUnit.h"

#include <pthread.h>

#include <chrono>
#include <utility>

#include "foundation/TrackerConfig.h"
#include "tracking/Tracker.h"

namespace simunit {

namespace {

const char* const kTriggering = "Triggering";
const char* const kTriggerFrequency = "TriggerFrequency";

}  // namespace

SimTrackingUnit::SimTrackingUnit(const std::string& folderPath,
                                 const std::vector<TargetSetup>& targets, UnitOptions options)
    : SimCameraUnit(folderPath, targets, std::move(options)) {
    TrackerConfig& config = TrackerConfig::Inst();
    m_hadTriggerFrequency = config.GetTriggerFrequency(m_triggerFrequency);
    // The simulated cameras run at the options' rate from their settings on.
    if (camera != nullptr) config.SetTriggerFrequency(static_cast<float>(camera->GetFramerate()));

    // As a tracking server does: created paused, initialised once, then
    // switched to tracking, which starts the cameras and builds the tracker
    // over the active models.
    process = std::make_unique<TrackerProcess>(folder, camera, DORO_MODE_PAUSED);
    process->AddListener(&m_listener);
    const bool initialised = process->InitTrackerProcess();
    process->SetMode(DORO_MODE_TRACKING);
    ok = ok && initialised && process->GetMode() == DORO_MODE_TRACKING;
}

SimTrackingUnit::~SimTrackingUnit() {
    // The thread's destructor ends the loop and waits for it; the cameras
    // and the database (the base's) go afterwards.
    process.reset();
    TrackerConfig& config = TrackerConfig::Inst();
    if (m_hadTriggerFrequency) {
        config.SetTriggerFrequency(m_triggerFrequency);
    } else {
        config.GetConfigFile().DeleteKey(kTriggerFrequency, kTriggering);
    }
}

void SimTrackingUnit::Pass() {
    if (process->IsRunning()) {
        WaitForFrames(1);
    } else {
        // The detector of this pass's Track, if the pass tracks; cleared so
        // that one of an earlier unit or pass is never taken for it.
        Tracker::m_detector = nullptr;
        process->Run();
        m_detector = Tracker::m_detector;
    }
    FetchTruth();
}

void SimTrackingUnit::StartThread(bool withTruth) {
    {
        std::lock_guard<std::mutex> lock(m_listener.mutex);
        m_listener.threaded = true;
        m_listener.withTruth = withTruth;
    }
    m_detector = nullptr;
    process->StartThread();
}

void SimTrackingUnit::StopThread() {
    process->StopThread();
    process->TryJoinFor(5000);
    if (process->IsRunning()) return;
    // The ended thread's CPU clock is no longer valid.
    std::lock_guard<std::mutex> lock(m_listener.mutex);
    m_listener.clockKnown = false;
}

bool SimTrackingUnit::WaitForFrames(long count, double seconds) {
    std::unique_lock<std::mutex> lock(m_listener.mutex);
    const long target = m_listener.frames + count;
    return m_listener.arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                                       [this, target] { return m_listener.frames >= target; });
}

void SimTrackingUnit::SetFiltering(bool on) {
    if (on) {
        process->EnableFiltering();
    } else {
        process->DisableFiltering();
    }
}

void SimTrackingUnit::Latest(TrackerData& frame, SimCamTruth& frameTruth) const {
    std::lock_guard<std::mutex> lock(m_listener.mutex);
    frame = m_listener.frame;
    frameTruth = m_listener.frameTruth;
}

long SimTrackingUnit::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_listener.mutex);
    return m_listener.frames;
}

const DevicePose* SimTrackingUnit::Pose(const std::string& name) const {
    for (const DevicePose& pose : m_listener.frame.target_poses) {
        if (pose.name == name) return &pose;
    }
    return nullptr;
}

double SimTrackingUnit::ProcessingCpuSeconds() const {
    clockid_t clock{};
    {
        std::lock_guard<std::mutex> lock(m_listener.mutex);
        if (!m_listener.clockKnown) return -1.0;
        clock = m_listener.cpuClock;
    }
    timespec used{};
    if (clock_gettime(clock, &used) != 0) return -1.0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

void SimTrackingUnit::Listener::OnTrackerData(TrackerData& data) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        frame = data;
        ++frames;
        if (withTruth && m_unit.truthOf != nullptr) m_unit.truthOf(m_unit.camera, &frameTruth);
        // This runs on the processing thread: its CPU clock is the one to
        // read from outside.
        if (threaded && !clockKnown && pthread_getcpuclockid(pthread_self(), &cpuClock) == 0) {
            clockKnown = true;
        }
    }
    arrived.notify_all();
}

void SimTrackingUnit::Listener::OnTrainerData(TrainerData& data) {
    std::lock_guard<std::mutex> lock(mutex);
    trainerFrame = data;
}

}  // namespace simunit
