#pragma once
// The client's tracker interface: every view, data output and extension
// plug-in reaches the tracking units through it. The only implementation is
// the tracker pool (DoroPool).
//
// The virtual slot order is fixed: the destructor's two entries, then the
// 110 operations below in declaration order. Extension plug-ins receive an
// interface pointer and call through these slots, so operations are never
// reordered, inserted or removed.
//
// Unit ids are unsigned 32-bit values. Where an operation accepts every unit
// at once it takes kAllUnits (all bits set); elsewhere that value is simply
// an id that is not in the pool. Out arguments are written only when the
// operation succeeds, unless the operation says otherwise.
//
// Result codes: 0 success, 3 not connected, 4 communication failure, 9 a
// refused calibration download, 13 a unit id that is not in the pool, 16
// not supported, otherwise the unit's own code.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "connection/DoroSerialInfo.h"
#include "connection/PanelVersion.h"
#include "connection/UnitMode.h"
#include "foundation/TMatrix.h"
#include "foundation/TVector.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ModelData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerStatus.h"

class IDoroClientListener;
class IDoroClientExtensionListener;
struct RawImageData;
enum DoroMode : std::int32_t;

class ZAVInterface {
public:
    // The id that addresses every unit, and that the merged frame carries.
    static constexpr std::uint32_t kAllUnits = 0xFFFFFFFFu;

    // Result codes the pool itself gives.
    static constexpr int kResultOk = 0;
    static constexpr int kResultUnknownUnit = 13;
    static constexpr int kResultNotSupported = 16;

    // Slots 0 and 1.
    virtual ~ZAVInterface() = default;

    // Units of the pool (slots 2 to 9).
    // The new unit's id, or 0 when no unit was added (*error then says why).
    virtual std::uint32_t Connect(const std::string& address, const std::atomic<int>* cancel,
                                  int* error) = 0;
    virtual std::uint32_t ConnectLocal() = 0;
    virtual void Disconnect(std::uint32_t unitId) = 0;
    virtual void DisconnectAll() = 0;
    virtual bool IsStarted() = 0;
    virtual bool IsConnected(std::uint32_t unitId) = 0;
    virtual unsigned int GetNumUnits() = 0;
    // Ascending; copy it before units may join or leave.
    virtual const std::vector<std::uint32_t>& GetUnitIds() = 0;

    // Listeners and start (slots 10 to 14).
    virtual void AddListener(IDoroClientListener* listener) = 0;
    virtual void RemoveListener(IDoroClientListener* listener) = 0;
    virtual void AddExtensionListener(IDoroClientExtensionListener* listener) = 0;
    virtual void RemoveExtensionListener(IDoroClientExtensionListener* listener) = 0;
    virtual void Start() = 0;

    // Model states of all units (slots 15 to 17).
    virtual void SaveModelStates() = 0;
    virtual void RestoreModelStates() = 0;
    virtual void DisableAllModels() = 0;

    // Merged targets (slots 18, 19).
    virtual int GetNumMergedTargets(int& count) = 0;
    virtual int GetMergedTargetNames(std::vector<std::string>& names) = 0;

    // Discovery and broadcast address (slots 20 to 26).
    virtual int GetSynchronizationStatus(float& value) = 0;
    virtual const std::string& GetBroadcastAddress() = 0;
    virtual const std::string& DetectBroadcastAddress() = 0;
    virtual void SetBroadcastAddress(const std::string& address) = 0;
    virtual int ReplayKnownUnits() = 0;
    virtual int RefreshUnitDiscovery() = 0;
    virtual int DiscoveryNoOperation() = 0;

    // Merge switch, unit modes and names (slots 27 to 31).
    virtual int SetMergeStreams(bool on) = 0;
    virtual int SwitchMode(std::uint32_t unitId, UnitMode mode) = 0;
    virtual int GetMode(std::uint32_t unitId, int& mode) = 0;
    virtual int GetUnitName(std::uint32_t unitId, std::string& name) = 0;
    virtual int GetUnitAddress(std::uint32_t unitId, std::string& address) = 0;

    // Reference, extrinsics and calibration (slots 32 to 47). The reference
    // and calibration setters accept kAllUnits.
    virtual int SetLegacyValue41(std::uint32_t unitId, int value) = 0;
    virtual int GetLegacyValue42(std::uint32_t unitId, int& value) = 0;
    virtual int SetReference(std::uint32_t unitId, const TMatrix<float>& matrix) = 0;
    virtual int SetReferenceAbsolute(std::uint32_t unitId, const TMatrix<float>& matrix) = 0;
    virtual int SetReferenceDefault(std::uint32_t unitId) = 0;
    virtual int GetReference(std::uint32_t unitId, TMatrix<float>& matrix) = 0;
    virtual int GetCameraGroupPose(std::uint32_t unitId, unsigned int groupIndex,
                                   TMatrix<float>& pose) = 0;
    virtual int GetExtrinsicParameters(std::uint32_t unitId, ExtrinsicParameters& parameters) = 0;
    virtual int SetExtrinsicParameters(std::uint32_t unitId,
                                       const ExtrinsicParameters& parameters) = 0;
    virtual int SetCalibrationDefault(std::uint32_t unitId) = 0;
    virtual int GetNumCameras(std::uint32_t unitId, int& count) = 0;
    virtual int DownloadCalibrationData(std::uint32_t unitId, std::vector<std::string>& texts) = 0;
    virtual int UploadCalibrationFiles(std::uint32_t unitId,
                                       const std::vector<std::string>& texts) = 0;
    virtual int CalibrationDataUpload(std::uint32_t unitId, int camera,
                                      const std::string& text) = 0;
    virtual int GetUncalibratedCameras(std::uint32_t unitId,
                                       std::vector<unsigned int>& cameras) = 0;
    virtual int GetCameraUUID(std::uint32_t unitId, int camera, std::string& uuid) = 0;

    // Cameras, panel and server (slots 48 to 62).
    virtual int GetRawImageData(std::uint32_t unitId, RawImageData& images) = 0;
    virtual int GetShutter(std::uint32_t unitId, float& shutter) = 0;
    virtual int SetShutter(std::uint32_t unitId, float shutter) = 0;
    virtual int SetLegacyValue51(std::uint32_t unitId, int value) = 0;
    virtual int GetPanelIntensity(std::uint32_t unitId, int& intensity) = 0;
    virtual int GetFramerate(std::uint32_t unitId, double& rate) = 0;
    virtual int SetFramerate(std::uint32_t unitId, double rate) = 0;
    virtual int GetPanelVersion(std::uint32_t unitId, PanelVersion& version) = 0;
    virtual int GetTrackerStatus(std::uint32_t unitId, TrackerStatus& status) = 0;
    virtual int UploadFile(std::uint32_t unitId, const std::string& path) = 0;
    virtual int GetVersionInfo(std::uint32_t unitId, std::string& version) = 0;
    virtual int GetSerialInfo(std::uint32_t unitId, DoroSerialInfo& info) = 0;
    virtual int SetSerialInfo(std::uint32_t unitId, const DoroSerialInfo& info) = 0;
    virtual int SendLegacyText128(std::uint32_t unitId, const std::string& text) = 0;
    virtual int SystemCheck(std::uint32_t unitId) = 0;

    // Models (slots 63 to 73).
    virtual int SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) = 0;
    virtual int GetExtendedModelList(std::uint32_t unitId, ExtendedModelList& list) = 0;
    virtual int GetModelList(std::uint32_t unitId, ModelList& list) = 0;
    virtual int GetModelData(std::uint32_t unitId, const std::string& name, ModelData& data) = 0;
    virtual int SetModelData(std::uint32_t unitId, const std::string& name,
                             const ModelData& data) = 0;
    virtual int GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) = 0;
    virtual int SetModelStatus(std::uint32_t unitId, const std::string& name, int status) = 0;
    virtual int GetModelID(std::uint32_t unitId, const std::string& name, int& modelId) = 0;
    virtual int SetModelID(std::uint32_t unitId, const std::string& name, int modelId) = 0;
    virtual int AddModel(std::uint32_t unitId, const ModelData& data) = 0;
    virtual int RemoveModel(std::uint32_t unitId, const std::string& name) = 0;

    // Pose filters (slots 74 to 87); the first four accept kAllUnits.
    virtual int SetPositionFilter(std::uint32_t unitId, double value) = 0;
    virtual int SetOrientationFilter(std::uint32_t unitId, double value) = 0;
    virtual int GetPositionFilter(std::uint32_t unitId, double& value) = 0;
    virtual int GetOrientationFilter(std::uint32_t unitId, double& value) = 0;
    virtual int GetPrismFilterEnabled(bool& on) = 0;
    virtual int SetPrismFilterEnabled(bool on) = 0;
    virtual int SetTranslationSpeedRange(const std::pair<float, float>& range) = 0;
    virtual int SetOrientationSpeedRange(const std::pair<float, float>& range) = 0;
    virtual int SetTranslationOffsetRange(const std::pair<float, float>& range) = 0;
    virtual int SetOrientationOffsetRange(const std::pair<float, float>& range) = 0;
    virtual int GetTranslationSpeedRange(std::pair<float, float>& range) = 0;
    virtual int GetOrientationSpeedRange(std::pair<float, float>& range) = 0;
    virtual int GetTranslationOffsetRange(std::pair<float, float>& range) = 0;
    virtual int GetOrientationOffsetRange(std::pair<float, float>& range) = 0;

    // Registration of several units (slots 88 to 97).
    virtual int GetRegistrationError(double& error) = 0;
    virtual int GetRegistrationCount(std::uint32_t unitId, unsigned int index, int& count) = 0;
    virtual int StartRegistration() = 0;
    virtual int StopRegistrationRecording() = 0;
    virtual int IsRegistrationRecording(bool& recording) = 0;
    virtual int Register() = 0;
    virtual int CancelRegistration() = 0;
    virtual int ApplyRegistration() = 0;
    virtual int GetRegistrationPoints(std::uint32_t unitId, unsigned int index,
                                      std::vector<TVector<float>>& points) = 0;
    virtual int SetReferenceDeviceLengths(float first, float second, float third) = 0;

    // Configuration, extended data and images (slots 98 to 111). SetExtData
    // accepts only kAllUnits.
    virtual int GetCapabilities(std::uint32_t unitId, unsigned int& flags) = 0;
    virtual int SetAlgorithmConfiguration(std::uint32_t unitId,
                                          const TrackerConfiguration& configuration) = 0;
    virtual int GetAlgorithmConfiguration(std::uint32_t unitId,
                                          TrackerConfiguration& configuration) = 0;
    virtual int SetCameraConfiguration(std::uint32_t unitId,
                                       const CameraConfiguration& configuration) = 0;
    virtual int GetCameraConfiguration(std::uint32_t unitId,
                                       CameraConfiguration& configuration) = 0;
    virtual int SetExtData(std::uint32_t unitId, bool on) = 0;
    virtual int GetExtData(std::uint32_t unitId, bool& on) = 0;
    virtual int GetSensorPixelSize(std::uint32_t unitId, double& size) = 0;
    virtual int GetMeasuredFramerate(std::uint32_t unitId, double& rate) = 0;
    virtual int GetTrackerActive(std::uint32_t unitId, int& active) = 0;
    virtual int SetImageTransfer(std::uint32_t unitId, int camera, int mode) = 0;
    virtual int SetGroupTransfer(std::uint32_t unitId, int group, int mode) = 0;
    virtual int GetCameraGroups(std::uint32_t unitId, std::vector<CameraGroup>& groups) = 0;
    virtual int GetTrackerMode(std::uint32_t unitId, DoroMode& mode) = 0;
};
