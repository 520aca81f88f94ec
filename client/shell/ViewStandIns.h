#pragma once
// Minimal forms of the 3D views that the main window hosts until the real
// views are built. Each is a plain box in the view's place with the
// operations the main window, its pages and the controller call. The tracker
// view keeps its display switches and notices lost units for the idle tick.

#include <FL/Fl_Box.H>

#include <atomic>
#include <cstdint>
#include <string>

#include "pool/IDoroClientListener.h"

class TrackerView : public Fl_Box, public IDoroClientListener {
public:
    TrackerView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}

    // Pool thread: remembers that a unit went away.
    void OnUnitDisconnected(std::uint32_t /*unitId*/, const std::string& /*name*/,
                            const std::string& /*address*/) override {
        m_disconnected = true;
    }
    // Main thread: true once per reported loss.
    bool TakeDisconnect() { return m_disconnected.exchange(false); }
    // Forgets what the view knew of the units (nothing yet).
    void ClearUnitCache() {}
    void DestroyWidgets() {}

    // Display switches (View menu, "Show target names").
    void SetShowPoints(bool on) { m_showPoints = on; }
    void SetShowUnits(bool on) { m_showUnits = on; }
    void SetShowVolumes(bool on) { m_showVolumes = on; }
    void SetShowTargetNames(bool on) { m_showTargetNames = on; }
    bool GetShowPoints() const { return m_showPoints; }
    bool GetShowUnits() const { return m_showUnits; }
    bool GetShowVolumes() const { return m_showVolumes; }

    // Tracking-options operations (nothing sent by the stand-in).
    void SetShutter(double) {}
    void SetIrIntensity(int) {}
    void SetFramerate(int) {}
    void SetPositionFilter(double) {}
    void SetOrientationFilter(double) {}
    void SetTremorReduction(bool) {}
    double GetPositionFilter() { return 0.0; }
    double GetOrientationFilter() { return 0.0; }
    bool GetTremorReduction() { return false; }

private:
    std::atomic<bool> m_disconnected{false};
    bool m_showPoints = false;
    bool m_showUnits = true;
    bool m_showVolumes = true;
    bool m_showTargetNames = false;
};

// The operations the page leave rules call; the stand-ins never refuse.
class TrainerView : public Fl_Box, public IDoroClientListener {
public:
    TrainerView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool IsTraining() const { return false; }
    void DiscardTraining() {}
    bool SaveModel(bool /*ask*/) { return true; }
    void Refresh() {}
    void DestroyWidgets() {}
};

class EditView : public Fl_Box {
public:
    EditView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool SaveChanges(bool /*ask*/) { return true; }
    void DestroyWidgets() {}
};

class RegistrationView : public Fl_Box, public IDoroClientListener {
public:
    RegistrationView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool IsRecording() const { return false; }
    bool HasResult() const { return false; }
    int GetDataPointCount() const { return 0; }
    void StopCollecting() {}
    void StopRecording() {}
    void DestroyWidgets() {}
};

class SetupView : public Fl_Box, public IDoroClientListener {
public:
    SetupView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    void SelectReferenceDevice(int /*index*/, const std::string& /*name*/) {}
    void DestroyWidgets() {}
};
