#pragma once
// A scriptable tracker interface for the client's tests: it holds units in
// memory, answers every operation of ZAVInterface from them and writes every
// call into a log, so a test can drive client code without a tracking server
// and check what the code asked for.
//
// How to use it:
//
//   zavtest::FakeZAVInterface fake;
//   zavtest::ScopedZAVInterface installed(&fake);   // GetZAVInterface() returns it
//   fake.ScriptConnect({});                         // the next Connect adds a "ZAV" unit
//   zavtest::ConnectScript slow;
//   slow.joinDelayMs = 200;                         // joins 200 ms later, unless cancelled
//   slow.unit.systemCheck = 29;                     // and its status check then fails
//   fake.ScriptConnect(slow);
//   std::uint32_t id = fake.AddUnit({});            // a unit that is already connected
//   fake.SetResult("GetModelData", 4);              // every GetModelData now answers 4
//   EXPECT_EQ(1, fake.CountCalls("Disconnect("));
//
// Rules of the fake:
// - Unit ids are handed out from 1 upwards in joining order (SetNextUnitId
//   changes that); GetUnitIds lists them in ascending order.
// - Connect takes the next ConnectScript in the order they were scripted;
//   without one it adds a default unit at once. A script with an error
//   returns 0 with that code. A join delay is waited in small slices; a
//   cancel seen during it returns 0 with error 0 and adds nothing, unless
//   the script says ignoreCancel (a unit that joins although the caller
//   cancelled, as a real connection can when the cancel comes too late).
// - Unit-addressed operations answer 13 for an id that is not in the pool
//   and leave out-values untouched; SetResult forces a result for one
//   operation by name (non-zero results leave out-values untouched too).
// - IsStarted is true after Start while units are connected; DisconnectAll
//   clears it.
// - Models live per unit: AddModel refuses a name the unit already holds
//   (6), the other model operations answer 1 for a name it does not hold.
//   SetModelData refuses a rename onto a held name (6) unless
//   SetRenameReplaces is on.
//   Nothing is carried between units.
// - Setters of single values (frame rate, shutter, filters, ...) store the
//   value per unit under the operation's name without "Set"/"Get"; getters
//   read it back (UnitValue/SetUnitValue reach it from a test).
// - GetCameraGroupPose computes the pair's pose from the unit's reference,
//   extrinsics and groups as the pool does; where that gives no pose (as
//   with the default identity extrinsics: both cameras at one spot) it
//   answers the unit's reference.
// - AddListener replays every discovered unit (AddDiscoveredUnit) to the
//   new listener as OnUnitDiscovered(name, address, true), then a
//   discovery error when one is set, on the calling thread (as the pool
//   replays the units it knows).
// - Register answers the scripted result (0 by default); with
//   SetRegisterWaitsForCancel it blocks until CancelRegistration and then
//   answers 36. The registration's error, counts and points answer what
//   the test set (0 and empty by default).
// - GetSynchronizationStatus answers the status and value given to
//   SetSynchronization (0 and 0 until then); GetBroadcastAddress answers the
//   last SetBroadcastAddress.
//
// Every operation is safe to call from several threads. Listener callbacks
// run outside the fake's lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pool/IDoroClientListener.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/RawImageData.h"

namespace zavtest {

// What a unit that joins the fake looks like.
struct FakeUnitSpec {
    std::string name = "ZAV";
    // Answer of SystemCheck: 0 healthy, else a status code (27 to 35 hardware).
    int systemCheck = 0;
    int numCameras = 2;
    // Bit 0: the shutter can be adjusted.
    unsigned int capabilities = 1;
    // Camera groups; an empty list gets one group "Group 0" of cameras 0 and 1.
    std::vector<CameraGroup> groups;
    // Models the unit holds when it joins.
    std::vector<ModelData> models;
    // Answer of GetTrackerMode (a DoroMode number; 1 tracking).
    int trackerMode = 1;
    // Extrinsic matrices, one per camera; an empty list gets an identity
    // per camera.
    std::vector<TMatrix<float>> extrinsics;
    // Calibration description texts (".cam" text), one per camera, as
    // DownloadCalibrationData hands them out; empty by default.
    std::vector<std::string> calibration;
};

// A unit spec with one camera group per name, the rest left at its defaults.
FakeUnitSpec UnitWithGroups(const std::vector<std::string>& names);

// A model as a unit's model list shows it: name, status (1: tracked) and
// id, with no points.
ModelData NamedModel(const std::string& name, int status, int id);

// What one call of Connect does.
struct ConnectScript {
    // Non-zero: the attempt fails with this error code and no unit joins.
    int error = 0;
    // Time before the outcome (join or error), in milliseconds.
    int joinDelayMs = 0;
    // Join even when the cancel flag was set during the delay.
    bool ignoreCancel = false;
    FakeUnitSpec unit;
};

// One unit held by the fake.
struct FakeUnit {
    std::uint32_t id = 0;
    std::string address;
    FakeUnitSpec spec;
    std::vector<ModelData> models;
    int mode = 0;
    bool extData = false;
    TMatrix<float> reference = TMatrix<float>::Identity();
    ExtrinsicParameters extrinsics;
    std::vector<std::string> calibration;
    std::vector<unsigned int> uncalibrated;
    CameraConfiguration cameraConfiguration;
    TrackerConfiguration algorithmConfiguration;
    int trackerMode = 1;
    // What GetRawImageData hands out (a copy each call); no images at first.
    RawImageData rawImages;
    // Single values by operation name ("Framerate", "Shutter", ...).
    std::map<std::string, double> values;
};

class FakeZAVInterface : public ZAVInterface {
public:
    FakeZAVInterface() = default;
    ~FakeZAVInterface() override = default;
    FakeZAVInterface(const FakeZAVInterface&) = delete;
    FakeZAVInterface& operator=(const FakeZAVInterface&) = delete;

    // ---- Scripting (tests)

    void ScriptConnect(const ConnectScript& script);
    // Adds a connected unit at once (no Connect call, nothing logged).
    std::uint32_t AddUnit(const FakeUnitSpec& spec, const std::string& address = "local");
    // Removes a unit as the pool does when its connection died, and tells
    // every listener OnUnitDisconnected.
    void DropUnit(std::uint32_t unitId);
    void SetNextUnitId(std::uint32_t id);
    void SetSystemCheck(std::uint32_t unitId, int status);
    void SetTrackerMode(std::uint32_t unitId, int mode);
    // What GetSynchronizationStatus answers from now on.
    void SetSynchronization(int status, float value);
    // Start takes this long (the units synchronising), in milliseconds.
    void SetStartDelay(int milliseconds);
    // Every later call of the named operation returns `result`; 0 removes the override.
    void SetResult(const std::string& operation, int result);
    // As SetResult for the next `times` calls only; later calls answer as
    // before the override.
    void SetResultTimes(const std::string& operation, int result, int times);
    // As SetResult, with the reason a server gives with such an answer,
    // noted on the calling thread as the connection notes a server's
    // (connection/AnsweredRefusal.h).
    void SetRefusal(const std::string& operation, int result, const std::string& reason);
    void AddDiscoveredUnit(const std::string& name, const std::string& address);
    void SetDiscoveryError(int error);
    void SetRegisterResult(int result);
    void SetRegisterWaitsForCancel(bool wait);
    // Waits up to `timeoutMs` until Register has been entered.
    bool WaitForRegisterEntered(int timeoutMs);
    // What GetRegistrationError answers (0 until set).
    void SetRegistrationError(double error);
    // What GetRegistrationCount answers for (unit, pair); kAllUnits with
    // pair 0 is the number of usable frames. Unset counts answer 0.
    void SetRegistrationCount(std::uint32_t unitId, unsigned int pair, int count);
    // What GetRegistrationPoints answers for a pair (any unit).
    void SetRegistrationPoints(unsigned int pair, const std::vector<TVector<float>>& points);
    // What DetectBroadcastAddress answers (empty until set).
    void SetDetectedBroadcastAddress(const std::string& address);
    void SetUnitValue(std::uint32_t unitId, const std::string& key, double value);
    // SetModelData that renames a model onto another model's name replaces
    // that model (as a unit's model database does) instead of answering 6.
    void SetRenameReplaces(bool replaces);
    // The images every later GetRawImageData of the unit answers with.
    void SetRawImages(std::uint32_t unitId, const RawImageData& images);

    // ---- Inspection (tests)

    // A copy of the unit, or false when it is not in the pool.
    bool FindUnit(std::uint32_t unitId, FakeUnit& unit) const;
    bool FindModel(std::uint32_t unitId, const std::string& name, ModelData& model) const;
    std::vector<std::string> ModelNames(std::uint32_t unitId) const;
    double UnitValue(std::uint32_t unitId, const std::string& key, double otherwise = 0.0) const;
    // The call log, one entry per call: the operation's name with its unit id
    // (-1 for kAllUnits) and its main arguments, e.g. "Connect(local)",
    // "SetExtData(-1,1)", "RemoveModel(1,Reference)".
    std::vector<std::string> Calls() const;
    // Number of log entries that begin with `prefix`.
    int CountCalls(const std::string& prefix) const;
    // Whether an entry equal to `call` is in the log.
    bool HasCall(const std::string& call) const;
    void ClearCalls();
    int ConnectScriptsLeft() const;

    // ---- ZAVInterface

    std::uint32_t Connect(const std::string& address, const std::atomic<int>* cancel,
                          int* error) override;
    std::uint32_t ConnectLocal() override;
    void Disconnect(std::uint32_t unitId) override;
    void DisconnectAll() override;
    bool IsStarted() override;
    bool IsConnected(std::uint32_t unitId) override;
    unsigned int GetNumUnits() override;
    const std::vector<std::uint32_t>& GetUnitIds() override;

    void AddListener(IDoroClientListener* listener) override;
    void RemoveListener(IDoroClientListener* listener) override;
    void AddExtensionListener(IDoroClientExtensionListener* listener) override;
    void RemoveExtensionListener(IDoroClientExtensionListener* listener) override;
    void Start() override;

    void SaveModelStates() override;
    void RestoreModelStates() override;
    void DisableAllModels() override;

    int GetNumMergedTargets(int& count) override;
    int GetMergedTargetNames(std::vector<std::string>& names) override;

    int GetSynchronizationStatus(float& value) override;
    const std::string& GetBroadcastAddress() override;
    const std::string& DetectBroadcastAddress() override;
    void SetBroadcastAddress(const std::string& address) override;
    int ReplayKnownUnits() override;
    int RefreshUnitDiscovery() override;
    int DiscoveryNoOperation() override;

    int SetMergeStreams(bool on) override;
    int SwitchMode(std::uint32_t unitId, UnitMode mode) override;
    int GetMode(std::uint32_t unitId, int& mode) override;
    int GetUnitName(std::uint32_t unitId, std::string& name) override;
    int GetUnitAddress(std::uint32_t unitId, std::string& address) override;

    int SetLegacyValue41(std::uint32_t unitId, int value) override;
    int GetLegacyValue42(std::uint32_t unitId, int& value) override;
    int SetReference(std::uint32_t unitId, const TMatrix<float>& matrix) override;
    int SetReferenceAbsolute(std::uint32_t unitId, const TMatrix<float>& matrix) override;
    int SetReferenceDefault(std::uint32_t unitId) override;
    int GetReference(std::uint32_t unitId, TMatrix<float>& matrix) override;
    int GetCameraGroupPose(std::uint32_t unitId, unsigned int groupIndex,
                           TMatrix<float>& pose) override;
    int GetExtrinsicParameters(std::uint32_t unitId, ExtrinsicParameters& parameters) override;
    int SetExtrinsicParameters(std::uint32_t unitId,
                               const ExtrinsicParameters& parameters) override;
    int SetCalibrationDefault(std::uint32_t unitId) override;
    int GetNumCameras(std::uint32_t unitId, int& count) override;
    int DownloadCalibrationData(std::uint32_t unitId, std::vector<std::string>& texts) override;
    int UploadCalibrationFiles(std::uint32_t unitId,
                               const std::vector<std::string>& texts) override;
    int CalibrationDataUpload(std::uint32_t unitId, int camera, const std::string& text) override;
    int GetUncalibratedCameras(std::uint32_t unitId, std::vector<unsigned int>& cameras) override;
    int GetCameraUUID(std::uint32_t unitId, int camera, std::string& uuid) override;

    int GetRawImageData(std::uint32_t unitId, RawImageData& images) override;
    int GetShutter(std::uint32_t unitId, float& shutter) override;
    int SetShutter(std::uint32_t unitId, float shutter) override;
    int SetLegacyValue51(std::uint32_t unitId, int value) override;
    int GetPanelIntensity(std::uint32_t unitId, int& intensity) override;
    int GetFramerate(std::uint32_t unitId, double& rate) override;
    int SetFramerate(std::uint32_t unitId, double rate) override;
    int GetPanelVersion(std::uint32_t unitId, PanelVersion& version) override;
    int GetTrackerStatus(std::uint32_t unitId, TrackerStatus& status) override;
    int UploadFile(std::uint32_t unitId, const std::string& path) override;
    int GetVersionInfo(std::uint32_t unitId, std::string& version) override;
    int GetSerialInfo(std::uint32_t unitId, DoroSerialInfo& info) override;
    int SetSerialInfo(std::uint32_t unitId, const DoroSerialInfo& info) override;
    int SendLegacyText128(std::uint32_t unitId, const std::string& text) override;
    int SystemCheck(std::uint32_t unitId) override;

    int SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) override;
    int GetExtendedModelList(std::uint32_t unitId, ExtendedModelList& list) override;
    int GetModelList(std::uint32_t unitId, ModelList& list) override;
    int GetModelData(std::uint32_t unitId, const std::string& name, ModelData& data) override;
    int SetModelData(std::uint32_t unitId, const std::string& name, const ModelData& data) override;
    int GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) override;
    int SetModelStatus(std::uint32_t unitId, const std::string& name, int status) override;
    int GetModelID(std::uint32_t unitId, const std::string& name, int& modelId) override;
    int SetModelID(std::uint32_t unitId, const std::string& name, int modelId) override;
    int AddModel(std::uint32_t unitId, const ModelData& data) override;
    int RemoveModel(std::uint32_t unitId, const std::string& name) override;

    int SetPositionFilter(std::uint32_t unitId, double value) override;
    int SetOrientationFilter(std::uint32_t unitId, double value) override;
    int GetPositionFilter(std::uint32_t unitId, double& value) override;
    int GetOrientationFilter(std::uint32_t unitId, double& value) override;
    int GetPrismFilterEnabled(bool& on) override;
    int SetPrismFilterEnabled(bool on) override;
    int SetTranslationSpeedRange(const std::pair<float, float>& range) override;
    int SetOrientationSpeedRange(const std::pair<float, float>& range) override;
    int SetTranslationOffsetRange(const std::pair<float, float>& range) override;
    int SetOrientationOffsetRange(const std::pair<float, float>& range) override;
    int GetTranslationSpeedRange(std::pair<float, float>& range) override;
    int GetOrientationSpeedRange(std::pair<float, float>& range) override;
    int GetTranslationOffsetRange(std::pair<float, float>& range) override;
    int GetOrientationOffsetRange(std::pair<float, float>& range) override;

    int GetRegistrationError(double& error) override;
    int GetRegistrationCount(std::uint32_t unitId, unsigned int index, int& count) override;
    int StartRegistration() override;
    int StopRegistrationRecording() override;
    int IsRegistrationRecording(bool& recording) override;
    int Register() override;
    int CancelRegistration() override;
    int ApplyRegistration() override;
    int GetRegistrationPoints(std::uint32_t unitId, unsigned int index,
                              std::vector<TVector<float>>& points) override;
    int SetReferenceDeviceLengths(float first, float second, float third) override;

    int GetCapabilities(std::uint32_t unitId, unsigned int& flags) override;
    int SetAlgorithmConfiguration(std::uint32_t unitId,
                                  const TrackerConfiguration& configuration) override;
    int GetAlgorithmConfiguration(std::uint32_t unitId,
                                  TrackerConfiguration& configuration) override;
    int SetCameraConfiguration(std::uint32_t unitId,
                               const CameraConfiguration& configuration) override;
    int GetCameraConfiguration(std::uint32_t unitId, CameraConfiguration& configuration) override;
    int SetExtData(std::uint32_t unitId, bool on) override;
    int GetExtData(std::uint32_t unitId, bool& on) override;
    int GetSensorPixelSize(std::uint32_t unitId, double& size) override;
    int GetMeasuredFramerate(std::uint32_t unitId, double& rate) override;
    int GetTrackerActive(std::uint32_t unitId, int& active) override;
    int SetImageTransfer(std::uint32_t unitId, int camera, int mode) override;
    int SetGroupTransfer(std::uint32_t unitId, int group, int mode) override;
    int GetCameraGroups(std::uint32_t unitId, std::vector<CameraGroup>& groups) override;
    int GetTrackerMode(std::uint32_t unitId, DoroMode& mode) override;

private:
    // The result an operation gives: a forced result, else 13 when the unit
    // is missing, else 0 with `unit` set. Called under m_mutex.
    int Resolve(const std::string& operation, std::uint32_t unitId, FakeUnit*& unit);
    // A forced result of an operation that addresses no unit (0 when none).
    int Forced(const std::string& operation) const;
    // The forced result of an override, counting down one limited to a
    // number of calls (and removing it after its last).
    int CountDown(std::map<std::string, int>::iterator forced) const;
    void Log(const std::string& entry);
    FakeUnit* Find(std::uint32_t unitId);
    const FakeUnit* Find(std::uint32_t unitId) const;
    std::uint32_t AddUnitLocked(const FakeUnitSpec& spec, const std::string& address);
    void RebuildIds();
    // Units addressed by an id that may be kAllUnits.
    std::vector<FakeUnit*> Targets(std::uint32_t unitId);
    int SetValue(const char* operation, std::uint32_t unitId, const std::string& key, double value,
                 bool allowAll);
    template <typename T>
    int GetValue(const char* operation, std::uint32_t unitId, const std::string& key, T& out,
                 double otherwise);
    void NotifyUnitChanged(const std::vector<std::uint32_t>& ids);
    std::vector<IDoroClientListener*> ListenersCopy() const;
    std::vector<ModelData>::iterator FindModelIn(FakeUnit& unit, const std::string& name);

    // Guards every member below; never held while a listener is called.
    mutable std::mutex m_mutex;
    std::condition_variable m_registerChanged;
    std::map<std::uint32_t, FakeUnit> m_units;
    std::vector<std::uint32_t> m_unitIds;
    std::uint32_t m_nextId = 1;
    std::deque<ConnectScript> m_connectScripts;
    // Mutable: an override for a number of calls counts down as it answers.
    mutable std::map<std::string, int> m_forced;
    mutable std::map<std::string, int> m_forcedTimes;
    std::map<std::string, std::string> m_forcedReasons;
    std::vector<std::string> m_calls;
    std::vector<IDoroClientListener*> m_listeners;
    std::vector<IDoroClientExtensionListener*> m_extensionListeners;
    std::vector<std::pair<std::string, std::string>> m_discovered;
    int m_discoveryError = 0;
    int m_syncStatus = 0;
    float m_syncValue = 0.0f;
    bool m_started = false;
    int m_startDelayMs = 0;
    std::string m_broadcastAddress;
    std::string m_detectedBroadcastAddress;
    std::map<std::string, int> m_savedModelStates;
    bool m_prismFilter = false;
    std::map<std::string, std::pair<float, float>> m_ranges;
    int m_registerResult = 0;
    bool m_registerWaitsForCancel = false;
    bool m_registerEntered = false;
    bool m_registerCancelled = false;
    bool m_recording = false;
    double m_registrationError = 0.0;
    std::map<std::pair<std::uint32_t, unsigned int>, int> m_registrationCounts;
    std::map<unsigned int, std::vector<TVector<float>>> m_registrationPoints;
    bool m_renameReplaces = false;
};

// Puts a tracker interface behind GetZAVInterface for the life of the object
// and takes it away again (the interface is not deleted).
class ScopedZAVInterface {
public:
    explicit ScopedZAVInterface(ZAVInterface* iface) { SetZAVInterfaceForTesting(iface); }
    ~ScopedZAVInterface() { SetZAVInterfaceForTesting(nullptr); }
    ScopedZAVInterface(const ScopedZAVInterface&) = delete;
    ScopedZAVInterface& operator=(const ScopedZAVInterface&) = delete;
};

}  // namespace zavtest
