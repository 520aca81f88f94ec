/*
 * Plays the tracker behind the REST server in tests: logged calls become text entries that a test
 * reads back, while most getters return fixed values. State is split between two locks. m_mutex
 * guards the call log, the caller lists and the reference matrix; m_listenerMutex guards the
 * listeners and the image records. EmitFrame marks images as due and calls the listeners, and
 * GetRawImageData then uses up that mark for each caller. The test sets the plain public members
 * itself, without a lock, so they should be set before other threads make calls.
 */
#pragma once
// A tracker interface with canned answers for the REST tests: it records
// the calls it receives, keeps its listeners like the real processing
// thread (a removed listener is never called again) and hands out scripted
// frames and camera images on request.

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ZAVException.h"
#include "server/TrackerInterface.h"

namespace resttest {

class FakeTrackerInterface : public Norvek::TrackerInterface {
public:
    // ---- knobs of the test ------------------------------------------------
    std::atomic<bool> initialized{true};
    // Checked before `initialized`, so it wins when both are set. AddTrackerListener reads
    // `initialized` directly and is not affected by it.
    std::atomic<bool> throwOnIsInitialized{false};
    std::atomic<int> systemCheck{0};
    // Called by GetFramerate (a GET) and EnableFiltering (a POST) so that a
    // test can make an endpoint fail with any exception.
    std::function<void()> failure;
    // Appended to the caller's vector by GetUncalibratedCameras; empty means that nothing is
    // added.
    std::vector<unsigned int> uncalibrated;
    // The interface methods read and write this under m_mutex. A test that touches it directly
    // bypasses that lock, so it must not do so while requests are running.
    TMatrix<float> reference = TMatrix<float>::Identity();

    // ---- what happened ----------------------------------------------------
    std::vector<std::string> Calls() const {
        // Returns a copy made under the lock, so a test can walk through it while server threads
        // go on logging.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Matches a whole entry, arguments included: after SetModelID for Alpha with 5, "SetModelID
    // Alpha 5" is found but "SetModelID" alone is not.
    bool Called(const std::string& call) const {
        const auto calls = Calls();
        return std::find(calls.begin(), calls.end(), call) != calls.end();
    }
    // One pointer per Start call, in call order, repeats and null included. Use them for
    // comparison only, since a listener may have been destroyed since.
    std::vector<const TrackerListener*> StartCallers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_startCallers;
    }
    std::vector<const TrackerListener*> PauseCallers() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauseCallers;
    }
    // Counts registrations, not distinct listeners: one that was added twice counts as two.
    std::size_t ListenerCount() const {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        return m_listeners.size();
    }
    // Callers with an image delivery record, as the processing thread keeps.
    std::size_t ImageCallerCount() const {
        // A record appears at a caller's first GetRawImageData and goes with
        // RemoveTrackerListener. A caller that fetches again after its removal therefore shows up
        // here once more.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        return m_imageFlags.size();
    }
    // Removal does not shrink this set. It compares addresses, so a new listener at the address of
    // a destroyed one is not counted again.
    std::size_t DistinctListenersSeen() const {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        return m_listenersSeen.size();
    }

    // ---- frames -----------------------------------------------------------
    // Hands the frame to every listener, as the processing thread does.
    void EmitFrame(TrackerData frame) {
        // The lock is held for the whole hand-out, so RemoveTrackerListener waits until a running
        // frame is done. The mutex is not recursive: a listener that adds or removes listeners or
        // fetches images from within OnTrackerData would block itself.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        // A flag, not a counter: two frames without a fetch in between still give a caller only
        // one delivery.
        for (auto& entry : m_imageFlags) entry.second = true;
        // Stays true from the first frame on, so a caller that first asks for images later is
        // served at once.
        m_imagesNew = true;
        for (TrackerListener* listener : m_listeners) listener->OnTrackerData(frame);
    }
    // The images that GetRawImageData hands out after the next frames.
    void SetImages(const RawImageData& images) {
        // Leaves the flags alone. A caller that has already fetched for the current frame sees the
        // new images only after the next EmitFrame.
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_images = images;
    }

    // ---- the interface ----------------------------------------------------
    void DestroyServer() override { Log("DestroyServer"); }
    Norvek::DoroServer* GetServer() override { return nullptr; }
    void Init() override { Log("Init"); }
    bool IsInitialized() override {
        if (throwOnIsInitialized) throw Norvek::TrackerException("IsInitialized", 1, "broken");
        return initialized;
    }
    void Shutdown() override { Log("Shutdown"); }
    void LoadModelDB(const std::string& path) override { Log("LoadModelDB " + path); }
    void LoadTrackerConfig(const std::string& path) override { Log("LoadTrackerConfig " + path); }
    void Start(const TrackerListener* caller) override {
        // Locks here rather than calling Log, which takes the same mutex and would deadlock. The
        // caller and the log entry thus appear together.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startCallers.push_back(caller);
        m_calls.push_back("Start");
    }
    void Pause(const TrackerListener* caller) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pauseCallers.push_back(caller);
        m_calls.push_back("Pause");
    }
    void AddTrackerListener(TrackerListener* listener) override {
        // Refused before anything is stored, so a failed call changes neither ListenerCount nor
        // DistinctListenersSeen.
        if (!initialized) {
            throw Norvek::NotInitializedException(
                "AddTrackerListener", 1,
                "Server has not been initialized. Please call Init() before adding a listener.\n");
        }
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        m_listeners.push_back(listener);
        m_listenersSeen.insert(listener);
    }
    void RemoveTrackerListener(TrackerListener* listener) override {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        // Drops all registrations of this listener, even when it was added twice; an unknown
        // listener is no error.
        m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                          m_listeners.end());
        // Without this the record would outlive the listener, and another one created at the same
        // address would inherit its delivery state.
        m_imageFlags.erase(listener);
    }
    void WriteSyncConfig(const std::string&) override {}
    void SaveTrainerModel(const std::string&) override {}
    void CalibrationFileUpload(int, const std::string&) override {}
    void CalibrationDataUpload(int, const char*, unsigned int) override {}
    void CalibrationDataUpload(int, const std::string&) override {}
    void SwitchMode(DoroCommand) override {}
    DoroMode GetTrackerMode() const override { return DoroMode(1); }
    int SystemCheck() const override { return systemCheck; }
    void EnableFiltering() override {
        // Runs before the log entry, so when the hook throws, the call is not recorded. No lock is
        // held here, which lets a hook block without stopping other calls.
        Fail();
        Log("EnableFiltering");
    }
    void DisableFiltering() override { Log("DisableFiltering"); }
    void EnableTremorFilter() override { Log("EnableTremorFilter"); }
    void DisableTremorFilter() override { Log("DisableTremorFilter"); }
    void ResetLastPing() override {}
    void AddModel(const ModelData&) override {}
    void AddModel(const ModelData&, Norvek::DoroSignal*) override {}
    void RemoveModel(const std::string&) override {}
    void RemoveModel(const std::string&, Norvek::DoroSignal*) override {}
    void AddExtModel(const ModelData&) override {}
    void AddExtModel(const ModelData&, Norvek::DoroSignal*) override {}
    void RemoveExtModel(const std::string&) override {}
    void RemoveExtModel(const std::string&, Norvek::DoroSignal*) override {}
    double GetLastPing() const override { return -1.0; }
    ModelList GetModelList() const override {
        ModelList list;
        list.names = {"Alpha", "Beta"};
        return list;
    }
    TrackerData GetTrackerData() const override { return SampleFrame(7); }
    ModelData GetModelData(const std::string& name) const override {
        // Names other than Alpha and Beta end here with a NotFoundException.
        RequireModel(name);
        ModelData model;
        model.name = name;
        model.uuid = "uuid-" + name;
        model.id = 42;
        model.points = {TVector<float>(0.5f, 0.25f, 0.0f), TVector<float>(1.0f, 2.0f, 3.0f)};
        return model;
    }
    int GetModelStatus(const std::string& name) const override {
        RequireModel(name);
        return 1;
    }
    int GetModelID(const std::string& name) const override {
        RequireModel(name);
        return 42;
    }
    // Unlike GetModelData and GetModelID, this accepts any name: "Gamma" gives "uuid-Gamma".
    std::string GetModelUUID(const std::string& name) const override { return "uuid-" + name; }
    // The four vectors run in parallel, entry i of each describing the same model. Only Alpha is
    // listed, although GetModelList also names Beta.
    ExtendedModelList GetExtendedModelList() const override {
        ExtendedModelList list;
        list.names = {"Alpha"};
        list.uuids = {"uuid-Alpha"};
        list.statuses = {1};
        list.ids = {42};
        return list;
    }
    std::string GetVersionInfo() const override { return "9.8.7"; }
    bool GetRawImageData(RawImageData& images, TrackerListener* caller) const override {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        // Counts each request for images, including those that are answered with false.
        ++m_imageFetches;
        auto entry = m_imageFlags.find(caller);
        // A caller's first request makes its record. Before any frame it starts as false; after
        // one, as true. For example: a request before the first frame returns false, the first
        // after EmitFrame returns true, and the next returns false until another frame comes.
        if (entry == m_imageFlags.end()) entry = m_imageFlags.emplace(caller, m_imagesNew).first;
        // `images` is left untouched when nothing is due, so the return value must be checked
        // first.
        if (!entry->second) return false;
        entry->second = false;
        images = m_images;
        return true;
    }
    int ImageFetches() const {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        return m_imageFetches;
    }
    std::string GetCalibrationData(int) override { return {}; }
    std::string GetCalibrationData(int, Norvek::DoroSignal*) override { return {}; }
    std::string GetCalibrationFile(int) override { return {}; }
    ExtrinsicParameters GetExtrinsicParameters() const override { return {}; }
    double GetPositionFilter() const override { return 0.25; }
    double GetOrientationFilter() const override { return 0.5; }
    double GetPanelIntensity() const override { return 0.0; }
    TrackerStatus GetTrackerStatus() override { return {}; }
    void GetLog(std::string&, std::string&) const override {}
    float GetShutter() const override { return 1.5f; }
    double GetFramerate() const override {
        // The hook comes first, so it can throw instead of the 60 being returned, or hold the
        // request as long as it likes.
        Fail();
        return 60.0;
    }
    double GetMeasuredFramerate() const override { return 59.5; }
    TrackerConfiguration GetAlgorithmConfiguration() const override { return {}; }
    CameraConfiguration GetCameraConfiguration() const override {
        CameraConfiguration configuration;
        configuration.shutter_range = TPoint<float>{0.5f, 8.0f};
        configuration.supported_framerates = {30.0f, 60.0f, 120.0f};
        return configuration;
    }
    bool GetExtData() const override { return false; }
    double GetSensorPixelSize() const override { return 0.0; }
    unsigned int GetCapabilities() const override { return 0; }
    void GetCameraGroups(std::vector<CameraGroup>& groups) const override {
        // Sets the size instead of appending, so the caller ends up with two groups whatever the
        // vector held before.
        groups.resize(2);
        groups[0].name = "left pair";
        groups[1].name = "right pair";
    }
    std::string GetCameraUUID(unsigned int camera) const override {
        // No check against GetNumCameras: camera 3 gives "KEY3", and 9 gives "KEY9" just the same.
        return "KEY" + std::to_string(camera);
    }
    unsigned int GetNumCameras() const override { return 4; }
    TMatrix<float> GetReference() const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return reference;
    }
    void GetUncalibratedCameras(std::vector<unsigned int>& cameras) override {
        // Appends and does not clear, so entries that are already in the caller's vector stay.
        cameras.insert(cameras.end(), uncalibrated.begin(), uncalibrated.end());
    }
    std::string GetConfigPath() const override { return "/tmp"; }
    void SetModelData(const ModelModificationData&) override {}
    void SetModelData(const ModelModificationData&, Norvek::DoroSignal*) override {}
    void SetModelStatus(const std::vector<ModelStatusData>& statuses) override {
        // Uses the overload below with a null signal; that overload never touches its signal.
        SetModelStatus(statuses, nullptr);
    }
    void SetModelStatus(const std::vector<ModelStatusData>& statuses,
                        Norvek::DoroSignal*) override {
        for (const ModelStatusData& status : statuses) {
            // Checked one by one, not up front: for Alpha followed by an unknown name, Alpha's
            // entry is logged before the exception leaves the loop.
            RequireModel(status.name);
            Log("SetModelStatus " + status.name + " " + std::to_string(status.status));
        }
    }
    void SetModelID(const ModelIDData& data) override { SetModelID(data, nullptr); }
    void SetModelID(const ModelIDData& data, Norvek::DoroSignal*) override {
        RequireModel(data.name);
        Log("SetModelID " + data.name + " " + std::to_string(data.id));
    }
    void SetExtModelID(const ModelIDData&) override {}
    void SetExtModelID(const ModelIDData&, Norvek::DoroSignal*) override {}
    void SetExtModelStatus(const std::vector<ModelStatusData>&) override {}
    void SetExtModelStatus(const std::vector<ModelStatusData>&, Norvek::DoroSignal*) override {}
    void SetExtModelData(const ModelModificationData&) override {}
    void SetExtModelData(const ModelModificationData&, Norvek::DoroSignal*) override {}
    void SetCalibrationDefault() override {}
    void SetShutter(float shutter) override {
        // Exactly 1000 is still accepted. A larger value throws before Log, so the refused call
        // leaves no entry.
        if (shutter > 1000.0f) throw Norvek::OutOfRangeException("SetShutter", 1, "shutter");
        Log("SetShutter " + Number(shutter));
    }
    void SetReference(const TMatrix<float>& matrix) override {
        // The matrix and its entry change under one lock, so whoever finds "SetReference" in the
        // log then reads the new matrix through GetReference.
        std::lock_guard<std::mutex> lock(m_mutex);
        reference = matrix;
        m_calls.push_back("SetReference");
    }
    void SetReferenceAbsolute(const TMatrix<float>& matrix) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stores the matrix just as SetReference does; only the log entry tells the two apart.
        reference = matrix;
        m_calls.push_back("SetReferenceAbsolute");
    }
    void SetReferenceDefault() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        reference = TMatrix<float>::Identity();
        m_calls.push_back("SetReferenceDefault");
    }
    void SetExtrinsicParameters(const ExtrinsicParameters&) override {}
    void SetPositionFilter(double strength) override {
        Log("SetPositionFilter " + Number(strength));
    }
    void SetOrientationFilter(double strength) override {
        Log("SetOrientationFilter " + Number(strength));
    }
    void SetFramerate(double framerate) override {
        // The one frame rate that is refused, so that a test can provoke NotSupportedException
        // through a plain value. It is not logged.
        if (framerate == 7.0) throw Norvek::NotSupportedException("SetFramerate", 1, "7 fps");
        Log("SetFramerate " + Number(framerate));
    }
    void SetAlgorithmConfiguration(const TrackerConfiguration&) override {}
    void SetCameraConfiguration(const CameraConfiguration&) override {}
    void SetExtData(bool) override {}
    void SetImageTransfer(const CameraImageTransferData&) override {}
    void SetGroupTransfer(const GroupImageTransferData& transfer) override {
        // The mode is logged as its number, for example "SetGroupTransfer 1 0" for index 1 and
        // mode value 0.
        Log("SetGroupTransfer " + std::to_string(transfer.index) + " " +
            std::to_string(static_cast<int>(transfer.mode)));
    }
    void DeserializeJSONModel(const std::string&) override {}
    std::string SerializeJSONModel(const std::string&) const override { return {}; }

    // A frame with one target pose and one free point.
    static TrackerData SampleFrame(int sequence) {
        // Only the sequence number varies, so tests can tell frames apart by it; GetTrackerData
        // answers with number 7.
        TrackerData frame;
        frame.timestamp = 12.5;
        frame.seqnumber = sequence;
        DevicePose pose;
        pose.name = "Alpha";
        pose.uuid = "uuid-Alpha";
        pose.id = 42;
        frame.target_poses.push_back(pose);
        DataPoint point;
        point.id = 3;
        frame.data_points.push_back(point);
        return frame;
    }

private:
    template <typename T>
    static std::string Number(T value) {
        // Stream formatting drops trailing zeros: 60.0 becomes "60" and 0.25 stays "0.25", where
        // std::to_string would give "60.000000". Expected log entries depend on this form.
        std::ostringstream text;
        text << value;
        return text.str();
    }
    void Log(const std::string& call) const {
        // Must not be called with m_mutex already held. Being const, it also serves const methods,
        // which is why the mutex and m_calls are mutable.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    void Fail() const {
        // An empty std::function would throw when called, so an unset hook is skipped.
        if (failure) failure();
    }
    static void RequireModel(const std::string& name) {
        if (name != "Alpha" && name != "Beta") {
            // The exception names "GetModel" as its place whichever method made the check.
            throw Norvek::NotFoundException("GetModel", 1,
                                            ("Model " + name + " not found").c_str());
        }
    }

    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_calls;
    std::vector<const TrackerListener*> m_startCallers;
    std::vector<const TrackerListener*> m_pauseCallers;

    // Held while frames are handed out, as the processing thread's data
    // lock is: a removed listener is never called afterwards.
    mutable std::mutex m_listenerMutex;
    // Not owned: a listener has to stay alive until RemoveTrackerListener has returned.
    std::vector<TrackerListener*> m_listeners;
    std::set<const TrackerListener*> m_listenersSeen;
    // True means that images are due to this caller. Mutable because the const GetRawImageData
    // adds and clears entries.
    mutable std::map<const TrackerListener*, bool> m_imageFlags;
    mutable int m_imageFetches = 0;
    bool m_imagesNew = false;
    RawImageData m_images;
};

}  // namespace resttest
