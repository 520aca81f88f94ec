#pragma once
// The 3D views the main window hosts: the live tracker and trainer views,
// and minimal forms of the others until they are put in their pages. Each
// minimal form is a plain box in the view's place with the operations the
// main window, its pages and the controller call.

#include <FL/Fl_Box.H>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "pool/IDoroClientListener.h"
#include "views/EditView.h"
#include "views/RegistrationView.h"
#include "views/TrackerView.h"
#include "views/TrainerView.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/RefreshRequest.h"
#include "shell/UnitSelection.h"

// The stand-in answers from plain state that a test sets (it never refuses
// by default) and notes every call in `calls`, in order.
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
