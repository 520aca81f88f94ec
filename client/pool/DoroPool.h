#pragma once
// The client's tracker pool: the only implementation of ZAVInterface. It
// owns one DoroClientThread per connected unit, runs the pool thread that
// reads every unit's stream and hands frames and unit events to the
// listeners, switches the units' modes and forwards the per-unit operations.
//
// Threads: the callers of the interface, the pool thread (every pass,
// OnClientData, the frame callbacks, dead-unit removal and the Start that
// follows it) and one status thread per unit.
//
// Locks, always taken in this order (a lock is never taken while a later
// one is held):
//   0. m_dispatchMutex: held by the pool thread while a pass reads the
//      units' streams and hands the frames on (the frame callbacks run under
//      it, never under the locks below). A thread that has taken units out of
//      the pool takes it once, with no other pool lock held, before the
//      listeners hear of the leave: the pass that may still hold those units
//      ends first, so no frame of a unit follows its report.
//   1. m_poolMutex: Connect, Disconnect, DisconnectAll, dead-unit removal,
//      the last step of Start, the merged target table and the supported
//      frame rates.
//   2. m_unitMutex: SwitchMode, the merge switch, the registration's
//      operations that talk to the units, the model operations (under
//      m_poolMutex), dead-unit removal, Disconnect. The operations forwarded
//      to one unit or to every unit (DoroPoolOperations.cpp), the pose
//      filters and the camera-pair poses do not take it: they look the
//      units up under m_tableMutex and call them with no pool lock held.
//   3. the registration's own locks (PoolRegistration: its unit-operation
//      lock, then its registration lock); the registration never calls the
//      pool while it holds them, and a Register run computes without them.
//   then each connection's own lock (one command at a time), and the leaf
//   locks below (m_tableMutex, m_settingsMutex) and the merge's own lock
//   (DoroPoolMerger), under which nothing else is taken and no callback
//   runs. The listener lists have locks of their own
//   that are never held while a callback runs.
// The unit map changes only with m_poolMutex, m_unitMutex and m_tableMutex
// all held, so holding any one of them is enough to read it.
//
// The main thread never waits for a unit: m_poolMutex and m_unitMutex may be
// held across a command's whole reply wait (a connect, a mode switch, a
// model operation), so what a view reads while it draws (the cached
// reference, camera poses and groups, camera count, mode, names, frame
// rate, the merge's state) takes only the leaf locks, and the unit serves it
// from its own cache. Commands the main thread needs go through the client's
// one call beside a live window (zavclient::CallUnit), never straight here.
//
// Units are held by shared pointers: the pool thread keeps the units of its
// pass alive while it dispatches without a lock, so a unit that Connect,
// Disconnect or dead-unit removal takes out of the map is freed only after
// the pass that may still use it.
//
// Listener callbacks never run under the pool's three mutexes: frames are
// dispatched without them, and the unit events that an operation causes
// are sent after it has released its locks.
//
// Every way a unit leaves the pool (Disconnect, DisconnectAll and so the
// destructor, dead-unit removal, a Connect that takes its id) tells the
// listeners once with OnUnitDisconnected, after the unit is out of the map:
// a unit is taken out of the map by exactly one of them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/thread/shared_mutex.hpp>

#include "connection/DoroClientData.h"
#include "connection/DoroClientThread.h"
#include "connection/IDoroThreadListener.h"
#include "foundation/LoopingThread.h"
#include "foundation/MessageSource.h"
#include "pool/DoroPoolExtensionMessenger.h"
#include "pool/DoroPoolMerger.h"
#include "pool/DoroUnitFactory.h"
#include "pool/IDoroClientListener.h"
#include "pool/ZAVInterface.h"
#include "pool/registration/PoolRegistration.h"
#include "pool/registration/RegistrationUnits.h"

// How Connect retries a unit that does not connect: the first attempt, then
// up to `retries` more, each attempt followed by a pause, all within
// `giveUpSeconds`: the attempt under way then ends as a cancelled one does
// and no other follows (a server that holds its channel but never answers
// would otherwise keep the caller for every attempt's silence bound). A
// channel that a killed server left behind, held by nobody, is retried past
// the retries until `leftOverSeconds` after the first attempt: a server
// started again after a crash takes it over once it is up, and the handshake
// would have waited that long for its answer. A channel that does not exist
// is retried as long when the pool connected a unit through it before (a
// reconnect: the server may have ended cleanly and be started again). The
// defaults are the product's; tests shorten them.
struct DoroPoolConnectPolicy {
    int retries = 50;
    double pauseSeconds = 0.05;
    double giveUpSeconds = 30.0;
    double leftOverSeconds = 10.0;
};

class DoroPool
    : public KOA::MessageSource<IDoroClientListener, DoroClientData, boost::shared_mutex>,
      public KOA::LoopingThread,
      public IDoroThreadListener,
      public ZAVInterface {
public:
    using UnitPtr = std::shared_ptr<DoroClientThread>;

    // The id every connected unit gets.
    static constexpr std::uint32_t kUnitId = 56026;
    // Ports handed to the connection (the shared-memory channel needs none).
    static constexpr int kFirstPort = 27536;
    static constexpr int kSecondPortBase = 27538;

    // A new pool for the process; the caller owns it.
    static ZAVInterface* Create();

    // `factory` makes the units (the product's when null).
    explicit DoroPool(std::shared_ptr<DoroUnitFactory> factory = nullptr,
                      const DoroPoolConnectPolicy& policy = DoroPoolConnectPolicy());
    // Stops the pool thread, disconnects every unit and waits for the
    // pool thread to end. Must not run on the pool thread. A derived class
    // calls DisconnectAll in its own destructor: the pool thread calls
    // virtual functions and must end before the derived part goes.
    ~DoroPool() override;

    // Units of the pool.
    std::uint32_t Connect(const std::string& address, const std::atomic<int>* cancel,
                          int* error) override;
    std::uint32_t ConnectLocal() override;
    void Disconnect(std::uint32_t unitId) override;
    // On the pool thread (from a listener) it does everything but wait for
    // the pool thread: the thread ends after its current pass.
    void DisconnectAll() override;
    bool IsStarted() override;
    bool IsConnected(std::uint32_t unitId) override;
    unsigned int GetNumUnits() override;
    // The returned list is never changed afterwards: a rebuild publishes a
    // new one, so a caller may read it while units join or leave.
    const std::vector<std::uint32_t>& GetUnitIds() override;

    // Listeners and start.
    void AddListener(IDoroClientListener* listener) override;
    void RemoveListener(IDoroClientListener* listener) override;
    void AddExtensionListener(IDoroClientExtensionListener* listener) override;
    void RemoveExtensionListener(IDoroClientExtensionListener* listener) override;
    void Start() override;

    // Modes, names and addresses of the units.
    int SwitchMode(std::uint32_t unitId, UnitMode mode) override;
    int GetMode(std::uint32_t unitId, int& mode) override;
    int GetUnitName(std::uint32_t unitId, std::string& name) override;
    int GetUnitAddress(std::uint32_t unitId, std::string& address) override;

    // ---- The operations forwarded to the units (DoroPoolOperations.cpp), the
    // merge's (DoroPoolMerging.cpp) and the registration's
    // (DoroPoolRegistration.cpp).
    // Merged targets of all units.
    int GetNumMergedTargets(int& count) override;
    int GetMergedTargetNames(std::vector<std::string>& names) override;
    int SetMergeStreams(bool on) override;

    // Reference, extrinsics and calibration.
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

    // Cameras, panel and server.
    int GetRawImageData(std::uint32_t unitId, RawImageData& images) override;
    int GetShutter(std::uint32_t unitId, float& shutter) override;
    int SetShutter(std::uint32_t unitId, float shutter) override;
    int SetLegacyValue51(std::uint32_t unitId, int value) override;
    int GetPanelIntensity(std::uint32_t unitId, int& intensity) override;
    int GetFramerate(std::uint32_t unitId, double& rate) override;
    // On success the pool's frame rate takes the new value.
    int SetFramerate(std::uint32_t unitId, double rate) override;
    int GetPanelVersion(std::uint32_t unitId, PanelVersion& version) override;
    int GetTrackerStatus(std::uint32_t unitId, TrackerStatus& status) override;
    int UploadFile(std::uint32_t unitId, const std::string& path) override;
    int GetVersionInfo(std::uint32_t unitId, std::string& version) override;
    int GetSerialInfo(std::uint32_t unitId, DoroSerialInfo& info) override;
    int SetSerialInfo(std::uint32_t unitId, const DoroSerialInfo& info) override;
    int SendLegacyText128(std::uint32_t unitId, const std::string& text) override;
    int SystemCheck(std::uint32_t unitId) override;

    // Models.
    int GetExtendedModelList(std::uint32_t unitId, ExtendedModelList& list) override;
    int GetModelList(std::uint32_t unitId, ModelList& list) override;
    int GetModelData(std::uint32_t unitId, const std::string& name, ModelData& data) override;
    int GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) override;
    int GetModelID(std::uint32_t unitId, const std::string& name, int& modelId) override;

    // Pose filters.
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

    // Registration of several units.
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

    // Configuration, extended data and images.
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

    // Not part of the interface: sets a unit's capability flags.
    int SetCapabilities(std::uint32_t unitId, int flags);

private:
    // The forwarding of one operation to one unit: the unit is looked up
    // under the leaf table lock and called with no pool lock held (its
    // shared pointer keeps it alive through the call), so a reply that is
    // slow to come keeps no other caller waiting on the pool. 13 for an id
    // that is not in the pool (nothing sent), else the unit's result.
    template <typename Method, typename... Args>
    int ForwardToUnit(std::uint32_t unitId, Method method, Args&&... args) {
        const UnitPtr unit = LookUpUnit(unitId);
        if (!unit) return kResultUnknownUnit;
        return ((*unit).*method)(std::forward<Args>(args)...);
    }
    // ForwardToUnit for a camera setter: the unit's kept frame rate and
    // camera configuration are renewed once it answered.
    template <typename Method, typename... Args>
    int ChangeCameraValues(std::uint32_t unitId, Method method, Args&&... args);
    // The same for an id that may be kAllUnits (every unit in ascending id
    // order): the last non-zero unit result, else 0. The ids of the units
    // reached go to `reached` when given.
    template <typename Method, typename... Args>
    int ForwardToUnits(std::uint32_t unitId, std::vector<std::uint32_t>* reached, Method method,
                       Args&... args) {
        std::vector<std::pair<std::uint32_t, UnitPtr>> units;
        {
            std::lock_guard<std::mutex> table(m_tableMutex);
            if (!AddressedUnits(unitId, units)) return kResultUnknownUnit;
        }
        return CallEachUnit(units, reached, method, args...);
    }
    // ForwardToUnits, then OnUnitChanged for every unit reached, also when
    // it refused the change; sent once the unit mutex is released.
    template <typename Method, typename... Args>
    int ChangeUnits(std::uint32_t unitId, Method method, Args&... args) {
        std::vector<std::uint32_t> changed;
        const int result = ForwardToUnits(unitId, &changed, method, args...);
        NotifyUnitsChanged(changed);
        return result;
    }
    // Calls the operation on each unit in order. Caller holds no pool lock
    // (or, for the operations that must not interleave with a mode switch,
    // m_unitMutex).
    template <typename Method, typename... Args>
    static int CallEachUnit(const std::vector<std::pair<std::uint32_t, UnitPtr>>& units,
                            std::vector<std::uint32_t>* reached, Method method, Args&... args) {
        int result = kResultOk;
        for (const auto& entry : units) {
            const int unitResult = ((*entry.second).*method)(args...);
            if (unitResult != kResultOk) result = unitResult;
            if (reached) reached->push_back(entry.first);
        }
        return result;
    }
    // The unit of `unitId`, or every unit for kAllUnits; false for any
    // other id that is not in the pool. Caller holds m_tableMutex (or a
    // lock that guards the unit map, see FindUnit).
    bool AddressedUnits(std::uint32_t unitId,
                        std::vector<std::pair<std::uint32_t, UnitPtr>>& units) const;
    void NotifyUnitsChanged(const std::vector<std::uint32_t>& unitIds);
    // A registration operation that talks to the units: under the unit
    // mutex, then OnUnitChanged, once it is released, for every unit whose
    // reference or camera poses it set (none when it set nothing).
    template <typename Method>
    int ChangeUnitsForRegistration(Method method) {
        std::vector<std::uint32_t> changed;
        int result = kResultOk;
        {
            std::lock_guard<std::mutex> lock(m_unitMutex);
            m_registrationUnits.TakeChangedUnits();
            result = (m_registration.*method)();
            changed = m_registrationUnits.TakeChangedUnits();
        }
        NotifyUnitsChanged(changed);
        return result;
    }

public:
    // ---- Model synchronisation (DoroPoolModelSync.cpp) and discovery
    // (DoroPoolDiscovery.cpp).
    // Every unit's stored models are copied to every other unit as external
    // models, addressed there by the UUID that the owner reports. The
    // single-model operations change the model on its owner and, when the
    // owner accepted, bring the copies in step; they return the owner's
    // answer to the main command. A copy is never addressed with an empty
    // UUID: when the owner cannot name the model's UUID the other units are
    // left alone and the failure is logged.
    //
    // Locks: the single-model operations take m_poolMutex, then m_unitMutex,
    // and hold both to the end (the pool's order, as Disconnect and dead-unit
    // removal take them); the operations on all units hold m_poolMutex only.
    // No listener is called under them.
    int SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) override;
    int SetModelData(std::uint32_t unitId, const std::string& name, const ModelData& data) override;
    int SetModelStatus(std::uint32_t unitId, const std::string& name, int status) override;
    int SetModelID(std::uint32_t unitId, const std::string& name, int modelId) override;
    int AddModel(std::uint32_t unitId, const ModelData& data) override;
    int RemoveModel(std::uint32_t unitId, const std::string& name) override;

    // Model states of all units. A unit whose model list cannot be read is
    // skipped and the first such failure is logged.
    void SaveModelStates() override;
    void RestoreModelStates() override;
    void DisableAllModels() override;

    // The full copy of every unit's stored models to the other units. Takes
    // m_poolMutex. Returns 0, or the first failing unit answer (the units and
    // models after it are still copied).
    int SynchronizeModels();

    // Discovery and the broadcast address. The texts returned by reference
    // stay valid and unchanged while the pool lives.
    int GetSynchronizationStatus(float& value) override;
    const std::string& GetBroadcastAddress() override;
    const std::string& DetectBroadcastAddress() override;
    void SetBroadcastAddress(const std::string& address) override;
    int ReplayKnownUnits() override;
    int RefreshUnitDiscovery() override;
    int DiscoveryNoOperation() override;

    // Entry points for a unit discovery service (the system has none yet).
    // They may be called from any thread; the listeners run on it.
    void UnitFound(const std::string& name, const std::string& address);
    void UnitLost(const std::string& name);
    void DiscoveryError();

protected:
    // The full copy. Caller holds m_poolMutex.
    int SyncModelsLocked();
    // The copy of one owner's change to the other units. Callers hold
    // m_poolMutex and m_unitMutex; each but the last rebuilds the target table.
    void AddModelToOthers(std::uint32_t ownerId, DoroClientThread& owner, const ModelData& model);
    void PropagateModelStatus(std::uint32_t ownerId, DoroClientThread& owner,
                              const std::string& name, int status);
    void PropagateModelID(std::uint32_t ownerId, DoroClientThread& owner, const std::string& name,
                          int modelId);
    void PropagateModelData(std::uint32_t ownerId, const std::string& uuid, const ModelData& data);
    void RemoveExtModelFromOthers(std::uint32_t ownerId, DoroClientThread& owner,
                                  const std::string& name);
    // Renews the model list `unit` keeps for the views after a model
    // operation that no target-table rebuild followed, unless its last
    // command went unanswered.
    static void RenewKeptList(DoroClientThread& unit, int lastAnswer);
    // SetModelStatus on a unit the caller has looked up under both locks.
    int SetModelStatusLocked(std::uint32_t unitId, DoroClientThread& owner, const std::string& name,
                             int status);
    // The UUID that `owner` reports for `name`; false (and logged) when the
    // query fails or gives no UUID.
    static bool OwnerUUID(std::uint32_t ownerId, DoroClientThread& owner, const std::string& name,
                          std::string& uuid);
    // Every unit but `ownerId`, ascending. Caller holds m_poolMutex.
    std::vector<UnitPtr> OtherUnits(std::uint32_t ownerId) const;
    // A text that stays valid while the pool lives: published texts are never
    // changed or freed, and an equal one is reused. Caller holds
    // m_settingsMutex.
    const std::string& PublishedText(const std::string& text);

    // Unit id to the saved statuses of its models, in model-list order.
    // Guarded by m_poolMutex.
    std::map<std::uint32_t, std::vector<ModelStatusData>> m_savedModelStates;
    // Texts handed out by reference. Guarded by m_settingsMutex.
    std::deque<std::string> m_publishedTexts;

public:
    // The pool's IDoroThreadListener slot: one new frame of a unit, on the
    // pool thread.
    void OnClientData(const DoroClientData& record) override;

    // Every extension listener, then every client listener.
    void NotifyAll(const DoroClientData& record);
    // A unit-changed (51) or unit-disconnected (50) record through NotifyAll.
    // The listeners run on the calling thread: a caller that holds a pool
    // mutex keeps listeners from calling the operations that take it.
    void NotifyUnitChanged(std::uint32_t unitId);
    void NotifyUnitDisconnected(std::uint32_t unitId, const std::string& name,
                                const std::string& address);

    // The unit-id list from the unit map. Caller holds m_poolMutex or
    // m_unitMutex.
    void RebuildUnitIds();
    // The merged-target table from the units' model lists. Caller holds
    // m_poolMutex.
    void RebuildTargetTable();

    // The pool's frame rate, 0 while unknown. The merge's time-outs follow
    // it, with the merge's own rule for an unknown rate
    // (DoroPoolMerger::kLowestFrameRate).
    float PoolFramerate() const { return m_poolFramerate.load(); }
    // The frame rates of the last connected unit's cameras, ascending.
    std::vector<float> SupportedFramerates() const;

    // The pool thread's passes, one after another while the thread is alive
    // (see Pass), and what the thread does before its first and after its
    // last pass.
    void Run() override;
    void Init() override;
    void Shutdown() override;

protected:
    // One record to one client listener: the callback of the record's kind;
    // other kinds call nothing.
    void Notify(IDoroClientListener* listener, const DoroClientData& record) override;

    // Connect under a chosen unit id instead of kUnitId, with the same join
    // rules. Tests use it to build pools of several units; the product
    // always connects under kUnitId.
    std::uint32_t ConnectWithId(const std::string& address, const std::atomic<int>* cancel,
                                int* error, std::uint32_t unitId);

    // Drops every unit that is no longer connected or whose status thread
    // has stopped, tells the listeners, and restarts the remaining units.
    // With no such unit in the pool it changes nothing.
    void RemoveDeadUnits();
    // One pass of the pool thread: every unit takes the stream message
    // waiting for it, if any (without the pool mutex), the new frames go to
    // the listeners, dead units are removed, and then the thread waits, once
    // for all units, until some unit's stream holds a message (at most the
    // stream read's 0.05 s). A silent unit thus delays no other unit's
    // frame, and the wait holds none of the pool's locks.
    void Pass();
    // The pass's wait for the next stream message of any of `units`; ends
    // early when the pool thread is stopped or the unit map changes.
    void WaitForStreams(const std::vector<UnitPtr>& units, bool tookMessage) const;
    // Whether `unit` is still in the unit map. Takes m_tableMutex.
    bool InPool(const UnitPtr& unit) const;
    // OnUnitDisconnected for every unit of `units`, which have left the unit
    // map; waits for a pass of the pool thread that may still hand on their
    // frames (see m_dispatchMutex). Caller holds no pool lock, except on the
    // pool thread, where it may hold m_dispatchMutex.
    void ReportUnitsLeft(const std::vector<UnitPtr>& units);

    // The unit under `unitId`, or null. Caller holds m_poolMutex or
    // m_unitMutex (or m_tableMutex).
    UnitPtr FindUnit(std::uint32_t unitId) const;
    // FindUnit under m_tableMutex, for a caller that holds no pool lock.
    UnitPtr LookUpUnit(std::uint32_t unitId) const;
    // UnitsInOrder under m_tableMutex, likewise.
    std::vector<std::pair<std::uint32_t, UnitPtr>> UnitsSnapshot() const;
    // The units in ascending id order. Same locking as FindUnit.
    std::vector<std::pair<std::uint32_t, UnitPtr>> UnitsInOrder() const;

    // The merge of one unit's tracker frame; the merged frame (unit id -1)
    // goes to the listeners. Pool thread, no pool lock held.
    void MergeFrame(const DoroClientData& record);
    // Brings the units' target models in step (the full copy). Takes the
    // pool mutex itself.
    void SyncModels();
    // Ends a running registration, giving the units their references back.
    // Called with m_unitMutex held (and possibly m_poolMutex), before a
    // unit's connection is closed.
    void StopRegistration();

    // Locks; see the file comment for their order.
    std::mutex m_dispatchMutex;
    mutable std::mutex m_poolMutex;
    mutable std::mutex m_unitMutex;
    // Leaf: guards the unit map for the readers that hold no pool lock.
    mutable std::mutex m_tableMutex;
    // Leaf: guards the merge settings below.
    mutable std::mutex m_settingsMutex;

    // Unit id to unit; see the file comment for its locking.
    std::map<std::uint32_t, UnitPtr> m_units;
    std::atomic<unsigned int> m_unitCount{0};
    // Raised by every change of the unit map, so that the pool thread's
    // wait for stream messages takes a new unit in at once.
    std::atomic<unsigned int> m_unitMapVersion{0};
    std::atomic<std::uint32_t> m_lastUnitId{0};
    std::atomic<bool> m_started{false};

    // Unit address to unit name, as a discovery service reported them.
    // Guarded by m_settingsMutex.
    std::map<std::string, std::string> m_knownUnits;

    // The claims of the channels that units of this pool connected through,
    // by claim name, kept until the pool goes: a unit that is lost and
    // connects again (or every unit let go and connected anew) finds its
    // channel still this process's, and no other client process takes it in
    // between. Guarded by m_poolMutex.
    std::map<std::string, ChannelClaim> m_keptClaims;

    // The merge of the units' frames: its settings, marker tracks and
    // merged targets, under its own leaf lock.
    DoroPoolMerger m_merger;
    // The broadcast address and the detected one; guarded by m_settingsMutex.
    std::string m_broadcastAddress;
    std::string m_detectedBroadcastAddress;

    std::atomic<float> m_poolFramerate{0.0f};
    // Guarded by m_settingsMutex (m_poolMutex is held through a connect).
    std::vector<float> m_supportedFramerates;

private:
    // The name the unit at `address` is known by ("ZAV" until discovery
    // names it). Takes m_settingsMutex.
    std::string UnitNameOf(const std::string& address);
    // One connection attempt after another until the unit connects, the
    // attempts run out, the cancel flag is set or another client process
    // is found to hold the unit's channel (its reason kept as the refusal
    // of kNoUnit). Caller holds m_poolMutex.
    UnitPtr ConnectAttempts(const std::string& address, const std::atomic<int>* cancel, int* error,
                            int secondPort);
    // The join rules: 0 when the unit may join, else 9 (capabilities) or
    // 10 (frame rate). `rate` receives the unit's frame rate, 0 when its
    // query failed. Caller holds m_poolMutex.
    int JoinRefusal(DoroClientThread& unit, double& rate);
    // The commands of SwitchMode for one unit and its result.
    int SwitchUnitMode(DoroClientThread& unit, UnitMode mode);
    // Pauses for `seconds`, in slices, returning early once `cancel` is set.
    static void PauseUnlessCancelled(double seconds, const std::atomic<int>* cancel);
    static bool Cancelled(const std::atomic<int>* cancel);
    // Stops a unit's status thread and waits for it (unless the caller is
    // that thread).
    static void StopUnit(DoroClientThread& unit);
    // Lets the unit of `unitId` go (every unit for kAllUnits) before the
    // pool's locks are taken (DoroClient::LetGo): a thread that holds them
    // while it waits for such a unit's reply then ends its wait within the
    // silence bound when the server is stopped or hung, instead of keeping
    // a disconnect or a quit for the whole reply time-out. Takes only
    // m_tableMutex.
    void LetGoOf(std::uint32_t unitId);
    bool OnPoolThread() const;
    // Changes of the unit map; the caller holds m_poolMutex and m_unitMutex.
    void StoreUnit(std::uint32_t unitId, UnitPtr unit);
    UnitPtr TakeUnit(std::uint32_t unitId);
    std::vector<UnitPtr> TakeAllUnits();

    // What the registration asks of the units, answered from the unit map
    // without a pool lock: the registration calls it only from operations
    // that the pool runs under its unit mutex.
    class RegistrationAdapter : public RegistrationUnits {
    public:
        explicit RegistrationAdapter(DoroPool& pool) : m_pool(pool) {}
        std::vector<unsigned> GetUnitIds() override;
        int GetMode(unsigned unitId, int& mode) override;
        int GetNumCameras(unsigned unitId, int& count) override;
        int DownloadCalibrationData(unsigned unitId, std::vector<std::string>& texts) override;
        int GetCameraGroups(unsigned unitId, std::vector<CameraGroup>& groups) override;
        int GetReference(unsigned unitId, TMatrix<float>& reference) override;
        int SetReferenceDefault(unsigned unitId) override;
        int SetReferenceAbsolute(unsigned unitId, const TMatrix<float>& reference) override;
        int SetExtrinsicParameters(unsigned unitId, const ExtrinsicParameters& parameters) override;

        // The units whose reference or camera poses were set since the last
        // call (whether or not they accepted), in ascending id order; the list
        // starts again empty.
        std::vector<std::uint32_t> TakeChangedUnits();

    private:
        void NoteChanged(unsigned unitId);

        DoroPool& m_pool;
        std::vector<std::uint32_t> m_changedUnits;  // guarded by the unit mutex
    };

    const std::shared_ptr<DoroUnitFactory> m_factory;
    const DoroPoolConnectPolicy m_policy;
    DoroPoolExtensionMessenger m_extensionListeners;

    // Every unit-id list ever published; the last one is current. Lists are
    // never changed or freed while the pool lives (a caller may still read
    // one), and a new one is added only when the ids change. Guarded by
    // m_tableMutex; m_currentIds points at the last one.
    std::deque<std::vector<std::uint32_t>> m_idLists;
    std::atomic<const std::vector<std::uint32_t>*> m_currentIds{nullptr};
    // The system thread that runs the passes; none while it does not run.
    std::atomic<std::thread::id> m_poolThreadId{};

    // The registration of the units, over the adapter; declared last so
    // that it goes first.
    RegistrationAdapter m_registrationUnits{*this};
    PoolRegistration m_registration{m_registrationUnits};
};
