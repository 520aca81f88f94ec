#pragma once
// The tracker interface over one DoroServer: a thin facade that takes the
// creator's interface lock, calls the server operation of the same name and
// releases the lock, also when the server throws (the exception reaches the
// caller unchanged). Without a server (after DestroyServer) every operation
// answers a fixed default instead: SystemCheck 10, GetTrackerMode 7,
// GetModelStatus and GetModelID -1, GetReference the identity, out-arguments
// untouched, otherwise zero, false or empty.
//
// Interfaces are made only by TrackerInterfaceCreator, which owns what all of
// its interfaces share: the lock, the count of live interfaces, the server
// slot and the default completion signal. It must outlive them.
//
// Locking: every operation waits without a bound for the creator's lock and
// holds it for the whole server call, so calls through all interfaces of one
// creator run one at a time. The lock is handed over in the order the
// callers came (KOA::FairTimedMutex), so with hundreds queued none waits for
// more than those before it. Three calls take no lock: GetServer; IsInitialized,
// a flag the server keeps; and GetVersionInfo, a fixed text. These two are
// answered however many calls wait (a front end asks IsInitialized before
// every request), and a server is never deleted while one of them reads it.
// DestroyServer waits at most 5 s while an Init is in progress (or failed)
// and 2 s otherwise. The interface lock comes before every lock of the server
// and of its processing thread. Code called back on the caller's thread
// inside a forwarded call (a DoroSignal) must not call an interface of the
// same creator: the lock is not recursive.
//
// Settings: SetShutter, SetFramerate, SetCameraConfiguration and
// SetAlgorithmConfiguration write the tracker settings file before they
// return, so that what the server acknowledged survives a crash. The write
// (a millisecond or more, with its flushes) happens after the lock is
// released: other calls go on meanwhile, and callers whose changes came while
// a write ran share the next one (ConfigFile::SaveThrough). A change that is
// in force but could not be written is answered with an IOException that
// says so and why; it is not undone (the camera already runs with it).
//
// Server lifetime: the server is deleted only while its deleter holds the
// interface lock, so never under a running call. A DestroyServer whose wait
// runs out marks the server for deletion and returns; the deletion then
// happens when the lock is next held through this interface: at the end of
// the call that held it, at the start of the next call, or in the destructor.
// The destructor deletes the server that this interface made itself; a server
// taken from the creator's slot is deleted only by the last live interface.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/FairTimedMutex.h"

#include "server/TrackerInterface.h"

namespace Norvek {

class DoroTrackerInterface : public TrackerInterface {
public:
    // Takes the lock, counts this interface and makes a new DoroServer over
    // the folder and grabber name, unless the slot holds one (which the
    // interface then uses and shares). An empty folder means the
    // application-data folder ($HOME/.zavkesa). When the server's
    // constructor throws, the count is taken back and the exception leaves.
    DoroTrackerInterface(const boost::filesystem::path& configFolder, const std::string& grabber,
                         DoroServer** serverSlot, std::uint32_t& count, DoroSignal& signal,
                         KOA::FairTimedMutex& mutex);
    ~DoroTrackerInterface() override;
    DoroTrackerInterface(const DoroTrackerInterface&) = delete;
    DoroTrackerInterface& operator=(const DoroTrackerInterface&) = delete;

    // The wait bounds of DestroyServer.
    static constexpr int kDestroyWaitMs = 2000;
    static constexpr int kDestroyWaitInitMs = 5000;

    void DestroyServer() override;
    DoroServer* GetServer() override;
    void Init() override;
    bool IsInitialized() override;
    void Shutdown() override;
    void LoadModelDB(const std::string& path) override;
    void LoadTrackerConfig(const std::string& path) override;
    void Start(const TrackerListener* caller) override;
    void Pause(const TrackerListener* caller) override;
    void AddTrackerListener(TrackerListener* listener) override;
    void RemoveTrackerListener(TrackerListener* listener) override;

    void WriteSyncConfig(const std::string& settings) override;
    void SaveTrainerModel(const std::string& name) override;
    void CalibrationFileUpload(int camera, const std::string& path) override;
    void CalibrationDataUpload(int camera, const char* data, unsigned int length) override;
    void CalibrationDataUpload(int camera, const std::string& data) override;

    void SwitchMode(DoroCommand command) override;
    DoroMode GetTrackerMode() const override;
    int SystemCheck() const override;
    void EnableFiltering() override;
    void DisableFiltering() override;
    void EnableTremorFilter() override;
    void DisableTremorFilter() override;
    void ResetLastPing() override;

    void AddModel(const ModelData& model) override;
    void AddModel(const ModelData& model, DoroSignal* signal) override;
    void RemoveModel(const std::string& name) override;
    void RemoveModel(const std::string& name, DoroSignal* signal) override;
    void AddExtModel(const ModelData& model) override;
    void AddExtModel(const ModelData& model, DoroSignal* signal) override;
    void RemoveExtModel(const std::string& uuid) override;
    void RemoveExtModel(const std::string& uuid, DoroSignal* signal) override;

    double GetLastPing() const override;
    ModelList GetModelList() const override;
    TrackerData GetTrackerData() const override;
    ModelData GetModelData(const std::string& name) const override;
    int GetModelStatus(const std::string& name) const override;
    int GetModelID(const std::string& name) const override;
    std::string GetModelUUID(const std::string& name) const override;
    ExtendedModelList GetExtendedModelList() const override;
    std::string GetVersionInfo() const override;
    bool GetRawImageData(RawImageData& images, TrackerListener* caller) const override;
    std::string GetCalibrationData(int camera) override;
    std::string GetCalibrationData(int camera, DoroSignal* signal) override;
    std::string GetCalibrationFile(int camera) override;
    ExtrinsicParameters GetExtrinsicParameters() const override;
    double GetPositionFilter() const override;
    double GetOrientationFilter() const override;
    double GetPanelIntensity() const override;
    TrackerStatus GetTrackerStatus() override;
    void GetLog(std::string& previous, std::string& current) const override;
    float GetShutter() const override;
    double GetFramerate() const override;
    double GetMeasuredFramerate() const override;
    TrackerConfiguration GetAlgorithmConfiguration() const override;
    CameraConfiguration GetCameraConfiguration() const override;
    bool GetExtData() const override;
    double GetSensorPixelSize() const override;
    unsigned int GetCapabilities() const override;
    void GetCameraGroups(std::vector<CameraGroup>& groups) const override;
    std::string GetCameraUUID(unsigned int camera) const override;
    unsigned int GetNumCameras() const override;
    TMatrix<float> GetReference() const override;
    void GetUncalibratedCameras(std::vector<unsigned int>& cameras) override;
    std::string GetConfigPath() const override;

    void SetModelData(const ModelModificationData& data) override;
    void SetModelData(const ModelModificationData& data, DoroSignal* signal) override;
    void SetModelStatus(const std::vector<ModelStatusData>& statuses) override;
    void SetModelStatus(const std::vector<ModelStatusData>& statuses, DoroSignal* signal) override;
    void SetModelID(const ModelIDData& data) override;
    void SetModelID(const ModelIDData& data, DoroSignal* signal) override;
    void SetExtModelID(const ModelIDData& data) override;
    void SetExtModelID(const ModelIDData& data, DoroSignal* signal) override;
    void SetExtModelStatus(const std::vector<ModelStatusData>& statuses) override;
    void SetExtModelStatus(const std::vector<ModelStatusData>& statuses,
                           DoroSignal* signal) override;
    void SetExtModelData(const ModelModificationData& data) override;
    void SetExtModelData(const ModelModificationData& data, DoroSignal* signal) override;

    void SetCalibrationDefault() override;
    void SetShutter(float shutter) override;
    void SetReference(const TMatrix<float>& reference) override;
    void SetReferenceAbsolute(const TMatrix<float>& reference) override;
    void SetReferenceDefault() override;
    void SetExtrinsicParameters(const ExtrinsicParameters& parameters) override;
    void SetPositionFilter(double strength) override;
    void SetOrientationFilter(double strength) override;
    void SetFramerate(double framerate) override;
    void SetAlgorithmConfiguration(const TrackerConfiguration& configuration) override;
    void SetCameraConfiguration(const CameraConfiguration& configuration) override;
    void SetExtData(bool enabled) override;
    void SetImageTransfer(const CameraImageTransferData& transfer) override;
    void SetGroupTransfer(const GroupImageTransferData& transfer) override;
    void DeserializeJSONModel(const std::string& json) override;
    std::string SerializeJSONModel(const std::string& name) const override;

private:
    // Holds the interface lock for one forwarded call: waits for it without a
    // bound, first carries out a pending deletion, and on release (also by
    // an exception) carries out one raised while the call ran.
    class CallLock;

    // The call with the server under the lock, or the fallback without one.
    template <typename Result, typename Call>
    Result Forward(Result fallback, Call&& call) const;
    template <typename Call>
    void ForwardVoid(Call&& call) const;
    // The read on the server without the lock, or the fallback without a
    // server; for reads that need no lock. The server is not deleted while
    // the read runs (DeleteServer waits for it).
    template <typename Result, typename Read>
    Result ReadUnlocked(Result fallback, Read&& read) const;
    // A call that changes settings the server then holds to: forwarded as
    // ForwardVoid, then the settings file is written through the change,
    // after the lock is released and before the call returns. A failed write
    // is logged and raised as an IOException naming its reason; the setting
    // stays in force and goes with the next save that succeeds.
    template <typename Call>
    void ForwardSettingChange(const char* function, Call&& call) const;

    // Lock held: deletes the server when a deletion is pending.
    void ReapPending() const;
    // Releases the lock, then deletes a server whose deletion was asked for
    // while the lock was held, if the lock can be had at once.
    void Unlock() const;
    // Lock held: deletes the server, if any, and clears the pending mark; waits
    // first for the reads without the lock that may have found it.
    void DeleteServer() const;

    // The server every operation forwards to; null once deleted. Read
    // without the lock by GetServer, written only with the lock held.
    mutable std::atomic<DoroServer*> m_server;
    DoroSignal* m_signal;
    std::uint32_t* m_count;
    KOA::FairTimedMutex* m_mutex;
    // Reads without the lock (ReadUnlocked) under way now.
    mutable std::atomic<int> m_unlockedReads{0};
    // Set from the entry of Init until the server's Init returns normally;
    // selects the wait bound of DestroyServer.
    std::atomic<bool> m_initializing{false};
    // A DestroyServer ran out of time: the next holder of the lock through
    // this interface deletes the server.
    mutable std::atomic<bool> m_destroyPending{false};
    // The server was made by this interface (not taken from the slot), so
    // the destructor deletes it whatever the count.
    bool m_ownsServer = false;
};

}  // namespace Norvek
