#pragma once
// The 3D view of the "Reference system" page. It defines the reference
// coordinate system of every connected tracking unit from a reference
// device: a target model (by default "Reference") that the user places at
// the desired origin. "Set reference" arms a measurement that collects the
// device's pose from the incoming frames for a little over one second and
// sends the mean pose to every unit as the new reference. The page also
// types in a reference (relative to the current one or absolute) and
// restores the default one through this view. The view draws the selected
// unit's camera-pair housings, the reference device, the tracking volumes
// and the origin.
//
// Threads: OnTrackerData runs on the pool's thread; it stores the frame
// (TrackerView), takes the measurement step under the data mutex and sends
// the mean reference after releasing it. A failed measurement is only
// flagged there; the main window's idle tick shows it through
// ShowReferenceFailure. Everything else runs on the FLTK main thread.
//
// Locks: the data mutex (WorkspaceView) guards the reference device's name
// and index and the measurement state (armed, start time, samples) and is
// taken alone; it is never held while the tracker interface is called or a
// box is open.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "protocol/TrackerData.h"
#include "views/TrackerView.h"

class SetupView : public TrackerView {
public:
    // The model the page falls back to as reference device.
    static constexpr const char* kDefaultDeviceName = "Reference";
    // Title and text of the box that reports a measurement that did not see
    // the device.
    static constexpr const char* kFailureTitle = "Setting reference";
    static constexpr const char* kFailureText =
        "Reference could not be set because the reference device is not \n visible for any of "
        "the trackers.";
    // The measurement ends with the first frame that arrives more than this
    // long after it was armed, in seconds.
    static constexpr double kMeasureSeconds = 1.0;

    // A clock in seconds; only differences are used.
    using Clock = std::function<double()>;

    SetupView(int x, int y, int width, int height, const char* label = nullptr);
    ~SetupView() override;

    // ---- Page operations (main thread)

    // The page's device choice: the previous device stops being tracked,
    // (index, name) becomes the device, which is then tracked. (-1, empty)
    // falls back to "Reference" while units are connected.
    void SelectReferenceDevice(int index, const std::string& name);
    // "Set reference": (re)arms the measurement with no samples.
    void StartSetReference();
    // The "Enter Reference" window's result, sent to every unit: relative to
    // the current reference or as an absolute matrix.
    void EnterReference(const TMatrix<float>& matrix, bool relative);
    // The selected unit's reference; the identity when it has none.
    TMatrix<float> GetReference();
    // "Restore default": every unit back to the identity reference.
    void RestoreDefaultReference();
    // The idle tick: shows the failure box once per failed measurement.
    void ShowReferenceFailure();

    // ---- Listener (pool's thread)

    // Stores the frame, then takes the measurement step while armed.
    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override;

    void draw() override;

    // ---- Inspection and test set-up

    bool IsArmed();
    bool HasPendingFailure() const { return m_failed.load(); }
    std::string GetReferenceDeviceName();
    int GetReferenceDeviceIndex();
    // Replaces the clock of the measurement (tests); an empty one restores
    // the monotonic clock.
    void SetClock(Clock clock);
    // The reference device of a frame: the first pose named `name` (an
    // empty name: the first pose without a name); null when it is missing.
    static const DevicePose* FindDevice(const TrackerData& frame, const std::string& name);

private:
    // Guarded by m_dataMutex.
    std::string m_deviceName;
    int m_deviceIndex = -1;
    bool m_armed = false;
    double m_startTime = -1.0;
    std::vector<TMatrix<float>> m_samples;
    Clock m_clock;

    // Set by the pool's thread, taken by the idle tick: a measurement that
    // did not see its device, and the unit's reason for refusing the
    // measured reference (guarded by m_dataMutex).
    std::atomic<bool> m_failed{false};
    std::string m_refusal;
};
