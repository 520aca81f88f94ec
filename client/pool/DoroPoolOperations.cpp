// The pool's per-unit operations: each looks the unit up under the leaf
// table lock, calls the unit's operation with no pool lock held and returns
// the unit's result (13 for an id that is not in the pool, nothing sent).
// The getters that the unit serves from its cache or its kept values (the
// frame rate, camera configuration, tracker mode, version and model list,
// which the unit's thread and the model operations renew) send no command, so a
// view that draws on the main thread never waits behind a command another
// thread sent.
//
// The reference, calibration and extrinsics setters tell the listeners
// OnUnitChanged for every unit they reached, also when the unit refused the
// change: its cached values are refreshed either way. The events are sent
// with no pool lock held, so a listener may call back into the pool from
// OnUnitChanged.

#include "pool/DoroPool.h"
#include "protocol/ImageTransferData.h"

template <typename Method, typename... Args>
int DoroPool::ChangeCameraValues(std::uint32_t unitId, Method method, Args&&... args) {
    const UnitPtr unit = LookUpUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    const int result = ((*unit).*method)(std::forward<Args>(args)...);
    // Read back whatever the answer: a refused setting may still be partly
    // in force, and the kept values say what the unit runs with.
    unit->RenewCameraValues();
    return result;
}

// ---- Reference, extrinsics and calibration.

int DoroPool::SetLegacyValue41(std::uint32_t unitId, int value) {
    return ForwardToUnit(unitId, &DoroClientThread::SetLegacyValue41, value);
}

int DoroPool::GetLegacyValue42(std::uint32_t unitId, int& value) {
    return ForwardToUnit(unitId, &DoroClientThread::GetLegacyValue42, value);
}

int DoroPool::SetReference(std::uint32_t unitId, const TMatrix<float>& matrix) {
    return ChangeUnits(unitId, &DoroClientThread::SetReference, matrix);
}

int DoroPool::SetReferenceAbsolute(std::uint32_t unitId, const TMatrix<float>& matrix) {
    return ChangeUnits(unitId, &DoroClientThread::SetReferenceAbsolute, matrix);
}

int DoroPool::SetReferenceDefault(std::uint32_t unitId) {
    return ChangeUnits(unitId, &DoroClientThread::SetReferenceDefault);
}

int DoroPool::GetReference(std::uint32_t unitId, TMatrix<float>& matrix) {
    return ForwardToUnit(unitId, &DoroClientThread::GetReference, matrix);
}

int DoroPool::GetExtrinsicParameters(std::uint32_t unitId, ExtrinsicParameters& parameters) {
    return ForwardToUnit(unitId, &DoroClientThread::GetExtrinsicParameters, parameters);
}

int DoroPool::SetExtrinsicParameters(std::uint32_t unitId, const ExtrinsicParameters& parameters) {
    // One unit only: kAllUnits is an id like any other here.
    if (unitId == kAllUnits) return kResultUnknownUnit;
    return ChangeUnits(unitId, &DoroClientThread::SetExtrinsicParameters, parameters);
}

int DoroPool::SetCalibrationDefault(std::uint32_t unitId) {
    return ChangeUnits(unitId, &DoroClientThread::SetCalibrationDefault);
}

int DoroPool::GetNumCameras(std::uint32_t unitId, int& count) {
    return ForwardToUnit(unitId, &DoroClient::GetNumCamerasCached, count);
}

int DoroPool::DownloadCalibrationData(std::uint32_t unitId, std::vector<std::string>& texts) {
    return ForwardToUnit(unitId, &DoroClientThread::DownloadCalibrationData, texts);
}

int DoroPool::UploadCalibrationFiles(std::uint32_t unitId, const std::vector<std::string>& texts) {
    return ForwardToUnit(unitId, &DoroClientThread::UploadCalibrationFiles, texts);
}

int DoroPool::CalibrationDataUpload(std::uint32_t unitId, int camera, const std::string& text) {
    return ForwardToUnit(unitId, &DoroClientThread::CalibrationDataUpload, camera, text);
}

int DoroPool::GetUncalibratedCameras(std::uint32_t unitId, std::vector<unsigned int>& cameras) {
    return ForwardToUnit(unitId, &DoroClient::GetUncalibratedCameras, cameras);
}

int DoroPool::GetCameraUUID(std::uint32_t unitId, int camera, std::string& uuid) {
    return ForwardToUnit(unitId, &DoroClient::GetCameraUUID, camera, uuid);
}

// ---- Cameras, panel and server.

int DoroPool::GetRawImageData(std::uint32_t unitId, RawImageData& images) {
    return ForwardToUnit(unitId, &DoroClient::GetRawImageData, images);
}

int DoroPool::GetShutter(std::uint32_t unitId, float& shutter) {
    return ForwardToUnit(unitId, &DoroClient::GetShutter, shutter);
}

int DoroPool::SetShutter(std::uint32_t unitId, float shutter) {
    return ChangeCameraValues(unitId, &DoroClient::SetShutter, shutter);
}

int DoroPool::SetLegacyValue51(std::uint32_t unitId, int value) {
    return ForwardToUnit(unitId, &DoroClient::SetLegacyValue51, value);
}

int DoroPool::GetPanelIntensity(std::uint32_t unitId, int& intensity) {
    return ForwardToUnit(unitId, &DoroClient::GetPanelIntensity, intensity);
}

int DoroPool::GetFramerate(std::uint32_t unitId, double& rate) {
    return ForwardToUnit(unitId, &DoroClientThread::KeptFramerate, rate);
}

int DoroPool::SetFramerate(std::uint32_t unitId, double rate) {
    const UnitPtr unit = LookUpUnit(unitId);
    if (!unit) return kResultUnknownUnit;
    const int result = unit->SetFramerate(rate);
    unit->RenewCameraValues();
    // The merge's time-outs follow the rate the units run at.
    if (result == kResultOk) {
        m_poolFramerate = static_cast<float>(rate);
        m_merger.SetFrameRate(static_cast<float>(rate));
    }
    return result;
}

int DoroPool::GetPanelVersion(std::uint32_t unitId, PanelVersion& version) {
    return ForwardToUnit(unitId, &DoroClient::GetPanelVersion, version);
}

int DoroPool::GetTrackerStatus(std::uint32_t unitId, TrackerStatus& status) {
    return ForwardToUnit(unitId, &DoroClient::GetTrackerStatus, status);
}

int DoroPool::UploadFile(std::uint32_t unitId, const std::string& path) {
    return ForwardToUnit(unitId, &DoroClient::UploadFile, path);
}

int DoroPool::GetVersionInfo(std::uint32_t unitId, std::string& version) {
    return ForwardToUnit(unitId, &DoroClientThread::KeptVersionInfo, version);
}

int DoroPool::GetSerialInfo(std::uint32_t unitId, DoroSerialInfo& info) {
    return ForwardToUnit(unitId, &DoroClient::GetSerialInfo, info);
}

int DoroPool::SetSerialInfo(std::uint32_t unitId, const DoroSerialInfo& info) {
    return ForwardToUnit(unitId, &DoroClient::SetSerialInfo, info);
}

int DoroPool::SendLegacyText128(std::uint32_t unitId, const std::string& text) {
    return ForwardToUnit(unitId, &DoroClient::SendLegacyText128, text);
}

int DoroPool::SystemCheck(std::uint32_t unitId) {
    return ForwardToUnit(unitId, &DoroClient::SystemCheck);
}

// ---- Model queries.

int DoroPool::GetExtendedModelList(std::uint32_t unitId, ExtendedModelList& list) {
    return ForwardToUnit(unitId, &DoroClientThread::KeptModelList, list);
}

int DoroPool::GetModelList(std::uint32_t unitId, ModelList& list) {
    // The plain list names the same models as the extended one.
    ExtendedModelList kept;
    const int result = ForwardToUnit(unitId, &DoroClientThread::KeptModelList, kept);
    if (result == kResultOk) list.names = std::move(kept.names);
    return result;
}

int DoroPool::GetModelData(std::uint32_t unitId, const std::string& name, ModelData& data) {
    return ForwardToUnit(unitId, &DoroClient::GetModelData, name, data);
}

int DoroPool::GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) {
    return ForwardToUnit(unitId, &DoroClient::GetModelStatus, name, status);
}

int DoroPool::GetModelID(std::uint32_t unitId, const std::string& name, int& modelId) {
    return ForwardToUnit(unitId, &DoroClient::GetModelID, name, modelId);
}

// ---- Configuration, extended data and images.

int DoroPool::GetCapabilities(std::uint32_t unitId, unsigned int& flags) {
    return ForwardToUnit(unitId, &DoroClientThread::GetCapabilities, flags);
}

int DoroPool::SetCapabilities(std::uint32_t unitId, int flags) {
    return ForwardToUnit(unitId, &DoroClientThread::SetCapabilities, flags);
}

int DoroPool::SetAlgorithmConfiguration(std::uint32_t unitId,
                                        const TrackerConfiguration& configuration) {
    return ForwardToUnit(unitId, &DoroClient::SetAlgorithmConfiguration, configuration);
}

int DoroPool::GetAlgorithmConfiguration(std::uint32_t unitId, TrackerConfiguration& configuration) {
    return ForwardToUnit(unitId, &DoroClient::GetAlgorithmConfiguration, configuration);
}

int DoroPool::SetCameraConfiguration(std::uint32_t unitId,
                                     const CameraConfiguration& configuration) {
    return ChangeCameraValues(unitId, &DoroClient::SetCameraConfiguration, configuration);
}

int DoroPool::GetCameraConfiguration(std::uint32_t unitId, CameraConfiguration& configuration) {
    return ForwardToUnit(unitId, &DoroClientThread::KeptCameraConfiguration, configuration);
}

int DoroPool::SetExtData(std::uint32_t unitId, bool on) {
    // Extended data is switched for the whole pool at once, never per unit.
    if (unitId != kAllUnits) return kResultNotSupported;
    return CallEachUnit(UnitsSnapshot(), nullptr, &DoroClient::SetExtData, on);
}

int DoroPool::GetExtData(std::uint32_t unitId, bool& on) {
    return ForwardToUnit(unitId, &DoroClient::GetExtData, on);
}

int DoroPool::GetSensorPixelSize(std::uint32_t unitId, double& size) {
    return ForwardToUnit(unitId, &DoroClient::GetSensorPixelSize, size);
}

int DoroPool::GetMeasuredFramerate(std::uint32_t unitId, double& rate) {
    return ForwardToUnit(unitId, &DoroClientThread::GetMeasuredFramerate, rate);
}

int DoroPool::GetTrackerActive(std::uint32_t unitId, int& active) {
    return ForwardToUnit(unitId, &DoroClientThread::GetTrackerActive, active);
}

int DoroPool::SetImageTransfer(std::uint32_t unitId, int camera, int mode) {
    CameraImageTransferData transfer;
    transfer.index = static_cast<unsigned int>(camera);
    transfer.mode = static_cast<ImageTransferMode>(mode);
    return ForwardToUnit(unitId, &DoroClient::SetImageTransfer, transfer);
}

int DoroPool::SetGroupTransfer(std::uint32_t unitId, int group, int mode) {
    GroupImageTransferData transfer;
    transfer.index = static_cast<unsigned int>(group);
    transfer.mode = static_cast<ImageTransferMode>(mode);
    return ForwardToUnit(unitId, &DoroClient::SetGroupTransfer, transfer);
}

int DoroPool::GetCameraGroups(std::uint32_t unitId, std::vector<CameraGroup>& groups) {
    return ForwardToUnit(unitId, &DoroClientThread::GetCameraGroups, groups);
}

int DoroPool::GetTrackerMode(std::uint32_t unitId, DoroMode& mode) {
    return ForwardToUnit(unitId, &DoroClientThread::KeptTrackerMode, mode);
}

// ---- Helpers of the forwarding.

bool DoroPool::AddressedUnits(std::uint32_t unitId,
                              std::vector<std::pair<std::uint32_t, UnitPtr>>& units) const {
    if (UnitPtr unit = FindUnit(unitId)) {
        units.emplace_back(unitId, std::move(unit));
        return true;
    }
    if (unitId != kAllUnits) return false;
    units = UnitsInOrder();
    return true;
}

void DoroPool::NotifyUnitsChanged(const std::vector<std::uint32_t>& unitIds) {
    for (std::uint32_t unitId : unitIds) NotifyUnitChanged(unitId);
}
