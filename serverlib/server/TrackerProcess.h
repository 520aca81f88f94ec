#pragma once
// The processing thread of a tracker: the one thread that touches the
// cameras. Each pass of its loop works in the current mode: in tracking mode
// the tracker processes the next frame, in training mode the trainer does, in
// image mode the point detector only finds the 2D markers; the thread then
// hands the frame's TrackerData, TrainerData or ImageData to its listeners.
// Paused, error and waiting modes do no frame work. Camera plug-in failures never raise errors
// here: they become modes 4 (error) and 5 (waiting), reported to the listeners like every other
// mode change.
//
// Life: construct (paused, for instance), InitTrackerProcess() once, then
// StartThread(). SetMode switches modes from any thread. To end it, call
// StopThread() and join (TryJoinFor, or the destructor, which stops the loop
// and waits for the thread to end before anything is freed).
//
// Locks, always taken in this order, never the reverse:
//   process lock  one pass of the loop, mode changes that re-initialise, and
//                 the lifetime of the point detector, tracker and trainer;
//   models lock   the rebuild of the tracker or trainer from the model database
//                 (inside a re-initialisation, after the process lock);
//   data lock     the frame records, the camera image copies, the
//                 per-caller image flags and the sequence counter (inside
//                 a pass, after the process lock).
// Leaf locks below all of them: the pending mode reports' lock and the
// listener list's own lock; nothing is called while they are held.
// The camera plug-in is called only with the process lock held: by the loop,
// by the operations below that take it, and by the tracking server on its
// callers' threads through LockPlugin (server lock, then process lock). The
// exceptions run before the loop starts (construction, the first
// InitTrackerProcess) or after it ended.
// Frame callbacks run with the process and data locks held, queued mode
// reports with the process lock only, and the report that ends a wait for
// disconnected cameras with no lock. A listener therefore never calls SetMode
// or Restart from a callback, nor GetTrackerData from a frame callback.
// Adding and removing listeners takes only the list's own lock (see
// TrackerListenerList: RemoveListener returns once no call to the listener is
// running, so it must not be called while holding a lock that a callback may
// wait for).

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "cameras/CameraImage.h"
#include "cameras/DetectorModeSettings.h"
#include "cameras/ICameraPlugin.h"
#include "foundation/LoopingThread.h"
#include "foundation/TPoint.h"
#include "protocol/ImageData.h"
#include "protocol/RawImageData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"
#include "server/DoroMode.h"
#include "server/TrackerListener.h"
#include "server/TrackerListenerList.h"
#include "tracking/DeviceModel.h"

class PointDetector;
class Tracker;
class Trainer;

class TrackerProcess : public KOA::LoopingThread {
public:
    // Sequence numbers count modulo this, shared by the frames of every mode.
    static constexpr int kSequenceModulus = 32;
    // Camera status codes of the plug-in.
    static constexpr int kStatusReady = 0;
    static constexpr int kStatusWaiting = 8;
    // Seconds after the last image request at which image transfer is
    // switched off again (except in training and image mode).
    static constexpr double kImageLeaseSeconds = 4.0;
    // Seconds since the epoch, as a double.
    using Clock = std::function<double()>;

    // The plug-in is not owned and must outlive the thread; null makes a
    // thread that can only be in error mode. Starts the cameras once to see
    // whether they open (mode 4 when not), pauses them, and derives the
    // parameters. Does not start the thread.
    TrackerProcess(const boost::filesystem::path& configFolder, Norvek::ICameraPlugin* plugin,
                   DoroMode mode);
    // Stops the loop and waits for the thread to end, then frees the point
    // detector, tracker and trainer without stopping the cameras.
    ~TrackerProcess() override;
    TrackerProcess(const TrackerProcess&) = delete;
    TrackerProcess& operator=(const TrackerProcess&) = delete;

    // (Re)initialises the point detector and the tracker or trainer for the
    // current mode; false when the mode could not be entered now. Callers other than
    // the first (made before the thread starts) hold the process lock.
    bool InitTrackerProcess();
    // One pass of the loop.
    void Run() override;
    void Shutdown() override {}
    // Waits at most that long for the thread to end. Called on the thread
    // itself it throws the thread library's deadlock error.
    void TryJoinFor(int milliseconds);
    // InitTrackerProcess under the process lock, its result dropped.
    void Restart();
    // Stops the cameras and deletes the point detector, if there is one.
    void ShutdownDetector();
    void StopGrabbers();

    // The process lock, for the tracking server's plug-in calls on its
    // callers' threads, so that none overlaps a pass or a re-initialisation.
    // Hold it only around plug-in calls: no operation of this class may be
    // called while it is held (the lock is not recursive). On the processing
    // thread itself (a listener callback that asks the server) the lock is
    // not taken: no pass can run alongside, and the thread may hold it
    // already.
    std::unique_lock<std::mutex> LockPlugin();

    // The camera status the processing thread read from the plug-in at the
    // start of its latest pass, when it is running with its cameras started;
    // otherwise nothing. A pass holds the process lock while it waits for the
    // next frame, so a status query that asked the plug-in itself would wait
    // up to a frame period; the pass's reading is at most one pass old.
    std::optional<int> LastCameraStatus() const;

    // True while the current mode (training, tracking or image mode) lacks
    // what its frame work needs because its set-up failed without leaving
    // the mode (the cameras reported "disconnected" for a moment). The next
    // pass that finds the cameras ready sets the mode up again; Restart
    // does it at once.
    bool ModeNeedsRepair() const;

    // Requests a mode: re-initialises under the process lock and queues a
    // report of the mode now current when it changed. Nothing happens when
    // the mode is already current.
    void SetMode(DoroMode mode);
    // Sets a mode without re-initialising and queues its report; used by the
    // thread itself.
    void ForceMode(DoroMode mode);
    DoroMode GetMode() const { return m_mode.load(); }
    // Calls OnTrackerMode of every listener with a copy of the mode.
    void ReportModeChange(DoroMode mode);

    void AddListener(TrackerListener* listener);
    // Also forgets the listener's image delivery record (see
    // ReleaseImageCaller): a front end removes its listener when it goes away.
    void RemoveListener(TrackerListener* listener);

    // Counts a pass with frame work and closes the 4 s measuring window when
    // it is due.
    void MeasureFPS();
    // Replaces the monotonic clock (seconds) that the measuring window is
    // timed with (tests). Call before InitTrackerProcess and StartThread; the
    // clock must be thread-safe.
    void SetFrameClock(Clock clock);
    double GetMeasuredFramerate() const { return m_measuredFramerate.load(); }

    // Derives the point detector's parameters from the settings and the
    // plug-in, and sets the cameras' frame rate and shutter.
    void InitTrackerParams();

    // Deletes every external model of the model database, under the models
    // lock (so never while a tracker or trainer is being rebuilt).
    bool ResetExtModels();

    // The tracking algorithm's configuration: the thread's values, each
    // overwritten by its setting where the settings hold one.
    void GetAlgorithmConfiguration(TrackerConfiguration& out) const;
    // Stores the six settings (in memory) and re-initialises with them under
    // the process lock, so no pass runs while the parameters change.
    void SetAlgorithmConfiguration(const TrackerConfiguration& in);
    // Identified data points in the tracking frames; from the next frame on.
    void SetExtendedTrackingDataEnabled(bool on) { m_extendedTrackingData.store(on); }
    bool GetExtendedTrackingDataEnabled() const { return m_extendedTrackingData.load(); }

    // Pose filters. Each takes effect on the current tracker at its next
    // frame (the thread hands the values over under the process lock) and on
    // every tracker created later.
    void EnableFiltering();
    void DisableFiltering();
    void EnableTremorFilter();
    void DisableTremorFilter();
    void SetPositionFilterStrength(double strength);
    void SetOrientationFilterStrength(double strength);
    double GetPositionFilterStrength() const { return m_positionFilterStrength.load(); }
    double GetOrientationFilterStrength() const { return m_orientationFilterStrength.load(); }

    // Reference system and cameras' poses, all under the process lock;
    // without a point detector (shut down) the getters leave `out` untouched
    // and the setters do nothing. The reference setters pass the point
    // detector's exceptions on.
    void SetReferenceSystemDefault();
    void GetReferenceSystem(TMatrix<float>& out);
    // Relative to the current reference.
    void SetReferenceSystem(const TMatrix<float>& m);
    void SetReferenceSystemAbsolute(const TMatrix<float>& m);
    void GetExtrinsicParameters(std::vector<TMatrix<float>>& out);
    // Re-initialises afterwards in every case; false, with `error` naming
    // why, when there was no point detector, it refused the poses or the
    // calibration files could not be written (`notWritten` set).
    bool SetExtrinsicParameters(const std::vector<TMatrix<float>>& m, std::string* error = nullptr,
                                bool* notWritten = nullptr);
    // A new point detector reads the calibration files again.
    void UpdateCalibration();
    // Every camera's factory calibration replaces its calibration file, all
    // or none, and the cameras reload what the files then hold. False, with
    // `error` naming why, without a point detector, without a factory copy
    // or when a file could not be written.
    bool SetCalibrationDefault(std::string* error = nullptr);

    // Camera settings, under the process lock. SetShutter keeps the value as
    // the Exposure setting only when the plug-in accepts it (a refused value
    // would be saved and applied again at every start); false without a
    // plug-in or when refused.
    bool SetShutter(float shutter);
    float GetShutter();  // 32 without a plug-in
    int GetNumCameras();
    // Image transfer of one camera (by index) or one camera group; each
    // renews the image-transfer lease, and a mode other than "off" marks
    // image transfer active so that the lease switches it off again.
    bool SetImageTransfer(unsigned camera, ImageTransferMode mode);
    bool SetImageTransferGroup(unsigned group, ImageTransferMode mode);
    void GetCameraGroups(std::vector<CameraGroup>& out);

    // The model database, each operation under the models lock (so never
    // while a tracker or trainer is being rebuilt). None re-initialises: the
    // tracker keeps the models it took at its last initialisation until
    // Restart. Results are those of the database.
    bool AddModel(const DeviceModel& model);
    bool AddExtModel(const DeviceModel& model);
    bool RemoveModel(const std::string& name);
    bool RemoveExtModel(const std::string& uuid);
    bool UpdateModel(const std::string& name, DeviceModel* model);
    bool UpdateExtModel(const std::string& uuid, DeviceModel* model);
    bool SetModelID(const std::string& name, int id);
    bool SetExtModelID(const std::string& uuid, int id);
    bool SetModelActive(const std::string& name, bool active);
    bool SetExtModelActive(const std::string& uuid, bool active);
    // A copy of the stored model, taken under the models lock, or nothing:
    // the caller never holds on to the database's own object, which another
    // model operation may replace or delete.
    std::optional<DeviceModel> GetModel(const std::string& name);
    std::vector<std::string> GetModelList();
    // Stores the model that training built, under the process lock; false
    // without a trainer.
    bool SaveTrainerModel(const std::string& name);

    // A copy of the current tracking frame.
    TrackerData GetTrackerData();

    // Fills `data` with the current camera images when a new image set
    // arrived since this caller's last successful fetch; false, leaving
    // `data` untouched, otherwise. Each set reaches a caller once. `caller`
    // only identifies the fetching party (it need not be a registered
    // listener). Renews the image-transfer lease.
    bool GetRawImageData(RawImageData& data, TrackerListener* caller);
    // Forgets the caller's delivery record; a caller that goes away calls it
    // (RemoveListener does) so that the records cannot pile up. A later fetch
    // by the same pointer starts a new record.
    void ReleaseImageCaller(TrackerListener* caller);
    // Number of callers with a delivery record.
    size_t ImageCallerCount();

    // Replaces the system clock that the image-transfer lease is measured
    // with (tests). Call before StartThread; the clock must be thread-safe.
    void SetLeaseClock(Clock clock) { m_clock = std::move(clock); }
    bool IsImageTransferActive() const { return m_imageTransferActive.load(); }

    // Rebuild the frame record of the mode from the tracker, the trainer or
    // the point detector and hand it to the listeners; each does nothing in
    // the other modes.
    void UpdateTrackerData();
    void UpdateTrainerData();
    void UpdateImageData();

private:
    // The frame work of a pass in the current mode.
    void DoFrameWork();
    // Moves to mode 4 or 5 when the plug-in reports a fault or lost cameras.
    void CheckCameraStatus();
    // Sets the current mode up again when its last set-up failed and the
    // cameras are ready now.
    void RepairMode();
    // Starts a new frame-rate measuring window.
    void RestartFrameWindow();
    void DrainModeReports();
    // The work of InitTrackerProcess, which records its result.
    bool SetUpMode();
    // Creates the point detector and opens the cameras; false when that
    // failed (the mode then tells why).
    bool CreateDetector();
    // Start the cameras and build a new tracker for tracking mode, or a new
    // trainer for training mode; false when the cameras did not start.
    bool EnterTracking();
    bool EnterTraining();
    // The cameras did not start: mode 4 unless they are only disconnected.
    void FailCameraStart();
    // The pause after a pass, by the mode the pass left: 10 ms while paused
    // or waiting, 1 ms otherwise; ends a wait for the cameras.
    void AfterPass();
    void FillTrackerRecord();
    void FillTrainerRecord();
    void AdvanceSequence() { m_sequence = (m_sequence + 1) % kSequenceModulus; }
    // Numbers the frame record and hands it to every listener through
    // `callback` (data lock held by the caller).
    template <class Record>
    void DispatchFrame(Record& record, void (TrackerListener::*callback)(Record&),
                       const char* callbackName);
    // Refreshes the camera image copies from the plug-in; the data lock is
    // held. Marks a new image set for every caller when a camera delivered
    // an image it had not delivered before.
    void UpdateCameraImageData();
    // Switches image transfer off for every camera group once the lease ran
    // out; the process lock is held.
    void ExpireImageLease();
    void RenewImageLease();
    // Hands changed filter switches and strengths to the tracker; the
    // process lock is held.
    void ApplyFilterChanges();
    // The values of the configuration record that the thread derives;
    // published at the end of InitTrackerParams for readers without a lock.
    void PublishDerivedParams();

    std::mutex m_dataMutex;     // see the lock order above
    std::mutex m_processMutex;  // see the lock order above
    std::mutex m_modelsMutex;   // see the lock order above

    std::unique_ptr<PointDetector> m_detector;  // null when shut down
    // The plug-in's status as the latest pass read it; kNoCameraStatus while
    // the cameras are not started (written under the process lock).
    static constexpr int kNoCameraStatus = -1000;
    std::atomic<int> m_lastCameraStatus{kNoCameraStatus};
    std::unique_ptr<Tracker> m_tracker;  // exists once tracking was entered
    std::unique_ptr<Trainer> m_trainer;  // exists once training was entered

    // Guarded by the data lock.
    TrackerData m_trackerData;
    TrainerData m_trainerData;
    ImageData m_imageData;
    int m_sequence = 0;  // last number handed out; guarded by the data lock
    // Latest image of each plug-in camera by index, null while that camera
    // delivered none; guarded by the data lock.
    std::vector<std::unique_ptr<CameraImage>> m_cameraImages;
    // A new image set arrived since construction, and per caller: a new set
    // is waiting for it. Guarded by the data lock.
    bool m_imagesNew = false;
    // The plug-in's image size when the newest set arrived, for callers of
    // GetRawImageData (which may not call the plug-in).
    std::atomic<int> m_imageWidth{0};
    std::atomic<int> m_imageHeight{0};
    std::map<TrackerListener*, bool> m_imageFlags;

    std::atomic<DoroMode> m_mode;
    Norvek::ICameraPlugin* m_plugin;

    std::mutex m_reportsMutex;  // leaf lock of the queue below
    std::deque<DoroMode> m_pendingReports;

    TrackerListenerList m_listeners;

    DetectorModeSettings m_detectorSettings;
    std::atomic<bool> m_tremorFilter{false};
    std::atomic<bool> m_filtering{true};
    std::atomic<double> m_positionFilterStrength{0.79};
    std::atomic<double> m_orientationFilterStrength{0.84};
    TPoint<float> m_filterRanges[4] = {TPoint<float>(0.001f, 0.05f), TPoint<float>(0.01f, 0.1f),
                                       TPoint<float>(0.1f, 5.0f), TPoint<float>(2.0f, 20.0f)};
    std::atomic<unsigned> m_modelPointsToMatch{5};
    // Set by the filter setters, cleared by the pass that hands the values
    // to the tracker.
    std::atomic<bool> m_filtersChanged{false};
    // Published copies of derived parameters (see PublishDerivedParams).
    std::atomic<float> m_trackingEpiError{0.0f};
    std::atomic<float> m_trackingFrameSigma{0.0f};
    std::atomic<unsigned> m_maxBlobs{0};
    std::atomic<int> m_blobDetectionMethod{0};
    std::atomic<bool> m_extendedTrackingData{false};

    // The last set-up of the current mode failed; written under the process
    // lock, read by ModeNeedsRepair on other threads.
    std::atomic<bool> m_setUpFailed{false};
    // The last pass's repair of the mode failed (process lock).
    bool m_repairing = false;

    // The measuring window; touched only under the process lock (or before
    // the thread starts).
    Clock m_frameClock;
    double m_frameWindowStart = 0.0;
    int m_frameCount = 0;
    std::atomic<double> m_measuredFramerate{0.0};

    // The image-transfer lease: renewed by image requests on other threads,
    // read by the loop.
    Clock m_clock;
    std::atomic<double> m_leaseTime{0.0};
    std::atomic<bool> m_imageTransferActive{false};

    std::string m_configFolder;
};
