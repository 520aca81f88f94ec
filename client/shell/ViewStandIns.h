#pragma once
// The 3D views the main window hosts: the live tracker, trainer and set-up
// views, and minimal forms of the others until they are put in their pages. Each
// minimal form is a plain box in the view's place with the operations the
// main window, its pages and the controller call.

#include <FL/Fl_Box.H>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pool/IDoroClientListener.h"
#include "views/EditView.h"
#include "views/SetupView.h"
#include "views/TrackerView.h"
#include "views/TrainerView.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/RefreshRequest.h"
#include "shell/UnitSelection.h"

// The stand-ins answer from plain state that a test sets (they never refuse
// by default) and note every call in `calls`, in order.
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
