/*
 * Turns calls into text such as "SetModelID(tool,7)" and keeps them in a list that tests search.
 * Record and Signalled both go through Run, which stores the text and then runs the script set for
 * that operation, if there is one. Getters answer from the public fields or with fixed numbers,
 * and setters change nothing that a getter returns. The server's threads call in while the test
 * looks, so the call, user, listener and script lists are guarded by one mutex and handed out as
 * copies. The plain value fields have no lock and must be set before the server starts.
 */
#pragma once
// A tracker interface that records every call and answers with the values a
// test sets, for driving the command server without cameras. A test can
// script any operation to do something instead (throw, call the completion
// signal with a code) by its name.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "server/TrackerInterface.h"

namespace zavtest {

class FakeTracker : public Norvek::TrackerInterface {
public:
    using Action = std::function<void(Norvek::DoroSignal*)>;

    // Replaces what the named operation does after it was recorded. Model
    // operations that take a signal otherwise signal success.
    void Script(const std::string& operation, Action action) {
        // The name is the bare operation name, without arguments, and overloads share it. A script
        // stays until another replaces it; an empty Action brings the default back. Operations
        // without a completion signal pass null to the script.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_scripts[operation] = std::move(action);
    }
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Clears the call list only; scripts, users and listeners stay as they are.
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }
    // The last recorded call that starts with `prefix`, or an empty text.
    std::string LastCall(const std::string& prefix) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Searches from the newest call backwards and accepts a match only at the start of the
        // text. A prefix can fit several operations: "SetReference" also finds
        // "SetReferenceDefault()", so add the bracket, as in "SetReference(", to mean just one.
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->rfind(prefix, 0) == 0) return *it;
        }
        return std::string();
    }
    // The list is a copy, but the pointers in it belong to the callers and may outlive what they
    // point to, so use them for comparing only.
    std::vector<TrackerListener*> Listeners() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_listeners;
    }
    // Callers of Start not yet paused again.
    std::vector<const TrackerListener*> Users() const {
        // A caller that started twice appears twice.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_users;
    }

    // The camera images GetRawImageData hands out.
    void SetImages(const RawImageData& images) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_images = images;
    }

    // Values the getters answer. The two flags may change while the server
    // runs; the other values are set before it starts.
    std::atomic<bool> initialized{true};
    // When false, GetRawImageData reports failure and leaves the caller's images untouched.
    std::atomic<bool> imagesAvailable{true};
    int systemCheck = 0;
    std::string version = "6.0.0.0-test";
    std::string configPath = "/nonexistent-config";
    std::string calibrationFile;
    std::string previousLog;
    std::string currentLog;
    ModelList modelList;
    ModelData modelData;
    TrackerConfiguration algorithm;
    CameraConfiguration camera;
    std::vector<CameraGroup> groups;
    std::vector<unsigned int> uncalibrated;

    void DestroyServer() override { Record("DestroyServer"); }
    Norvek::DoroServer* GetServer() override { return nullptr; }
    void Init() override { Record("Init"); }
    // Not recorded, so asking for this state leaves no trace in the call list.
    bool IsInitialized() override { return initialized; }
    void Shutdown() override { Record("Shutdown"); }
    void LoadModelDB(const std::string& path) override { Record("LoadModelDB", path); }
    void LoadTrackerConfig(const std::string& path) override { Record("LoadTrackerConfig", path); }
    // Run takes m_mutex itself and the mutex is not recursive, so the call is recorded before the
    // lock is taken here. For a moment the call is visible while the user is not, so a test that
    // needs the user should wait on Users.
    void Start(const TrackerListener* caller) override {
        Record("Start");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_users.push_back(caller);
    }
    // Takes out only the first matching entry: after two starts by one caller, one pause leaves
    // one entry. A caller that is not in the list is recorded and otherwise ignored.
    void Pause(const TrackerListener* caller) override {
        Record("Pause");
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_users.begin(); it != m_users.end(); ++it) {
            if (*it == caller) {
                m_users.erase(it);
                // The erase has made the iterator invalid, so the loop must end here.
                break;
            }
        }
    }
    void AddTrackerListener(TrackerListener* listener) override {
        Record("AddTrackerListener");
        std::lock_guard<std::mutex> lock(m_mutex);
        // A listener added twice is kept twice, and each removal takes out one entry.
        m_listeners.push_back(listener);
    }
    void RemoveTrackerListener(TrackerListener* listener) override {
        Record("RemoveTrackerListener");
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
            if (*it == listener) {
                m_listeners.erase(it);
                break;
            }
        }
    }

    void WriteSyncConfig(const std::string& settings) override {
        Record("WriteSyncConfig", settings);
    }
    void SaveTrainerModel(const std::string& name) override { Record("SaveTrainerModel", name); }
    void CalibrationFileUpload(int camera, const std::string& path) override {
        Record("CalibrationFileUpload", camera, path);
    }
    // The data need not end in a zero byte, so the text is built from the given length. Both
    // overloads record the same form, and a test sees no difference between them.
    void CalibrationDataUpload(int camera, const char* data, unsigned int length) override {
        Record("CalibrationDataUpload", camera, std::string(data, length));
    }
    void CalibrationDataUpload(int camera, const std::string& data) override {
        Record("CalibrationDataUpload", camera, data);
    }

    void SwitchMode(DoroCommand command) override { Record("SwitchMode", int(command)); }
    // Stays in tracking mode whatever SwitchMode was given, as that call is only recorded.
    DoroMode GetTrackerMode() const override {
        Record("GetTrackerMode");
        return DORO_MODE_TRACKING;
    }
    int SystemCheck() const override {
        Record("SystemCheck");
        return systemCheck;
    }
    void EnableFiltering() override { Record("EnableFiltering"); }
    void DisableFiltering() override { Record("DisableFiltering"); }
    void EnableTremorFilter() override { Record("EnableTremorFilter"); }
    void DisableTremorFilter() override { Record("DisableTremorFilter"); }
    void ResetLastPing() override { Record("ResetLastPing"); }

    // Forwards with a null signal, so the call is recorded once and under the same name as the
    // other form. The further pairs of overloads below work the same way.
    void AddModel(const ModelData& model) override { AddModel(model, nullptr); }
    void AddModel(const ModelData& model, Norvek::DoroSignal* signal) override {
        Signalled("AddModel", signal, model.name);
    }
    void RemoveModel(const std::string& name) override { RemoveModel(name, nullptr); }
    void RemoveModel(const std::string& name, Norvek::DoroSignal* signal) override {
        Signalled("RemoveModel", signal, name);
    }
    void AddExtModel(const ModelData& model) override { AddExtModel(model, nullptr); }
    void AddExtModel(const ModelData& model, Norvek::DoroSignal* signal) override {
        // Records the uuid and not the name, unlike AddModel, so tests must look for the uuid.
        Signalled("AddExtModel", signal, model.uuid);
    }
    void RemoveExtModel(const std::string& uuid) override { RemoveExtModel(uuid, nullptr); }
    void RemoveExtModel(const std::string& uuid, Norvek::DoroSignal* signal) override {
        Signalled("RemoveExtModel", signal, uuid);
    }

    // The comma runs Record first and then gives the value on its right. If a script throws in
    // Record, no value is returned.
    double GetLastPing() const override { return Record("GetLastPing"), -1.0; }
    ModelList GetModelList() const override { return Record("GetModelList"), modelList; }
    TrackerData GetTrackerData() const override { return Record("GetTrackerData"), TrackerData(); }
    ModelData GetModelData(const std::string& name) const override {
        return Record("GetModelData", name), modelData;
    }
    int GetModelStatus(const std::string& name) const override {
        return Record("GetModelStatus", name), 1;
    }
    int GetModelID(const std::string& name) const override {
        return Record("GetModelID", name), 42;
    }
    std::string GetModelUUID(const std::string& name) const override {
        return Record("GetModelUUID", name), "uuid-of-" + name;
    }
    ExtendedModelList GetExtendedModelList() const override {
        return Record("GetExtendedModelList"), ExtendedModelList();
    }
    std::string GetVersionInfo() const override { return Record("GetVersionInfo"), version; }
    // Recorded before the flag is looked at, so a refused request is in the list too. The caller
    // is left out of the text.
    bool GetRawImageData(RawImageData& out, TrackerListener* caller) const override {
        Record("GetRawImageData");
        static_cast<void>(caller);
        if (!imagesAvailable) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        out = m_images;
        return true;
    }
    std::string GetCalibrationData(int camera) override {
        return GetCalibrationData(camera, nullptr);
    }
    // The result is always empty; what a test can steer is the signal, which reports success
    // unless a script takes over.
    std::string GetCalibrationData(int camera, Norvek::DoroSignal* signal) override {
        Signalled("GetCalibrationData", signal, camera);
        return std::string();
    }
    // Returns the path as it was set without checking that the file exists. A missing calibration
    // is played by a script that throws.
    std::string GetCalibrationFile(int camera) override {
        return Record("GetCalibrationFile", camera), calibrationFile;
    }
    ExtrinsicParameters GetExtrinsicParameters() const override {
        return Record("GetExtrinsicParameters"), ExtrinsicParameters();
    }
    double GetPositionFilter() const override { return Record("GetPositionFilter"), 0.25; }
    double GetOrientationFilter() const override { return Record("GetOrientationFilter"), 0.5; }
    double GetPanelIntensity() const override { return Record("GetPanelIntensity"), 0.75; }
    TrackerStatus GetTrackerStatus() override {
        Record("GetTrackerStatus");
        TrackerStatus status;
        status.mode = 2;
        status.status = 0;
        return status;
    }
    // Hands out the paths of the two logs, not their contents; either file may be missing.
    void GetLog(std::string& previous, std::string& current) const override {
        Record("GetLog");
        previous = previousLog;
        current = currentLog;
    }
    float GetShutter() const override { return Record("GetShutter"), 0.125f; }
    double GetFramerate() const override { return Record("GetFramerate"), 60.0; }
    double GetMeasuredFramerate() const override { return Record("GetMeasuredFramerate"), 59.5; }
    TrackerConfiguration GetAlgorithmConfiguration() const override {
        return Record("GetAlgorithmConfiguration"), algorithm;
    }
    CameraConfiguration GetCameraConfiguration() const override {
        return Record("GetCameraConfiguration"), camera;
    }
    bool GetExtData() const override { return Record("GetExtData"), true; }
    double GetSensorPixelSize() const override { return Record("GetSensorPixelSize"), 6e-6; }
    unsigned int GetCapabilities() const override { return Record("GetCapabilities"), 5u; }
    void GetCameraGroups(std::vector<CameraGroup>& out) const override {
        Record("GetCameraGroups");
        out = groups;
    }
    std::string GetCameraUUID(unsigned int camera) const override {
        return Record("GetCameraUUID", camera), "key" + std::to_string(camera);
    }
    unsigned int GetNumCameras() const override { return Record("GetNumCameras"), 2u; }
    TMatrix<float> GetReference() const override {
        return Record("GetReference"), TMatrix<float>();
    }
    // Appends to what the caller already holds, while GetCameraGroups replaces it.
    void GetUncalibratedCameras(std::vector<unsigned int>& cameras) override {
        Record("GetUncalibratedCameras");
        cameras.insert(cameras.end(), uncalibrated.begin(), uncalibrated.end());
    }
    std::string GetConfigPath() const override { return Record("GetConfigPath"), configPath; }

    void SetModelData(const ModelModificationData& data) override { SetModelData(data, nullptr); }
    void SetModelData(const ModelModificationData& data, Norvek::DoroSignal* signal) override {
        Signalled("SetModelData", signal, data.name);
    }
    void SetModelStatus(const std::vector<ModelStatusData>& statuses) override {
        SetModelStatus(statuses, nullptr);
    }
    // Only the model names go into the text, so a test cannot read the status values from it.
    void SetModelStatus(const std::vector<ModelStatusData>& statuses,
                        Norvek::DoroSignal* signal) override {
        Signalled("SetModelStatus", signal, Names(statuses));
    }
    void SetModelID(const ModelIDData& data) override { SetModelID(data, nullptr); }
    void SetModelID(const ModelIDData& data, Norvek::DoroSignal* signal) override {
        Signalled("SetModelID", signal, data.name, data.id);
    }
    void SetExtModelID(const ModelIDData& data) override { SetExtModelID(data, nullptr); }
    void SetExtModelID(const ModelIDData& data, Norvek::DoroSignal* signal) override {
        Signalled("SetExtModelID", signal, data.name, data.id);
    }
    void SetExtModelStatus(const std::vector<ModelStatusData>& statuses) override {
        SetExtModelStatus(statuses, nullptr);
    }
    void SetExtModelStatus(const std::vector<ModelStatusData>& statuses,
                           Norvek::DoroSignal* signal) override {
        Signalled("SetExtModelStatus", signal, Names(statuses));
    }
    void SetExtModelData(const ModelModificationData& data) override {
        SetExtModelData(data, nullptr);
    }
    void SetExtModelData(const ModelModificationData& data, Norvek::DoroSignal* signal) override {
        Signalled("SetExtModelData", signal, data.name);
    }

    void SetCalibrationDefault() override { Record("SetCalibrationDefault"); }
    void SetShutter(float shutter) override { Record("SetShutter", shutter); }
    // One element, row 0 and column 3, stands for the whole matrix in the text, so a test must set
    // that one to recognise its matrix.
    void SetReference(const TMatrix<float>& reference) override {
        Record("SetReference", reference(0, 3));
    }
    void SetReferenceAbsolute(const TMatrix<float>& reference) override {
        Record("SetReferenceAbsolute", reference(0, 3));
    }
    void SetReferenceDefault() override { Record("SetReferenceDefault"); }
    void SetExtrinsicParameters(const ExtrinsicParameters& parameters) override {
        Record("SetExtrinsicParameters", parameters.matrices.size());
    }
    // Numbers are written in the stream's default form: 0.5 gives "SetPositionFilter(0.5)", 60.0
    // becomes "60", and digits beyond the sixth significant one are rounded away.
    void SetPositionFilter(double strength) override { Record("SetPositionFilter", strength); }
    void SetOrientationFilter(double strength) override {
        Record("SetOrientationFilter", strength);
    }
    void SetFramerate(double framerate) override { Record("SetFramerate", framerate); }
    void SetAlgorithmConfiguration(const TrackerConfiguration& configuration) override {
        Record("SetAlgorithmConfiguration", configuration.max_blobs);
    }
    void SetCameraConfiguration(const CameraConfiguration& configuration) override {
        Record("SetCameraConfiguration", configuration.gain);
    }
    // A bool is written as a number, so true gives "SetExtData(1)".
    void SetExtData(bool enabled) override { Record("SetExtData", enabled); }
    void SetImageTransfer(const CameraImageTransferData& transfer) override {
        Record("SetImageTransfer", transfer.index, int(transfer.mode));
    }
    void SetGroupTransfer(const GroupImageTransferData& transfer) override {
        Record("SetGroupTransfer", transfer.index, int(transfer.mode));
    }
    void DeserializeJSONModel(const std::string& json) override {
        Record("DeserializeJSONModel", json);
    }
    std::string SerializeJSONModel(const std::string& name) const override {
        return Record("SerializeJSONModel", name), std::string();
    }

private:
    // Joins the names with commas and no spaces: two entries a and b give "a,b", and an empty list
    // gives an empty text.
    static std::string Names(const std::vector<ModelStatusData>& statuses) {
        std::string names;
        for (const auto& entry : statuses) names += (names.empty() ? "" : ",") + entry.name;
        return names;
    }

    // Records "Name(arg,arg)" and runs the operation's script, if any.
    template <typename... Args>
    void Record(const std::string& name, const Args&... args) const {
        Run(name, nullptr, args...);
    }
    // The same for an operation with a completion signal, which by default
    // signals success.
    template <typename... Args>
    void Signalled(const std::string& name, Norvek::DoroSignal* signal, const Args&... args) {
        // A script replaces the default success altogether, so it must call the signal itself if
        // the caller waits for one. Without a signal the call is just recorded.
        if (!Run(name, signal, args...) && signal != nullptr) signal->SuccessSignal();
    }
    // Returns whether a script ran, which is how Signalled knows if success is still to be
    // signalled. The separator is empty before the first argument and a comma afterwards, so no
    // arguments give "Pause()" and two give "SetModelID(tool,7)".
    template <typename... Args>
    bool Run(const std::string& name, Norvek::DoroSignal* signal, const Args&... args) const {
        std::ostringstream text;
        text << name << "(";
        // Unused when the operation takes no arguments.
        [[maybe_unused]] const char* separator = "";
        ((text << separator << args, separator = ","), ...);
        text << ")";
        // The script is copied under the lock but run after its release. A script may call back
        // into this object, directly or through the server, and would block for good on a mutex
        // its own thread still held.
        Action action;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Stored before the script runs, so a call whose script throws is recorded as well.
            m_calls.push_back(text.str());
            const auto scripted = m_scripts.find(name);
            if (scripted != m_scripts.end()) action = scripted->second;
        }
        if (!action) return false;
        action(signal);
        return true;
    }

    // The mutex and the call list are mutable because the const getters record their calls too.
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_calls;
    std::map<std::string, Action> m_scripts;
    std::vector<TrackerListener*> m_listeners;
    std::vector<const TrackerListener*> m_users;
    RawImageData m_images;
};

}  // namespace zavtest
