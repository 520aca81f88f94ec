// The processing thread's settings, camera and model operations: what the
// tracking server changes while the thread runs. The loop itself is in
// TrackerProcess.cpp; the lock order documented in TrackerProcess.h holds
// here too.
#include <mutex>

#include "cameras/PointDetector.h"
#include "foundation/TrackerConfig.h"
#include "server/TrackerProcess.h"
#include "tracking/DeviceModelDB.h"
#include "tracking/Tracker.h"
#include "tracking/Trainer.h"

namespace {

// The maximum tracking mismatch reported when the settings hold none.
const float kDefaultMaximumMismatch = 0.003f;
// The shutter reported without a camera plug-in.
const float kShutterWithoutCameras = 32.0f;

}  // namespace

// Copies four values out of m_detectorSettings into atomics, which GetAlgorithmConfiguration reads
// without taking the process lock. Each store stands alone, so a reader may meet the new epi error
// together with the old blob limit.
void TrackerProcess::PublishDerivedParams() {
    m_trackingEpiError.store(static_cast<float>(m_detectorSettings.trackingStereoParams.epiError));
    m_trackingFrameSigma.store(static_cast<float>(m_detectorSettings.trackingFrameParams.sigma));
    m_maxBlobs.store(m_detectorSettings.maxNumberBlobs);
    m_blobDetectionMethod.store(m_detectorSettings.blobDetectionMethod);
}

// Works in two layers: the values the thread has published go in first, then the configuration's
// getters may replace them. With no mismatch stored, for instance, distance_eps stays at 0.003.
// The process lock is not taken, so the call does not wait for a processing pass.
void TrackerProcess::GetAlgorithmConfiguration(TrackerConfiguration& out) const {
    out.blobdetect_method = m_blobDetectionMethod.load();
    out.distance_eps = kDefaultMaximumMismatch;
    out.stereo_epi_eps = m_trackingEpiError.load();
    out.frame_distance_eps = m_trackingFrameSigma.load();
    out.devpoints_to_match = m_modelPointsToMatch.load();
    out.max_blobs = m_maxBlobs.load();

    TrackerConfig& config = TrackerConfig::Inst();
    // Reading in one step pairs with the one-step write in SetAlgorithmConfiguration, so the six
    // values come from the same configuration.
    config.InOneStep([&] {
        config.GetModelpointsToMatch(out.devpoints_to_match);
        config.GetMaximumBlobs(out.max_blobs);
        config.GetBlobDetectionMethod(out.blobdetect_method);
        config.GetStereoEpiError(out.stereo_epi_eps);
        config.GetFrameToFrameDistance(out.frame_distance_eps);
        config.GetMaximumTrackingMismatch(out.distance_eps);
    });
}

// Stores the settings first and sets the thread up second. The Init calls are not handed the new
// values, so they must already be in the configuration by then. That step has ended before the
// process lock is requested, so no other user of the configuration waits for a pass to finish.
void TrackerProcess::SetAlgorithmConfiguration(const TrackerConfiguration& in) {
    // The six settings change in one step: a save (at a client's disconnect,
    // say) never writes half of a configuration.
    TrackerConfig& config = TrackerConfig::Inst();
    config.InOneStep([&] {
        config.SetBlobdetectionMethod(in.blobdetect_method);
        config.SetStereoEpiError(in.stereo_epi_eps);
        config.SetFrameToFrameDistance(in.frame_distance_eps);
        config.SetMaximumTrackingMismatch(in.distance_eps);
        config.SetModelpointsToMatch(in.devpoints_to_match);
        config.SetMaximumBlobs(in.max_blobs);
    });
    // Both steps under the process lock: the parameters and the plug-in's
    // rate and shutter change between passes, never during one. The paused
    // mode's set-up does not derive the parameters, hence the explicit call.
    std::lock_guard<std::mutex> lock(m_processMutex);
    InitTrackerParams();
    InitTrackerProcess();
}

// The value is stored before the changed flag, and the other filter setters keep the same order.
// When ApplyFilterChanges sees the flag, it therefore sees the value too; the other way round, it
// could clear the flag and apply the old value.
void TrackerProcess::EnableFiltering() {
    m_filtering.store(true);
    m_filtersChanged.store(true);
}

void TrackerProcess::DisableFiltering() {
    m_filtering.store(false);
    m_filtersChanged.store(true);
}

void TrackerProcess::EnableTremorFilter() {
    m_tremorFilter.store(true);
    m_filtersChanged.store(true);
}

void TrackerProcess::DisableTremorFilter() {
    m_tremorFilter.store(false);
    m_filtersChanged.store(true);
}

// Stores the strength as given, without a range check. Of several changes made before the next
// ApplyFilterChanges only the last counts: after 0.2 and then 0.5, the tracker gets 0.5.
void TrackerProcess::SetPositionFilterStrength(double strength) {
    m_positionFilterStrength.store(strength);
    m_filtersChanged.store(true);
}

void TrackerProcess::SetOrientationFilterStrength(double strength) {
    m_orientationFilterStrength.store(strength);
    m_filtersChanged.store(true);
}

void TrackerProcess::ApplyFilterChanges() {
    // The exchange clears the flag before the values are loaded, so a setter that runs in the
    // meantime raises it again and the next call picks the change up. Without a tracker the test
    // stops before the exchange, and the change stays pending until there is one.
    if (!m_tracker || !m_filtersChanged.exchange(false)) return;
    m_tracker->filteringEnabled = m_filtering.load();
    m_tracker->tremorFilterEnabled = m_tremorFilter.load();
    m_tracker->SetPositionFilterStrength(m_positionFilterStrength.load());
    m_tracker->SetOrientationFilterStrength(m_orientationFilterStrength.load());
}

void TrackerProcess::SetReferenceSystemDefault() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) m_detector->SetReferenceDefault();
}

// Without a detector, out keeps what the caller put there, and nothing reports this.
void TrackerProcess::GetReferenceSystem(TMatrix<float>& out) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) m_detector->GetReference(out);
}

void TrackerProcess::SetReferenceSystem(const TMatrix<float>& m) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) m_detector->SetReference(m);
}

void TrackerProcess::SetReferenceSystemAbsolute(const TMatrix<float>& m) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) m_detector->SetReferenceAbsolute(m);
}

// Without a detector, out is not even cleared, so old entries in it would survive the call.
void TrackerProcess::GetExtrinsicParameters(std::vector<TMatrix<float>>& out) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) m_detector->GetExtrinsicParameters(out);
}

namespace {

// The reason given when the calibration cannot be changed at all.
const char* const kNoCameras = "the cameras are not open";

}  // namespace

// Without a detector the result is false and only error is filled in. notWritten is then left
// untouched, so the caller must give it a value beforehand.
bool TrackerProcess::SetExtrinsicParameters(const std::vector<TMatrix<float>>& m,
                                            std::string* error, bool* notWritten) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    bool stored = false;
    if (m_detector) {
        stored = m_detector->SetExtrinsicParameters(m, error, notWritten);
    } else if (error != nullptr) {
        *error = kNoCameras;
    }
    // Runs after a refused calibration too; the result still tells only what the detector
    // answered.
    InitTrackerProcess();
    return stored;
}

// Shutdown and set-up share one hold of the process lock, so no other holder of it meets the state
// between them. Without a detector only the set-up runs.
void TrackerProcess::UpdateCalibration() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_detector) ShutdownDetector();
    InitTrackerProcess();
}

// The result speaks for the restore alone; the reload and the set-up that follow do not change it.
bool TrackerProcess::SetCalibrationDefault(std::string* error) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    bool restored = false;
    if (m_detector) {
        restored = m_detector->SetCalibrationDefault(error);
        // Whatever was written, the cameras take what the files hold.
        m_detector->LoadCameraCalibration();
    } else if (error != nullptr) {
        *error = kNoCameras;
    }
    InitTrackerProcess();
    return restored;
}

bool TrackerProcess::SetShutter(float shutter) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_plugin == nullptr) return false;
    // The exposure is recorded only after the plug-in has accepted it with 0, so a refused shutter
    // never reaches the configuration.
    if (m_plugin->SetShutter(shutter) != 0) return false;
    TrackerConfig::Inst().SetExposure(shutter);
    return true;
}

float TrackerProcess::GetShutter() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_plugin == nullptr) return kShutterWithoutCameras;
    return static_cast<float>(m_plugin->GetShutter());
}

int TrackerProcess::GetNumCameras() {
    std::lock_guard<std::mutex> lock(m_processMutex);
    return m_plugin != nullptr ? m_plugin->GetNumCameras() : 0;
}

bool TrackerProcess::SetImageTransfer(unsigned camera, ImageTransferMode mode) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    // The lease is renewed on every call, even one that switches the transfer off or finds no
    // plug-in.
    m_leaseTime.store(m_clock());
    if (m_plugin == nullptr) return true;
    std::string key;
    m_plugin->GetCameraKey(static_cast<int>(camera), key);
    m_plugin->SetImageTransfer(key, mode);
    // Switching one camera off leaves the flag raised, because other cameras may still be
    // transferring.
    if (mode != IMAGE_TRANSFER_OFF) m_imageTransferActive.store(true);
    return true;
}

bool TrackerProcess::SetImageTransferGroup(unsigned group, ImageTransferMode mode) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    m_leaseTime.store(m_clock());
    if (m_plugin == nullptr) return true;
    m_plugin->SetGroupImageTransfer(group, mode);
    if (mode != IMAGE_TRANSFER_OFF) m_imageTransferActive.store(true);
    return true;
}

void TrackerProcess::GetCameraGroups(std::vector<CameraGroup>& out) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    if (m_plugin != nullptr) m_plugin->GetCameraGroups(out);
}

// The database writes its whole file before it returns, so the models lock is held during the disk
// access. If the write fails, the new model is taken out again and the result is false.
bool TrackerProcess::AddModel(const DeviceModel& model) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->AddModel(model);
}

// External models live in memory only; a uuid that is already present is refused.
bool TrackerProcess::AddExtModel(const DeviceModel& model) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->AddExtModel(model);
}

bool TrackerProcess::RemoveModel(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->RemoveModel(name);
}

bool TrackerProcess::RemoveExtModel(const std::string& uuid) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->RemoveExtModel(uuid);
}

// The model may carry a new name, which renames the entry. Updating "A" with data named "B" is
// refused while another "B" is stored; an unknown name adds the model.
bool TrackerProcess::UpdateModel(const std::string& name, DeviceModel* model) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->UpdateModel(name, model);
}

// Unlike UpdateModel, this replaces any entry that already has the new model's uuid.
bool TrackerProcess::UpdateExtModel(const std::string& uuid, DeviceModel* model) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->UpdateExtModel(uuid, model);
}

bool TrackerProcess::SetModelID(const std::string& name, int id) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->SetModelUnit(name, id);
}

bool TrackerProcess::SetExtModelID(const std::string& uuid, int id) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->SetExtModelUnit(uuid, id);
}

bool TrackerProcess::SetModelActive(const std::string& name, bool active) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->SetModelActive(name, active);
}

bool TrackerProcess::SetExtModelActive(const std::string& uuid, bool active) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->SetExtModelActive(uuid, active);
}

// Hands out a copy, which stays valid after the lock is released even if the model is then
// removed.
std::optional<DeviceModel> TrackerProcess::GetModel(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    DeviceModel model;
    if (!DeviceModelDB::Inst()->GetModelCopy(name, model)) return std::nullopt;
    return model;
}

std::vector<std::string> TrackerProcess::GetModelList() {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->GetModelList();
}

bool TrackerProcess::SaveTrainerModel(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_processMutex);
    // The process lock is taken before the models lock; taking them in the opposite order
    // elsewhere could deadlock.
    if (!m_trainer) return false;
    // The trainer writes to the model database like every model operation.
    std::lock_guard<std::mutex> models(m_modelsMutex);
    return m_trainer->SaveModel(name);
}

bool TrackerProcess::ResetExtModels() {
    std::lock_guard<std::mutex> lock(m_modelsMutex);
    return DeviceModelDB::Inst()->ResetExtModels();
}
