#pragma once
// Minimal forms of the 3D views that the main window hosts until the real
// views are built. Each is a plain box in the view's place with the
// operations the main window, its pages and the controller call. The tracker
// view keeps its display switches and notices lost units for the idle tick.

#include <FL/Fl_Box.H>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pool/IDoroClientListener.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/RefreshRequest.h"
#include "shell/UnitSelection.h"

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

    // Tracking-options operations. Shutter and IR lighting go to the selected
    // unit as the full view sends them; the others send nothing yet.
    void SetShutter(double seconds) {
        ZAVInterface* zav = GetZAVInterface();
        if (zav == nullptr || zav->GetNumUnits() == 0) return;
        zav->SetShutter(GetSelectedUnitId(), static_cast<float>(seconds));
        RequestUIRefresh();
    }
    void SetIrIntensity(int level) {
        ZAVInterface* zav = GetZAVInterface();
        if (zav != nullptr && zav->GetNumUnits() != 0)
            zav->SetLegacyValue51(GetSelectedUnitId(), level);
    }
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

// The operations the page leave and enter rules and the training buttons
// call. The stand-ins answer from plain state that a test sets (they never
// refuse by default) and note every call in `calls`, in order.
class TrainerView : public Fl_Box, public IDoroClientListener {
public:
    TrainerView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool IsTraining() const { return training; }
    void StartTraining() {
        calls.push_back("StartTraining");
        training = true;
    }
    void StopTraining() {
        calls.push_back("StopTraining");
        training = false;
    }
    void DiscardTraining() {
        calls.push_back("DiscardTraining");
        training = false;
    }
    bool SaveModel(bool ask) {
        calls.push_back(ask ? "SaveModel(ask)" : "SaveModel");
        return saveModelAnswer;
    }
    void Refresh() { calls.push_back("Refresh"); }
    void DestroyWidgets() {}

    bool training = false;
    bool saveModelAnswer = true;
    std::vector<std::string> calls;
};

class EditView : public Fl_Box {
public:
    EditView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool SaveChanges(bool ask) {
        calls.push_back(ask ? "SaveChanges(ask)" : "SaveChanges");
        return saveChangesAnswer;
    }
    void DestroyWidgets() {}

    bool saveChangesAnswer = true;
    std::vector<std::string> calls;
};

class RegistrationView : public Fl_Box, public IDoroClientListener {
public:
    RegistrationView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    bool IsRecording() const { return recording; }
    bool HasResult() const { return hasResult; }
    int GetDataPointCount() const { return dataPointCount; }
    void StopCollecting() { calls.push_back("StopCollecting"); }
    void StopRecording() {
        calls.push_back("StopRecording");
        recording = false;
    }
    void DestroyWidgets() {}

    bool recording = false;
    bool hasResult = false;
    int dataPointCount = 0;
    std::vector<std::string> calls;
};

class SetupView : public Fl_Box, public IDoroClientListener {
public:
    SetupView(int x, int y, int w, int h, const char* label = nullptr)
        : Fl_Box(x, y, w, h, label) {}
    void SelectReferenceDevice(int index, const std::string& name) {
        calls.push_back("SelectReferenceDevice(" + std::to_string(index) + "," + name + ")");
    }
    void DestroyWidgets() {}

    std::vector<std::string> calls;
};
