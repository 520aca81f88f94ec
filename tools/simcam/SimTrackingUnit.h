#pragma once
// A whole tracking unit on the simulated camera plug-in: the cameras, the
// calibration and models.db of SimCameraUnit, and the tracking core's
// processing thread (TrackerProcess) over them, in tracking mode, with a
// listener that keeps the last frame record. Every frame takes the road it
// takes in a server: plug-in, point detector, tracker, frame record,
// listeners. Tests, benchmarks and the demo run frames through it in one of
// two ways:
// - step by step: Pass() runs one pass of the processing thread's loop on
//   the caller's thread (the code the thread runs) and then fetches the
//   frame's truth; with lock-step pacing every pass gets the next frame at
//   once;
// - in real time: StartThread() lets the processing thread run on its own
//   (best with real-time pacing), and WaitForFrames()/Latest() follow it.

#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cameras/PointDetector.h"
#include "protocol/TrackerData.h"
#include "protocol/TrainerData.h"
#include "server/DoroMode.h"
#include "server/TrackerListener.h"
#include "server/TrackerProcess.h"
#include "simcam/SimCameraUnit.h"

namespace simunit {

class SimTrackingUnit : public SimCameraUnit {
public:
    // Sets the tracker settings' trigger frequency (process-wide) to the
    // options' frame rate, which the processing thread gives the cameras,
    // and puts the earlier value back at destruction. `ok` is false when the
    // cameras did not start or the thread did not enter tracking mode.
    SimTrackingUnit(const std::string& folder, const std::vector<TargetSetup>& targets,
                    UnitOptions options = UnitOptions());
    // Stops the thread, if it runs, before the cameras and the database go.
    ~SimTrackingUnit() override;

    // One frame. Without the thread running: one pass of the processing
    // thread's loop on this thread (including the loop's pause after it);
    // with the thread running: waits for its next frame. Then fetches the
    // simulator's truth of the frame.
    void Pass();

    // Lets the processing thread run on its own; possible once per unit.
    // With `withTruth` the listener also fetches the simulator's truth of
    // every frame (on the processing thread), for Latest().
    void StartThread(bool withTruth = true);
    // Ends the loop and waits for the thread.
    void StopThread();
    // Waits until `count` more tracking frames have arrived; false after
    // `seconds` without them.
    bool WaitForFrames(long count, double seconds = 10.0);

    // Switches the pose filters of the processing thread on or off; the
    // tracker takes the switch at its next frame.
    void SetFiltering(bool on);

    // The last tracking frame; read it between passes (step by step).
    const TrackerData& Frame() const { return m_listener.frame; }
    // The last training frame (training mode, step by step).
    const TrainerData& TrainerFrame() const { return m_listener.trainerFrame; }
    // The last tracking frame and, with StartThread(true), the truth of the
    // same frame, copied under the listener's lock (thread running).
    void Latest(TrackerData& frame, SimCamTruth& frameTruth) const;
    // Tracking frames received since construction.
    long FrameCount() const;

    // The pose of the model `name` in the last tracking frame, or null when
    // the model was not found in it (step by step).
    const DevicePose* Pose(const std::string& name) const;
    // The pose of simulator target `id` ("model<id>").
    const DevicePose* PoseOf(int id) const { return Pose(ModelName(id)); }

    // The processing thread's own point detector as the last pass left it,
    // for looking at the 2D and 3D points of a frame between passes (step by
    // step, tracking mode); null when the last pass tracked nothing.
    const PointDetector* Detector() const { return m_detector; }

    // CPU time the processing thread has used since it started, seconds; -1
    // before its first frame and after StopThread.
    double ProcessingCpuSeconds() const;

    std::unique_ptr<TrackerProcess> process;

private:
    // Keeps copies of the frame records; thread-safe. Its lock is taken on
    // the processing thread inside the thread's own locks (callbacks run
    // under them) and by the unit's readers; while holding it only the
    // simulator's internal lock is taken (fetching the truth), and nothing
    // calls into the processing thread.
    class Listener : public TrackerListener {
    public:
        explicit Listener(SimTrackingUnit& unit) : m_unit(unit) {}
        void OnTrackerData(TrackerData& data) override;
        void OnTrainerData(TrainerData& data) override;

        mutable std::mutex mutex;  // guards every member below
        std::condition_variable arrived;
        TrackerData frame;
        TrainerData trainerFrame;
        SimCamTruth frameTruth;
        long frames = 0;
        bool threaded = false;  // the thread runs on its own
        bool withTruth = false;
        bool clockKnown = false;
        clockid_t cpuClock{};

    private:
        SimTrackingUnit& m_unit;
    };

    Listener m_listener{*this};
    const PointDetector* m_detector = nullptr;
    // The trigger frequency setting before this unit set it.
    bool m_hadTriggerFrequency = false;
    float m_triggerFrequency = 0.0f;
};

}  // namespace simunit
