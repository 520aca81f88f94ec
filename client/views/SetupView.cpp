/*
 * Gives the units their reference, measured from a tracked device or entered as a pose, and draws
 * the units with that device. StartSetReference arms a measurement; OnTrackerData then gathers the
 * device's pose from the arriving frames until the measuring time is over and sends the mean to
 * all units. What goes wrong there is stored, and ShowReferenceFailure shows it later. The device
 * choice, samples, armed flag, refusal and clock are shared between these calls under m_dataMutex.
 */
#include "views/SetupView.h"

#include <GL/gl.h>

#include <chrono>
#include <mutex>

#include "base/MessageBox.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "connection/AnsweredRefusal.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/GLDraw.h"
#include "views/MeanPose.h"

namespace {

constexpr float kCubeSize = 0.07f;
// The box of a change of the reference that the unit refused, saying why.
constexpr const char* kReferenceTitle = "Reference system";
constexpr const char* kReferenceAnswer = "the reference change";
constexpr const char* kDeviceAnswer = "the change of the reference device";

ZAVInterface* Tracker() {
    return GetZAVInterface();
}

// The steady clock does not jump when the system time is changed. Only differences between two
// readings mean anything.
double MonotonicSeconds() {
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Multiplies GL's current matrix by a row-major pose (GL takes columns).
void MultiplyPose(const TMatrix<float>& pose) {
    // Row r, column c goes to c * 4 + r, so the x translation at (0, 3) lands in element 12, where
    // GL expects it.
    GLfloat columns[16];
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) columns[c * 4 + r] = pose(r, c);
    }
    glMultMatrixf(columns);
}

}  // namespace

SetupView::SetupView(int x, int y, int width, int height, const char* label)
    : TrackerView(x, y, width, height, label) {}

SetupView::~SetupView() = default;

// ---- Page operations

void SetupView::SelectReferenceDevice(int index, const std::string& name) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return;
    // Copied under the lock, so that the lock is free again before the tracker is called.
    std::string previous;
    int previousIndex = -1;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        previous = m_deviceName;
        previousIndex = m_deviceIndex;
    }
    const std::uint32_t unit = GetSelectedUnitId();
    if (!previous.empty() && previousIndex != -1) {
        // Leaves before the new choice is stored, so the previous device stays the chosen one.
        if (unit == 0) return;
        // The previous device is no longer tracked.
        zavclient::CallUnitTellingRefusal(kReferenceTitle, kDeviceAnswer, [&] {
            return tracker->SetModelStatus(unit, previous, 0);
        });
    }
    std::string chosen = name;
    int chosenIndex = index;
    // Index -1 with an empty name asks for the default device, which becomes index 0 if there are
    // units. Without units the empty choice is stored, and the next call then has no previous
    // device to switch off.
    if (index == -1 && name.empty()) {
        if (tracker->GetNumUnits() != 0) {
            chosenIndex = 0;
            chosen = kDefaultDeviceName;
            zavclient::CallUnitTellingRefusal(kReferenceTitle, kDeviceAnswer, [&] {
                return tracker->SetModelStatus(unit, chosen, 0);
            });
        }
    }
    {
        // Stored before the device is switched on, so a frame that arrives in between is already
        // searched for the new name.
        std::lock_guard<std::mutex> lock(m_dataMutex);
        m_deviceName = chosen;
        m_deviceIndex = chosenIndex;
    }
    zavclient::CallUnitTellingRefusal(kReferenceTitle, kDeviceAnswer,
                                      [&] { return tracker->SetModelStatus(unit, chosen, 1); });
}

// Calling this during a measurement drops its samples and restarts the time. One lock covers all
// the changes, so OnTrackerData cannot see the view armed with old samples. The clock runs under
// that lock and must not call back into methods that take it.
void SetupView::StartSetReference() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_samples.clear();
    m_startTime = m_clock ? m_clock() : MonotonicSeconds();
    m_armed = true;
}

void SetupView::EnterReference(const TMatrix<float>& matrix, bool relative) {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return;
    zavclient::CallUnitTellingRefusal(kReferenceTitle, kReferenceAnswer, [&] {
        // The relative form is the call the measurement uses too, with a pose given in the current
        // reference.
        return relative ? tracker->SetReference(ZAVInterface::kAllUnits, matrix)
                        : tracker->SetReferenceAbsolute(ZAVInterface::kAllUnits, matrix);
    });
}

TMatrix<float> SetupView::GetReference() {
    TMatrix<float> reference = TMatrix<float>::Identity();
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return reference;
    // A separate matrix, so that a failed call cannot leave a half-written result: the caller then
    // gets the identity, as it does without a tracker.
    TMatrix<float> stored = TMatrix<float>::Identity();
    if (tracker->GetReference(GetSelectedUnitId(), stored) == 0) reference = stored;
    return reference;
}

void SetupView::RestoreDefaultReference() {
    if (ZAVInterface* tracker = Tracker())
        zavclient::CallUnitTellingRefusal(kReferenceTitle, kReferenceAnswer, [&] {
            return tracker->SetReferenceDefault(ZAVInterface::kAllUnits);
        });
}

void SetupView::ShowReferenceFailure() {
    // The exchange reads and clears the flag in one step, so one failure is shown once.
    if (m_failed.exchange(false)) zavclient::ShowMessage(kFailureTitle, "%s", kFailureText);
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        // The swap takes the text and empties the member together. The box opens after the lock is
        // released; otherwise OnTrackerData would wait until the user closes it.
        refusal.swap(m_refusal);
    }
    if (refusal.empty()) return;
    zavclient::ShowMessage(kReferenceTitle, "%s",
                           zavclient::RefusalText(kReferenceAnswer, refusal).c_str());
}

// ---- Listener

const DevicePose* SetupView::FindDevice(const TrackerData& frame, const std::string& name) {
    for (const DevicePose& pose : frame.target_poses) {
        if (pose.name == name) return &pose;
    }
    return nullptr;
}

void SetupView::OnTrackerData(std::uint32_t unitId, const TrackerData& data) {
    // The base class gets every frame, whether or not a measurement is running.
    TrackerView::OnTrackerData(unitId, data);
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        if (!m_armed) return;
    }
    ZAVInterface* tracker = Tracker();
    // Without units nothing is collected. Asked outside the lock: the lock
    // is never held while the tracker interface is called.
    const bool haveUnits = tracker != nullptr && tracker->GetNumUnits() != 0;
    TMatrix<float> mean;
    {
        std::lock_guard<std::mutex> lock(m_dataMutex);
        // Checked again because the lock was released in between, and the measurement may have
        // ended in that time.
        if (!m_armed) return;
        const DevicePose* device = FindDevice(data, m_deviceName);
        // Once there is a sample, a frame without the device adds nothing and does not end the
        // measurement; the time runs on.
        if (device != nullptr && haveUnits) m_samples.push_back(device->transformation_matrix);
        if (m_samples.empty()) {
            // The device was not in the first frame after arming.
            m_armed = false;
            m_failed.store(true);
            return;
        }
        const double now = m_clock ? m_clock() : MonotonicSeconds();
        // The time is tested only when a frame arrives, after that frame's sample was added. A
        // frame exactly at the limit still continues the measurement.
        if (now - m_startTime <= kMeasureSeconds) return;
        // At least one sample exists here, because the empty case has returned above.
        mean = zavclient::MeanPose(m_samples);
        m_samples.clear();
        // Disarmed before the lock is released, so the next frame cannot send a second reference.
        m_armed = false;
    }
    // The device's pose in the current reference becomes every unit's new
    // reference; the pool then reports the change, which rebuilds the
    // volumes. A refusal the unit explains is told by the idle tick.
    Norvek::Client::TakeAnsweredRefusal();
    // The call just above discards a refusal left from earlier, so the text taken after a failure
    // belongs to this change.
    if (tracker->SetReference(ZAVInterface::kAllUnits, mean) == 0) return;
    const std::string refusal = Norvek::Client::TakeAnsweredRefusal();
    std::lock_guard<std::mutex> lock(m_dataMutex);
    // Stays empty when the unit gave no reason, and ShowReferenceFailure then shows no box for it.
    m_refusal = refusal;
}

// ---- Drawing

void SetupView::draw() {
    if (!shown()) return;
    // Held as a local copy for the whole draw, since the pose pointer found below points into it.
    const TrackerData frame = CopyFrame();
    const std::string device = GetReferenceDeviceName();
    ZAVInterface* tracker = DrawWorkspaceOfRunningTracker();
    if (tracker == nullptr) return;
    DrawUnits();
    if (const DevicePose* pose = FindDevice(frame, device)) {
        // Keeps the device's pose from moving the volumes and axes drawn afterwards.
        glPushMatrix();
        MultiplyPose(pose->transformation_matrix);
        if (GetDisplayStyle() == 1) {
            zavclient::DrawOrientationCube(kCubeSize);
        } else {
            zavclient::DrawAxes(false);
        }
        glPopMatrix();
    }
    if (GetShowVolumes()) DrawVolumes();
    zavclient::DrawAxes(false);
    DrawWidgets();
    DrawToggle();
}

// ---- Inspection

bool SetupView::IsArmed() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_armed;
}

std::string SetupView::GetReferenceDeviceName() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_deviceName;
}

int SetupView::GetReferenceDeviceIndex() {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    return m_deviceIndex;
}

// An empty clock brings back the steady clock. A change during a measurement would compare times
// from two clocks, so it belongs before StartSetReference.
void SetupView::SetClock(Clock clock) {
    std::lock_guard<std::mutex> lock(m_dataMutex);
    m_clock = std::move(clock);
}
