/*
 * Collects the poses of one tracked device while it is pivoted, solves for its tip and shifts the
 * device's model in the editor so that the tip becomes the origin. SelectDevice names the target
 * and, once its status could be read, registers the view as a listener; OnTrackerData then keeps
 * the latest pose and, during a recording, appends it to the samples. RegisterOrigin and the
 * drawing work on copies of them. The device name, saved status, poses, samples and recording
 * flags are shared with the frame callback under m_sampleMutex, which is released before unit
 * commands, message boxes and GL calls.
 */
#include "views/OriginCalibrationView.h"

#include <FL/Fl.H>
#include <FL/glut.H>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "base/MessageBox.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/EditView.h"
#include "views/GLDraw.h"
#include "views/GLPointParameters.h"
#include "views/WindowText.h"

namespace {

constexpr const char* kTitle = "Register Origin";
constexpr float kPointSize = 3.0f;
constexpr float kLargestPointSize = 100.0f;
// GL scales the point size by 1 / sqrt(a + b*d + c*d*d) for eye distance d. With 0, 0.5, 0.5 a
// point of size 3 stays 3 at distance 1 and shrinks to about 1.7 at distance 2, where the sum is
// 3.
constexpr GLfloat kPointAttenuation[3] = {0.0f, 0.5f, 0.5f};
constexpr GLfloat kNoAttenuation[3] = {1.0f, 0.0f, 0.0f};

// Multiplies GL's current matrix by a row-major pose (GL takes columns).
void MultiplyPose(const TMatrix<float>& pose) {
    GLfloat columns[16];
    for (int r = 0; r < 4; ++r) {
        // Element (r, c) goes to index c * 4 + r, so the translation in column 3 of the pose lands
        // in entries 12 to 14, where GL expects it.
        for (int c = 0; c < 4; ++c) columns[c * 4 + r] = pose(r, c);
    }
    glMultMatrixf(columns);
}

// A unit id of 0 counts as no selection, so callers need to test only the returned pointer for
// null.
ZAVInterface* SelectedUnitInterface() {
    if (GetSelectedUnitId() == 0) return nullptr;
    return GetZAVInterface();
}

// The question after a solve; the text is shown as it stands.
std::string KeepQuestion(const std::string& device, double rmse) {
    char millimetres[64];
    // The error is scaled by 1000 from metres: 0.00123 is shown as "1.23".
    std::snprintf(millimetres, sizeof millimetres, "%.2f", rmse * 1000.0);
    return "Origin of " + device + " was determined with a RMSE of " + millimetres +
           " mm. Do you want the keep the changes to " + device + "?\n";
}

}  // namespace

OriginCalibrationView::OriginCalibrationView(int x, int y, int width, int height, const char* label)
    : TrackerView(x, y, width, height, label) {
    m_distance.store(kInitialDistance);
}

OriginCalibrationView::~OriginCalibrationView() {
    // Once RemoveListener returns no frame reaches this view any more.
    ZAVInterface* tracker = GetZAVInterface();
    if (m_listening && tracker != nullptr) tracker->RemoveListener(this);
    m_listening = false;
    m_destroying = true;
    StopRecording();
}

// Until an editor is set, StartRecording returns without effect and RegisterOrigin cannot move a
// model.
void OriginCalibrationView::SetEditView(zavclient::EditView* editor) {
    m_editView = editor;
}

void OriginCalibrationView::SelectDevice(const std::string& name) {
    ZAVInterface* tracker = SelectedUnitInterface();
    if (tracker == nullptr) return;
    int status = -1;
    const std::uint32_t unit = GetSelectedUnitId();
    const bool known =
        zavclient::CallUnit([&] { return tracker->GetModelStatus(unit, name, status); }) == 0;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        m_deviceName = name;
        if (known) m_savedStatus = status;
    }
    // Outside the sample mutex: the pool waits for a frame pass in progress,
    // which may be waiting for that mutex.
    if (known && !m_listening) {
        // The view is registered once; selecting another device later only changes the name that
        // OnTrackerData compares against.
        tracker->AddListener(this);
        m_listening = true;
    }
}

void OriginCalibrationView::SetRecording(bool on) {
    if (on && !IsRecording()) {
        StartRecording();
    } else {
        StopRecording();
    }
}

// Selects the device's model in the editor, has the unit set its status to 1 and only then begins
// to collect samples. StopRecording later gives back the status that SelectDevice saved.
void OriginCalibrationView::StartRecording() {
    ZAVInterface* tracker = SelectedUnitInterface();
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        name = m_deviceName;
    }
    // Without a listener (the model's status could not be read) no sample
    // would ever come, and the status could not be given back afterwards.
    if (tracker == nullptr || name.empty() || m_editView == nullptr || !m_listening) return;
    m_editView->SelectModel(name.c_str());
    const std::uint32_t unit = GetSelectedUnitId();
    if (zavclient::CallUnitTellingRefusal(kTitle, "the status change of target " + name, [&] {
            return tracker->SetModelStatus(unit, name, 1);
        }) != 0)
        return;
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    // Reached only when the unit took the status change, so a refused start leaves the earlier
    // samples in place. The pending flag lets the next matching pose define a new display frame.
    m_firstSamplePending = true;
    m_recording = true;
    m_samples.clear();
    m_samplesApplied = false;
}

void OriginCalibrationView::StopRecording() {
    ZAVInterface* tracker = SelectedUnitInterface();
    std::string name;
    int status = -1;
    bool wasRecording = false;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        if (tracker == nullptr || m_deviceName.empty()) return;
        name = m_deviceName;
        status = m_savedStatus;
        wasRecording = m_recording;
        // Read and cleared under one lock, so a second stop finds no recording and sends no
        // further command.
        m_recording = false;
    }
    // Only a recording changed the status; it is given back once.
    if (!wasRecording) return;
    const std::uint32_t unit = GetSelectedUnitId();
    // The destructor's stop sends the command directly: the event loop must
    // not run while the window is being taken down.
    if (m_destroying) {
        tracker->SetModelStatus(unit, name, status);
        return;
    }
    zavclient::CallUnitTellingRefusal(kTitle, "the status change of target " + name,
                                      [&] { return tracker->SetModelStatus(unit, name, status); });
}

bool OriginCalibrationView::IsRecording() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_recording;
}

std::size_t OriginCalibrationView::GetSampleCount() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_samples.size();
}

// True from the first sample of a recording until RegisterOrigin has moved the model by its
// result; a declined question or a failed solve leaves it true.
bool OriginCalibrationView::HasUnappliedSamples() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return !m_samples.empty() && !m_samplesApplied;
}

// Takes the poses of the selected device from a frame, matching by exact name. The current pose
// follows the device even when nothing is being recorded, so the axes in the view keep moving.
void OriginCalibrationView::OnTrackerData(std::uint32_t /*unitId*/, const TrackerData& data) {
    bool seen = false;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        for (const DevicePose& target : data.target_poses) {
            if (target.name != m_deviceName) continue;
            seen = true;
            m_currentPose = target.transformation_matrix;
            if (!m_recording) continue;
            if (m_firstSamplePending) {
                // A singular pose is reported and kept uninverted.
                m_displayFrame = m_currentPose;
                // The inverse of the first pose maps that pose to the identity, so the recording
                // is drawn relative to where the device started.
                m_displayFrame.Inverse();
                m_firstSamplePending = false;
            }
            // The pose is stored as received; the display frame is applied only while drawing and
            // does not enter the calibration.
            m_samples.push_back(m_currentPose);
        }
    }
    // Frames without the device leave the view as it is and ask for no redraw.
    if (seen) RequestRedraw();
}

void OriginCalibrationView::RegisterOrigin() {
    std::vector<TMatrix<float>> samples;
    std::string device;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        // Solving and the message boxes work on this copy, so frames can go on arriving without
        // waiting for the mutex.
        samples = m_samples;
        device = m_deviceName;
    }
    if (samples.size() < kMinSamples) {
        zavclient::ShowMessage(kTitle, "Not enough samples to perform registration.");
        return;
    }
    const zavclient::PivotResult result = zavclient::CalibratePivot(samples);
    if (m_editView == nullptr || device.empty()) return;
    switch (result.status) {
        case zavclient::PivotStatus::kSolved:
            break;
        case zavclient::PivotStatus::kTooLittleTurn:
            zavclient::ShowMessage(kTitle,
                                   "The device was turned too little to determine its tip. "
                                   "Record again and pivot the device about its tip in all "
                                   "directions.");
            return;
        case zavclient::PivotStatus::kTooFewSamples:
        case zavclient::PivotStatus::kNotFinite:
            zavclient::ShowMessage(kTitle,
                                   "The origin could not be determined from the recorded samples. "
                                   "Record again and pivot the device about its tip.");
            return;
    }
    // Any answer but yes leaves both the model and the samples as they are, so the registration
    // can be tried again.
    if (zavclient::AskYesNo(kTitle, "%s", KeepQuestion(device, result.rmse).c_str()) != 1) return;
    // Moving the model by the negated tip puts the tip at its origin: a tip at (0.10, 0, -0.02)
    // shifts the points by (-0.10, 0, 0.02).
    m_editView->TranslateModel(-result.tip[0], -result.tip[1], -result.tip[2]);
    // From here the recording lives on as the editor's unsaved change.
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    m_samplesApplied = true;
}

// ---- Drawing

void OriginCalibrationView::draw() {
    if (!shown()) return;
    WorkspaceView::draw();
    StoreSceneMatrices();

    glPointSize(kPointSize);
    const zavclient::GLPointParameters& parameters = zavclient::LoadGLPointParameters();
    if (parameters.Available()) {
        // The preset range stays usable if the query fails, since GL then leaves the array
        // untouched; the maximum would be 1.
        GLfloat range[2] = {1.0f, 1.0f};
        glGetFloatv(GL_POINT_SIZE_RANGE, range);
        parameters.vector(GL_POINT_DISTANCE_ATTENUATION, kPointAttenuation);
        // The size limit is the smaller of what GL supports and kLargestPointSize: a supported
        // maximum of 64 gives 64, one of 255 gives 100.
        parameters.scalar(GL_POINT_SIZE_MAX, std::min(range[1], kLargestPointSize));
        parameters.scalar(GL_POINT_SIZE_MIN, 1.0f);
    }
    // With lighting off, the samples appear in the plain colour set by glColor3f rather than a
    // shaded one.
    glDisable(GL_LIGHTING);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_COLOR_MATERIAL);
    DrawSamples();
    // Attenuation is state of the GL context and outlasts this call; the factors 1, 0, 0 make the
    // scale 1 at every distance, so points drawn later keep their set size.
    if (parameters.Available()) parameters.vector(GL_POINT_DISTANCE_ATTENUATION, kNoAttenuation);
    glDisable(GL_POINT_SMOOTH);
    glPointSize(1.0f);
    glEnable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);

    DrawSampleCount(GetSampleCount());
    DrawWidgets();
}

void OriginCalibrationView::DrawSamples() {
    // Samples, pose and frame are copied under one lock, so they belong to the same moment even if
    // a frame arrives while GL is drawing.
    std::vector<TMatrix<float>> samples;
    TMatrix<float> current, frame;
    {
        std::lock_guard<std::mutex> lock(m_sampleMutex);
        samples = m_samples;
        current = m_currentPose;
        frame = m_displayFrame;
    }
    glPushMatrix();
    MultiplyPose(frame);
    glColor3f(0.0f, 1.0f, 0.0f);
    glBegin(GL_POINTS);
    // Only the translation column of each pose is drawn, which traces the path of the device's
    // origin; the first sample falls on the scene's origin when its pose could be inverted.
    for (const TMatrix<float>& pose : samples) glVertex3f(pose(0, 3), pose(1, 3), pose(2, 3));
    glEnd();
    // This multiplies onto the display frame, so the axes show the current pose in the same frame
    // as the samples.
    MultiplyPose(current);
    zavclient::DrawAxes(false);
    glPopMatrix();
}

void OriginCalibrationView::DrawSampleCount(std::size_t count) {
    zavclient::DrawWindowText(
        w(), h(), {"Samples: " + std::to_string(count), 10.0f, 10.0f, {0.1f, 0.1f, 0.1f, 1.0f}});
}

// ---- Inspection

std::string OriginCalibrationView::GetDeviceName() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_deviceName;
}

int OriginCalibrationView::GetSavedStatus() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_savedStatus;
}

// Returned by value, because OnTrackerData may overwrite the member as soon as the lock is
// released.
TMatrix<float> OriginCalibrationView::GetCurrentPose() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_currentPose;
}

TMatrix<float> OriginCalibrationView::GetDisplayFrame() {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    return m_displayFrame;
}

// Replaces only the samples; the applied flag, the display frame and the recording state keep
// their values.
void OriginCalibrationView::SetSamplesForTesting(const std::vector<TMatrix<float>>& samples) {
    std::lock_guard<std::mutex> lock(m_sampleMutex);
    m_samples = samples;
}
