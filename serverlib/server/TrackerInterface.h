#pragma once
// The one boundary through which every front end drives an in-process
// tracker: the shared library's exported tracker, the shared-memory command
// server, the REST server and the server programs. Front ends hold it as
// std::shared_ptr<Norvek::TrackerInterface> and never see the class behind
// it (DoroTrackerInterface, made by TrackerInterfaceCreator).
//
// The operations are declared in a fixed order, which is the order of the
// virtual table; every implementation keeps it. Operations that take a
// DoroSignal report the late success or failure of model and calibration
// operations to it; each has an overload without the signal, declared right
// before it, that passes the creator's do-nothing signal instead.
//
// Text arguments (names, paths, UUIDs, JSON) are passed by const reference;
// a record taken by const reference is an input, one taken by plain
// reference is filled by the operation.

#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ImageTransferData.h"
#include "protocol/ModelData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerData.h"
#include "protocol/TrackerStatus.h"
#include "server/DoroCommand.h"
#include "server/DoroMode.h"
#include "server/DoroSignal.h"
#include "protocol/RawImageData.h"
#include "server/TrackerListener.h"

namespace Norvek {

class DoroServer;

class TrackerInterface {
public:
    // Server life and listeners.

    // Deletes the server behind this interface; waits a bounded time for the
    // interface lock.
    virtual void DestroyServer() = 0;
    // The server behind this interface, or null; taken without the lock, and
    // ownership stays with the interface.
    virtual DoroServer* GetServer() = 0;
    // Starts the camera plug-in, then the processing thread (paused).
    virtual void Init() = 0;
    virtual bool IsInitialized() = 0;
    // Stops the processing thread, saves the tracker settings and closes the
    // model database; the server itself stays.
    virtual void Shutdown() = 0;
    virtual void LoadModelDB(const std::string& path) = 0;
    virtual void LoadTrackerConfig(const std::string& path) = 0;
    // Registers the caller as a user of tracking; a paused processing thread
    // starts tracking.
    virtual void Start(const TrackerListener* caller) = 0;
    // Removes the caller; when no user is left the processing thread pauses.
    virtual void Pause(const TrackerListener* caller) = 0;
    virtual void AddTrackerListener(TrackerListener* listener) = 0;
    virtual void RemoveTrackerListener(TrackerListener* listener) = 0;

    // Configuration files, training and calibration upload.

    // Writes the text unchanged to "RR_settings.ini" in the configuration
    // folder.
    virtual void WriteSyncConfig(const std::string& settings) = 0;
    // Stores the model being trained under the name.
    virtual void SaveTrainerModel(const std::string& name) = 0;
    // Installs the file as the camera's calibration.
    virtual void CalibrationFileUpload(int camera, const std::string& path) = 0;
    // Installs the bytes as the camera's calibration.
    virtual void CalibrationDataUpload(int camera, const char* data, unsigned int length) = 0;
    virtual void CalibrationDataUpload(int camera, const std::string& data) = 0;

    // Mode, status and filters.

    // Switches the processing mode by command id (3 training, 4 and 46
    // tracking, 45 image mode).
    virtual void SwitchMode(DoroCommand command) = 0;
    virtual DoroMode GetTrackerMode() const = 0;
    virtual int SystemCheck() const = 0;
    virtual void EnableFiltering() = 0;
    virtual void DisableFiltering() = 0;
    virtual void EnableTremorFilter() = 0;
    virtual void DisableTremorFilter() = 0;
    virtual void ResetLastPing() = 0;

    // Adding and removing models.

    virtual void AddModel(const ModelData& model) = 0;
    virtual void AddModel(const ModelData& model, DoroSignal* signal) = 0;
    virtual void RemoveModel(const std::string& name) = 0;
    virtual void RemoveModel(const std::string& name, DoroSignal* signal) = 0;
    virtual void AddExtModel(const ModelData& model) = 0;
    virtual void AddExtModel(const ModelData& model, DoroSignal* signal) = 0;
    virtual void RemoveExtModel(const std::string& uuid) = 0;
    virtual void RemoveExtModel(const std::string& uuid, DoroSignal* signal) = 0;

    // Getters.

    // Wall-clock seconds of the last GetTrackerStatus, -1.0 after
    // ResetLastPing or a Start that resumed tracking.
    virtual double GetLastPing() const = 0;
    virtual ModelList GetModelList() const = 0;
    // A copy of the latest frame result.
    virtual TrackerData GetTrackerData() const = 0;
    virtual ModelData GetModelData(const std::string& name) const = 0;
    virtual int GetModelStatus(const std::string& name) const = 0;
    virtual int GetModelID(const std::string& name) const = 0;
    virtual std::string GetModelUUID(const std::string& name) const = 0;
    virtual ExtendedModelList GetExtendedModelList() const = 0;
    virtual std::string GetVersionInfo() const = 0;
    // Fills the caller's image buffers with the latest camera images; false
    // when none could be had.
    virtual bool GetRawImageData(RawImageData& images, TrackerListener* caller) const = 0;
    // The bytes of the camera's calibration file.
    virtual std::string GetCalibrationData(int camera) = 0;
    virtual std::string GetCalibrationData(int camera, DoroSignal* signal) = 0;
    // The path of the camera's calibration file.
    virtual std::string GetCalibrationFile(int camera) = 0;
    virtual ExtrinsicParameters GetExtrinsicParameters() const = 0;
    virtual double GetPositionFilter() const = 0;
    virtual double GetOrientationFilter() const = 0;
    virtual double GetPanelIntensity() const = 0;
    // The tracker status; also records the current time as the last ping.
    virtual TrackerStatus GetTrackerStatus() = 0;
    // The paths of the previous and the current server log.
    virtual void GetLog(std::string& previous, std::string& current) const = 0;
    virtual float GetShutter() const = 0;
    virtual double GetFramerate() const = 0;
    virtual double GetMeasuredFramerate() const = 0;
    virtual TrackerConfiguration GetAlgorithmConfiguration() const = 0;
    virtual CameraConfiguration GetCameraConfiguration() const = 0;
    virtual bool GetExtData() const = 0;
    // Metres.
    virtual double GetSensorPixelSize() const = 0;
    virtual unsigned int GetCapabilities() const = 0;
    virtual void GetCameraGroups(std::vector<CameraGroup>& groups) const = 0;
    // The camera's key text.
    virtual std::string GetCameraUUID(unsigned int camera) const = 0;
    virtual unsigned int GetNumCameras() const = 0;
    virtual TMatrix<float> GetReference() const = 0;
    // Appends the index of every camera without a calibration file.
    virtual void GetUncalibratedCameras(std::vector<unsigned int>& cameras) = 0;
    virtual std::string GetConfigPath() const = 0;

    // Model modification.

    virtual void SetModelData(const ModelModificationData& data) = 0;
    virtual void SetModelData(const ModelModificationData& data, DoroSignal* signal) = 0;
    virtual void SetModelStatus(const std::vector<ModelStatusData>& statuses) = 0;
    virtual void SetModelStatus(const std::vector<ModelStatusData>& statuses,
                                DoroSignal* signal) = 0;
    virtual void SetModelID(const ModelIDData& data) = 0;
    virtual void SetModelID(const ModelIDData& data, DoroSignal* signal) = 0;
    virtual void SetExtModelID(const ModelIDData& data) = 0;
    virtual void SetExtModelID(const ModelIDData& data, DoroSignal* signal) = 0;
    virtual void SetExtModelStatus(const std::vector<ModelStatusData>& statuses) = 0;
    virtual void SetExtModelStatus(const std::vector<ModelStatusData>& statuses,
                                   DoroSignal* signal) = 0;
    virtual void SetExtModelData(const ModelModificationData& data) = 0;
    virtual void SetExtModelData(const ModelModificationData& data, DoroSignal* signal) = 0;

    // Setters and JSON models.

    virtual void SetCalibrationDefault() = 0;
    virtual void SetShutter(float shutter) = 0;
    // Relative to the current reference system.
    virtual void SetReference(const TMatrix<float>& reference) = 0;
    virtual void SetReferenceAbsolute(const TMatrix<float>& reference) = 0;
    virtual void SetReferenceDefault() = 0;
    virtual void SetExtrinsicParameters(const ExtrinsicParameters& parameters) = 0;
    virtual void SetPositionFilter(double strength) = 0;
    virtual void SetOrientationFilter(double strength) = 0;
    virtual void SetFramerate(double framerate) = 0;
    virtual void SetAlgorithmConfiguration(const TrackerConfiguration& configuration) = 0;
    virtual void SetCameraConfiguration(const CameraConfiguration& configuration) = 0;
    virtual void SetExtData(bool enabled) = 0;
    virtual void SetImageTransfer(const CameraImageTransferData& transfer) = 0;
    virtual void SetGroupTransfer(const GroupImageTransferData& transfer) = 0;
    // Adds the model given as JSON text.
    virtual void DeserializeJSONModel(const std::string& json) = 0;
    // The stored model of that name as JSON text.
    virtual std::string SerializeJSONModel(const std::string& name) const = 0;

    virtual ~TrackerInterface();
};

}  // namespace Norvek
