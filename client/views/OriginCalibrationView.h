#pragma once
// The 3D view of the "Register Origin" window: it moves the origin of a
// target model to the tip about which the user pivots the device. While
// recording, the device is tracked and every pose of it is kept; the view
// draws the recorded positions of the device origin (green points), the
// device's current pose (axes) and the number of samples, in the device's
// frame at the first recorded pose. "Registrate" solves for the device point
// that stayed fixed in the world (PivotCalibration), reports its scatter and,
// when the user agrees, translates every point of the model in the model
// editor so that the tip becomes the origin. Saving the moved model is the
// editor's business.
//
// A sample set that cannot determine a tip (too few poses, too little turn,
// non-finite values) is reported and never applied.
//
// Threads: OnTrackerData runs on the pool's thread; everything else on the
// FLTK main thread. The sample mutex (this class's own, not the base view's
// data mutex) guards the device name, saved status, recording state, samples,
// current pose and display frame; it is taken alone and never held while the
// tracker interface's listeners are changed, a box is open or the editor is
// called. The solve works on a copy taken under it.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/TMatrix.h"
#include "views/PivotCalibration.h"
#include "views/TrackerView.h"

namespace zavclient {
class EditView;
}

class OriginCalibrationView : public TrackerView {
public:
    // The orbit camera starts this close (metres): the scene is one device.
    static constexpr float kInitialDistance = 1.0f;
    // Poses needed before "Registrate" does anything, and before the window
    // activates it.
    static constexpr std::size_t kMinSamples = zavclient::kMinPivotSamples;

    OriginCalibrationView(int x, int y, int width, int height, const char* label = nullptr);
    // Unregisters the view and stops recording, which gives the model its
    // tracking status back.
    ~OriginCalibrationView() override;
    OriginCalibrationView(const OriginCalibrationView&) = delete;
    OriginCalibrationView& operator=(const OriginCalibrationView&) = delete;

    // The editor whose model is moved (not owned).
    void SetEditView(zavclient::EditView* editor);
    // Without a selected unit nothing. Otherwise the device becomes `name`;
    // when the unit reports the model's status, that status is kept for
    // restoring and the view starts listening to frames.
    void SelectDevice(const std::string& name);
    // The "Record" toggle: on while not recording starts, anything else stops.
    void SetRecording(bool on);
    // With a selected unit, a device and an editor: loads the model into the
    // editor, makes the device tracked and, when the unit accepts that,
    // starts recording afresh (samples emptied, display frame taken from the
    // next sample).
    void StartRecording();
    // With a selected unit and a device: gives the model its saved status
    // back and stops recording. The samples are kept.
    void StopRecording();
    bool IsRecording();
    std::size_t GetSampleCount();
    // Samples are recorded that "Registrate" has not moved the model by: work
    // a quit would lose.
    bool HasUnappliedSamples();
    // "Registrate": solves for the tip, asks whether to keep it and moves the
    // editor's model. Too few samples, too little turn or a non-finite
    // solution is reported and changes nothing.
    void RegisterOrigin();

    // Pool's thread: takes the selected device's pose, and records it while
    // recording. No frame is stored.
    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override;

    void draw() override;

    // ---- Inspection (tests)

    std::string GetDeviceName();
    int GetSavedStatus();
    TMatrix<float> GetCurrentPose();
    TMatrix<float> GetDisplayFrame();
    // Replaces the samples (as if they had been recorded).
    void SetSamplesForTesting(const std::vector<TMatrix<float>>& samples);

private:
    void DrawSamples();
    void DrawSampleCount(std::size_t count);

    // Not guarded: set and read on the main thread only.
    zavclient::EditView* m_editView = nullptr;
    bool m_listening = false;
    // Set by the destructor (main thread).
    bool m_destroying = false;

    // Guarded by m_sampleMutex.
    std::mutex m_sampleMutex;
    std::string m_deviceName;
    int m_savedStatus = -1;
    bool m_recording = false;
    bool m_firstSamplePending = false;
    std::vector<TMatrix<float>> m_samples;
    // Whether "Registrate" has moved the editor's model by these samples.
    bool m_samplesApplied = false;
    TMatrix<float> m_currentPose = TMatrix<float>::Identity();
    TMatrix<float> m_displayFrame = TMatrix<float>::Identity();
};
