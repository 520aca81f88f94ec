#pragma once
// The 3D view of the "Multi-ZAV setup" page. It drives the registration of
// several tracking units to one another: while the user waves the
// registration device through the workspace, every unit runs in
// registration mode and the pool's registration engine collects
// observations. The view shows where and how many were collected (each
// camera pair's recorded points in that pair's colour, and a count per
// pair), runs the registration on a worker thread behind the progress
// window, asks before saving a result with a large error estimate, and
// saves the result to the units. It can also put every unit back to its
// factory calibration.
//
// The recorded data live in the pool's engine; the view keeps only whether
// the current result was saved and whether the points are shown.
//
// Threads: OnImageData runs on the pool's thread; it reads the engine's
// count, hands it to the status reporter (which must accept calls from any
// thread) and asks the main thread for a redraw. Everything else runs on the
// FLTK main thread. The hooks are kept under a mutex of their own, taken
// alone and never held while a hook runs.
//
// Shell hooks: the progress window and the page's status texts belong to the
// shell, above this library. The shell installs them when it builds the
// page; tests install fakes. Without a progress runner the registration
// thread runs without a window (the caller waits for it); without a status
// reporter the texts are not updated.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/CameraGroup.h"
#include "views/ColourTable.h"
#include "views/TrackerView.h"

namespace KOA {
class Thread;
}

class RegistrationView : public TrackerView {
public:
    // Runs `thread` behind a modal progress window showing `text` with a
    // Cancel button, and returns once the thread has ended and was joined.
    using ProgressRunner = std::function<void(const std::string& text, KOA::Thread& thread)>;
    // Shows the registration's point count (when points >= 0) and error
    // estimate on the page. Called from the main and the pool's thread.
    using StatusReporter = std::function<void(int points, double estimate)>;
    static void SetProgressRunner(ProgressRunner runner);
    static void SetStatusReporter(StatusReporter reporter);

    // Entries of the camera-pair colour table.
    static constexpr std::size_t kPairColourCount = 100;
    // At or above this error estimate the user is asked before saving.
    static constexpr double kLargeErrorEstimate = 0.8;
    static constexpr const char* kRegisterProgressText =
        "Performing registration\nThis may take a few minutes...";

    RegistrationView(int x, int y, int width, int height, const char* label = nullptr);
    ~RegistrationView() override;
    RegistrationView(const RegistrationView&) = delete;
    RegistrationView& operator=(const RegistrationView&) = delete;

    // The "Record" toggle. On: a new recording with every unit in
    // registration mode. Off: the recording ends; the units stay in
    // registration mode.
    void SetRecording(bool on);
    // As SetRecording(true); the answer of ZAVInterface::StartRegistration
    // (14 when not every unit is in registration mode).
    int StartRecording();
    // Ends the recording, puts every unit back to tracking, clears the
    // status texts; the page calls it when it is left.
    void StopRecording();
    // Ends the recording only.
    void StopCollecting();
    bool IsRecording();
    // The number of usable frames of the recording.
    int GetDataPointCount();
    // The current registration has been saved to the units.
    bool HasResult() const { return m_saved; }
    // Every unit gets the registered reference and camera poses.
    void SaveRegistration();
    // The "Register" button: registers behind the progress window, reports a
    // failure, asks at a large error estimate and saves.
    void Register();
    // The "Reset" button: factory calibration for every unit, recording
    // stopped, every unit back to tracking, texts cleared.
    void RestoreFactoryCalibration();

    // Pool thread: while recording, the engine's count to the status texts.
    void OnImageData(std::uint32_t unitId, const ImageData& data) override;

    void draw() override;
    // The recorded points of the pairs shown and the count per pair.
    void DrawRegistrationPoints();

    // Inspection (tests).
    bool GetShowRecordedPoints() const { return m_showRecordedPoints; }
    const zavclient::ColourRGBA& PairColour(std::size_t index) const;

private:
    void DrawPairPoints(std::uint32_t unit, int pair);
    void DrawPairCounts(std::uint32_t unit, const std::vector<CameraGroup>& groups);
    static void ReportStatus(int points, double estimate);

    // Main thread only.
    bool m_saved = false;
    bool m_showRecordedPoints = true;
    std::vector<zavclient::ColourRGBA> m_pairColours;
};
