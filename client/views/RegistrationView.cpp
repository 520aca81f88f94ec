/*
 * Takes a registration of the units from recording to a saved result, and draws what was recorded.
 * Starting a recording switches the units to registration mode and then starts the engine; while
 * it records, OnImageData passes on the engine's count and asks for a redraw. Register works on a
 * thread of its own, and SaveRegistration follows there only when the run neither failed nor was
 * cancelled and its error estimate was small or accepted by the user. Drawing reads points and
 * counts afresh from the tracker interface. The two shell hooks are shared by all instances of the
 * view.
 */
#include "views/RegistrationView.h"

#include <FL/Fl.H>
#include <FL/glut.H>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "base/MessageBox.h"
#include "base/RegistrationThread.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "connection/UnitMode.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "views/GLDraw.h"
#include "views/GLPointParameters.h"
#include "views/WindowText.h"

namespace {

constexpr const char* kRegistrationTitle = "Registration";
// The box of a "Reset" that a unit did not confirm.
constexpr const char* kResetTitle = "Multi-ZAV setup";
constexpr const char* kFailedText =
    "Error during registration. Could not relate all ZAV units to each other.";
constexpr const char* kLargeErrorText =
    "Registration resulted in a large error estimate. This may be caused by some data "
    "collection inaccuracies. Do you want to save the registration to the ZAVs anyway?";
// The choice box's answer for "Save" (button 1; "Cancel" is 0, as are
// Escape and closing the box).
constexpr int kSaveAnswer = 1;

// The fixed colours of the first camera pairs.
constexpr zavclient::ColourRGBA kFirstPairColours[] = {
    {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f},
};
// Six entries are fixed, so the constructor has 100 - 6 = 94 left to fill.
constexpr std::size_t kFixedColours = sizeof kFirstPairColours / sizeof kFirstPairColours[0];

// Points: distance attenuation where the GL offers it, else a fixed size.
constexpr GLfloat kAttenuation[3] = {0.0f, 0.5f, 0.5f};
// An upper bound on top of the driver's own: a driver that allows 64 gets 64, one that allows 2048
// gets 100.
constexpr GLfloat kLargestPointSize = 100.0f;
// GL divides this size by the square root of 0.5 d + 0.5 d², with d the distance from the eye. A
// point at distance 1 is thus 6 pixels wide, at distance 2 about 3.5 (6 / √3).
constexpr GLfloat kAttenuatedPointSize = 6.0f;
constexpr GLfloat kFixedPointSize = 3.0f;
// The count list: first line's distance from the top, line spacing.
constexpr int kCountLeft = 10;
constexpr int kCountTop = 14;
constexpr int kCountLineHeight = 14;

// The hooks the shell installs; guarded by g_hookMutex, copied before use.
std::mutex g_hookMutex;
RegistrationView::ProgressRunner g_progressRunner;
RegistrationView::StatusReporter g_statusReporter;

// Asked for anew in each operation and not kept, because the answer can be null.
ZAVInterface* Tracker() {
    return GetZAVInterface();
}

}  // namespace

// ---- Shell hooks

void RegistrationView::SetProgressRunner(ProgressRunner runner) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_progressRunner = std::move(runner);
}

void RegistrationView::SetStatusReporter(StatusReporter reporter) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_statusReporter = std::move(reporter);
}

void RegistrationView::ReportStatus(int points, double estimate) {
    // The copy lets the reporter run without the mutex: it may install another hook without a
    // deadlock, and a reporter replaced meanwhile stays alive until this call ends.
    StatusReporter reporter;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        reporter = g_statusReporter;
    }
    if (reporter) reporter(points, estimate);
}

// ---- Construction

RegistrationView::RegistrationView(int x, int y, int width, int height, const char* label)
    : TrackerView(x, y, width, height, label), m_pairColours(kPairColourCount) {
    // The table already has its full size from the initialiser list, which std::copy needs because
    // it does not grow the vector. Entries 0 to 5 are written here, 6 to 99 by FillColourTable.
    std::copy(std::begin(kFirstPairColours), std::end(kFirstPairColours), m_pairColours.begin());
    zavclient::FillColourTable(m_pairColours.data() + kFixedColours,
                               kPairColourCount - kFixedColours);
    // No picking and no highlight: every pair matters equally here.
    SetUnitSelection(false);
}

RegistrationView::~RegistrationView() = default;

const zavclient::ColourRGBA& RegistrationView::PairColour(std::size_t index) const {
    // Units have far fewer pairs than entries; a larger index wraps.
    return m_pairColours[index % kPairColourCount];
}

// ---- Recording

void RegistrationView::SetRecording(bool on) {
    if (on) {
        // The answer is dropped here; a caller that has to know whether the recording began calls
        // StartRecording itself.
        StartRecording();
        return;
    }
    StopCollecting();
}

int RegistrationView::StartRecording() {
    // Both flags are set before the tracker is looked up, so even a failed start forgets the
    // earlier result and shows points again.
    m_saved = false;
    m_showRecordedPoints = true;
    ZAVInterface* tracker = Tracker();
    // Without a tracker interface nothing is connected (3).
    if (tracker == nullptr) return 3;
    return zavclient::CallUnit([&] {
        // The mode comes first because StartRegistration answers 14 while a unit is not in
        // registration mode. That answer is the one returned; the answer of SwitchMode is not
        // looked at.
        tracker->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_REGISTRATION);
        return tracker->StartRegistration();
    });
}

void RegistrationView::StopRecording() {
    if (ZAVInterface* tracker = Tracker()) {
        zavclient::CallUnit([&] {
            // The recording ends before the units leave registration mode. Only the mode switch
            // supplies the answer of this call.
            tracker->StopRegistrationRecording();
            return tracker->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_TRACKING);
        });
    }
    // Runs without a tracker too, so leaving the page clears the texts and the saved flag in
    // either case.
    ReportStatus(0, 0.0);
    m_saved = false;
}

// Unlike StopRecording, this leaves the units' mode, the status texts and the saved flag as they
// are.
void RegistrationView::StopCollecting() {
    if (ZAVInterface* tracker = Tracker())
        zavclient::CallUnit([&] { return tracker->StopRegistrationRecording(); });
}

bool RegistrationView::IsRecording() {
    bool recording = false;
    ZAVInterface* tracker = Tracker();
    // The order matters: the call in the middle fills the flag that the last operand reads. A
    // non-zero answer counts as not recording.
    return tracker != nullptr && tracker->IsRegistrationRecording(recording) == 0 && recording;
}

int RegistrationView::GetDataPointCount() {
    int count = 0;
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr || tracker->GetRegistrationCount(ZAVInterface::kAllUnits, 0, count) != 0)
        return 0;
    return count;
}

// ---- Registration

void RegistrationView::SaveRegistration() {
    if (ZAVInterface* tracker = Tracker())
        zavclient::CallUnit([&] { return tracker->ApplyRegistration(); });
}

void RegistrationView::Register() {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return;
    // Hides the points during the computation. They stay hidden after a failure or a cancel, until
    // a later run succeeds or a new recording starts.
    m_showRecordedPoints = false;
    redraw();

    ProgressRunner runner;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        runner = g_progressRunner;
    }
    int result = RegistrationThread::kFailed;
    {
        // The thread object lives only in this block, so it is gone before a message box opens.
        // Its result is read after the join, which the runner does itself and the branch without a
        // runner does here.
        RegistrationThread thread(tracker);
        if (runner) {
            runner(kRegisterProgressText, thread);
        } else {
            thread.StartThread();
            thread.Join();
        }
        result = thread.GetResult();
    }

    if (result == RegistrationThread::kFailed) {
        zavclient::ShowMessage(kRegistrationTitle, "%s", kFailedText);
        return;
    }
    // A cancel was the user's own choice, so it ends without a message.
    if (result == RegistrationThread::kCancelled) return;

    m_showRecordedPoints = true;
    redraw();
    double estimate = 0.0;
    tracker->GetRegistrationError(estimate);
    // The -1 leaves the point count on the page as it is and updates the estimate alone.
    ReportStatus(-1, estimate);
    // A NaN estimate fails the comparison and is asked about as well.
    if (!(estimate < kLargeErrorEstimate) &&
        zavclient::ShowChoice(kRegistrationTitle, "%s", "Cancel", "Save", nullptr, nullptr,
                              kLargeErrorText) != kSaveAnswer)
        return;
    // Reached without a question below 0.8, and after "Save" from 0.8 upwards: 0.79 saves at once,
    // 0.8 asks. "Cancel" returns before this line, so nothing is sent to the units.
    m_saved = true;
    SaveRegistration();
}

void RegistrationView::RestoreFactoryCalibration() {
    if (ZAVInterface* tracker = Tracker()) {
        // The user is told when a unit did not restore its calibration: with
        // its reason when it gave one, else by the code it answered.
        zavclient::CallUnitTellingRefusal(
            kResetTitle, "the reset to its factory calibration",
            [&] { return tracker->SetCalibrationDefault(ZAVInterface::kAllUnits); }, true);
        // Does not depend on the answer to the reset: units that refused it also stop recording
        // and go back to tracking.
        zavclient::CallUnit([&] {
            tracker->StopRegistrationRecording();
            return tracker->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_TRACKING);
        });
    }
    ReportStatus(0, 0.0);
    m_saved = false;
}

// ---- Listener

void RegistrationView::OnImageData(std::uint32_t /*unitId*/, const ImageData& /*data*/) {
    // The image data serve only as a signal that the count may have changed; the number itself
    // comes from the engine.
    ZAVInterface* tracker = Tracker();
    bool recording = false;
    if (tracker == nullptr || tracker->IsRegistrationRecording(recording) != 0 || !recording)
        return;
    int count = 0;
    tracker->GetRegistrationCount(ZAVInterface::kAllUnits, 0, count);
    ReportStatus(count, 0.0);
    // The request form is used because this is not the main thread, where FLTK widgets have to be
    // redrawn.
    RequestRedraw();
}

// ---- Drawing

void RegistrationView::draw() {
    if (!shown()) return;
    ZAVInterface* tracker = DrawWorkspaceOfRunningTracker();
    if (tracker == nullptr) return;
    // -1 stands for all camera pairs; another value is the index of the one pair to show.
    const int group = GetRegistrationViewGroup();
    const int count = static_cast<int>(GetSelectedUnitGroups().size());
    if (group == -1) {
        for (int i = 0; i < count; ++i) DrawUnit(i);
        // Called once and outside the loops, since DrawRegistrationPoints picks the pairs itself
        // from the same view group.
        if (m_showRecordedPoints) DrawRegistrationPoints();
        for (int i = 0; i < count; ++i) DrawVolume(i);
    } else {
        DrawUnit(group);
        if (m_showRecordedPoints) DrawRegistrationPoints();
        DrawVolume(group);
    }
    zavclient::DrawAxes(false);
    DrawWidgets();
}

void RegistrationView::DrawRegistrationPoints() {
    ZAVInterface* tracker = Tracker();
    if (tracker == nullptr) return;
    const std::uint32_t unit = GetSelectedUnitId();
    const std::vector<CameraGroup>& groups = GetSelectedUnitGroups();
    const int count = static_cast<int>(groups.size());

    const zavclient::GLPointParameters& parameters = zavclient::LoadGLPointParameters();
    if (parameters.Available()) {
        // Preset to 1, so that a query that writes nothing still leaves a usable maximum. The
        // second element is the upper end of the driver's range.
        GLfloat largest[2] = {1.0f, 1.0f};
        glGetFloatv(GL_ALIASED_POINT_SIZE_RANGE, largest);
        parameters.vector(GL_POINT_DISTANCE_ATTENUATION, kAttenuation);
        parameters.scalar(GL_POINT_SIZE_MAX, std::min(largest[1], kLargestPointSize));
        parameters.scalar(GL_POINT_SIZE_MIN, 1.0f);
        glPointSize(kAttenuatedPointSize);
    } else {
        glPointSize(kFixedPointSize);
    }
    // With lighting off the points appear in the plain pair colour, without shading.
    glDisable(GL_LIGHTING);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_COLOR_MATERIAL);
    const int group = GetRegistrationViewGroup();
    if (group == -1) {
        for (int i = 0; i < count; ++i) DrawPairPoints(unit, i);
    } else {
        DrawPairPoints(unit, group);
    }
    // Sets fixed values and does not restore saved ones: lighting is on afterwards, even if it was
    // off before the call.
    glPointSize(1.0f);
    glEnable(GL_LIGHTING);
    glDisable(GL_COLOR_MATERIAL);

    DrawPairCounts(unit, groups);
}

void RegistrationView::DrawPairPoints(std::uint32_t unit, int pair) {
    // A negative pair would become a huge index in the unsigned casts below.
    if (pair < 0) return;
    std::vector<TVector<float>> points;
    // Relies on the null check in DrawRegistrationPoints. The points are fetched before glBegin,
    // and an empty list draws nothing.
    Tracker()->GetRegistrationPoints(unit, static_cast<unsigned>(pair), points);
    const zavclient::ColourRGBA& colour = PairColour(static_cast<std::size_t>(pair));
    glColor4f(colour.r, colour.g, colour.b, colour.a);
    glBegin(GL_POINTS);
    for (const TVector<float>& p : points) glVertex3f(p.x, p.y, p.z);
    glEnd();
}

// Every pair's count, whichever pair is shown, in the pair's colour at the
// top left.
void RegistrationView::DrawPairCounts(std::uint32_t unit, const std::vector<CameraGroup>& groups) {
    std::vector<zavclient::WindowTextLine> lines;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Starts at 0 for each pair, so that no count is carried over from the pair before.
        int observations = 0;
        Tracker()->GetRegistrationCount(unit, static_cast<unsigned>(i), observations);
        // Measured from the bottom edge upwards: in a view 400 high, pair 0 is at 400 - 14 = 386
        // and pair 1 at 372.
        const auto top =
            static_cast<float>(h() - kCountTop - kCountLineHeight * static_cast<int>(i));
        lines.push_back({groups[i].name + ": " + std::to_string(observations),
                         static_cast<float>(kCountLeft), top, PairColour(i)});
    }
    zavclient::DrawWindowText(w(), h(), lines);
}
