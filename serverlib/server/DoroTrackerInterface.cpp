#include "server/DoroTrackerInterface.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "foundation/AppData.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"
#include "server/DoroServer.h"

namespace Norvek {

class DoroTrackerInterface::CallLock {
public:
    explicit CallLock(const DoroTrackerInterface& owner) : m_owner(owner) {
        m_owner.m_mutex->lock();
        m_owner.ReapPending();
    }
    ~CallLock() { m_owner.Unlock(); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;

private:
    const DoroTrackerInterface& m_owner;
};

DoroTrackerInterface::DoroTrackerInterface(const boost::filesystem::path& configFolder,
                                           const std::string& grabber, DoroServer** serverSlot,
                                           std::uint32_t& count, DoroSignal& signal,
                                           KOA::FairTimedMutex& mutex)
    : m_server(serverSlot != nullptr ? *serverSlot : nullptr),
      m_signal(&signal),
      m_count(&count),
      m_mutex(&mutex) {
    std::lock_guard<KOA::FairTimedMutex> lock(mutex);
    ++count;
    if (m_server.load() != nullptr) return;
    try {
        boost::filesystem::path folder = configFolder;
        if (folder.empty()) {
            folder = GetCommonAppdataDirectory("Norvek", "ZAV Kesa", "zavkesa");
        }
        m_server.store(new DoroServer(folder, grabber));
        m_ownsServer = true;
    } catch (...) {
        // The interface never comes to life, so it must not stay counted:
        // a count that never returns to 0 would keep every later server alive.
        --count;
        throw;
    }
}

DoroTrackerInterface::~DoroTrackerInterface() {
    std::lock_guard<KOA::FairTimedMutex> lock(*m_mutex);
    --*m_count;
    if (*m_count == 0 || m_ownsServer || m_destroyPending.load()) DeleteServer();
}

void DoroTrackerInterface::DeleteServer() const {
    m_destroyPending.store(false);
    DoroServer* server = m_server.exchange(nullptr);
    // A read that counted itself before the exchange may still use the
    // server; one that counts itself after it finds none. Such reads are a
    // flag or a fixed text, so the wait is short.
    while (m_unlockedReads.load() != 0) std::this_thread::yield();
    delete server;
}

void DoroTrackerInterface::ReapPending() const {
    if (m_destroyPending.load()) DeleteServer();
}

void DoroTrackerInterface::Unlock() const {
    ReapPending();
    m_mutex->unlock();
    // A DestroyServer that gave up waiting between the check above and the
    // unlock has left its mark; take the lock back if it is free and delete.
    // When someone else holds it, the deletion waits for the next call
    // through this interface or for the destructor.
    while (m_destroyPending.load()) {
        if (!m_mutex->try_lock()) return;
        ReapPending();
        m_mutex->unlock();
    }
}

template <typename Result, typename Call>
Result DoroTrackerInterface::Forward(Result fallback, Call&& call) const {
    CallLock lock(*this);
    DoroServer* server = m_server.load();
    if (server == nullptr) return fallback;
    return std::forward<Call>(call)(*server);
}

template <typename Call>
void DoroTrackerInterface::ForwardVoid(Call&& call) const {
    CallLock lock(*this);
    DoroServer* server = m_server.load();
    if (server != nullptr) std::forward<Call>(call)(*server);
}

template <typename Result, typename Read>
Result DoroTrackerInterface::ReadUnlocked(Result fallback, Read&& read) const {
    // Counted before the server is looked up (both sequentially consistent),
    // so DeleteServer either sees the count or leaves the pointer null.
    ++m_unlockedReads;
    struct Uncount {
        std::atomic<int>& reads;
        ~Uncount() { --reads; }
    } uncount{m_unlockedReads};
    DoroServer* server = m_server.load();
    if (server == nullptr) return fallback;
    return std::forward<Read>(read)(*server);
}

template <typename Call>
void DoroTrackerInterface::ForwardSettingChange(const char* function, Call&& call) const {
    ConfigFile& settings = TrackerConfig::Inst().GetConfigFile();
    // Read under the lock, right after the change: the write covers it.
    std::optional<unsigned long> revision;
    ForwardVoid([&](DoroServer& server) {
        std::forward<Call>(call)(server);
        revision = settings.Revision();
    });
    if (!revision) return;  // no server: nothing changed
    std::string error;
    if (settings.SaveThrough(*revision, &error)) return;
    // Answered as a failure: the caller must not take the change for one
    // that survives a restart. The server holds to it until then.
    const std::string message =
        "The setting is in force, but the tracker settings could not be saved, so it is lost "
        "when the server restarts: " +
        error + ".\n";
    LOG << function << ": " << message << std::flush;
    throw IOException(function, __LINE__, message.c_str());
}

// One forwarded call: `call` is the server operation with its arguments.
#define ZAV_FORWARD(fallback, call) \
    return Forward(fallback, [&](DoroServer& server) { return server.call; })
#define ZAV_FORWARD_VOID(call) ForwardVoid([&](DoroServer& server) { server.call; })
#define ZAV_FORWARD_SETTING(name, args) \
    ForwardSettingChange(#name, [&](DoroServer& server) { server.name args; })

// Server life and listeners.

void DoroTrackerInterface::DestroyServer() {
    const int waitMs = m_initializing.load() ? kDestroyWaitInitMs : kDestroyWaitMs;
    if (m_mutex->try_lock_for(std::chrono::milliseconds(waitMs))) {
        DeleteServer();
        m_mutex->unlock();
        return;
    }
    LOG << "DestroyServer: the tracker interface is still busy after " << waitMs
        << " ms; the server is deleted when the running call ends." << std::endl;
    m_destroyPending.store(true);
    // The holder may have released the lock after the deadline but before
    // the mark was set, and would then not have seen it.
    while (m_destroyPending.load()) {
        if (!m_mutex->try_lock()) return;
        ReapPending();
        m_mutex->unlock();
    }
}

DoroServer* DoroTrackerInterface::GetServer() {
    return m_server.load();
}

void DoroTrackerInterface::Init() {
    // Set before waiting, so that a DestroyServer on another thread sees an
    // Init on its way and waits longer.
    m_initializing.store(true);
    CallLock lock(*this);
    DoroServer* server = m_server.load();
    if (server == nullptr) return;
    server->Init();
    m_initializing.store(false);
}

bool DoroTrackerInterface::IsInitialized() {
    // A flag of the server's: asked before every REST request, it must not
    // wait behind the calls queued for the lock.
    return ReadUnlocked(false, [](DoroServer& server) { return server.IsInitialized(); });
}

void DoroTrackerInterface::Shutdown() {
    ZAV_FORWARD_VOID(Shutdown());
}

void DoroTrackerInterface::LoadModelDB(const std::string& path) {
    ZAV_FORWARD_VOID(LoadModelDB(path));
}

void DoroTrackerInterface::LoadTrackerConfig(const std::string& path) {
    ZAV_FORWARD_VOID(LoadTrackerConfig(path));
}

void DoroTrackerInterface::Start(const TrackerListener* caller) {
    ZAV_FORWARD_VOID(Start(caller));
}

void DoroTrackerInterface::Pause(const TrackerListener* caller) {
    ZAV_FORWARD_VOID(Pause(caller));
}

void DoroTrackerInterface::AddTrackerListener(TrackerListener* listener) {
    ZAV_FORWARD_VOID(AddTrackerListener(listener));
}

void DoroTrackerInterface::RemoveTrackerListener(TrackerListener* listener) {
    ZAV_FORWARD_VOID(RemoveTrackerListener(listener));
}

// Configuration files, training and calibration upload.

void DoroTrackerInterface::WriteSyncConfig(const std::string& settings) {
    ZAV_FORWARD_VOID(WriteSyncConfig(settings));
}

void DoroTrackerInterface::SaveTrainerModel(const std::string& name) {
    ZAV_FORWARD_VOID(SaveTrainerModel(name));
}

void DoroTrackerInterface::CalibrationFileUpload(int camera, const std::string& path) {
    ZAV_FORWARD_VOID(CalibrationFileUpload(camera, path));
}

void DoroTrackerInterface::CalibrationDataUpload(int camera, const char* data,
                                                 unsigned int length) {
    ZAV_FORWARD_VOID(CalibrationDataUpload(camera, data, length));
}

void DoroTrackerInterface::CalibrationDataUpload(int camera, const std::string& data) {
    ZAV_FORWARD_VOID(CalibrationDataUpload(camera, data));
}

// Mode, status and filters.

void DoroTrackerInterface::SwitchMode(DoroCommand command) {
    ZAV_FORWARD_VOID(SwitchMode(command));
}

DoroMode DoroTrackerInterface::GetTrackerMode() const {
    // 7 names no mode: the caller can tell "no server" from every real mode.
    ZAV_FORWARD(static_cast<DoroMode>(7), GetTrackerMode());
}

int DoroTrackerInterface::SystemCheck() const {
    // 10 is what a server answers while its processing thread is not running.
    ZAV_FORWARD(10, SystemCheck());
}

void DoroTrackerInterface::EnableFiltering() {
    ZAV_FORWARD_VOID(EnableFiltering());
}

void DoroTrackerInterface::DisableFiltering() {
    ZAV_FORWARD_VOID(DisableFiltering());
}

void DoroTrackerInterface::EnableTremorFilter() {
    ZAV_FORWARD_VOID(EnableTremorFilter());
}

void DoroTrackerInterface::DisableTremorFilter() {
    ZAV_FORWARD_VOID(DisableTremorFilter());
}

void DoroTrackerInterface::ResetLastPing() {
    ZAV_FORWARD_VOID(ResetLastPing());
}

// Adding and removing models. The overloads without a signal pass the
// creator's do-nothing signal through the overload that takes one.

void DoroTrackerInterface::AddModel(const ModelData& model) {
    AddModel(model, m_signal);
}

void DoroTrackerInterface::AddModel(const ModelData& model, DoroSignal* signal) {
    ZAV_FORWARD_VOID(AddModel(model, signal));
}

void DoroTrackerInterface::RemoveModel(const std::string& name) {
    RemoveModel(name, m_signal);
}

void DoroTrackerInterface::RemoveModel(const std::string& name, DoroSignal* signal) {
    ZAV_FORWARD_VOID(RemoveModel(name, signal));
}

void DoroTrackerInterface::AddExtModel(const ModelData& model) {
    AddExtModel(model, m_signal);
}

void DoroTrackerInterface::AddExtModel(const ModelData& model, DoroSignal* signal) {
    ZAV_FORWARD_VOID(AddExtModel(model, signal));
}

void DoroTrackerInterface::RemoveExtModel(const std::string& uuid) {
    RemoveExtModel(uuid, m_signal);
}

void DoroTrackerInterface::RemoveExtModel(const std::string& uuid, DoroSignal* signal) {
    ZAV_FORWARD_VOID(RemoveExtModel(uuid, signal));
}

// Getters.

double DoroTrackerInterface::GetLastPing() const {
    ZAV_FORWARD(0.0, GetLastPing());
}

ModelList DoroTrackerInterface::GetModelList() const {
    ZAV_FORWARD(ModelList(), GetModelList());
}

TrackerData DoroTrackerInterface::GetTrackerData() const {
    ZAV_FORWARD(TrackerData(), GetTrackerData());
}

ModelData DoroTrackerInterface::GetModelData(const std::string& name) const {
    ZAV_FORWARD(ModelData(), GetModelData(name));
}

int DoroTrackerInterface::GetModelStatus(const std::string& name) const {
    ZAV_FORWARD(-1, GetModelStatus(name));
}

int DoroTrackerInterface::GetModelID(const std::string& name) const {
    ZAV_FORWARD(-1, GetModelID(name));
}

std::string DoroTrackerInterface::GetModelUUID(const std::string& name) const {
    ZAV_FORWARD(std::string(), GetModelUUID(name));
}

ExtendedModelList DoroTrackerInterface::GetExtendedModelList() const {
    ZAV_FORWARD(ExtendedModelList(), GetExtendedModelList());
}

std::string DoroTrackerInterface::GetVersionInfo() const {
    // A fixed text: needs neither the tracker's state nor a file.
    return ReadUnlocked(std::string(), [](DoroServer& server) { return server.GetVersionInfo(); });
}

bool DoroTrackerInterface::GetRawImageData(RawImageData& images, TrackerListener* caller) const {
    ZAV_FORWARD(false, GetRawImageData(images, caller));
}

std::string DoroTrackerInterface::GetCalibrationData(int camera) {
    return GetCalibrationData(camera, m_signal);
}

std::string DoroTrackerInterface::GetCalibrationData(int camera, DoroSignal* signal) {
    ZAV_FORWARD(std::string(), GetCalibrationData(camera, signal));
}

std::string DoroTrackerInterface::GetCalibrationFile(int camera) {
    ZAV_FORWARD(std::string(), GetCalibrationFile(camera));
}

ExtrinsicParameters DoroTrackerInterface::GetExtrinsicParameters() const {
    ZAV_FORWARD(ExtrinsicParameters(), GetExtrinsicParameters());
}

double DoroTrackerInterface::GetPositionFilter() const {
    ZAV_FORWARD(0.0, GetPositionFilter());
}

double DoroTrackerInterface::GetOrientationFilter() const {
    ZAV_FORWARD(0.0, GetOrientationFilter());
}

double DoroTrackerInterface::GetPanelIntensity() const {
    ZAV_FORWARD(0.0, GetPanelIntensity());
}

TrackerStatus DoroTrackerInterface::GetTrackerStatus() {
    ZAV_FORWARD(TrackerStatus(), GetTrackerStatus());
}

void DoroTrackerInterface::GetLog(std::string& previous, std::string& current) const {
    ZAV_FORWARD_VOID(GetLog(previous, current));
}

float DoroTrackerInterface::GetShutter() const {
    ZAV_FORWARD(0.0f, GetShutter());
}

double DoroTrackerInterface::GetFramerate() const {
    ZAV_FORWARD(0.0, GetFramerate());
}

double DoroTrackerInterface::GetMeasuredFramerate() const {
    ZAV_FORWARD(0.0, GetMeasuredFramerate());
}

TrackerConfiguration DoroTrackerInterface::GetAlgorithmConfiguration() const {
    ZAV_FORWARD(TrackerConfiguration(), GetAlgorithmConfiguration());
}

CameraConfiguration DoroTrackerInterface::GetCameraConfiguration() const {
    ZAV_FORWARD(CameraConfiguration(), GetCameraConfiguration());
}

bool DoroTrackerInterface::GetExtData() const {
    ZAV_FORWARD(false, GetExtData());
}

double DoroTrackerInterface::GetSensorPixelSize() const {
    ZAV_FORWARD(0.0, GetSensorPixelSize());
}

unsigned int DoroTrackerInterface::GetCapabilities() const {
    ZAV_FORWARD(0u, GetCapabilities());
}

void DoroTrackerInterface::GetCameraGroups(std::vector<CameraGroup>& groups) const {
    ZAV_FORWARD_VOID(GetCameraGroups(groups));
}

std::string DoroTrackerInterface::GetCameraUUID(unsigned int camera) const {
    ZAV_FORWARD(std::string(), GetCameraUUID(camera));
}

unsigned int DoroTrackerInterface::GetNumCameras() const {
    ZAV_FORWARD(0u, GetNumCameras());
}

TMatrix<float> DoroTrackerInterface::GetReference() const {
    // A default-constructed matrix holds no defined value; the identity is
    // the reference system of a tracker that has none set.
    ZAV_FORWARD(TMatrix<float>::Identity(), GetReference());
}

void DoroTrackerInterface::GetUncalibratedCameras(std::vector<unsigned int>& cameras) {
    ZAV_FORWARD_VOID(GetUncalibratedCameras(cameras));
}

std::string DoroTrackerInterface::GetConfigPath() const {
    ZAV_FORWARD(std::string(), GetConfigPath().string());
}

// Model modification.

void DoroTrackerInterface::SetModelData(const ModelModificationData& data) {
    SetModelData(data, m_signal);
}

void DoroTrackerInterface::SetModelData(const ModelModificationData& data, DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetModelData(data, signal));
}

void DoroTrackerInterface::SetModelStatus(const std::vector<ModelStatusData>& statuses) {
    SetModelStatus(statuses, m_signal);
}

void DoroTrackerInterface::SetModelStatus(const std::vector<ModelStatusData>& statuses,
                                          DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetModelStatus(statuses, signal));
}

void DoroTrackerInterface::SetModelID(const ModelIDData& data) {
    SetModelID(data, m_signal);
}

void DoroTrackerInterface::SetModelID(const ModelIDData& data, DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetModelID(data, signal));
}

void DoroTrackerInterface::SetExtModelID(const ModelIDData& data) {
    SetExtModelID(data, m_signal);
}

void DoroTrackerInterface::SetExtModelID(const ModelIDData& data, DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetExtModelID(data, signal));
}

void DoroTrackerInterface::SetExtModelStatus(const std::vector<ModelStatusData>& statuses) {
    SetExtModelStatus(statuses, m_signal);
}

void DoroTrackerInterface::SetExtModelStatus(const std::vector<ModelStatusData>& statuses,
                                             DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetExtModelStatus(statuses, signal));
}

void DoroTrackerInterface::SetExtModelData(const ModelModificationData& data) {
    SetExtModelData(data, m_signal);
}

void DoroTrackerInterface::SetExtModelData(const ModelModificationData& data, DoroSignal* signal) {
    ZAV_FORWARD_VOID(SetExtModelData(data, signal));
}

// Setters and JSON models.

void DoroTrackerInterface::SetCalibrationDefault() {
    ZAV_FORWARD_VOID(SetCalibrationDefault());
}

void DoroTrackerInterface::SetShutter(float shutter) {
    ZAV_FORWARD_SETTING(SetShutter, (shutter));
}

void DoroTrackerInterface::SetReference(const TMatrix<float>& reference) {
    ZAV_FORWARD_VOID(SetReference(reference));
}

void DoroTrackerInterface::SetReferenceAbsolute(const TMatrix<float>& reference) {
    ZAV_FORWARD_VOID(SetReferenceAbsolute(reference));
}

void DoroTrackerInterface::SetReferenceDefault() {
    ZAV_FORWARD_VOID(SetReferenceDefault());
}

void DoroTrackerInterface::SetExtrinsicParameters(const ExtrinsicParameters& parameters) {
    ZAV_FORWARD_VOID(SetExtrinsicParameters(parameters));
}

void DoroTrackerInterface::SetPositionFilter(double strength) {
    ZAV_FORWARD_VOID(SetPositionFilter(strength));
}

void DoroTrackerInterface::SetOrientationFilter(double strength) {
    ZAV_FORWARD_VOID(SetOrientationFilter(strength));
}

void DoroTrackerInterface::SetFramerate(double framerate) {
    ZAV_FORWARD_SETTING(SetFramerate, (framerate));
}

void DoroTrackerInterface::SetAlgorithmConfiguration(const TrackerConfiguration& configuration) {
    ZAV_FORWARD_SETTING(SetAlgorithmConfiguration, (configuration));
}

void DoroTrackerInterface::SetCameraConfiguration(const CameraConfiguration& configuration) {
    ZAV_FORWARD_SETTING(SetCameraConfiguration, (configuration));
}

void DoroTrackerInterface::SetExtData(bool enabled) {
    ZAV_FORWARD_VOID(SetExtData(enabled));
}

void DoroTrackerInterface::SetImageTransfer(const CameraImageTransferData& transfer) {
    ZAV_FORWARD_VOID(SetImageTransfer(transfer));
}

void DoroTrackerInterface::SetGroupTransfer(const GroupImageTransferData& transfer) {
    ZAV_FORWARD_VOID(SetGroupTransfer(transfer));
}

void DoroTrackerInterface::DeserializeJSONModel(const std::string& json) {
    ZAV_FORWARD_VOID(DeserializeJSONModel(json));
}

std::string DoroTrackerInterface::SerializeJSONModel(const std::string& name) const {
    ZAV_FORWARD(std::string(), SerializeJSONModel(name));
}

#undef ZAV_FORWARD
#undef ZAV_FORWARD_VOID

}  // namespace Norvek
