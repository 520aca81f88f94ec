#include "server/TrackerProcess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <thread>

#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include "cameras/PointDetector.h"
#include "foundation/Logger.h"
#include "foundation/QuotedFolder.h"
#include "foundation/TrackerConfig.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/Tracker.h"
#include "tracking/Trainer.h"

namespace {

// Pauses after a pass: short while frames flow, longer while nothing can.
const float kPassPauseMs = 1.0f;
const float kIdlePauseMs = 10.0f;
// Length of the frame-rate measuring window, microseconds.
const double kMeasureWindowUs = 4000000.0;
const float kDefaultTriggerFrequency = 30.0f;

double SystemSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

double MonotonicSeconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 1e6;
}

// Whether the copy already holds this plug-in image. The frame stamps tell
// cheaply when they differ, but a plug-in need not stamp its frames (frame
// id and time may stay 0), so equal stamps are confirmed by the pixels: an
// image is new exactly when the plug-in delivered other pixels.
bool SameImage(const CameraImage& copy, const CameraImage& image) {
    if (copy.frameid() != image.frameid() || copy.time() != image.time() ||
        copy.width != image.width || copy.height != image.height)
        return false;
    if (copy.data == nullptr || image.data == nullptr) return copy.data == image.data;
    const size_t bytes = static_cast<size_t>(image.width) * image.height;
    return std::equal(image.data, image.data + bytes, copy.data);
}

}  // namespace

TrackerProcess::TrackerProcess(const boost::filesystem::path& configFolder,
                               Norvek::ICameraPlugin* plugin, DoroMode mode)
    : m_mode(mode),
      m_plugin(plugin),
      m_frameClock(MonotonicSeconds),
      m_clock(SystemSeconds),
      m_configFolder(configFolder.string()) {
    RestartFrameWindow();
    if (m_plugin != nullptr) {
        if (!m_plugin->Start()) ForceMode(DORO_MODE_ERROR);
        m_plugin->Pause();
    }
    InitTrackerParams();
}

TrackerProcess::~TrackerProcess() {
    // The loop may be in a pass that uses every member below: it must have
    // ended before anything is freed.
    StopThread();
    Join();
    m_detector.reset();
    m_tracker.reset();
    m_trainer.reset();
    m_cameraImages.clear();
}

void TrackerProcess::TryJoinFor(int milliseconds) {
    boost::thread* thread = nullptr;
    {
        boost::lock_guard<boost::mutex> lock(m_startLock);
        thread = m_thread;
    }
    if (thread == nullptr) return;
    if (thread->get_id() == boost::this_thread::get_id()) {
        throw boost::thread_resource_error(EDEADLK, "boost thread: trying joining itself");
    }
    // The body clears the running flag as its last step, so once the flag is
    // down the join below returns at once.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (IsRunning()) {
        if (std::chrono::steady_clock::now() >= deadline) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread->join();
}

std::unique_lock<std::mutex> TrackerProcess::LockPlugin() {
    {
        boost::lock_guard<boost::mutex> lock(m_startLock);
        if (m_thread != nullptr && m_thread->get_id() == boost::this_thread::get_id()) return {};
    }
    return std::unique_lock<std::mutex>(m_processMutex);
}

void TrackerProcess::Restart() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    InitTrackerProcess();
}

void TrackerProcess::ShutdownDetector() {
    m_lastCameraStatus.store(kNoCameraStatus);
    if (!m_detector) return;
    m_detector->StopCameras();
    m_detector.reset();
}

void TrackerProcess::StopGrabbers() {
    if (m_detector) ShutdownDetector();
}

void TrackerProcess::InitTrackerParams() {
    TrackerConfig& config = TrackerConfig::Inst();
    unsigned pointsToMatch = m_modelPointsToMatch.load();
    config.GetModelpointsToMatch(pointsToMatch);
    m_modelPointsToMatch.store(pointsToMatch);
    m_detectorSettings.Derive(m_plugin);
    PublishDerivedParams();
    if (m_plugin == nullptr) return;

    float framerate = kDefaultTriggerFrequency;
    config.GetTriggerFrequency(framerate);
    m_plugin->SetFramerate(framerate);

    double lower = 0.0;
    double upper = 0.0;
    m_plugin->GetShutterRange(lower, upper);
    float shutter = static_cast<float>(lower + static_cast<float>(upper - lower) * 0.5f);
    config.GetExposure(shutter);
    m_plugin->SetShutter(shutter);
}

bool TrackerProcess::InitTrackerProcess() {
    const bool entered = SetUpMode();
    m_setUpFailed.store(!entered);
    return entered;
}

bool TrackerProcess::SetUpMode() {
    if (m_plugin == nullptr) {
        ForceMode(DORO_MODE_ERROR);
        return false;
    }
    if (m_detector) {
        m_plugin->Idle();
        const int status = m_plugin->GetStatus();
        if (status == kStatusWaiting) return false;
        if (status != kStatusReady) {
            m_plugin->Stop();
            ShutdownDetector();
        }
    }
    if (!m_detector && !CreateDetector()) return false;
    m_detector->Reset();

    switch (GetMode()) {
        case DORO_MODE_PAUSED:
            m_plugin->Pause();
            break;
        case DORO_MODE_TRACKING:
            if (!EnterTracking()) return false;
            break;
        case DORO_MODE_TRAINING:
            if (!EnterTraining()) return false;
            break;
        default:
            // Modes without a tracker or trainer: the cameras are neither started nor
            // paused, and every marker of an image is kept.
            InitTrackerParams();
            m_detectorSettings.ApplyImageModeSettings(*m_detector);
            break;
    }
    RestartFrameWindow();
    return true;
}

void TrackerProcess::RestartFrameWindow() {
    m_frameWindowStart = m_frameClock();
    m_frameCount = 0;
}

void TrackerProcess::SetFrameClock(Clock clock) {
    m_frameClock = std::move(clock);
    RestartFrameWindow();
}

bool TrackerProcess::ModeNeedsRepair() const {
    const DoroMode mode = GetMode();
    const bool framesExpected =
        mode == DORO_MODE_TRAINING || mode == DORO_MODE_TRACKING || mode == DORO_MODE_IMAGE;
    return framesExpected && m_setUpFailed.load();
}

void TrackerProcess::RepairMode() {
    // Lost cameras (mode 5) and faults (mode 4) have been handled by the
    // status check; a detector exists whenever the mode still expects
    // frames, so this never re-creates one (and logs no line) per pass.
    if (!m_detector || !ModeNeedsRepair()) return;
    // Logged once per run of failed attempts, not at every pass.
    if (!m_repairing)
        LOG << "Setting up mode " << static_cast<int>(GetMode()) << " again" << std::endl;
    m_repairing = !InitTrackerProcess();
}

bool TrackerProcess::CreateDetector() {
    LOG << "Initializing detector with path " << QuotedFolder(m_configFolder) << std::endl;
    m_detector = std::make_unique<PointDetector>(m_configFolder, m_plugin);
    m_detector->timeMatching = true;
    LOG << "Initialize cameras" << std::endl;
    if (m_detector->InitCameras("derovazo", false)) return true;
    // Disconnected cameras keep the detector for the wait; anything else is
    // an error.
    if (m_plugin->GetStatus() == kStatusWaiting) return false;
    ShutdownDetector();
    ForceMode(DORO_MODE_ERROR);
    return false;
}

bool TrackerProcess::EnterTracking() {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    if (!m_plugin->Start()) {
        FailCameraStart();
        return false;
    }
    InitTrackerParams();
    m_tracker = std::make_unique<Tracker>();
    m_tracker->Init(m_positionFilterStrength.load(), m_orientationFilterStrength.load(),
                    m_filterRanges[0], m_filterRanges[1], m_filterRanges[2], m_filterRanges[3]);
    m_tracker->tremorFilterEnabled = m_tremorFilter.load();
    m_tracker->filteringEnabled = m_filtering.load();
    m_tracker->SetModelPointsToMatch(m_modelPointsToMatch.load());
    m_detectorSettings.ApplyTrackingSettings(*m_detector);
    return true;
}

bool TrackerProcess::EnterTraining() {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    if (!m_plugin->Start()) {
        FailCameraStart();
        return false;
    }
    InitTrackerParams();
    m_tracker.reset();
    m_trainer = std::make_unique<Trainer>();
    m_trainer->Init();
    m_detectorSettings.ApplyTrainingSettings(*m_detector);
    return true;
}

void TrackerProcess::FailCameraStart() {
    if (m_plugin->GetStatus() == kStatusWaiting) return;
    ShutdownDetector();
    ForceMode(DORO_MODE_ERROR);
}

void TrackerProcess::SetMode(DoroMode mode) {
    if (mode == GetMode()) return;
    std::lock_guard<std::mutex> lock(m_processMutex);
    const DoroMode old = GetMode();
    m_mode.store(mode);
    InitTrackerProcess();
    const DoroMode now = GetMode();
    if (now != old) {
        std::lock_guard<std::mutex> reports(m_reportsMutex);
        m_pendingReports.push_back(now);
    }
}

void TrackerProcess::ForceMode(DoroMode mode) {
    if (mode == GetMode()) return;
    m_mode.store(mode);
    std::lock_guard<std::mutex> reports(m_reportsMutex);
    m_pendingReports.push_back(mode);
}

void TrackerProcess::ReportModeChange(DoroMode mode) {
    m_listeners.ReportMode(mode);
}

void TrackerProcess::DrainModeReports() {
    for (;;) {
        DoroMode mode;
        {
            std::lock_guard<std::mutex> reports(m_reportsMutex);
            if (m_pendingReports.empty()) return;
            mode = m_pendingReports.front();
            m_pendingReports.pop_front();
        }
        ReportModeChange(mode);
    }
}

void TrackerProcess::AddListener(TrackerListener* listener) {
    m_listeners.Add(listener);
}

void TrackerProcess::RemoveListener(TrackerListener* listener) {
    m_listeners.Remove(listener);
    ReleaseImageCaller(listener);
}

void TrackerProcess::Run() {
    {
        std::lock_guard<std::mutex> lock(m_processMutex);
        DrainModeReports();
        CheckCameraStatus();
        RepairMode();
        DoFrameWork();
        ExpireImageLease();
    }
    AfterPass();
}

std::optional<int> TrackerProcess::LastCameraStatus() const {
    const int status = m_lastCameraStatus.load();
    if (status == kNoCameraStatus || !IsRunning()) return std::nullopt;
    return status;
}

void TrackerProcess::CheckCameraStatus() {
    if (!m_detector) {
        m_lastCameraStatus.store(kNoCameraStatus);
        return;
    }
    const int status = m_plugin->GetStatus();
    m_lastCameraStatus.store(status);
    if (status == kStatusWaiting) {
        if (GetMode() != DORO_MODE_WAITING) ForceMode(DORO_MODE_WAITING);
    } else if (status != kStatusReady) {
        ShutdownDetector();
        ForceMode(DORO_MODE_ERROR);
    }
}

void TrackerProcess::DoFrameWork() {
    switch (GetMode()) {
        case DORO_MODE_TRACKING:
            if (!m_tracker) return;
            ApplyFilterChanges();
            if (m_detector) {
                m_tracker->frameRate = m_plugin->GetFramerate();
                m_tracker->Track(m_detector.get());
            }
            UpdateTrackerData();
            break;
        case DORO_MODE_TRAINING:
            if (!m_trainer) return;
            if (m_detector) m_trainer->Run(m_detector.get());
            UpdateTrainerData();
            break;
        case DORO_MODE_IMAGE:
            if (!m_detector) return;
            m_detector->Find2DPoints();
            UpdateImageData();
            break;
        default:
            return;
    }
    MeasureFPS();
}

void TrackerProcess::AfterPass() {
    const DoroMode mode = GetMode();
    if (mode == DORO_MODE_PAUSED) {
        {
            std::lock_guard<std::mutex> lock(m_processMutex);
            if (m_detector) m_plugin->Idle();
        }
        Sleep(kIdlePauseMs);
    } else if (mode == DORO_MODE_WAITING) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(m_processMutex);
            ended = m_detector && !m_plugin->IsPending();
        }
        if (ended) {
            SetMode(DORO_MODE_PAUSED);
            {
                // Every plug-in call is made under the process lock (see the
                // header), this one too.
                std::lock_guard<std::mutex> lock(m_processMutex);
                m_plugin->Idle();
            }
            ReportModeChange(DORO_MODE_CAMERAS_GONE);
        }
        Sleep(kIdlePauseMs);
    } else {
        // Also after a pass that found nothing to work with in its mode (no
        // tracker yet): it sleeps rather than spinning until a mode change
        // supplies one.
        Sleep(kPassPauseMs);
    }
}

void TrackerProcess::MeasureFPS() {
    ++m_frameCount;
    const double elapsed = (m_frameClock() - m_frameWindowStart) * 1e6;
    if (elapsed <= kMeasureWindowUs) return;
    const double rate = m_frameCount * 1000000.0 / elapsed;
    m_measuredFramerate.store(rate);
    RestartFrameWindow();
    std::printf("Measured fps: %f\n", rate);
}

TrackerData TrackerProcess::GetTrackerData() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_trackerData;
}

void TrackerProcess::UpdateTrackerData() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_trackerData.target_poses.clear();
    m_trackerData.data_points.clear();
    m_trackerData.identified_points.clear();
    if (GetMode() != DORO_MODE_TRACKING || !m_tracker) return;
    FillTrackerRecord();
    UpdateCameraImageData();

    DispatchFrame(m_trackerData, &TrackerListener::OnTrackerData, "OnTrackerData");
}

template <class Record>
void TrackerProcess::DispatchFrame(Record& record, void (TrackerListener::*callback)(Record&),
                                   const char* callbackName) {
    AdvanceSequence();
    const int sequence = m_sequence;
    // The record keeps its frame's number also when no listener is
    // registered, so that a poll (GetTrackerData) reports the number of the
    // frame it returns rather than that of an older one.
    record.seqnumber = sequence;
    m_listeners.Dispatch(
        [&record, callback, sequence](TrackerListener& listener) {
            // Every listener sees the frame's number, whatever an earlier
            // one did to the record.
            record.seqnumber = sequence;
            (listener.*callback)(record);
        },
        callbackName);
}

void TrackerProcess::FillTrackerRecord() {
    const Tracker& tracker = *m_tracker;
    const std::vector<Point3D>* points = m_detector ? &m_detector->points : nullptr;
    for (int i = 0; i < tracker.modelCount; ++i) {
        const TrackerGraph& graph = tracker.graphs[static_cast<size_t>(i)];
        if (!graph.found) continue;
        const DeviceModel& model = tracker.trackedModels[static_cast<size_t>(i)];
        DevicePose pose;
        pose.name = model.name;
        pose.uuid = model.uuid;
        pose.id = model.id;
        pose.transformation_matrix = graph.match.matchPose;
        for (const PointMatch& pair : graph.match.pairs) {
            if (points == nullptr || pair.point < 0 ||
                static_cast<size_t>(pair.point) >= points->size())
                continue;
            const Point3D& p = (*points)[static_cast<size_t>(pair.point)];
            DataPoint data;
            data.position = p.position;
            data.id = pair.modelPoint;
            data.residual = static_cast<double>(p.rowDistance);
            pose.points.insert(data);
        }
        m_trackerData.target_poses.push_back(std::move(pose));
    }
    m_trackerData.data_points = tracker.unassignedPoints;
    m_trackerData.timestamp = tracker.currentFrameTime;
    if (m_extendedTrackingData.load()) m_trackerData.identified_points = tracker.identifiedPoints;
}

void TrackerProcess::UpdateTrainerData() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_trackerData.target_poses.clear();
    m_trackerData.data_points.clear();
    for (std::vector<TPoint<float>>& camera : m_imageData.image_points) camera.clear();
    if (GetMode() != DORO_MODE_TRAINING || !m_trainer || !m_trainer->model) return;
    FillTrainerRecord();
    UpdateCameraImageData();

    DispatchFrame(m_trainerData, &TrackerListener::OnTrainerData, "OnTrainerData");
}

void TrackerProcess::FillTrainerRecord() {
    const TrainerModel& model = *m_trainer->model;
    // Stop codes beyond the known ones are reported as one "other" state.
    m_trainerData.state = (model.state >= 0 && model.state <= 2) ? model.state : 3;
    const TMatrix<float>& pose = model.pointModel.pose;
    const bool finite =
        std::all_of(pose.m, pose.m + 16, [](float value) { return std::isfinite(value); });
    m_trainerData.transformation_matrix = finite ? pose : TMatrix<float>::Identity();

    ModelData& record = m_trainerData.model;
    record.name = "";
    record.id = 0;
    record.status = 0;
    record.points = model.GetModelPoints();
    const TDistMatrix<float> edges = model.GetModelMatrix();
    const int n = edges.GetOrder();
    record.edges.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::vector<float>& row = record.edges[static_cast<size_t>(i)];
        row.resize(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) row[static_cast<size_t>(j)] = edges(i, j);
    }
    m_trainerData.data_points = m_trainer->dataPoints;
    m_trainerData.data_indices = model.GetDataIndices();
}

void TrackerProcess::UpdateImageData() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    for (std::vector<TPoint<float>>& camera : m_imageData.image_points) camera.clear();
    if (GetMode() != DORO_MODE_IMAGE) return;
    if (m_detector) {
        const int count = std::max(0, m_plugin->GetNumCameras());
        m_imageData.image_points.resize(static_cast<size_t>(count));
        m_imageData.timestamp = m_detector->frameTime;
        // A camera the plug-in reports beyond those the detector opened has
        // no points of this frame: its list stays empty.
        const size_t opened = std::min(static_cast<size_t>(count), m_detector->cameras.size());
        for (size_t i = 0; i < opened; ++i)
            m_imageData.image_points[i] = m_detector->cameras[i]->rawPoints;
    }
    UpdateCameraImageData();

    DispatchFrame(m_imageData, &TrackerListener::OnImageData, "OnImageData");
}

void TrackerProcess::UpdateCameraImageData() {
    if (!m_detector) return;
    std::map<std::string, CameraImage*> images;
    m_plugin->GetImages(images);
    // One slot per plug-in camera, not per delivered image: with a camera
    // that sends none, the cameras after it must still be looked up.
    const size_t cameras = static_cast<size_t>(std::max(0, m_plugin->GetNumCameras()));
    if (cameras != m_cameraImages.size()) {
        m_cameraImages.clear();
        m_cameraImages.resize(cameras);
    }
    // Only an image the copies did not hold yet makes a new set: passes
    // without a new camera frame must not hand the same images out again.
    bool arrived = false;
    for (size_t c = 0; c < m_cameraImages.size(); ++c) {
        std::string key;
        const bool known = m_plugin->GetCameraKey(static_cast<int>(c), key) == 0;
        const auto found = known ? images.find(key) : images.end();
        std::unique_ptr<CameraImage>& copy = m_cameraImages[c];
        if (found == images.end() || found->second == nullptr) {
            copy.reset();
            continue;
        }
        const CameraImage& image = *found->second;
        if (copy && SameImage(*copy, image)) continue;
        if (!copy) copy = std::make_unique<CameraImage>();
        copy->copy(image);
        copy->set_updated(image.updated());
        copy->time(image.time());
        copy->frameid(image.frameid());
        copy->syncvalue(image.syncvalue());
        arrived = true;
    }
    if (!arrived) return;
    m_imageWidth.store(std::max(0, m_plugin->GetImageWidth()));
    m_imageHeight.store(std::max(0, m_plugin->GetImageHeight()));
    m_imagesNew = true;
    for (auto& entry : m_imageFlags) entry.second = true;
}

bool TrackerProcess::GetRawImageData(RawImageData& data, TrackerListener* caller) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    RenewImageLease();
    bool& waiting = m_imageFlags.emplace(caller, m_imagesNew).first->second;
    if (!waiting) return false;

    // The size the loop read from the plug-in with the images: this thread
    // may not call the plug-in, which only the process lock's holder does.
    const int width = m_imageWidth.load();
    const int height = m_imageHeight.load();
    const size_t count = static_cast<size_t>(
        std::count_if(m_cameraImages.begin(), m_cameraImages.end(),
                      [](const std::unique_ptr<CameraImage>& copy) { return copy != nullptr; }));
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (data.width != width || data.height != height || data.images.size() != count) {
        data.images.clear();
        data.width = width;
        data.height = height;
        data.images.resize(count, std::vector<unsigned char>(bytes));
    }
    size_t next = 0;
    for (const std::unique_ptr<CameraImage>& copy : m_cameraImages) {
        if (!copy) continue;
        std::vector<unsigned char>& target = data.images[next++];
        target.resize(bytes);
        // An image of another size than the plug-in reports is cut or padded
        // with black, never read or written past its end.
        const size_t have =
            copy->data != nullptr ? static_cast<size_t>(copy->width) * copy->height : 0;
        const size_t n = std::min(have, bytes);
        std::copy(copy->data, copy->data + n, target.begin());
        std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), 0);
    }
    waiting = false;
    return true;
}

void TrackerProcess::ReleaseImageCaller(TrackerListener* caller) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_imageFlags.erase(caller);
}

size_t TrackerProcess::ImageCallerCount() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_imageFlags.size();
}

void TrackerProcess::RenewImageLease() {
    m_leaseTime.store(m_clock());
    m_imageTransferActive.store(true);
}

void TrackerProcess::ExpireImageLease() {
    // Training and image mode keep the images flowing whoever asks.
    const DoroMode mode = GetMode();
    if (mode == DORO_MODE_TRAINING || mode == DORO_MODE_IMAGE) return;
    if (!m_imageTransferActive.load()) return;
    if (m_clock() - m_leaseTime.load() <= kImageLeaseSeconds) return;
    if (m_plugin != nullptr) {
        const int groups = m_plugin->GetNumCameraGroups();
        for (int group = 0; group < groups; ++group)
            m_plugin->SetGroupImageTransfer(static_cast<unsigned>(group), IMAGE_TRANSFER_OFF);
    }
    m_imageTransferActive.store(false);
}
