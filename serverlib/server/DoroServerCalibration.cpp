// The calibration and camera-setting operations of the tracking server:
// calibration files, the synchronisation settings file, camera configuration,
// frame rate, shutter, pose filters, reference system, extrinsic parameters,
// algorithm configuration, camera identities and groups, and camera images.

#include <chrono>
#include <climits>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/locks.hpp>

#include "foundation/AtomicFile.h"
#include "foundation/AtomicFileSet.h"
#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "server/CalibrationInstall.h"
#include "server/DoroServer.h"
#include "server/TrackerProcess.h"

namespace Norvek {

namespace {

// Both uploads stage their data under this one name in the configuration folder, so staging,
// install and removal must stay under a single hold of the server lock; otherwise two uploads
// could overwrite each other's data.
const char* const kCalibrationTemporary = "derovazo.cam.tmp";
const char* const kSyncSettingsFile = "RR_settings.ini";
// The status the command server reports for a calibration file it cannot
// deliver.
const int kCalibrationUnavailable = 9;
// GetRawImageData: attempts, 1 ms apart, before giving up.
const int kRawImageAttempts = 51;

// Default stream formatting: up to 6 significant digits, no trailing zeros.
std::string FormatNumber(double value) {
    // Six significant digits also hide the noise of a float widened to double: a shutter of 0.004f
    // prints as 0.004, and 60.0 prints as 60. Larger values change form, so 1234567 becomes
    // 1.23457e+06. Use it for message text, not for values that are read back.
    std::ostringstream text;
    text << value;
    return text.str();
}

// The filter strengths are factors in [0, 0.99]; not-a-number is refused
// too.
bool IsFilterStrength(double strength) {
    // Both bounds are included, so 0 and 0.99 pass and 1.0 fails. Not-a-number fails because each
    // comparison with it is false; the reversed test (strength < 0 || strength > 0.99) would let
    // it through.
    return strength >= 0.0 && strength <= 0.99;
}

}  // namespace

// ---------------------------------------------------------------------------
// Calibration files

void DoroServer::CalibrationFileUpload(int camera, const std::string& path) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("CalibrationFileUpload", __LINE__);
    // Called for its check alone: it raises when there is no plug-in, before any file is touched.
    // The unnamed result dies at the end of the statement and releases the process lock. Giving it
    // a name would block this thread on itself, because CameraKey takes the same non-recursive
    // lock later in the upload.
    LockCamera("CalibrationFileUpload", __LINE__);
    if (!KOA::FileExists(path)) {
        const std::string message = "Calibration file " + path + " could not be found.\n";
        throw NotFoundException("CalibrationFileUpload", 658, message.c_str());
    }
    // The caller's file is copied first because CalibrationUpload deletes its source on success
    // and on failure alike. Passing it path directly would destroy the caller's own file.
    const std::string temporary = (m_configFolder / kCalibrationTemporary).string();
    if (!KOA::CopyFile(path, temporary)) {
        // A failed copy may leave part of a file behind, and CalibrationUpload, which otherwise
        // does the removal, is not reached from here.
        KOA::DeleteFile(temporary);
        const std::string message =
            "Calibration file " + path + " could not be copied to " + temporary + ".\n";
        throw IOException("CalibrationFileUpload", __LINE__, message.c_str());
    }
    CalibrationUpload(camera, temporary);
}

// Differs from the file upload only in how the temporary file comes about: the bytes are written
// straight to it. From there both share the check, the install and the cleanup in
// CalibrationUpload.
void DoroServer::CalibrationDataUpload(int camera, const char* bytes, unsigned int length) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("CalibrationDataUpload", __LINE__);
    LockCamera("CalibrationDataUpload", __LINE__);
    const std::string temporary = (m_configFolder / kCalibrationTemporary).string();
    if (!WriteWholeFile(temporary, bytes, length)) {
        KOA::DeleteFile(temporary);
        const std::string message =
            "The calibration data could not be written to " + temporary + ".\n";
        throw IOException("CalibrationDataUpload", __LINE__, message.c_str());
    }
    CalibrationUpload(camera, temporary);
}

void DoroServer::CalibrationDataUpload(int camera, const std::string& bytes) {
    // The other overload counts in unsigned int, so a longer string would be cut by the cast: with
    // 32 bits, 4294967296 bytes would become a length of 0.
    if (bytes.size() > UINT_MAX) {
        throw InvalidDataException("CalibrationDataUpload", __LINE__,
                                   "The calibration data is too large.\n");
    }
    // The server lock is left to the called overload. It is not recursive, so taking it here as
    // well would block this thread for good.
    CalibrationDataUpload(camera, bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Takes over source: the file is gone when this returns or raises. Callers must hold the server
// lock and have checked that the processing thread exists, because m_process is used at the end
// without another check.
void DoroServer::CalibrationUpload(int camera, const std::string& source) {
    std::string target;
    std::string content;
    try {
        // Inside the try block so that an unreadable or unfit camera key also leads to the removal
        // of source.
        target = CalibrationPath(camera);
        // The check comes before the read, and the whole content is in memory before the target is
        // touched. An unusable upload therefore leaves the installed calibration as it was.
        if (!IsReadableCalibration(source) || !KOA::ReadWholeFile(source, content)) {
            const std::string message = "The supplied calibration file " + source +
                                        " could not be used for camera calibration.\n";
            throw InvalidDataException("CalibrationUpload", 627, message.c_str());
        }
        // The calibration and its default copy (what SetCalibrationDefault
        // restores) are put in place together or not at all, and are on
        // disk when the upload is answered.
        std::string reason;
        // Both files get the same bytes: a target x.cam is written together with x.cam.fd. An
        // upload thus replaces the default copy too, and a later SetCalibrationDefault returns to
        // this upload, not to an earlier one.
        if (!KOA::WriteFilesTogether({{target, content}, {target + ".fd", content}}, &reason)) {
            const std::string message = "The calibration file " + source +
                                        " could not be installed as " + target + ": " + reason +
                                        ".\n";
            throw IOException("CalibrationUpload", __LINE__, message.c_str());
        }
    } catch (...) {
        // Nothing was installed: no upload leaves its data behind.
        KOA::DeleteFile(source);
        throw;
    }
    KOA::DeleteFile(source);

    // The cameras are reloaded together once none is left without a file;
    // until then the new file only waits in the folder.
    std::vector<unsigned int> uncalibrated;
    // Safe with respect to deadlock under the server lock held here, since this call takes only
    // the run lock and the process lock, which come later in the lock order.
    GetUncalibratedCameras(uncalibrated);
    // With two cameras and no files, the first upload leaves one index in the list and nothing is
    // reloaded; the second empties the list and triggers the reload. Replacing a file when all are
    // present reloads at once.
    if (uncalibrated.empty()) m_process->UpdateCalibration();
}

// Appends to cameras without clearing it, so pass an empty vector when the result is to be tested
// with empty(). A camera without a file that is listed in two groups appears twice.
void DoroServer::GetUncalibratedCameras(std::vector<unsigned int>& cameras) {
    // Called with or without the server lock (the calibration install holds
    // it, the facade does not); the run lock keeps the processing thread in
    // place for the plug-in call either way.
    std::vector<CameraGroup> groups;
    {
        boost::lock_guard<boost::timed_mutex> run(m_runMutex);
        // The temporary LockedCamera lives until the end of this statement, so the process lock
        // covers exactly this one plug-in call. The groups are then walked from the local copy,
        // with the run lock released, so that file lookups do not hold up Start or Pause.
        LockCamera("GetUncalibratedCameras", __LINE__)->GetCameraGroups(groups);
    }
    for (const CameraGroup& group : groups) {
        for (unsigned int index : group.camera_indices) {
            if (!KOA::FileExists(CalibrationPath(static_cast<int>(index))))
                cameras.push_back(index);
        }
    }
}

std::string DoroServer::GetCalibrationFile(int camera) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Only a plug-in is required here, not a processing thread. The returned path is checked for
    // existence under the server lock, but that lock is released on return, so a caller that opens
    // the file later must still handle a failure.
    LockCamera("GetCalibrationFile", __LINE__);
    const std::string path = CalibrationPath(camera);
    if (!KOA::FileExists(path)) {
        const std::string message = "Calibration file " + path + " could not be found.\n";
        throw NotFoundException("GetCalibrationFile", 764, message.c_str());
    }
    return path;
}

std::string DoroServer::GetCalibrationData(int camera, DoroSignal* signal) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    LockCamera("GetCalibrationData", __LINE__);
    const std::string path = CalibrationPath(camera);
    // Binary mode keeps the bytes unchanged and makes the size found by seeking to the end match
    // the number of bytes read.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) {
        const std::string message = "Calibration file " + path + " could not be opened.\n";
        // A file that cannot be opened raises without touching signal; the failure signal below is
        // for a file that opened but could not be read in full.
        throw NotFoundException("GetCalibrationData", 744, message.c_str());
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    std::string bytes;
    // tellg reports -1 on failure. That must be caught before the cast to size_t, which would turn
    // it into a huge length.
    bool complete = size >= 0;
    if (complete) {
        try {
            // Something that opens but is no file (a folder) reports sizes
            // that cannot be allocated.
            bytes.resize(static_cast<std::size_t>(size));
            file.seekg(0, std::ios::beg);
            file.read(&bytes[0], size);
            // read does not raise on a short file by default, so the count is compared: 900 bytes
            // delivered out of 1000 is a failure. An empty file passes with 0 equal to 0 and
            // yields an empty string.
            complete = file.gcount() == size;
        } catch (const std::exception&) {
            complete = false;
        }
    }
    if (!complete) {
        // The signal goes out before the exception, while the server lock is still held, so the
        // receiver must not call back into the server. A null signal is simply skipped.
        if (signal != nullptr) signal->FailureSignal(kCalibrationUnavailable);
        const std::string message = "Error reading calibration file " + path + ".\n";
        throw IOException("GetCalibrationData", 735, message.c_str());
    }
    // Success only once every byte is in hand.
    if (signal != nullptr) signal->SuccessSignal();
    return bytes;
}

void DoroServer::SetCalibrationDefault() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Both cameras or neither: the tracker runs on what the files hold.
    std::string reason;
    // RequireProcess raises its own exception before Init; a false result means the restore itself
    // failed, and reason then carries the cause into the message.
    if (!RequireProcess("SetCalibrationDefault", __LINE__).SetCalibrationDefault(&reason)) {
        const std::string message =
            "The factory calibration was not restored, the calibration is unchanged: " + reason +
            ".\n";
        throw IOException("SetCalibrationDefault", __LINE__, message.c_str());
    }
}

std::string DoroServer::CalibrationPath(int camera) {
    const std::string key = CameraKey(camera, "CalibrationPath");
    // The key comes from the plug-in and becomes part of a file name. A key containing a path
    // separator or ".." could name a file outside the configuration folder, so it is refused
    // before any path is built.
    if (!IsSafeCameraKey(key)) {
        const std::string message = "The key \"" + key + "\" of camera " + std::to_string(camera) +
                                    " cannot name a calibration file: only letters, digits, '_', "
                                    "'-' and '.' are allowed, and no \"..\".\n";
        throw InvalidDataException("CalibrationPath", __LINE__, message.c_str());
    }
    return CalibrationFilePath(m_configFolder.string(), key);
}

std::string DoroServer::CameraKey(int camera, const char* function) {
    std::string key;
    // The function name is passed through so that a missing plug-in or a failed read is reported
    // under the operation that asked. Zero is the plug-in's success code; any other value goes
    // into the message.
    const int result = LockCamera(function, __LINE__)->GetCameraKey(camera, key);
    if (result != 0) {
        const std::string message = "The key of camera " + std::to_string(camera) +
                                    " could not be read (plug-in code " + std::to_string(result) +
                                    ").\n";
        throw NotFoundException(function, __LINE__, message.c_str());
    }
    return key;
}

// ---------------------------------------------------------------------------
// Synchronisation settings

void DoroServer::WriteSyncConfig(const std::string& text) {
    // Needs neither plug-in nor processing thread, so the settings can be written before Init.
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    const std::string path = (m_configFolder / kSyncSettingsFile).string();
    // Replaced in one step and on disk when the call returns, as every
    // settings file.
    std::string reason;
    if (!KOA::WriteFileAtomically(path, text, &reason)) {
        // The detailed reason goes to the log only; the exception carries a fixed text with the
        // path.
        LOG << "WriteSyncConfig: " << reason << std::endl;
        const std::string message =
            "Could not open " + path + " for writing synchronization configuration.\n";
        throw IOException("WriteSyncConfig", 985, message.c_str());
    }
}

// ---------------------------------------------------------------------------
// Camera settings

CameraConfiguration DoroServer::GetCameraConfiguration() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    CameraConfiguration configuration;
    // The defaults are filled in first, so that a call without a plug-in still returns a complete
    // configuration instead of raising.
    FillDefaultCameraConfiguration(configuration);
    if (m_camera == nullptr) return configuration;

    // Kept in a named variable, unlike the one-call uses elsewhere, so that all readings below
    // come from one hold of the process lock with no pass in between. Do not call the processing
    // thread before it goes out of scope: that could wait for the same lock.
    const LockedCamera camera = LockCamera("GetCameraConfiguration", __LINE__);
    configuration.shutter = static_cast<float>(camera->GetShutter());
    configuration.resolution = TPoint<int>(camera->GetImageWidth(), camera->GetImageHeight());
    double minimum = 0.0;
    double maximum = 0.0;
    // The lower limit is rounded up and the upper one down, so the range can only shrink:
    // 0.0000123 becomes 13 millionths (0.000013), and 0.0039996 becomes 3999 millionths
    // (0.003999).
    camera->GetShutterRange(minimum, maximum);
    // Whole millionths, inside the plug-in's range.
    configuration.shutter_range =
        TPoint<float>(static_cast<float>(std::ceil(minimum * 1e6) / 1e6),
                      static_cast<float>(std::floor(maximum * 1e6) / 1e6));
    configuration.trigger_frequency = static_cast<float>(camera->GetFramerate());
    std::vector<double> framerates;
    camera->GetSupportedFramerates(framerates);
    configuration.supported_framerates.assign(framerates.begin(), framerates.end());
    return configuration;
}

void DoroServer::SetCameraConfiguration(const CameraConfiguration& configuration) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Before Init this raises NotSupportedException, not the NotInitializedException that
    // SetShutter gives in the same state; callers that tell the two apart depend on it.
    if (!m_process || m_camera == nullptr) {
        throw NotSupportedException(
            "SetCameraConfiguration", 1389,
            "Setting the camera configuration is not supported on this tracker.\n");
    }
    // Only the shutter applies, by the same rule as SetShutter: the plug-in
    // is asked first and only a shutter it accepts becomes the Exposure
    // setting. A refusal is not reported here (it is not part of this
    // operation's answer).
    m_process->SetShutter(configuration.shutter);
}

double DoroServer::GetFramerate() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return LockCamera("GetFramerate", __LINE__)->GetFramerate();
}

void DoroServer::SetFramerate(double framerate) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Before Init the request is dropped without an error and the stored trigger frequency stays
    // unchanged.
    if (!m_process || m_camera == nullptr) return;
    // The plug-in decides first. Only after it returns 0 is the value stored below, so a refused
    // rate never reaches the configuration.
    if (LockCamera("SetFramerate", __LINE__)->SetFramerate(framerate) != 0) {
        const std::string message = "Setting this frame rate (" + FormatNumber(framerate) +
                                    " fps) is not supported on this tracker.\n";
        throw NotSupportedException("SetFramerate", 1335, message.c_str());
    }
    TrackerConfig::Inst().SetTriggerFrequency(static_cast<float>(framerate));
}

double DoroServer::GetMeasuredFramerate() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("GetMeasuredFramerate", __LINE__);
    // No rate is measured unless the cameras are ready; -1 marks that case, so callers must test
    // for a negative value before using the result.
    if (CameraStatus("GetMeasuredFramerate", __LINE__) != TrackerProcess::kStatusReady) return -1.0;
    return process.GetMeasuredFramerate();
}

float DoroServer::GetShutter() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return RequireProcess("GetShutter", __LINE__).GetShutter();
}

void DoroServer::SetShutter(float shutter) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    if ((m_capabilities & kCapabilityLightAndShutter) == 0) {
        throw NotSupportedException("SetShutter", 1035,
                                    "Setting the shutter value is not supported for this tracker");
    }
    // A false result means the shutter was refused. Here it becomes an exception, while
    // SetCameraConfiguration ignores the same result.
    if (!RequireProcess("SetShutter", __LINE__).SetShutter(shutter)) {
        const std::string message =
            "Supplied shutter value " + FormatNumber(shutter) + " is not within allowed range.\n";
        throw OutOfRangeException("SetShutter", 1031, message.c_str());
    }
}

double DoroServer::GetPanelIntensity() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return LockCamera("GetPanelIntensity", __LINE__)->GetPanelIntensity();
}

double DoroServer::GetSensorPixelSize() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // 6 micrometres until a plug-in says otherwise.
    if (m_camera == nullptr) return 6e-6;
    return LockCamera("GetSensorPixelSize", __LINE__)->GetSensorPixelSize();
}

unsigned int DoroServer::GetNumCameras() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    const int cameras = LockCamera("GetNumCameras", __LINE__)->GetNumCameras();
    // A negative count is reported as 0; cast directly, -1 would become 4294967295 with 32-bit
    // unsigned int.
    return cameras > 0 ? static_cast<unsigned int>(cameras) : 0u;
}

void DoroServer::GetCameraGroups(std::vector<CameraGroup>& groups) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("GetCameraGroups", __LINE__).GetCameraGroups(groups);
}

std::string DoroServer::GetCameraUUID(unsigned int camera) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // The identity handed out is the same key that CalibrationPath builds the calibration file
    // name from.
    return CameraKey(static_cast<int>(camera), "GetCameraUUID");
}

// ---------------------------------------------------------------------------
// Processing settings

void DoroServer::EnableFiltering() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // The filter switches take the run lock as well, so they cannot overlap Start, Pause or
    // SwitchMode. The server lock must come first; the reverse order could deadlock with Init or
    // Shutdown, which hold the server lock while waiting for this one.
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    RequireProcess("EnableFiltering", __LINE__).EnableFiltering();
}

void DoroServer::DisableFiltering() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    RequireProcess("DisableFiltering", __LINE__).DisableFiltering();
}

void DoroServer::EnableTremorFilter() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    RequireProcess("EnableTremorFilter", __LINE__).EnableTremorFilter();
}

void DoroServer::DisableTremorFilter() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    boost::lock_guard<boost::timed_mutex> run(m_runMutex);
    RequireProcess("DisableTremorFilter", __LINE__).DisableTremorFilter();
}

void DoroServer::SetPositionFilter(double strength) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // The range is checked before the processing thread is looked up, so a bad value raises
    // OutOfRangeException even before Init.
    if (!IsFilterStrength(strength)) {
        const std::string message =
            "Position filter value not in range [0, 0.99] (" + FormatNumber(strength) + ").\n";
        throw OutOfRangeException("SetPositionFilter", 1228, message.c_str());
    }
    RequireProcess("SetPositionFilter", __LINE__).SetPositionFilterStrength(strength);
}

void DoroServer::SetOrientationFilter(double strength) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    if (!IsFilterStrength(strength)) {
        const std::string message =
            "Orientation filter value not in range [0, 0.99] (" + FormatNumber(strength) + ").\n";
        throw OutOfRangeException("SetOrientationFilter", 1244, message.c_str());
    }
    RequireProcess("SetOrientationFilter", __LINE__).SetOrientationFilterStrength(strength);
}

double DoroServer::GetPositionFilter() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return RequireProcess("GetPositionFilter", __LINE__).GetPositionFilterStrength();
}

double DoroServer::GetOrientationFilter() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    return RequireProcess("GetOrientationFilter", __LINE__).GetOrientationFilterStrength();
}

void DoroServer::SetReference(const TMatrix<float>& matrix) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("SetReference", __LINE__).SetReferenceSystem(matrix);
}

void DoroServer::SetReferenceAbsolute(const TMatrix<float>& matrix) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("SetReferenceAbsolute", __LINE__).SetReferenceSystemAbsolute(matrix);
}

void DoroServer::SetReferenceDefault() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("SetReferenceDefault", __LINE__).SetReferenceSystemDefault();
}

TMatrix<float> DoroServer::GetReference() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // The identity stays when the thread has no point detector (error mode).
    TMatrix<float> reference = TMatrix<float>::Identity();
    RequireProcess("GetReference", __LINE__).GetReferenceSystem(reference);
    return reference;
}

void DoroServer::SetExtrinsicParameters(const ExtrinsicParameters& parameters) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Refused as a whole (not one finite pose per camera, no open cameras,
    // or calibration files that could not be written): the caller learns
    // why, and no camera has changed.
    std::string reason;
    bool notWritten = false;
    // True means every pose was applied. On false, reason holds the cause and notWritten separates
    // the two kinds of failure reported below.
    if (RequireProcess("SetExtrinsicParameters", __LINE__)
            .SetExtrinsicParameters(parameters.matrices, &reason, &notWritten))
        return;
    const std::string message =
        "The extrinsic parameters could not be applied, the calibration is unchanged: " + reason +
        ".\n";
    // Files that could not be written are an IOException, which the caller may retry with the same
    // data; everything else counts as unusable input.
    if (notWritten) throw IOException("SetExtrinsicParameters", __LINE__, message.c_str());
    throw InvalidDataException("SetExtrinsicParameters", __LINE__, message.c_str());
}

ExtrinsicParameters DoroServer::GetExtrinsicParameters() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    ExtrinsicParameters parameters;
    RequireProcess("GetExtrinsicParameters", __LINE__).GetExtrinsicParameters(parameters.matrices);
    return parameters;
}

void DoroServer::SetExtData(bool enabled) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    if (!m_process)
        throw NotInitializedException("SetExtData", 1430,
                                      "The tracker has not been initialized.\n");
    m_process->SetExtendedTrackingDataEnabled(enabled);
}

bool DoroServer::GetExtData() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // Answers false before Init, where SetExtData raises. The && also keeps a null m_process from
    // being used.
    return m_process && m_process->GetExtendedTrackingDataEnabled();
}

void DoroServer::SetAlgorithmConfiguration(const TrackerConfiguration& configuration) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("SetAlgorithmConfiguration", __LINE__).SetAlgorithmConfiguration(configuration);
}

TrackerConfiguration DoroServer::GetAlgorithmConfiguration() {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    TrackerConfiguration configuration;
    // Starting values for the answer: the processing thread writes over the same object, and a
    // field it leaves alone keeps the value set here.
    configuration.blobdetect_method = 0;
    configuration.distance_eps = 0.003f;
    configuration.stereo_epi_eps = 4.0f;
    configuration.frame_distance_eps = 0.004f;
    configuration.devpoints_to_match = 5;
    configuration.max_blobs = 1000;
    RequireProcess("GetAlgorithmConfiguration", __LINE__).GetAlgorithmConfiguration(configuration);
    return configuration;
}

// ---------------------------------------------------------------------------
// Camera images

bool DoroServer::GetRawImageData(RawImageData& data, TrackerListener* caller) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    TrackerProcess& process = RequireProcess("GetRawImageData", __LINE__);
    // Up to 51 attempts with 50 pauses between them, so a call that gives up has waited at least
    // 50 ms. The server lock is held all that time, and other operations that need it wait too.
    for (int attempt = 1;; ++attempt) {
        if (process.GetRawImageData(data, caller)) return true;
        if (attempt >= kRawImageAttempts) return false;
        // A caller that expects no images has nothing to wait for.
        if (data.images.empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void DoroServer::SetImageTransfer(const CameraImageTransferData& data) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    RequireProcess("SetImageTransfer", __LINE__).SetImageTransfer(data.index, data.mode);
}

void DoroServer::SetGroupTransfer(const GroupImageTransferData& data) {
    boost::lock_guard<boost::timed_mutex> lock(m_serverMutex);
    // The index here selects a camera group, while SetImageTransfer above passes the index of a
    // single camera; the two must not be interchanged.
    RequireProcess("SetGroupTransfer", __LINE__).SetImageTransferGroup(data.index, data.mode);
}

}  // namespace Norvek
