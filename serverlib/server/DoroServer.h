#pragma once
// The in-process tracking server: the one object that owns the camera plug-in
// and the processing thread of a tracker and carries out every operation of
// the tracker interface with its checks, exceptions and persistence. The
// tracker interface creates it with the configuration folder and the grabber
// name, forwards each operation to it under the interface lock, and deletes
// it.
//
// Life: construct (loads nothing), Init (grabber configuration search,
// camera plug-in, processing thread started paused), Start/Pause by the
// callers that want tracking, Shutdown (stops the thread, saves the settings,
// closes the model database), destroy (Shutdown again, then the plug-in
// libraries are unloaded).
//
// Settings that a request changes and the server acknowledges (frame rate,
// the shutter through SetShutter or SetCameraConfiguration, the algorithm
// configuration) change here in memory; the tracker interface writes them to
// the settings file before its call returns (DoroTrackerInterface.h), so
// that a crash loses none of them. A shutter the plug-in refuses is stored by
// neither path.
//
// Locks, always taken in this order, never the reverse:
//   interface lock  the facade's, outside this class;
//   server lock     (m_serverMutex) held for the whole call by nearly every
//                   operation: Init, Shutdown (at most 1 s of waiting before
//                   it reports the wait and goes on waiting), the model,
//                   calibration and settings operations;
//   run lock        (m_runMutex) guards the caller list; held by Start, Pause
//                   (at most 2 s of waiting; a Pause that times out is
//                   applied by the next Start or Pause), AddTrackerListener and
//                   RemoveTrackerListener, and taken after the server lock by
//                   SwitchMode, the four filter switches, and by Init and
//                   Shutdown while they store or delete the processing
//                   thread; GetUncalibratedCameras, which may run without
//                   the server lock, holds it around its plug-in call;
//   the processing thread's locks (process, models, data; TrackerProcess.h).
// Leaf lock: m_deferredMutex, the list of Pause calls that timed out; nothing
// else is taken or called while it is held.
//
// The processing thread pointer is written only with both the server lock
// and the run lock held, so it can be read under either of them; whether it
// exists is also kept in an atomic flag, so that IsInitialized needs no lock
// (it is asked before every REST request and must not wait for a running
// operation). GetVersionInfo, a fixed text, takes no lock either.
// GetTrackerMode, GetConfigPath and GetLog take no lock: a listener callback
// may call GetTrackerMode on the processing thread, where waiting for the
// server lock could deadlock against an operation waiting for a pass.
// Callers serialise GetTrackerMode with Shutdown (the facade does).
//
// The camera plug-in is not made for calls from several threads at once: the
// operations that call it on a caller's thread do so through LockCamera,
// which holds the processing thread's process lock (after the server or run
// lock, as the order above says), so that no such call overlaps a pass. Init
// calls it before the processing thread exists, with nothing to overlap.
//
// Listener callbacks run on the processing thread with its locks held; they
// must not call Start, Pause, SwitchMode, AddTrackerListener or
// RemoveTrackerListener of the same server. Completion signals run on the
// caller's thread with the server lock held and must not call back into the
// server.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <boost/thread/mutex.hpp>

#include "cameras/CameraPluginLoader.h"
#include "cameras/ICameraPlugin.h"
#include "foundation/TMatrix.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ImageTransferData.h"
#include "protocol/ModelData.h"
#include "protocol/RawImageData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerData.h"
#include "protocol/TrackerStatus.h"
#include "server/DoroCommand.h"
#include "server/DoroMode.h"
#include "server/DoroSignal.h"
#include "server/TrackerListener.h"

class DeviceModel;
class TrackerProcess;

namespace Norvek {

class DoroServer {
public:
    // Capability bits.
    static constexpr unsigned kCapabilityLightAndShutter = 1u;
    static constexpr unsigned kCapabilityInterconnectable = 2u;
    // SystemCheck codes.
    static constexpr int kCheckReady = 0;
    static constexpr int kCheckNotRunning = 10;
    static constexpr int kCheckCamerasWaiting = 27;
    static constexpr int kCheckNoPlugin = 28;

    // Stores the folder and the grabber name and logs the capabilities;
    // loads nothing and starts nothing.
    DoroServer(const boost::filesystem::path& configFolder, const std::string& grabberName);
    DoroServer(const DoroServer&) = delete;
    DoroServer& operator=(const DoroServer&) = delete;

    // Virtual operations, in slot order.
    virtual ~DoroServer();
    virtual bool IsInitialized();
    virtual void Start(const TrackerListener* caller);
    virtual void Pause(const TrackerListener* caller);
    virtual void AddTrackerListener(TrackerListener* listener);
    virtual void RemoveTrackerListener(TrackerListener* listener);
    virtual int SystemCheck();
    virtual void EnableTremorFilter();
    virtual void DisableTremorFilter();
    virtual void EnableFiltering();
    virtual void DisableFiltering();
    virtual ModelList GetModelList();  // DoroServerModels.cpp
    virtual TrackerData GetTrackerData();
    virtual ModelData GetModelData(const std::string& name);  // DoroServerModels.cpp
    virtual int GetModelStatus(const std::string& name);      // DoroServerModels.cpp
    virtual int GetModelID(const std::string& name);          // DoroServerModels.cpp
    virtual ExtendedModelList GetExtendedModelList();         // DoroServerModels.cpp
    virtual std::string GetVersionInfo();
    virtual bool GetRawImageData(RawImageData& data, TrackerListener* caller);
    virtual double GetPositionFilter();
    virtual double GetOrientationFilter();
    virtual float GetShutter();
    virtual double GetFramerate();
    virtual double GetMeasuredFramerate();
    virtual CameraConfiguration GetCameraConfiguration();
    virtual void GetCameraGroups(std::vector<CameraGroup>& groups);
    virtual std::string GetCameraUUID(unsigned int camera);
    virtual TMatrix<float> GetReference();
    virtual void GetUncalibratedCameras(std::vector<unsigned int>& cameras);
    virtual DoroMode GetTrackerMode();
    virtual void SetModelStatus(const std::vector<ModelStatusData>& entries,
                                DoroSignal* signal);                       // DoroServerModels.cpp
    virtual void SetModelID(const ModelIDData& data, DoroSignal* signal);  // DoroServerModels.cpp
    virtual void SetShutter(float shutter);
    virtual void SetReference(const TMatrix<float>& matrix);
    virtual void SetReferenceAbsolute(const TMatrix<float>& matrix);
    virtual void SetReferenceDefault();
    virtual void SetPositionFilter(double strength);
    virtual void SetOrientationFilter(double strength);
    virtual void SetFramerate(double framerate);
    virtual void SetGroupTransfer(const GroupImageTransferData& data);

    // Life cycle.
    // Starts the camera plug-in and the processing thread (paused); nothing
    // when the thread exists. Raises TrackerException with the inner error's
    // full description when a step fails; Init may then be tried again.
    void Init();
    // Stops and deletes the processing thread, saves the tracker settings and
    // closes the model database. Harmless when repeated.
    void Shutdown();
    void LoadModelDB(const std::string& path);
    void LoadTrackerConfig(const std::string& path);
    const boost::filesystem::path& GetConfigPath() const { return m_configFolder; }

    // Modes (command ids 3, 4, 45, 46).
    void SwitchMode(DoroCommand command);

    // Health and identity.
    TrackerStatus GetTrackerStatus();
    void ResetLastPing();
    double GetLastPing();
    unsigned int GetCapabilities();
    void GetLog(std::string& previous, std::string& current);

    // Calibration and camera settings (DoroServerCalibration.cpp).
    void CalibrationFileUpload(int camera, const std::string& path);
    void CalibrationDataUpload(int camera, const char* bytes, unsigned int length);
    void CalibrationDataUpload(int camera, const std::string& bytes);
    std::string GetCalibrationData(int camera, DoroSignal* signal);
    std::string GetCalibrationFile(int camera);
    void SetCalibrationDefault();
    void WriteSyncConfig(const std::string& text);
    void SetCameraConfiguration(const CameraConfiguration& configuration);
    double GetPanelIntensity();
    double GetSensorPixelSize();
    unsigned int GetNumCameras();
    void SetExtrinsicParameters(const ExtrinsicParameters& parameters);
    ExtrinsicParameters GetExtrinsicParameters();
    void SetExtData(bool enabled);
    bool GetExtData();
    void SetAlgorithmConfiguration(const TrackerConfiguration& configuration);
    TrackerConfiguration GetAlgorithmConfiguration();
    void SetImageTransfer(const CameraImageTransferData& data);

    // Model operations (DoroServerModels.cpp)
    // The virtual ones (GetModelList, GetModelData, GetModelStatus,
    // GetModelID, GetExtendedModelList, SetModelStatus, SetModelID) are
    // declared above among the virtual operations, in slot order; do not
    // repeat them here.
    //
    // Stored models are found by name and kept in the model database file;
    // external models are found by uuid and live in memory only. Each
    // operation holds the server lock; before Init they raise
    // NotInitializedException. A change reports success to its signal (null:
    // the do-nothing one) and then restarts the processing so that the
    // tracker takes the new model set. A change of the stored models whose
    // file write fails raises IOException with the database's reason.
    std::string GetModelUUID(const std::string& name);
    void AddModel(const ModelData& model, DoroSignal* signal);
    // Restarts only when the new model is active.
    void AddExtModel(const ModelData& model, DoroSignal* signal);
    void SetModelData(const ModelModificationData& data, DoroSignal* signal);
    void SetExtModelData(const ModelModificationData& data, DoroSignal* signal);
    void RemoveModel(const std::string& name, DoroSignal* signal);
    void RemoveExtModel(const std::string& uuid, DoroSignal* signal);
    void SetExtModelID(const ModelIDData& data, DoroSignal* signal);
    // Sets every entry it finds, even when others fail; then signals failure
    // (5: missing models, 4: failed write) or success, and restarts.
    void SetExtModelStatus(const std::vector<ModelStatusData>& entries, DoroSignal* signal);
    // Stores the model being trained; no signal, no restart.
    void SaveTrainerModel(const std::string& name);
    // The stored model as JSON text (indentation 4), and the import of such a
    // text as a new stored model. Neither holds the server lock itself: the
    // operations they call take it.
    std::string SerializeJSONModel(const std::string& name);
    void DeserializeJSONModel(const std::string& json);
    // end of model operations

    // The do-nothing completion signal for callers that pass none.
    static DoroSignal m_nullsignal;

protected:
    // The internal steps of Init; they run under the caller's server lock.
    // Chooses and loads the grabber configuration and takes the camera
    // plug-in.
    void StartGrabber();
    // Creates, initialises and starts the processing thread over the camera
    // plug-in; a thread that could not be initialised is deleted again.
    void StartTracker();
    // Uses the plug-in instead of loading one (tests run StartTracker over a
    // scripted camera this way); the plug-in must outlive the server.
    void SetCameraPlugin(ICameraPlugin* plugin) { m_camera = plugin; }
    ICameraPlugin* GetCameraPlugin() { return m_camera; }
    TrackerProcess* GetProcess() { return m_process.get(); }

private:
    // Calibration install of `source` as camera `camera`'s calibration; runs
    // under the caller's server lock. Removes `source` when the install fails.
    void CalibrationUpload(int camera, const std::string& source);
    // "kesa_" + key + ".cam" in the configuration folder for the camera;
    // raises when the key cannot be read or is unfit for a file name.
    std::string CalibrationPath(int camera);
    // The camera's key; raises NotFoundException when the plug-in cannot give
    // it.
    std::string CameraKey(int camera, const char* function);
    // Raise NotInitializedException unless the object exists.
    TrackerProcess& RequireProcess(const char* function, int line);

    // The camera plug-in, with the processing thread's process lock held
    // while that thread exists (TrackerProcess::LockPlugin). Keep it only
    // around plug-in calls: no processing-thread operation may be called
    // while it lives.
    class LockedCamera {
    public:
        LockedCamera(ICameraPlugin& camera, std::unique_lock<std::mutex> lock)
            : m_lock(std::move(lock)), m_camera(&camera) {}
        ICameraPlugin* operator->() const { return m_camera; }

    private:
        std::unique_lock<std::mutex> m_lock;
        ICameraPlugin* m_camera;
    };
    // The server lock or the run lock is held (either keeps the processing
    // thread in place). Raises NotInitializedException without a plug-in.
    LockedCamera LockCamera(const char* function, int line);
    // The plug-in's camera status: the processing thread's latest reading
    // while it runs the cameras (so a status query never waits for a pass),
    // else asked of the plug-in under the process lock.
    int CameraStatus(const char* function, int line);
    // Removes the callers whose Pause timed out on the run lock; the run lock
    // is held.
    void ApplyDeferredPauses();
    // Removes the caller; pauses tracking when no caller is left. The run
    // lock is held.
    void PauseLocked(const TrackerListener* caller);
    // Stops and deletes the processing thread; server lock held.
    void StopProcess();

    boost::timed_mutex m_serverMutex;  // see the lock order above
    boost::timed_mutex m_runMutex;     // see the lock order above
    std::unique_ptr<TrackerProcess> m_process;
    // Whether m_process exists; set after it is stored, cleared before it is
    // taken away, both under the run lock.
    std::atomic<bool> m_initialized{false};
    const unsigned int m_capabilities = kCapabilityLightAndShutter | kCapabilityInterconnectable;
    // The grabber name reduced to its last path component by Init, and the
    // name as given, from which every Init starts its search.
    std::string m_grabberName;
    const std::string m_grabberSpec;
    std::atomic<double> m_lastPing{-1.0};
    const boost::filesystem::path m_configFolder;
    // Callers that called Start and not Pause; compared, never called.
    // Guarded by the run lock.
    std::vector<const TrackerListener*> m_trackingCallers;
    CameraPluginLoader m_loader;
    ICameraPlugin* m_camera = nullptr;  // owned by m_loader

    // Pause calls that could not get the run lock in time; the next holder of
    // the run lock in Start or Pause applies them.
    std::mutex m_deferredMutex;
    std::vector<const TrackerListener*> m_deferredPauses;
};

}  // namespace Norvek
