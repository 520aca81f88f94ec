/*
 * Runs the tracking service around one camera plug-in and one processing thread. Init finds and
 * loads the plug-in, then builds the TrackerProcess on it; Start and Pause keep a list of callers,
 * and the thread is paused when a Pause leaves that list empty. m_serverMutex serialises the life
 * cycle, mode switches and status queries, while m_runMutex guards the caller list and the
 * replacement of the process. Where both are held, the server lock is taken first; the reverse
 * order could deadlock.
 */
#include "server/DoroServer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

#include <Poco/Logger.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>

#include "cameras/CameraDevices.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "server/GrabberSearch.h"
#include "server/TrackerProcess.h"
#include "tracking/DeviceModelDB.h"

namespace Norvek {

DoroSignal DoroServer::m_nullsignal;

namespace {

const char* const kVersionInfo = "6.0.0.0-a7d3b90 (x64)";
const char* const kCameraPluginCategory = "Norvek::ICameraPlugin";
const char* const kNotInitialized = "The tracker has not been initialized.\n";

// Seconds since 1 January 1970, with microseconds.
double WallClockSeconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) /
           1e6;
}

}  // namespace

// The name is kept twice: m_grabberSpec stays as given, while StartGrabber overwrites
// m_grabberName with the part left after the folder is split off. No camera or thread is touched
// until Init.
DoroServer::DoroServer(const boost::filesystem::path& configFolder, const std::string& grabberName)
    : m_grabberName(grabberName), m_grabberSpec(grabberName), m_configFolder(configFolder) {
    if ((m_capabilities & kCapabilityLightAndShutter) != 0)
        LOG << "Capability: Adjust light and shutter" << std::endl;
    if ((m_capabilities & kCapabilityInterconnectable) != 0)
        LOG << "Capability: Interconnectable" << std::endl;
}

DoroServer::~DoroServer() {
    Shutdown();
}

// ---------------------------------------------------------------------------
// Life cycle

void DoroServer::Init() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // After a success a further call does nothing. After a failure m_process is still null, so the
    // next call repeats both the plug-in search and the thread start.
    if (m_process) return;
    try {
        StartGrabber();
    } catch (const TrackerException& e) {
        const std::string grabber = m_grabberName.empty() ? "Unknown" : m_grabberName;
        const std::string message = "Could not start grabbing subsystem (" + grabber +
                                    "). Stopping tracking server.\n" + e.full_description();
        throw TrackerException("Init", 1536, message.c_str());
    }
    try {
        StartTracker();
    } catch (const TrackerException& e) {
        const std::string message =
            std::string("Could not start tracker. Stopping tracking server.\n") +
            e.full_description();
        throw TrackerException("Init", 1547, message.c_str());
    }
}

// Resolves the grabber name to a configuration file, loads the plug-ins it lists and takes the
// first one of the camera category. A device-search name is replaced by candidate names made from
// the devices found; other names are looked up directly. Init calls this before StartTracker
// because the process is constructed with m_camera.
void DoroServer::StartGrabber() {
    GrabberSearch search;
    search.programFolder = boost::filesystem::path(KOA::GetExecutablePath()).parent_path();
    search.configFolder = m_configFolder;
    // The name as given at construction, so that a retried Init searches the
    // same folders as the first one.
    const GrabberName grabber = SplitGrabberName(m_grabberSpec);
    search.grabberFolder = grabber.folder;
    m_grabberName = grabber.name;

    std::string found;
    if (IsDeviceSearchName(m_grabberName)) {
        const CameraDeviceTable devices = RetrieveAvailableCameraDevices();
        if (devices.empty()) {
            throw NotFoundException(
                "StartGrabber", 854,
                "Tracker not properly connected. Unable to determine available camera devices.\n");
        }
        const std::vector<std::string> candidates = DeviceCandidateNames(devices);
        if (candidates.empty())
            throw NotFoundException("StartGrabber", 881, "Tracker not properly connected.\n");
        // Candidates are tried in the order of the list and the first one with a configuration
        // file wins, so that order decides which grabber is used when several would fit.
        for (const std::string& candidate : candidates) {
            found = FindGrabberConfig(candidate, search);
            if (!found.empty()) break;
        }
    } else {
        found = FindGrabberConfig(m_grabberName, search);
    }
    if (found.empty()) {
        const std::string message = "Suitable grabber configuration file " + search.fileName +
                                    " could not be found at the following locations:\n" +
                                    search.searched;
        throw NotFoundException("StartGrabber", 894, message.c_str());
    }

    try {
        m_loader.LoadPluginList(found);
    } catch (const CameraPluginLoaderException& e) {
        const std::string message =
            std::string("Unable to load grabber configuration file: ") + e.what() + ".\n";
        throw IOException("StartGrabber", 905, message.c_str());
    }
    std::vector<IPlugin*> plugins;
    m_loader.GetPluginsByCategory(kCameraPluginCategory, plugins);
    if (plugins.empty()) {
        throw NotFoundException("StartGrabber", 916,
                                "Could not retrieve plugin from grabber configuration matching the "
                                "Norvek::ICameraPlugin category.\n");
    }
    // The category guarantees the type.
    m_camera = static_cast<ICameraPlugin*>(plugins.front());
    // An exact comparison works here because -1.0 is a marker for missing camera settings, not a
    // measured size.
    if (m_camera->GetSensorPixelSize() == -1.0) {
        throw NotFoundException(
            "StartGrabber", 925,
            "Could not retrieve settings from grabber configuration matching the camera model.\n");
    }
    m_camera->SetLogger(Poco::Logger::get(m_camera->GetLoggerName()));
}

void DoroServer::StartTracker() {
    if (m_process) {
        if (!m_process->IsRunning()) m_process->StartThread();
        return;
    }
    // The thread begins in the paused mode, so no tracking happens until Start or SwitchMode asks
    // for it.
    auto process = std::make_unique<TrackerProcess>(m_configFolder, m_camera, DORO_MODE_PAUSED);
    // A thread that cannot be initialised is not kept: the server stays
    // uninitialised, so that Init can be tried again once the cameras are
    // back.
    if (!process->InitTrackerProcess())
        throw NotInitializedException("StartTracker", 1512,
                                      "Unable to initialize tracker process.\n");
    process->StartThread();
    // The process is published only after its thread was started. Start, Pause and the listener
    // calls hold just the run lock, so they see either no process or one that is ready to take a
    // mode.
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    m_process = std::move(process);
    m_initialized = true;
}

void DoroServer::Shutdown() {
    boost::unique_lock<boost::timed_mutex> lock(m_serverMutex, boost::defer_lock);
    // The one-second limit only decides whether the wait is logged; the lock is then awaited
    // without limit.
    if (!lock.timed_lock(boost::posix_time::seconds(1))) {
        // Another operation is inside the server and may use the processing
        // thread: it is stopped only once that operation has left.
        LOG << "Shutdown: the tracking server is busy; waiting for the running operation to end"
            << std::endl;
        lock.lock();
    }
    // The processing thread has ended before the settings are saved and the model database is
    // closed, so it cannot use either during those steps. When the destructor follows an explicit
    // Shutdown, this call finds no process and returns, and the save and close simply run again.
    StopProcess();
    std::string error;
    if (!TrackerConfig::Inst().Save(&error))
        LOG << "Shutdown: the tracker settings could not be saved (" << error << ")" << std::endl;
    DeviceModelDB::Inst()->Close();
}

void DoroServer::StopProcess() {
    std::unique_ptr<TrackerProcess> process;
    {
        boost::lock_guard<boost::timed_mutex> run(m_runMutex);
        m_initialized = false;
        // Moving the pointer out under the run lock makes the server look uninitialised at once:
        // Start and Pause return early and the listener calls throw. The slow join below runs
        // outside the lock, so none of them has to wait for it.
        process = std::move(m_process);
    }
    if (!process) return;
    process->StopThread();
    // The time limit (in effect the point at which a log line is due) does not abandon the thread;
    // process.reset() below still waits for it.
    process->TryJoinFor(1000);
    if (process->IsRunning()) {
        LOG << "Shutdown: the processing thread is still in a pass; waiting for it to end"
            << std::endl;
    }
    // The destructor waits for the loop to end before it frees anything.
    process.reset();
}

bool DoroServer::IsInitialized() {
    // Takes no lock, so it answers even while a long Init or Shutdown is running; the answer may
    // be out of date as soon as it is returned.
    return m_initialized;
}

void DoroServer::LoadModelDB(const std::string& path) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    DeviceModelDB::Inst()->Open(path);
}

void DoroServer::LoadTrackerConfig(const std::string& path) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // A missing file is normal: the settings keep their defaults and the
    // first save creates it.
    TrackerConfig::Inst().Load(path);
}

// ---------------------------------------------------------------------------
// Tracking callers

void DoroServer::Start(const TrackerListener* caller) {
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    // Old pauses go first. If a caller's Pause timed out and it now starts again, applying that
    // pause after the caller was added would remove it although its latest wish is to track.
    ApplyDeferredPauses();
    if (!m_process) return;
    // A caller is listed once however often it starts, so a single Pause undoes several Starts.
    if (std::find(m_trackingCallers.begin(), m_trackingCallers.end(), caller) ==
        m_trackingCallers.end())
        m_trackingCallers.push_back(caller);
    // A mode other than paused is kept: a caller that joins during training or image mode is
    // listed but does not switch the thread to tracking.
    if (m_process->GetMode() != DORO_MODE_PAUSED) {
        // A mode whose set-up failed (its cameras did not start) is set up
        // again rather than left without frames.
        if (m_process->ModeNeedsRepair()) m_process->Restart();
        return;
    }
    // Resuming starts afresh: models that a client announced for the last
    // run are gone.
    m_process->ResetExtModels();
    m_process->SetMode(DORO_MODE_TRACKING);
    // A negative time means that no status query has come in since tracking was resumed. This
    // store happens under the run lock, while the other users of m_lastPing hold the server lock,
    // so neither mutex alone protects the value and it is accessed through store and load.
    m_lastPing.store(-1.0);
}

void DoroServer::Pause(const TrackerListener* caller) {
    boost::unique_lock<boost::timed_mutex> run(m_runMutex, boost::defer_lock);
    if (run.timed_lock(boost::posix_time::seconds(2))) {
        ApplyDeferredPauses();
        PauseLocked(caller);
        return;
    }
    {
        // This mutex is held only for a push or a swap, so a caller that could not get the run
        // lock can leave its request without waiting for whoever holds that lock.
        std::lock_guard<std::mutex> deferred(m_deferredMutex);
        m_deferredPauses.push_back(caller);
    }
    LOG << "Pause: the run lock is busy; the caller is removed by the next Start or Pause"
        << std::endl;
    // The holder may have left between the time-out and the line above.
    if (run.try_lock()) ApplyDeferredPauses();
}

void DoroServer::ApplyDeferredPauses() {
    std::vector<const TrackerListener*> pauses;
    {
        std::lock_guard<std::mutex> deferred(m_deferredMutex);
        // The swap empties the queue, so each request is applied once. The pauses then run with
        // the queue mutex released, and a slow mode change does not hold up callers that are
        // queuing. The run lock must be held throughout, since PauseLocked changes the caller
        // list.
        pauses.swap(m_deferredPauses);
    }
    for (const TrackerListener* caller : pauses) PauseLocked(caller);
}

// Needs the run lock. With callers A and B listed, the pause of A only shortens the list; the
// pause of B empties it and stops the frame work. Without a process the request is dropped.
void DoroServer::PauseLocked(const TrackerListener* caller) {
    if (!m_process) return;
    m_trackingCallers.erase(std::remove(m_trackingCallers.begin(), m_trackingCallers.end(), caller),
                            m_trackingCallers.end());
    // The test is on the list, not on whether the caller was in it. SwitchMode adds no caller, so
    // a mode it set while the list was empty ends with the next Pause from anyone.
    if (m_trackingCallers.empty()) m_process->SetMode(DORO_MODE_PAUSED);
}

void DoroServer::AddTrackerListener(TrackerListener* listener) {
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    if (!m_process) {
        throw NotInitializedException(
            "AddTrackerListener", 1492,
            "Server has not been initialized. Please call Init() before adding a listener.\n");
    }
    // The server keeps no listener list of its own. Listeners are registered with the current
    // process, so they have to be added again after a Shutdown and a new Init.
    m_process->AddListener(listener);
}

void DoroServer::RemoveTrackerListener(TrackerListener* listener) {
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    if (!m_process) {
        throw NotInitializedException(
            "RemoveTrackerListener", 1500,
            "Server has not been initialized. Please call Init() before removing a listener.\n");
    }
    m_process->RemoveListener(listener);
}

// ---------------------------------------------------------------------------
// Modes

void DoroServer::SwitchMode(DoroCommand command) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    DoroMode mode = DORO_MODE_PAUSED;
    // Both stop commands lead to tracking, not to paused and not to the mode that ran before.
    switch (command) {
        case CMD_START_TRAINING:
            mode = DORO_MODE_TRAINING;
            break;
        case CMD_STOP_TRAINING:
            mode = DORO_MODE_TRACKING;
            break;
        case CMD_START_IMAGE_MODE:
            mode = DORO_MODE_IMAGE;
            break;
        case CMD_STOP_IMAGE_MODE:
            mode = DORO_MODE_TRACKING;
            break;
        default: {
            const std::string message = "Invalid mode provided (" +
                                        std::to_string(static_cast<std::int32_t>(command)) + ").\n";
            throw InvalidDataException("SwitchMode", 1116, message.c_str());
        }
    }
    // The command is translated before this lock is taken, so an invalid one throws without
    // disturbing the running mode or waiting for Start and Pause.
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    RequireProcess("SwitchMode", __LINE__).SetMode(mode);
}

DoroMode DoroServer::GetTrackerMode() {
    return RequireProcess("GetTrackerMode", __LINE__).GetMode();
}

// ---------------------------------------------------------------------------
// Health and identity

int DoroServer::SystemCheck() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Tested here because CameraStatus throws without a plug-in, whereas this check reports that
    // case as a code.
    if (m_camera == nullptr) return kCheckNoPlugin;
    const int status = CameraStatus("SystemCheck", __LINE__);
    if (status == TrackerProcess::kStatusReady) {
        // A thread that sits in error mode, or in a mode whose set-up failed,
        // does no frame work, whatever the plug-in says now.
        const bool running = m_process && m_process->IsRunning() &&
                             m_process->GetMode() != DORO_MODE_ERROR &&
                             !m_process->ModeNeedsRepair();
        return running ? kCheckReady : kCheckNotRunning;
    }
    // Plug-in states 1 to 7 map to the check codes 29 to 35; state 3, for example, gives 31.
    if (status >= 1 && status <= 7) return 28 + status;
    if (status == TrackerProcess::kStatusWaiting) return kCheckCamerasWaiting;
    // Any status not matched above is reported as if there were no plug-in.
    return kCheckNoPlugin;
}

TrackerStatus DoroServer::GetTrackerStatus() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    TrackerStatus status;
    status.mode = 2;
    // Only the low eight bits are kept, so a status of -1 would be delivered as 255.
    status.status = static_cast<std::uint8_t>(CameraStatus("GetTrackerStatus", __LINE__) & 0xFF);
    // Stored after the status was read: a query that throws for want of a camera does not count as
    // a ping.
    m_lastPing.store(WallClockSeconds());
    return status;
}

void DoroServer::ResetLastPing() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    m_lastPing.store(-1.0);
}

double DoroServer::GetLastPing() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return m_lastPing.load();
}

std::string DoroServer::GetVersionInfo() {
    return kVersionInfo;
}

unsigned int DoroServer::GetCapabilities() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return m_capabilities;
}

void DoroServer::GetLog(std::string& previous, std::string& current) {
    // Both results are file paths, not log text, and neither file is checked for existence.
    previous = (m_configFolder / "zavtrack.log-").string();
    current = (m_configFolder / "zavtrack.log").string();
}

TrackerData DoroServer::GetTrackerData() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return RequireProcess("GetTrackerData", __LINE__).GetTrackerData();
}

// ---------------------------------------------------------------------------
// Helpers

TrackerProcess& DoroServer::RequireProcess(const char* function, int line) {
    // The function name and line come from the caller, so the exception points at the operation
    // that was refused. The returned reference is valid only until StopProcess takes the process
    // away and must not be stored.
    if (!m_process) throw NotInitializedException(function, line, kNotInitialized);
    return *m_process;
}

// Pairs the plug-in with the process's plug-in lock, which is held for as long as the returned
// object lives. Without a process there is no processing thread to keep out, so the lock is an
// empty one. The process must not be destroyed while the result is in use.
DoroServer::LockedCamera DoroServer::LockCamera(const char* function, int line) {
    if (m_camera == nullptr) throw NotInitializedException(function, line, kNotInitialized);
    return LockedCamera(*m_camera,
                        m_process ? m_process->LockPlugin() : std::unique_lock<std::mutex>());
}

int DoroServer::CameraStatus(const char* function, int line) {
    if (m_camera == nullptr) throw NotInitializedException(function, line, kNotInitialized);
    if (m_process) {
        // A status already recorded by the process is preferred, which spares a wait for the
        // plug-in lock. It is absent when nothing has been recorded, and then the plug-in is asked
        // directly.
        if (const std::optional<int> status = m_process->LastCameraStatus()) return *status;
    }
    // The temporary lives to the end of this statement, so the plug-in stays locked until
    // GetStatus has returned.
    return LockCamera(function, line)->GetStatus();
}

}  // namespace Norvek
